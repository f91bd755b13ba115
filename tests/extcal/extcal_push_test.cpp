#include "extcal/extcal_push.h"
#include "extcal/extcal_round_gate.h"
#include "extcal_google_fixture.h"

#include <thread>

namespace tovelin::testing {
namespace {

    using nlohmann::json;

    // The Google link of the pull tests, with the stand-in's calendar written to by the push.
    class ExtcalPush : public GoogleLinkFixture {
    public:
        // Must name the same calendar as CALENDAR: requests are counted under this path, while
        // stand_in_event() builds its path from CALENDAR. A test that binds another calendar has
        // to spell out its own path.
        static constexpr char const* EVENTS = "/calendar/v3/calendars/person@example.com/events";

        // The number is of changes settled, not of requests. A PATCH repeated after a conflict
        // counts 1, an update answered 404 also counts 1 because the local row is then removed,
        // and a refused change counts 0.
        Result<std::uint64_t> push() { return extcal::push_workspace(*app, W); }

        // An entry made here; the calendar's trigger marks it for export.
        void own(std::string const& id, std::string const& title, std::string const& columns = "", std::string const& values = "")
        {
            // The extra columns and values are spliced in behind fixed ones, so both strings start
            // with a comma and list their items in the same order. Text goes in as raw SQL: a
            // title must not contain a single quote, and string values bring their own quotes.
            exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, created_by" + columns + ") VALUES ('" + id + "', 'acct-1', '"
                + std::string(W) + "', 'event', '" + title + "', 'acct-1'" + values + ")");
        }

        std::string entry(std::string const& id, std::string const& column)
        {
            // An unset column reads as the word NULL, so it can be joined with other values and
            // compared as text. This covers a null column in an existing row, not a missing row.
            return text("SELECT COALESCE(" + column + ", 'NULL') FROM calendar_entries WHERE id = '" + id + "'");
        }

        // Reads the event over HTTP with the workspace's stored token, so it shows what the
        // provider holds and not what the engine believes. Anything but a 200 gives a null json,
        // whose fields match no expected text. A deleted event is still answered, with the status
        // "cancelled".
        json stand_in_event(std::string const& id)
        {
            auto client = service.admin();
            httplib::Headers headers { { "Authorization", "Bearer " + setting(W, "access_token") } };
            auto got = client.Get((std::string("/calendar/v3/calendars/") + CALENDAR + "/events/" + id).c_str(), headers);
            return got && got->status == 200 ? json::parse(got->body) : json();
        }

        std::vector<json> writes(std::string const& method) { return service.requests_to(method, EVENTS); }
        // Takes GET as well, which is how the tests count the check that goes out before a write.
        std::vector<json> writes_to(std::string const& method, std::string const& id) { return service.requests_to(method, std::string(EVENTS) + "/" + id); }

        // An event pulled from the stand-in, then edited here and consented.
        std::string imported_and_consented(std::string const& id, std::string const& new_title)
        {
            // The order matters: the pull stores the provider's version and title, the edit makes
            // the local title differ from them, and only then is there a change to consent to.
            put_events(json::array({ timed(id, "Planning", "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z") }));
            // ASSERT macros return without a value, so a helper that returns a string has to use
            // EXPECT and goes on after a failure.
            EXPECT_TRUE(pull());
            auto entry_id = text("SELECT id FROM calendar_entries WHERE external_id = '" + id + "'");
            exec("UPDATE calendar_entries SET title = '" + new_title + "' WHERE id = '" + entry_id + "'");
            // The base carries the title as it was before the edit. It equals the pulled title, so
            // a later difference at the provider can be told from the person's own change.
            EXPECT_EQ(call("extcal_writeback_queue", { { "entryId", entry_id }, { "action", "update" }, { "fields", { "title" } }, { "base", { { "title", "Planning" } } } })
                          .text,
                "true");
            // Forgets the requests and log lines of the pull and the queueing, so a test that
            // starts from here counts only what its push causes.
            service.reset();
            debug::testing::reset();
            return entry_id;
        }
    };

    TEST_F(ExtcalPush, NothingQueuedSendsNothingAndAsksNoToken)
    {
        // An empty round is a success with the count 0, not an error, and it writes no push line
        // to the log.
        auto pushed = push();
        ASSERT_TRUE(pushed) << pushed.error();
        EXPECT_EQ(*pushed, 0u);
        EXPECT_TRUE(log_lines("extcal: push").empty());
        EXPECT_TRUE(service.requests_to("POST", "/token").empty());
    }

    TEST_F(ExtcalPush, ARoundIsSkippedWhileAnotherRunsOrTheCooldownLasts)
    {
        // Gives the round something to send. Without a waiting entry a count of 0 would not show
        // that the round was skipped.
        own("e1", "Dentist", ", start_unix, end_unix", ", 1800000000, 1800003600");
        {
            // The gate stays taken for as long as this object lives. The end of the block releases
            // it, so the next push gets past this check and is stopped by the cooldown instead.
            auto held = extcal::of(*app).round_begin(W);
            ASSERT_TRUE(held);
            EXPECT_EQ(*push(), 0u);
            EXPECT_EQ(log_lines(std::string("extcal: push ") + W + " skipped - round already in flight").size(), 1u);
        }
        extcal::push_cooldown_strike(extcal::of(*app), W);
        clock.advance(std::chrono::milliseconds(23'000)); // 60 s pause, 37 s left
        EXPECT_EQ(*push(), 0u);
        EXPECT_EQ(log_lines(std::string("extcal: push ") + W + " skipped - rate-limit cooldown 37s left").size(), 1u);
        EXPECT_TRUE(writes("POST").empty());
        // A skipped round leaves the entry dirty, so a later round can still export it.
        EXPECT_EQ(entry("e1", "sync_state"), "dirty");
    }

    TEST_F(ExtcalPush, EntriesMadeHereAreCreatedWithTheirDerivedTimesAndTitles)
    {
        // The id is used as the title too, so the expected summary identifies the request that
        // belongs to a case.
        struct Case {
            char const* id;
            std::string columns;
            std::string values;
            json start;
            json end;
            char const* summary;
        };
        // The last case keeps its own end: 1800001800 is 1800 seconds after the start, hence
        // 08:30. Its completed_at is set, and that alone puts the check mark before the title
        // sent.
        Case const cases[] = {
            // No end: one hour. 1800000000 is 2027-01-15T08:00:00Z.
            { "timed", ", start_unix, tz", ", 1800000000, 'Europe/Paris'", { { "dateTime", "2027-01-15T08:00:00+00:00" }, { "timeZone", "Europe/Paris" } },
                { { "dateTime", "2027-01-15T09:00:00+00:00" }, { "timeZone", "Europe/Paris" } }, "timed" },
            // A task with only a planned day is a whole day, 00:00 UTC to the next 00:00 UTC.
            { "planned", ", planned_date", ", '2024-05-02'", { { "date", "2024-05-02" } }, { { "date", "2024-05-03" } }, "planned" },
            { "done", ", start_unix, end_unix, completed_at, tz", ", 1800000000, 1800001800, 5, 'UTC'",
                { { "dateTime", "2027-01-15T08:00:00+00:00" }, { "timeZone", "UTC" } }, { { "dateTime", "2027-01-15T08:30:00+00:00" }, { "timeZone", "UTC" } },
                "\u2713 done" },
        };
        for (auto const& each : cases)
            own(each.id, each.id, each.columns, each.values);
        // Has neither a start nor a planned day, so no times can be derived for it. It is the
        // fourth row here, yet only three are sent and counted.
        own("timeless", "timeless");

        auto pushed = push();
        ASSERT_TRUE(pushed) << pushed.error();
        EXPECT_EQ(*pushed, 3u);
        auto posts = writes("POST");
        ASSERT_EQ(posts.size(), 3u);
        for (auto const& each : cases) {
            SCOPED_TRACE(each.id);
            auto external = entry(each.id, "external_id");
            // Finds the request by its summary, so the test does not depend on the order in which
            // the round sends the entries.
            auto sent = std::find_if(posts.begin(), posts.end(), [&](json const& r) { return json::parse(r["body"].get<std::string>())["summary"] == each.summary; });
            ASSERT_NE(sent, posts.end());
            auto body = json::parse((*sent)["body"].get<std::string>());
            EXPECT_EQ(body["start"], each.start);
            EXPECT_EQ(body["end"], each.end);
            // Keys go out sorted; no notes, no rule.
            EXPECT_EQ((*sent)["body"].get<std::string>().find("\"end\""), 1u);
            // After the create the row carries its link: the origin "local" marks the event as one
            // of ours, and the calendar id records which calendar holds it. Later deletes and
            // updates are decided by these values.
            EXPECT_EQ(entry(each.id, "sync_state") + "|" + entry(each.id, "external_origin") + "|" + entry(each.id, "external_calendar_id") + "|"
                    + entry(each.id, "external_provider"),
                std::string("synced|local|") + CALENDAR + "|google");
            EXPECT_EQ(entry(each.id, "etag"), stand_in_event(external)["etag"].get<std::string>());
        }
        // An entry without times is set aside as local_only and does not stay dirty, so it is not
        // tried again in each round.
        EXPECT_EQ(entry("timeless", "sync_state"), "local_only");
        // Settled: a second round has nothing to send.
        service.reset();
        EXPECT_EQ(*push(), 0u);
        EXPECT_TRUE(writes("POST").empty());
    }

    TEST_F(ExtcalPush, AnEditedExportIsPatchedAndItsAnswerSettlesTheRow)
    {
        own("e1", "Dentist", ", start_unix, end_unix, notes", ", 1800000000, 1800003600, 'Bring the card'");
        ASSERT_EQ(*push(), 1u);
        auto external = entry("e1", "external_id");
        EXPECT_EQ(stand_in_event(external)["description"], "Bring the card");

        // Changes the title and both times but not the notes. The start moves by 7200 seconds,
        // from 08:00 to 10:00. No sync_state is set here: the trigger has to mark the row dirty,
        // which the next line checks.
        exec("UPDATE calendar_entries SET title = 'Dentist (moved)', start_unix = 1800007200, end_unix = 1800010800 WHERE id = 'e1'");
        ASSERT_EQ(entry("e1", "sync_state"), "dirty");
        service.reset();
        ASSERT_EQ(*push(), 1u);
        auto patches = writes_to("PATCH", external);
        ASSERT_EQ(patches.size(), 1u);
        // An update of our own export goes out without a condition on the version. Consented
        // changes to imported events differ: they carry if-match.
        EXPECT_FALSE(patches[0]["headers"].contains("if-match"));
        // Notes unchanged since the last send: no description key.
        EXPECT_EQ(log_lines("extcal: PATCH \"Dentist (moved)\" (end,start,summary) -> HTTP 200").size(), 1u);
        auto there = stand_in_event(external);
        EXPECT_EQ(there["summary"], "Dentist (moved)");
        EXPECT_EQ(there["start"]["dateTime"], "2027-01-15T10:00:00+00:00");
        // A patch is merged into the stored event, so a timed start is also checked for a
        // whole-day date beside its dateTime.
        EXPECT_FALSE(there["start"].contains("date"));
        EXPECT_EQ(entry("e1", "sync_state") + "|" + entry("e1", "etag"), "synced|" + there["etag"].get<std::string>());
    }

    TEST_F(ExtcalPush, ChangedNotesReplaceTheDescriptionOnlyWhileNobodyElseChangedIt)
    {
        own("e1", "Dentist", ", start_unix, end_unix, notes", ", 1800000000, 1800003600, 'Bring the card'");
        ASSERT_EQ(*push(), 1u);
        auto external = entry("e1", "external_id");

        // The provider still holds the description last sent, so the new notes may replace it. The
        // euro sign checks that text beyond ASCII arrives unchanged.
        exec("UPDATE calendar_entries SET notes = 'Bring the card and 20 €', title = 'Dentist!' WHERE id = 'e1'");
        ASSERT_EQ(*push(), 1u);
        EXPECT_EQ(stand_in_event(external)["description"], "Bring the card and 20 €");
        // prov_notes follows what the provider now holds. It is the reference that tells, at the
        // next change, whether someone else has edited the description.
        EXPECT_EQ(entry("e1", "prov_notes"), "Bring the card and 20 €");
        EXPECT_EQ(log_lines("CAL-NOTES: \"Dentist!\" - notes sent; the provider now holds \"Bring the card and 20 €\"").size(), 1u);

        // Someone changed the description in Google Calendar: the next note stays here.
        auto there = stand_in_event(external);
        // Edits a copy of the current event and puts it back whole, so the description is the only
        // content that differs from what was last sent.
        there["description"] = "Moved to room 2 - reception";
        put_events(json::array({ there }));
        exec("UPDATE calendar_entries SET notes = 'Bring the card', title = 'Dentist' WHERE id = 'e1'");
        service.reset();
        // Holding back the notes does not hold back the rest: the new title still goes out, so the
        // round counts 1.
        ASSERT_EQ(*push(), 1u);
        auto patch = json::parse(writes_to("PATCH", external).at(0)["body"].get<std::string>());
        EXPECT_FALSE(patch.contains("description"));
        EXPECT_EQ(stand_in_event(external)["description"], "Moved to room 2 - reception");
        EXPECT_EQ(log_lines("CAL-NOTES: \"Dentist\" - notes not sent, the description was changed in Google Calendar since Tovelin last sent it").size(), 1u);
    }

    TEST_F(ExtcalPush, TheQueuesFollowTheLinkBeforeAnythingIsSent)
    {
        std::string const w = W;
        // A delete queued for the calendar bound before, a consent for an entry deleted since, and one that still counts.
        exec("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES ('google', 'old', '" + w
            + "', 'local', 'previous@example.com')");
        put_events(json::array({ timed("g1", "Planning", "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z") }));
        ASSERT_TRUE(pull());
        auto entry_id = text("SELECT id FROM calendar_entries WHERE external_id = 'g1'");
        // The edit gives the consent something to send. It is queued with no base at all, which
        // the command accepts.
        exec("UPDATE calendar_entries SET title = 'Planning!' WHERE id = '" + entry_id + "'");
        ASSERT_EQ(call("extcal_writeback_queue", { { "entryId", entry_id }, { "action", "update" }, { "fields", { "title" } }, { "base", nullptr } }).text, "true");
        // Written straight into the table because no entry with this id exists, which is the state
        // left when an entry is deleted after the consent.
        exec("INSERT INTO extcal_writeback (entry_id, workspace_id, provider, external_id, calendar_id, fields, title, start_unix, end_unix, queued_at) "
             "VALUES ('vanished', '" + w + "', 'google', 'g9', '" + CALENDAR + "', 'title', 'x', 1, 2, 0)");
        own("e1", "Made here", ", start_unix, end_unix", ", 1800000000, 1800003600");

        // Write-back "never" drops the consent; exports off settle the entry made here.
        set(W, "writeback", "never");
        set(W, "export_local", "0");
        service.reset();
        auto pushed = push();
        ASSERT_TRUE(pushed) << pushed.error();
        EXPECT_EQ(*pushed, 0u);
        // The two counts are joined as text, so "00" means that both queues are empty.
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones") + text("SELECT COUNT(*) FROM extcal_writeback"), "00");
        // Two consents were waiting but the line counts one: the row of the vanished entry is not
        // part of this number.
        EXPECT_EQ(log_lines("CAL-WB: " + w + " is set to never - 1 waiting consented change(s) dropped").size(), 1u);
        // With exports off the dirty mark is cleared without a request. The entry counts as
        // settled although the provider never received it.
        EXPECT_EQ(entry("e1", "sync_state"), "synced");
        EXPECT_TRUE(writes_to("PATCH", "g1").empty());
        // Clearing these queues is local work. As nothing is left to send afterwards, the round
        // does not even ask for a token.
        EXPECT_TRUE(service.requests_to("POST", "/token").empty());
    }

    TEST_F(ExtcalPush, AnUpdateAnswerDecidesWhatBecomesOfTheRow)
    {
        struct Case {
            int status;
            char const* expected_state; // "<gone>" when the row was deleted
            bool strikes;
        };
        // 404 and 410 mean the event is gone, so the local row goes too. 422 refuses the content,
        // so the change is given up and the row settles. 503 may pass, so the row stays dirty for
        // another round. 429 and 403 also keep it dirty and start a pause.
        Case const cases[] = { { 404, "<gone>", false }, { 410, "<gone>", false }, { 422, "synced", false }, { 503, "dirty", false }, { 429, "dirty", true },
            { 403, "dirty", true } };
        for (auto const& each : cases) {
            SCOPED_TRACE(each.status);
            // The 429 case leaves a strike behind. Without this the first push of the 403 case
            // would be skipped and the entry would never be created.
            extcal::push_cooldown_clear(extcal::of(*app), W);
            // While applying is 1 the triggers treat a change as the engine's own, so clearing the
            // table queues no tombstones. It has to go back to 0, or the entry inserted next would
            // not be marked for export.
            exec("UPDATE extcal_ctl SET applying = 1; DELETE FROM calendar_entries; UPDATE extcal_ctl SET applying = 0");
            own("e1", "Dentist", ", start_unix, end_unix", ", 1800000000, 1800003600");
            ASSERT_EQ(*push(), 1u);
            auto external = entry("e1", "external_id");
            exec("UPDATE calendar_entries SET title = 'Changed' WHERE id = 'e1'");
            // Scripted only now because the path needs the id handed out by the first push. The
            // answer is used once.
            service.script("PATCH", std::string(EVENTS) + "/" + external, each.status, { { "error", { { "message", "no" } } } }, 1);
            debug::testing::reset();
            auto pushed = push();
            ASSERT_TRUE(pushed) << pushed.error();
            bool gone = std::string(each.expected_state) == "<gone>";
            EXPECT_EQ(*pushed, gone ? 1u : 0u);
            // The COALESCE stands outside the subquery, so a deleted row gives "<gone>" and not an
            // empty result. entry() could not tell this apart.
            EXPECT_EQ(text("SELECT COALESCE((SELECT sync_state FROM calendar_entries WHERE id = 'e1'), '<gone>')"), each.expected_state);
            // The local delete after a 404 is the engine's: no tombstone is queued for it.
            EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0");
            EXPECT_EQ(extcal::push_cooldown_left(extcal::of(*app), W) > 0, each.strikes);
            // Only 422 is logged as abandoned. For the other answers the change is either settled
            // by the local delete or still waiting.
            EXPECT_EQ(log_lines("extcal: patch REFUSED HTTP " + std::to_string(each.status) + " for \"Changed\" (all_day=false) - change abandoned").size(),
                each.status == 422 ? 1u : 0u);
        }
    }

    TEST_F(ExtcalPush, ACalendarThatRefusesWritesIsRecordedOnceAndExportsStop)
    {
        set(W, "calendar_id", "team@group.example.com");
        set(W, "calendar_name", "Team holidays");
        // Two entries are waiting, but the checks below expect one POST: the first refusal ends
        // the exports, so the second entry is not tried.
        own("e1", "One", ", start_unix, end_unix", ", 1800000000, 1800003600");
        own("e2", "Two", ", start_unix, end_unix", ", 1800000000, 1800003600");
        auto pushed = push();
        ASSERT_TRUE(pushed) << pushed.error();
        EXPECT_EQ(*pushed, 0u);
        // The mark holds the calendar's name, which is also the name used in the log line.
        EXPECT_EQ(setting(W, "readonly"), "Team holidays");
        EXPECT_EQ(service.requests_to("POST", "/calendar/v3/calendars/team@group.example.com/events").size(), 1u);
        // The refusal does not settle the entries. Both stay dirty, so the changes are not lost
        // while exports are stopped.
        EXPECT_EQ(text("SELECT group_concat(sync_state) FROM calendar_entries"), "dirty,dirty");
        EXPECT_EQ(log_lines(std::string("extcal: ") + W + " - Google Calendar says \"Team holidays\" is read-only").size(), 1u);
        // While the mark stays no export is tried.
        service.reset();
        EXPECT_EQ(*push(), 0u);
        EXPECT_TRUE(service.requests_to("POST", "/calendar/v3/calendars/team@group.example.com/events").empty());
    }

    TEST_F(ExtcalPush, AnExportDeletedHereIsDeletedThereAfterTheCheck)
    {
        own("e1", "Dentist", ", start_unix, end_unix", ", 1800000000, 1800003600");
        ASSERT_EQ(*push(), 1u);
        auto external = entry("e1", "external_id");
        // Deleted without the applying flag, so the trigger takes it for the person's own delete.
        // The tombstone keeps the origin "local", as the event was created from here.
        exec("DELETE FROM calendar_entries WHERE id = 'e1'");
        ASSERT_EQ(text("SELECT origin FROM extcal_tombstones"), "local");
        service.reset();
        ASSERT_EQ(*push(), 1u);
        // The event is read before the delete, and only for the fields that show its state and who
        // takes part.
        auto checks = writes_to("GET", external);
        ASSERT_EQ(checks.size(), 1u);
        EXPECT_EQ(checks[0]["query"]["fields"], "status,organizer,attendees");
        auto deletes = writes_to("DELETE", external);
        ASSERT_EQ(deletes.size(), 1u);
        // No query string means no sendUpdates: deleting one of our own exports does not ask
        // Google to mail guests, unlike a consented delete.
        EXPECT_EQ(deletes[0]["target"].get<std::string>().find('?'), std::string::npos);
        EXPECT_EQ(stand_in_event(external)["status"], "cancelled");
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0");
    }

    TEST_F(ExtcalPush, ARateLimitAtTheFirstCheckKeepsEveryDeleteAndEveryLaterPhase)
    {
        for (auto const* id : { "a", "b", "c" })
            exec(std::string("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES ('google', '") + id + "', '" + W
                + "', 'local', '" + CALENDAR + "')");
        own("e1", "Later export", ", start_unix, end_unix", ", 1800000000, 1800003600");
        // All three checks are set to answer 429, so the result does not depend on which tombstone
        // the round takes first.
        service.script("GET", std::string(EVENTS) + "/a", 429, { { "error", { { "message", "Rate Limit Exceeded" } } } });
        service.script("GET", std::string(EVENTS) + "/b", 429, { { "error", { { "message", "Rate Limit Exceeded" } } } });
        service.script("GET", std::string(EVENTS) + "/c", 429, { { "error", { { "message", "Rate Limit Exceeded" } } } });
        auto pushed = push();
        ASSERT_TRUE(pushed) << pushed.error();
        EXPECT_EQ(*pushed, 0u);
        // One delete was tried and reported for itself, and the other two were kept without a
        // request: 1 + 2 gives the 3 tombstones still there.
        EXPECT_EQ(log_lines("CAL-WB: delete of one of ours for").size(), 1u);
        EXPECT_EQ(log_lines("CAL-WB: 2 delete(s) kept for the next round - rate limited").size(), 1u);
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "3");
        // The limit stops the whole round, not just the deletes, so the entry waiting for export
        // is not posted.
        EXPECT_TRUE(writes("POST").empty());
        // The full 60 seconds are left because the test clock does not move by itself. Here the
        // strike comes from the check before the delete.
        EXPECT_EQ(extcal::push_cooldown_left(extcal::of(*app), W), 60u);
        EXPECT_EQ(log_lines(std::string("extcal: rate limited - pushes for ") + W + " paused 60s (strike 1)").size(), 1u);
    }

    TEST_F(ExtcalPush, AConsentedChangeIsSentAsAConditionalWriteAndSettled)
    {
        auto entry_id = imported_and_consented("g1", "Planning (room 4)");
        // Taken before the push, since the write itself gives the event a new version.
        auto before = stand_in_event("g1")["etag"].get<std::string>();
        ASSERT_EQ(*push(), 1u);
        auto patches = writes_to("PATCH", "g1");
        ASSERT_EQ(patches.size(), 1u);
        // An imported event can have guests, so Google is asked to notify them of the change.
        EXPECT_EQ(patches[0]["query"]["sendUpdates"], "all");
        EXPECT_EQ(patches[0]["headers"]["if-match"], before);
        // The body holds the consented field and nothing else, so times or notes that differ
        // locally are not sent along.
        EXPECT_EQ(json::parse(patches[0]["body"].get<std::string>()), (json { { "summary", "Planning (room 4)" } }));
        auto after = stand_in_event("g1");
        EXPECT_EQ(after["summary"], "Planning (room 4)");
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_writeback"), "0");
        // Both version columns move to the version created by this write, and prov_title takes the
        // title sent. The row then agrees with the provider, and the person's own change does not
        // look like a foreign one.
        EXPECT_EQ(entry(entry_id, "etag") + "|" + entry(entry_id, "prov_etag") + "|" + entry(entry_id, "prov_title"),
            after["etag"].get<std::string>() + "|" + after["etag"].get<std::string>() + "|Planning (room 4)");
        EXPECT_EQ(log_lines("CAL-WB: consented update sent for " + entry_id).size(), 1u);
    }

    TEST_F(ExtcalPush, AConflictIsReadOnceAndSentAgainOnlyWhenOtherFieldsChanged)
    {
        // A guest answered at the provider: a new version, the same title.
        auto entry_id = imported_and_consented("g1", "Planning (room 4)");
        auto answered = timed("g1", "Planning", "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z");
        answered["attendees"] = json::array({ json { { "email", "guest@example.com" }, { "responseStatus", "accepted" } } });
        put_events(json::array({ answered }));
        // The version after the guest's reply. The row still holds the older one from the pull, so
        // the first PATCH must fail its condition.
        auto current = stand_in_event("g1")["etag"].get<std::string>();
        ASSERT_EQ(*push(), 1u);
        auto patches = writes_to("PATCH", "g1");
        // The first PATCH carries the old version and gets 412. The event is then read again, its
        // title still matches the base, and the second PATCH goes out with the fresh version.
        ASSERT_EQ(patches.size(), 2u);
        EXPECT_EQ(patches[1]["headers"]["if-match"], current);
        EXPECT_EQ(log_lines("CAL-WB: consented update for " + entry_id + " - HTTP 412, but not in its fields (a reply, a description) - sent again").size(), 1u);
        EXPECT_EQ(stand_in_event("g1")["summary"], "Planning (room 4)");
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_writeback"), "0");
    }

    TEST_F(ExtcalPush, AConflictOnTheSameFieldsOrASecondConflictDropsTheConsent)
    {
        auto entry_id = imported_and_consented("g1", "Planning (room 4)");
        // The title was changed there too: the provider wins, nothing is sent.
        put_events(json::array({ timed("g1", "Planning (cancelled?)", "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z") }));
        ASSERT_EQ(*push(), 0u);
        // The one PATCH is the first attempt, refused for its old version. Reading the event again
        // shows a title other than the base "Planning", so no second attempt follows.
        EXPECT_EQ(writes_to("PATCH", "g1").size(), 1u);
        EXPECT_EQ(log_lines("CAL-WB: consented update for " + entry_id + " dropped - the provider changed the same fields since (it wins)").size(), 1u);
        EXPECT_EQ(stand_in_event("g1")["summary"], "Planning (cancelled?)");
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_writeback"), "0");

        // Two 412s in a row: the second drops the change.
        auto second = imported_and_consented("g2", "Review (moved)");
        // Scripted for two answers, because the first 412 alone leads to a repeat: the title has
        // not changed, so the conflict looks harmless.
        service.script("PATCH", std::string(EVENTS) + "/g2", 412, { { "error", { { "message", "Precondition Failed" } } } }, 2);
        ASSERT_EQ(*push(), 0u);
        // The first attempt and a single repeat. The limit of one repeat keeps a round from
        // looping on an event that changes all the time.
        EXPECT_EQ(writes_to("PATCH", "g2").size(), 2u);
        EXPECT_EQ(log_lines("CAL-WB: consented update for " + second + " dropped - HTTP 412 - ").size(), 1u);
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_writeback"), "0");
    }

    TEST_F(ExtcalPush, AConsentWithdrawnWhileTheCheckIsAnsweredIsNotSent)
    {
        auto entry_id = imported_and_consented("g1", "Planning (room 4)");
        // The check's answer is held back until the test has withdrawn the consent.
        service.script("GET", std::string(EVENTS) + "/g1", 200, json::object(), 1, json { { "delayMs", 3000 } });
        // Written by the other thread and read only after join(), so it needs no lock. It stays
        // empty if the round never stored a result.
        std::optional<Result<std::uint64_t>> pushed;
        std::thread round([&] { pushed = push(); });
        // Uses real time, not the test clock. The limit makes the test fail, not hang, if the
        // check is never sent.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Once the GET is recorded, the round has picked up the consent and is waiting for its
        // answer. The withdrawal below has to fall within the 3000 ms for which that answer is
        // held.
        while (writes_to("GET", "g1").empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        ASSERT_FALSE(writes_to("GET", "g1").empty());
        EXPECT_EQ(call("extcal_writeback_withdraw", { { "entryId", entry_id }, { "fields", { "title" } } }).text, "true");
        round.join();
        // Checks two things: that the thread stored a result, and that the result is not an error.
        ASSERT_TRUE(pushed && *pushed);
        EXPECT_EQ(**pushed, 0u);
        // The consent must therefore be looked up again after the check is answered. A round that
        // relied on the copy it read at the start would still send the PATCH.
        EXPECT_TRUE(writes_to("PATCH", "g1").empty());
        EXPECT_EQ(log_lines("CAL-WB: consented update for " + entry_id + " withdrawn mid-drain - not sent").size(), 1u);
        EXPECT_EQ(stand_in_event("g1")["summary"], "Planning");
    }

    TEST_F(ExtcalPush, ConsentedNotesGoOnlyOverTheDescriptionTheUserSaw)
    {
        struct Case {
            char const* name;
            char const* description_there; // the provider's description when the push runs
            bool sent;
        };
        Case const cases[] = { { "unchanged there", "Agenda: budget", true }, { "changed there since the consent", "Agenda: budget, hiring", false } };
        int round = 0;
        for (auto const& each : cases) {
            SCOPED_TRACE(each.name);
            // A new id for each case gives it an event and an entry of its own, so the settled
            // state of the first cannot affect the second.
            auto id = "n" + std::to_string(++round);
            auto event = timed(id, "Planning", "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z");
            event["description"] = "Agenda: budget";
            put_events(json::array({ event }));
            ASSERT_TRUE(pull());
            auto entry_id = text("SELECT id FROM calendar_entries WHERE external_id = '" + id + "'");
            // The local notes differ from the base in both cases. Only the provider's side decides
            // whether they are sent.
            exec("UPDATE calendar_entries SET notes = 'Agenda: budget, café ☕' WHERE id = '" + entry_id + "'");
            ASSERT_EQ(call("extcal_writeback_queue",
                          { { "entryId", entry_id }, { "action", "update" }, { "fields", { "notes" } }, { "base", { { "notes", "Agenda: budget" } } } })
                          .text,
                "true");
            // Runs after the consent and before the push, so the description changes behind the
            // person's back. With "Agenda: budget, hiring" it no longer equals the base, and the
            // notes are held back.
            if (std::string(each.description_there) != "Agenda: budget") {
                event["description"] = each.description_there;
                put_events(json::array({ event }));
            }
            service.reset();
            debug::testing::reset();
            ASSERT_TRUE(push());
            EXPECT_EQ(writes_to("PATCH", id).size(), each.sent ? 1u : 0u);
            EXPECT_EQ(stand_in_event(id)["description"], std::string(each.sent ? "Agenda: budget, café ☕" : each.description_there));
            EXPECT_EQ(log_lines("CAL-NOTES: the description of \"Planning\" changed in Google since the consent - the notes change stays in Tovelin").size(),
                each.sent ? 0u : 1u);
            // Either way the consent is settled: sent, or nothing left to send.
            EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_writeback WHERE entry_id = '" + entry_id + "'"), "0");
            // The person's own text stays in the entry even when it was not sent.
            EXPECT_EQ(entry(entry_id, "notes"), "Agenda: budget, café ☕");
        }
    }

    TEST_F(ExtcalPush, ADeleteAnswerSettlesOrKeepsTheTombstone)
    {
        struct Case {
            char const* origin;
            int status;
            char const* body;
            bool kept;
            std::uint64_t counted;
            char const* line;
        };
        // The origin decides how a refusal is taken. For a consented delete, a plain 403 is final
        // and drops the tombstone, while a rate-limit message or a 401 keeps it. For one of our
        // own exports, 403 and 400 keep it too. 404 and 410 mean the goal is reached, so they
        // count 1 for either origin.
        Case const cases[] = {
            { "provider", 403, R"({"error":{"message":"Rate Limit Exceeded"}})", true, 0, "kept for retry - HTTP 403" },
            { "provider", 403, R"({"error":{"message":"Forbidden"}})", false, 0, "dropped - refused: HTTP 403" },
            { "provider", 401, R"({})", true, 0, "kept for retry - HTTP 401" },
            { "provider", 404, R"({})", false, 1, "dropped - gone already in Google (HTTP 404)" },
            { "local", 403, R"({"error":{"message":"Forbidden"}})", true, 0, "kept for retry - HTTP 403" },
            { "local", 400, R"({})", true, 0, "kept for retry - HTTP 400" },
            { "local", 410, R"({})", false, 1, "dropped - gone already in Google (HTTP 410)" },
        };
        for (auto const& each : cases) {
            SCOPED_TRACE(std::string(each.origin) + " " + std::to_string(each.status) + " " + each.body);
            exec("DELETE FROM extcal_tombstones; INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES "
                 "('google', 'd1', '"
                + std::string(W) + "', '" + each.origin + "', '" + CALENDAR + "')");
            service.reset();
            service.script("GET", std::string(EVENTS) + "/d1", 200, json::object(), 1);
            service.script_text("DELETE", std::string(EVENTS) + "/d1", each.status, each.body, 1);
            debug::testing::reset();
            auto pushed = push();
            ASSERT_TRUE(pushed) << pushed.error();
            EXPECT_EQ(*pushed, each.counted);
            EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), each.kept ? "1" : "0");
            // The log words a delete by its origin, so the expected line is built from the same
            // value as the tombstone.
            std::string what = std::string(each.origin) == "provider" ? "consented delete" : "delete of one of ours";
            EXPECT_EQ(log_lines("CAL-WB: " + what + " for d1 " + each.line).size(), 1u);
            // The answer to a DELETE never strikes the cooldown.
            EXPECT_EQ(extcal::push_cooldown_left(extcal::of(*app), W), 0u);
        }
    }

    TEST_F(ExtcalPush, AConsentedDeleteTellsTheGuests)
    {
        put_events(json::array({ timed("g1", "Planning", "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z") }));
        ASSERT_TRUE(pull());
        auto entry_id = text("SELECT id FROM calendar_entries WHERE external_id = 'g1'");
        // A delete concerns the whole event, so it names no fields and gives no base.
        ASSERT_EQ(call("extcal_writeback_queue", { { "entryId", entry_id }, { "action", "delete" }, { "fields", json::array() }, { "base", nullptr } }).text, "true");
        service.reset();
        ASSERT_EQ(*push(), 1u);
        auto deletes = writes_to("DELETE", "g1");
        ASSERT_EQ(deletes.size(), 1u);
        // The person agreed to delete an event that came from the provider, so its guests are
        // told. Deletes of our own exports go without this parameter.
        EXPECT_EQ(deletes[0]["query"]["sendUpdates"], "all");
        EXPECT_EQ(stand_in_event("g1")["status"], "cancelled");
    }

    TEST_F(ExtcalPush, AChangeOfOneDateOfAGoogleSeriesIsNeverSentAsTheSeries)
    {
        // 4 January 2027 is a Monday and the rule repeats on Mondays, so 11 January at 09:00 is
        // the second date of the series.
        put_events(json::array({ json { { "id", "weekly" }, { "summary", "Team sync" }, { "start", { { "dateTime", "2027-01-04T09:00:00Z" } } },
            { "end", { { "dateTime", "2027-01-04T09:30:00Z" } } }, { "recurrence", json::array({ "RRULE:FREQ=WEEKLY;BYDAY=MO" }) } } }));
        ASSERT_TRUE(pull());
        auto series = text("SELECT id FROM calendar_entries WHERE external_id = 'weekly'");
        auto second = utc(2027, 1, 11, 9);
        // The person renames the date of 11 January only: it becomes that date's own change here.
        ok("update_entry",
            { { "id", series }, { "editScope", "this" }, { "occurrenceUnix", second },
                { "input", { { "type", "event" }, { "title", "Team sync (board room)" }, { "workspaceId", W }, { "startUnix", second }, { "endUnix", second + 1800 } } } });
        // The new title is stored as an override for that date, and the series row keeps its own.
        // This is why a consent for the series title has nothing to send.
        ASSERT_EQ(text("SELECT title FROM calendar_overrides WHERE master_id = '" + series + "'"), "Team sync (board room)");
        ASSERT_EQ(entry(series, "title"), "Team sync");

        struct Case {
            char const* name;
            json args;
            std::string reason;
        };
        // The first case names no date, so it can only be caught by comparing: the row's title
        // still equals the base. The other two name a date and are turned down for that reason.
        Case const cases[] = {
            { "the series row, for the changed date's title",
                { { "action", "update" }, { "fields", { "title" } }, { "base", { { "title", "Team sync" } } } },
                "update of " + series + " not queued - nothing of the series changed here (a change of one date stays in Tovelin)" },
            { "one date named", { { "action", "update" }, { "fields", { "title" } }, { "base", nullptr }, { "occurrenceUnix", second } },
                "update of " + series + " not queued - one date of a series; it stays in Tovelin" },
            { "one date's delete", { { "action", "delete" }, { "fields", json::array() }, { "base", nullptr }, { "occurrenceUnix", second } },
                "delete of " + series + " not queued - one date of a series; it stays in Tovelin" },
        };
        for (auto const& each : cases) {
            SCOPED_TRACE(each.name);
            debug::testing::reset();
            auto args = each.args;
            args["entryId"] = series;
            // Declining is a normal answer of "false", not a failed command. The reason is found
            // in the log only.
            EXPECT_EQ(call("extcal_writeback_queue", args).text, "false");
            EXPECT_EQ(log_lines("CAL-WB: " + each.reason).size(), 1u);
        }
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_writeback") + "|" + text("SELECT COUNT(*) FROM extcal_tombstones"), "0|0");
        service.reset();
        ASSERT_TRUE(push());
        EXPECT_TRUE(writes_to("PATCH", "weekly").empty());
        EXPECT_TRUE(writes_to("DELETE", "weekly").empty());
        EXPECT_EQ(stand_in_event("weekly")["summary"], "Team sync");

        // A change of the whole series still goes.
        exec("UPDATE calendar_entries SET title = 'Team sync (new room)' WHERE id = '" + series + "'");
        // Now the row's own title differs from the base, so the same request that was declined
        // above is accepted.
        EXPECT_EQ(call("extcal_writeback_queue", { { "entryId", series }, { "action", "update" }, { "fields", { "title" } }, { "base", { { "title", "Team sync" } } } })
                      .text,
            "true");
        ASSERT_TRUE(push());
        ASSERT_EQ(writes_to("PATCH", "weekly").size(), 1u);
        EXPECT_EQ(stand_in_event("weekly")["summary"], "Team sync (new room)");
    }

    TEST_F(ExtcalPush, EarlierExportsAreLookedUpOnceAndStampedWithTheCalendar)
    {
        put_events(json::array({ timed("p1", "Exported long ago", "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z"),
            timed("c1", "Cancelled there", "2026-03-02T09:00:00Z", "2026-03-02T10:00:00Z") }));
        calendar_post("cancel", { { "id", "c1" } });
        // Builds rows as an earlier export would have left them: linked and synced, but without a
        // calendar id. The applying flag keeps the trigger from marking them dirty, and x1 has no
        // event at the provider at all.
        for (auto const* id : { "p1", "c1", "x1" })
            exec(std::string("UPDATE extcal_ctl SET applying = 1; INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, "
                             "end_unix, created_by, external_provider, external_id, external_origin, sync_state) VALUES ('e-")
                + id + "', 'acct-1', '" + W + "', 'event', 'Old', 1800000000, 1800003600, 'acct-1', 'google', '" + id
                + "', 'local', 'synced'); UPDATE extcal_ctl SET applying = 0");
        service.reset();
        auto pushed = push();
        ASSERT_TRUE(pushed) << pushed.error();
        // Only the live event confirms that the entry belongs to this calendar. The cancelled one
        // and the unknown one stay without a calendar id.
        EXPECT_EQ(entry("e-p1", "external_calendar_id") + "|" + entry("e-c1", "external_calendar_id") + "|" + entry("e-x1", "external_calendar_id"),
            std::string(CALENDAR) + "|NULL|NULL");
        // The misses are stored together with the calendar they were looked up in, so the list is
        // tied to that calendar.
        EXPECT_EQ(json::parse(setting(W, "bfmisscal")), (json { { "cal", CALENDAR }, { "ids", { "c1", "x1" } } }));
        EXPECT_EQ(log_lines(std::string("CAL-WB: ") + W + " - 1 earlier export(s) confirmed in this calendar and stamped, 2 held by another").size(), 1u);
        for (auto const* id : { "p1", "c1", "x1" })
            EXPECT_EQ(writes_to("GET", id).size(), 1u) << id;

        // Known misses are not asked again; the stamped export is the export phase's again.
        exec("UPDATE calendar_entries SET title = 'Renamed' WHERE id = 'e-p1'");
        service.reset();
        ASSERT_EQ(*push(), 1u);
        EXPECT_TRUE(writes_to("GET", "c1").empty());
        EXPECT_TRUE(writes_to("GET", "x1").empty());
        EXPECT_EQ(stand_in_event("p1")["summary"], "Renamed");
    }

    TEST_F(ExtcalPush, SyncNowPushesThenPullsAndCountsBoth)
    {
        // Marks the place in the event stream, so that only events raised after it are looked at.
        auto mark = event_mark();
        auto answer = call("extcal_sync_now", { { "workspaceId", W } });
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.text, "0");
        EXPECT_EQ(log_lines(std::string("extcal: sync-now ") + W).size(), 1u);
        EXPECT_EQ(log_lines("extcal: entry states \u2014 ").size(), 1u);
        // With nothing pushed or pulled there is no change to announce, so no event is raised.
        EXPECT_TRUE(events_since(mark).empty());

        own("e1", "Dentist", ", start_unix, end_unix", ", 1800000000, 1800003600");
        debug::testing::reset();
        answer = call("extcal_sync_now", { { "workspaceId", W } });
        ASSERT_TRUE(answer.ok) << answer.text;
        // Only a lower limit is checked, as the number covers the push and the pull together.
        EXPECT_GE(std::stoi(answer.text), 1);
        // The entry is still listed as dirty, so the states are written to the log before the push
        // settles it.
        EXPECT_EQ(log_lines("extcal: entry states \u2014 event/dirty=1").size(), 1u);
        auto events = events_since(mark);
        EXPECT_NE(std::find(events.begin(), events.end(), "calendar-changed"), events.end());

        // A pull that fails fails the command after the push ran.
        service.script("GET", EVENTS, 500, { { "error", "down" } });
        own("e2", "Second", ", start_unix, end_unix", ", 1800000000, 1800003600");
        mark = event_mark();
        answer = call("extcal_sync_now", { { "workspaceId", W } });
        EXPECT_FALSE(answer.ok);
        EXPECT_NE(answer.text.find("events HTTP 500"), std::string::npos) << answer.text;
        // The push is not undone when the pull fails: the entry is exported and settled although
        // the command reports an error.
        EXPECT_EQ(entry("e2", "sync_state"), "synced");
        // A failed command raises no event, even though its push has already changed a row.
        EXPECT_TRUE(events_since(mark).empty());
    }

} // namespace
} // namespace tovelin::testing
