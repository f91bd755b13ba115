/*
 * Keeps the list of running camera and microphone captures and tells the front end when it
 * changes. The engine's reports come in through on_capture_changed, which adds, updates or removes
 * an entry under the mutex of the shared list in web::Web. Announcements and the "media_state"
 * command both go through snapshot, which drops entries without a view and adds window and
 * workspace from the database. The functions that change the list release the mutex before they
 * announce, because snapshot takes it again.
 */
#include "web/web_media.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "web/web.h"
#include "web/web_engine.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <utility>

namespace tovelin::web::media {

namespace {

// Has to outlast the removal of a closed window's views: a snapshot taken while a view still
// exists keeps its entry.
constexpr auto REANNOUNCE_DELAY = std::chrono::milliseconds(800);

// Sends the whole list, not the difference. Call it with the captures mutex free, as snapshot
// locks it.
void announce(App& app) { app.emit("media-capture-changed", to_json(snapshot(app))); }

Result<nlohmann::json> media_state_command(commands::Call& call) { return to_json(snapshot(call.app())); }

// A null answer means the request went through, not that the capture has ended: the tab stays
// listed until the engine reports its new state.
Result<nlohmann::json> media_turn_off_command(commands::Call& call)
{
    auto tab_id = TV_TRY(call.required<std::string>("tabId"));
    TV_TRY_VOID(media_turn_off(call.app(), tab_id));
    return nlohmann::json(nullptr);
}

} // namespace

nlohmann::json to_json(std::vector<MediaEntry> const& entries)
{
    // Starts as an explicit array so that no captures come out as [] and not as null.
    auto list = nlohmann::json::array();
    for (auto const& entry : entries) {
        list.push_back(nlohmann::json { { "tabId", entry.tab_id }, { "group", entry.group }, { "workspaceId", entry.workspace_id },
            { "cam", entry.cam }, { "mic", entry.mic }, { "since", entry.since } });
    }
    return list;
}

void on_capture_changed(App& app, std::string const& label, shell::CaptureState const& state)
{
    auto tab = tab_of_webview(app, label);
    if (!tab) {
        debug::logf("media capture of {}, not a tab view - ignored", label);
        return;
    }
    bool cam = state.camera || state.display;
    bool mic = state.microphone;
    {
        auto& live = app.state<web::Web>().captures();
        std::lock_guard lock(live.mutex);
        // Entries are matched by view label here, so a view has at most one entry however often
        // the engine reports it.
        auto found = std::find_if(live.entries.begin(), live.entries.end(), [&](web::LiveCapture const& entry) { return entry.label == label; });
        if (found != live.entries.end()) {
            if (cam || mic) {
                // A repeated report changes nothing and is not announced.
                if (found->cam == cam && found->mic == mic)
                    return;
                // `since` keeps its first value: a tab that starts with the camera and adds the
                // microphone a minute later still shows the camera's start time.
                found->cam = cam;
                found->mic = mic;
            } else {
                live.entries.erase(found);
            }
        } else {
            if (!cam && !mic)
                return;
            // A wall clock before 1970 would give a negative time; it is stored as 0.
            live.entries.push_back(web::LiveCapture { label, tab->tab_id, std::max<std::int64_t>(app.clock().wall_ms(), 0), cam, mic });
        }
    }
    debug::logf("media capture tab={} cam={} mic={}", tab->tab_id, cam, mic);
    announce(app);
}

std::vector<MediaEntry> snapshot(App& app)
{
    std::vector<MediaEntry> copied;
    {
        auto& live = app.state<web::Web>().captures();
        std::lock_guard lock(live.mutex);
        // Reading the list also prunes it, without an announcement of its own.
        std::erase_if(live.entries, [&](web::LiveCapture const& entry) { return !app.shell().has_webview(entry.label); });
        for (auto const& entry : live.entries)
            copied.push_back(MediaEntry { entry.tab_id, {}, {}, entry.cam, entry.mic, entry.since });
    }
    // From here on only the copy is used, so the database is locked and queried with the captures
    // mutex free. With no capture left the database is not touched.
    if (copied.empty())
        return {};
    auto* state = app.try_state<DbState>();
    if (!state)
        return {};
    // If the database is missing or can't be locked the answer is an empty list, but the live
    // entries stay and a later snapshot can show them.
    auto guard = state->db.lock_or_error();
    if (!guard)
        return {};
    auto& db = **guard;
    std::vector<MediaEntry> out;
    for (auto& entry : copied) {
        auto group = db.query_text("SELECT window_id FROM tabs WHERE id = ?1", entry.tab_id);
        // A tab whose window can't be read is left out of this answer only; its live entry
        // remains.
        if (!group || !*group)
            continue;
        entry.group = **group;
        // A torn-off window's group is its label, so "torn_7" is looked up in torn_windows for its
        // workspace. For other groups, such as "w1", the window id is itself the workspace id.
        if (entry.group.size() >= 5 && entry.group.starts_with("torn_")) {
            auto owner = db.query_text("SELECT workspace_id FROM torn_windows WHERE label = ?1", entry.group);
            if (!owner || !*owner)
                continue;
            entry.workspace_id = **owner;
        } else {
            entry.workspace_id = entry.group;
        }
        out.push_back(std::move(entry));
    }
    return out;
}

// Leaves the entry in the list even on success; a failure of the shell's stop is passed on to the
// caller.
Result<void> media_turn_off(App& app, std::string const& tab_id)
{
    std::string label;
    {
        auto& live = app.state<web::Web>().captures();
        std::lock_guard lock(live.mutex);
        auto found = std::find_if(live.entries.begin(), live.entries.end(), [&](web::LiveCapture const& entry) { return entry.tab_id == tab_id; });
        if (found == live.entries.end())
            return {};
        // Copied because `found` may no longer be valid once the lock is released and another
        // thread changes the list.
        label = found->label;
    }
    if (!app.shell().has_webview(label))
        return {};
    auto done = app.shell().stop_capture(label);
    if (!done)
        return fail(done.error());
    return {};
}

bool is_capturing(App& app, std::string const& label)
{
    auto& live = app.state<web::Web>().captures();
    std::lock_guard lock(live.mutex);
    return std::any_of(live.entries.begin(), live.entries.end(), [&](web::LiveCapture const& entry) { return entry.label == label; });
}

// Counts entries as they stand, including those whose view is gone but which no snapshot has
// pruned yet.
bool any_capturing(App& app)
{
    auto& live = app.state<web::Web>().captures();
    std::lock_guard lock(live.mutex);
    return !live.entries.empty();
}

void on_tab_closed(App& app, std::string const& tab_id)
{
    {
        auto& live = app.state<web::Web>().captures();
        std::lock_guard lock(live.mutex);
        // A tab that captured nothing removes no entry, and closing it stays silent.
        if (std::erase_if(live.entries, [&](web::LiveCapture const& entry) { return entry.tab_id == tab_id; }) == 0)
            return;
    }
    announce(app);
}

void on_window_teardown(App& app)
{
    // Asked before the first announcement, whose snapshot may already prune the closed window's
    // entries.
    if (!any_capturing(app))
        return;
    announce(app);
    // By then the closed window's views are gone and the snapshot drops their entries. The
    // scheduler drops the task if the App goes first; views are looked up on the main thread.
    App* handle = &app;
    // Never cancelled; 0 after shutdown, when nothing is announced.
    (void)app.scheduler().after(REANNOUNCE_DELAY, "media-reannounce",
        [handle] { (void)handle->shell().post_to_main([handle] { announce(*handle); }); }); // false only when the loop is gone at shutdown
}

void register_commands(commands::Registry& registry)
{
    registry.add("media_state", media_state_command);
    registry.add("media_turn_off", media_turn_off_command);
}

} // namespace tovelin::web::media
