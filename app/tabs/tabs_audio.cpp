/*
 * Tracks which tabs make sound and works out from that which workspaces do. Page reports change
 * the list of audible ids in memory, the mute command changes the tab's row, and the roll-up joins
 * the two afresh each time it is asked for. Either change ends by announcing the roll-up, after
 * the tab's window if that is known. The list's mutex and the database lock are taken in turn,
 * never together, and both are free before an event goes out.
 */
#include "tabs/tabs_audio.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "tabs/tabs_commands_shared.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_records.h"
#include "workspaces/workspace_store_record.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>

namespace tovelin::tabs {

namespace {

// Takes the list and database locks through audio_rollup, so call it with neither held.
void announce_rollup(App& app)
{
    auto list = nlohmann::json::array();
    for (auto& id : audio_rollup(app))
        list.push_back(std::move(id));
    app.emit("audio-workspaces-changed", list);
}

} // namespace

void set_tab_audible(App& app, std::string const& tab_id, bool on)
{
    {
        // The check and the change share one lock, so repeated reports cannot add an id twice and
        // the iterator stays valid for the erase.
        auto& audible = AUDIBLE(app);
        std::lock_guard lock(audible.mutex);
        auto found = std::find(audible.ids.begin(), audible.ids.end(), tab_id);
        if ((found != audible.ids.end()) == on)
            return;
        if (on)
            audible.ids.push_back(tab_id);
        else
            audible.ids.erase(found);
    }
    if (!on) {
        // A hidden tab that falls silent starts its sleep delay afresh.
        auto& parked = PARKED_AT(app);
        std::lock_guard lock(parked.mutex);
        if (auto entry = parked.at.find(tab_id); entry != parked.at.end())
            entry->second = app.clock().steady_now();
    }
    // Copied out so that the database lock is free again for the roll-up below. Without a database
    // or a row it stays empty, and only the roll-up is announced.
    std::optional<std::string> window;
    if (auto* state = app.try_state<DbState>()) {
        if (auto guard = state->db.lock_or_error()) {
            if (auto found = guard->connection().query_text("SELECT window_id FROM tabs WHERE id = ?1", tab_id); found && *found)
                window = **found;
        }
    }
    if (window)
        (void)emit_tabs_changed(app, *window); // the tab list is sent again on the next change
    announce_rollup(app);
}

bool any_audible(App& app)
{
    auto& audible = AUDIBLE(app);
    std::lock_guard lock(audible.mutex);
    return !audible.ids.empty();
}

std::vector<std::string> audio_rollup(App& app)
{
    std::vector<std::string> ids;
    {
        auto& audible = AUDIBLE(app);
        std::lock_guard lock(audible.mutex);
        ids = audible.ids;
    }
    std::vector<std::string> result;
    if (ids.empty())
        return result;
    auto* state = app.try_state<DbState>();
    if (!state)
        return result;
    std::vector<std::string> stale;
    {
        auto guard = state->db.lock_or_error();
        if (!guard)
            return result;
        auto& db = guard->connection();
        for (auto const& id : ids) {
            // The lambda gives TV_TRY something to return from, so a failed read ends this one
            // lookup and not the whole roll-up.
            auto row = [&]() -> Result<std::optional<std::pair<std::string, bool>>> {
                auto statement = TV_TRY(db.prepare("SELECT workspace_id, is_muted FROM tabs WHERE id = ?1"));
                TV_TRY_VOID(statement.bind_all(id));
                if (!TV_TRY(statement.step()))
                    return std::optional<std::pair<std::string, bool>> {};
                return std::optional { std::pair { statement.column_text(0), statement.column_i64(1) != 0 } };
            }();
            if (!row || !*row) {
                stale.push_back(id);
                continue;
            }
            auto const& [workspace, muted] = **row;
            // With audible tabs a and c in workspace w1 and a muted b in w2, the result is w1
            // alone, listed once.
            if (!muted && std::find(result.begin(), result.end(), workspace) == result.end())
                result.push_back(workspace);
        }
    }
    if (!stale.empty()) {
        // Removes the collected ids instead of writing the copy back, which would lose tabs
        // reported since it was taken.
        auto& audible = AUDIBLE(app);
        std::lock_guard lock(audible.mutex);
        std::erase_if(audible.ids, [&](std::string const& id) { return std::find(stale.begin(), stale.end(), id) != stale.end(); });
    }
    return result;
}

Result<void> set_tab_muted(App& app, std::string_view tab_id, bool muted)
{
    std::string window;
    {
        auto guard = TV_TRY(cmd::lock_db(app));
        auto& db = guard.connection();
        TV_TRY_VOID(cmd::write_split(db, "UPDATE tabs SET is_muted = ?2 WHERE id = ?1 AND {rows}", tab_id, muted));
        // Also the existence test: a tab without a row fails here, before the page or a listener
        // hears of a change.
        auto found = TV_TRY(db.query_text("SELECT window_id FROM tabs WHERE id = ?1", tab_id));
        if (!found)
            return fail(std::string(workspaces::NO_ROWS));
        window = *found;
    }
    auto& shell = app.shell();
    auto label = tab_label(tab_id);
    // May run after this function has returned, so label and flag are captured by value. The view
    // is looked up only then; without one the stored flag still stands.
    auto push = [&shell, label, muted] {
        if (!shell.has_webview(label))
            return;
        (void)shell.set_muted(label, muted); // fails only when the view closed meanwhile
        // The page's own elements too. They are marked as muted by the person, so the page script
        // still reports them as playing: a muted tab that plays stays audible and is not put to
        // sleep, which would end its playback.
        (void)shell.evaluate_script(label, muted ? MUTE_ELEMENTS_SCRIPT : UNMUTE_ELEMENTS_SCRIPT);
    };
    // Posting does not wait, so the announcements below may go out before the page is muted.
    if (shell.is_main_thread())
        push();
    else
        (void)shell.post_to_main(std::move(push)); // false only when the loop is gone at shutdown
    TV_TRY_VOID(emit_tabs_changed(app, window));
    // Muting leaves the audible list alone but can change the roll-up: a workspace whose only
    // sounding tab is muted drops out.
    announce_rollup(app);
    return {};
}

void register_audio_commands(commands::Registry& registry)
{
    registry.add("audio_state", [](commands::Call& call) -> Result<nlohmann::json> {
        auto list = nlohmann::json::array();
        for (auto& id : audio_rollup(call.app()))
            list.push_back(std::move(id));
        return list;
    });
    registry.add("set_tab_muted", [](commands::Call& call) -> Result<nlohmann::json> {
        // Both arguments are read before anything is stored, so a call that lacks one changes
        // nothing.
        auto tab_id = TV_TRY(call.required<std::string>("tabId"));
        auto muted = TV_TRY(call.required<bool>("muted"));
        TV_TRY_VOID(set_tab_muted(call.app(), tab_id, muted));
        return nlohmann::json(nullptr);
    });
}

} // namespace tovelin::tabs
