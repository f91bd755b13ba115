#pragma once

// The invoice commands: reading, saving and deleting drafts, marking paid, finalising.
namespace tovelin::invoicing {

void register_commands();

} // namespace tovelin::invoicing
