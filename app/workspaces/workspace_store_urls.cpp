/*
 * Takes web addresses apart and rebuilds them, mostly with libcurl's URL parser. An address meant
 * for the parser is first cleaned as text, then set on a fresh handle, and its parts are copied
 * out before the handle frees itself. Internal page addresses and http origins are cut straight
 * from the text instead. Dropping sign-in parameters joins both ways: the handle writes the
 * address without its query, and the form-query functions split the query and write the remaining
 * pairs back.
 */
#include "workspaces/workspace_store_urls.h"

#include "core/app.h"
#include "core/http_library.h"
#include "core/percent.h"
#include "workspaces/workspaces_state.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>

namespace tovelin::workspaces {

namespace {

constexpr std::string_view INTERNAL_SCHEME = "tovelin://";

// The pages of the embedded front end that an internal address may name.
constexpr std::array<std::string_view, 14> INTERNAL_PAGES = {
    "chat", "team", "rates", "files", "newtab", "calendar", "invoices",
    "capacity", "contacts", "pipeline", "projects", "bookmarks", "passwords", "timesheet",
};

// Single-use parameters that sign-in flows append; storing them would replay a spent sign-in.
constexpr std::array<std::string_view, 5> SIGN_IN_KEYS = {
    "login_hint", "sso_reload", "session_state", "sso_nonce", "id_token_hint",
};

struct UrlDeleter {
    void operator()(CURLU* url) const { http::curl_opened().url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// The cast keeps UTF-8 bytes from 0x80 up out of the match; as signed chars they would be negative
// and pass the test.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Brings the text to what the URL parser accepts, as a browser's address parser would: no
// leading or trailing controls and spaces, no tabs or line breaks, inner spaces escaped.
std::string prepare_for_parser(std::string_view address)
{
    while (!address.empty() && is_c0_or_space(address.front()))
        address.remove_prefix(1);
    while (!address.empty() && is_c0_or_space(address.back()))
        address.remove_suffix(1);
    std::string text;
    text.reserve(address.size());
    for (char c : address) {
        // A tab or line break inside the text vanishes, while an inner space survives as an
        // escape: "a b\tc" becomes "a%20bc".
        if (c == '\t' || c == '\n' || c == '\r')
            continue;
        if (c == ' ')
            text += "%20";
        else
            text += c;
    }
    return text;
}

// The parsed address, or the parser's reason for refusing it.
std::expected<UrlHandle, std::string> parse_handle_or_error(std::string_view address)
{
    // Checked before the cleaning, which would trim a NUL at either end, and before c_str(), where
    // the parser would stop at an inner one and accept a shortened address.
    if (address.find('\0') != std::string_view::npos)
        return std::unexpected("the address holds a NUL byte");
    auto api = http::curl();
    if (!api)
        return std::unexpected(api.error());
    UrlHandle handle((*api)->url());
    if (!handle)
        return std::unexpected("out of memory");
    auto text = prepare_for_parser(address);
    // The flag admits schemes libcurl has no transfer support for, such as the internal one;
    // without it they would be refused.
    if (auto code = (*api)->url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME); code != CURLUE_OK)
        return std::unexpected(std::string((*api)->url_strerror(code)));
    return handle;
}

UrlHandle parse_handle(std::string_view address)
{
    auto parsed = parse_handle_or_error(address);
    return parsed ? std::move(*parsed) : UrlHandle {};
}

// None covers both a part the address lacks and a failed read. The library allocated the text, so
// it is copied and given back to the library's own free.
std::optional<std::string> get_part(CURLU* url, CURLUPart part, unsigned flags = 0)
{
    char* out = nullptr;
    // A handle exists, so the library is open.
    auto const& api = http::curl_opened();
    if (api.url_get(url, part, &out, flags) != CURLUE_OK || out == nullptr)
        return std::nullopt;
    std::string text(out);
    api.free(out);
    return text;
}

std::string ascii_lower(std::string_view text)
{
    std::string lower(text);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

bool ascii_iequals(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

// One leading plus is allowed, then digits only. The range test runs after each digit, so the
// 64-bit value cannot overflow however long the text is: 4294967295 passes, 4294967296 gives none.
std::optional<std::uint32_t> parse_u32(std::string_view text)
{
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

// The pieces are views into the text, which must outlive them. Empty pieces are kept, so n
// separators give n + 1 pieces: "/mail/u/1/" gives "", "mail", "u", "1" and "".
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return pieces;
        start = end + 1;
    }
}

} // namespace

std::optional<std::string> internal_app_url(std::string_view address, std::string_view workspace_id)
{
    if (!address.starts_with(INTERNAL_SCHEME))
        return std::nullopt;
    auto rest = address.substr(INTERNAL_SCHEME.size());
    auto question = rest.find('?');
    // Without a question mark, find gives npos and substr takes the whole rest. Trailing slashes
    // go before the lookup, so "chat//?a=1" for workspace w yields
    // "index.html?view=chat&ws=w&a=1".
    auto page = rest.substr(0, question);
    auto query = question == std::string_view::npos ? std::string_view {} : rest.substr(question + 1);
    while (!page.empty() && page.back() == '/')
        page.remove_suffix(1);
    if (page.empty() || std::find(INTERNAL_PAGES.begin(), INTERNAL_PAGES.end(), page) == INTERNAL_PAGES.end())
        return std::nullopt;
    std::string result = "index.html?view=";
    result += page;
    result += "&ws=";
    result += workspace_id;
    if (!query.empty()) {
        result += '&';
        result += query;
    }
    return result;
}

std::string sanitize_persisted_url(std::string_view address)
{
    // Most addresses carry none of the keys; they must not pay for a parse.
    bool mentions_key = std::any_of(SIGN_IN_KEYS.begin(), SIGN_IN_KEYS.end(),
                                    [&](std::string_view key) { return address.find(key) != std::string_view::npos; });
    if (!mentions_key)
        return std::string(address);
    // The key text may have turned up in the path or in a value, so the decoded names of the query
    // decide. A failure from here on returns the input unchanged.
    auto handle = parse_handle(address);
    if (!handle)
        return std::string(address);
    auto query = get_part(handle.get(), CURLUPART_QUERY);
    if (!query)
        return std::string(address);
    auto pairs = parse_form_query(*query);
    std::vector<std::pair<std::string, std::string>> kept;
    for (auto& pair : pairs) {
        bool single_use = std::any_of(SIGN_IN_KEYS.begin(), SIGN_IN_KEYS.end(),
                                      [&](std::string_view key) { return ascii_iequals(pair.first, key); });
        if (!single_use)
            kept.push_back(std::move(pair));
    }
    // Moving pairs out leaves the vector's size alone, so equal counts mean nothing was dropped.
    if (kept.size() == pairs.size())
        return std::string(address);
    // The parser writes the rest of the address out; the query is put in by hand because the
    // parser would lower-case the escapes of a query it is given.
    if (http::curl_opened().url_set(handle.get(), CURLUPART_QUERY, nullptr, 0) != CURLUE_OK)
        return std::string(address);
    auto rewritten = get_part(handle.get(), CURLUPART_URL);
    if (!rewritten)
        return std::string(address);
    // With no fragment, find gives npos and min turns it into the end of the text. For
    // "/cb?x=1&login_hint=me#top" the parser writes "/cb#top" and the insert makes "/cb?x=1#top";
    // with no pair left, no question mark is added.
    if (!kept.empty())
        rewritten->insert(std::min(rewritten->find('#'), rewritten->size()), "?" + serialize_form_query(kept));
    return *rewritten;
}

std::optional<std::string> origin_of(std::string_view address)
{
    auto separator = address.find("://");
    if (separator == std::string_view::npos)
        return std::nullopt;
    auto scheme = address.substr(0, separator);
    // Compared as written, so a scheme in capitals gives none.
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    auto rest = address.substr(separator + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty())
        return std::nullopt;
    std::string origin(scheme);
    origin += "://";
    origin += authority;
    return origin;
}

std::pair<std::string, std::string> stall_origin_path(std::string_view address)
{
    auto handle = parse_handle(address);
    if (!handle)
        return {};
    auto scheme = ascii_lower(get_part(handle.get(), CURLUPART_SCHEME).value_or(""));
    std::string origin = "null";
    bool special = scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp";
    if (special) {
        // An international host is asked for in its ASCII form; if that fails, the host as parsed
        // is used.
        auto host = get_part(handle.get(), CURLUPART_HOST, CURLU_PUNYCODE);
        if (!host)
            host = get_part(handle.get(), CURLUPART_HOST);
        if (host && !host->empty()) {
            origin = scheme + "://" + ascii_lower(*host);
            // The flag leaves out a port equal to the scheme's default, so https with and without
            // 443 report the same origin.
            if (auto port = get_part(handle.get(), CURLUPART_PORT, CURLU_NO_DEFAULT_PORT))
                origin += ":" + *port;
        }
    }
    std::string path;
    int kept = 0;
    for (auto segment : split(get_part(handle.get(), CURLUPART_PATH).value_or(""), '/')) {
        // Empty segments neither count towards the two nor appear: "/a//b/c" gives "/a/b".
        if (segment.empty())
            continue;
        path += '/';
        path += segment;
        if (++kept == 2)
            break;
    }
    if (path.empty())
        path = "/";
    return { origin, path };
}

std::optional<std::uint32_t> google_account_index(std::string_view address)
{
    auto handle = parse_handle(address);
    if (!handle)
        return std::nullopt;
    auto host = get_part(handle.get(), CURLUPART_HOST);
    if (!host || host->empty())
        return std::nullopt;
    auto lower = ascii_lower(*host);
    // The leading dot makes the match start at a label border: mail.google.com passes,
    // notgoogle.com does not.
    std::string suffix = "." + std::string(GOOGLE_APP_DOMAIN);
    if (lower != GOOGLE_APP_DOMAIN && !lower.ends_with(suffix))
        return std::nullopt;
    // Held in a variable because the segments are views into it.
    auto path = get_part(handle.get(), CURLUPART_PATH).value_or("");
    auto segments = split(path, '/');
    for (std::size_t i = 0; i < segments.size(); ++i) {
        // The first "u" segment decides: with nothing or no number after it the answer is none,
        // and later ones are not tried.
        if (segments[i] != "u")
            continue;
        if (i + 1 >= segments.size())
            return std::nullopt;
        return parse_u32(segments[i + 1]);
    }
    return std::nullopt;
}

std::vector<std::uint32_t> google_account_facts(std::vector<std::string> const& addresses)
{
    std::set<std::uint32_t> found;
    for (auto const& address : addresses) {
        if (auto index = google_account_index(address))
            found.insert(*index);
    }
    return { found.begin(), found.end() };
}

// Hands out the shared map without locking; the caller takes its mutex before touching by_tab.
PrevTabUrls& PREV_TAB_URL(App& app) { return workspaces::of(app).books().prev_tab_urls; }

std::optional<UrlParts> parse_url(std::string_view address)
{
    auto parts = parse_url_or_error(address);
    if (!parts)
        return std::nullopt;
    return std::move(*parts);
}

Result<UrlParts> parse_url_or_error(std::string_view address)
{
    auto parsed = parse_handle_or_error(address);
    if (!parsed)
        return fail(parsed.error());
    auto& handle = *parsed;
    // The parts are owned copies, so they outlive the handle; path and query keep their percent
    // escapes, as no decoding is asked for. A missing scheme or path becomes an empty text, while
    // the other parts stay absent.
    UrlParts parts;
    parts.scheme = ascii_lower(get_part(handle.get(), CURLUPART_SCHEME).value_or(""));
    parts.user = get_part(handle.get(), CURLUPART_USER);
    parts.host = get_part(handle.get(), CURLUPART_HOST);
    parts.port = get_part(handle.get(), CURLUPART_PORT);
    parts.path = get_part(handle.get(), CURLUPART_PATH).value_or("");
    parts.query = get_part(handle.get(), CURLUPART_QUERY);
    parts.fragment = get_part(handle.get(), CURLUPART_FRAGMENT);
    return parts;
}

std::vector<std::pair<std::string, std::string>> parse_form_query(std::string_view query)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    for (auto piece : split(query, '&')) {
        if (piece.empty())
            continue;
        // Splitting comes before decoding, so an escaped "&" or "=" stays data, and only the first
        // "=" divides: "a%26b=c=d" gives the name "a&b" and the value "c=d". A piece without "="
        // is a name with an empty value.
        auto equals = piece.find('=');
        auto name = piece.substr(0, equals);
        auto value = equals == std::string_view::npos ? std::string_view {} : piece.substr(equals + 1);
        pairs.emplace_back(percent::decode(name, true), percent::decode(value, true));
    }
    return pairs;
}

std::string serialize_form_query(std::vector<std::pair<std::string, std::string>> const& pairs)
{
    std::string out;
    for (auto const& [name, value] : pairs) {
        // Each pair writes at least its "=", so an empty output means this is the first pair. A
        // name parsed without the sign gains it: "x" is written back as "x=".
        if (!out.empty())
            out += '&';
        percent::encode_into(out, name, percent::Keep::FormSet);
        out += '=';
        percent::encode_into(out, value, percent::Keep::FormSet);
    }
    return out;
}

} // namespace tovelin::workspaces
