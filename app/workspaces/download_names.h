#pragma once

#include "core/app.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Names for files saved from the web.
namespace tovelin::workspaces {

// The file name to propose for a download or save of the address: the last path segment as
// written (not percent-decoded), "download" when there is none, "image.<ext>" for a data: address.
// The name comes from the page: whoever builds a path from it must still refuse "." and "..",
// leading dots and control characters.
[[nodiscard]] std::string suggested_download_name(std::string_view address);

// The longest file name the usual Linux file systems take, in bytes.
inline constexpr std::size_t MAX_FILE_NAME_BYTES = 255;

// The longest start of `text` of at most `max_bytes` bytes that does not end inside a UTF-8
// character.
[[nodiscard]] std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// `file_name` cut to at most `max_bytes` bytes, so that the file system takes it: the end of the
// name before its extension goes (whole UTF-8 characters only) and the extension, as
// `file_extension_of` reads it, stays. A name without one is cut at its end.
[[nodiscard]] std::string clip_file_name(std::string_view file_name, std::size_t max_bytes = MAX_FILE_NAME_BYTES);

} // namespace tovelin::workspaces

// Extensions and the judging of a page's print requests.
namespace tovelin::workspaces {

// The lower-case extension of a proposed file name (1 to 5 ASCII letters or digits, not digits
// only, not a leading dot); none otherwise.
[[nodiscard]] std::optional<std::string> file_extension_of(std::string_view file_name);

// The extension of a content type ("Image/PNG; q=1" -> "png"); none for a type outside the table.
[[nodiscard]] std::optional<std::string> extension_for_content_type(std::string_view content_type);

// What to do with one print report of the injected print script.
enum class PrintDecision {
    PageCall,          // the page called print() itself
    ScriptBeforePrint, // a beforeprint event that a script caused
    OtherWindow,       // print() aimed at another window
    FrameDocument,     // a frame asked for its own document to be printed
    Ignore,
};

// Judges a report for the print key (the tab id, or "popup:<tab id>" for a tab's popup) and
// writes one log line. Reports within 2 s (on the App's clock) of our own print of the same key
// are echoes. Main thread.
[[nodiscard]] PrintDecision print_ask(App&, std::string_view key, nlohmann::json const& report);

// Records that the application itself starts a print for the key now.
void print_mark_shown(App&, std::string_view key);

} // namespace tovelin::workspaces
