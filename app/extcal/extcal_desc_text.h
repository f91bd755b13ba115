#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Provider event descriptions as plain text: Google's mix of markup and line feeds and Graph's
// body, the links they hold, and a Google event's video-call link. Pure functions over UTF-8 text;
// every case-insensitive test folds ASCII letters only.
namespace tovelin::extcal {

// "ms": markup converted when `is_html`, else only tidied. Any other provider: converted when the
// text holds one of the common markup markers or entities, else only tidied.
[[nodiscard]] std::string description_text(std::string_view provider, std::string_view description, bool is_html = false);
// The `description` string of a Google event (empty when absent), as a "google" description.
[[nodiscard]] std::string google_description_text(nlohmann::json const& event);
// The `content` of a Graph event's `body`, markup when its `contentType` is "html" in any case.
[[nodiscard]] std::string ms_body_text(nlohmann::json const& event);

// Markup to text in one forward scan: block tags end lines, list items begin "- ", links read
// "text <url>", script/style/head content and comments are dropped. `newlines_significant`: the
// source's own line feeds are line breaks (Google); otherwise they are spaces (Graph markup).
[[nodiscard]] std::string html_to_text(std::string_view source, bool newlines_significant);
// Line ends made line feeds, no-break spaces made spaces, trailing white space cut from each
// line, runs of blank lines folded into one, blank lines at the end dropped.
[[nodiscard]] std::string tidy_text(std::string_view text);

// The entity at the start of `text` (which begins with "&"): its character (UTF-8) and its length
// in bytes through ";"; none when it is not one understood here.
[[nodiscard]] std::optional<std::pair<std::string, std::size_t>> decode_entity(std::string_view text);
// Every understood entity replaced by its character; any other "&" kept.
[[nodiscard]] std::string decode_entities(std::string_view text);
// Ends the current line unless it is already ended or is an empty list item.
void line_break(std::string& out);
// Writes the link of an anchor whose text began at `start` in `out`.
void close_anchor(std::string& out, std::size_t start, std::string const& href);
// Same address once scheme, "www.", final slashes and letter case are set aside.
[[nodiscard]] bool same_address(std::string_view a, std::string_view b);
// Begins with "http://" or "https://" after leading white space, in any letter case.
[[nodiscard]] bool is_http(std::string_view text);
// The http and https links of a text, in order of first appearance, without repeats and without
// the punctuation that ends a sentence around them.
[[nodiscard]] std::vector<std::string> extract_links(std::string_view text);

struct JoinLink {
    std::string label;
    std::string url;
};
// The Meet link, else the first video entry point of the conference data.
[[nodiscard]] std::optional<JoinLink> google_join_link(nlohmann::json const& event);
// The text with "<label> <url>" added after a blank line, unless the text already holds the
// address.
[[nodiscard]] std::string with_join_line(std::string const& text, std::optional<JoinLink> const& link);

} // namespace tovelin::extcal
