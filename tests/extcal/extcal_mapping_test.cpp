/*
 * Checks the path from a Google event to a stored calendar row in two stages. The first tests hand
 * JSON or instants straight to the mapping functions and compare the results, with no database
 * involved. The ExtcalUpsert tests then write PulledEvent values through upsert_event and read
 * single columns back as SQL literals. Most of them upsert one event, change the copy and upsert
 * it again under the same id, so the etag they leave or replace decides which rule is exercised.
 * Two separate applying flags matter there, one in sync_ctl and one in extcal_ctl, and both have
 * to be 0 again after a write.
 */
#include "calendar/calendar_zone.h"
#include "extcal/extcal_dates.h"
#include "extcal/extcal_mapping.h"
#include "extcal_fixture.h"
#include "extcal_google_fixture.h"

namespace tovelin::testing {
namespace {

    using nlohmann::json;

    // The instant, the all-day flag and the zone are checked apart because they fail apart:
    // 2027-02-30 gives no instant yet still counts as all-day, and an unknown zone name is kept as
    // text.
    TEST(ExtcalMappingWhen, ReadsGoogleStartsAndEnds)
    {
        struct Case {
            json value;
            // Empty rather than zero for an unreadable value, since zero would be a real moment in
            // 1970.
            std::optional<std::int64_t> instant;
            bool all_day;
            std::optional<std::string> zone;
        };
        // Three spellings of one moment open the table: 10:00 at +01:00 and 04:00:00.250 at -05:00
        // both come to 09:00 UTC, the quarter second being dropped. A dateTime of the wrong type,
        // the number 5, is passed over and the date beside it is used.
        for (auto const& c : std::vector<Case> {
                 { json { { "dateTime", "2027-01-18T09:00:00Z" } }, utc(2027, 1, 18, 9), false, std::nullopt },
                 { json { { "dateTime", "2027-01-18T10:00:00+01:00" }, { "timeZone", "Europe/Paris" } }, utc(2027, 1, 18, 9), false, "Europe/Paris" },
                 { json { { "dateTime", "2027-01-18T04:00:00.250-05:00" } }, utc(2027, 1, 18, 9), false, std::nullopt },
                 // A zone the database does not know keeps the instant its offset gives.
                 { json { { "dateTime", "2027-01-18T09:00:00Z" }, { "timeZone", "Mars/Olympus_Mons" } }, utc(2027, 1, 18, 9), false, "Mars/Olympus_Mons" },
                 { json { { "date", "2027-03-28" } }, utc(2027, 3, 28), true, std::nullopt },
                 { json { { "dateTime", "next tuesday" } }, std::nullopt, false, std::nullopt },
                 { json { { "date", "2027-02-30" } }, std::nullopt, true, std::nullopt },
                 { json { { "dateTime", 5 }, { "date", "2027-01-01" } }, utc(2027, 1, 1), true, std::nullopt },
                 { json::object(), std::nullopt, false, std::nullopt },
                 { json("2027-01-01"), std::nullopt, false, std::nullopt },
             }) {
            auto when = extcal::parse_when(&c.value);
            EXPECT_EQ(when.instant, c.instant) << c.value;
            EXPECT_EQ(when.all_day, c.all_day) << c.value;
            EXPECT_EQ(when.zone, c.zone) << c.value;
        }
        // A null pointer is accepted like a missing field and yields no instant.
        EXPECT_FALSE(extcal::parse_when(nullptr).instant);
    }

    // The rule is handed on only when it tells the whole story. With an EXDATE beside it, the bare
    // rule would bring the excluded date back, so the result is empty instead of a partial rule.
    TEST(ExtcalMappingRules, AcceptsOnlyOneRuleTheCalendarCanExpand)
    {
        struct Case {
            json recurrence;
            // Holds the text after the RRULE: prefix; empty means the recurrence cannot be
            // expressed as one rule.
            std::optional<std::string> rule;
        };
        // A correct prefix is not enough: FREQ=SOMETIMES and an empty rule are both refused. A
        // bare string is refused as well, even though the same text inside an array would pass.
        for (auto const& c : std::vector<Case> {
                 { json::array({ "RRULE:FREQ=WEEKLY;BYDAY=MO" }), "FREQ=WEEKLY;BYDAY=MO" },
                 { json::array({ "RRULE:FREQ=DAILY;COUNT=3" }), "FREQ=DAILY;COUNT=3" },
                 { json::array({ "RRULE:FREQ=WEEKLY", "EXDATE:20270121T120000Z" }), std::nullopt },
                 { json::array({ "EXDATE:20270121T120000Z" }), std::nullopt },
                 { json::array({ "RRULE:FREQ=SOMETIMES" }), std::nullopt },
                 { json::array({ "RRULE:" }), std::nullopt },
                 { json::array(), std::nullopt },
                 { json("RRULE:FREQ=DAILY"), std::nullopt },
             })
            EXPECT_EQ(extcal::plain_rrule(&c.recurrence), c.rule) << c.recurrence;
    }

    // Busy depends on the transparency and on the answer of the attendee marked self, while the
    // guest list leaves that attendee out.
    TEST(ExtcalMappingPeople, BusyAndGuestsFollowTheUsersAnswer)
    {
        struct Case {
            json event;
            bool busy;
            std::optional<std::string> guests;
        };
        for (auto const& c : std::vector<Case> {
                 { json::object(), true, std::nullopt },
                 { json { { "transparency", "transparent" } }, false, std::nullopt },
                 { json { { "attendees", json::array({ { { "email", "me@x.org" }, { "self", true }, { "responseStatus", "declined" } } }) } }, false,
                     std::nullopt },
                 { json { { "attendees",
                       json::array({ { { "email", " Ann@Example.COM " } }, { { "email", "me@x.org" }, { "self", true }, { "responseStatus", "needsAction" } },
                           { { "email", 7 } }, { { "email", "bob@example.com" } } }) } },
                     true, R"(["ann@example.com","bob@example.com"])" },
                 // The organizer (the user) is left out by address too.
                 { json { { "organizer", { { "email", "Me@X.org" }, { "self", true } } },
                       { "attendees", json::array({ { { "email", "me@x.org" } }, { { "email", "carl@example.com" } } }) } },
                     true, R"(["carl@example.com"])" },
             }) {
            EXPECT_EQ(extcal::google_busy(c.event), c.busy) << c.event;
            // With nobody but the user invited the result is nullopt, not an empty JSON array, as
            // the declined case shows.
            EXPECT_EQ(extcal::attendee_emails_json(c.event, false), c.guests) << c.event;
        }
    }

    // An all-day event is stored as midnight UTC, which in New York is still the evening before.
    // Such an instant must give its UTC date whatever zone the machine is in, or the event would
    // slip by one day.
    TEST(ExtcalDates, AllDayBoundariesKeepTheirDayOnEveryMachine)
    {
        // 2027-03-28 is the night European clocks go forward; 2027-03-14 the American one.
        struct Case {
            std::int64_t instant;
            std::string london;
            std::string new_york;
        };
        // Exactly midnight UTC on 28 March gives the 28th in both cities. One hour later the local
        // date counts: 21:00 on the 27th in New York, 02:00 on the 28th in London once the clocks
        // have changed.
        for (auto const& c : std::vector<Case> {
                 { utc(2027, 3, 28), "2027-03-28", "2027-03-28" },
                 { utc(2027, 3, 29), "2027-03-29", "2027-03-29" },
                 { utc(2027, 3, 14), "2027-03-14", "2027-03-14" },
                 // An hour past midnight UTC is still the evening before in New York.
                 { utc(2027, 3, 28, 1), "2027-03-28", "2027-03-27" },
                 // Before 1970, counted from its own earlier midnight.
                 { utc(1969, 7, 20, 20, 17), "1969-07-20", "1969-07-20" },
             }) {
            // The zone is state that all_day_date picks up by itself, so it has to be set before
            // each call.
            calendar::testing::set_machine_zone("Europe/London");
            EXPECT_EQ(extcal::all_day_date(c.instant), c.london) << c.instant;
            calendar::testing::set_machine_zone("America/New_York");
            EXPECT_EQ(extcal::all_day_date(c.instant), c.new_york) << c.instant;
        }
        // Clears the override, which would otherwise stay at New York for the checks below and for
        // later tests.
        calendar::testing::set_machine_zone(std::nullopt);
        // Comparing dumped text works because nlohmann::json sorts object keys. Here the last
        // argument is true and the unused members appear as null; the next call passes false and
        // has no date member.
        EXPECT_EQ(extcal::when_json(utc(2027, 3, 28), true, std::nullopt, true).dump(), R"({"date":"2027-03-28","dateTime":null,"timeZone":null})");
        // The clock time stays in UTC with a +00:00 offset, and the zone name travels beside it
        // without shifting the time: 09:30 remains 09:30 although Paris is ahead.
        EXPECT_EQ(extcal::when_json(utc(2027, 3, 28, 9, 30), false, "Europe/Paris", false).dump(),
            R"({"dateTime":"2027-03-28T09:30:00+00:00","timeZone":"Europe/Paris"})");
        // The boundary from both sides: 32 characters pass whole, while 6 + 13 + 14 = 33 are
        // shortened to the first six, three dots and the last fourteen.
        EXPECT_EQ(extcal::ext_tag(std::string(32, 'a')), std::string(32, 'a'));
        EXPECT_EQ(extcal::ext_tag("abcdef" + std::string(13, 'x') + "ghijklmnopqrst"), "abcdef...ghijklmnopqrst");
    }

    // The writer of imported rows, on the fixture's database.
    class ExtcalUpsert : public ExtcalFixture {
    public:
        // Reads the fixture's clock, so expected times can be compared exactly with what the
        // writer stored.
        std::int64_t now() { return clock.wall_seconds(); }
        // A plain event one hour ahead and one hour long. Being in the future, it is not marked as
        // announced on import unless a test moves its start back.
        extcal::PulledEvent event(std::string id, std::string title)
        {
            extcal::PulledEvent out;
            out.id = std::move(id);
            out.title = std::move(title);
            out.start = now() + 3600;
            out.end = now() + 7200;
            // The quotes are part of the tag itself, so tests that replace it have to write them
            // too.
            out.etag = "\"1\"";
            return out;
        }
        // Writes one event as a Google import into workspace W and returns how many entries
        // changed. The count is held in a local so the connection can be released before
        // returning. Passing nullopt as the account stands for a signed-out user.
        std::uint64_t upsert(extcal::PulledEvent const& pulled, std::optional<std::string> account = std::string("acct-1"))
        {
            auto& connection = db();
            auto changed = extcal::with_applying(connection, [&] { return extcal::upsert_event(connection, W, "google", pulled, account, now()); });
            release();
            return changed;
        }
        // quote() keeps the kinds of value apart: text comes back in single quotes, numbers bare
        // and a missing value as NULL. Both arguments are pasted into the statement, so they must
        // be plain names without quotes.
        std::string column(std::string const& id, std::string const& name)
        {
            auto value = text("SELECT quote(" + name + ") FROM calendar_entries WHERE external_id = '" + id + "'");
            return value;
        }
        // The cloud journal's triggers fire on every write made while `sync_ctl.applying` is 0; this
        // probe counts the writes they would journal.
        void SetUp() override
        {
            // Has to run first, because the triggers below need the tables to exist.
            ExtcalFixture::SetUp();
            // The flag is read at the moment of each write, so a write made while it is 1 leaves
            // no probe row. SQLite fires an update trigger even when the new values equal the old,
            // so a needless UPDATE of an entry would be counted too.
            exec("CREATE TABLE journal_probe (n INTEGER);"
                 "CREATE TRIGGER journal_probe_ai AFTER INSERT ON calendar_entries WHEN (SELECT applying FROM sync_ctl WHERE id = 1) = 0 "
                 "BEGIN INSERT INTO journal_probe VALUES (1); END;"
                 "CREATE TRIGGER journal_probe_au AFTER UPDATE ON calendar_entries WHEN (SELECT applying FROM sync_ctl WHERE id = 1) = 0 "
                 "BEGIN INSERT INTO journal_probe VALUES (1); END;");
        }
        // A running total that is never cleared, so tests compare it with a value taken earlier.
        std::int64_t journal_rows() { return std::stoll(text("SELECT COUNT(*) FROM journal_probe")); }
    };

    // Follows one event through insert, identical repeat, repaired snapshot and real change. The
    // returned count and the journal total have to agree at every stage.
    TEST_F(ExtcalUpsert, InsertsOnceAndUpdatesOnlyWhatChanged)
    {
        auto first = event("e1", "\xE2\x9C\x93 Done");
        // Tags, entities, a line break and multi-byte characters together, so that stripping,
        // unescaping or cutting the notes would show in the comparison below.
        first.notes = "<p>Agenda: <b>budget</b> &amp; <a href=\"https://example.com/a?b=1&c=2\">notes</a></p>\n\xE2\x82\xAC 12,50 \xF0\x9F\x8E\x89 \xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";
        EXPECT_EQ(upsert(first), 1u);
        EXPECT_EQ(column("e1", "title"), "'Done'") << "the push's done mark is not part of the title";
        // Markup and any script survive as the provider wrote them; nothing is cut.
        EXPECT_EQ(text("SELECT notes FROM calendar_entries WHERE external_id = 'e1'"), *first.notes);
        EXPECT_EQ(column("e1", "sync_state"), "'synced'");
        EXPECT_EQ(column("e1", "external_origin"), "'provider'");
        EXPECT_EQ(column("e1", "attendees"), R"('["acct-1"]')");
        EXPECT_EQ(column("e1", "notified_at"), "NULL") << "a future event is announced when due";
        // The snapshot column holds the title without the done mark, the same form as the visible
        // title.
        EXPECT_EQ(column("e1", "prov_title"), "'Done'");

        // Taken after the insert, so that the repeats below are measured against it.
        auto journal = journal_rows();
        EXPECT_EQ(upsert(first), 0u) << "same etag, nothing newly known";
        EXPECT_EQ(std::stoll(text("SELECT COUNT(*) FROM calendar_entries")), 1);

        // The snapshot follows the provider without a journal entry of its own.
        exec("UPDATE sync_ctl SET applying = 1; UPDATE calendar_entries SET prov_title = 'stale'; UPDATE sync_ctl SET applying = 0");
        // The stale snapshot is repaired, yet the count is 0: it reports changes to the entry, not
        // to the snapshot columns.
        EXPECT_EQ(upsert(first), 0u);
        EXPECT_EQ(column("e1", "prov_title"), "'Done'");
        EXPECT_EQ(journal_rows(), journal);
        // The writer must hand both flags back at 0. Left at 1, the sync_ctl flag would silence
        // the journal for every later edit.
        EXPECT_EQ(text("SELECT applying FROM sync_ctl"), "0");
        EXPECT_EQ(text("SELECT applying FROM extcal_ctl"), "0");

        auto moved = first;
        moved.etag = "\"2\"";
        moved.title = "Done and dusted";
        // A new tag lets the new title through. The journal grows this time, so sync_ctl.applying
        // was 0 during this write, unlike during the snapshot repair.
        EXPECT_EQ(upsert(moved), 1u);
        EXPECT_EQ(column("e1", "title"), "'Done and dusted'");
        EXPECT_GT(journal_rows(), journal) << "a changed import is synced like any edit";
    }

    // An unchanged tag normally means nothing to do. The exception is a value the stored copy
    // lacked, which may still be filled in.
    TEST_F(ExtcalUpsert, LateKnowledgeUpdatesACopyWithTheSameTag)
    {
        struct Case {
            char const* label;
            // Shapes the event before it is stored; second then alters the same object, which is
            // sent again with its tag still at 1.
            std::function<void(extcal::PulledEvent&)> first;
            std::function<void(extcal::PulledEvent&)> second;
            char const* column;
            std::string expected;
        };
        // The placeholder (no title) counts as not known, so Named replaces it. Plain is a real
        // title, so a rename without a new tag is ignored.
        for (auto const& c : std::vector<Case> {
                 { "title arrives", [](auto& e) { e.title = "(no title)"; }, [](auto& e) { e.title = "Named"; }, "title", "'Named'" },
                 { "guests arrive", [](auto&) {}, [](auto& e) { e.attendee_emails = R"(["a@b.c"])"; }, "attendee_emails", R"('["a@b.c"]')" },
                 { "uid arrives", [](auto&) {}, [](auto& e) { e.ical_uid = "uid-1@google.com"; }, "ical_uid", "'uid-1@google.com'" },
                 { "nothing new", [](auto&) {}, [](auto& e) { e.title = "Renamed without a new tag"; }, "title", "'Plain'" },
             }) {
            // Without this the next case would meet the row of the previous one, under the same id
            // and tag, and the insert count of 1 would fail.
            exec("DELETE FROM calendar_entries");
            auto pulled = event("late", "Plain");
            c.first(pulled);
            ASSERT_EQ(upsert(pulled), 1u) << c.label;
            c.second(pulled);
            upsert(pulled);
            EXPECT_EQ(column("late", c.column), c.expected) << c.label;
        }
    }

    // An entry blocks time by naming the account in its attendees. The setting, the event's own
    // busy flag and the signed-in account all have to allow it.
    TEST_F(ExtcalUpsert, TimeBlockingAndAnnouncingFollowTheSettings)
    {
        struct Case {
            char const* label;
            // nullopt leaves the setting unwritten, which tests the default rather than a stored
            // value.
            std::optional<std::string> blocks_time;
            std::optional<std::string> account;
            bool busy;
            std::string attendees;
        };
        // Two kinds of nothing are kept apart: an empty array when the time is not blocked, and
        // SQL NULL when there is no account to name. The last id must be escaped as JSON, not
        // joined in as text.
        for (auto const& c : std::vector<Case> {
                 { "blocks by default", std::nullopt, "acct-1", true, R"('["acct-1"]')" },
                 { "blocking off", "0", "acct-1", true, "'[]'" },
                 { "free time", "1", "acct-1", false, "'[]'" },
                 { "signed out", "1", std::nullopt, true, "NULL" },
                 { "an id with quotes stays valid JSON", std::nullopt, "a\"b\\c", true, R"('["a\"b\\c"]')" },
             }) {
            // The settings go too. Otherwise the last case, meant for the default, would run with
            // the value 1 stored by the case before it.
            exec("DELETE FROM calendar_entries; DELETE FROM app_settings WHERE key LIKE 'extcal.%'");
            if (c.blocks_time)
                set(W, "blocks_time", *c.blocks_time);
            auto pulled = event("b", "Busy?");
            pulled.busy = c.busy;
            upsert(pulled, c.account);
            EXPECT_EQ(column("b", "attendees"), c.attendees) << c.label;
        }
        // A past single event is never announced; a past series may still be.
        auto past = event("past", "Earlier");
        // Only the start moves into the past; the end is still two hours ahead. So the start alone
        // decides, and notified_at is filled with the import time to mark the event as already
        // announced.
        past.start = now() - 60;
        upsert(past);
        EXPECT_EQ(column("past", "notified_at"), std::to_string(now()));
        auto series = event("series", "Weekly");
        series.start = now() - 60;
        // The rule is what makes the difference: the first date is over, but later ones are still
        // due, so notified_at stays empty.
        series.rule = "FREQ=WEEKLY";
        upsert(series);
        EXPECT_EQ(column("series", "notified_at"), "NULL");
    }

    // A waiting change remembers the provider's values from when it was made. Each pull compares
    // the incoming fields with that base: equal means the local value stays, different means the
    // provider wins.
    TEST_F(ExtcalUpsert, AWaitingConsentedChangeKeepsItsFieldsUntilTheProviderChangesThem)
    {
        auto pulled = event("w", "Original");
        upsert(pulled);
        auto entry = text("SELECT id FROM calendar_entries WHERE external_id = 'w'");
        // Puts the local title in place directly; the waiting change is inserted by hand below,
        // which fixes its tag, field list and base values for the test.
        exec("UPDATE extcal_ctl SET applying = 1; UPDATE calendar_entries SET title = 'Mine' WHERE id = '" + entry
            + "'; UPDATE extcal_ctl SET applying = 0");
        // The spaces around the base title are deliberate: it must still compare equal to
        // Original, or the first pull would look like a title change and drop the waiting edit.
        exec("INSERT INTO extcal_writeback (entry_id, workspace_id, provider, external_id, etag, fields, queued_at, base_title, base_start, base_end, "
             "base_all_day) VALUES ('"
            + entry + "', '" + W + "', 'google', 'w', '\"1\"', 'title', 0, ' Original ', " + std::to_string(*pulled.start) + ", "
            + std::to_string(*pulled.end) + ", 0)");

        // The provider changed the times only: the title waits, the consent moves to the new tag.
        auto times = pulled;
        // A new tag is needed for the new start to be taken over. The title still equals the base,
        // so Mine survives beside the provider's time.
        times.etag = "\"2\"";
        times.start = *pulled.start + 600;
        upsert(times);
        EXPECT_EQ(column("w", "title"), "'Mine'");
        EXPECT_EQ(column("w", "start_unix"), std::to_string(*times.start));
        // The waiting change now names tag 2, the provider's current version, instead of the
        // outdated tag 1.
        EXPECT_EQ(text("SELECT etag FROM extcal_writeback"), "\"2\"");

        // The provider changed the title too: it wins and the waiting change goes.
        auto title = times;
        title.etag = "\"3\"";
        // Differs from the base title, so there is a real conflict on the one field that was
        // waiting.
        title.title = "Theirs";
        upsert(title);
        EXPECT_EQ(column("w", "title"), "'Theirs'");
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_writeback"), "0");
        EXPECT_EQ(log_lines("CAL-WB: consented change for " + entry + " dropped").size(), 1u);
    }

    // For an entry that started here the provider holds only a copy, so a pull may not replace its
    // notes or its away flag.
    TEST_F(ExtcalUpsert, ARowAuthoredHereKeepsItsNotesAndAway)
    {
        auto pulled = event("mine", "Exported");
        pulled.notes = "written here";
        upsert(pulled);
        // Turns the imported row into one of local origin, with away set to the opposite of what
        // the next pull brings.
        exec("UPDATE calendar_entries SET external_origin = 'local', away = 1 WHERE external_id = 'mine'");
        auto changed = pulled;
        // Without a new tag the row would be skipped as unchanged, and the checks would pass
        // without testing the origin rule.
        changed.etag = "\"9\"";
        changed.notes = "provider's copy";
        changed.away = false;
        upsert(changed);
        EXPECT_EQ(column("mine", "notes"), "'written here'");
        EXPECT_EQ(column("mine", "away"), "1");
        EXPECT_EQ(column("mine", "external_origin"), "'local'");
    }

} // namespace
} // namespace tovelin::testing
