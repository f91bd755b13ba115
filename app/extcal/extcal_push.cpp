/*
 * Sends a workspace's pending calendar work to its bound Google or Outlook calendar. A round takes
 * a per-workspace gate, reads queued deletes, consented changes and dirty local rows under one
 * take of the database lock, releases it, then hands the three lists to one PushRound in that
 * order. Results are written back under short new locks, so the database can change while a
 * request is out; deletes and consented changes are therefore looked up again right before they
 * are sent. A rate limit noted in one stage stops the stages after it. The sync-now entry point
 * runs such a push and then a pull.
 */
#include "extcal/extcal_push.h"

#include "core/text_json.h"
#include "core/alerts.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/watchdog.h"
#include "extcal/extcal.h"
#include "extcal/extcal_backlog.h"
#include "extcal/extcal_consent.h"
#include "extcal/extcal_dates.h"
#include "extcal/extcal_google_apply.h"
#include "extcal/extcal_links.h"
#include "extcal/extcal_mapping.h"
#include "extcal/extcal_ms_heal.h"
#include "extcal/extcal_ms_items.h"
#include "extcal/extcal_ms_recurrence.h"
#include "extcal/extcal_prefs.h"
#include "extcal/extcal_pull.h"
#include "extcal/extcal_round_gate.h"
#include "extcal/extcal_send_checks.h"
#include "extcal/extcal_status.h"
#include "extcal/extcal_tokens.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <set>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    // These limits count characters, not bytes, and feed `first_chars`. The text cut to this
    // length is more than log output: `consented` looks in it for rate-limit wording and `exports`
    // for read-only wording, so a much shorter cut could hide the words that decide what happens
    // to a row.
    constexpr std::size_t BODY_KEPT = 300;
    constexpr std::size_t REFUSAL_KEPT = 200;
    constexpr std::size_t ECHO_KEPT = 60;
    // Put before the title of a completed row on its way out; the stored title is left as it is.
    constexpr std::string_view CHECK_MARK = "\u2713 ";

    // Counts a character at each byte that is not a UTF-8 continuation byte (10xxxxxx) and cuts
    // before the one that would exceed `count`. With "éa" and a count of 1, byte 0 starts the
    // first character, byte 1 continues it, and byte 2 starts a second, so the first two bytes are
    // returned. Text that is short enough comes back whole.
    std::string first_chars(std::string const& text, std::size_t count)
    {
        // Cut at a character boundary, so that the text stays valid UTF-8.
        std::size_t chars = 0;
        for (std::size_t at = 0; at < text.size(); ++at) {
            if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
                if (chars == count)
                    return text.substr(0, at);
                ++chars;
            }
        }
        return text;
    }

    // Turns a body that is not JSON into a plain null value instead of an exception or the
    // library's discarded marker, so callers can go on with `is_object` and member lookups
    // whatever the provider answered.
    json parsed(std::string const& body)
    {
        auto value = json::parse(body, nullptr, false);
        return value.is_discarded() ? json() : value;
    }

    // "%Y-%m-%dT%H:%M:%S[.fraction]" read as UTC.
    std::optional<std::int64_t> graph_time(json const& when)
    {
        auto text = text::string_member(when, "dateTime");
        if (!text)
            return std::nullopt;
        auto trimmed_text = *text;
        // Graph writes fractions of a second, which are cut before the offset is added:
        // "2024-03-05T09:30:00.0000000" becomes "2024-03-05T09:30:00Z". Calling the result UTC is
        // right because `consented_recheck`, where these values come from, asks Graph for UTC
        // times.
        if (auto dot = trimmed_text.find('.'); dot != std::string::npos)
            trimmed_text.resize(dot);
        return parse_rfc3339(trimmed_text + "Z");
    }

    // A missing body, a body that is no object and a body without content all give empty text, so
    // the notes comparisons treat them like an event with an empty description.
    std::string graph_body_text(json const& event)
    {
        auto body = event.is_object() ? event.find("body") : event.end();
        if (!event.is_object() || body == event.end() || !body->is_object())
            return {};
        auto content = text::string_member(*body, "content").value_or("");
        // Markup goes through the same reading as a Google description with markup.
        return text::string_member(*body, "contentType") == "html" ? description_text("google", content) : description_text("ms", content);
    }

    // Separates "no answer" from "answered with a refusal". When `answered` is false there is no
    // status and `error` has the client's text; otherwise `status` and `body` are set, whatever
    // the status. The queues depend on this: an unanswered request leaves its row for another
    // round, while some refusals end it.
    struct Reply {
        bool answered { false };
        int status { 0 };
        std::string body;
        std::string error;
        [[nodiscard]] bool ok() const { return answered && status >= 200 && status <= 299; }
    };

    // `consented` is true when the tombstone's origin is 'provider' and false for a delete of an
    // entry exported from here. It changes three things in `deletes`: whether guests block the
    // delete, whether Google is asked to tell them, and whether a lasting refusal drops the
    // tombstone.
    struct QueuedDelete {
        std::string external_id;
        bool consented { false };
    };

    // A row waiting for export. The members stand in the order of the columns selected in
    // `dirty_exports`, which fills them by position, so a new member has to be added at the same
    // place in both.
    struct DirtyEvent {
        std::string id;
        // Decides the request: without it `exports` creates an event, with it the existing one is
        // patched.
        std::optional<std::string> external_id;
        std::optional<std::string> etag;
        std::string title;
        std::optional<std::string> notes;
        std::optional<std::int64_t> start_unix;
        std::optional<std::int64_t> end_unix;
        bool all_day { false };
        std::optional<std::string> tz;
        std::optional<std::string> rule;
        // Used only when the row has no start time: the day then goes out as an all-day event.
        std::optional<std::string> planned_date;
        bool completed { false };
        bool away { false };
        bool in_project { false };
        // The description as last stored by a push, which is the base for telling a local edit of
        // the notes from one made at the provider. Absent means there is no base to compare with.
        std::optional<std::string> prov_notes;
    };

    // The rows the export may send; ?2 account, ?3 own-workspace flag, ?4 provider, ?5 calendar.
    constexpr char const* AUTHORED_ROW = "((external_id IS NULL"
                                         " AND (created_by = ?2 OR (created_by IS NULL AND ?3 = 1)))"
                                         " OR (external_origin IS 'local' AND external_provider IS ?4"
                                         " AND external_calendar_id IS ?5"
                                         " AND (attendee_emails IS NULL OR attendee_emails = '[]')))";

    // Reads up to 50 rows in no set order; the rest stay dirty and are found by later rounds as
    // these leave the dirty state. What belongs to the export at all is decided by AUTHORED_ROW.
    Result<std::vector<DirtyEvent>> dirty_exports(sql::Connection& connection, std::string const& workspace_id, std::optional<std::string> const& account,
        bool mine, std::string const& provider, std::string const& calendar_id)
    {
        auto statement = TV_TRY(connection.prepare(std::string("SELECT id, external_id, etag, title, notes, start_unix, end_unix, "
                                                               "all_day, tz, recurrence_rule, planned_date, "
                                                               "completed_at IS NOT NULL, away, project_id IS NOT NULL, prov_notes "
                                                               "FROM calendar_entries WHERE workspace_id = ?1 AND type IN ('event', 'task') "
                                                               "AND sync_state = 'dirty' AND ")
            + AUTHORED_ROW + " LIMIT 50"));
        // The order has to fit both this query and the numbered parameters inside AUTHORED_ROW.
        // Without an account, `created_by = ?2` compares with NULL and matches nothing, so unsent
        // rows then go out only through the branch for rows without an author, which needs ?3 to
        // be 1.
        TV_TRY_VOID(statement.bind_all(workspace_id, account, mine ? 1 : 0, provider, calendar_id));
        std::vector<DirtyEvent> rows;
        for (;;) {
            // A failing step ends the loop and the rows read so far are still sent, unlike in the
            // two lists below, where the error goes to the caller.
            auto stepped = statement.step();
            if (!stepped || !*stepped)
                break;
            if (statement.column_type(0) != sql::ColumnType::Text || statement.column_type(3) != sql::ColumnType::Text)
                continue; // a row that cannot be read is skipped
            rows.push_back(DirtyEvent { statement.column_text(0), statement.column_optional_text(1), statement.column_optional_text(2),
                statement.column_text(3), statement.column_optional_text(4), statement.column_optional_i64(5), statement.column_optional_i64(6),
                statement.column_i64(7) != 0, statement.column_optional_text(8), statement.column_optional_text(9), statement.column_optional_text(10),
                statement.column_i64(11) != 0, statement.column_i64(12) != 0, statement.column_i64(13) != 0, statement.column_optional_text(14) });
        }
        return rows;
    }

    Result<std::vector<QueuedDelete>> tombstone_list(sql::Connection& connection, std::string const& workspace_id, std::string const& provider,
        std::string const& calendar_id)
    {
        // `IS` yields 0 or 1 even for a NULL origin, so the flag column is not NULL. The list has
        // no limit: all the tombstones of the bound calendar are read in one round.
        auto statement = TV_TRY(connection.prepare("SELECT external_id, origin IS 'provider' FROM extcal_tombstones "
                                                   "WHERE provider = ?2 AND workspace_id = ?1 AND calendar_id IS ?3"));
        TV_TRY_VOID(statement.bind_all(workspace_id, provider, calendar_id));
        std::vector<QueuedDelete> list;
        for (;;) {
            auto stepped = TV_TRY(statement.step());
            if (!stepped)
                break;
            if (statement.column_type(0) != sql::ColumnType::Text)
                continue;
            list.push_back(QueuedDelete { statement.column_text(0), statement.column_i64(1) != 0 });
        }
        return list;
    }

    // Oldest consent first, 50 at most. Both times are required even when just the title changed,
    // because QueuedChange holds them as plain integers and has no way to say that one is missing.
    Result<std::vector<QueuedChange>> consented_list(sql::Connection& connection, std::string const& workspace_id, std::string const& provider,
        std::string const& calendar_id)
    {
        auto statement = TV_TRY(connection.prepare("SELECT entry_id, external_id, etag, fields, title, start_unix, end_unix, "
                                                   "all_day, tz, base_title, base_start, base_end, base_all_day, notes, base_notes "
                                                   "FROM extcal_writeback WHERE workspace_id = ?1 AND provider = ?2 AND calendar_id IS ?3 "
                                                   "AND start_unix IS NOT NULL AND end_unix IS NOT NULL ORDER BY queued_at LIMIT 50"));
        TV_TRY_VOID(statement.bind_all(workspace_id, provider, calendar_id));
        std::vector<QueuedChange> list;
        for (;;) {
            auto stepped = TV_TRY(statement.step());
            if (!stepped)
                break;
            auto& s = statement;
            // Accepts the wanted type or NULL and serves the columns that may be empty. The ids,
            // the field list and the two times are compared with their exact type instead, as they
            // are read without a fallback.
            auto is = [&](int column, sql::ColumnType type) { return s.column_type(column) == type || s.column_type(column) == sql::ColumnType::Null; };
            if (s.column_type(0) != sql::ColumnType::Text || s.column_type(1) != sql::ColumnType::Text || s.column_type(3) != sql::ColumnType::Text
                || s.column_type(5) != sql::ColumnType::Integer || s.column_type(6) != sql::ColumnType::Integer || !is(4, sql::ColumnType::Text)
                || !is(7, sql::ColumnType::Integer) || !is(10, sql::ColumnType::Integer) || !is(11, sql::ColumnType::Integer)
                || !is(12, sql::ColumnType::Integer))
                continue; // a row of unexpected types is skipped
            // Kept optional so that a base flag that was not recorded stays absent rather than
            // turning into "not all-day" when the provider's values are compared with it.
            auto base_all_day = s.column_optional_i64(12);
            list.push_back(QueuedChange {
                .entry_id = s.column_text(0),
                .external_id = s.column_text(1),
                .etag = s.column_optional_text(2),
                .fields = parse_fields(s.column_text(3)),
                .title = s.column_optional_text(4).value_or(""),
                .start_unix = s.column_i64(5),
                .end_unix = s.column_i64(6),
                .all_day = s.column_i64(7) != 0,
                .tz = s.column_optional_text(8),
                .notes = s.column_optional_text(13),
                .base = WritebackBase { s.column_optional_text(9), s.column_optional_i64(10), s.column_optional_i64(11),
                    base_all_day.transform([](std::int64_t v) { return v != 0; }), s.column_optional_text(14) },
            });
        }
        return list;
    }

    // Runs `write` under the database guard; skipped on a poisoned guard.
    template<class Write>
    void with_db(App& app, Write&& write)
    {
        // Does nothing, and tells the caller nothing, when there is no database state or the guard
        // is poisoned. Results captured by `write` therefore need a sensible value beforehand, as
        // `first` has in `mark_readonly`. The guard is held for the whole of `write`, so requests
        // to the provider belong outside it.
        auto* state = app.try_state<DbState>();
        if (!state)
            return;
        auto guard = state->db.lock_or_error();
        if (!guard)
            return;
        write(guard->connection());
    }

    // The user is told once per bound calendar that it refuses entries made here.
    void notify_read_only(App& app, std::string const& workspace_id, std::string const& word, std::string const& name)
    {
        std::string title = "Calendar is read-only";
        auto body = word + " will not let this account add entries to \"" + name
            + "\". Entries made in Tovelin stay in Tovelin. Pick a calendar you can edit with Change calendar, or ask for edit access and reconnect.";
        if (alerts::focus_silenced(app))
            alerts::hold(app, alerts::workspace_name(app, workspace_id), title, body);
        else
            alerts::alert_unmuted(app, title, body, "alert");
    }

    // What to do with a consented change after a version conflict. Resend means its fields still
    // hold their base values; Changed means the provider's edit wins; Gone means there is nothing
    // left to update. RateLimited and Unchecked leave the row in the queue.
    enum class RecheckVerdict { Resend, Changed, Gone, RateLimited, Unchecked };
    struct Recheck {
        RecheckVerdict verdict { RecheckVerdict::Unchecked };
        // Set only with Resend, where it becomes the If-Match value of the second attempt.
        std::optional<std::string> etag;
    };

    // What a re-read after a 409 or 412 says about the consented fields.
    Recheck recheck_verdict(bool answered, int status, json const& reply, bool outlook, QueuedChange const& change)
    {
        // The empty result used here and below is Unchecked, which makes the caller keep the
        // change: not knowing the event's state is no reason to drop what the user agreed to.
        if (!answered)
            return {};
        if (status >= 200 && status <= 299) {
            if (!reply.is_object())
                return {};
            ProviderValues now;
            std::optional<std::string> etag;
            if (outlook) {
                now.title = text::string_member(reply, "subject").value_or("");
                now.start = reply.contains("start") ? graph_time(reply["start"]) : std::nullopt;
                now.end = reply.contains("end") ? graph_time(reply["end"]) : std::nullopt;
                now.all_day = reply.contains("isAllDay") && reply["isAllDay"].is_boolean() && reply["isAllDay"].get<bool>();
                etag = text::string_member(reply, "@odata.etag");
            } else {
                // Google can answer a read of a deleted event with 200 and the status "cancelled",
                // so success alone does not prove that the event is still there.
                if (text::string_member(reply, "status") == "cancelled")
                    return { RecheckVerdict::Gone, std::nullopt };
                auto start = parse_when(reply.contains("start") ? &reply["start"] : nullptr);
                auto end = parse_when(reply.contains("end") ? &reply["end"] : nullptr);
                now.start = start.instant;
                now.end = end.instant;
                now.all_day = start.all_day;
                now.title = text::string_member(reply, "summary").value_or("");
                etag = text::string_member(reply, "etag");
            }
            // Without a version a resend would have no If-Match to protect an edit made in
            // between, so this counts as Changed and the provider's state stands.
            if (!etag)
                return { RecheckVerdict::Changed, std::nullopt };
            // The live values are held against those the consent was based on, for the queued
            // fields. With a base title of "Lunch" and a queued "Late lunch", a live "Lunch" gives
            // Resend, since something else moved the version, while a live "Brunch" gives Changed.
            // Notes are not part of this comparison; `notes_rule` judges them before the first
            // send.
            QueuedBase base { change.base.title, change.base.start, change.base.end, change.base.all_day };
            if (queued_fields_unchanged(change.fields, base, now))
                return { RecheckVerdict::Resend, etag };
            return { RecheckVerdict::Changed, std::nullopt };
        }
        if (status == 404 || status == 410)
            return { RecheckVerdict::Gone, std::nullopt };
        // Covers the status alone. A 403 that means a rate limit needs the body to be recognised
        // and is handled in `consented_recheck` before this is called.
        if (status == 429)
            return { RecheckVerdict::RateLimited, std::nullopt };
        return {};
    }

    // Holds what stays fixed for one round (token, client, calendar, event address) and the two
    // results gathered on the way. The token is not renewed during the round. The stages share
    // `m_rate_limited`, which `strike` sets and nothing in the class clears, so one limit ends the
    // work of all later items.
    class PushRound {
    public:
        PushRound(App& app, std::string workspace_id, std::string provider, std::string calendar_id, std::string token,
            std::optional<std::string> account)
            : m_app(app)
            , m_ws(std::move(workspace_id))
            , m_provider(std::move(provider))
            , m_outlook(m_provider == "ms")
            , m_calendar(std::move(calendar_id))
            , m_token(std::move(token))
            , m_account(std::move(account))
            , m_client(http_client())
            , m_endpoints(of(app).endpoints())
        {
            // The calendar id is escaped because ids can contain characters such as '@', '/' or
            // '=' that would change the meaning of the path. The result is the address for
            // creating events and, with an escaped event id appended, for a single one.
            m_events_url = m_outlook ? m_endpoints.ms_graph + "/v1.0/me/calendars/" + urlenc(m_calendar) + "/events"
                                     : m_endpoints.google_api + "/calendar/v3/calendars/" + urlenc(m_calendar) + "/events";
        }

        // Counts deletes that were sent or answered as already gone, updates and exports that were
        // accepted, rows removed because their event is gone, and provider versions taken over.
        // Items dropped at the check before a send do not count.
        [[nodiscard]] std::uint64_t changes() const { return m_changes; }
        [[nodiscard]] bool rate_limited() const { return m_rate_limited; }

        void deletes(std::vector<QueuedDelete> const& list);
        void consented(std::vector<QueuedChange> const& list);
        // Fails when a create or patch gets no answer at all, which ends the round. The two stages
        // above have no error to return: they leave an unanswered item in its queue and go on.
        Result<void> exports(std::vector<DirtyEvent> const& list);

    private:
        std::string event_url(std::string const& id) const { return m_events_url + "/" + urlenc(id); }
        std::string provider_name() const { return m_outlook ? "Outlook" : "Google"; }
        // Graph carries an event's version under an annotation key, Google under a plain one; both
        // are used as opaque text for If-Match.
        std::string etag_key() const { return m_outlook ? "@odata.etag" : "etag"; }

        // Every outcome comes back as a Reply, including a failed transport, so callers branch on
        // `answered` and `status` and need no separate error path.
        Reply send(std::string const& method, std::string const& url, std::optional<json> const& body = std::nullopt,
            http::Headers headers = {}) const
        {
            http::Request request;
            request.method = method;
            request.url = url;
            request.headers = std::move(headers);
            add_bearer(request, m_token);
            if (body)
                request.body = body->dump();
            auto reply = m_client->send(request);
            if (!reply)
                return Reply { false, 0, {}, reply.error().text };
            return Reply { true, reply->status, std::move(reply->body), {} };
        }

        // Asks the provider, before anything is written there, whether the item still exists and
        // may be changed by this account. This costs a request per item, and its answer can be
        // outdated by the time of the send, which is why the sends judge their own status too.
        SendCheck check(std::string const& id) const
        {
            if (m_outlook)
                return ms_event_check(*m_client, m_endpoints.ms_graph, m_token, m_calendar, id);
            return google_event_check(*m_client, m_token, event_url(id));
        }

        // Has two effects with different reach: the strike recorded with the owner feeds the
        // cooldown that `push_workspace` looks at before later rounds, and the flag stops the
        // remaining items of this one.
        void strike()
        {
            push_cooldown_strike(of(m_app), m_ws);
            m_rate_limited = true;
        }

        // Ends a queued delete, whether it was carried out or given up. If the statement fails the
        // tombstone stays, and the next round checks the item again before deciding anew.
        void drop_tomb(std::string const& id)
        {
            with_db(m_app, [&](sql::Connection& connection) {
                (void)connection.execute("DELETE FROM extcal_tombstones WHERE provider = ?2 AND external_id = ?1", id, m_provider); // retried next round
            });
        }

        // The waiting row of this change, as it was sent, goes; a newer consent stays.
        void settle_waiting(QueuedChange const& change)
        {
            // The row is matched by the values that were sent. If the user agreed to title "B"
            // while "A" was on its way, the row now holds "B", does not match and waits for the
            // next round. `fields` is compared as text, so `join_fields` has to write a parsed
            // list back exactly as it was stored. `IS` is used where a column may be NULL.
            with_db(m_app, [&](sql::Connection& connection) {
                // A failed delete sends again next round, as after no answer.
                (void)connection.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1 AND fields = ?2 AND start_unix IS ?3 "
                                         "AND end_unix IS ?4 AND title IS ?5 AND all_day = ?6",
                    change.entry_id, join_fields(change.fields), change.start_unix, change.end_unix, change.title, change.all_day ? 1 : 0);
            });
        }

        // Takes a row out of the export without changing its content, since `dirty_exports` reads
        // only 'dirty' rows. 'local_only' is used for rows that cannot or may not go out, 'synced'
        // for a linked row whose change is given up.
        void mark_state(std::string const& id, char const* state)
        {
            with_db(m_app, [&](sql::Connection& connection) {
                with_applying(connection, [&] {
                    (void)connection.execute("UPDATE calendar_entries SET sync_state = ?2 WHERE id = ?1", id, state); // the row stays as it was
                    return 0;
                });
            });
        }

        Recheck consented_recheck(std::string const& url, QueuedChange const& change) const;
        void notes_rule(QueuedChange const& change, json& body) const;
        std::optional<std::string> description(std::string const& id, std::string& error) const;
        void adopt_provider_version(DirtyEvent const& row, std::string const& id);
        void mark_readonly();

        App& m_app;
        std::string m_ws;
        std::string m_provider;
        // Initialised from `m_provider`, so it has to stay declared after it: members are
        // initialised in the order of declaration, not in that of the initialiser list.
        bool m_outlook { false };
        std::string m_calendar;
        std::string m_token;
        std::optional<std::string> m_account;
        std::unique_ptr<http::Client> m_client;
        Endpoints m_endpoints;
        std::string m_events_url;
        std::uint64_t m_changes { 0 };
        bool m_rate_limited { false };
    };

    // A tombstone passes the provider check, a fresh look at the queue and the answer to the
    // DELETE itself. It is dropped when there is nothing left to delete or the delete is refused
    // for a lasting reason, and kept whenever the outcome is uncertain, so an interrupted round
    // loses no delete.
    void PushRound::deletes(std::vector<QueuedDelete> const& list)
    {
        for (std::size_t at = 0; at < list.size(); ++at) {
            // Tested at the head of the loop, so a strike on one item takes effect at the next and
            // the log can tell how many are left. With five deletes and a strike on the second
            // (`at` 1), the loop comes back with `at` 2 and reports 5 - 2 = 3 kept.
            if (m_rate_limited) {
                debug::logf("CAL-WB: {} delete(s) kept for the next round - rate limited", list.size() - at);
                return;
            }
            auto const& item = list[at];
            std::string what = item.consented ? "consented delete" : "delete of one of ours";
            auto id = ext_tag(item.external_id);
            auto verdict = check(item.external_id);
            switch (verdict.verdict) {
            case SendVerdict::Gone:
                drop_tomb(item.external_id);
                debug::logf("CAL-WB: {} for {} dropped - gone already in {}", what, id, provider_name());
                continue;
            case SendVerdict::NotOrganizer:
                drop_tomb(item.external_id);
                debug::logf("CAL-WB: {} for {} dropped - not sent, not the organiser in {}", what, id, provider_name());
                continue;
            // Deleting a series master would remove the whole series, so it is not sent. The
            // refusal is settled in the database instead of just dropping the tombstone.
            case SendVerdict::SeriesMaster:
                with_db(m_app, [&](sql::Connection& connection) {
                    with_applying(connection, [&] { return settle_refused_master(connection, m_ws, m_provider, item.external_id); });
                });
                debug::logf("CAL-WB: {} for {} dropped - refused: series master", what, id);
                continue;
            case SendVerdict::RateLimited:
                strike();
                debug::logf("CAL-WB: {} for {} kept for retry - rate limited at the check", what, id);
                continue;
            // No decision is possible without knowing what the item is, so neither the provider
            // nor the queue is touched.
            case SendVerdict::Undetermined:
                debug::logf("CAL-WB: {} for {} kept for retry - the item could not be checked", what, id);
                continue;
            case SendVerdict::Writable:
                // A copy with guests is deleted only with the user's consent.
                if (verdict.guests && !item.consented) {
                    drop_tomb(item.external_id);
                    debug::logf("CAL-WB: {} for {} dropped - not sent, its {} copy has guests", what, id, provider_name());
                    continue;
                }
                // Leaves the switch, not the loop. The other verdicts, and a copy with guests that
                // lacks consent, have already moved on to the next item, so only a writable one
                // reaches the send.
                break;
            }
            // The check above took a network call without the database lock, and the user may have
            // undone the delete or set write-back to "never" meanwhile. The tombstone must still
            // be there with the same origin, so that a consented delete is not sent on the
            // strength of a local one or the other way round.
            bool wanted = still_wanted(m_app, [&](sql::Connection& connection) {
                if (item.consented && writeback_pref(connection, m_ws) == "never")
                    return false;
                auto found = connection.query_i64("SELECT 1 FROM extcal_tombstones WHERE provider = ?1 AND external_id = ?2 AND workspace_id = ?3 "
                                                  "AND origin IS ?4",
                    m_provider, item.external_id, m_ws, item.consented ? "provider" : "local");
                return found && found->has_value();
            });
            if (!wanted) {
                debug::logf("CAL-WB: {} for {} withdrawn mid-drain - not sent", what, id);
                continue;
            }
            auto url = event_url(item.external_id);
            // Google tells guests about a deletion only when asked to. The parameter belongs to
            // Google's API, so it is left off for Outlook, and it is left off for deletes of our
            // own entries, which do not reach this point with guests.
            if (item.consented && !m_outlook)
                url += "?sendUpdates=all";
            auto reply = send("DELETE", url);
            if (!reply.answered) {
                // The client's text never carries the address.
                debug::logf("CAL-WB: {} for {} kept for retry - not sent ({})", what, id, reply.error);
                continue;
            }
            auto status = reply.status;
            // Someone else was faster: the wanted state is reached, so this counts as a change
            // just like a delete that was carried out.
            if (status == 404 || status == 410) {
                debug::logf("CAL-WB: {} for {} dropped - gone already in {} (HTTP {})", what, id, provider_name(), status);
                drop_tomb(item.external_id);
                ++m_changes;
                continue;
            }
            if (status >= 200 && status <= 299) {
                debug::logf("CAL-WB: {} sent for {} (HTTP {})", what, id, status);
                drop_tomb(item.external_id);
                ++m_changes;
                continue;
            }
            // Only a consented delete is given up on a client error. 401 (token), 408 (timeout),
            // 429 and a 403 that speaks of a rate limit can pass with time and leave it queued, as
            // do server errors. A delete of one of our own entries is kept after any of these
            // answers.
            bool refusal = item.consented && status >= 400 && status <= 499 && status != 401 && status != 408 && status != 429
                && !(status == 403 && is_rate_limit_body(reply.body));
            if (refusal) {
                debug::logf("CAL-WB: {} for {} dropped - refused: HTTP {}", what, id, status);
                drop_tomb(item.external_id);
                continue;
            }
            debug::logf("CAL-WB: {} for {} kept for retry - HTTP {}", what, id, status);
        }
    }

    // Nothing with `error` filled means the description could not be read; empty text means the
    // event has none. Callers must keep the two apart, because treating a failed read as an empty
    // description could lead to overwriting text that is there.
    std::optional<std::string> PushRound::description(std::string const& id, std::string& error) const
    {
        auto url = event_url(id);
        http::Headers headers;
        if (m_outlook) {
            url += "?$select=body,seriesMasterId";
            // Asks Graph for the body as plain text, so that it can be compared with notes that
            // are plain text too. If markup comes back all the same, `graph_body_text` converts
            // it.
            headers.emplace_back("Prefer", "outlook.body-content-type=\"text\"");
        } else {
            url += "?fields=description,recurringEventId,hangoutLink,conferenceData(entryPoints(entryPointType,uri,label))";
        }
        auto reply = send("GET", url, std::nullopt, headers);
        if (!reply.answered) {
            error = reply.error;
            return std::nullopt;
        }
        if (!reply.ok()) {
            error = fmt::format("HTTP {}", reply.status);
            return std::nullopt;
        }
        auto event = parsed(reply.body);
        if (m_outlook)
            return graph_body_text(event);
        return description_text("google", text::string_member(event, "description").value_or(""));
    }

    // Adds the notes to `body` only when the provider's description still equals the one the
    // consent was based on, both trimmed. With a base of "Bring cake" and "Bring cake" there now,
    // the new notes go in; with "Bring wine" there they stay out. An unreadable description or a
    // missing base keeps them out as well, while the other fields of the change still go.
    void PushRound::notes_rule(QueuedChange const& change, json& body) const
    {
        std::string error;
        auto there = description(change.external_id, error);
        if (!there) {
            debug::logf("CAL-NOTES: could not read the description of \"{}\" before the send - {}; the notes change stays here", change.title, error);
            return;
        }
        if (change.base.notes && trimmed(*change.base.notes) == trimmed(*there)) {
            // Absent notes are sent as empty text, which clears the description; leaving the key
            // out of a PATCH would keep the old one.
            auto notes = change.notes.value_or("");
            if (m_outlook)
                body["body"] = json { { "contentType", "text" }, { "content", notes } };
            else
                body["description"] = notes;
            return;
        }
        debug::logf("CAL-NOTES: the description of \"{}\" changed in {} since the consent - the notes change stays in Tovelin", change.title,
            m_outlook ? "Outlook" : "Google");
    }

    // Reads the event again after a conflict, limited to the fields that are compared and the
    // version. The address passed in must carry no query of its own, since one is appended here.
    Recheck PushRound::consented_recheck(std::string const& url, QueuedChange const& change) const
    {
        http::Headers headers;
        auto target = url + (m_outlook ? "?$select=subject,start,end,isAllDay" : "?fields=etag,status,summary,start,end");
        // `graph_time` reads the times as UTC, so Graph has to write them in that zone for the
        // comparison with the stored instants to hold.
        if (m_outlook)
            headers.emplace_back("Prefer", "outlook.timezone=\"UTC\"");
        auto reply = send("GET", target, std::nullopt, headers);
        if (!reply.answered)
            return {};
        if (reply.ok())
            return recheck_verdict(true, reply.status, parsed(reply.body), m_outlook, change);
        // Looked at first because `recheck_verdict` gets no body for a failed read and would
        // report this 403 as Unchecked, without a strike.
        if (reply.status == 403 && is_rate_limit_body(reply.body))
            return { RecheckVerdict::RateLimited, std::nullopt };
        return recheck_verdict(true, reply.status, nullptr, m_outlook, change);
    }

    // Each change is checked, turned into a body holding just the consented fields, and patched
    // under the version the consent was given on. A conflict leads to one re-check and at most one
    // more attempt, so a change causes no more than two PATCH requests in a round.
    void PushRound::consented(std::vector<QueuedChange> const& list)
    {
        for (auto const& change : list) {
            if (m_rate_limited)
                return;
            auto const& id = change.entry_id;
            auto verdict = check(change.external_id);
            if (verdict.verdict == SendVerdict::RateLimited) {
                strike();
                debug::logf("CAL-WB: consented update for {} kept for retry - rate limited at the check", id);
                continue;
            }
            if (verdict.verdict != SendVerdict::Writable) {
                // One guard covers all the outcomes that need no send. NotOrganizer and Gone end
                // the change, a series master is settled as in `deletes`, and the default case, an
                // undetermined check, keeps it.
                with_db(m_app, [&](sql::Connection& connection) {
                    switch (verdict.verdict) {
                    case SendVerdict::NotOrganizer:
                    case SendVerdict::Gone:
                        // A failure leaves it for the next round's check.
                        (void)connection.execute(
                            "DELETE FROM extcal_writeback WHERE entry_id = ?1 AND external_id = ?2", id, change.external_id);
                        // The fact is also recorded on the entry, beyond dropping this one change.
                        if (verdict.verdict == SendVerdict::NotOrganizer)
                            with_applying(connection, [&] { return learn_not_organizer(connection, id); });
                        debug::logf("CAL-WB: consented update for {} dropped - {}", id,
                            verdict.verdict == SendVerdict::NotOrganizer ? "not the organiser" : "gone at the provider");
                        break;
                    case SendVerdict::SeriesMaster:
                        with_applying(connection, [&] { return settle_refused_master(connection, m_ws, m_provider, change.external_id); });
                        debug::logf("CAL-WB: refused - series master (update for {} dropped)", id);
                        break;
                    default:
                        debug::logf("CAL-WB: consented update for {} kept - the item could not be checked", id);
                        break;
                    }
                });
                continue;
            }
            // A consented update is sent even when the event has guests: they are told.
            json body = json::object();
            if (change.has("title"))
                body[m_outlook ? "subject" : "summary"] = change.title;
            // Start, end and the all-day form go together even if one of them moved: a switch
            // between a timed and an all-day event changes how both ends are written. The last
            // argument of `when_json` is true for a patch, the same as `exports` passes for
            // updates.
            if (change.has_times()) {
                if (m_outlook) {
                    body["start"] = change.all_day ? json(ms_all_day_when(change.start_unix)) : json(ms_utc_when(change.start_unix));
                    body["end"] = change.all_day ? json(ms_all_day_when(change.end_unix)) : json(ms_utc_when(change.end_unix));
                    body["isAllDay"] = change.all_day;
                } else {
                    body["start"] = json(when_json(change.start_unix, change.all_day, change.tz, true));
                    body["end"] = json(when_json(change.end_unix, change.all_day, change.tz, true));
                }
            }
            if (change.has("notes"))
                notes_rule(change, body);
            // Happens when the notes were the only field and `notes_rule` kept them out. An empty
            // PATCH would achieve nothing, so the waiting row is removed without one.
            if (body.empty()) {
                // Nothing to send either way: a row the delete misses is found empty again next round.
                (void)still_wanted(m_app, [&](sql::Connection& connection) {
                    return static_cast<bool>(connection.execute("DELETE FROM extcal_writeback WHERE entry_id = ?1", id));
                });
                continue;
            }
            auto url = event_url(change.external_id);
            // The plain address is kept beside the one used for sending, because the re-check adds
            // its own query to it.
            auto send_url = m_outlook ? url : url + "?sendUpdates=all";
            // A change stored without a version goes out without If-Match and so cannot be stopped
            // by a 412 on that ground.
            auto if_match = change.etag;
            bool conflict = false;
            for (;;) {
                // Inside the loop on purpose: the question is asked again before the second
                // attempt, as the re-check in between gave the user time to withdraw or replace
                // the consent.
                if (!still_wanted(m_app, [&](sql::Connection& connection) { return still_wanted_change(connection, m_ws, change); })) {
                    debug::logf("CAL-WB: consented update for {} withdrawn mid-drain - not sent", id);
                    break;
                }
                http::Headers headers;
                if (if_match)
                    headers.emplace_back("If-Match", *if_match);
                auto reply = send("PATCH", send_url, body, headers);
                if (!reply.answered) {
                    debug::logf("CAL-WB: consented update not sent (kept) - {}", reply.error);
                    break;
                }
                auto status = reply.status;
                if (reply.ok()) {
                    auto answer = parsed(reply.body);
                    auto new_etag = text::string_member(answer, etag_key().c_str());
                    // The entry takes the new version first. A newer consent that arrived during
                    // the send still carries the version from before it, so it is moved on as
                    // well; otherwise our own update would look like a foreign edit to its
                    // If-Match. The row that was sent is removed afterwards by `settle_waiting`.
                    with_db(m_app, [&](sql::Connection& connection) {
                        with_applying(connection, [&] { return settle_sent(connection, change, new_etag, if_match); });
                        // The count is not needed here; a waiting row the update misses keeps the old version, and the
                        // provider's 412 and the re-check that follows decide it.
                        if (new_etag)
                            (void)rebase_writeback(connection, change, *new_etag, if_match);
                    });
                    debug::logf("CAL-WB: consented update sent for {}", id);
                    ++m_changes;
                    settle_waiting(change);
                    break;
                }
                auto kept = first_chars(reply.body, BODY_KEPT);
                // Must come before the general 4xx branch below, which would drop the change for
                // good.
                if (status == 429 || (status == 403 && is_rate_limit_body(kept))) {
                    strike();
                    debug::logf("CAL-WB: consented update for {} kept for retry - rate limited (HTTP {})", id, status);
                    break;
                }
                // Taken once per change. A version conflict alone does not show that the consented
                // fields were touched, since a guest's reply changes the version too, so the event
                // is read again before anything is given up.
                if ((status == 409 || status == 412) && !conflict) {
                    conflict = true;
                    auto again = consented_recheck(url, change);
                    if (again.verdict == RecheckVerdict::Resend) {
                        debug::logf("CAL-WB: consented update for {} - HTTP {}, but not in its fields (a reply, a description) - sent again", id, status);
                        // The second attempt uses the version just read. An edit that lands after
                        // the re-check is therefore still caught.
                        if_match = again.etag;
                        continue;
                    }
                    if (again.verdict == RecheckVerdict::Changed) {
                        debug::logf("CAL-WB: consented update for {} dropped - the provider changed the same fields since (it wins)", id);
                        settle_waiting(change);
                    } else if (again.verdict == RecheckVerdict::Gone) {
                        debug::logf("CAL-WB: consented update for {} dropped - gone at the provider", id);
                        settle_waiting(change);
                    } else if (again.verdict == RecheckVerdict::RateLimited) {
                        strike();
                        debug::logf("CAL-WB: consented update for {} kept for retry - rate limited at the re-check", id);
                    } else {
                        debug::logf("CAL-WB: consented update for {} kept - HTTP {}, not checked", id, status);
                    }
                    break;
                }
                // Also receives a second 409 or 412 after the resend, which ends the change rather
                // than looping. 401 and 408 can pass with time and fall through to the last
                // branch, as do server errors, and the row stays queued.
                if (status >= 400 && status <= 499 && status != 401 && status != 408) {
                    debug::logf("CAL-WB: consented update for {} dropped - HTTP {} - {}", id, status, kept);
                    settle_waiting(change);
                    break;
                }
                debug::logf("CAL-WB: consented update for {} kept - HTTP {}", id, status);
                break;
            }
        }
    }

    // The stored "readonly" field does two jobs: it marks the user as told, and it makes
    // `push_workspace` leave out the exports of later rounds while it is set. Testing and setting
    // it under one guard lets a single caller be the first. The alert is raised after the guard is
    // released.
    void PushRound::mark_readonly()
    {
        std::optional<std::string> name;
        bool first = false;
        with_db(m_app, [&](sql::Connection& connection) {
            if (field(connection, m_ws, "readonly"))
                return;
            name = field(connection, m_ws, "calendar_name").value_or("this calendar");
            kv_set(connection, k(m_ws, "readonly"), *name);
            first = true;
        });
        // Also taken when the database could not be opened, because `first` keeps its starting
        // value; `name` is then empty and must not be read.
        if (!first)
            return;
        std::string word = m_outlook ? "Outlook" : "Google Calendar";
        debug::logf("extcal: {} - {} says \"{}\" is read-only for this account; entries made in Tovelin stay here until the calendar is changed", m_ws,
            word, *name);
        notify_read_only(m_app, m_ws, word, *name);
    }

    // Gives up the local edit after a 412 and stores the provider's event over the row. If the
    // read fails or gives no event, nothing is written and the row stays dirty, so the next round
    // meets the conflict again.
    void PushRound::adopt_provider_version(DirtyEvent const& row, std::string const& id)
    {
        http::Headers headers;
        if (m_outlook)
            headers.emplace_back("Prefer", "outlook.timezone=\"UTC\"");
        auto reply = send("GET", event_url(id), std::nullopt, headers);
        // An error answer is not the event: the row stays dirty, as after no answer.
        if (!reply.ok())
            return;
        auto event = parsed(reply.body);
        if (!event.is_object())
            return;
        // A recurrence that cannot be reduced to one plain rule has no form this table could
        // store, and importing it as a single event would lose the series. The local series is
        // kept, and the row stops being dirty only if that succeeded.
        if (!m_outlook && event.contains("recurrence") && !plain_rrule(&event["recurrence"])) {
            with_db(m_app, [&](sql::Connection& connection) {
                with_applying(connection, [&] {
                    if (google_keep_local_series(connection, m_ws, id, event))
                        (void)connection.execute("UPDATE calendar_entries SET sync_state = 'synced' WHERE id = ?1", row.id); // settled next round otherwise
                    return 0;
                });
            });
            debug::logf("extcal: \"{}\" - Google reshaped this series; kept as it is here", row.title);
            return;
        }
        PulledEvent pulled;
        if (m_outlook) {
            pulled = ms_pulled_event(event, id, {});
        } else {
            std::optional<std::string> rule;
            if (event.contains("recurrence"))
                rule = plain_rrule(&event["recurrence"]);
            pulled = google_pulled_event(event, rule);
        }
        // The id that was asked for replaces whatever the answer carried, so the write lands on
        // the entry linked to it.
        pulled.id = id;
        with_db(m_app, [&](sql::Connection& connection) {
            with_applying(connection, [&] { return upsert_event(connection, m_ws, m_provider, pulled, m_account, m_app.clock().wall_seconds()); });
        });
        ++m_changes;
    }

    // Works out a row's times, builds the body, then creates or patches. A refusal by the provider
    // touches just its own row, apart from a read-only calendar and a rate limit, which end the
    // stage. Rows that were not reached remain dirty.
    Result<void> PushRound::exports(std::vector<DirtyEvent> const& list)
    {
        for (auto const& row : list) {
            if (m_rate_limited)
                return {};
            std::int64_t start = 0;
            std::int64_t end = 0;
            bool all_day = false;
            if (row.start_unix) {
                start = *row.start_unix;
                // A start without an end is sent as one hour, since both providers expect an event
                // to have an end.
                end = row.end_unix.value_or(start + 3600);
                all_day = row.all_day;
            } else if (auto day = row.planned_date ? parse_rfc3339(*row.planned_date + "T00:00:00Z") : std::nullopt) {
                // A planned day becomes an all-day event from its midnight, in UTC, to the next,
                // because the end of an all-day event is exclusive. For 2024-03-05 that is
                // 1709596800 to 1709683200.
                start = *day;
                end = start + 86'400;
                all_day = true;
            } else {
                // Neither a start nor a usable planned day: there is nothing to place in a
                // calendar. Leaving the row dirty would let it take one of the 50 places in every
                // round.
                mark_state(row.id, "local_only");
                continue;
            }
            bool repeats = row.rule && !trimmed(*row.rule).empty();
            std::optional<MsSeriesParts> series;
            // A blank rule counts as no repetition here. Outlook needs a structured recurrence in
            // place of a rule text, so the row has to be converted, or held back, before a body is
            // built.
            if (m_outlook && repeats) {
                if (row.in_project) {
                    mark_state(row.id, "local_only");
                    debug::logf("extcal: \"{}\" stays in Tovelin - a repeating board task is not sent to Outlook", row.title);
                    continue;
                }
                // Gives the series its own start and end along with the pattern, and the body
                // below uses those instead of the row's. Rules that cannot be expressed this way
                // keep the entry in Tovelin rather than sending it as a single event.
                series = ms_series_parts(*row.rule, start, end, all_day, row.tz);
                if (!series) {
                    mark_state(row.id, "local_only");
                    debug::logf("extcal: \"{}\" stays in Tovelin - its repeat rule has no Outlook equivalent", row.title);
                    continue;
                }
            }
            auto summary = row.completed ? std::string(CHECK_MARK) + row.title : row.title;
            json body = json::object();
            bool update = row.external_id.has_value();
            if (m_outlook) {
                body["subject"] = summary;
                if (series) {
                    body["start"] = series->start;
                    body["end"] = series->end;
                    body["recurrence"] = series->recurrence;
                } else {
                    body["start"] = all_day ? json(ms_all_day_when(start)) : json(ms_utc_when(start));
                    body["end"] = all_day ? json(ms_all_day_when(end)) : json(ms_utc_when(end));
                }
                body["isAllDay"] = all_day;
                if (row.away)
                    body["showAs"] = "oof";
                // Notes go along directly only on a create, when there is nothing at the provider
                // to overwrite. On an update they pass the comparison further down first.
                if (!update && row.notes)
                    body["body"] = json { { "contentType", "text" }, { "content", *row.notes } };
            } else {
                body["summary"] = summary;
                body["start"] = json(when_json(start, all_day, row.tz, update));
                body["end"] = json(when_json(end, all_day, row.tz, update));
                if (!update && row.notes)
                    body["description"] = *row.notes;
                // The stored rule lacks the property name that Google expects: "FREQ=WEEKLY" goes
                // out as "RRULE:FREQ=WEEKLY".
                if (row.rule)
                    body["recurrence"] = json::array({ "RRULE:" + *row.rule });
            }

            if (!update) {
                auto reply = send("POST", m_events_url, body);
                if (!reply.answered)
                    return fail(reply.error);
                if (reply.ok()) {
                    auto answer = parsed(reply.body);
                    auto new_id = text::string_member(answer, "id");
                    // A create answer without an id must not store an empty provider id: the row stays dirty.
                    if (!new_id || new_id->empty()) {
                        debug::logf("extcal: create for \"{}\" answered without an event id - kept for the next round", row.title);
                        continue;
                    }
                    auto etag = text::string_member(answer, etag_key().c_str());
                    // Links the row to its new event. The calendar stamp is needed for
                    // AUTHORED_ROW to match the row again on later edits, and an origin that is
                    // already set is kept. Missing notes are stored as empty text, not NULL, so
                    // that the next change of the notes has a base to compare with.
                    with_db(m_app, [&](sql::Connection& connection) {
                        with_applying(connection, [&] {
                            // The next round sends it again.
                            (void)connection.execute("UPDATE calendar_entries SET external_provider = ?4, external_id = ?2, etag = ?3, "
                                                     "sync_state = 'synced', external_origin = COALESCE(external_origin, 'local'), "
                                                     "external_calendar_id = ?5, prov_notes = ?6 WHERE id = ?1",
                                row.id, *new_id, etag, m_provider, m_calendar, row.notes.value_or(""));
                            return 0;
                        });
                        if (series)
                            ms_series_pending_add(connection, m_ws, *new_id);
                    });
                    if (series)
                        debug::logf("extcal: \"{}\" made a repeating series in Outlook", row.title);
                    ++m_changes;
                    continue;
                }
                auto kept = first_chars(reply.body, BODY_KEPT);
                debug::logf("extcal: create failed HTTP {} for \"{}\" \u2014 {}", reply.status, row.title, kept);
                auto lower = kept;
                // Lowers ASCII letters only, which is enough for the English phrases searched for
                // and leaves the bytes of other characters alone.
                std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
                // The status alone is too broad, as a 400 or 403 has many causes, so the wording
                // must fit as well.
                bool read_only = m_outlook ? reply.status == 400 && lower.find("read-only calendar") != std::string::npos
                                           : reply.status == 403
                        && (lower.find("writer access") != std::string::npos || lower.find("requiredaccesslevel") != std::string::npos);
                if (read_only) {
                    // The other rows would meet the same refusal, so the stage ends without an
                    // error. They stay dirty.
                    mark_readonly();
                    return {};
                }
                auto status = reply.status;
                // A refusal of the content itself would repeat in every round, so the row leaves
                // the queue. A problem with the token, access, a timeout or the rate can pass, and
                // the row stays dirty.
                if (status >= 400 && status <= 499 && status != 401 && status != 403 && status != 408 && status != 429)
                    mark_state(row.id, "local_only");
                continue;
            }

            auto const& external_id = *row.external_id;
            if (m_outlook) {
                // Outlook copies are looked at before the patch. A verdict of Gone or NotOrganizer
                // goes on to the PATCH, whose own answer then decides.
                auto [probe, type] = ms_event_probe(*m_client, m_endpoints.ms_graph, m_token, m_calendar, external_id);
                // An occurrence belongs to a series already and cannot be given a recurrence, so a
                // repeating entry linked to one is kept here. An unknown type does not block it.
                if (series && (probe.verdict == SendVerdict::Writable || probe.verdict == SendVerdict::NotOrganizer) && type && *type != "singleInstance") {
                    mark_state(row.id, "local_only");
                    debug::logf("extcal: \"{}\" stays in Tovelin - its Outlook copy is one occurrence of a series and cannot repeat by itself", row.title);
                    continue;
                }
                // Graph tells guests about changes to a meeting, and a patch of a master reaches
                // the whole series, so neither is sent from this queue, which holds no consent.
                // For a master no guest value is passed on.
                if ((probe.verdict == SendVerdict::Writable && probe.guests) || probe.verdict == SendVerdict::SeriesMaster) {
                    bool master = probe.verdict == SendVerdict::SeriesMaster;
                    with_db(m_app, [&](sql::Connection& connection) {
                        with_applying(connection, [&] { return guard_row(connection, row.id, master ? std::nullopt : probe.guests); });
                    });
                    debug::logf("CAL-WB: \"{}\" not sent - its Outlook copy is {} - guarded", row.title, master ? "a series master" : "a meeting with guests");
                    continue;
                }
                if (probe.verdict == SendVerdict::RateLimited) {
                    strike();
                    continue;
                }
                if (probe.verdict == SendVerdict::Undetermined) {
                    debug::logf("extcal: patch for \"{}\" kept - the item could not be checked", row.title);
                    continue;
                }
            }

            // Stays absent unless the description really goes into the body. The COALESCE after
            // the send then keeps the old base in place.
            std::optional<std::string> notes_sent;
            if (notes_changed(row.notes, row.prov_notes)) {
                std::optional<std::string> there;
                bool readable = true;
                // The provider's text is fetched only when there is a base to hold it against. If
                // the read fails, the notes are left out of the patch and the other fields still
                // go.
                if (row.prov_notes) {
                    std::string error;
                    there = description(external_id, error);
                    if (!there) {
                        readable = false;
                        debug::logf("CAL-NOTES: \"{}\" - notes kept for the next push, the description there could not be read ({})", row.title, error);
                    }
                }
                if (readable) {
                    // Compares three texts. If the base is "A", the notes are now "B" and the
                    // provider still has "A", the notes are sent; if the provider has "C", both
                    // sides changed and its text is left alone.
                    auto decision = notes_to_send(row.notes, row.prov_notes, there);
                    if (decision.kind == NotesDecision::Kind::Conflict) {
                        debug::logf("CAL-NOTES: \"{}\" - notes not sent, the description was changed in {} since Tovelin last sent it", row.title,
                            m_outlook ? "Outlook" : "Google Calendar");
                    } else if (decision.kind == NotesDecision::Kind::Send) {
                        notes_sent = decision.text;
                        if (m_outlook)
                            body["body"] = json { { "contentType", "text" }, { "content", decision.text } };
                        else
                            body["description"] = decision.text;
                    }
                }
            }

            auto reply = send("PATCH", event_url(external_id), body);
            if (!reply.answered)
                return fail(reply.error);
            // Just the names of the fields are collected, so the log shows what was touched
            // without the values. The JSON object keeps its keys sorted: an Outlook update without
            // notes or series logs "end,isAllDay,start,subject".
            std::string keys;
            for (auto const& [key, value] : body.items())
                keys += (keys.empty() ? "" : ",") + key;
            auto status = reply.status;
            debug::logf("extcal: PATCH \"{}\" ({}) -> HTTP {}", row.title, keys, status);
            if (reply.ok()) {
                auto answer = parsed(reply.body);
                auto etag = text::string_member(answer, etag_key().c_str());
                with_db(m_app, [&](sql::Connection& connection) {
                    with_applying(connection, [&] {
                        // The next round sends it again.
                        (void)connection.execute(
                            "UPDATE calendar_entries SET etag = ?2, sync_state = 'synced', prov_notes = COALESCE(?3, prov_notes) "
                            "WHERE id = ?1",
                            row.id, etag, notes_sent);
                        return 0;
                    });
                    if (series)
                        ms_series_pending_add(connection, m_ws, external_id);
                });
                if (notes_sent) {
                    auto held = text::string_member(answer, m_outlook ? "bodyPreview" : "description").value_or("");
                    debug::logf("CAL-NOTES: \"{}\" - notes sent; the provider now holds \"{}\"", row.title, first_chars(held, ECHO_KEPT));
                }
                if (series)
                    debug::logf("extcal: \"{}\" now repeats in Outlook", row.title);
                ++m_changes;
                continue;
            }
            // For Google this status is enough to remove the entry; for Outlook it has to be
            // confirmed by a lookup first.
            if (status == 404 || status == 410) {
                // An Outlook event moved to another calendar of the mailbox answers 404 here too: the
                // entry goes only when every form of the lookup says gone, as on the pull side.
                if (m_outlook) {
                    auto lookup = ms_lookup(*m_client, m_endpoints.ms_graph, m_token, m_calendar, { external_id }, { "c", "m" });
                    if (!lookup.gone.contains(external_id)) {
                        debug::logf("extcal: \"{}\" - its Outlook copy is not in this calendar but not confirmed gone; kept here", row.title);
                        // Found elsewhere in the mailbox: the change is given up, as patching it
                        // in this calendar would fail again. If the lookup could not tell, the row
                        // stays dirty and is tried once more.
                        if (lookup.present.contains(external_id))
                            mark_state(row.id, "synced");
                        continue;
                    }
                }
                with_db(m_app, [&](sql::Connection& connection) {
                    with_applying(connection, [&] {
                        // Its per-occurrence changes and tags go with it rather than stay behind as orphans.
                        (void)connection.execute("DELETE FROM calendar_overrides WHERE master_id = ?1", row.id); // tried again with the row
                        (void)connection.execute("DELETE FROM entry_tags WHERE entry_id = ?1", row.id); // tried again with the row
                        (void)connection.execute("DELETE FROM calendar_entries WHERE id = ?1", row.id); // tried again next round
                        return 0;
                    });
                });
                ++m_changes;
                continue;
            }
            // The provider's event has another version than the one the change was made on, so the
            // local edit gives way.
            if (status == 412) {
                debug::logf("extcal: 412 on \"{}\" - the provider's version is taken", row.title);
                adopt_provider_version(row, external_id);
                continue;
            }
            // The edit stays visible in the row but is no longer offered to the provider, since
            // the same refusal would come back in each round. 'synced' rather than 'local_only' is
            // used because the row keeps its link to the event.
            if (status >= 400 && status <= 499 && status != 401 && status != 403 && status != 408 && status != 429) {
                debug::logf("extcal: patch REFUSED HTTP {} for \"{}\" (all_day={}) - change abandoned - {}", status, row.title, all_day ? "true" : "false",
                    first_chars(reply.body, REFUSAL_KEPT));
                mark_state(row.id, "synced");
                continue;
            }
            debug::logf("extcal: patch failed HTTP {} for \"{}\" \u2014 {}", status, row.title, first_chars(reply.body, BODY_KEPT));
            // After a patch, a 403 counts as a rate limit whatever its body says. The head of the
            // loop then ends the stage, and the row stays dirty.
            if (status == 403 || status == 429)
                strike();
        }
        return {};
    }

    // Ids already known to be absent from this calendar (`bfmisscal` holds them for one calendar).
    std::set<std::string> backfill_misses(sql::Connection& connection, std::string const& workspace_id, std::string const& calendar_id)
    {
        // The list is good for the calendar it was made for. If another one is bound now, or the
        // stored value cannot be read, it counts as empty and the exports are looked up afresh.
        std::set<std::string> ids;
        auto stored = field(connection, workspace_id, "bfmisscal");
        if (!stored)
            return ids;
        auto value = parsed(*stored);
        if (text::string_member(value, "cal") != calendar_id || !value.contains("ids") || !value["ids"].is_array())
            return ids;
        for (auto const& id : value["ids"]) {
            if (id.is_string())
                ids.insert(id.get<std::string>());
        }
        return ids;
    }

    // Exports made from here before the calendar was stamped on them: (entry id, provider id).
    std::vector<std::pair<std::string, std::string>> backfill_candidates(sql::Connection& connection, std::string const& workspace_id,
        std::string const& provider, std::set<std::string> const& skip, std::size_t limit)
    {
        // The limit counts after the known misses are skipped, which is why it is not in the SQL.
        // With 30 rows of which 25 are known misses and a limit of 20, all 5 others are found; a
        // LIMIT 20 in the query could return nothing but misses and block them for good.
        std::vector<std::pair<std::string, std::string>> found;
        auto statement = connection.prepare("SELECT id, external_id FROM calendar_entries WHERE workspace_id = ?1 AND external_id IS NOT NULL "
                                            "AND external_origin IS 'local' AND external_calendar_id IS NULL AND external_provider IS ?2");
        if (!statement || !statement->bind_all(workspace_id, provider))
            return found;
        while (found.size() < limit) {
            auto stepped = statement->step();
            if (!stepped || !*stepped)
                break;
            auto external = statement->column_text(1);
            if (!skip.contains(external))
                found.emplace_back(statement->column_text(0), external);
        }
        return found;
    }

    std::uint64_t backfill_apply(sql::Connection& connection, std::string const& workspace_id, std::string const& calendar_id,
        std::vector<std::pair<std::string, std::string>> const& candidates, IdLookup const& lookup)
    {
        // The lookup ran without the lock, so the conditions of the candidate query are repeated
        // here. A row that was relinked, removed or stamped meanwhile is not matched and adds 0 to
        // the count.
        auto stamped = with_applying(connection, [&] {
            std::uint64_t count = 0;
            for (auto const& [entry_id, external_id] : candidates) {
                if (!lookup.present.contains(external_id))
                    continue;
                if (connection.execute("UPDATE calendar_entries SET external_calendar_id = ?3 WHERE id = ?1 AND external_id = ?2 "
                                       "AND external_origin IS 'local' AND external_calendar_id IS NULL",
                        entry_id, external_id, calendar_id))
                    count += static_cast<std::uint64_t>(connection.changes());
            }
            return count;
        });
        auto known = backfill_misses(connection, workspace_id, calendar_id);
        bool grew = false;
        for (auto const& [entry_id, external_id] : candidates) {
            // The insert has to stand on the left of `||`. The other way round, evaluation would
            // stop as soon as `grew` is true, and the later misses would not be added.
            if (lookup.misses.contains(external_id))
                grew = known.insert(external_id).second || grew;
        }
        if (grew)
            kv_set(connection, k(workspace_id, "bfmisscal"), json { { "cal", calendar_id }, { "ids", known } }.dump());
        return stamped;
    }

    // Exports made before the bound calendar was recorded on them are looked up there and stamped,
    // so that the export list finds them again. Never stops the round.
    void backfill_export_calendar(App& app, std::string const& workspace_id)
    {
        // Works in three steps: pick candidates under the lock, ask the provider without it, then
        // take the lock again and write. Every failure simply returns, which leaves the rows
        // unstamped for a later round.
        auto* state = app.try_state<DbState>();
        if (!state)
            return;
        std::string provider;
        std::string calendar_id;
        std::vector<std::pair<std::string, std::string>> candidates;
        {
            auto guard = state->db.lock_or_error();
            if (!guard)
                return;
            auto& connection = guard->connection();
            auto calendar = field(connection, workspace_id, "calendar_id");
            if (field(connection, workspace_id, "status") != "connected" || !calendar)
                return;
            provider = field(connection, workspace_id, "provider").value_or("google");
            calendar_id = *calendar;
            // At most 20 per round, because for Google each candidate costs a request of its own.
            candidates = backfill_candidates(connection, workspace_id, provider, backfill_misses(connection, workspace_id, calendar_id), 20);
        }
        if (candidates.empty())
            return;
        auto token = access_token(app, workspace_id);
        if (!token)
            return;
        auto endpoints = of(app).endpoints();
        auto client = http_client();
        IdLookup lookup;
        if (provider == "ms") {
            std::vector<std::string> ids;
            for (auto const& candidate : candidates)
                ids.push_back(candidate.second);
            lookup = ms_lookup(*client, endpoints.ms_graph, *token, calendar_id, ids, { "c" });
        } else {
            for (auto const& [entry_id, external_id] : candidates) {
                http::Request request;
                request.url = endpoints.google_api + "/calendar/v3/calendars/" + urlenc(calendar_id) + "/events/" + urlenc(external_id) + "?fields=id,status";
                add_bearer(request, *token);
                auto reply = client->send(request);
                // An unanswered id goes into neither set, so it is not remembered as a miss and
                // will be asked for again.
                if (!reply)
                    continue;
                auto status = reply->status;
                if (status >= 200 && status <= 299) {
                    auto event = parsed(reply->body);
                    if (!event.is_object())
                        continue;
                    // The event was deleted from this calendar, so it must not be stamped.
                    // Remembering it as a miss keeps it from using up a place in the next rounds.
                    if (text::string_member(event, "status") == "cancelled") {
                        lookup.gone.insert(external_id);
                        lookup.misses.insert(external_id);
                    } else if (event.contains("id")) {
                        lookup.present.insert(external_id);
                    }
                } else if (status == 400) {
                    // The provider does not accept the id in this calendar, and asking again would
                    // bring the same answer.
                    lookup.misses.insert(external_id);
                } else if (status == 404 || status == 410) {
                    lookup.gone.insert(external_id);
                    lookup.misses.insert(external_id);
                } else if (status == 403 || status == 429) {
                    // Stops asking, while the answers collected so far are still applied below.
                    lookup.incomplete = true;
                    break;
                }
            }
        }
        auto guard = state->db.lock_or_error();
        if (!guard)
            return;
        auto& connection = guard->connection();
        // The link may have been cut or moved to another calendar during the requests. The answers
        // apply to the calendar that was asked, so stamping rows after such a change would tie
        // them to the wrong one.
        if (field(connection, workspace_id, "status") != "connected" || field(connection, workspace_id, "calendar_id") != calendar_id)
            return;
        auto stamped = backfill_apply(connection, workspace_id, calendar_id, candidates, lookup);
        if (stamped > 0 || !lookup.misses.empty())
            debug::logf("CAL-WB: {} - {} earlier export(s) confirmed in this calendar and stamped, {} held by another", workspace_id, stamped,
                lookup.misses.size());
    }

} // namespace

// Fetches just the three members that the decision rests on, for use before a delete or a
// consented update. An unanswered request gives a default SendCheck.
SendCheck google_event_check(http::Client const& client, std::string const& token, std::string const& event_url)
{
    http::Request request;
    request.url = event_url + "?fields=status,organizer,attendees";
    add_bearer(request, token);
    auto reply = client.send(request);
    if (!reply)
        return {};
    if (reply->status >= 200 && reply->status <= 299)
        return google_send_check(true, reply->status, parsed(reply->body));
    // `google_send_check` receives the status without the error text, so a 403 that means a rate
    // limit has to be picked out here; the caller then strikes instead of judging the event by it.
    if (reply->status == 403 && is_rate_limit_body(reply->body))
        return { SendVerdict::RateLimited, std::nullopt };
    return google_send_check(true, reply->status, nullptr);
}

// Returns the number of changes made. A round already running, a cooldown, a link that is not
// connected and empty queues are all 0 and no error; a connected workspace without a calendar is
// an error.
Result<std::uint64_t> push_workspace(App& app, std::string const& workspace_id)
{
    auto& owner = of(app);
    // Has to stay in scope until the function returns, though nothing reads it after the test. Two
    // rounds at once would read the same dirty rows and create each event twice.
    auto gate = owner.round_begin(workspace_id);
    if (!gate) {
        debug::logf("extcal: push {} skipped - round already in flight", workspace_id);
        return std::uint64_t { 0 };
    }
    if (auto left = push_cooldown_left(owner, workspace_id); left > 0) {
        debug::logf("extcal: push {} skipped - rate-limit cooldown {}s left", workspace_id, left);
        return std::uint64_t { 0 };
    }
    watchdog::note(app, "extcal push " + workspace_id);
    auto account = sync::current_account(app);
    bool mine = ws_is_mine(app, workspace_id);
    // Runs before the lists are read, so that exports stamped by it are matched by AUTHORED_ROW in
    // this same round. It takes the database lock itself and makes requests, so it must stay
    // outside the guard below.
    backfill_export_calendar(app, workspace_id);

    auto* state = app.try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    std::string provider;
    std::string calendar_id;
    std::vector<QueuedDelete> tombstones;
    std::vector<QueuedChange> changes;
    std::vector<DirtyEvent> dirty;
    {
        // Cleaning up and reading happen under one take of the lock, so the three lists describe
        // the same moment. The block ends before the token is fetched and anything is sent, which
        // keeps other commands from waiting on the network.
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& connection = guard.connection();
        if (field(connection, workspace_id, "status") != "connected")
            return std::uint64_t { 0 };
        provider = field(connection, workspace_id, "provider").value_or("google");
        auto calendar = field(connection, workspace_id, "calendar_id");
        if (!calendar)
            return fail("no calendar bound");
        calendar_id = *calendar;
        // Only work queued for the bound provider and calendar survives.
        (void)connection.execute("DELETE FROM extcal_tombstones WHERE workspace_id = ?1 AND (origin IS NULL OR calendar_id IS NOT ?2 OR provider IS NOT ?3)",
            workspace_id, calendar_id, provider); // retried next round
        // Retried next round.
        (void)connection.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1 AND (calendar_id IS NOT ?2 OR provider IS NOT ?3 "
                                 "OR entry_id NOT IN (SELECT id FROM calendar_entries))",
            workspace_id, calendar_id, provider);
        // Withdraws consents that were queued before the setting changed. This has to come before
        // the lists are read, or they would still be picked up for this round.
        if (writeback_pref(connection, workspace_id) == "never") {
            auto dropped = drop_consented_queue(connection, workspace_id);
            if (dropped > 0)
                debug::logf("CAL-WB: {} is set to never - {} waiting consented change(s) dropped", workspace_id, dropped);
        }
        with_applying(connection, [&] { return settle_guarded(connection, workspace_id); });
        // The setting and the "readonly" mark affect new and edited local entries only; queued
        // deletes and consented changes are read further down in either case.
        if (exports_local(connection, workspace_id)) {
            if (!field(connection, workspace_id, "readonly")) {
                // Done once per workspace, recorded by the field set right after. It stands before
                // `dirty_exports`, so the rows it queues again can go out in this round.
                if (provider == "ms" && !field(connection, workspace_id, "msseriesfix")) {
                    auto requeued = requeue_local_series(connection, workspace_id, account, mine);
                    kv_set(connection, k(workspace_id, "msseriesfix"), "1");
                    if (requeued > 0)
                        debug::logf("extcal: push {} - {} repeating entr(ies) kept in Tovelin until now re-queued for Outlook", workspace_id, requeued);
                }
                dirty = TV_TRY(dirty_exports(connection, workspace_id, account, mine, provider, calendar_id));
            }
        } else {
            // The count only serves the log when exports are switched off; rows it could not settle are settled next round.
            (void)settle_authored_backlog(connection, workspace_id, account, mine);
        }
        tombstones = TV_TRY(tombstone_list(connection, workspace_id, provider, calendar_id));
        changes = TV_TRY(consented_list(connection, workspace_id, provider, calendar_id));
    }
    // Leaves before asking for a token, so an idle workspace causes no request at this point.
    if (dirty.empty() && tombstones.empty() && changes.empty())
        return std::uint64_t { 0 };
    debug::logf("extcal: push {} - {} dirty, {} tombstones, {} consented", workspace_id, dirty.size(), tombstones.size(), changes.size());

    auto token = TV_TRY(access_token(app, workspace_id));
    PushRound round(app, workspace_id, provider, calendar_id, token, account);
    // The order matters when a limit is hit: deletes and consented changes go first, and the
    // exports are what waits. Each stage stores its results as it goes, so an error from the
    // exports does not undo the earlier two, though their count is then not returned.
    round.deletes(tombstones);
    round.consented(changes);
    TV_TRY_VOID(round.exports(dirty));
    // The earlier strikes are forgotten only on proof that the provider accepts work again. A
    // round that changed nothing proves nothing and leaves them in place.
    if (!round.rate_limited() && round.changes() > 0)
        push_cooldown_clear(owner, workspace_id);
    return round.changes();
}

// Pushes first, so that the pull that follows already sees what was just sent. A failed push is
// logged and does not keep the pull from running; a failed pull is the caller's error, even when
// the push had sent something.
Result<std::uint64_t> sync_now(App& app, std::string const& workspace_id)
{
    debug::logf("extcal: sync-now {}", workspace_id);
    // Serves the log alone, and a failure in it is ignored. The guard ends with this block, as it
    // must, because the push and the pull take the lock themselves.
    if (auto* state = app.try_state<DbState>()) {
        if (auto guard = state->db.lock_or_error()) {
            if (auto statement = guard->connection().prepare("SELECT type, COALESCE(sync_state,'null'), COUNT(*) FROM calendar_entries "
                                                             "WHERE workspace_id = ?1 GROUP BY type, sync_state");
                statement && statement->bind_all(workspace_id)) {
                std::string items;
                for (;;) {
                    auto stepped = statement->step();
                    if (!stepped || !*stepped)
                        break;
                    if (statement->column_type(0) != sql::ColumnType::Text)
                        continue;
                    if (!items.empty())
                        items += ", ";
                    items += fmt::format("{}/{}={}", statement->column_text(0), statement->column_text(1), statement->column_i64(2));
                }
                debug::logf("extcal: entry states \u2014 {}", items);
            }
        }
    }
    std::uint64_t pushed = 0;
    if (auto result = push_workspace(app, workspace_id))
        pushed = *result;
    else
        debug::logf("extcal: sync-now push failed \u2014 {}", result.error());
    auto pulled = sync_workspace(app, workspace_id);
    if (!pulled) {
        debug::logf("extcal: sync-now pull failed \u2014 {}", pulled.error());
        return fail(pulled.error());
    }
    // Two changes pushed and three rows pulled give 5. The event is sent just for a sum above 0,
    // so listeners do not reload after a round that changed nothing.
    auto sum = pushed + *pulled;
    if (sum > 0)
        app.emit("calendar-changed", nullptr);
    return sum;
}

} // namespace tovelin::extcal
