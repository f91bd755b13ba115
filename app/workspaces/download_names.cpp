/*
 * Derives file names and extensions from addresses and content types, clips names to a byte limit,
 * and judges the print reports of a page. The naming functions work on their arguments alone and
 * keep no state. The print functions share a map of times per key: print_mark_shown writes the
 * time of the application's own print and print_ask compares later reports with it, so the mark
 * must be set before those reports arrive. Both hold the map's mutex while they touch it.
 */
#include "workspaces/download_names.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "workspaces/workspace_store_text.h"
#include "workspaces/workspaces_state.h"

#include <array>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <utility>

namespace tovelin::workspaces {

std::string suggested_download_name(std::string_view address)
{
    constexpr std::string_view data_prefix = "data:";
    if (!address.starts_with(data_prefix)) {
        // The query and fragment go first, because a slash inside them would otherwise win the
        // search: "files/report.pdf?from=a/b" gives "report.pdf". An address that ends in a slash
        // leaves an empty segment and becomes "download".
        auto cut = address.substr(0, address.find_first_of("?#"));
        auto slash = cut.rfind('/');
        auto last = slash == std::string_view::npos ? cut : cut.substr(slash + 1);
        auto name = trim_unicode(last);
        return name.empty() ? std::string("download") : std::string(name);
    }
    auto rest = address.substr(data_prefix.size());
    auto media_type = rest.substr(0, rest.find_first_of(";,"));
    auto extension = extension_for_content_type(media_type);
    if (!extension) {
        auto slash = media_type.rfind('/');
        auto subtype = slash == std::string_view::npos ? media_type : media_type.substr(slash + 1);
        // For types outside the table a short subtype serves as the extension: "image/heic" gives
        // "image.heic", while "application/octet-stream" is longer than five characters and gives
        // "image.bin". An empty media type, as in "data:,x", also ends as "bin".
        extension = (!subtype.empty() && subtype.size() <= 5) ? std::string(subtype) : std::string("bin");
    }
    return "image." + *extension;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes)
{
    if (text.size() <= max_bytes)
        return text;
    auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
    // A UTF-8 character has at most three continuation bytes; past that the text is not UTF-8
    // and any cut will do.
    auto cut = max_bytes;
    // text[cut] is the first byte left out, and it exists because the text is longer than the
    // limit. If it is a continuation byte, the cut lies inside a character and moves back to its
    // lead byte: "aé" has three bytes, so a limit of 2 steps back to 1 and gives "a".
    for (int back = 0; back < 3 && cut > 0 && continuation(text[cut]); ++back)
        --cut;
    return text.substr(0, continuation(text[cut]) ? max_bytes : cut);
}

std::string clip_file_name(std::string_view file_name, std::size_t max_bytes)
{
    if (file_name.size() <= max_bytes)
        return std::string(file_name);
    // Lower-casing ASCII keeps the length, so the size of this copy also locates the extension as
    // written.
    auto extension = file_extension_of(file_name);
    // The extension as written (its case kept), with its dot.
    auto kept = extension ? file_name.substr(file_name.size() - extension->size() - 1) : std::string_view();
    // An extension that would fill the whole limit is given up and the full name is cut instead.
    // This also keeps the subtraction below from wrapping around. With a limit of 8, "report.pdf"
    // becomes "repo.pdf"; with 4 it becomes "repo".
    if (kept.size() >= max_bytes)
        kept = {};
    auto stem = file_name.substr(0, file_name.size() - kept.size());
    return std::string(utf8_prefix(stem, max_bytes - kept.size())) + std::string(kept);
}

namespace {

// Keys must be lower case, since the lookup lower-cases its input and compares exactly. The array
// size has to follow the number of rows: a size that is too large leaves empty pairs at the end.
constexpr std::array<std::pair<std::string_view, std::string_view>, 18> CONTENT_TYPE_EXTENSIONS = { {
    { "image/png", "png" },
    { "image/jpeg", "jpg" },
    { "image/jpg", "jpg" },
    { "image/pjpeg", "jpg" },
    { "image/gif", "gif" },
    { "image/webp", "webp" },
    { "image/avif", "avif" },
    { "image/bmp", "bmp" },
    { "image/x-ms-bmp", "bmp" },
    { "image/svg+xml", "svg" },
    { "image/x-icon", "ico" },
    { "image/vnd.microsoft.icon", "ico" },
    { "image/tiff", "tif" },
    { "text/html", "html" },
    { "text/plain", "txt" },
    { "application/pdf", "pdf" },
    { "application/zip", "zip" },
    { "application/json", "json" },
} };

// The comparison is strict, so a report exactly two seconds after the mark is no longer an echo.
// The log text in print_ask spells out the same length.
constexpr auto ECHO_WINDOW = std::chrono::seconds(2);

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

workspaces::PrintShownAt& PRINT_SHOWN_AT(App& app) { return workspaces::of(app).books().print_shown_at; }

std::string text_field(nlohmann::json const& report, char const* key)
{
    if (!report.is_object())
        return {};
    auto found = report.find(key);
    return (found != report.end() && found->is_string()) ? found->get<std::string>() : std::string {};
}

// Answers -1 for a missing, fractional or non-numeric value. The unsigned case comes first because
// nlohmann also counts unsigned numbers as integers, and a value above the signed maximum would
// not fit the result.
std::int64_t dt_field(nlohmann::json const& report)
{
    if (!report.is_object())
        return -1;
    auto found = report.find("dt");
    if (found == report.end())
        return -1;
    if (found->is_number_unsigned()) {
        auto value = found->get<std::uint64_t>();
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? -1 : static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer())
        return found->get<std::int64_t>();
    return -1;
}

} // namespace

// Only the part after the last dot counts: "archive.tar.gz" gives "gz" and "Photo.JPG" gives
// "jpg". ".profile" has its only dot at the start and "backup.2024" has only digits, so both give
// none.
std::optional<std::string> file_extension_of(std::string_view file_name)
{
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    auto extension = file_name.substr(dot + 1);
    if (extension.empty() || extension.size() > 5)
        return std::nullopt;
    bool has_letter = false;
    for (char c : extension) {
        if (!is_ascii_alnum(c))
            return std::nullopt;
        // The character has already passed the letter-or-digit test, so one that is not a digit is
        // a letter.
        has_letter = has_letter || !(c >= '0' && c <= '9');
    }
    if (!has_letter)
        return std::nullopt;
    std::string lower;
    for (char c : extension)
        lower += ascii_lower(c);
    return lower;
}

std::optional<std::string> extension_for_content_type(std::string_view content_type)
{
    auto essence = trim_unicode(content_type.substr(0, content_type.find(';')));
    if (essence.empty())
        return std::nullopt;
    std::string lower;
    lower.reserve(essence.size());
    for (char c : essence)
        lower += ascii_lower(c);
    for (auto const& [type, extension] : CONTENT_TYPE_EXTENSIONS) {
        if (type == lower)
            return std::string(extension);
    }
    return std::nullopt;
}

// The order of the tests matters. An "after" report is logged even inside the echo window; the
// echo test then comes before every other source, so a direct print() call within the window is
// ignored too. A missing, non-string or unknown "src" falls through to PageCall.
PrintDecision print_ask(App& app, std::string_view key, nlohmann::json const& report)
{
    auto src = report.is_object() && report.contains("src") && report["src"].is_string() ? report["src"].get<std::string>() : std::string("call");
    if (src == "after") {
        debug::logf("print: {} afterprint {} ms after beforeprint", key, dt_field(report));
        return PrintDecision::Ignore;
    }
    bool echo = false;
    {
        auto now = app.clock().steady_now();
        auto& shown = PRINT_SHOWN_AT(app);
        std::lock_guard lock(shown.mutex);
        auto found = shown.by_key.find(std::string(key));
        echo = found != shown.by_key.end() && now - found->second < ECHO_WINDOW;
    }
    if (echo) {
        debug::logf("print: {} within 2s of our own preview {} - echo, ignored", src, key);
        return PrintDecision::Ignore;
    }
    auto callers = text_field(report, "callers");
    if (src == "frame") {
        // Only the size of the frame's document is logged, not its content.
        auto html_bytes = text_field(report, "html").size();
        debug::logf("print: {} a frame asked to print ({}, {} bytes), from: {}", key, text_field(report, "via"), html_bytes, callers);
        return PrintDecision::FrameDocument;
    }
    if (src == "script") {
        debug::logf("print: {} beforeprint from a script caller: {}", key, callers);
        return PrintDecision::ScriptBeforePrint;
    }
    if (src == "browser") {
        debug::logf("print: {} beforeprint, browser-started - left to the browser", key);
        return PrintDecision::Ignore;
    }
    if (src == "call-other") {
        debug::logf("print: {} print() aimed at another window, from: {}", key, callers);
        return PrintDecision::OtherWindow;
    }
    if (src == "frame-dropped") {
        debug::logf("print: {} print message from a foreign-origin frame dropped ({})", key, callers);
        return PrintDecision::Ignore;
    }
    debug::logf("print: {} page called print(), from: {}", key, callers);
    return PrintDecision::PageCall;
}

void print_mark_shown(App& app, std::string_view key)
{
    auto now = app.clock().steady_now();
    auto& shown = PRINT_SHOWN_AT(app);
    std::lock_guard lock(shown.mutex);
    // Replaces an earlier time for the key, so each print of our own restarts the two seconds.
    // Echoes do not extend them, because print_ask only reads the map.
    shown.by_key.insert_or_assign(std::string(key), now);
}

} // namespace tovelin::workspaces
