/*
 * Runs whole pull rounds against a scripted Graph service and the fixture's database, then
 * compares rows, settings, log lines and the requests sent. A round reads the delta, from the
 * stored link or over a date window, completes occurrences from their masters, writes rows in
 * slices and asks Graph about rows that seem gone. The link and markers it stores decide how the
 * next round reads, so tests with several rounds depend on their order. Some tests also change the
 * calendar link while a round runs on another thread, to pin down what may still be written.
 */
#include "extcal/extcal_ms_items.h"
#include "extcal/extcal_ms_pull.h"

#include "extcal_ms_fixture.h"
#include "support/lock_pause.h"

#include "extcal/extcal_pull.h"

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <string>
#include <vector>

namespace tovelin::testing {
namespace {

    using json = nlohmann::json;
    using namespace std::chrono_literals;

    // Gives an empty text when no line carries the tag, so a comparison fails with a message
    // instead of reading past an empty list.
    std::string last_line(std::string const& tag)
    {
        auto lines = log_lines(tag);
        return lines.empty() ? std::string() : lines.back();
    }
    // Counts matching lines, not matches within a line, so a test can require that something was
    // logged exactly once.
    std::size_t lines_with(std::string const& text)
    {
        auto lines = log_lines();
        return static_cast<std::size_t>(std::ranges::count_if(lines, [&](std::string const& line) { return line.find(text) != std::string::npos; }));
    }
    bool logged(std::string const& text) { return lines_with(text) > 0; }

    // Adds the seed data and row lookups that the round tests share. Tests reach a round through
    // pull() of the base fixture and judge it by the rows and settings it leaves.
    class ExtcalMsPull : public MsLinkFixture {
    public:
        // A series S ("Standup") with two occurrences that carry no subject, and one single event.
        void seed_series()
        {
            put_events(json::array({ titled("s1", "Lunch", 20, 12), master("S", "Standup", 20), occurrence("o1", "S", 20), occurrence("o2", "S", 21) }));
        }
        std::string title_of(std::string const& external_id)
        {
            return text("SELECT title FROM calendar_entries WHERE external_id = '" + external_id + "'");
        }
        // An import of this account in the bound calendar (as an earlier round left it).
        void stored_import(std::string const& row_id, std::string const& external_id, std::int64_t start)
        {
            // The row is marked as synced, with origin 'provider' and creator acct-1, and it ends
            // 30 minutes after its start. The sweep tests below rely on such rows being candidates
            // when a full read does not return them.
            exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, sync_state, created_by, external_provider, "
                 "external_id, external_origin, external_calendar_id) VALUES ('"
                + row_id + "', 'local', '" + W + "', 'event', 'old', " + std::to_string(start) + ", " + std::to_string(start + 1800)
                + ", 'synced', 'acct-1', 'ms', '" + external_id + "', 'provider', 'cal1')");
        }
    };

    // The delta gives o1 and o2 without a subject, so their titles prove that the master was kept
    // long enough to be used, even though it must not become a row itself.
    TEST_F(ExtcalMsPull, AFullRoundWritesOccurrencesWithTheirMastersTitleAndNeverTheMaster)
    {
        seed_series();
        // Two items a page split the four events over two requests, so the master and an
        // occurrence can arrive on different pages and must still be joined.
        graph_post("page-size", { { "size", 2 } });
        auto result = pull();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(count("external_id = 'S'"), 0) << "a series master is never a row";
        EXPECT_EQ(title_of("o1"), "Standup");
        EXPECT_EQ(title_of("o2"), "Standup");
        EXPECT_EQ(text("SELECT prov_series FROM calendar_entries WHERE external_id = 'o1'"), "S");
        EXPECT_EQ(title_of("s1"), "Lunch");
        EXPECT_EQ(text("SELECT COALESCE(prov_series, '-') FROM calendar_entries WHERE external_id = 's1'"), "-");
        // 2027-01-20T12:00:00Z = 1,800,000,000 (2027-01-15T08:00Z) + 5 days 4 hours = 1,800,000,000 + 446,400.
        EXPECT_EQ(text("SELECT start_unix FROM calendar_entries WHERE external_id = 's1'"), "1800446400");
        // Three rows written; the instances repeat two occurrences the delta already brought.
        EXPECT_EQ(*result, 3u);

        auto deltas = delta_requests();
        ASSERT_EQ(deltas.size(), 2u) << "two pages of two items";
        // The window runs from 90 days before to 365 days after 2027-01-15T08:00Z. Both ends are
        // sent in UTC, and the Prefer header makes Graph answer in UTC too, which the time parsing
        // relies on.
        EXPECT_EQ(deltas[0]["query"]["startDateTime"], "2026-10-17T08:00:00Z");
        EXPECT_EQ(deltas[0]["query"]["endDateTime"], "2028-01-15T08:00:00Z");
        EXPECT_EQ(deltas[0]["headers"]["prefer"], "outlook.timezone=\"UTC\"");
        // A full round reads the instances of S although both occurrences came with the delta, as
        // the plan for full rounds lists every master. One request for the series is enough.
        auto instances = service.requests_to("GET", "/v1.0/me/calendars/cal1/events/S/instances");
        ASSERT_EQ(instances.size(), 1u);
        EXPECT_EQ(instances[0]["headers"]["prefer"], "outlook.timezone=\"UTC\"");

        // The whole link is stored, not the bare token, so the next round can request it as it
        // stands.
        EXPECT_TRUE(setting(W, "sync_cursor").starts_with(service.base() + "/v1.0/me/calendars/cal1/calendarView/delta?$deltatoken="));
        EXPECT_EQ(setting(W, "attfix"), "1");
        EXPECT_EQ(setting(W, "msmasterfix"), "1");
        // The four items are s1, the master and its two occurrences. The master is counted as read
        // but not as applied, which leaves three.
        EXPECT_NE(last_line("extcal: ms pull").find(std::string("extcal: ms pull ") + W + " - 4 items, 2 series instances, 3 applied, full"), std::string::npos)
            << last_line("extcal: ms pull");
    }

    TEST_F(ExtcalMsPull, TheNextRoundContinuesFromTheDeltaLinkAndARefusedLinkCostsOneFullRead)
    {
        seed_series();
        ASSERT_TRUE(pull());
        put_events(json::array({ titled("s1", "Long lunch", 20, 12) }));
        // Forgets the requests of the round before, so the sizes checked below belong to one
        // round.
        service.reset();
        auto second = pull();
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(title_of("s1"), "Long lunch");
        auto deltas = delta_requests();
        ASSERT_EQ(deltas.size(), 1u);
        EXPECT_TRUE(deltas[0]["query"].contains("$deltatoken"));
        EXPECT_TRUE(last_line("extcal: ms pull").ends_with("incremental")) << last_line("extcal: ms pull");

        // From here the stored link is refused. The round must fall back to the date window by
        // itself: one request with the token, then one with startDateTime, and the result still
        // counts as a success.
        graph_post("refuse-delta-links", json::object());
        put_events(json::array({ titled("s2", "Late", 22) }));
        service.reset();
        auto third = pull();
        ASSERT_TRUE(third) << third.error();
        deltas = delta_requests();
        ASSERT_EQ(deltas.size(), 2u);
        EXPECT_TRUE(deltas[0]["query"].contains("$deltatoken"));
        EXPECT_TRUE(deltas[1]["query"].contains("startDateTime"));
        EXPECT_TRUE(last_line("extcal: ms pull").ends_with("full")) << last_line("extcal: ms pull");
        EXPECT_EQ(title_of("s2"), "Late");
    }

    // The stored link is followed only if attfix exists, whatever its value, and msmasterfix is
    // exactly "1". Anything else forces a full read even though the link itself is still good.
    TEST_F(ExtcalMsPull, TheMarkersDecideWhetherTheStoredLinkIsUsed)
    {
        seed_series();
        ASSERT_TRUE(pull());
        auto cursor = setting(W, "sync_cursor");
        struct Case {
            std::optional<std::string> attfix;
            std::optional<std::string> masterfix;
            bool incremental;
        };
        for (auto const& [attfix, masterfix, incremental] : std::vector<Case> {
                 { "1", "1", true },
                 { "", "1", true }, // any stored value counts, even an empty text
                 { std::nullopt, "1", false },
                 { "1", "try1", false },
                 { "1", std::nullopt, false },
             }) {
            // Both markers go first, so that an empty value in the table means an absent key and
            // not one left by the previous case.
            exec("DELETE FROM app_settings WHERE key IN ('extcal." + std::string(W) + ".attfix', 'extcal." + W + ".msmasterfix')");
            if (attfix)
                set(W, "attfix", *attfix);
            if (masterfix)
                set(W, "msmasterfix", *masterfix);
            set(W, "sync_cursor", cursor);
            service.reset();
            ASSERT_TRUE(pull());
            auto deltas = delta_requests();
            ASSERT_FALSE(deltas.empty());
            EXPECT_EQ(deltas[0]["query"].contains("$deltatoken"), incremental) << attfix.value_or("<none>") << " / " << masterfix.value_or("<none>");
            // Each round stores a new link, so the next case must start from the one just written.
            cursor = setting(W, "sync_cursor");
        }
    }

    // A refused delta is returned as an error with the HTTP status and at most 300 characters of
    // the body, and it stores no link. Only the two replies that speak of missing permission
    // change the link's status to needs_reauth; a 500 or 503 leaves it connected, as a later round
    // may succeed.
    TEST_F(ExtcalMsPull, ARefusedDeltaEndsTheRoundWithItsStatusAndCutBody)
    {
        std::string long_body;
        for (int at = 0; at < 1000; ++at)
            long_body += "é"; // two bytes each: the cut counts characters
        struct Case {
            int status;
            std::string body;
            bool reauth;
        };
        // The 410 row has no stored link to give up, unlike the refused link in the test above, so
        // reading again from the window would only repeat the same request.
        for (auto const& [status, body, reauth] : std::vector<Case> {
                 { 403, R"({"error":{"code":"Authorization_RequestDenied","message":"Insufficient privileges"}})", true },
                 { 401, R"({"error":{"message":"insufficient scope"}})", true },
                 { 500, R"({"error":{"code":"generalException"}})", false },
                 { 410, "gone for good", false }, // a full round: no restart
                 { 503, long_body, false },
             }) {
            set(W, "status", "connected");
            // Clears the recorded requests and any reply left from the case before; the reply
            // scripted next serves one request only.
            service.reset();
            service.script_text("GET", "/v1.0/me/calendars/cal1/calendarView/delta", status, body, 1);
            auto result = pull();
            ASSERT_FALSE(result) << status;
            EXPECT_EQ(result.error(), fmt::format("graph delta HTTP {}: {}", status, debug::truncate_utf8(body, 300)));
            EXPECT_EQ(setting(W, "status"), reauth ? "needs_reauth" : "connected") << status;
            if (reauth) {
                EXPECT_TRUE(logged(fmt::format("-> needs_reauth (Outlook pull HTTP {} - permission missing)", status))) << status;
            }
            EXPECT_EQ(setting(W, "sync_cursor"), "<absent>");
        }
        // 300 characters of two bytes each are 600 bytes. A cut by bytes would keep only 150 of
        // them and could split a character.
        EXPECT_EQ(debug::truncate_utf8(long_body, 300).size(), 600u);
    }

    // A removal in the delta is only a hint, because an event moved to another calendar is
    // reported as removed too. Each id is therefore asked twice, in the bound calendar (c) and in
    // the whole mailbox (m), and the row goes only if both answer 404. For r1 both do; for r2 the
    // mailbox answers 200, so its row stays.
    TEST_F(ExtcalMsPull, RemovalsAreDeletedOnlyWhenGraphConfirmsThem)
    {
        put_events(json::array({ titled("r1", "Going", 20), titled("r2", "Staying", 21) }));
        ASSERT_TRUE(pull());
        ASSERT_EQ(count("external_id IN ('r1', 'r2')"), 2);
        remove_events({ "r1", "r2" });
        service.reset();
        // r1 is gone everywhere; r2 moved to another calendar of the mailbox.
        service.script("POST", "/v1.0/$batch", 200,
            json { { "responses", json::array({ { { "id", "0c" }, { "status", 404 } }, { { "id", "0m" }, { "status", 404 } }, { { "id", "1c" }, { "status", 404 } },
                                      { { "id", "1m" }, { "status", 200 } } }) } },
            1);
        auto result = pull();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(count("external_id = 'r1'"), 0);
        EXPECT_EQ(count("external_id = 'r2'"), 1);
        EXPECT_TRUE(logged(std::string("extcal: ms pull ") + W + " - 0 Tovelin entr(ies) and 1 import(s) removed in Outlook, confirmed and removed here"));
        // The deletion counts as the one applied change; the removal that was kept counts for
        // nothing.
        EXPECT_EQ(*result, 1u);
        EXPECT_EQ(setting(W, "msmasterfix"), "try0") << "a removal still found present leaves the round unclean";
        auto batches = service.requests_to("POST", "/v1.0/$batch");
        ASSERT_EQ(batches.size(), 1u);
        auto requests = json::parse(batches[0]["body"].get<std::string>())["requests"];
        // The number in a sub-request's id is the suspect's position and the letter is the form,
        // so requests 0 and 1 both concern r1.
        EXPECT_EQ(requests[0]["url"], "/me/calendars/cal1/events/r1?$select=id");
        EXPECT_EQ(requests[1]["url"], "/me/events/r1?$select=id");
    }

    // Links in a reply are followed with the account's token, so their host is checked at each
    // place where one enters: a next link, a delta link about to be stored, and one read back from
    // the settings.
    TEST_F(ExtcalMsPull, TheTokenGoesToGraphOnly)
    {
        auto elsewhere = std::string("http://127.0.0.2:9/v1.0/me/calendars/cal1/calendarView/delta?$deltatoken=1.0.0");
        // A next link to another host ends the round before anything is sent there.
        service.script("GET", "/v1.0/me/calendars/cal1/calendarView/delta", 200, json { { "value", json::array() }, { "@odata.nextLink", elsewhere } }, 1);
        // A foreign next link is an error and not the end of the list, since stopping quietly
        // would pass off a partial read as a complete one.
        auto refused = pull();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "graph delta next link outside Microsoft Graph");

        // A delta link to another host is not stored; a stored one is not followed.
        service.script("GET", "/v1.0/me/calendars/cal1/calendarView/delta", 200, json { { "value", json::array() }, { "@odata.deltaLink", elsewhere } }, 1);
        // With a foreign delta link the round still succeeds, as its items are complete. Only the
        // link is dropped, which costs a full read next time.
        ASSERT_TRUE(pull());
        EXPECT_EQ(setting(W, "sync_cursor"), "<absent>");
        set(W, "sync_cursor", elsewhere);
        set(W, "attfix", "1");
        set(W, "msmasterfix", "1");
        service.reset();
        // Both markers are set above so that they allow the stored link. Its host is then the only
        // reason left for reading the window.
        ASSERT_TRUE(pull());
        auto deltas = delta_requests();
        ASSERT_EQ(deltas.size(), 1u);
        EXPECT_TRUE(deltas[0]["query"].contains("startDateTime")) << "the window is read instead";
    }

    // An entry made here and exported is deleted here once Graph confirms that it is gone, and its
    // rows in calendar_overrides must go with it, or they would point to a master that no longer
    // exists.
    TEST_F(ExtcalMsPull, AnOwnExportConfirmedGoneTakesItsChangedDatesAlong)
    {
        put_events(json::array({ titled("x1", "Exported", 20) }));
        ASSERT_TRUE(pull());
        // The switch is up while the origin changes, so the triggers do not take the update for a
        // user's edit.
        exec("UPDATE extcal_ctl SET applying = 1");
        exec("UPDATE calendar_entries SET external_origin = 'local' WHERE external_id = 'x1'");
        exec("UPDATE extcal_ctl SET applying = 0");
        auto row_id = text("SELECT id FROM calendar_entries WHERE external_id = 'x1'");
        exec("INSERT INTO calendar_overrides (id, master_id, occurrence_unix, action) VALUES ('ov', '" + row_id + "', 1, 'cancelled')");
        remove_events({ "x1" });
        // No batch reply is scripted, so the test service answers from its own events, where x1 no
        // longer exists.
        ASSERT_TRUE(pull());
        EXPECT_EQ(count("external_id = 'x1'"), 0);
        EXPECT_TRUE(logged(std::string("extcal: ms pull ") + W + " - 1 Tovelin entr(ies) and 0 import(s) removed in Outlook"));
        EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_overrides"), "0");
    }

    TEST_F(ExtcalMsPull, APoisonedDatabaseEndsTheRoundBeforeAnyRequest)
    {
        poison();
        // Calls the round directly. The lock is already poisoned, so the error has to come back as
        // a result, and no delta request may have gone out by then.
        auto result = extcal::ms_sync_workspace(*app, W, CALENDAR, std::nullopt, "token");
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
        EXPECT_TRUE(delta_requests().empty());
    }

    // A 429 for the whole batch says nothing about r1. No answer must not be read as "gone", so
    // the row stays, and try0 makes the next round a full one that looks again.
    TEST_F(ExtcalMsPull, AnUnansweredLookupDeletesNothing)
    {
        put_events(json::array({ titled("r1", "Going", 20) }));
        ASSERT_TRUE(pull());
        remove_events({ "r1" });
        service.script("POST", "/v1.0/$batch", 429, json { { "error", { { "code", "TooManyRequests" } } } }, 1);
        auto result = pull();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(count("external_id = 'r1'"), 1);
        EXPECT_EQ(setting(W, "msmasterfix"), "try0");
    }

    // A full read reports no removals, so rows it did not return become candidates and are put to
    // Graph like removals. Missing from the read proves little: "far" is stored here with a start
    // inside the window while Outlook now has it beyond the end, so it was not returned but still
    // exists.
    TEST_F(ExtcalMsPull, AFullReadSweepsRowsThatVanishedOnceGraphConfirms)
    {
        put_events(json::array({ titled("keep", "Here", 20) }));
        // "far" lives in Outlook beyond the window's end, so the read does not return it.
        put_events(json::array({ json { { "id", "far" }, { "subject", "Moved far out" },
            { "start", { { "dateTime", "2029-01-01T09:00:00.0000000" }, { "timeZone", "UTC" } } },
            { "end", { { "dateTime", "2029-01-01T10:00:00.0000000" }, { "timeZone", "UTC" } } } } }));
        // Rows an earlier round left: "vanished" is gone in Outlook, "far" still exists (outside the window).
        // 2027-01-25T00:00Z = 1,800,000,000 + 10 days - 8 hours = 1,800,835,200.
        stored_import("row-vanished", "vanished", 1'800'835'200);
        stored_import("row-far", "far", 1'800'835'200);
        auto result = pull();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(count("external_id = 'vanished'"), 0);
        EXPECT_EQ(count("external_id = 'far'"), 1);
        EXPECT_EQ(count("external_id = 'keep'"), 1);
        EXPECT_TRUE(logged(std::string("extcal: ms full-pull sweep ") + W + " - 1 of 2 candidate(s) confirmed gone and removed"));
        // Ids found present are remembered, so that later sweeps ask them after the others and
        // they do not use up the limited number of questions each time.
        EXPECT_EQ(setting(W, "msconfirm_present"), R"(["far"])");
        // This differs from a removal found present, which leaves try0: here a candidate that
        // answers "still there" is settled.
        EXPECT_EQ(setting(W, "msmasterfix"), "1") << "every candidate was decided";

        // The next full read asks the candidate found present last, and forgets it once it is no candidate.
        exec("DELETE FROM calendar_entries WHERE external_id = 'far'");
        set(W, "msmasterfix", "try1");
        // The marker try1 forces the full read, and only a sweep rewrites this list. With its row
        // deleted, "far" is no candidate any more and drops out.
        ASSERT_TRUE(pull());
        EXPECT_EQ(setting(W, "msconfirm_present"), "[]");
    }

    // The limit bounds the requests of one round. Of 250 rows, 200 are asked and deleted, and the
    // other 50 stay until a later round asks about them.
    TEST_F(ExtcalMsPull, AtMostTwoHundredSuspectsAreAskedARound)
    {
        put_events(json::array({ titled("s1", "One", 20) }));
        // Keeps the triggers quiet while 250 rows are seeded, so they look like rows written by a
        // round and not by a user.
        exec("UPDATE extcal_ctl SET applying = 1");
        for (int at = 0; at < 250; ++at)
            stored_import(fmt::format("row-{:03}", at), fmt::format("gone-{:03}", at), 1'800'835'200 + at);
        exec("UPDATE extcal_ctl SET applying = 0");
        auto result = pull();
        ASSERT_TRUE(result) << result.error();
        // 200 ids in two forms, 20 sub-requests a batch.
        EXPECT_EQ(service.requests_to("POST", "/v1.0/$batch").size(), 20u);
        EXPECT_EQ(count("external_id LIKE 'gone-%'"), 50);
        EXPECT_TRUE(logged(std::string("extcal: ms full-pull sweep ") + W + " - 200 of 250 candidate(s) confirmed gone and removed"));
        // With no marker stored before, an unclean full round gives try1, so the next round is
        // full as well and can reach the remaining 50.
        EXPECT_EQ(setting(W, "msmasterfix"), "try1") << "the ids not asked leave the round unclean";
    }

    // The sweep deletes on the strength of what a read did not return, so it needs a read without
    // gaps and a known account. If either is missing it is skipped before any lookup is sent, and
    // the row stays.
    TEST_F(ExtcalMsPull, TheSweepWaitsForACompleteReadAndASignedInAccount)
    {
        put_events(json::array({ titled("s1", "One", 20) }));
        stored_import("row-vanished", "vanished", 1'800'835'200);
        struct Case {
            bool signed_in;
            bool series_fails;
            char const* line;
        };
        for (auto const& [signed_in, series_fails, line] : std::vector<Case> {
                 { false, false, "skipped - no signed-in account" },
                 { true, true, "skipped - the round was incomplete" },
             }) {
            // Empties the log, so a line found below was written by this case and not by the one
            // before.
            debug::testing::reset();
            // Without a stored link the round must read the window, and only such a full round
            // reaches the sweep.
            exec("DELETE FROM app_settings WHERE key LIKE 'extcal.%.sync_cursor'");
            ASSERT_TRUE(app->state<sync::SyncSession>().replace(
                signed_in ? std::optional(sync::SessionData { "token", "acct-1", "" }) : std::nullopt));
            service.reset();
            // The delta itself succeeds here. One failed read of a series' instances is enough to
            // make the round incomplete, although pull() still returns a success.
            if (series_fails) {
                put_events(json::array({ master("S", "Standup", 20) }));
                service.script_text("GET", "/v1.0/me/calendars/cal1/events/S/instances", 503, "busy", 1);
            }
            ASSERT_TRUE(pull());
            EXPECT_TRUE(logged(std::string("extcal: ms full-pull sweep ") + W + " " + line)) << line;
            EXPECT_EQ(count("external_id = 'vanished'"), 1) << line;
            EXPECT_TRUE(service.requests_to("POST", "/v1.0/$batch").empty()) << line;
        }
        EXPECT_TRUE(logged(std::string("extcal: ms series instances not read for ") + W + " - instances HTTP 503: busy"));
        // It is try1 and not try2, so the signed-out round before it did not use up a try.
        EXPECT_EQ(setting(W, "msmasterfix"), "try1") << "an incomplete full read";
    }

    // Occurrences whose master is not in the delta get it by a separate read of the event. Two
    // occurrences of M share one request, and a failed read is not repeated or fatal: q1 is still
    // written, with the placeholder title.
    TEST_F(ExtcalMsPull, MastersMissingFromTheDeltaAreFetchedOnce)
    {
        // Two occurrences of a master the delta does not carry, one of a master nobody can read.
        put_events(json::array({ titled("M", "Planning", 19) }));
        put_events(json::array({ occurrence("p1", "M", 20), occurrence("p2", "M", 21), occurrence("q1", "lost", 22) }));
        auto result = pull();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(title_of("p1"), "Planning");
        EXPECT_EQ(title_of("p2"), "Planning");
        EXPECT_EQ(title_of("q1"), "(no title)");
        EXPECT_EQ(service.requests_to("GET", "/v1.0/me/events/M").size(), 1u);
        EXPECT_EQ(service.requests_to("GET", "/v1.0/me/events/lost").size(), 1u);
        // The header matters for times, and a master is read for its title, notes and attendees,
        // not for its times.
        EXPECT_TRUE(service.requests_to("GET", "/v1.0/me/events/M")[0]["headers"].value("prefer", "").empty()) << "masters are read without the UTC header";
        EXPECT_EQ(lines_with("extcal: ms master fetch failed"), 1u);
        EXPECT_TRUE(logged("extcal: ms master fetch failed for lost"));
    }

    // A pending series was made from an entry here, and its instances are still to be read. If
    // Outlook no longer has it, there is nothing left to read, so the id leaves the list and the
    // round stays clean. A 503 for the instances, as tested above, makes the round incomplete
    // instead.
    TEST_F(ExtcalMsPull, APendingSeriesThatIsGoneDoesNotMakeTheRoundIncomplete)
    {
        put_events(json::array({ titled("s1", "One", 20) }));
        // Series made from entries here, exported; Outlook has lost both.
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, sync_state, external_provider, external_id, external_origin) VALUES "
             "('e1', 'local', '" + std::string(W) + "', 'event', 'Ours', 'synced', 'ms', 'made-here', 'local'), ('e2', 'local', '" + W
            + "', 'event', 'Ours too', 'synced', 'ms', 'other', 'local')");
        set(W, "msseries", R"(["made-here","other"])");
        auto result = pull();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(lines_with("a series made from an entry here is gone in Outlook"), 2u);
        EXPECT_EQ(lines_with("instances not read"), 0u);
        // Both ids are dropped, and with the last one the setting itself disappears.
        EXPECT_EQ(setting(W, "msseries"), "<absent>");
        EXPECT_EQ(setting(W, "msmasterfix"), "1");
    }

    // What was read belongs to the old calendar, so after a rebinding no row, link or marker may
    // be written. Storing the link would make the newly bound calendar continue from the old one's
    // delta.
    TEST_F(ExtcalMsPull, ALinkChangedDuringTheRoundWritesNothing)
    {
        put_events(json::array({ titled("s1", "One", 20) }));
        // The reply is held back for 300 ms, which leaves time to change the calendar after the
        // request is recorded and before the round sees the answer.
        service.script("GET", "/v1.0/me/calendars/cal1/calendarView/delta", 200,
            json { { "value", json::array({ titled("s1", "One", 20) }) }, { "@odata.deltaLink", service.base() + "/v1.0/me/calendars/cal1/calendarView/delta?$deltatoken=9.0.0" } },
            1, json { { "delayMs", 300 } });
        auto round = std::async(std::launch::async, [&] { return pull(); });
        // Rebinding while the delta request is in flight.
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // Waits until the request has arrived: an earlier change would be seen at the start of the
        // round and test something else. The deadline keeps a round that never asks from hanging
        // the test.
        while (delta_requests().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        set(W, "calendar_id", "another");
        auto result = round.get();
        // A discarded round is not an error: it returns success with 0 applied.
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(*result, 0u);
        EXPECT_EQ(count("external_id = 's1'"), 0);
        EXPECT_EQ(setting(W, "sync_cursor"), "<absent>");
        EXPECT_EQ(setting(W, "attfix"), "<absent>");
        EXPECT_TRUE(logged(std::string("extcal: ms pull ") + W + " discarded - the link changed during the round"));
    }

    // The link is checked again between the lookup and the deletions. Both forms answer 404, so r1
    // would be deleted if the calendar had not changed while the batch was under way.
    TEST_F(ExtcalMsPull, ALinkChangedDuringTheLookupRemovesNothing)
    {
        put_events(json::array({ titled("r1", "Going", 20) }));
        ASSERT_TRUE(pull());
        remove_events({ "r1" });
        service.reset();
        service.script("POST", "/v1.0/$batch", 200,
            json { { "responses", json::array({ { { "id", "0c" }, { "status", 404 } }, { { "id", "0m" }, { "status", 404 } } }) } }, 1, json { { "delayMs", 300 } });
        auto round = std::async(std::launch::async, [&] { return pull(); });
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (service.requests_to("POST", "/v1.0/$batch").empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        set(W, "calendar_id", "another");
        auto result = round.get();
        ASSERT_TRUE(result) << result.error();
        EXPECT_EQ(count("external_id = 'r1'"), 1);
        EXPECT_TRUE(logged(std::string("extcal: ms pull ") + W + " - link changed before the sweep; nothing removed"));
        // The "1" comes from the first round. An unclean end would have stored try0 here, but the
        // marker now belongs to another calendar's state.
        EXPECT_EQ(setting(W, "msmasterfix"), "1") << "no marker is written";
        EXPECT_FALSE(logged("series instances, 0 applied, incremental")) << "no summary line";
    }

    // The item the test names stops the round's write inside its slice, holding the lock, until
    // another thread waits for the lock: the test then reads as the calendar screen would.
    using MsApplyPause = LockPause;

    // A full round of 250 events, written a slice of APPLY_SLICE_ITEMS at a time (the fixture's
    // clock stands still, so no slice ends early), held inside its first slice.
    class MsSlicedPull : public ExtcalMsPull {
    protected:
        // Must be larger than APPLY_SLICE_ITEMS, or the round would end with its first slice and
        // nothing could happen between slices.
        static constexpr int EVENTS = 250;

        void SetUp() override
        {
            ExtcalMsPull::SetUp();
            auto events = json::array();
            // One event an hour, 24 a day, from day 16: m000 is at hour 0 of day 16 and m249 at
            // hour 9 of day 26, as 249 = 10 x 24 + 9.
            for (int i = 0; i < EVENTS; ++i)
                events.push_back(timed(fmt::format("m{:03}", i), 16 + i / 24, i % 24));
            put_events(events);
            // Comes before the trigger, whose body calls test_pause. If arming fails, the setup
            // ends here instead of leaving a trigger that cannot pause.
            ASSERT_NO_FATAL_FAILURE(MsApplyPause::arm(state().db));
            // m010 is the eleventh event put up, so the pause falls inside the first slice, with
            // some rows written and the lock still held.
            exec("CREATE TRIGGER pause AFTER INSERT ON calendar_entries WHEN NEW.external_id = 'm010' BEGIN SELECT test_pause(NEW.id); END;");
        }
        void TearDown() override
        {
            ExtcalMsPull::TearDown();
            // The pointer is static and would otherwise carry this test's database over into the
            // next test.
            MsApplyPause::db = nullptr;
        }

        // Runs the round on a worker, as the sync loop does, and waits (with a deadline) for it to
        // reach the pausing item.
        std::thread start_pull()
        {
            // The worker stores the result before it raises the flag, and the tests read pulled
            // only after finish() has seen the flag and joined.
            std::thread worker([this] {
                pulled = pull();
                finished = true;
            });
            // EXPECT and not ASSERT, because the function returns a value and the running thread
            // must reach the caller to be joined.
            EXPECT_TRUE(shell.run_until([] { return MsApplyPause::reached.load(); }, std::chrono::seconds(10)));
            return worker;
        }
        void finish(std::thread& worker)
        {
            // A wait that times out still goes on to join(), since destroying a thread that was
            // not joined would terminate the test program.
            EXPECT_TRUE(shell.run_until([&] { return finished.load(); }, std::chrono::seconds(20)));
            worker.join();
        }
        json listed() { return ok("list_entries", WEEK); }

        // Covers 15 days, from one day before 2027-01-15T08:00Z to 14 days after it. All 250
        // events, on days 16 to 26, fall inside, so the size of the list equals the number of rows
        // written.
        inline static json const WEEK { { "workspaceId", W }, { "startUnix", 1'800'000'000 - 86'400 }, { "endUnix", 1'800'000'000 + 14 * 86'400 },
            { "startDate", "2027-01-14" }, { "endDate", "2027-01-28" } };
        std::atomic<bool> finished { false };
        // Starts as an error, so a round that never ran cannot pass for a success.
        Result<std::uint64_t> pulled = fail("not run");
    };

    // The reader waits for the lock while the first slice is paused, and that wait is what lets
    // the slice go on. It must then get its turn before the second slice starts.
    TEST_F(MsSlicedPull, TheCalendarIsReadBetweenSlicesAndTheRoundLandsWhole)
    {
        auto worker = start_pull();
        // The week's read while the first slice holds the lock: it waits for that slice alone.
        auto during = listed();
        finish(worker);
        // Exactly one slice: fewer would mean that a half-written slice was visible, more that the
        // reader had to wait for later slices.
        EXPECT_EQ(during.size(), extcal::APPLY_SLICE_ITEMS);
        ASSERT_TRUE(pulled) << pulled.error();
        EXPECT_EQ(count("external_provider = 'ms'"), EVENTS);
        EXPECT_EQ(listed().size(), static_cast<std::size_t>(EVENTS));
        EXPECT_TRUE(setting(W, "sync_cursor").starts_with(service.base()));
    }

    // The link is checked again for each slice. Rows of the first slice are already committed and
    // stay, while the rest of the round is dropped.
    TEST_F(MsSlicedPull, ADisconnectBetweenSlicesStopsTheRestOfTheRound)
    {
        auto worker = start_pull();
        // Waits for the first slice, then unlinks before the next one.
        set(W, "status", "disconnected");
        finish(worker);
        EXPECT_EQ(count("external_provider = 'ms'"), static_cast<std::int64_t>(extcal::APPLY_SLICE_ITEMS));
        // The link is stored only after the last slice. Had it been saved earlier, the next round
        // would continue behind items that were never written.
        EXPECT_EQ(setting(W, "sync_cursor"), "<absent>");
        EXPECT_TRUE(logged("stopped part way - the link changed during the round"));
    }

} // namespace
} // namespace tovelin::testing
