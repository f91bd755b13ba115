/*
 * Asks the user about time recorded without activity, and applies the answers to those questions
 * and to offers of lost time. unattended_once feeds an idle watcher, carries out its stops and
 * logs each question as a pending integrity event; the answer functions later find that event by
 * id, change the journal and mark it answered. The pending mark is what keeps a question from
 * being applied twice. The event's kind decides which answer function accepts it: kinds starting
 * with "unattended" go to timer_unattended_answer, the rest to timer_integrity_answer. Interface
 * events for questions and answers are emitted after the timer lock is released.
 */
#include "time/timer_audit.h"

#include "core/build_info.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "sync/sync_kick.h"
#include "sync/sync_session.h"
#include "tabs/tabs_audio.h"
#include "time/time_entries.h"
#include "time/timer_today.h"
#include "web/web_media.h"

#include <algorithm>
#include <limits>

namespace tovelin::timer {

namespace {

using Json = nlohmann::json;
namespace idle = timer_core::idle;

constexpr std::uint64_t ASK_CACHE_MS = 60'000;
// Seven days in seconds: how far back timer_integrity_pending looks for open questions.
constexpr std::int64_t WEEK = 604'800;

std::int64_t now_unix(App& app) { return std::max<std::int64_t>(0, app.clock().wall_seconds()); }

// The ask threshold in seconds, read from the settings at most once a minute.
std::int64_t ask_after(App& app)
{
    auto& watch = watch_state(app);
    auto now = mono_ms(app);
    {
        std::lock_guard lock(watch.idle_ask_mutex);
        if (watch.idle_ask && now - watch.idle_ask->second < ASK_CACHE_MS)
            return watch.idle_ask->first;
    }
    // Ten minutes is used when the database is missing or cannot be locked, and this fallback is
    // cached for a minute like a real setting.
    std::int64_t seconds = 600;
    if (auto* state = app.try_state<DbState>())
        if (auto db = state->db.lock_or_error())
            seconds = settings::idle_ask_minutes(db->connection()) * 60;
    // The mutex is not held during the database read. Two callers may therefore both read the
    // setting; the later one's value stays.
    std::lock_guard lock(watch.idle_ask_mutex);
    watch.idle_ask = std::pair { seconds, now };
    return seconds;
}

IntegrityEvent question(idle::Closed const& closed, std::optional<std::string> const& account, std::int64_t now)
{
    IntegrityEvent event;
    event.id = timer_core::new_id();
    event.at_unix = now;
    // Both names share the prefix by which the answer functions recognise these questions; the
    // longer one selects the leave or restore branch.
    event.kind = closed.stopped ? "unattended-stopped" : "unattended";
    event.workspace_id = closed.quiet.workspace_id;
    event.from_unix = closed.since;
    event.to_unix = closed.last;
    event.seconds = std::max<std::int64_t>(0, closed.last - closed.since);
    // The category and segment ids have to travel in the detail, because the answer may come long
    // after the entry has ended and reads them back from here.
    event.detail = Json { { "build", std::string(build_info::BUILD_STAMP) }, { "categoryId", closed.quiet.category_id },
        { "segmentId", closed.quiet.segment_id }, { "version", std::string(build_info::VERSION) } }
                       .dump();
    event.account = account;
    event.prompt = "pending";
    return event;
}

std::string detail_text(IntegrityEvent const& event, char const* key)
{
    if (!event.detail)
        return {};
    // Parses without exceptions: broken text gives a discarded value, which is not an object, and
    // so ends as an empty string.
    auto detail = Json::parse(*event.detail, nullptr, false);
    if (detail.is_object() && detail.contains(key) && detail[key].is_string())
        return detail[key].get<std::string>();
    return {};
}

// Unlike detail_text it keeps "no category" apart from an empty one, so that the offer can carry
// null.
std::optional<std::string> detail_category(IntegrityEvent const& event)
{
    if (!event.detail)
        return std::nullopt;
    auto detail = Json::parse(*event.detail, nullptr, false);
    if (detail.is_object() && detail.contains("categoryId") && detail["categoryId"].is_string())
        return detail["categoryId"].get<std::string>();
    return std::nullopt;
}

} // namespace

void unattended_once(App& app, std::uint64_t gap)
{
    auto* manager = app.try_state<TimerManager>();
    if (!manager)
        return;
    // Settings, sound, capture, account and idle time are all read before the timer lock is taken.
    auto threshold = ask_after(app);
    bool audible = tabs::any_audible(app);
    bool capturing = web::media::any_capturing(app);
    auto account = sync::current_account(app);
    auto reading = idle_reading(app);

    std::vector<IntegrityEvent> asked;
    {
        auto inner = guard(*manager);
        idle::IdleInput input;
        input.idle_known = reading.has_value();
        input.idle_seconds = reading.value_or(0);
        input.now_unix = now_unix(app);
        input.gap = gap;
        input.ask_after = threshold;
        input.capturing = capturing;
        // quiet is filled in for a running, unpaused entry with a known workspace and category;
        // otherwise it keeps its default.
        if (inner->workspace && inner->category && inner->active && !inner->paused.contains(*inner->workspace)) {
            input.quiet = idle::Quiet { *inner->workspace, inner->active->segment_id(), *inner->category };
            // Sound, a capture, or a phone call or meeting category marks the time as attended,
            // since people can be at work then without touching the input.
            input.attended = audible || capturing || *inner->category == "gcat-phone-call" || *inner->category == "gcat-meeting";
        }
        for (auto const& action : inner->idle.observe(input)) {
            if (auto const* stop = std::get_if<idle::Stop>(&action)) {
                // Acts on the named segment alone, so a stop meant for an earlier entry cannot
                // close a newer one.
                if (!inner->active || inner->active->segment_id() != stop->segment_id)
                    continue;
                stop_active(*inner, CloseReason::Unattended);
                // The entry is closed first and then cut back to stop->at. A failed trim is logged
                // as 0 seconds, and the clock stays stopped.
                auto removed = inner->journal.trim_to(stop->segment_id, stop->at).value_or(0);
                debug::logf("timer: two hours with no activity - the clock was stopped and {}s taken off, back to the last input", removed);
                if (inner->workspace)
                    emit_today_changed(app, *inner, *inner->workspace);
                emit_status(app, *inner);
            } else if (auto const* closed = std::get_if<idle::Closed>(&action)) {
                auto event = question(*closed, account, input.now_unix);
                // A question that could not be stored is not shown, because its answer looks the
                // event up by id.
                if (!inner->journal.log_integrity_event(event))
                    continue;
                debug::logf("timer: no activity for {}s in {} ({}) - asking", event.seconds, closed->quiet.workspace_id,
                    closed->stopped ? "clock was stopped" : "clock kept running");
                asked.push_back(std::move(event));
            }
        }
    }
    // Emitted after the lock is released, from copies gathered under it.
    for (auto const& event : asked)
        app.emit("timer-integrity", integrity_json(event));
}

Result<std::int64_t> timer_unattended_answer(
    App& app, TimerManager& manager, std::string const& id, std::string const& action, std::optional<std::string> const& given_category)
{
    // An empty category is treated like a missing one.
    auto category = given_category && !given_category->empty() ? given_category : std::nullopt;
    std::string answer;
    std::int64_t seconds = 0;
    {
        auto inner = guard(manager);
        auto found = TV_TRY(inner->journal.integrity_event(id));
        // An unknown id, an answered question or one of another kind returns 0 with no change and
        // no event, so a repeated click does nothing.
        if (!found || found->prompt != "pending" || !found->kind.starts_with("unattended") || !found->workspace_id)
            return 0;
        auto const& event = *found;
        auto segment_id = detail_text(event, "segmentId");
        auto asked_category = detail_text(event, "categoryId");
        if (event.kind == "unattended-stopped") {
            if (action == "leave") {
                answer = "left-off";
            } else if (action == "restore") {
                // Time already recorded inside the stretch is subtracted so that it is not counted
                // twice. With 7,200 seconds asked and 1,800 recorded, 5,400 are restored; with
                // 7,150 recorded, the 50 left are under a minute and the answer becomes
                // "left-off". A failed lookup counts as nothing recorded.
                auto own = inner->journal.own_seconds_within(event.from_unix, event.to_unix, event.account).value_or(0);
                auto missing = event.seconds - own;
                if (missing < 60) {
                    answer = "left-off";
                } else {
                    auto chosen = category.value_or(asked_category);
                    // Returns before the prompt is answered, so the question stays open and can be
                    // answered again with a category.
                    if (chosen.empty())
                        return fail(CHOOSE_TASK_FIRST);
                    std::optional<std::string> project;
                    // The restored time takes over the stopped segment's project; if that segment
                    // cannot be read, it gets none.
                    if (auto stopped = inner->journal.segment(segment_id); stopped && *stopped)
                        project = (*stopped)->project_id;
                    TV_TRY(inner->journal.add_restored_segment(*event.workspace_id, chosen, event.from_unix, missing, project));
                    answer = "restored";
                    seconds = missing;
                }
            } else {
                return fail(ANSWER_DOES_NOT_FIT);
            }
        } else if (action == "keep") {
            // Keeping the time under the category it already has needs no change to the journal,
            // and the result is 0 seconds.
            if (!category || *category == asked_category) {
                answer = "kept";
            } else {
                // Passing a category moves the stretch to it, while the "remove" branch passes
                // none to take the stretch out. If nothing was cut, both record "kept", so the
                // stored answer matches what happened.
                seconds = cut_running_or_closed(*inner, segment_id, event.from_unix, event.to_unix, category);
                answer = seconds > 0 ? "kept-retasked" : "kept";
            }
        } else if (action == "remove") {
            seconds = cut_running_or_closed(*inner, segment_id, event.from_unix, event.to_unix, std::nullopt);
            answer = seconds > 0 ? "removed" : "kept";
        } else {
            return fail(ANSWER_DOES_NOT_FIT);
        }
        // Marked answered after the time was changed, so an error in adding restored time leaves
        // the question open.
        TV_TRY(inner->journal.answer_integrity_prompt(id, answer));
        debug::logf("timer: unattended time in {} - {} ({}s)", *event.workspace_id, answer, seconds);
        emit_today_changed(app, *inner, *event.workspace_id);
        emit_status(app, *inner);
        sync::sync_kick(app).kick();
    }
    // accepted is false for "left-off" alone; "removed" and "kept" count as accepted. The returned
    // seconds are the time restored, moved or removed.
    app.emit("timer-integrity-answered", Json { { "accepted", answer != "left-off" }, { "id", id } });
    return seconds;
}

Result<std::vector<RecoveryOffer>> timer_integrity_pending(TimerManager& manager, std::string const& workspace_id)
{
    auto inner = guard(manager);
    auto now = inner->journal.clock().wall_unix();
    auto events = TV_TRY(inner->journal.pending_integrity_prompts_for(workspace_id, now - WEEK, inner->account));
    std::vector<RecoveryOffer> offers;
    for (auto const& event : events) {
        if (!event.workspace_id)
            continue;
        // The category is none when the event's detail holds none.
        offers.push_back(RecoveryOffer { event.id, event.kind, *event.workspace_id, event.from_unix, event.to_unix, event.seconds, detail_category(event) });
    }
    return offers;
}

Result<bool> timer_integrity_answer(App& app, TimerManager& manager, std::string const& id, bool accept)
{
    std::optional<IntegrityEvent> found;
    {
        // The event is read under a first, short lock, because its workspace is needed for
        // entry_prep, which runs with the timer unlocked.
        auto inner = guard(manager);
        found = TV_TRY(inner->journal.integrity_event(id));
    }
    // Unattended questions are turned away here, as a plain yes or no does not fit their choices.
    if (!found || !found->workspace_id || found->prompt != "pending" || found->kind.starts_with("unattended"))
        return false;
    auto workspace = *found->workspace_id;
    std::optional<EntryPrep> prep;
    if (accept)
        prep = entry_prep(app, workspace);
    bool answered = false;
    {
        auto inner = guard(manager);
        if (!accept) {
            answered = TV_TRY(inner->journal.answer_integrity_prompt(id, "declined"));
        } else {
            std::optional<std::string> category;
            // The workspace's last category is used unless it is the admin category, which would
            // say little about the lost time.
            if (auto last = inner->last_category.find(workspace); last != inner->last_category.end() && last->second != prep->admin_category)
                category = last->second;
            if (!category) {
                auto unlimited = *prep;
                // A practically endless interval keeps the passage of time from triggering a reset
                // while the category is chosen. Half the maximum leaves room for a sum with a
                // timestamp. The change is made on a copy.
                unlimited.reset_interval = std::numeric_limits<std::int64_t>::max() / 2;
                category = resolve_entry_category(*inner, workspace, unlimited);
            }
            // The offer stays pending, so it can be accepted later once a category is known.
            if (!category)
                return fail(NO_TASK_FOR_TIME);
            // Read again because the lock was released for entry_prep: another answer may have
            // settled the offer in between, and its time must not be added a second time.
            auto again = TV_TRY(inner->journal.integrity_event(id));
            if (!again || again->prompt != "pending")
                return false;
            // Both or neither: an offer still pending after its time was added would add it twice.
            TV_TRY_VOID(inner->journal.in_transaction([&](timer_core::Journal& journal) -> timer_core::Result<void> {
                TV_TRY_VOID(journal.add_recovered_segment(workspace, *category, again->from_unix, again->seconds, std::nullopt));
                TV_TRY_VOID(journal.answer_integrity_prompt(id, "accepted"));
                return {};
            }));
            debug::logf("timer-integrity: {}s recovered into {} at the user's word", again->seconds, workspace);
            emit_today_changed(app, *inner, workspace);
            answered = true;
        }
    }
    // Sent outside the lock, and not at all when the offer was no longer open.
    if (answered)
        app.emit("timer-integrity-answered", Json { { "accepted", accept }, { "id", id } });
    return answered;
}

void register_integrity_commands(commands::Registry& registry)
{
    registry.add("timer_integrity_pending", [](commands::Call& call) -> Result<Json> {
        auto* manager = TV_TRY(call.state<TimerManager>("state"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        Json out = Json::array();
        for (auto const& offer : TV_TRY(timer_integrity_pending(*manager, workspace))) {
            // Strings go through dump(), so quotes and control characters in them are escaped
            // before the text is parsed back. A missing category is written as null.
            out.push_back(Json::parse("{\"id\":" + Json(offer.id).dump() + ",\"kind\":" + Json(offer.kind).dump() + ",\"workspaceId\":"
                + Json(offer.workspace_id).dump() + ",\"fromUnix\":" + std::to_string(offer.from_unix) + ",\"toUnix\":"
                + std::to_string(offer.to_unix) + ",\"seconds\":" + std::to_string(offer.seconds) + ",\"categoryId\":"
                + (offer.category_id ? Json(*offer.category_id).dump() : "null") + "}"));
        }
        return out;
    });
    registry.add("timer_integrity_answer", [](commands::Call& call) -> Result<Json> {
        auto* manager = TV_TRY(call.state<TimerManager>("state"));
        auto id = TV_TRY(call.required<std::string>("id"));
        auto accept = TV_TRY(call.required<bool>("accept"));
        // False means that nothing was answered, for example because the offer was already
        // settled.
        return Json(TV_TRY(timer_integrity_answer(call.app(), *manager, id, accept)));
    });
    registry.add("timer_unattended_answer", [](commands::Call& call) -> Result<Json> {
        auto* manager = TV_TRY(call.state<TimerManager>("state"));
        auto id = TV_TRY(call.required<std::string>("id"));
        auto action = TV_TRY(call.required<std::string>("action"));
        // Optional, because "leave", "remove" and a plain "keep" work without a category.
        auto category = TV_TRY(call.optional<std::string>("categoryId"));
        return Json(TV_TRY(timer_unattended_answer(call.app(), *manager, id, action, category)));
    });
}

} // namespace tovelin::timer
