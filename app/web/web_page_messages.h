#pragma once

#include "core/app.h"
#include "web/web_bridge.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// The kinds of page messages ("t") and what each does. Every kind has its own message struct,
// read from the page's JSON by a function of its own; a message that kind cannot go without
// (a missing address, a blank search) is logged as dropped and goes no further. Who may send a
// kind is a column of the kind's table row: any frame, the main frame only, or the program's own
// crash page only (refused with a log line otherwise). The handlers call the modules that own
// the data; none touches the database itself.
namespace tovelin::web {

// Where a message came from.
struct PageSource {
    std::string const& workspace_id;
    std::string const& tab_id;
    Frame frame;
    // The posting frame's own origin, from the engine; empty when the shell cannot tell.
    std::string const& frame_origin;
};

// A page's message, read from JSON already: a title report (no "t") or a message of a kind, from
// a tab page or (`popup`) a popup, where only "print" is heard.
void dispatch_page_message(App&, PageSource const& source, nlohmann::json const& message, bool popup);

} // namespace tovelin::web
