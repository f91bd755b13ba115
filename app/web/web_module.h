#pragma once

// The web-engine integration's part of the command table.
namespace tovelin::web {

// Registers the module's command bodies. Its one command, "run_page_eyedropper", needs the
// active-tab lookup of the tab strip and stays "not implemented" until that exists.
void register_module();

} // namespace tovelin::web
