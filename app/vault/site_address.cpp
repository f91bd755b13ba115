#include "vault/site_address.h"

#include "core/debug_log.h"
#include "core/text.h"

#include <fmt/format.h>
#include <libpsl.h>

namespace tovelin::vault {

namespace {

std::string ascii_lower(std::string_view text)
{
    std::string lowered(text);
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

// The public suffix list of the system, newer of the library's own copy and the installed data
// file; loaded once and only read afterwards, so every thread may share it.
psl_ctx_t const* suffix_list()
{
    static psl_ctx_t const* const list = [] {
        psl_ctx_t const* loaded = psl_latest(nullptr);
        return loaded ? loaded : psl_builtin();
    }();
    return list;
}

// The host and port of an http(s) address after its scheme: the authority up to the path, query
// or fragment, without user information; a bracketed IPv6 literal keeps its brackets. The port is
// empty when none is written.
struct HostPort {
    std::string_view host;
    std::string_view port;
};

HostPort host_port_of(std::string_view rest)
{
    auto authority = rest.substr(0, rest.find_first_of("/\\?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host;
    std::string_view after;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return {};
        host = authority.substr(0, close + 1);
        after = authority.substr(close + 1);
    } else {
        auto colon = authority.find(':');
        host = authority.substr(0, colon);
        after = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    return { host, after.starts_with(':') ? after.substr(1) : std::string_view() };
}

// A machine's site: its name with the port, when a port other than the scheme's own is written.
// Three local services on one machine (127.0.0.1:3000, :4000, :5000) are three sites.
std::string with_port(std::string host, std::string_view port, bool https)
{
    if (port.empty() || port == (https ? "443" : "80"))
        return host;
    return host + ':' + std::string(port);
}

bool is_ipv4(std::string_view host)
{
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string_view::npos;
}

// The site of an address; `machine_ports` keeps the port of a machine's name (see
// `login_site`).
std::optional<std::string> site_of(std::string_view address, bool machine_ports)
{
    // The scheme is compared as written: only pages the engine reports in lower case count.
    std::string_view rest;
    bool https = address.starts_with("https://");
    if (https)
        rest = address.substr(8);
    else if (address.starts_with("http://"))
        rest = address.substr(7);
    else
        return std::nullopt;
    auto [raw_host, port] = host_port_of(rest);
    auto host = ascii_lower(raw_host);
    if (host.empty())
        return std::nullopt;
    // An address literal names one machine, not a site: it is its own registrable domain.
    if (host.starts_with('[') || is_ipv4(host))
        return machine_ports ? with_port(std::move(host), port, https) : host;
    // A fully qualified name ("example.com.") is the same site as the name without its final dot.
    std::string_view name(host);
    while (name.ends_with('.'))
        name.remove_suffix(1);
    if (name.empty() || name.starts_with('.') || name.find("..") != std::string_view::npos)
        return host;
    std::string lookup(name);
    // Under a public suffix (github.io, co.uk, gov.au, ...) each registrant is a site of its own.
    if (char const* registrable = psl_registrable_domain(suffix_list(), lookup.c_str()))
        return std::string(registrable);
    // A host that is itself a public suffix or an unlisted single label (localhost, a machine on
    // the local network) has no registrable part: it names one machine, like an address literal.
    return machine_ports ? with_port(std::move(lookup), port, https) : lookup;
}

} // namespace

std::optional<std::string> origin_domain(std::string_view address) { return site_of(address, false); }

std::string login_site(std::string_view address)
{
    auto site = site_of(address, true);
    return site ? std::move(*site) : std::string(address);
}

namespace {

// What filling compares: the scheme, the host (lower case, without a final dot) and the port, the
// scheme's own when none is written.
struct FillOrigin {
    bool https { false };
    std::string host;
    std::string port;
};

std::optional<FillOrigin> fill_origin(std::string_view address)
{
    bool https = address.starts_with("https://");
    if (!https && !address.starts_with("http://"))
        return std::nullopt;
    auto [raw_host, port] = host_port_of(address.substr(https ? 8 : 7));
    auto host = ascii_lower(raw_host);
    while (host.ends_with('.'))
        host.pop_back();
    if (host.empty())
        return std::nullopt;
    return FillOrigin { https, std::move(host), port.empty() ? std::string(https ? "443" : "80") : std::string(port) };
}

} // namespace

bool same_site(std::string_view stored, std::string_view page)
{
    if (stored == page)
        return true;
    auto saved = fill_origin(stored);
    auto shown = fill_origin(page);
    // Another scheme or port is another service, whoever runs it.
    if (!saved || !shown || saved->https != shown->https || saved->port != shown->port)
        return false;
    if (saved->host == shown->host)
        return true;
    // Across hosts only within one registrable domain. An address literal or a name with nothing
    // registrable (localhost, a single label) names one machine: only that machine itself.
    auto machine = [](std::string const& host) { return host.starts_with('[') || is_ipv4(host) || !psl_registrable_domain(suffix_list(), host.c_str()); };
    if (machine(saved->host) || machine(shown->host))
        return false;
    return std::string_view(psl_registrable_domain(suffix_list(), saved->host.c_str()))
        == std::string_view(psl_registrable_domain(suffix_list(), shown->host.c_str()));
}

std::string autofill_off_key(std::string_view workspace_id, std::string_view origin)
{
    auto normalised = text::trim(origin);
    while (normalised.ends_with('/'))
        normalised.remove_suffix(1);
    return fmt::format("autofill_off.{}.{}", workspace_id, ascii_lower(normalised));
}

bool autofill_site_off_with(sql::Connection& connection, std::string_view workspace_id, std::string_view origin)
{
    auto value = connection.query_text("SELECT value FROM app_settings WHERE key = ?1", autofill_off_key(workspace_id, origin));
    return value && *value && **value == "1";
}

Result<bool> autofill_site_off(DbState& state, std::string_view workspace_id, std::string_view origin)
{
    auto guard = state.db.lock_or_error();
    if (!guard)
        return fail(guard.error());
    return autofill_site_off_with(guard->connection(), workspace_id, origin);
}

Result<void> set_autofill_site_off(DbState& state, std::string_view workspace_id, std::string_view origin, bool off)
{
    auto guard = state.db.lock_or_error();
    if (!guard)
        return fail(guard.error());
    auto key = autofill_off_key(workspace_id, origin);
    if (off) {
        TV_TRY_VOID(guard->connection().execute("INSERT INTO app_settings (key, value) VALUES (?1, '1')\n"
                                                "ON CONFLICT(key) DO UPDATE SET value = '1'",
            key));
    } else {
        TV_TRY_VOID(guard->connection().execute("DELETE FROM app_settings WHERE key = ?1", key));
    }
    // The site stays out of the log: which sites a person turned filling off for is their business.
    debug::log(fmt::format("PWDIAG autofill {} for a site in Workspace {}", off ? "OFF" : "on", workspace_id));
    return {};
}

void register_site_commands(commands::Registry& registry)
{
    using commands::Call;
    registry.add("autofill_site_off", [](Call& call) -> Result<commands::Answer> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto origin = TV_TRY(call.required<std::string>("origin"));
        return commands::Answer(TV_TRY(autofill_site_off(*state, workspace, origin)));
    });
    registry.add("set_autofill_site_off", [](Call& call) -> Result<commands::Answer> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto origin = TV_TRY(call.required<std::string>("origin"));
        auto off = TV_TRY(call.required<bool>("off"));
        TV_TRY_VOID(set_autofill_site_off(*state, workspace, origin, off));
        return commands::Answer(nullptr);
    });
}

} // namespace tovelin::vault
