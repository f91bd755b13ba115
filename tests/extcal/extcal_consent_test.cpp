/*
 * Exercises the consent side of calendar write-back: what a user agrees to send to the provider,
 * stored as a waiting change or a delete tombstone. The consent tests send the queue, cancel and
 * withdraw commands through the shell, then read the answer, the tables and the CAL-WB log lines.
 * The settle tests reuse that fixture but call the extcal functions directly on the database
 * connection, ending each use of db() with release() before the database is read again. The last
 * two tests need no database and check plain decision functions against tables of cases. Etags tie
 * the parts together: a consent remembers the version it was agreed against, and settling compares
 * versions before it moves anything.
 */
#include "extcal/extcal_consent.h"
#include "extcal/extcal_send_checks.h"
#include "extcal_fixture.h"

namespace tovelin::testing {
namespace {

    // Workspace W linked to Google calendar "cal1", account "acct-1" signed in, and one imported
    // event "e1" (provider id "g1", version "v1", the pull's snapshot of that version).
    class ExtcalConsent : public ExtcalFixture {
    public:
        // The base SetUp comes first because signing in, the settings and the import below all
        // work on what it prepares. The workspace must end up connected, with a provider and
        // calendar that match the imported row, or the queue command refuses.
        void SetUp() override
        {
            ExtcalFixture::SetUp();
            if (signed_in)
                sign_in("acct-1");
            set(W, "provider", "google");
            set(W, "status", "connected");
            set(W, "calendar_id", "cal1");
            import("e1", "g1");
        }

        // Read once, in SetUp. GoogleTest calls SetUp after construction, so a derived fixture has
        // to change this in its constructor; a change in a test body comes too late.
        bool signed_in { true };

        // The entry's own values differ from its provider snapshot on purpose: title 'New title'
        // against 'Old', times 2000 to 5600 against 1000 to 4600. A test can therefore tell from a
        // stored value which side it was taken from. The ids are pasted into the SQL text, so they
        // must not contain a quote.
        void import(std::string const& id, std::string const& external_id)
        {
            exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, notes, start_unix, end_unix, tz, external_provider, "
                 "external_id, etag, external_origin, external_calendar_id, created_by, prov_title, prov_start, prov_end, prov_all_day, "
                 "prov_etag, sync_state) VALUES ('"
                + id + "', 'acct-1', '" + W + "', 'event', 'New title', 'notes now', 2000, 5600, 'Europe/Paris', 'google', '" + external_id
                + "', '\"v1\"', 'provider', 'cal1', 'acct-1', 'Old', 1000, 4600, 0, '\"v1\"', 'synced')");
        }

        // Braces decide the JSON shape here: { "title" } becomes an array of one name, while { {
        // "title", "x" } } becomes an object. An empty list has to be passed as json::array(),
        // since plain {} would give null. Leaving out the base sends an explicit null.
        ExtcalAnswer queue(std::string const& action, nlohmann::json fields, nlohmann::json base = nullptr, std::string const& entry = "e1")
        {
            return call("extcal_writeback_queue", { { "entryId", entry }, { "action", action }, { "fields", fields }, { "base", base } });
        }

        // Callers join several columns with || so that one string covers them all. In SQL a single
        // NULL makes the whole joined string NULL, so a match also proves that none of the listed
        // columns is NULL.
        std::string waiting(std::string const& columns, std::string const& entry = "e1")
        {
            return text("SELECT " + columns + " FROM extcal_writeback WHERE entry_id = '" + entry + "'");
        }
    };

    // A refusal is an ordinary successful answer whose text is "false"; the reason appears only in
    // the log. Each case breaks one condition on an otherwise acceptable entry, so the logged
    // reason can be pinned to that condition.
    TEST_F(ExtcalConsent, AConsentIsRefusedWithItsReasonAndWritesNothing)
    {
        struct Case {
            char const* name;
            std::string setup;
            std::string action;
            std::string reason;
        };
        // A std::string copy lets the literals in the table be joined to the workspace id with +.
        std::string const w = W;
        // Two cases share the origin 'local' but stop at different checks. Without guests the row
        // counts as not an import. With attendee emails it gets past that check and is refused
        // only because it was exported to cal0 while the workspace is linked to cal1.
        Case const cases[] = {
            { "own export without guests", "UPDATE calendar_entries SET external_origin = 'local'", "update", "not queued - row not found or not an import" },
            { "no such entry", "DELETE FROM calendar_entries", "delete", "not queued - row not found or not an import" },
            { "not the organiser (update)", "UPDATE calendar_entries SET is_organizer = 0", "update", "kept in Tovelin - not the organiser" },
            { "not the organiser (delete)", "UPDATE calendar_entries SET is_organizer = 0", "delete", "kept in Tovelin - not the organiser" },
            { "no workspace", "UPDATE calendar_entries SET workspace_id = NULL", "update", "not queued - no Workspace" },
            { "link needs reconnecting", "UPDATE app_settings SET value = 'needs_reauth' WHERE key = 'extcal." + w + ".status'", "update",
                "not queued - calendar not connected" },
            { "another provider", "UPDATE calendar_entries SET external_provider = 'ms'", "delete", "not queued - the row's provider is not this Workspace's" },
            { "no author", "UPDATE calendar_entries SET created_by = NULL", "update", "not queued - not this account's row" },
            { "another author", "UPDATE calendar_entries SET created_by = 'acct-2'", "delete", "not queued - not this account's row" },
            { "write-back never", "INSERT INTO app_settings (key, value) VALUES ('extcal." + w + ".writeback', 'never')", "update",
                "not queued - write-back is set to never" },
            { "exported with guests to another calendar",
                "UPDATE calendar_entries SET external_origin = 'local', attendee_emails = '[\"a@b.example\"]', external_calendar_id = 'cal0'", "delete",
                "not queued - exported to another calendar" },
            { "no end", "UPDATE calendar_entries SET end_unix = NULL", "update", "not queued - not a timed event or task" },
            { "a reminder", "UPDATE calendar_entries SET type = 'reminder'", "update", "not queued - not a timed event or task" },
        };
        for (auto const& each : cases) {
            SCOPED_TRACE(each.name);
            // Puts back everything an earlier case may have changed: the entry is deleted and
            // imported afresh, the write-back setting removed and the status set to connected
            // again. Tombstones are cleared after the entries, so one left by deleting an entry
            // would go too.
            exec("DELETE FROM calendar_entries; DELETE FROM extcal_writeback; DELETE FROM extcal_tombstones; "
                 "DELETE FROM app_settings WHERE key = 'extcal." + w + ".writeback'");
            set(W, "status", "connected");
            import("e1", "g1");
            exec(each.setup);
            // Has to run between the setup and the command, so that the count of exactly one log
            // line belongs to this case alone. The last two cases expect the same line, and
            // leftovers from the first would make the second count two.
            debug::testing::reset();
            auto answer = queue(each.action, { "title" });
            ASSERT_TRUE(answer.ok) << answer.text;
            EXPECT_EQ(answer.text, "false");
            EXPECT_EQ(log_lines("CAL-WB: " + each.action + " of e1 " + each.reason).size(), 1u) ;
            // The two counts are joined as text, so "00" means both tables are empty; a single
            // waiting change would give "10".
            EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_writeback") + text("SELECT COUNT(*) FROM extcal_tombstones"), "00");
        }
    }

    class ExtcalConsentSignedOut : public ExtcalConsent {
    public:
        // The flag is set in the constructor because SetUp reads it right afterwards. The entry
        // and the link are still created, which leaves the absent account as the only reason to
        // refuse.
        ExtcalConsentSignedOut() { signed_in = false; }
    };

    TEST_F(ExtcalConsentSignedOut, NothingIsQueuedWithoutAnAccount)
    {
        EXPECT_EQ(queue("delete", nlohmann::json::array()).text, "false");
        EXPECT_EQ(log_lines("CAL-WB: delete of e1 not queued - no signed-in account").size(), 1u);
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones"), "0");
    }

    // Unlike a refusal, a malformed call fails outright: ok is false and the text says why. Action
    // names are matched exactly, so "Update" is unknown although "update" works.
    TEST_F(ExtcalConsent, AnUnknownActionOrAMalformedBaseIsAnError)
    {
        auto capital = queue("Update", { "title" });
        EXPECT_FALSE(capital.ok);
        EXPECT_EQ(capital.text, "Unknown calendar write-back action.");
        EXPECT_TRUE(log_lines("CAL-WB").empty());

        // The arguments are raw text because a JSON object built in code cannot hold the same key
        // twice, which the first case needs. The others give a word where a number belongs, a
        // number where a boolean belongs, and a plain string where the list of fields belongs.
        for (auto const* args : { R"({"entryId":"e1","action":"update","fields":["title"],"base":{"title":"a","title":"b"}})",
                 R"({"entryId":"e1","action":"update","fields":["title"],"base":{"startUnix":"soon"}})",
                 R"({"entryId":"e1","action":"update","fields":["title"],"base":{"allDay":1}})",
                 R"({"entryId":"e1","action":"update","fields":"title","base":null})" }) {
            SCOPED_TRACE(args);
            // The callback shares ownership of the answer slot. If the wait below times out and
            // the test returns, a late callback still writes to live memory.
            auto answer = std::make_shared<std::optional<ExtcalAnswer>>();
            shell.invoke("main", "extcal_writeback_queue", args, [answer](bool ok, std::string text) { *answer = ExtcalAnswer { ok, std::move(text) }; });
            // This must be an ASSERT: the lines below dereference the optional, which is empty if
            // no answer came within the ten seconds.
            ASSERT_TRUE(shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(10)));
            EXPECT_FALSE((*answer)->ok);
            EXPECT_NE((*answer)->text.find("invalid args"), std::string::npos) << (*answer)->text;
        }
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_writeback"), "0");
    }

    // Follows one waiting row through three consents. Later ones may add fields and refresh
    // queued_at, but what was agreed earlier keeps its etag, value and base.
    TEST_F(ExtcalConsent, AnUpdateStoresWhatWasAgreedAndASecondConsentOnlyWidensIt)
    {
        clock.set_wall(ManualClock::Wall(std::chrono::seconds(1'700'000'000)));
        // The pull's snapshot belongs to the version agreed against, so it is the base, not the caller's memory.
        EXPECT_EQ(queue("update", { "title" }, { { "title", "Remembered" } }).text, "true");
        EXPECT_EQ(waiting("fields || '|' || etag || '|' || title || '|' || base_title || '|' || queued_at || '|' || calendar_id"),
            "title|\"v1\"|New title|Old|1700000000|cal1");
        EXPECT_EQ(log_lines("CAL-WB: consented update queued for e1 (google: title)").size(), 1u);

        // Meanwhile the pull moved the snapshot and the entry was edited again: the waiting etag,
        // title and title base stay, the new time field comes first.
        exec("UPDATE calendar_entries SET prov_etag = '\"v2\"', title = 'Newer', start_unix = 2600, end_unix = 6200");
        clock.set_wall(ManualClock::Wall(std::chrono::seconds(1'700'000'100)));
        // The snapshot now carries v2 while the waiting change is held against v1, so the base
        // times come from the caller: 2000 and 5600, not the snapshot's 1000 and 4600. The new
        // times 2600 and 6200 come from the entry. Asking for "start" alone stores the end, the
        // all-day flag and the zone as well.
        EXPECT_EQ(queue("update", { "start" }, { { "startUnix", 2000 }, { "endUnix", 5600 }, { "allDay", false } }).text, "true");
        EXPECT_EQ(waiting("fields || '|' || etag || '|' || title || '|' || base_title || '|' || start_unix || '|' || end_unix || '|' || "
                          "base_start || '|' || base_end || '|' || base_all_day || '|' || tz || '|' || queued_at"),
            "start,title|\"v1\"|New title|Old|2600|6200|2000|5600|0|Europe/Paris|1700000100");

        // Nothing known asked: the waiting change is written again, its names in their fixed order.
        EXPECT_EQ(queue("update", { "location", "Title" }).text, "true");
        // "location" and "Title" are not known names, so neither is added. The answer is still
        // true because a change was already waiting, and its list goes from "start,title" to
        // "title,start".
        EXPECT_EQ(waiting("fields || '|' || etag"), "title,start|\"v1\"");
    }

    // The same request as at the end of the previous test, but with nothing waiting: no row is
    // made, nothing is logged and the answer is false.
    TEST_F(ExtcalConsent, UnknownFieldsAloneRecordNothing)
    {
        EXPECT_EQ(queue("update", { "location", "Title" }).text, "false");
        EXPECT_TRUE(log_lines("CAL-WB").empty());
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_writeback"), "0");
    }

    TEST_F(ExtcalConsent, TimesAndNotesAreTakenFromTheEntryAsItIsNow)
    {
        // 86400 to 172800 is exactly one day in seconds, a whole-day span in UTC. Only "all_day"
        // is asked for below, yet start, end and zone are stored with it.
        exec("UPDATE calendar_entries SET all_day = 1, start_unix = 86400, end_unix = 172800");
        EXPECT_EQ(queue("update", { "all_day" }).text, "true");
        EXPECT_EQ(waiting("fields || '|' || start_unix || '|' || end_unix || '|' || all_day || '|' || tz"), "all_day|86400|172800|1|Europe/Paris");

        // Notes come from the row at queue time, never from the caller; the base from the caller.
        exec("UPDATE calendar_entries SET notes = 'écrit ici ✓'");
        EXPECT_EQ(queue("update", { "notes" }, { { "notes", "avant" } }).text, "true");
        // The newly agreed field leads and the earlier all_day stays behind it. The accented text
        // and the check mark also show that the notes are stored without loss.
        EXPECT_EQ(waiting("fields || '|' || notes || '|' || base_notes"), "notes,all_day|écrit ici ✓|avant");
    }

    // A waiting update and a delete for the same entry do not stand side by side: the delete
    // removes the update row. The tombstone's origin 'provider' is what marks it as consented
    // work, and cancel relies on that mark.
    TEST_F(ExtcalConsent, ADeleteReplacesTheWaitingChangeWithATombstone)
    {
        EXPECT_EQ(queue("update", { "title" }).text, "true");
        EXPECT_EQ(queue("delete", nlohmann::json::array()).text, "true");
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_writeback"), "0");
        EXPECT_EQ(text("SELECT provider || '|' || external_id || '|' || workspace_id || '|' || origin || '|' || calendar_id FROM extcal_tombstones"),
            "google|g1|" + std::string(W) + "|provider|cal1");
        EXPECT_EQ(log_lines("CAL-WB: consented delete queued for e1 (google g1)").size(), 1u);
    }

    TEST_F(ExtcalConsent, CancelTakesBackOnlyTheConsentedWork)
    {
        // With nothing waiting, cancel answers false and stays silent, so a caller may use it
        // without checking first.
        EXPECT_EQ(call("extcal_writeback_cancel", { { "entryId", "e1" } }).text, "false");
        EXPECT_TRUE(log_lines("CAL-WB").empty());

        EXPECT_EQ(queue("update", { "title" }).text, "true");
        // Two tombstones in the same workspace and calendar: g1 with origin 'provider' belongs to
        // e1, while 'other' with origin 'local' does not. Cancel must take the first and leave the
        // second, hence "other:local" below.
        exec("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES ('google', 'g1', '" + std::string(W)
            + "', 'provider', 'cal1'), ('google', 'other', '" + W + "', 'local', 'cal1')");
        EXPECT_EQ(call("extcal_writeback_cancel", { { "entryId", "e1" } }).text, "true");
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_writeback"), "0");
        EXPECT_EQ(text("SELECT group_concat(external_id || ':' || origin) FROM extcal_tombstones"), "other:local");
        EXPECT_EQ(log_lines("CAL-WB: consented write-back for e1 taken back (the local change failed)").size(), 1u);

        // The entry is gone: its waiting change still goes, its consented tombstone stays.
        EXPECT_EQ(queue("update", { "title" }).text, "true");
        exec("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES ('google', 'g1', '" + std::string(W)
            + "', 'provider', 'cal1')");
        // The entry is deleted while the applying flag is 1, and the flag is lowered again in the
        // same batch so that the cancel below runs with it at 0.
        exec("UPDATE extcal_ctl SET applying = 1; DELETE FROM calendar_entries; UPDATE extcal_ctl SET applying = 0");
        EXPECT_EQ(call("extcal_writeback_cancel", { { "entryId", "e1" } }).text, "true");
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_writeback"), "0");
        EXPECT_EQ(text("SELECT COUNT(*) FROM extcal_tombstones WHERE origin = 'provider'"), "1");
    }

    TEST_F(ExtcalConsent, WithdrawNarrowsTheWaitingChange)
    {
        struct Case {
            char const* stored;
            nlohmann::json withdraw;
            char const* answer;
            char const* fields_after; // "<none>" when the row went
            char const* said;         // the log line's part in brackets, empty for none
        };
        // Start, end and all_day are withdrawn as one group: taking back "end" from
        // "title,start,end,all_day" leaves only "title". Notes cannot be withdrawn this way, so
        // that row stays and the answer is false. An empty name in the stored list disappears when
        // the list is rewritten, as in "title,,start", but "title,,notes" is left exactly as it
        // was because nothing in it matched.
        Case const cases[] = {
            { "title,start,end,all_day", { "end" }, "true", "title", "title still goes" },
            { "notes", { "notes" }, "false", "notes", "" },
            { "title,all_day", { "title", "start" }, "true", "<none>", "all of it" },
            { "title,,start", { "end", "location" }, "true", "title", "title still goes" },
            { "title,,notes", { "start", "location" }, "false", "title,,notes", "" },
        };
        for (auto const& each : cases) {
            SCOPED_TRACE(each.stored);
            debug::testing::reset();
            // The row is inserted directly rather than through the queue command, so that lists
            // with an empty name in them can be tried too.
            exec("DELETE FROM extcal_writeback; INSERT INTO extcal_writeback (entry_id, workspace_id, provider, external_id, fields, queued_at) VALUES "
                 "('e1', '"
                + std::string(W) + "', 'google', 'g1', '" + each.stored + "', 0)");
            EXPECT_EQ(call("extcal_writeback_withdraw", { { "entryId", "e1" }, { "fields", each.withdraw } }).text, each.answer);
            auto after = text("SELECT COALESCE((SELECT fields FROM extcal_writeback), '<none>')");
            EXPECT_EQ(after, each.fields_after);
            if (std::string(each.said).empty()) {
                EXPECT_TRUE(log_lines("CAL-WB").empty());
            } else {
                EXPECT_EQ(log_lines(std::string("CAL-WB: waiting change for e1 withdrawn (") + each.said + ") - kept in Tovelin").size(), 1u);
            }
        }
        // An entry with no waiting change is not an error; the answer is simply false.
        EXPECT_EQ(call("extcal_writeback_withdraw", { { "entryId", "nothing" }, { "fields", { "title" } } }).text, "false");
    }

    TEST_F(ExtcalConsent, CommandsOnAPoisonedDatabaseFailWithTheLockText)
    {
        // Poisoned once for all three commands, so the loop also shows that one failing command
        // does not clear the state for the next. The answer must be an error and not "false",
        // which would read as a refusal.
        poison();
        for (auto const& [command, args] : std::vector<std::pair<std::string, nlohmann::json>> {
                 { "extcal_writeback_queue", { { "entryId", "e1" }, { "action", "update" }, { "fields", { "title" } }, { "base", nullptr } } },
                 { "extcal_writeback_cancel", { { "entryId", "e1" } } },
                 { "extcal_writeback_withdraw", { { "entryId", "e1" }, { "fields", { "title" } } } } }) {
            SCOPED_TRACE(command);
            auto answer = call(command, args);
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.text, "poisoned lock: another task failed inside");
        }
    }

    // The settling writes the push relies on, run directly on the connection.
    class ExtcalSettle : public ExtcalConsent {
    public:
        // Stands for a change as read before sending. The title and times are always filled in,
        // but only the names in fields count as sent. The values differ from both the entry and
        // its snapshot, so a column holding 'Sent title' or 3000 can only have come from here.
        extcal::QueuedChange change(std::vector<std::string> fields, std::optional<std::string> etag)
        {
            extcal::QueuedChange made;
            made.entry_id = "e1";
            made.external_id = "g1";
            made.etag = std::move(etag);
            made.fields = std::move(fields);
            made.title = "Sent title";
            made.start_unix = 3000;
            made.end_unix = 6600;
            return made;
        }
    };

    TEST_F(ExtcalSettle, ASentChangeMovesTheSnapshotOnlyWhenItStillBelongsToTheVersionSentAgainst)
    {
        struct Case {
            char const* name;
            std::vector<std::string> fields;
            std::optional<std::string> new_etag;
            std::optional<std::string> sent_etag;
            char const* prov_etag_before;
            char const* expected; // etag|prov_etag|prov_title|prov_start|sync_state
        };
        // The entry's etag follows the reply whenever the reply has one. The snapshot moves only
        // if, in addition, an etag was sent and it equals prov_etag, and then only for the fields
        // sent. In the fourth case v1 was sent but a pull had already stored v2, so etag becomes
        // v3 while prov_etag and 'Old' stay. The state ends as synced in every case.
        Case const cases[] = {
            { "title sent on the same version", { "title" }, "\"v2\"", "\"v1\"", "\"v1\"", "\"v2\"|\"v2\"|Sent title|1000|synced" },
            { "times sent on the same version", { "start" }, "\"v2\"", "\"v1\"", "\"v1\"", "\"v2\"|\"v2\"|Old|3000|synced" },
            { "no etag in the reply", { "title" }, std::nullopt, "\"v1\"", "\"v1\"", "\"v1\"|\"v1\"|Old|1000|synced" },
            { "a pull moved the snapshot on", { "title" }, "\"v3\"", "\"v1\"", "\"v2\"", "\"v3\"|\"v2\"|Old|1000|synced" },
            { "no etag was sent", { "title" }, "\"v2\"", std::nullopt, "\"v1\"", "\"v2\"|\"v1\"|Old|1000|synced" },
        };
        for (auto const& each : cases) {
            SCOPED_TRACE(each.name);
            // Starts each case as dirty on v1, so that the synced state seen afterwards is the
            // work of this settle and not a leftover from the case before.
            exec(std::string("UPDATE calendar_entries SET etag = '\"v1\"', prov_etag = '") + each.prov_etag_before
                + "', prov_title = 'Old', prov_start = 1000, sync_state = 'dirty'");
            auto settled = extcal::settle_sent(db(), change(each.fields, each.sent_etag), each.new_etag, each.sent_etag);
            release();
            EXPECT_EQ(settled, std::optional<std::uint64_t>(1));
            EXPECT_EQ(text("SELECT etag || '|' || prov_etag || '|' || prov_title || '|' || prov_start || '|' || sync_state FROM calendar_entries"),
                each.expected);
        }
    }

    TEST_F(ExtcalSettle, RebaseMovesOnlyAConsentAgreedAgainstTheReplacedVersion)
    {
        // The waiting change holds a newer title, 'Later', agreed while 'Sent title' was on its
        // way. Both name v1, which is what allows the rebase to move it.
        exec("INSERT INTO extcal_writeback (entry_id, workspace_id, provider, external_id, etag, fields, title, start_unix, end_unix, queued_at, "
             "base_title, base_start, base_end, base_all_day) VALUES ('e1', '"
            + std::string(W) + "', 'google', 'g1', '\"v1\"', 'title,start', 'Later', 3000, 6600, 0, 'Old', 1000, 4600, 0)");
        auto sent = change({ "title" }, "\"v1\"");
        EXPECT_EQ(extcal::rebase_writeback(db(), sent, "\"v2\"", std::nullopt), 1u);
        release();
        // The title sent is the new title base; the times were not sent, their bases stay.
        EXPECT_EQ(waiting("etag || '|' || base_title || '|' || base_start || '|' || base_end"), "\"v2\"|Sent title|1000|4600");
        // Already on another version: nothing moves.
        EXPECT_EQ(extcal::rebase_writeback(db(), sent, "\"v3\"", "\"v9\""), 0u);
        release();
        EXPECT_EQ(waiting("etag"), "\"v2\"");
    }

    TEST_F(ExtcalSettle, StillWantedSeesAConsentChangedOrWithdrawnMeanwhile)
    {
        EXPECT_EQ(queue("update", { "title" }).text, "true");
        // The copy has to agree with what queue stored from e1, so the helper's title and times
        // are replaced. A title that differs is enough to make the answer false, as the edit
        // further down shows.
        auto read = change({ "title" }, "\"v1\"");
        read.title = "New title";
        read.start_unix = 2000;
        read.end_unix = 5600;
        auto asks = [&] { return extcal::still_wanted(*app, [&](sql::Connection& c) { return extcal::still_wanted_change(c, W, read); }); };
        EXPECT_TRUE(asks());
        set(W, "writeback", "never");
        EXPECT_FALSE(asks());
        set(W, "writeback", "ask");
        exec("UPDATE extcal_writeback SET title = 'Edited again'");
        EXPECT_FALSE(asks());
        // With the title put back, the poisoned lock is the only thing left that can make the
        // answer false. A database that cannot be read counts as no longer wanted, so nothing is
        // sent on a guess.
        exec("UPDATE extcal_writeback SET title = 'New title'");
        poison();
        EXPECT_FALSE(asks());
    }

    TEST_F(ExtcalSettle, LearningTheUserIsNotTheOrganiserStaysOutOfTheCloudJournal)
    {
        // The flag starts at 0 so that the check at the end means something: the call must leave
        // it at 0, or later edits would run with it raised.
        exec("UPDATE sync_ctl SET applying = 0");
        auto& connection = db();
        EXPECT_EQ(extcal::learn_not_organizer(connection, "e1"), 1u);
        // The return value counts rows really changed, so learning the same thing twice gives 0.
        EXPECT_EQ(extcal::learn_not_organizer(connection, "e1"), 0u);
        release();
        EXPECT_EQ(text("SELECT is_organizer FROM calendar_entries"), "0");
        EXPECT_EQ(text("SELECT applying FROM sync_ctl WHERE id = 1"), "0");
        // Further consents are refused.
        EXPECT_EQ(queue("update", { "title" }).text, "false");
    }

    TEST_F(ExtcalSettle, TheGuardedSettleLeavesExportsAlone)
    {
        // The flag is up while the rows are prepared and lowered before the call under test, so
        // the settle starts from rows marked dirty with applying at 0.
        exec("UPDATE extcal_ctl SET applying = 1");
        exec("UPDATE calendar_entries SET sync_state = 'dirty'");
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, sync_state, created_by) VALUES ('own', "
             "'acct-1', '"
            + std::string(W) + "', 'event', 'Made here', 1, 2, 'dirty', 'acct-1')");
        exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, sync_state, external_provider, external_id, "
             "external_origin, attendee_emails) VALUES ('guests', 'acct-1', '"
            + std::string(W) + "', 'event', 'Meeting', 1, 2, 'dirty', 'google', 'g2', 'local', '[\"a@b.example\"]')");
        exec("UPDATE extcal_ctl SET applying = 0");
        // Two of the three dirty rows are settled: the import e1 and 'guests', which was made here
        // but has attendees and a provider id. 'own' has neither and stays dirty, still waiting
        // for the ordinary export.
        EXPECT_EQ(extcal::settle_guarded(db(), W), std::optional<std::uint64_t>(2));
        release();
        // The inner query sorts by id first so that the joined text comes out in a fixed order.
        EXPECT_EQ(text("SELECT group_concat(id || ':' || sync_state, ' ') FROM (SELECT * FROM calendar_entries ORDER BY id)"),
            "e1:synced guests:synced own:dirty");
    }

    TEST_F(ExtcalSettle, BindingACalendarDropsWhatWasQueuedForAnother)
    {
        // W is linked to cal1. Only 'a' matches both that calendar and a known origin; 'b' names
        // cal0 and 'c' has no origin, so both go. 'd' also names cal0 but belongs to workspace X,
        // which must not be touched.
        exec("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES "
             "('google', 'a', '"
            + std::string(W) + "', 'local', 'cal1'), ('google', 'b', '" + W + "', 'local', 'cal0'), ('google', 'c', '" + W
            + "', NULL, 'cal1'), ('google', 'd', '" + X + "', 'local', 'cal0')");
        // The same rule for waiting changes: e1 names cal1 and stays, e2 names cal0 and goes. e3
        // has no calendar at all, and an unknown one is treated as a different one.
        exec("INSERT INTO extcal_writeback (entry_id, workspace_id, provider, external_id, calendar_id, fields, queued_at) VALUES "
             "('e1', '"
            + std::string(W) + "', 'google', 'g1', 'cal1', 'title', 0), ('e2', '" + W + "', 'google', 'g2', 'cal0', 'title', 0), ('e3', '" + W
            + "', 'google', 'g3', NULL, 'title', 0)");
        extcal::drop_unconsented_backlog(db(), W);
        release();
        EXPECT_EQ(text("SELECT group_concat(external_id) FROM (SELECT external_id FROM extcal_tombstones ORDER BY 1)"), "a,d");
        EXPECT_EQ(text("SELECT group_concat(entry_id) FROM extcal_writeback"), "e1");
        EXPECT_EQ(text("SELECT applying FROM extcal_ctl"), "0");
    }

    TEST(ExtcalSendChecks, AGoogleAnswerBecomesAVerdict)
    {
        using Kind = extcal::SendVerdict;
        using nlohmann::json;
        struct Case {
            char const* name;
            bool answered;
            int status;
            json reply;
            Kind kind;
            bool guests;
        };
        json guests = { { "attendees", json::array({ { { "email", "Guest@Example.com" } } }) } };
        // The body is trusted only with a 200: "cancelled" means gone there, but with a 500 the
        // result is undetermined. A reply without an organizer is writable, whereas an organizer
        // needs self to be true, so an absent self counts as someone else's event. A 429 is kept
        // apart from a 403, which settles nothing.
        Case const cases[] = {
            { "google no answer", false, 0, nullptr, Kind::Undetermined, false },
            { "google cancelled", true, 200, { { "status", "cancelled" } }, Kind::Gone, false },
            { "google cancelled but 500", true, 500, { { "status", "cancelled" } }, Kind::Undetermined, false },
            { "google no organizer", true, 200, json::object(), Kind::Writable, false },
            { "google organizer without self", true, 200, { { "organizer", { { "email", "x@example.com" } } } }, Kind::NotOrganizer, false },
            { "google organizer self false", true, 200, { { "organizer", { { "self", false } } } }, Kind::NotOrganizer, false },
            { "google own with guests", true, 200, guests, Kind::Writable, true },
            { "google not an object", true, 200, json::array(), Kind::Undetermined, false },
            { "google 404", true, 404, nullptr, Kind::Gone, false },
            { "google 410", true, 410, nullptr, Kind::Gone, false },
            { "google 429", true, 429, nullptr, Kind::RateLimited, false },
            { "google 403", true, 403, nullptr, Kind::Undetermined, false },
        };
        for (auto const& each : cases) {
            SCOPED_TRACE(each.name);
            auto verdict = extcal::google_send_check(each.answered, each.status, each.reply);
            EXPECT_EQ(verdict.verdict, each.kind);
            EXPECT_EQ(verdict.guests, each.guests ? std::optional<std::string>(R"(["guest@example.com"])") : std::nullopt);
        }
    }

    TEST(ExtcalSendChecks, NotesGoOnlyWhereNobodyElseChangedTheDescription)
    {
        using Kind = extcal::NotesDecision::Kind;
        struct Case {
            char const* name;
            std::optional<std::string> notes;
            std::optional<std::string> last_sent;
            std::optional<std::string> description;
            bool changed;
            Kind kind;
            char const* text;
        };
        // Texts are compared without regard to case or runs of blanks, so "Old  PLAN\n" still
        // counts as the "Old plan" sent last. A conflict needs three things: notes that changed,
        // an earlier send, and a description that is neither blank nor that earlier text. Notes
        // never sent before go out even over someone else's text.
        Case const cases[] = {
            { "never sent, nothing written", std::nullopt, std::nullopt, std::nullopt, false, Kind::Nothing, "" },
            { "never sent, blanks only", "  \n ", std::nullopt, std::nullopt, false, Kind::Nothing, "" },
            { "never sent, written", " Bring the keys ", std::nullopt, "Someone's text", true, Kind::Send, "Bring the keys" },
            { "same as sent but for case and blanks", "Bring  the KEYS", "bring the keys", "changed there", false, Kind::Nothing, "" },
            { "changed, description still ours", "New plan", "Old plan", "Old  PLAN\n", true, Kind::Send, "New plan" },
            { "changed, description changed there", "New plan", "Old plan", "Their plan", true, Kind::Conflict, "" },
            { "changed, description emptied there", "New plan", "Old plan", " ", true, Kind::Send, "New plan" },
            { "changed, no description read", "New plan", "Old plan", std::nullopt, true, Kind::Send, "New plan" },
            { "non-Latin text survives", "Café ☕ 会議", "Old", std::nullopt, true, Kind::Send, "Café ☕ 会議" },
        };
        for (auto const& each : cases) {
            SCOPED_TRACE(each.name);
            // Changed notes do not have to be sent: the conflict case expects true here and still
            // yields no text.
            EXPECT_EQ(extcal::notes_changed(each.notes, each.last_sent), each.changed);
            auto decision = extcal::notes_to_send(each.notes, each.last_sent, each.description);
            EXPECT_EQ(decision.kind, each.kind);
            EXPECT_EQ(decision.text, each.text);
        }
        // A trailing ellipsis, as one character or three dots, marks a shortened text, so "Bring
        // the ke" only has to be found in the longer one. A non-breaking space entity counts as a
        // blank. If nothing but dots is given, no text remains to look for and the answer is
        // false.
        EXPECT_TRUE(extcal::notes_in_description("google", "Bring the ke…", "Bring the keys and the map"));
        EXPECT_TRUE(extcal::notes_in_description("google", "Bring&nbsp;the keys...", "bring the keys"));
        EXPECT_FALSE(extcal::notes_in_description("google", "...…", "anything"));
        EXPECT_FALSE(extcal::notes_in_description("ms", "Other text", "Bring the keys"));
    }

} // namespace
} // namespace tovelin::testing
