/*
 * Keeps chat settings in two places: flags as rows of app_settings, and the open conversation in
 * memory behind a mutex. Each mute is a row of its own, so chat_set_mute writes one key without
 * touching the others, and muted_conversations gathers the set again from the keys whose value is
 * "1".
 */
#include "contacts/chat_prefs.h"

#include "contacts/contacts.h"
#include "core/app.h"
#include "core/db_handle.h"

#include <fmt/format.h>

namespace tovelin::contacts::chat {

namespace {
    // Ten characters long, as the substr(key, 1, 10) in muted_conversations expects; the query
    // spells the prefix out as well, so a change here must be made there too.
    constexpr std::string_view MUTE_PREFIX = "chat.mute.";
} // namespace

std::optional<std::string> kv_get(App& app, std::string_view key)
{
    return read_text(app.try_state<DbState>(), "SELECT value FROM app_settings WHERE key = ?1", std::string(key));
}

Result<void> kv_set(App& app, std::string_view key, std::string_view value)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("Could not save the chat setting: no database is open.");
    auto guard = TV_TRY(state->db.lock_or_error());
    auto written = guard.connection().execute(
        "INSERT INTO app_settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value", std::string(key),
        std::string(value));
    if (!written)
        return fail(fmt::format("Could not save the chat setting ({}).", written.error()));
    return {};
}

std::set<std::string> muted_conversations(App& app)
{
    std::set<std::string> out;
    auto* state = app.try_state<DbState>();
    if (!state)
        return out;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return out;
    // The prefix is matched with substr, not LIKE: an id holding "_" or "%" stays literal.
    auto statement = guard->connection().prepare("SELECT key FROM app_settings WHERE substr(key, 1, 10) = 'chat.mute.' AND value = '1'");
    if (!statement)
        return out;
    // A failed step ends the loop just as the last row does, and the ids read so far are returned.
    while (true) {
        auto row = statement->step();
        if (!row || !*row)
            break;
        auto key = statement->column_text(0);
        std::string_view id = key;
        while (id.starts_with(MUTE_PREFIX))
            id.remove_prefix(MUTE_PREFIX.size());
        out.emplace(id);
    }
    return out;
}

// A key that was never stored gives no value, which differs from "0", so notifications start out
// on.
bool notifications_on(App& app) { return kv_get(app, "chat.notifications") != "0"; }

nlohmann::ordered_json chat_prefs(App& app)
{
    auto muted = nlohmann::ordered_json::array();
    for (auto const& id : muted_conversations(app))
        muted.push_back(id);
    return nlohmann::ordered_json { { "notificationsOn", notifications_on(app) }, { "muted", muted } };
}

Result<void> chat_set_mute(App& app, std::string const& conversation_id, bool muted)
{
    return kv_set(app, fmt::format("{}{}", MUTE_PREFIX, conversation_id), muted ? "1" : "0");
}

void chat_set_active(App& app, std::optional<std::string> conversation_id)
{
    auto& state = of(app).chat();
    std::lock_guard lock(state.active_mutex);
    state.active_conversation = std::move(conversation_id);
}

// Returns a copy made under the lock, so the caller can compare it while chat_set_active replaces
// the original.
std::optional<std::string> active_conversation(App& app)
{
    auto& state = of(app).chat();
    std::lock_guard lock(state.active_mutex);
    return state.active_conversation;
}

} // namespace tovelin::contacts::chat
