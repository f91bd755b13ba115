/*
 * Turns typed text into an address by string tests alone, and recognises local hosts, internal
 * pages and crash pages. The first matching test wins: a known scheme, a local host, something
 * shaped like a web address, and last a search. For the local test the host is cut out of the
 * text, lower-cased and tried as IPv4, as IPv6 and as a name. Nothing here keeps state, so calls
 * need no order.
 */
#include "tabs/tabs_addresses.h"

#include "core/percent.h"

#include "workspaces/workspace_store_text.h"

#include <arpa/inet.h>

#include <array>
#include <cstdint>
#include <utility>

namespace tovelin::tabs {

namespace {

// Keys carry no query and no trailing slash, because the lookup cuts both off the address first.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> INTERNAL_TITLES = { {
    { "tovelin://newtab", "New tab" },
    { "tovelin://calendar", "Calendar" },
    { "tovelin://invoices", "Invoices" },
    { "tovelin://timesheet", "Timesheet" },
    { "tovelin://rates", "Billing rates" },
    { "tovelin://capacity", "Capacity" },
    { "tovelin://contacts", "Contacts" },
    { "tovelin://pipeline", "Pipeline" },
    { "tovelin://team", "Team" },
    { "tovelin://chat", "Chat" },
    { "tovelin://files", "Files" },
    { "tovelin://passwords", "Passwords" },
    { "tovelin://bookmarks", "Bookmarks" },
} };

constexpr std::array<std::string_view, 4> CRASH_DEBUG_URLS = { "chrome://crash", "chrome://kill", "edge://crash", "edge://kill" };

// Dotted-decimal IPv4 with four numbers 0..255. Leading zeros are refused: some parsers read
// them as octal, so such text is not taken for an address at all.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4(std::string_view text)
{
    std::array<std::uint8_t, 4> octets {};
    std::size_t index = 0;
    std::size_t at = 0;
    while (true) {
        std::size_t start = at;
        unsigned value = 0;
        // Three digits at most keep the value from overflowing. In "1234.0.0.1" the 4 is left
        // where a dot must be, so the text is refused.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[at] - '0');
            ++at;
        }
        std::size_t digits = at - start;
        if (digits == 0 || value > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        octets[index++] = static_cast<std::uint8_t>(value);
        if (index == 4)
            return at == text.size() ? std::optional(octets) : std::nullopt;
        if (at >= text.size() || text[at] != '.')
            return std::nullopt;
        ++at;
    }
}

// The standard text forms of IPv6 (zone identifiers are not addresses here).
std::optional<std::array<std::uint8_t, 16>> parse_ipv6(std::string_view text)
{
    // 45 characters is the longest text form. The copy supplies the closing zero byte that
    // inet_pton needs and a string_view does not promise.
    if (text.size() > 45)
        return std::nullopt;
    std::string copy(text);
    std::array<std::uint8_t, 16> bytes {};
    if (inet_pton(AF_INET6, copy.c_str(), bytes.data()) != 1)
        return std::nullopt;
    return bytes;
}

bool is_local_ipv4(std::array<std::uint8_t, 4> const& a)
{
    // The mask keeps the upper four bits, so 172.16 to 172.31 match: 20 & 0xF0 is 16, while 32 &
    // 0xF0 is 32.
    return a[0] == 10 || a[0] == 127 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168)
        || (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0);
}

bool is_local_ipv6(std::array<std::uint8_t, 16> const& a)
{
    for (std::size_t i = 0; i < 15; ++i) {
        if (a[i] != 0)
            return false;
    }
    return a[15] == 0 || a[15] == 1; // "::" and "::1"
}

bool is_local_name(std::string_view host)
{
    // The dot in each suffix keeps "mylocalhost" out.
    return host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") || host.ends_with(".test");
}

// The host part of typed text, lower-cased, per the address bar's rules.
std::string host_of_typed(std::string_view text)
{
    // The path goes first, so an "@" or ":" in it is not read as user data or a port:
    // "me@LOCALHOST:8080/a@b" gives "localhost".
    auto part = text.substr(0, text.find_first_of("/?#"));
    auto at = part.rfind('@');
    if (at != std::string_view::npos)
        part = part.substr(at + 1);
    // Brackets hold an IPv6 address, whose own colons must survive; without them the cut at the
    // first colon leaves nothing of "::1".
    if (part.starts_with('[')) {
        part.remove_prefix(1);
        part = part.substr(0, part.find(']'));
    } else {
        part = part.substr(0, part.find(':'));
    }
    auto trimmed = workspaces::trim_unicode(part);
    std::string host(trimmed);
    for (auto& c : host) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return host;
}

std::string_view strip_trailing_slashes(std::string_view text)
{
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return text;
}

} // namespace

bool is_local_host(std::string_view host)
{
    if (auto v4 = parse_ipv4(host))
        return is_local_ipv4(*v4);
    if (auto v6 = parse_ipv6(host))
        return is_local_ipv6(*v6);
    return is_local_name(host);
}

std::string normalize_url(std::string_view text, std::string_view engine)
{
    if (text.starts_with("tovelin://") || text.starts_with("http://") || text.starts_with("https://") || is_crash_debug_url(text))
        return std::string(text);
    auto host = host_of_typed(text);
    if (!host.empty() && is_local_host(host))
        return "http://" + std::string(text);
    // "example.com/a" passes here; "version 2.5" has a space and "weather" has no dot, so both
    // become searches.
    if (text.find('.') != std::string_view::npos && text.find(' ') == std::string_view::npos)
        return "https://" + std::string(text);
    return search_url(engine, text);
}

std::string urlencoding(std::string_view text) { return percent::encode(text, percent::Keep::UnreservedSpaceAsPlus); }

std::string search_url(std::string_view engine, std::string_view text)
{
    std::string base;
    if (engine == "bing")
        base = std::string(BING_BASE) + "/search?q=";
    else if (engine == "duckduckgo")
        base = std::string(DUCKDUCKGO_BASE) + "/?q=";
    else if (engine == "ecosia")
        base = std::string(ECOSIA_BASE) + "/search?q=";
    else
        base = std::string(GOOGLE_BASE) + "/search?q=";
    return base + urlencoding(text);
}

std::optional<std::string> internal_tab_title(std::string_view address)
{
    // Must come before the table lookup, which drops the query and would answer "New tab" for a
    // private page.
    if (address.starts_with("tovelin://newtab") && address.find("private=1") != std::string_view::npos)
        return std::string("Private tab");
    auto page = strip_trailing_slashes(address.substr(0, address.find('?')));
    for (auto const& [known, title] : INTERNAL_TITLES) {
        if (known == page)
            return std::string(title);
    }
    return std::nullopt;
}

bool is_crash_debug_url(std::string_view address)
{
    // Only slashes are cut, so an address with a query does not match.
    auto stripped = strip_trailing_slashes(address);
    for (auto known : CRASH_DEBUG_URLS) {
        if (known == stripped)
            return true;
    }
    return false;
}

} // namespace tovelin::tabs
