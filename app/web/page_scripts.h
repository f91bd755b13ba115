#pragma once

#include "shell.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The scripts every tab carries, shipped inside the binary from app/web/scripts, and their
// adaptation to this engine's message handlers.
namespace tovelin::web::page_scripts {

// The script texts as written (before adaptation).
[[nodiscard]] std::string_view title_script();
[[nodiscard]] std::string_view ctx_script();
[[nodiscard]] std::string_view media_script();
// Evaluated on demand by "run_page_eyedropper": the page's own colour picker.
[[nodiscard]] std::string_view picker_script();

// Four plain replacements of every occurrence, in order: the bound post function, the post
// function, the context menu's defaultPrevented test, and the colour picker function (the native
// sampler picks; the page only shows the toast). A text without an anchor passes unchanged.
[[nodiscard]] std::string for_webkit(std::string_view script);
// for_webkit, then the handler "tovelin" becomes "tovelinpopup".
[[nodiscard]] std::string for_webkit_popup(std::string_view script);

// The anchors `ctx_text` lacks, in order: "postMessage", "defaultPrevented", "tvpick".
[[nodiscard]] std::vector<std::string> missing_anchors(std::string_view ctx_text);
// The same for the shipped context-menu script.
[[nodiscard]] std::vector<std::string> missing_anchors();

// The names under which a frame's loader script runs the context menu and the print relay when
// first needed (on the first right-click, on the first print report).
inline constexpr std::string_view CTX_SCRIPT = "ctx";
inline constexpr std::string_view PRINT_RELAY_SCRIPT = "print-relay";

// The scripts injected into every tab view, adapted, in injection order, with the named ones
// loaded on demand. Scripts that must patch the page's own functions run in the page's world and
// only relay low-impact signals; the others run in the isolated world that holds the message
// handler.
// With `probe_renderer` false, the display report waits for the WebGL renderer's name from the
// web process (which the program hands every process once one page reported it) instead of
// probing WebGL itself, and probes only when no name came within 10 s.
[[nodiscard]] std::vector<shell::PageScript> tab_scripts(bool probe_renderer = true);

// Whether a display report's renderer field is a result worth giving to other pages: a name,
// "yes" or "none", at most MAX_RENDERER bytes; not a failure ("err") or a missing field.
inline constexpr std::size_t MAX_RENDERER = 160;
[[nodiscard]] bool renderer_worth_keeping(std::string_view gl);

// The display report's own WebGL probe as the body of a function that answers its name (the
// same text the report runs), for a page of the program's own that probes in a tab's place;
// empty if the shipped report no longer holds it.
[[nodiscard]] std::string renderer_probe_script();
[[nodiscard]] std::string renderer_probe_script(std::string_view report);

// The print scripts in their popup form (posting to "tovelinpopup"): the relay's loader and the
// relay (on demand) for the isolated world, then the page-world part.
[[nodiscard]] std::vector<shell::PageScript> popup_print_scripts();

} // namespace tovelin::web::page_scripts
