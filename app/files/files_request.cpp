/*
 * Carries the requests of the cloud files to the product API and holds the rules for the names and
 * content types that go with them. req turns transport errors, refusals and unreadable bodies into
 * one error text, and read_children picks the usable entries out of a listing. safe_name works on
 * code points, while the content type and opening checks look at the last extension only. holder
 * keeps its identity in a file of the data folder, so it outlasts a restart.
 */
#include "files/files_request.h"

#include "core/http_client.h"
#include "core/db_handle.h"
#include "core/random.h"
#include "sync/member_writes.h"
#include "sync/sync_api.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tovelin::files {

namespace fs = std::filesystem;

Result<void> check_files_write(App& app, std::string const& workspace_id)
{
    // Without a database state there is nothing to judge by, and the write is let through; a lock
    // that cannot be taken is an error.
    auto* state = app.try_state<DbState>();
    if (!state)
        return {};
    auto guard = TV_TRY(state->db.lock_or_error());
    return sync::check_shared_write(app, guard.connection(), workspace_id, sync::SharedArea::Files);
}

// An error text from the service wins over the status: 413 with {"error": "too big"} fails with
// "too big", while a body without such a text gives "HTTP 413".
Result<Json> req(App& app, std::string_view method, std::string const& path, std::optional<Json> const& body, std::string const& token)
{
    http::Request request;
    request.method = std::string(method);
    if (body)
        request.body = body->dump();
    sync::add_session_token(request, token);
    auto sent = sync::send(app, sync::Service::Api, path, std::move(request));
    if (!sent)
        return fail(sent.error().text);
    // Parsed without exceptions: a body that is not JSON, such as an HTML error page, gives a
    // discarded value, which both branches below test for.
    auto parsed = Json::parse(sent->body, nullptr, false);
    if (sent->status >= 200 && sent->status <= 299) {
        if (parsed.is_discarded()) {
            return fail(sent->body.empty() ? std::string("error decoding response body: EOF while parsing a value at line 1 column 0")
                                           : std::string("error decoding response body: expected value"));
        }
        return parsed;
    }
    if (!parsed.is_discarded() && parsed.is_object()) {
        auto error = parsed.find("error");
        if (error != parsed.end() && error->is_string() && !error->get<std::string>().empty()) {
            // A request naming a file or folder by id is judged by the service alone; its refusal
            // reads as the one a command gives before sending.
            if (*error == "read_only" || *error == "no_grant")
                return fail(sync::files_refusal(*error == "read_only"));
            return fail(error->get<std::string>());
        }
    }
    return fail(fmt::format("HTTP {}", sent->status));
}

std::string urlencoding(std::string_view text) { return http::encode_query_value(text); }

std::string path_id(std::string_view id) { return http::encode_path_segment(id); }

// 12 gives 12, while -1, 12.5 and the text "12" give none.
std::optional<std::uint64_t> byte_count(Json const& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

Children read_children(Json const& listing)
{
    Children out;
    if (!listing.is_object())
        return out;
    // `element` must already be known to be an object. The contains test comes first because [] on
    // a constant object must not be given a missing key.
    auto text = [](Json const& element, char const* key) { return element.contains(key) && element[key].is_string(); };
    if (auto folders = listing.find("folders"); folders != listing.end() && folders->is_array()) {
        for (auto const& element : *folders) {
            if (element.is_object() && text(element, "id") && text(element, "name"))
                out.folders.push_back({ element["id"].get<std::string>(), element["name"].get<std::string>() });
        }
    }
    if (auto files = listing.find("files"); files != listing.end() && files->is_array()) {
        for (auto const& element : *files) {
            // An entry without a text id or name is skipped, whereas a missing or unusable size
            // only reads as 0.
            if (!element.is_object() || !text(element, "id") || !text(element, "name"))
                continue;
            std::uint64_t size = element.contains("size") ? byte_count(element["size"]).value_or(0) : 0;
            out.files.push_back({ element["id"].get<std::string>(), element["name"].get<std::string>(), size });
        }
    }
    return out;
}

Result<Children> folder_children(App& app, std::string const& token, std::string const& workspace_id, std::string const& parent_id)
{
    auto path = fmt::format("/v1/cfm/list?workspaceId={}&parentId={}", urlencoding(workspace_id), urlencoding(parent_id));
    auto listing = TV_TRY(req(app, "GET", path, std::nullopt, token));
    return read_children(listing);
}

namespace {

    // Decodes one UTF-8 sequence at `at`; a broken one reads as one byte of value 0xFFFD.
    char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length)
    {
        auto byte = static_cast<unsigned char>(text[at]);
        // The first byte tells the length: 110xxxxx takes one more byte, 1110xxxx two, 11110xxx
        // three. A continuation byte in this place matches none and gives -1.
        int extra = byte < 0x80 ? 0 : (byte >> 5) == 0x6 ? 1 : (byte >> 4) == 0xE ? 2 : (byte >> 3) == 0x1E ? 3 : -1;
        if (extra == 0) {
            length = 1;
            return byte;
        }
        if (extra < 0 || at + static_cast<std::size_t>(extra) >= text.size()) {
            length = 1;
            return 0xFFFD;
        }
        // The mask keeps the payload bits of the first byte. For E2 80 AE, 0xE2 & 0x0F is 0x02,
        // then (0x02 << 6) | 0x00 is 0x80, then (0x80 << 6) | 0x2E is 0x202E.
        char32_t point = extra == 0 ? byte : byte & (0x3F >> extra);
        for (int i = 1; i <= extra; ++i) {
            auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
            if ((next & 0xC0) != 0x80) {
                length = 1;
                return 0xFFFD;
            }
            point = (point << 6) | (next & 0x3F);
        }
        length = static_cast<std::size_t>(extra) + 1;
        return point;
    }

    // The code points with Unicode's white space property, which reach well beyond what
    // std::isspace knows.
    bool white_space(char32_t c)
    {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
            || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    }

    // The code points of `text` with their byte spans.
    struct Point {
        char32_t value;
        // The byte span lets a kept point be copied as it stands, broken bytes included, without
        // encoding it again.
        std::size_t at;
        std::size_t length;
    };
    std::vector<Point> points_of(std::string_view text)
    {
        std::vector<Point> out;
        for (std::size_t at = 0; at < text.size();) {
            std::size_t length = 1;
            auto value = decode_at(text, at, length);
            out.push_back({ value, at, length });
            at += length;
        }
        return out;
    }

} // namespace

// Three passes: replace, leave out, trim. "a/b:c. " becomes "a-b-c. " in the first and "a-b-c" in
// the last.
std::string safe_name(std::string_view name)
{
    std::string replaced;
    replaced.reserve(name.size());
    // Bytes are enough here: the replaced characters are ASCII, and in UTF-8 no byte of a longer
    // sequence is below 0x80.
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        bool bad = byte < 0x20 || byte == 0x7F || c == '"' || c == '*' || c == '/' || c == ':' || c == '<' || c == '>' || c == '?' || c == '\\'
            || c == '|';
        replaced.push_back(bad ? '-' : c);
    }
    // Marks that turn the order of letters around or hide between them ("invoice\u202Efdp.exe" reads
    // as "invoiceexe.pdf") are left out: the name reads on disk as its letters stand.
    {
        auto hidden = [](char32_t value) {
            return (value >= 0x202A && value <= 0x202E) || (value >= 0x2066 && value <= 0x2069) || value == 0x200E || value == 0x200F
                || value == 0x061C || (value >= 0x200B && value <= 0x200D) || value == 0xFEFF || (value >= 0x80 && value <= 0x9F);
        };
        std::string kept;
        kept.reserve(replaced.size());
        for (auto const& point : points_of(replaced)) {
            if (!hidden(point.value))
                kept.append(replaced, point.at, point.length);
        }
        replaced = std::move(kept);
    }
    // Decoded anew, since leaving out marks has moved the byte offsets. Trimming has to follow
    // that pass, or white space behind a hidden mark at the end would stay.
    auto points = points_of(replaced);
    std::size_t first = 0;
    std::size_t last = points.size();
    while (first < last && white_space(points[first].value))
        ++first;
    while (last > first && white_space(points[last - 1].value))
        --last;
    // Comes after the white space, so that "a. " loses both. A name of dots alone, such as "..",
    // ends empty and becomes "untitled".
    while (last > first && points[last - 1].value == U'.')
        --last;
    if (first == last)
        return "untitled";
    auto begin = points[first].at;
    auto end = points[last - 1].at + points[last - 1].length;
    return replaced.substr(begin, end - begin);
}

namespace {
    std::string lower_extension(std::string_view name)
    {
        auto dot = name.rfind('.');
        // A name without a dot counts as its own extension, so a file called just "run" is denied
        // by is_unsafe_to_open. "a.tar.gz" gives "gz", and "a." gives an empty text.
        auto extension = dot == std::string_view::npos ? name : name.substr(dot + 1);
        std::string out(extension);
        std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return out;
    }
} // namespace

std::string guess_content_type(std::string_view name)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> TYPES { {
        { "pdf", "application/pdf" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "gif", "image/gif" },
        { "webp", "image/webp" },
        { "svg", "image/svg+xml" },
        { "txt", "text/plain" },
        { "md", "text/plain" },
        { "csv", "text/csv" },
        { "json", "application/json" },
        { "zip", "application/zip" },
        { "doc", "application/msword" },
        { "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document" },
        { "xls", "application/vnd.ms-excel" },
        { "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" },
        { "ppt", "application/vnd.ms-powerpoint" },
        { "pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation" },
    } };
    auto extension = lower_extension(name);
    if (!extension.empty()) {
        for (auto const& [known, type] : TYPES) {
            if (known == extension)
                return std::string(type);
        }
    }
    return "application/octet-stream";
}

bool is_unsafe_to_open(std::string_view name)
{
    // The Windows and macOS executable types, and what runs or installs on Linux.
    static constexpr std::array<std::string_view, 47> DENIED { "js", "sh", "exe", "msi", "msp", "bat", "cmd", "com", "scr", "pif", "cpl",
        "scf", "ps1", "vbs", "vbe", "jse", "wsf", "wsh", "hta", "reg", "lnk", "inf", "msc", "jar", "run", "app", "psm1", "psd1", "gadget",
        "command", "application", "desktop", "appimage", "deb", "rpm", "snap", "flatpak", "flatpakref", "py", "pl", "rb", "bash", "zsh",
        "ksh", "csh", "bin", "elf" };
    // The last extension decides, so "invoice.pdf.exe" is judged as "exe". The array size has to
    // equal the length of the list: spare entries would be empty texts and match a name that ends
    // in a dot.
    auto extension = lower_extension(name);
    return std::ranges::find(DENIED, std::string_view(extension)) != DENIED.end();
}

// Judges by the name alone. The svg and xml kinds stand beside html because a browser engine shows
// them as documents, which can carry script.
bool runs_as_page(std::string_view name)
{
    static constexpr std::array<std::string_view, 11> PAGES { "html", "htm", "xhtml", "xht", "shtml", "svg", "svgz", "xml", "xsl", "mht", "mhtml" };
    auto extension = lower_extension(name);
    return std::ranges::find(PAGES, std::string_view(extension)) != PAGES.end();
}

namespace {
    std::string new_identity()
    {
        std::array<std::uint8_t, 16> bytes {};
        fill_random(bytes);
        // The layout of a random (version 4) UUID: the high half of byte 6 becomes 4 and the top
        // two bits of byte 8 become 10. 0xAB turns into 0x4B in the one, 0xFF into 0xBF in the
        // other.
        bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
        bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
        std::string out;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (i == 4 || i == 6 || i == 8 || i == 10)
                out.push_back('-');
            out += fmt::format("{:02x}", bytes[i]);
        }
        return out;
    }

    std::string trimmed(std::string const& text)
    {
        auto is_blank = [](unsigned char c) { return std::isspace(c) != 0; };
        auto begin = std::ranges::find_if_not(text, is_blank);
        auto end = std::find_if_not(text.rbegin(), text.rend(), is_blank).base();
        // In a blank text the two searches pass each other, leaving `begin` at the end and `end`
        // at the start; the comparison keeps a reversed range from being built.
        return begin < end ? std::string(begin, end) : std::string();
    }
} // namespace

// The stored identity is reused as long as its file holds more than white space; a missing,
// unreadable or blank file gets a new one. The lock and unlock requests carry it, so deleting the
// file makes this installation a different holder.
Result<std::string> holder(App& app)
{
    auto const& folder = app.data_dir();
    if (folder.empty())
        return fail("the application data folder is unknown");
    auto file = folder / "cfm-holder";
    {
        std::ifstream in(file, std::ios::binary);
        if (in) {
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            auto identity = trimmed(content);
            if (!identity.empty())
                return identity;
        }
    }
    auto identity = new_identity();
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << identity; // a failed write leaves the next call to make another
    return identity;
}

} // namespace tovelin::files
