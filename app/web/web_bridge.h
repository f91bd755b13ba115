#pragma once

#include "core/app.h"

#include <optional>
#include <string>
#include <string_view>

// Page messages: what the injected scripts post to "tovelin" (popups: "tovelinpopup"). Every text
// is untrusted: it is size-bounded, parsed without exceptions and read field by field.
namespace tovelin::web {

// Longest message text accepted; longer texts are dropped unread.
inline constexpr std::size_t MAX_PAGE_MESSAGE_BYTES = 256 * 1024;

// Where a message came from, as the isolated script world saw it.
enum class Frame { Main, Sub };

// Reads the text as a JSON object (a longer or other text is logged as dropped), then hands it to
// the table of kinds (web_page_messages.h): title reports, then the kinds. `popup` messages only
// print. Title reports, capture reports, readiness reports and kinds acting on the user's data
// are refused from sub-frames, the crash page's kinds unless the view shows that page, and new
// tabs of anything but http(s) addresses.
void on_page_message(App&, std::string const& workspace_id, std::string const& tab_id, std::string_view text, bool popup,
    Frame frame = Frame::Sub, std::string const& frame_origin = {});

// A page's address and title: the tab row, the newest history visit and the tab strip follow.
// The same (url, title) twice for a tab does nothing the second time.
void on_title(App&, std::string const& workspace_id, std::string const& tab_id, std::string const& url, std::string const& title);
// The title the tab's page last reported, when it reported it for this very address: a page
// can report its title before its address is committed, and the commit must not lose it.
std::optional<std::string> reported_title(App&, std::string const& tab_id, std::string const& url);

// Logs "engine(linux): {what} - not implemented yet".
void not_yet(std::string_view what);
// Logs `not_yet(what)` the first time `what` comes up in this run: a feature whose module is
// not built yet, reached by a page or the engine. The records belong to the App.
void not_yet_once(App&, std::string_view what);
// Logs `not_yet("page message kind '<kind>'")` the first time a kind arrives in this run.
void once_per_kind(App&, std::string_view kind);

// The tab's view committed a new document: its next readiness report counts again (a document
// reports once).
void on_document_committed(App&, std::string const& tab_id);

namespace bridge {
// Attaches a new tab view to its tab: registers it so its messages and engine events reach the
// tab. Called by the tab builder for every tab view it makes.
void install(App&, std::string const& label, std::string const& workspace_id, std::string const& tab_id);
} // namespace bridge

} // namespace tovelin::web
