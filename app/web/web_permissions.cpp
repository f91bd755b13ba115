/*
 * Settles camera and microphone requests by device code, so a combined request needs an answer for
 * both codes before it can skip the prompt. on_media_request looks each code up in the database;
 * if one is unknown, it parks the engine's decision callback in the prompts table under a fresh id
 * and emits an event to the tab's window group. The reply comes back through the command to
 * respond_permission, which posts apply_answer to the main thread. The prompts table is used here
 * without a lock, so it must be touched on that thread only.
 */
#include "web/web_permissions.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "web/web.h"
#include "web/web_engine.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <vector>

namespace tovelin::web::permissions {

namespace {

// Decisions are kept for this device's user.
constexpr std::string_view LOCAL_USER = "local";


struct Asked {
    std::vector<std::int64_t> codes;
    std::string label; // the device named in the prompt and the log
};

// A kind other than the two exact single names falls through to the combined request, so an
// unfamiliar text asks for both devices rather than for none.
Asked asked_for(std::string const& kind)
{
    if (kind == "microphone")
        return { { MICROPHONE }, "microphone" };
    if (kind == "camera")
        return { { CAMERA }, "camera" };
    // A combined request is named for both devices: one Allow grants both, so the prompt must
    // say so.
    return { { CAMERA, MICROPHONE }, "camera+microphone" };
}

// The window group that shows the tab (its `window_id`), else the workspace.
std::string group_of(App& app, std::string const& tab_id, std::string const& workspace_id)
{
    return workspace_store::read_text(app.try_state<DbState>(), "SELECT window_id FROM tabs WHERE id = ?1", tab_id).value_or(workspace_id);
}

void apply_answer(App& app, std::uint64_t id, bool allow, bool remember)
{
    auto& pending = app.state<web::Web>().prompts().by_id;
    auto found = pending.find(id);
    bool waiting = found != pending.end();
    debug::logf("perm respond id={} allow={} found={}", id, allow, waiting);
    if (!waiting)
        return;
    // The entry leaves the table before its decision is called, so a second answer with the same
    // id finds nothing and the engine is answered once.
    auto request = std::move(found->second);
    pending.erase(found);
    if (remember) {
        // One row is stored per device: a remembered "camera+microphone" answer also settles a
        // later request for the camera alone.
        for (auto code : request.kinds)
            remember_decision(app, request.workspace_id, request.origin, code, allow);
    }
    if (request.decision)
        request.decision(allow);
}

Result<nlohmann::json> respond_permission_command(commands::Call& call)
{
    auto const& args = call.args();
    // Parsed JSON holds non-negative integers as unsigned, so -1 lands here and is named in the
    // error; 7 passes on to the reads below.
    if (auto sent = args.find("id"); sent != args.end() && sent->is_number_integer() && !sent->is_number_unsigned())
        return fail(call.shape_message("id", fmt::format("invalid value: integer `{}`, expected u64", sent->dump())));
    auto id = TV_TRY(call.required<std::uint64_t>("id"));
    auto allow = TV_TRY(call.required<bool>("allow"));
    auto remember = TV_TRY(call.required<bool>("remember"));
    // Success means only that the answer was queued; the caller does not learn whether the id was
    // still waiting.
    TV_TRY_VOID(respond_permission(call.app(), id, allow, remember));
    return nlohmann::json(nullptr);
}

} // namespace

void on_media_request(App& app, std::string const& label, std::string const& origin, std::string const& kind, shell::MediaDecision decision)
{
    auto asked = asked_for(kind);
    auto tab = tab_of_webview(app, label);
    if (!tab) {
        // Only a tab's window chrome can ask the user, so a view that is not a tab never gets
        // the devices.
        debug::logf("perm {} {} on an untracked webview -> block", kind, origin);
        decision(false);
        return;
    }
    debug::logf("perm event kind={} origin={} tab={}", kind, origin, tab->tab_id);

    // Remembered answers count only when every code has one. Camera allowed with microphone
    // unknown prompts for both; camera allowed with microphone refused gives a refusal without a
    // prompt.
    bool all_known = true;
    bool allow = true;
    for (auto code : asked.codes) {
        auto stored = lookup_decision(app, tab->workspace_id, origin, code);
        if (!stored) {
            all_known = false;
            break;
        }
        allow = allow && *stored;
    }
    if (all_known) {
        debug::logf("perm {} {} -> remembered allow={}", asked.label, origin, allow);
        decision(allow);
        return;
    }

    auto* state = app.try_state<PermState>();
    if (!state) {
        // Without prompt ids no answer could find its way back; refuse rather than wait forever.
        debug::logf("perm {} {} -> block (prompts are not available)", asked.label, origin);
        decision(false);
        return;
    }
    auto id = state->next_id.fetch_add(1);
    // The request is parked before the event goes out, so an answer can find it. `decision` is
    // moved away here and must not be called below.
    app.state<web::Web>().prompts().by_id.emplace(id, web::PendingPrompt { tab->workspace_id, origin, asked.codes, std::move(decision) });
    auto group = group_of(app, tab->tab_id, tab->workspace_id);
    debug::logf("perm {} {} -> prompt id={} group={}", asked.label, origin, id, group);
    app.emit(fmt::format("permission-request-{}", group), nlohmann::json { { "id", id }, { "origin", origin }, { "kind", asked.label } });
}

std::optional<bool> lookup_decision(App& app, std::string const& workspace_id, std::string const& origin, std::int64_t code)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return std::nullopt;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return std::nullopt;
    auto allow = (*guard)->query_i64("SELECT allow FROM site_permissions\n         WHERE user_id = ?1 AND workspace_id = ?2 AND origin = ?3 AND kind = ?4",
        LOCAL_USER, workspace_id, origin, code);
    // A failed query and a missing row both read as "not remembered", which leads to a prompt and
    // not to a refusal.
    if (!allow || !*allow)
        return std::nullopt;
    return **allow != 0;
}

void remember_decision(App& app, std::string const& workspace_id, std::string const& origin, std::int64_t code, bool allow)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return;
    // The conflict clause needs a unique key over these four columns; with it, a newer answer
    // overwrites `allow` in the same row.
    auto stored = (*guard)->execute("INSERT INTO site_permissions (user_id, workspace_id, origin, kind, allow)\n"
                                    "                 VALUES (?1, ?2, ?3, ?4, ?5)\n"
                                    "                 ON CONFLICT(user_id, workspace_id, origin, kind)\n"
                                    "                 DO UPDATE SET allow = excluded.allow",
        LOCAL_USER, workspace_id, origin, code, std::int64_t { allow ? 1 : 0 });
    (void)stored; // a failed write leaves the next request to prompt again
}

Result<void> respond_permission(App& app, std::uint64_t id, bool allow, bool remember)
{
    // The values are copied into the closure because it runs after this call has returned; `app`
    // is held by reference and must outlive the queued work.
    if (!app.shell().post_to_main([&app, id, allow, remember] { apply_answer(app, id, allow, remember); }))
        return fail("the event loop no longer takes work");
    return {};
}

void register_commands(commands::Registry& registry) { registry.add("respond_permission", respond_permission_command); }

} // namespace tovelin::web::permissions
