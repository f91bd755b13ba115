/*
 * Keeps the settings of calendar links in the `app_settings` table, under keys built by k, and
 * answers questions from them. kv_get, kv_set and field work on a connection the caller already
 * has, while the `_via_app` pair takes the database guard itself for a single read or write. The
 * preference readers fall back to a default when nothing usable is stored. connected_workspaces
 * combines the stored status with link_owner to list the links whose workspace is live.
 */
#include "extcal/extcal_links.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"

namespace tovelin::extcal {

// The workspace "w1" and the name "status" give "extcal.w1.status". connected_workspaces takes
// such keys apart again, so the prefix and the dots must stay the same in both places.
std::string k(std::string_view workspace_id, std::string_view name)
{
    std::string key = "extcal.";
    key.append(workspace_id).append(".").append(name);
    return key;
}

std::optional<std::string> kv_get(sql::Connection& connection, std::string const& key)
{
    auto statement = connection.prepare("SELECT value FROM app_settings WHERE key = ?1");
    if (!statement || !statement->bind_all(key))
        return std::nullopt;
    auto row = statement->step();
    // A missing key, a failed read and a value that is not text all look the same to the caller:
    // no value.
    if (!row || !*row || statement->column_type(0) != sql::ColumnType::Text)
        return std::nullopt;
    return statement->column_text(0);
}

void kv_set(sql::Connection& connection, std::string const& key, std::string const& value)
{
    auto written = connection.execute("INSERT INTO app_settings (key, value) VALUES (?1, ?2) "
                                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
        key, value);
    if (!written)
        debug::logf("extcal: app_settings write failed for {} - {}", key, written.error());
}

std::optional<std::string> field(sql::Connection& connection, std::string_view workspace_id, std::string_view name)
{
    return kv_get(connection, k(workspace_id, name));
}

std::optional<std::string> kv_get_via_app(App& app, std::string const& key)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return std::nullopt;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return std::nullopt;
    // The guard lives until the return, so the read finishes while it is held.
    return kv_get(guard->connection(), key);
}

void kv_set_via_app(App& app, std::string const& key, std::string const& value)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return;
    kv_set(guard->connection(), key, value);
}

bool hide_mirrors(sql::Connection& connection, std::string_view workspace_id)
{
    // Off unless exactly "1" is stored; a missing value compares unequal.
    return field(connection, workspace_id, "hide_mirrors") == "1";
}

bool exports_local(sql::Connection& connection, std::string_view workspace_id)
{
    // The opposite default: exporting is on unless exactly "0" is stored, so a link without this
    // setting exports.
    return field(connection, workspace_id, "export_local") != "0";
}

std::string writeback_pref(sql::Connection& connection, std::string_view workspace_id)
{
    auto stored = field(connection, workspace_id, "writeback");
    if (stored == "never" || stored == "always")
        return *stored;
    // A missing or unknown value means asking, so neither "never" nor "always" applies without
    // having been stored.
    return "ask";
}

std::string provider_label(std::optional<std::string_view> provider)
{
    if (provider == "google")
        return "Google";
    if (provider == "ms" || provider == "outlook" || provider == "microsoft")
        return "Outlook";
    return "external";
}

LinkOwner link_owner(sql::Connection& connection, std::string const& workspace_id)
{
    auto statement = connection.prepare("SELECT name, archived_at IS NOT NULL FROM workspaces WHERE id = ?1");
    // A default LinkOwner is the answer for a workspace that has no row as well as for a failed
    // query.
    if (!statement || !statement->bind_all(workspace_id))
        return {};
    auto row = statement->step();
    if (!row || !*row || statement->column_type(0) != sql::ColumnType::Text || statement->column_type(1) != sql::ColumnType::Integer)
        return {};
    auto state = statement->column_i64(1) == 0 ? LinkOwner::State::Live : LinkOwner::State::Archived;
    return LinkOwner { state, statement->column_text(0) };
}

std::vector<std::string> connected_workspaces(sql::Connection& connection)
{
    std::vector<std::string> ids;
    {
        // The enclosing scope ends this statement before link_owner runs its own queries on the
        // same connection.
        auto statement = connection.prepare("SELECT key, value FROM app_settings WHERE key LIKE 'extcal.%.status' ORDER BY key");
        if (!statement)
            return ids;
        while (true) {
            auto row = statement->step();
            if (!row || !*row)
                break;
            if (statement->column_type(0) != sql::ColumnType::Text || statement->column_type(1) != sql::ColumnType::Text
                || statement->column_text(1) != "connected")
                continue;
            auto key = statement->column_text(0);
            constexpr std::string_view PREFIX = "extcal.";
            constexpr std::string_view SUFFIX = ".status";
            // SQLite's LIKE ignores ASCII case, so prefix and suffix are compared again exactly.
            // Each has 7 characters: "extcal.w1.status" has 16, which leaves the 2 of "w1". The
            // length check keeps the two from sharing a dot, as they would in "extcal.status".
            if (key.size() >= PREFIX.size() + SUFFIX.size() && key.starts_with(PREFIX) && key.ends_with(SUFFIX))
                ids.push_back(key.substr(PREFIX.size(), key.size() - PREFIX.size() - SUFFIX.size()));
        }
    }
    // A link outlives its workspace's archiving (the user may bring the workspace back), but the
    // loop must not pull into, nor push from, a workspace that is archived or gone.
    std::vector<std::string> out;
    for (auto& id : ids) {
        if (link_owner(connection, id).state == LinkOwner::State::Live)
            out.push_back(std::move(id));
    }
    return out;
}

} // namespace tovelin::extcal
