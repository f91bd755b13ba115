/*
 * Pulls one Outlook calendar into a workspace's rows: it reads the Graph delta to its end, reads
 * the instances of the series concerned, fetches missing master details, writes the events, and
 * then deletes rows whose events Graph confirms gone. Graph is called with no database guard held,
 * and what it returns stays in memory until a later take of the lock writes it. Because the link
 * may change in those gaps, the writing steps check it again under the lock and stop if it
 * differs. The delta cursor is stored after the last item is committed, so a round that ends
 * earlier leaves the old cursor and the next one starts from there.
 */
#include "extcal/extcal_ms_pull.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "extcal/extcal.h"
#include "extcal/extcal_graph_lookup.h"
#include "extcal/extcal_links.h"
#include "extcal/extcal_ms_heal.h"
#include "extcal/extcal_pull.h"
#include "extcal/extcal_round_gate.h"
#include "extcal/extcal_series.h"
#include "extcal/extcal_status.h"
#include "extcal/extcal_tokens.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    // Also bounds the permission check in ms_sync_workspace, which searches the cut text and not
    // the whole reply.
    constexpr std::size_t DELTA_BODY_IN_ERRORS = 300;
    constexpr std::size_t INSTANCES_BODY_IN_ERRORS = 200;
    // Caps the ids confirmed with Graph in one round. Ids beyond it are not looked up, and the
    // round then does not count as clean.
    constexpr std::size_t MAX_LOOKUP = 200;
    // One day in seconds, taken off both ends of the window for the sweep. A window from 90 days
    // back to 365 days ahead is swept from 89 days back to 364 days ahead, so a row at the very
    // edge is not judged by its absence from the read.
    constexpr std::int64_t SWEEP_MARGIN = 86'400;
    // Makes Graph give event times in UTC. Delta and instance reads send it; the master detail
    // fetch does not, as it selects no time fields.
    constexpr char const* UTC_PREFER = "outlook.timezone=\"UTC\"";
    // Appears in a log text and nowhere else here. ms_heal_next decides when the attempts end, so
    // changing this number alone changes the message and not the limit.
    constexpr int HEAL_ATTEMPTS = 3;

    bool is_2xx(int status) { return status >= 200 && status <= 299; }

    // Tallies of heal outcomes for the log and the applied count. heal_stored_masters filters what
    // reaches count(): "kept" covers rows without an entry made here, while "guarded" and
    // "handed_over" cover entries made here.
    struct HealCounts {
        std::uint64_t removed { 0 };
        std::uint64_t merged { 0 };
        std::uint64_t kept { 0 };
        std::uint64_t guarded { 0 };
        std::uint64_t handed_over { 0 };
        void count(HealOutcome outcome)
        {
            switch (outcome) {
            case HealOutcome::Removed: ++removed; break;
            case HealOutcome::Merged: ++merged; break;
            case HealOutcome::Kept: ++kept; break;
            case HealOutcome::Guarded: ++guarded; break;
            case HealOutcome::HandedOver: ++handed_over; break;
            case HealOutcome::Nothing: break;
            }
        }
    };

    // The rows here whose external id is a series the round looked at: stale masters move onto
    // an occurrence, entries of ours under a series id hand over or are guarded.
    HealCounts heal_stored_masters(sql::Connection& connection, std::string const& ws, std::set<std::string> const& series_seen,
        std::set<std::string> const& read_series, std::map<std::string, std::vector<std::string>> const& occurrences, MasterMap const& masters, std::int64_t now)
    {
        HealCounts counts;
        auto [imports, ours] = ms_stored_masters(connection, ws, series_seen);
        std::vector<std::string> to_drop;
        for (auto const& id : series_seen) {
            // An id is listed when nothing is stored under it or when its instances were read.
            // With A stored and read, B stored but not read and C not stored, the list is A and C.
            // B is held back because an empty occurrence list would not show that it has none.
            if ((!imports.contains(id) && !ours.contains(id)) || read_series.contains(id))
                to_drop.push_back(id);
        }
        // A series without known occurrences gives an empty list, not an error.
        auto occurrences_of = [&](std::string const& id) {
            auto found = occurrences.find(id);
            return found == occurrences.end() ? std::vector<std::string> {} : found->second;
        };
        for (auto const& id : to_drop) {
            if (!ours.contains(id)) {
                // Ids with an entry made here are left to the loop over ours. Guarded and
                // handed-over outcomes are not counted here, so those figures speak of our own
                // entries alone, as the log line words it.
                auto outcome = heal_stale_master(connection, ws, id, occurrences_of(id), now);
                if (outcome != HealOutcome::Guarded && outcome != HealOutcome::HandedOver)
                    counts.count(outcome);
            }
        }
        for (auto const& id : series_seen) {
            if (imports.contains(id) && std::ranges::find(to_drop, id) == to_drop.end())
                debug::logf("extcal: ms pull {} - stored master {} kept (its occurrences were not read)", ws, id);
        }
        // For an id in this set, being in to_drop means exactly that its instances were read, and
        // that is what the flag passed on tells heal_local_master. Guests are absent when no
        // master details were gathered.
        for (auto const& id : ours) {
            auto found = masters.find(id);
            auto guests = found == masters.end() ? std::nullopt : found->second.guests;
            auto outcome = heal_local_master(connection, ws, id, occurrences_of(id), std::ranges::find(to_drop, id) != to_drop.end(), guests, now);
            if (outcome != HealOutcome::Kept)
                counts.count(outcome);
        }
        return counts;
    }

    // The token is attached without looking at the URL, so a caller must pass one built on the
    // Graph base address or checked with on_graph first.
    http::Request graph_get(std::string url, std::string const& token, bool utc)
    {
        http::Request request;
        request.url = std::move(url);
        if (utc)
            request.headers.emplace_back("Prefer", UTC_PREFER);
        add_bearer(request, token);
        return request;
    }

    // Gives nothing for a non-object, a missing key or a value that is not a string. An empty
    // string does count as present, so an occurrence with an empty subject is not treated as
    // lacking one.
    std::optional<std::string> text_of(json const& object, char const* key)
    {
        if (!object.is_object())
            return std::nullopt;
        auto found = object.find(key);
        return found != object.end() && found->is_string() ? std::optional(found->get<std::string>()) : std::nullopt;
    }

    // An empty preview becomes no preview, while an empty subject is kept as it is.
    MasterDetails details_of(json const& item, std::string subject)
    {
        auto preview = text_of(item, "bodyPreview");
        return MasterDetails { std::move(subject), preview && !preview->empty() ? preview : std::nullopt, attendee_emails_json(item, true) };
    }

    // The bearer token goes only to Graph itself: a link from a reply or from the settings must
    // lie under the Graph base address (same scheme, host and port).
    bool on_graph(std::string const& url, std::string const& graph) { return url.starts_with(graph + "/"); }

    // The link is still the one the round read: connected and bound to the same calendar.
    bool link_unchanged(sql::Connection& connection, std::string const& workspace_id, std::string const& calendar_id)
    {
        // A missing field compares unequal to the text, so a link whose status or calendar id is
        // gone counts as changed.
        return field(connection, workspace_id, "status") == "connected" && field(connection, workspace_id, "calendar_id") == calendar_id;
    }


} // namespace

// Reads a series' occurrences within the window, following next links until a page has none. A
// failure on any page discards the pages before it, so the caller gets the complete list or an
// error, never a part taken for the whole.
Result<std::vector<json>> ms_series_instances(
    http::Client const& client, std::string const& graph, MsWindow window, std::string const& token, std::string const& calendar_id, std::string const& series_id)
{
    std::vector<json> values;
    std::string url = graph + "/v1.0/me/calendars/" + urlenc(calendar_id) + "/events/" + urlenc(series_id) + "/instances?startDateTime="
        + MsWindow::iso(window.start) + "&endDateTime=" + MsWindow::iso(window.end);
    while (true) {
        auto reply = client.send(graph_get(url, token, true));
        if (!reply)
            return fail(reply.error().text);
        // The caller matches the beginning "instances HTTP 404" to recognise a series that is
        // gone, so this wording must change together with that test.
        if (!is_2xx(reply->status))
            return fail(fmt::format("instances HTTP {}: {}", reply->status, debug::truncate_utf8(reply->body, INSTANCES_BODY_IN_ERRORS)));
        // With exceptions switched off, a malformed body comes back as a discarded value, which
        // must be tested before use.
        auto body = json::parse(reply->body, nullptr, false);
        if (body.is_discarded())
            return fail("error decoding response body");
        // A page without a "value" array adds nothing, but its next link is still followed.
        if (auto value = body.is_object() ? body.find("value") : body.end(); body.is_object() && value != body.end() && value->is_array()) {
            for (auto const& element : *value)
                values.push_back(element);
        }
        auto next = text_of(body, "@odata.nextLink");
        if (!next)
            return values;
        if (!on_graph(*next, graph))
            return fail("instances next link outside Microsoft Graph");
        url = *next;
    }
}

// Runs the round and returns the number of rows changed. A link that changes on the way is not an
// error: the count so far is returned. When a later step fails, slices already committed stay, and
// upserting the same items again in the next round has to remain harmless.
Result<std::uint64_t> ms_sync_workspace(
    App& app, std::string const& workspace_id, std::string const& calendar_id, std::optional<std::string> const& stored_cursor, std::string const& token)
{
    auto& ws = workspace_id;
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    auto graph = of(app).endpoints().ms_graph;
    auto client = http_client();
    // Taken once, so that the delta, the instance reads and the sweep share the same bounds
    // however long the round lasts.
    auto window = MsWindow::around(app.clock().wall_seconds());
    auto window_url = graph + "/v1.0/me/calendars/" + urlenc(calendar_id) + "/calendarView/delta?startDateTime=" + MsWindow::iso(window.start)
        + "&endDateTime=" + MsWindow::iso(window.end);

    // 2-3. The start markers choose between the stored delta link and the whole window.
    bool attfix_stored = false;
    std::optional<std::string> masterfix;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        attfix_stored = field(guard.connection(), ws, "attfix").has_value();
        masterfix = field(guard.connection(), ws, "msmasterfix");
    }
    // A stored link that does not lie on Graph is not followed: the round reads the window.
    bool full = !(stored_cursor && on_graph(*stored_cursor, graph) && attfix_stored && masterfix == "1");
    // Four things must hold to follow the stored link: it exists, it lies on Graph, "attfix" is
    // set and "msmasterfix" is "1". A valid link with "msmasterfix" at any other value still gives
    // a full round.
    std::string url = full ? window_url : *stored_cursor;

    // 4. The delta, page by page, all of it before anything is written.
    std::vector<json> items;
    // Stays empty when the last page carries no usable link. Then no cursor is stored, the sweep
    // is skipped and the "msmasterfix" marker is left alone.
    std::optional<std::string> delta_link;
    while (true) {
        auto reply = client->send(graph_get(url, token, true));
        if (!reply)
            return fail(reply.error().text);
        // Graph answers 410 when a delta link is no longer valid. The round starts over with the
        // whole window and drops the pages gathered so far. As full is now true, a second 410
        // falls through to the error below instead of looping.
        if (reply->status == 410 && !full) {
            full = true;
            url = window_url;
            items.clear();
            continue;
        }
        if (!is_2xx(reply->status)) {
            auto cut = debug::truncate_utf8(reply->body, DELTA_BODY_IN_ERRORS);
            // The link is marked for signing in again on these words, whatever the failing status
            // number is; the round fails either way.
            if (cut.find("insufficient") != std::string::npos || cut.find("Authorization_RequestDenied") != std::string::npos)
                set_status_via_app(app, ws, "needs_reauth", fmt::format("Outlook pull HTTP {} - permission missing", reply->status));
            return fail(fmt::format("graph delta HTTP {}: {}", reply->status, cut));
        }
        auto body = json::parse(reply->body, nullptr, false);
        if (body.is_discarded())
            return fail("error decoding response body");
        if (auto value = body.is_object() ? body.find("value") : body.end(); body.is_object() && value != body.end() && value->is_array()) {
            for (auto const& element : *value)
                items.push_back(element);
        }
        if (auto next = text_of(body, "@odata.nextLink")) {
            if (!on_graph(*next, graph))
                return fail("graph delta next link outside Microsoft Graph");
            url = *next;
            continue;
        }
        delta_link = text_of(body, "@odata.deltaLink");
        if (delta_link && !on_graph(*delta_link, graph))
            delta_link.reset(); // never stored, so never sent with the token
        break;
    }

    // 5-6. The plan, widened by the pending series and the masters stored here.
    auto plan = ms_round_plan(items, full);
    std::vector<std::string> pending;
    std::set<std::string> stored_imports;
    std::set<std::string> stored_ours;
    {
        // The lock is held just for these reads and let go before the instances are fetched.
        // Pending ids join series_seen first, so that the lookup of stored rows covers them too.
        auto guard = TV_TRY(state->db.lock_or_error());
        pending = ms_series_pending(guard.connection(), ws);
        plan.series_seen.insert(pending.begin(), pending.end());
        std::tie(stored_imports, stored_ours) = ms_stored_masters(guard.connection(), ws, plan.series_seen);
    }
    // Stored series are appended after those the plan chose, without repeating any. A pending id
    // is therefore read when the plan has it or a row is stored under it.
    for (auto const* stored : { &stored_imports, &stored_ours }) {
        for (auto const& id : *stored) {
            if (std::ranges::find(plan.masters_to_read, id) == plan.masters_to_read.end())
                plan.masters_to_read.push_back(id);
        }
    }

    // 7-8. The series' instances.
    bool all_read = true;
    std::set<std::string> read_series;
    std::vector<json> instances;
    for (auto const& series : plan.masters_to_read) {
        auto read = ms_series_instances(*client, graph, window, token, calendar_id, series);
        // Three outcomes: the instances are taken over; a 404 for a pending series is accepted as
        // gone and leaves the round complete; any other failure clears all_read, which later
        // blocks the sweep and a clean result. A series that is gone does not enter read_series,
        // so its stored row is not healed as if it had been read.
        if (read) {
            instances.insert(instances.end(), std::make_move_iterator(read->begin()), std::make_move_iterator(read->end()));
            read_series.insert(series);
        } else if (std::ranges::find(pending, series) != pending.end() && read.error().starts_with("instances HTTP 404")) {
            debug::logf("extcal: ms pull {} - a series made from an entry here is gone in Outlook", ws);
        } else {
            all_read = false;
            debug::logf("extcal: ms series instances not read for {} - {}", ws, read.error());
        }
    }

    // 9-10. Masters' details: from the delta, then fetched for occurrences that lack a subject.
    MasterMap masters;
    // A master from the delta is used only with both a subject and an "attendees" key. Otherwise
    // its guests would look empty when they were merely not sent; such a master is fetched below
    // if something needs it.
    for (auto const& item : items) {
        auto kind = classify_ms_item(item);
        if (kind.kind == MsItemClass::Kind::SeriesMaster && text_of(item, "subject") && item.contains("attendees"))
            masters[kind.id] = details_of(item, *text_of(item, "subject"));
    }
    std::vector<std::string> to_fetch;
    auto want = [&](std::string const& id) {
        if (!masters.contains(id) && std::ranges::find(to_fetch, id) == to_fetch.end())
            to_fetch.push_back(id);
    };
    // An occurrence without a subject asks for its master; want() keeps the fetch to one request
    // for a series, however many occurrences ask. Removed items are passed over, since they are
    // not written.
    for (auto const* list : { &items, &instances }) {
        for (auto const& item : *list) {
            if (!item.is_object() || item.contains("@removed") || text_of(item, "subject"))
                continue;
            if (auto series = text_of(item, "seriesMasterId"))
                want(*series);
        }
    }
    // Entries made here need their master's guests in heal_stored_masters, even when no occurrence
    // lacks a subject.
    for (auto const& id : stored_ours)
        want(id);
    for (auto const& id : to_fetch) {
        auto reply = client->send(graph_get(graph + "/v1.0/me/events/" + urlenc(id) + "?$select=subject,bodyPreview,attendees,isOrganizer,organizer", token, false));
        // Starts as discarded, so a failed request, a bad status and an unreadable body all end in
        // the same branch.
        json body = json::value_t::discarded;
        if (reply && is_2xx(reply->status))
            body = json::parse(reply->body, nullptr, false);
        if (body.is_discarded()) {
            debug::logf("extcal: ms master fetch failed for {}", id);
            masters[id] = MasterDetails { "(no title)", std::nullopt, std::nullopt };
            continue;
        }
        masters[id] = details_of(body, text_of(body, "subject").value_or("(no title)"));
    }

    // 11. Which occurrences belong to which series.
    std::map<std::string, std::vector<std::string>> occurrences;
    // An occurrence found in both the delta and the instances can be listed twice under its
    // series.
    for (auto const* list : { &items, &instances }) {
        for (auto const& item : *list) {
            auto kind = classify_ms_item(item);
            if (kind.kind == MsItemClass::Kind::Event && kind.series)
                occurrences[*kind.series].push_back(kind.id);
        }
    }

    // 12-14. One write, only while the link is what the round read.
    auto account = sync::current_account(app);
    std::uint64_t applied = 0;
    std::vector<RemovedRow> removed;
    std::set<std::string> seen;
    std::vector<Candidate> candidates;
    std::set<std::string> stored_present;
    bool sweep_ran = false;
    // One time for the whole write, so rows from different slices carry the same value.
    auto now = app.clock().wall_seconds();
    // The items are written a slice at a time (as a Google round's are), each slice one
    // transaction under one take of the lock and only while the link is what the round read; the
    // round's own bookkeeping (claims, stored series, cursor, sweep) follows in one last hold.
    std::vector<json const*> all_items;
    // These are pointers into items and instances, so neither vector may be changed until the
    // slices are written. Delta items come first, so where both hold an event, the instance is
    // written last.
    for (auto const* list : { &items, &instances })
        for (auto const& item : *list)
            all_items.push_back(&item);
    // Set at the first take of the lock. A later take that shows another value ends the round just
    // as a changed link does.
    std::optional<std::uint64_t> generation;
    // The position moves inside the slice, not in the loop header. If a slice were 50 items, 120
    // items would end at 50, 100 and 120; if time ran out after 30, the next slice would cover 30
    // to 80.
    for (std::size_t at = 0; at < all_items.size();) {
        // The previous slice's guard went out of scope at the end of the loop body, so waiting
        // users of the database can get in here.
        if (at > 0)
            state->db.let_waiters_in(APPLY_LET_IN_AT_MOST);
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& connection = guard.connection();
        // Returning here leaves the cursor unstored, so items not yet written are not lost to the
        // next round.
        if ((generation && guard.generation() != *generation) || !link_unchanged(connection, ws, calendar_id)) {
            debug::logf("extcal: ms pull {} {} - the link changed during the round", ws, at == 0 ? "discarded" : "stopped part way");
            return applied;
        }
        generation = guard.generation();
        auto started = app.clock().steady_now();
        auto transaction = TV_TRY(sql::Transaction::begin(connection));
        auto slice_end = std::min(all_items.size(), at + APPLY_SLICE_ITEMS);
        with_applying(connection, [&] {
            while (at < slice_end) {
                auto const& item = *all_items[at++];
                auto kind = classify_ms_item(item);
                // A master is not written as a row; its occurrences are, and they borrow its
                // details through masters.
                if (kind.kind == MsItemClass::Kind::NoId || kind.kind == MsItemClass::Kind::SeriesMaster)
                    continue;
                // Removed items are gathered, not deleted: their rows go in the last step, once
                // Graph has confirmed the event gone.
                if (kind.kind == MsItemClass::Kind::Removed) {
                    auto rows = ms_removed_rows(connection, ws, kind.id);
                    removed.insert(removed.end(), rows.begin(), rows.end());
                    continue;
                }
                // Ids put here are excluded from the sweep, so an event must be recorded even if
                // its upsert changes nothing.
                seen.insert(kind.id);
                // The upsert comes first because ms_record_series stamps the row it leaves.
                applied += upsert_event(connection, ws, "ms", ms_pulled_event(item, kind.id, masters), account, now);
                ms_record_series(connection, ws, kind.id, item);
                // The clock is checked after a written event, so a slice gets at least one item
                // done and cannot stall.
                if (app.clock().steady_now() - started >= APPLY_SLICE_HOLD)
                    break;
            }
        });
        TV_TRY_VOID(transaction.commit());
    }
    {
        if (!all_items.empty())
            state->db.let_waiters_in(APPLY_LET_IN_AT_MOST);
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& connection = guard.connection();
        if ((generation && guard.generation() != *generation) || !link_unchanged(connection, ws, calendar_id)) {
            debug::logf("extcal: ms pull {} {} - the link changed during the round", ws, all_items.empty() ? "discarded" : "stopped part way");
            return applied;
        }
        std::uint64_t claimed = 0;
        HealCounts heals;
        with_applying(connection, [&] {
            // Claiming needs a signed-in account and a full read, whose seen set covers the window
            // and not just recent changes.
            if (full && account)
                claimed = claim_unattributed(connection, ws, *account, seen);
            // Runs after the slices, so the occurrence rows that a stale master's data moves onto
            // are already stored.
            heals = heal_stored_masters(connection, ws, plan.series_seen, read_series, occurrences, masters, now);
            applied += mend_retitled_series(connection, ws, read_series, now);
        });
        // Kept rows are logged but not added, as they do not count as changes.
        applied += heals.removed + heals.merged + heals.guarded + heals.handed_over;
        if (heals.removed + heals.merged + heals.kept + heals.guarded > 0)
            debug::logf("extcal: ms pull {} - stored series master rows: {} removed, {} merged onto an occurrence, {} kept (their data has no occurrence to go "
                        "to yet), {} of ours guarded",
                ws, heals.removed, heals.merged, heals.kept, heals.guarded);
        // Takes off the ids read at the start, not the whole list, so a different series added
        // during the round stays for the next one.
        if (!pending.empty())
            ms_series_pending_remove(connection, ws, pending);
        if (claimed > 0)
            debug::logf("extcal: ms pull {} - {} unattributed import(s) claimed", ws, claimed);
        // Stored after the items it stands for. Setting "attfix" here removes one of the reasons
        // for a full round next time.
        if (delta_link) {
            kv_set(connection, k(ws, "sync_cursor"), *delta_link);
            if (!attfix_stored)
                kv_set(connection, k(ws, "attfix"), "1");
        }
        // A row's absence from seen means something only after a complete read of the window.
        // Hence the sweep needs a full round, a final delta link, every series accounted for and
        // an account to match the rows against.
        if (full && delta_link) {
            if (!all_read) {
                debug::logf("extcal: ms full-pull sweep {} skipped - the round was incomplete", ws);
            } else if (!account) {
                debug::logf("extcal: ms full-pull sweep {} skipped - no signed-in account", ws);
            } else {
                candidates = sweep_candidates(connection, ws, "ms", window.start + SWEEP_MARGIN, window.end - SWEEP_MARGIN, *account, calendar_id, seen);
                stored_present = ms_confirm_present_get(connection, ws);
                sweep_ran = true;
            }
        } else if (full) {
            debug::logf("extcal: ms full-pull sweep {} skipped - no delta link", ws);
        }
    }

    // 15. Confirm the suspects with Graph, without the guard.
    auto order = ms_confirm_order(removed, candidates, stored_present);
    // Must be taken before the resize, which would hide the excess. Of 230 ids, 200 are looked up;
    // the 30 cut come from the end of the order, where candidates already found present stand.
    bool capped = order.size() > MAX_LOOKUP;
    if (capped)
        order.resize(MAX_LOOKUP);
    IdLookup lookup;
    if (!order.empty())
        lookup = ms_lookup(*client, graph, token, calendar_id, order, { "c", "m" });

    // 16-17. Delete only what Graph confirmed gone, and only for the same link.
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& connection = guard.connection();
        // The guard was released during the lookup, so the link is checked once more before
        // anything is deleted.
        if (!link_unchanged(connection, ws, calendar_id)) {
            debug::logf("extcal: ms pull {} - link changed before the sweep; nothing removed", ws);
            return applied;
        }
        if (!lookup.gone.empty()) {
            // Candidates are matched by external id, the second of the pair. sweep_delete then
            // passes over rows that changed since they were gathered.
            std::vector<Candidate> confirmed;
            for (auto const& candidate : candidates) {
                if (lookup.gone.contains(candidate.second))
                    confirmed.push_back(candidate);
            }
            auto [swept, counts] = with_applying(connection, [&] {
                auto swept_rows = sweep_delete(connection, ws, confirmed);
                return std::pair { swept_rows, ms_delete_removed(connection, removed, lookup.gone) };
            });
            applied += swept + counts.first + counts.second;
            if (counts.first + counts.second > 0)
                debug::logf("extcal: ms pull {} - {} Tovelin entr(ies) and {} import(s) removed in Outlook, confirmed and removed here", ws, counts.first,
                    counts.second);
            if (swept > 0 || !candidates.empty())
                debug::logf("extcal: ms full-pull sweep {} - {} of {} candidate(s) confirmed gone and removed", ws, swept, candidates.size());
        } else if (!candidates.empty()) {
            debug::logf("extcal: ms full-pull sweep {} - none of {} candidate(s) confirmed gone", ws, candidates.size());
        }
        // Without a sweep there are no candidates, and rewriting the list would wipe what earlier
        // sweeps learnt.
        if (sweep_ran) {
            std::set<std::string> candidate_ids;
            for (auto const& candidate : candidates)
                candidate_ids.insert(candidate.second);
            std::set<std::string> now_present;
            // Keeps ids found present now or before, as long as they are still candidates and not
            // gone. With A and B stored, candidates B, C and D, C present and D gone, the new list
            // is B and C.
            for (auto const* source : { &stored_present, &lookup.present }) {
                for (auto const& id : *source) {
                    if (candidate_ids.contains(id) && !lookup.gone.contains(id))
                        now_present.insert(id);
                }
            }
            // An empty list is written when there was an earlier one, so that stale ids are
            // cleared.
            if (!now_present.empty() || !stored_present.empty())
                kv_set(connection, k(ws, "msconfirm_present"), json(std::vector<std::string>(now_present.begin(), now_present.end())).dump());
        }
        if (delta_link) {
            // Ids beyond the looked-up ones count as unresolved.
            bool clean = all_read && !capped;
            // A removed row is settled only when Graph says gone and not also present; still being
            // present leaves the round unclean.
            for (auto const& row : removed) {
                if (!lookup.gone.contains(row.external_id) || lookup.present.contains(row.external_id))
                    clean = false;
            }
            // A candidate is settled by any definite answer: gone, present now, or found present
            // by an earlier sweep. One with no answer at all leaves the round unclean.
            for (auto const& [row_id, external_id] : candidates) {
                if (!lookup.gone.contains(external_id) && !lookup.present.contains(external_id) && !stored_present.contains(external_id))
                    clean = false;
            }
            // The value "1" lets the next round follow the stored link again. Reaching it without
            // a clean round means the repeats were given up, which is logged.
            if (auto next = ms_heal_next(masterfix, full, clean)) {
                if (*next == "1" && !clean)
                    debug::logf("extcal: ms heal {} stopped after {} incomplete full pulls", ws, HEAL_ATTEMPTS);
                kv_set(connection, k(ws, "msmasterfix"), *next);
            }
        }
    }

    // 18.
    if (!items.empty() || !instances.empty() || applied > 0)
        debug::logf("extcal: ms pull {} - {} items, {} series instances, {} applied, {}", ws, items.size(), instances.size(), applied, full ? "full" : "incremental");
    return applied;
}

} // namespace tovelin::extcal
