/*
 * Checks the decisions behind a Microsoft Graph calendar round without any HTTP: JSON items and
 * plain lists go in, and the resulting class, plan, order or event is compared with the expected
 * one. The first tests use no database, as the functions they call get all they work on as
 * arguments. The last ones run on the fixture's database, where the pending series of a workspace
 * are one JSON text and entries to send again are chosen by their columns. There, each use of db()
 * is followed by release() before a fixture helper touches the database again.
 */
#include "extcal/extcal_ms_items.h"

#include "extcal_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tovelin::testing {
namespace {

    using json = nlohmann::json;
    using Kind = extcal::MsItemClass::Kind;

    // An id that is empty or not text gives NoId. After that @removed outranks the type, a text
    // type outranks the recurrence, and only an item without a usable type is judged by
    // seriesMasterId and recurrence.
    TEST(ExtcalMsItems, EachDeltaItemHasOneClass)
    {
        // The series is expected only for an Event that names a non-empty seriesMasterId; a master
        // does not report itself as its own series.
        struct Case {
            json item;
            Kind kind;
            std::optional<std::string> series;
        };
        json recurrence { { "pattern", json::object() } };
        // Pairs of rows differ in one detail. @removed counts by being present, even with a null
        // value. An empty seriesMasterId is the same as none, so the recurrence makes that item a
        // master, while "S" in the same place makes it an Event. In the last row a numeric type
        // and a text recurrence are both ignored, which leaves Event.
        for (auto const& [item, kind, series] : std::vector<Case> {
                 { { { "id", "" } }, Kind::NoId, std::nullopt },
                 { { { "id", 7 } }, Kind::NoId, std::nullopt },
                 { { { "id", "a" }, { "@removed", { { "reason", "deleted" } } }, { "type", "seriesMaster" } }, Kind::Removed, std::nullopt },
                 { { { "id", "a" }, { "@removed", nullptr } }, Kind::Removed, std::nullopt },
                 { { { "id", "a" }, { "type", "seriesMaster" } }, Kind::SeriesMaster, std::nullopt },
                 { { { "id", "a" }, { "seriesMasterId", "" }, { "recurrence", recurrence } }, Kind::SeriesMaster, std::nullopt },
                 { { { "id", "a" }, { "seriesMasterId", "S" }, { "recurrence", recurrence } }, Kind::Event, "S" },
                 { { { "id", "a" }, { "type", "singleInstance" }, { "recurrence", recurrence } }, Kind::Event, std::nullopt },
                 { { { "id", "a" }, { "type", "occurrence" }, { "seriesMasterId", "S" } }, Kind::Event, "S" },
                 { { { "id", "a" }, { "type", 3 }, { "recurrence", "text" } }, Kind::Event, std::nullopt },
             }) {
            auto got = extcal::classify_ms_item(item);
            EXPECT_EQ(got.kind, kind) << item.dump();
            EXPECT_EQ(got.series, series) << item.dump();
        }
    }

    // Series C is seen through its occurrence alone, so it enters series_seen but not
    // masters_to_read: that list is drawn from the masters the delta itself carries.
    TEST(ExtcalMsItems, ThePlanReadsMastersWhoseOccurrencesDidNotCome)
    {
        std::vector<json> delta { { { "id", "A" }, { "type", "seriesMaster" } }, { { "id", "a1" }, { "type", "occurrence" }, { "seriesMasterId", "A" } },
            { { "id", "B" }, { "type", "seriesMaster" } }, { { "id", "A" }, { "type", "seriesMaster" } },
            { { "id", "c1" }, { "type", "occurrence" }, { "seriesMasterId", "C" } } };
        // On an incremental round A is left out because its occurrence a1 came along, and only B
        // still needs its instances read.
        auto incremental = extcal::ms_round_plan(delta, false);
        EXPECT_EQ(incremental.masters_to_read, (std::vector<std::string> { "B" }));
        EXPECT_EQ(incremental.series_seen, (std::set<std::string> { "A", "B", "C" }));
        // A full round reads the instances of A too, although a1 came along. A is in the delta
        // twice and must be listed once, or its instances would be requested twice.
        EXPECT_EQ(extcal::ms_round_plan(delta, true).masters_to_read, (std::vector<std::string> { "A", "B" }));
        EXPECT_TRUE(extcal::ms_round_plan({}, true).masters_to_read.empty());
    }

    // The marker counts full rounds that ended unclean. An unclean full round turns tryN into
    // try(N+1), and once that would reach 3 the marker becomes "1", so the repeats end: try1 gives
    // try2, try2 gives 1. A clean full round gives "1" at once, and an unclean incremental one
    // gives try0, which leaves all the tries ahead.
    TEST(ExtcalMsItems, TheRepeatMarkerSteps)
    {
        struct Case {
            std::optional<std::string> current;
            bool full, clean;
            std::optional<std::string> next;
        };
        // Text after "try" that is no usable number counts as zero tries, hence try1 next; "+1" is
        // still read as 1. No value is expected where a clean round finds "1" already stored, or
        // where a clean incremental round meets try0: only a full round may settle that one.
        for (auto const& [current, full, clean, next] : std::vector<Case> {
                 { "try2", true, false, "1" },
                 { "try1", true, false, "try2" },
                 { "try0", true, false, "try1" },
                 { "try+1", true, false, "try2" },
                 { std::nullopt, true, false, "try1" },
                 { "1", true, false, "try1" },
                 { "try", true, false, "try1" },
                 { "try-1", true, false, "try1" },
                 { "try4294967296", true, false, "try1" }, // does not fit 32 bits
                 { "try7", true, false, "1" },
                 { "1", true, true, std::nullopt },
                 { "tryx", true, true, "1" },
                 { std::nullopt, true, true, "1" },
                 { "1", false, false, "try0" },
                 { "try0", false, true, std::nullopt },
             }) {
            EXPECT_EQ(extcal::ms_heal_next(current, full, clean), next) << current.value_or("<none>") << " full " << full << " clean " << clean;
        }
    }

    // The own removals A and C lead, in list order, followed by the other removal B. r4 names A
    // again and c3 names B again, so both are skipped. Of the candidates, D comes before E,
    // although E is listed first, because E is in the set of ids found present earlier.
    TEST(ExtcalMsItems, SuspectsAreAskedOwnRemovalsFirstAndKnownPresentLast)
    {
        std::vector<extcal::RemovedRow> removed { { "r1", "A", true }, { "r2", "B", false }, { "r3", "C", true }, { "r4", "A", false } };
        std::vector<extcal::Candidate> candidates { { "c1", "E" }, { "c2", "D" }, { "c3", "B" } };
        EXPECT_EQ(extcal::ms_confirm_order(removed, candidates, { "E" }), (std::vector<std::string> { "A", "C", "B", "D", "E" }));
    }

    TEST(ExtcalMsItems, AGraphEventInNormalForm)
    {
        // The occurrence below has no subject, body or attendees, so title, notes and attendee
        // list must all come from this entry, found by its seriesMasterId.
        extcal::MasterMap masters { { "S", { "Standup", "Daily notes", R"(["team@x.test"])" } } };
        // The two times differ on purpose: one has a seven-digit fraction and the other none, and
        // both must parse.
        json occurrence { { "id", "o1" }, { "seriesMasterId", "S" }, { "start", { { "dateTime", "2027-01-20T09:00:00.0000000" } } },
            { "end", { { "dateTime", "2027-01-20T09:30:00" } } }, { "@odata.etag", "W/\"5\"" }, { "iCalUId", "uid-1" }, { "showAs", "oof" },
            { "isOrganizer", false } };
        auto event = extcal::ms_pulled_event(occurrence, "o1", masters);
        EXPECT_EQ(event.title, "Standup");
        EXPECT_EQ(event.notes, "Daily notes");
        EXPECT_EQ(event.attendee_emails, R"(["team@x.test"])");
        // 2027-01-20T09:00Z = 1,800,000,000 (2027-01-15T08:00Z) + 5 days + 1 hour = 1,800,435,600.
        EXPECT_EQ(event.start, 1'800'435'600);
        // Half an hour after the start: 1,800,435,600 + 1,800 = 1,800,437,400.
        EXPECT_EQ(event.end, 1'800'437'400);
        EXPECT_EQ(event.etag, "W/\"5\"");
        EXPECT_EQ(event.ical_uid, "uid-1");
        EXPECT_TRUE(event.busy);
        EXPECT_TRUE(event.away);
        EXPECT_EQ(event.is_organizer, false);

        // A subject that is present but empty is kept; the master's title is used only when the
        // key is missing.
        occurrence["subject"] = "";
        // A space instead of the T and no seconds make the time unreadable. The start is then
        // empty, not zero or a guess.
        occurrence["start"]["dateTime"] = "2027-01-20 09:00";
        EXPECT_EQ(extcal::ms_pulled_event(occurrence, "o1", masters).title, "") << "an empty subject stays";
        EXPECT_EQ(extcal::ms_pulled_event(occurrence, "o1", masters).start, std::nullopt);
        EXPECT_EQ(extcal::ms_pulled_event(json { { "id", "x" } }, "x", {}).title, "(no title)");

        struct Busy {
            json event;
            bool busy, away;
        };
        // Busy needs both a showAs other than free and a response other than declined. Away
        // follows showAs alone, so a declined "oof" event is away but not busy. An event that says
        // nothing counts as busy.
        for (auto const& [event, busy, away] : std::vector<Busy> {
                 { { { "showAs", "free" }, { "responseStatus", { { "response", "accepted" } } } }, false, false },
                 { { { "showAs", "busy" }, { "responseStatus", { { "response", "declined" } } } }, false, false },
                 { { { "showAs", "oof" }, { "responseStatus", { { "response", "declined" } } } }, false, true },
                 { json::object(), true, false },
             }) {
            EXPECT_EQ(extcal::ms_busy(event), std::pair(busy, away)) << event.dump();
        }
    }

    class ExtcalMsPending : public ExtcalFixture { };

    // The cap drops the oldest id: adding s1 to s51 pushes out s1, so the list runs from s2 to
    // s51. An empty id is not added, and a repeated one keeps its place.
    TEST_F(ExtcalMsPending, TheListKeepsTheNewestFiftyAndGoesWhenEmpty)
    {
        auto& connection = db();
        for (int at = 1; at <= 51; ++at)
            extcal::ms_series_pending_add(connection, W, "s" + std::to_string(at));
        extcal::ms_series_pending_add(connection, W, "s30"); // already listed: no change
        extcal::ms_series_pending_add(connection, W, "");
        auto ids = extcal::ms_series_pending(connection, W);
        ASSERT_EQ(ids.size(), 50u);
        EXPECT_EQ(ids.front(), "s2");
        EXPECT_EQ(ids.back(), "s51");
        release();
        EXPECT_TRUE(setting(W, "msseries").starts_with(R"(["s2","s3",)"));
        // Removing the last id deletes the setting itself, so an empty list is stored as no key
        // and not as "[]".
        extcal::ms_series_pending_remove(db(), W, ids);
        release();
        EXPECT_EQ(setting(W, "msseries"), "<absent>");
        set(W, "msseries", R"(["a",3])");
        // One element of the wrong type voids the whole list; the valid "a" is not rescued.
        EXPECT_TRUE(extcal::ms_series_pending(db(), W).empty()) << "not a list of texts";
        release();
    }

    TEST_F(ExtcalMsPending, RepeatingEntriesKeptHereAreQueuedAgainOnce)
    {
        // (id, sync state, rule, project, type, start, created by): only the first and the unsigned
        // one in a workspace of the user's own qualify. Seeded with the triggers quiet, as a push
        // leaves such rows.
        exec("UPDATE extcal_ctl SET applying = 1");
        // Each row after the first two breaks one condition: another creator, an empty rule, a
        // project, no start, or a state other than local_only. The type does not matter, as
        // 'unsigned' is a task and still qualifies later.
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, sync_state, recurrence_rule, project_id, start_unix, created_by) VALUES "
             "('yes', 'local', '" + std::string(W) + "', 'event', 'a', 'local_only', 'FREQ=DAILY', NULL, 1, 'acct-1'), "
             "('unsigned', 'local', '" + std::string(W) + "', 'task', 'b', 'local_only', 'FREQ=DAILY', NULL, 1, NULL), "
             "('teammate', 'local', '" + std::string(W) + "', 'event', 'c', 'local_only', 'FREQ=DAILY', NULL, 1, 'acct-2'), "
             "('no-rule', 'local', '" + std::string(W) + "', 'event', 'd', 'local_only', '', NULL, 1, 'acct-1'), "
             "('board', 'local', '" + std::string(W) + "', 'task', 'e', 'local_only', 'FREQ=DAILY', 'p1', 1, 'acct-1'), "
             "('no-time', 'local', '" + std::string(W) + "', 'event', 'f', 'local_only', 'FREQ=DAILY', NULL, NULL, 'acct-1'), "
             "('synced', 'local', '" + std::string(W) + "', 'event', 'g', 'synced', 'FREQ=DAILY', NULL, 1, 'acct-1')");
        exec("UPDATE extcal_ctl SET applying = 0");
        // With false, a row without a creator is left alone, since nothing shows that it belongs
        // to acct-1.
        EXPECT_EQ(extcal::requeue_local_series(db(), W, "acct-1", false), 1u);
        release();
        EXPECT_EQ(text("SELECT group_concat(id) FROM calendar_entries WHERE sync_state = 'dirty'"), "yes");
        // The count is 1 and not 2: 'yes' is already dirty from the first call and no longer
        // matches, so only 'unsigned' is new.
        EXPECT_EQ(extcal::requeue_local_series(db(), W, "acct-1", true), 1u);
        release();
        EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM calendar_entries WHERE sync_state = 'dirty' ORDER BY id)"), "unsigned,yes");
        // The switch must be down after the calls, or the triggers would stay quiet for later
        // edits.
        EXPECT_EQ(text("SELECT applying FROM extcal_ctl"), "0");
    }

} // namespace
} // namespace tovelin::testing
