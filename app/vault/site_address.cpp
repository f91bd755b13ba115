#include "vault/site_address.h"

#include "core/debug_log.h"
#include "core/text.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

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

std::vector<std::string_view> split_labels(std::string_view host)
{
    std::vector<std::string_view> labels;
    std::size_t start = 0;
    while (true) {
        auto dot = host.find('.', start);
        if (dot == std::string_view::npos) {
            labels.push_back(host.substr(start));
            return labels;
        }
        labels.push_back(host.substr(start, dot - start));
        start = dot + 1;
    }
}

std::string join_last(std::vector<std::string_view> const& labels, std::size_t count)
{
    std::string joined;
    auto const first = labels.size() - count;
    for (auto i = first; i < labels.size(); ++i) {
        if (i != first)
            joined += '.';
        joined += labels[i];
    }
    return joined;
}

} // namespace

std::optional<std::string> origin_domain(std::string_view address)
{
    // The scheme is compared as written: only pages the engine reports in lower case count.
    std::string_view rest;
    if (address.starts_with("https://"))
        rest = address.substr(8);
    else if (address.starts_with("http://"))
        rest = address.substr(7);
    else
        return std::nullopt;
    // Port, path, query, fragment and anything after a user-information ":" are not the site.
    auto host_end = rest.find_first_of("/?#:");
    auto host = ascii_lower(rest.substr(0, host_end));
    if (host.empty())
        return std::nullopt;
    auto labels = split_labels(host);
    if (labels.size() <= 2)
        return host;
    auto last_two = join_last(labels, 2);
    if (std::ranges::find(TWO_LABEL_SUFFIXES, std::string_view(last_two)) != TWO_LABEL_SUFFIXES.end())
        return join_last(labels, 3);
    return last_two;
}

bool same_site(std::string_view stored, std::string_view page)
{
    if (stored == page)
        return true;
    auto scheme_of = [](std::string_view origin) { return origin.substr(0, origin.find("://")); };
    if (scheme_of(stored) != scheme_of(page))
        return false;
    auto domain = origin_domain(page);
    if (!domain || origin_domain(stored) != domain)
        return false;
    // A host of digits and dots, or a bracketed IPv6 literal, is an address and has no site.
    auto numeric = [](std::string_view name) { return name.find_first_not_of("0123456789.") == std::string_view::npos; };
    auto host_of = [](std::string_view origin) {
        auto rest = origin.substr(origin.find("://") + 3);
        return rest.substr(0, rest.find_first_of("/?#:"));
    };
    auto page_host = host_of(page);
    return !numeric(*domain) && !page_host.starts_with('[') && !host_of(stored).starts_with('[');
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
