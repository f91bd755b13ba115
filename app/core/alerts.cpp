/*
 * Decides whether an alert is shown at once, played as a chime or kept until the focus phase ends.
 * An alert first passes the focus check, which asks the installed probe and then the stored
 * setting; a silenced one goes into a bounded list, the others go to the shell as the notification
 * mode allows. Work for the shell hops to the main thread. The probe and the held list share one
 * mutex, which is released before the probe runs, the database is read or the shell is called.
 * Held alerts stay in the list until focus_ended is called.
 */
#include "core/alerts.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/settings_store.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>
#include <variant>

namespace tovelin::alerts {

// The alerts held back during focus, and the reader of the focus flag.
struct Alerts::Books {
    std::mutex mutex; // guards held and focus_probe
    std::deque<HeldAlert> held;
    std::function<bool()> focus_probe;
};

Alerts::Alerts()
    : m_books(std::make_unique<Books>())
{
}

Alerts::~Alerts() = default;

namespace {

Alerts::Books& state_of(App& app) { return app.state<Alerts>().books(); }

bool focus_active(App& app)
{
    std::function<bool()> probe;
    {
        auto& state = state_of(app);
        std::lock_guard lock(state.mutex);
        // Copied so that the probe runs without the mutex: a probe that called back into hold
        // would otherwise lock the same mutex twice.
        probe = state.focus_probe;
    }
    // An empty function means no probe is installed, which counts as no focus.
    return probe && probe();
}

// One setting read under the database lock; none without the database or with a poisoned lock.
std::optional<std::string> read_setting(App& app, std::string_view key, std::string_view fallback)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return std::nullopt;
    auto locked = state->db.lock();
    // The guard points into locked, so locked has to stay alive until the value is read.
    auto* guard = std::get_if<DbGuard>(&locked);
    if (!guard)
        return std::nullopt;
    return settings::get_str(guard->connection(), key, fallback);
}

// The shell is used on the main thread only; alerts come from any thread.
void on_main(App& app, std::function<void(shell::Shell&)> work)
{
    auto& shell = app.shell();
    if (shell.is_main_thread()) {
        // Here the work is done before the call returns; from any other thread it is only queued.
        work(shell);
        return;
    }
    // False only when the loop is gone at shutdown, and then nobody sees the alert.
    (void)shell.post_to_main([&shell, work = std::move(work)] { work(shell); });
}

void notify(App& app, std::string_view title, std::string_view body)
{
    // Queued work can run after the caller's views are gone, so the closure owns copies of both
    // texts.
    on_main(app, [title = std::string(title), body = std::string(body)](shell::Shell& shell) { shell.notify(title, body); });
}

// The text must already be JSON: both callers dump it first, and it is passed on as it is.
void emit_to_main(App& app, std::string_view event, std::string text)
{
    on_main(app, [event = std::string(event), text = std::move(text)](shell::Shell& shell) { shell.emit_to("main", event, text); });
}

std::string held_json(std::vector<HeldAlert> const& list)
{
    // Keys in the order workspace, title, body.
    auto array = nlohmann::ordered_json::array();
    for (auto const& item : list) {
        nlohmann::ordered_json entry;
        // The key is written even without a workspace, as null, so each entry has the same three
        // keys.
        entry["workspace"] = item.workspace ? nlohmann::ordered_json(*item.workspace) : nlohmann::ordered_json(nullptr);
        entry["title"] = item.title;
        entry["body"] = item.body;
        array.push_back(std::move(entry));
    }
    // Invalid UTF-8 is replaced; the default handler would throw, and one bad title would lose the
    // whole list.
    return array.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

} // namespace

// A later call replaces the probe, and an empty function ends the silencing. A check that has
// already copied the old probe may still run it, so whatever that probe refers to must outlive the
// check.
void set_focus_active_probe(App& app, std::function<bool()> probe)
{
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    state.focus_probe = std::move(probe);
}

std::string mode(App& app) { return read_setting(app, "notifications_mode", "both").value_or("both"); }

bool focus_silenced(App& app)
{
    // The probe is asked first, so outside a focus phase no database lock is taken.
    if (!focus_active(app))
        return false;
    auto value = read_setting(app, "focus_silence", "1");
    // A failed read counts as silenced, so during focus the alert is held rather than shown. A
    // stored "0" lets it through, and so does "true".
    return !value || *value == "1";
}

void hold(App& app, std::optional<std::string> workspace, std::string title, std::string body)
{
    auto& state = state_of(app);
    std::lock_guard lock(state.mutex);
    state.held.push_back(HeldAlert { std::move(workspace), std::move(title), std::move(body) });
    // Each call adds one entry, so dropping one is enough to keep the bound: the 201st alert
    // pushes out the first.
    if (state.held.size() > MAX_HELD)
        state.held.pop_front();
}

void alert_unmuted(App& app, std::string_view title, std::string_view body, std::string_view chime)
{
    // chime_raw reads the mode again, so the sound needs both reads to allow it.
    auto how = mode(app);
    if (how == "visual" || how == "both")
        notify(app, title, body);
    if (how == "sound" || how == "both")
        chime_raw(app, chime);
}

void alert(App& app, std::string_view title, std::string_view body, std::string_view chime)
{
    if (focus_silenced(app)) {
        hold(app, std::nullopt, std::string(title), std::string(body));
        return;
    }
    alert_unmuted(app, title, body, chime);
}

void alert_silent_in(App& app, std::string_view workspace, std::string_view title, std::string_view body)
{
    if (focus_silenced(app)) {
        hold(app, std::string(workspace), std::string(title), std::string(body));
        return;
    }
    auto how = mode(app);
    // Tested by exclusion: a mode outside the known words still shows the notification here, while
    // alert_unmuted does nothing for it.
    if (how != "off" && how != "sound")
        notify(app, title, body);
}

void chime_raw(App& app, std::string_view chime)
{
    auto how = mode(app);
    // Dumping the plain name adds quotes and escapes, so the event carries a JSON string.
    if (how == "sound" || how == "both")
        emit_to_main(app, "tovelin-chime", nlohmann::json(std::string(chime)).dump());
}

void focus_ended(App& app)
{
    std::vector<HeldAlert> list;
    {
        auto& state = state_of(app);
        std::lock_guard lock(state.mutex);
        // Taken and cleared under one lock, so an alert raised meanwhile lands in this list or the
        // next, not in both. Moving the elements leaves emptied entries behind, hence the clear.
        list.assign(std::make_move_iterator(state.held.begin()), std::make_move_iterator(state.held.end()));
        state.held.clear();
    }
    if (list.empty())
        return;
    auto how = mode(app);
    // The held list is already empty here, so under "sound" only the chime tells of the alerts,
    // and under "off" nothing does.
    if (how == "visual" || how == "both")
        emit_to_main(app, "focus-held-alerts", held_json(list));
    // One chime stands for the whole list, however many alerts it has.
    if (how == "sound" || how == "both")
        chime_raw(app, "alert");
}

std::optional<std::string> workspace_name(App& app, std::string_view workspace_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return std::nullopt;
    auto locked = state->db.lock();
    auto* guard = std::get_if<DbGuard>(&locked);
    if (!guard)
        return std::nullopt;
    auto name = guard->connection().query_text("SELECT name FROM workspaces WHERE id = ?1", workspace_id);
    if (!name)
        return std::nullopt;
    return *name;
}

void raise_alert(App& app, std::optional<std::string> const& workspace_id, std::string const& title, std::string const& body)
{
    std::optional<std::string> name;
    // The lookup's guard is gone before focus_silenced asks for the same database lock. An id
    // without a match gives no name, and the alert still goes on.
    if (workspace_id)
        name = workspace_name(app, *workspace_id);
    if (focus_silenced(app)) {
        hold(app, std::move(name), title, body);
        return;
    }
    // The workspace name travels only with a held alert; one shown now has just title and body.
    alert_unmuted(app, title, body, "alert");
}

void register_commands(commands::Registry& registry)
{
    registry.add("raise_alert", [](commands::Call& call) -> Result<nlohmann::json> {
        // Only the workspace may be left out; a failed argument returns its error before any alert
        // is raised.
        auto workspace_id = TV_TRY(call.optional<std::string>("workspaceId"));
        auto title = TV_TRY(call.required<std::string>("title"));
        auto body = TV_TRY(call.required<std::string>("body"));
        raise_alert(call.app(), workspace_id, title, body);
        return nlohmann::json(nullptr);
    });
}

} // namespace tovelin::alerts
