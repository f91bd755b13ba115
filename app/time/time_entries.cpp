/*
 * Holds the rules and the commands for editing time entries by hand: adding, changing, deleting,
 * merging and moving them to another category or project. A command reads its arguments and calls
 * one function, which takes the timer lock, checks, writes to the journal and, where today's
 * figure may change, announces it before letting go. The running entry needs extra care
 * throughout, since its row and the live clock have to agree: edits rebase the clock, and
 * deletions or cuts replace the entry with a fresh one. The limits on start, length and note also
 * apply to entries pulled from the cloud.
 */
#include "time/time_entries.h"

#include "core/commands.h"
#include "core/debug_log.h"
#include "core/field_bounds.h"
#include "core/text.h"
#include "sync/sync_session.h"
#include "time/timer_today.h"

#include <algorithm>
#include <set>

namespace tovelin::time::timer {

namespace {

using Json = nlohmann::json;
using timer_core::Segment;

constexpr std::int64_t EARLIEST_START_UNIX = 946'684'800; // 2000-01-01T00:00:00Z
// 2,678,400 seconds; an entry of exactly this length is still accepted.
constexpr std::int64_t LONGEST_ENTRY_SECONDS = 31 * 24 * 3600;

} // namespace

// Checks the values alone, without clock or journal, so it can run before the timer lock is taken,
// as apply_remote_segment does. The first broken rule decides the message.
Result<void> entry_limits(std::int64_t started_at_unix, std::int64_t duration_seconds, std::optional<std::string> const& note)
{
    if (duration_seconds < 0)
        return fail(ENTRY_ENDS_BEFORE_START);
    // Time is tracked for work of this century; anything earlier is a number gone wrong.
    if (started_at_unix < EARLIEST_START_UNIX)
        return fail("Start must be on or after 1 January 2000");
    if (duration_seconds > LONGEST_ENTRY_SECONDS)
        return fail("An entry may last at most 31 days");
    if (note)
        TV_TRY_VOID(bounds::fits("Note", *note, 2000));
    return {};
}

namespace {

// Compares ids only; the caller holds the timer lock, so the answer stays true until it lets go.
bool is_running(TimerInner& inner, std::string const& id) { return inner.active && inner.active->segment_id() == id; }

// Typed-in times must make sense: no negative length, and no end past the present (a closed entry
// cannot have lasted into time that has not happened yet). The running entry is exempt from the
// second rule: its length is the live clock's, and an edit only moves where that clock stands.
Result<void> check_fields(TimerInner& inner, EntryFields const& fields, bool running)
{
    // Goes first because the end check below relies on the length being between 0 and 31 days.
    TV_TRY_VOID(entry_limits(fields.started_at_unix, fields.duration_seconds, fields.note));
    TV_TRY_VOID(bounds::id_shape("Category id", fields.category_id));
    if (fields.project_id)
        TV_TRY_VOID(bounds::id_shape("Project id", *fields.project_id));
    // The length is taken from the present instead of being added to the start: the start has no
    // upper limit yet, and a huge one could overflow the sum. At 1,700,000,000 an entry of 3,600 s
    // may start no later than 1,699,996,400.
    if (!running && fields.started_at_unix > inner.journal.clock().wall_unix() - fields.duration_seconds)
        return fail(ENTRY_ENDS_IN_FUTURE);
    return {};
}

// The ids in the order given, each once: a repeated id must not count an entry's time twice.
std::vector<std::string> distinct(std::vector<std::string> const& ids)
{
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (auto const& id : ids)
        if (seen.insert(id).second)
            out.push_back(id);
    return out;
}

// Trims the notes, drops blank and repeated ones and joins the rest in entry order with a middle
// dot: " Call ", "Draft" and "Call" give "Call · Draft". The result is empty when no entry has a
// note.
std::string joined_notes(std::vector<Segment> const& entries)
{
    std::vector<std::string> taken;
    for (auto const& entry : entries) {
        if (!entry.note)
            continue;
        auto note = std::string(text::trim(*entry.note));
        if (note.empty() || std::ranges::find(taken, note) != taken.end())
            continue;
        taken.push_back(std::move(note));
    }
    std::string out;
    for (auto const& note : taken)
        out += (out.empty() ? "" : " \xC2\xB7 ") + note;
    return out;
}

// Loads the entries in the order of the ids and refuses the merge unless they agree on workspace,
// category, person and project. The ids must not be empty, since the first entry is the one
// compared against; merge_time_entries makes sure of at least two.
Result<std::vector<Segment>> load_for_merge(App& app, TimerInner& inner, std::string const& workspace_id, std::vector<std::string> const& ids)
{
    std::vector<Segment> entries;
    for (auto const& id : ids) {
        auto found = TV_TRY(inner.journal.segment(id));
        if (!found)
            return fail(MERGE_MISSING);
        entries.push_back(std::move(*found));
    }
    auto any = [&](auto predicate) { return std::ranges::any_of(entries, predicate); };
    // An open row is refused as well as the running one, because its length is not final and could
    // not be summed.
    if (any([&](Segment const& s) { return !s.closed || is_running(inner, s.id); }))
        return fail(MERGE_RUNNING);
    // An invoice id that is present but empty counts as not invoiced.
    if (any([](Segment const& s) { return s.invoice_id.has_value() && !s.invoice_id->empty(); }))
        return fail(MERGE_INVOICED);
    if (any([&](Segment const& s) { return s.workspace_id != workspace_id; }))
        return fail(MERGE_WORKSPACES);
    auto const& first = entries.front();
    if (any([&](Segment const& s) { return s.category_id != first.category_id; }))
        return fail(MERGE_CATEGORIES);
    auto signed_in = sync::current_account(app);
    // An entry without an account is taken as the signed-in person's, so it can merge with one
    // that names that account. When nobody is signed in, entries without an account still match
    // each other.
    auto person = [&](Segment const& s) { return s.account ? s.account : signed_in; };
    if (any([&](Segment const& s) { return person(s) != person(first); }))
        return fail(MERGE_PEOPLE);
    if (any([&](Segment const& s) { return s.project_id != first.project_id; }))
        return fail(MERGE_PROJECTS);
    return entries;
}

// Drops a running entry whose row is gone and opens a fresh one at once, so the clock goes on.
void restart_if_deleted(TimerInner& inner, std::vector<std::string> const& ids)
{
    // Call after the deletion has succeeded, with the same ids; a running entry not among them is
    // left alone.
    if (!inner.active || std::ranges::find(ids, inner.active->segment_id()) == ids.end())
        return;
    // The old entry and its last write are dropped before the new start, so nothing of the deleted
    // row carries over.
    inner.active.reset();
    inner.last_write.reset();
    start_active(inner);
}

// Shared by adding and updating, so both commands take the same arguments. A note or project left
// out arrives as an empty optional.
Result<EntryFields> read_fields(commands::Call& call)
{
    EntryFields fields;
    fields.category_id = TV_TRY(call.required<std::string>("categoryId"));
    fields.started_at_unix = TV_TRY(call.required<std::int64_t>("startedAtUnix"));
    fields.duration_seconds = TV_TRY(call.required<std::int64_t>("durationSeconds"));
    fields.note = TV_TRY(call.optional<std::string>("note"));
    fields.project_id = TV_TRY(call.optional<std::string>("projectId"));
    return fields;
}

} // namespace

Result<std::string> add_time_entry(
    App& app, TimerManager& manager, std::string const& workspace_id, EntryFields const& fields, std::optional<std::string> const& account)
{
    // The lock is held from the check to the announcement, so no other change slips in between. A
    // refused entry writes and announces nothing.
    auto inner = guard(manager);
    TV_TRY_VOID(check_fields(*inner, fields, false));
    auto id = TV_TRY(inner->journal.add_manual_segment(
        workspace_id, fields.category_id, fields.started_at_unix, fields.duration_seconds, fields.note, account, fields.project_id));
    emit_today_changed(app, *inner, workspace_id);
    return id;
}

Result<void> update_time_entry(App& app, TimerManager& manager, std::string const& workspace_id, std::string const& id, EntryFields const& fields)
{
    auto inner = guard(manager);
    // Settled before the checks, because a running entry may have an end past the present, and
    // used again after the write to move the clock.
    bool running = is_running(*inner, id);
    TV_TRY_VOID(check_fields(*inner, fields, running));
    TV_TRY_VOID(inner->journal.update_segment(id, fields.category_id, fields.started_at_unix, fields.duration_seconds, fields.note, fields.project_id));
    // Only after the journal took the edit: after a failed write the clock would otherwise show a
    // length the row does not have.
    if (running)
        inner->active->rebase(fields.duration_seconds);
    // The workspace given is used for this announcement only, so the caller has to pass the one
    // the entry belongs to.
    emit_today_changed(app, *inner, workspace_id);
    return {};
}

Result<void> delete_time_entries(App& app, TimerManager& manager, std::string const& workspace_id, std::vector<std::string> const& ids)
{
    auto inner = guard(manager);
    // If this fails the running entry is kept as it was, since the restart is not reached.
    TV_TRY_VOID(inner->journal.delete_segments(ids));
    restart_if_deleted(*inner, ids);
    emit_today_changed(app, *inner, workspace_id);
    return {};
}

Result<std::string> merge_time_entries(App& app, TimerManager& manager, std::string const& workspace_id, std::vector<std::string> const& given)
{
    // Repeats are dropped before counting, so the same id given twice is too few to merge.
    auto ids = distinct(given);
    if (ids.size() < 2)
        return fail(MERGE_TOO_FEW);
    auto inner = guard(manager);
    auto entries = TV_TRY(load_for_merge(app, *inner, workspace_id, ids));
    // The earliest start stays; among equal starts the one named first.
    auto kept = std::ranges::min_element(entries, [](Segment const& a, Segment const& b) { return a.started_at_unix < b.started_at_unix; });
    // Lengths are added and gaps are not filled: 600, 300 and 120 s give 1,020 s from the kept
    // start, whatever the original ends were.
    std::int64_t total = 0;
    for (auto const& entry : entries)
        total += entry.duration_seconds;
    auto note = joined_notes(entries);
    std::vector<std::string> absorbed;
    for (auto const& entry : entries)
        if (entry.id != kept->id)
            absorbed.push_back(entry.id);
    // One transaction: the kept entry is never lengthened while the others remain.
    TV_TRY_VOID(inner->journal.in_transaction([&](Journal& journal) -> Result<void> {
        // The kept entry keeps its category, start and project; only its length and note are new.
        // An empty joined note is passed as no note at all.
        TV_TRY_VOID(journal.update_segment(kept->id, kept->category_id, kept->started_at_unix, total,
            note.empty() ? std::nullopt : std::optional<std::string>(note), kept->project_id));
        return journal.delete_segments(absorbed);
    }));
    emit_today_changed(app, *inner, workspace_id);
    debug::logf("timesheet: merged {} entries into one ({} s)", entries.size(), total);
    return kept->id;
}

// Takes no workspace and announces nothing, as a new category changes neither the start nor the
// length of an entry.
Result<void> recategorise_time_entries(TimerManager& manager, std::vector<std::string> const& ids, std::string const& category_id)
{
    auto inner = guard(manager);
    return inner->journal.set_segments_category(ids, category_id);
}

Result<void> set_time_entries_project(
    App& app, TimerManager& manager, std::string const& workspace_id, std::vector<std::string> const& ids, std::optional<std::string> const& project_id)
{
    auto inner = guard(manager);
    TV_TRY_VOID(inner->journal.set_segments_project(ids, project_id));
    emit_today_changed(app, *inner, workspace_id);
    return {};
}

// Cuts a stretch out of an entry and answers the seconds cut. The caller holds the timer lock. 0
// means nothing was cut or the cut failed; a failure is only logged, so that a clock stopped here
// can still be started again.
std::int64_t cut_running_or_closed(
    TimerInner& inner, std::string const& id, std::int64_t from_unix, std::int64_t to_unix, std::optional<std::string> const& keep_category)
{
    bool was_running = is_running(inner, id);
    // The running entry is stopped before the cut, so that the live clock does not go on counting
    // on a row being cut.
    if (was_running)
        stop_active(inner, CloseReason::Cut);
    std::int64_t cut = 0;
    auto result = inner.journal.cut_stretch(id, from_unix, to_unix, keep_category);
    if (!result)
        debug::logf("timer: could not cut the unattended stretch - {}", result.error());
    else if (*result)
        cut = (*result)->cut;
    // A stop is recorded only when time was really taken out and no category was named to keep it
    // under.
    if (!keep_category && cut > 0) {
        std::optional<std::string> workspace = inner.workspace;
        // A closed entry may belong to a workspace other than the current one, so its own is
        // looked up. It stays unset if the row cannot be read after the cut.
        if (!was_running) {
            auto found = inner.journal.segment(id);
            workspace = found && *found ? std::optional<std::string>((*found)->workspace_id) : std::nullopt;
        }
        inner.last_stop = LastStop { "cut", inner.journal.clock().wall_unix(), workspace };
    }
    // A running entry's stop is relabelled from "cut" to "split", which tells it apart from a cut
    // in an entry that was already closed.
    if (was_running) {
        if (inner.last_stop && inner.last_stop->kind == "cut")
            inner.last_stop->kind = "split";
        // The clock goes on in a fresh entry even after a failed cut, unless the current workspace
        // is paused.
        if (!(inner.workspace && inner.paused.contains(*inner.workspace)))
            start_active(inner);
    }
    return cut;
}

// Each handler reads all its arguments before it changes anything, so a missing or mistyped one
// fails the command with no effect. Adding and merging answer an entry id, the others null.
void register_entry_commands(commands::Registry& registry)
{
    registry.add("add_time_entry", [](commands::Call& call) -> Result<Json> {
        auto* manager = TV_TRY(call.state<TimerManager>("manager"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto fields = TV_TRY(read_fields(call));
        // Optional: without it the entry is stored with no account, which a later merge reads as
        // the signed-in person.
        auto account = TV_TRY(call.optional<std::string>("account"));
        return Json(TV_TRY(add_time_entry(call.app(), *manager, workspace, fields, account)));
    });
    registry.add("update_time_entry", [](commands::Call& call) -> Result<Json> {
        auto* manager = TV_TRY(call.state<TimerManager>("manager"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto id = TV_TRY(call.required<std::string>("id"));
        auto fields = TV_TRY(read_fields(call));
        TV_TRY_VOID(update_time_entry(call.app(), *manager, workspace, id, fields));
        return Json(nullptr);
    });
    registry.add("delete_time_entries", [](commands::Call& call) -> Result<Json> {
        auto* manager = TV_TRY(call.state<TimerManager>("manager"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto ids = TV_TRY(call.required<std::vector<std::string>>("ids"));
        TV_TRY_VOID(delete_time_entries(call.app(), *manager, workspace, ids));
        return Json(nullptr);
    });
    registry.add("merge_time_entries", [](commands::Call& call) -> Result<Json> {
        auto* manager = TV_TRY(call.state<TimerManager>("manager"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto ids = TV_TRY(call.required<std::vector<std::string>>("ids"));
        // The id answered is that of the entry that was kept; the other ids no longer exist after
        // this.
        return Json(TV_TRY(merge_time_entries(call.app(), *manager, workspace, ids)));
    });
    registry.add("recategorise_time_entries", [](commands::Call& call) -> Result<Json> {
        auto* manager = TV_TRY(call.state<TimerManager>("manager"));
        auto ids = TV_TRY(call.required<std::vector<std::string>>("ids"));
        auto category = TV_TRY(call.required<std::string>("categoryId"));
        TV_TRY_VOID(recategorise_time_entries(*manager, ids, category));
        return Json(nullptr);
    });
    registry.add("set_time_entries_project", [](commands::Call& call) -> Result<Json> {
        auto* manager = TV_TRY(call.state<TimerManager>("manager"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto ids = TV_TRY(call.required<std::vector<std::string>>("ids"));
        // Leaving the project out passes an empty optional on to the journal, where the other
        // commands' required ids would fail.
        auto project = TV_TRY(call.optional<std::string>("projectId"));
        TV_TRY_VOID(set_time_entries_project(call.app(), *manager, workspace, ids, project));
        return Json(nullptr);
    });
}

} // namespace tovelin::time::timer
