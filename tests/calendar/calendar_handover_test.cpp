/*
 * Checks how the open calendar work of a departing account passes to another one through the
 * team_reassign_departing command. Each test seeds entries by SQL, takes a snapshot of the table
 * or a mark in the event list where it needs one, runs the command, and compares the counts, the
 * rows and the announced events. Between them the tests pin which entries move, how identities are
 * matched, who may hand work over, and what a failure leaves behind.
 */
#include "calendar/calendar_handover.h"
#include "calendar_fixture.h"
#include "sync/cloud_runtime.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    // Adds w1s, a sub-workspace of w1, to the base workspaces, so tests can tell whether a
    // hand-over or a role reaches from parent to child.
    class CalendarHandover : public CalendarFixture {
    protected:
        void SetUp() override
        {
            CalendarFixture::SetUp();
            exec("INSERT INTO workspaces (id, name, parent_id) VALUES ('w1s', 'Acme design', 'w1')");
        }

        // An entry: workspace, type, assignee, attendee text (SQL), then further columns.
        void entry(std::string const& id, std::string const& workspace, std::string const& type, std::string const& assignee,
            std::string const& attendees, std::string const& more_columns = "", std::string const& more_values = "")
        {
            // Values are pasted into the SQL as they are, so attendees must be a complete SQL
            // literal or NULL, and more_columns and more_values must list the same number of items
            // in the same order. An empty assignee becomes NULL. updated_at starts at 1, far from
            // the clock's START, so a row the command wrote stands out.
            exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, assignee_user_id, attendees, updated_at{}) "
                             "VALUES ('{}', 'local', '{}', '{}', '{}', {}, {}, 1{})",
                more_columns.empty() ? "" : ", " + more_columns, id, workspace, type, id, assignee.empty() ? "NULL" : "'" + assignee + "'", attendees,
                more_values.empty() ? "" : ", " + more_values));
        }

        Answer hand_over(std::string const& from, bool dry_run, Json email = nullptr, Json to = nullptr, std::string const& workspace = "w1")
        {
            // A null toAccount leaves the choice of receiver to the command, which takes the
            // signed-in account; a null fromEmail means that only the account id is matched.
            return call("team_reassign_departing",
                { { "workspaceId", workspace }, { "fromAccount", from }, { "fromEmail", email }, { "toAccount", to }, { "dryRun", dry_run } });
        }

        // Includes updated_at, so comparing two snapshots also catches a row that was only stamped
        // again. The order is by text, hence the zero-padded ids in the first test.
        std::vector<std::string> table() { return rows("SELECT id, assignee_user_id, attendees, updated_at FROM calendar_entries ORDER BY id"); }

        static std::string counts(Answer const& answer)
        {
            // A failed call yields its message, so one comparison can expect either figures such
            // as "1/2/5" or an error text.
            if (!answer.ok)
                return answer.text;
            auto json = answer.json();
            return fmt::format("{}/{}/{}", json["attendeeOnly"].get<int>(), json["events"].get<int>(), json["tasks"].get<int>());
        }
    };

    TEST_F(CalendarHandover, ADryRunCountsWhatTheRealRunMoves)
    {
        sign_in("me");
        auto later = std::to_string(START + 3600);
        auto past = std::to_string(START - 3600);
        // The receiver is appended after bob is taken out: ["bob","carol"] becomes ["carol","me"].
        entry("a01", "w1", "task", "bob", "'[\"bob\",\"carol\"]'", "due_unix", later);
        // The receiver already attends and bob is listed twice; the result must hold "me" once.
        entry("a02", "w1", "event", "bob", "'[\"me\",\"bob\",\"bob\"]'", "start_unix", later);
        entry("a03", "w1", "event", "bob", "NULL", "project_id, start_unix", "'p', " + later);
        // Bob only attends here, so he is removed, carol stays the assignee, and the receiver is
        // not added.
        entry("a04", "w1", "event", "carol", "'[\"carol\",\"bob\"]'", "start_unix", later);
        // The first occurrence lies 400 days back, but the weekly rule has no end, so the series
        // still counts as open. The next entry has no rule and ended an hour before the clock's
        // time, so it stays with bob.
        entry("a05", "w1", "event", "bob", "'[\"bob\"]'", "start_unix, end_unix, recurrence_rule", fmt::format("{}, {}, 'FREQ=WEEKLY'", START - 400 * 86400, START - 400 * 86400 + 600));
        entry("a06", "w1", "event", "bob", "'[\"bob\"]'", "start_unix, end_unix", fmt::format("{}, {}", START - 7200, past));
        // Attendee text that cannot be parsed does not stop the hand-over; it is replaced by a
        // list with just the receiver.
        entry("a07", "w1", "task", "bob", "'not json'");
        entry("a08", "w1", "task", "bob", "'[\"bob\"]'", "completed_at", "5");
        entry("a09", "w1s", "task", "bob", "'[\"bob\"]'");
        entry("a10", "w2", "task", "bob", "'[\"bob\"]'");
        // Assigned by e-mail instead of account id, so it moves only because fromEmail is passed
        // below.
        entry("a11", "w1", "task", "bob@example.com", "'[]'");
        // "bobby" and "Bob" guard against matching by substring or without regard to case.
        entry("a12", "w1", "event", "carol", "'[\"bobby\",\"Bob\"]'", "start_unix", later);
        entry("a13", "w1", "event", "", "'[\"carol\"]'");

        auto before = table();
        auto mark = event_mark();
        // Eight of the thirteen rows qualify. a04 is the attendee-only one; a01, a07, a09 and a11
        // are tasks; a02, a03 and a05 are events. The expected 2 events and 5 tasks mean that one
        // of those events is counted with the tasks, and a03 is the one that has a project_id.
        EXPECT_EQ(counts(hand_over("bob", true, "bob@example.com")), "1/2/5");
        EXPECT_EQ(table(), before);
        EXPECT_TRUE(events_since(mark).empty());

        EXPECT_EQ(counts(hand_over("bob", false, "bob@example.com")), "1/2/5");
        // Moved rows carry the time of the hand-moved clock, which makes the stamp exact; the five
        // others keep their 1.
        auto now = std::to_string(START);
        EXPECT_EQ(table(), (std::vector<std::string> {
                               "a01|me|[\"carol\",\"me\"]|" + now,
                               "a02|me|[\"me\"]|" + now,
                               "a03|me|[\"me\"]|" + now,
                               "a04|carol|[\"carol\"]|" + now,
                               "a05|me|[\"me\"]|" + now,
                               "a06|bob|[\"bob\"]|1",
                               "a07|me|[\"me\"]|" + now,
                               "a08|bob|[\"bob\"]|1",
                               "a09|me|[\"me\"]|" + now,
                               "a10|bob|[\"bob\"]|1",
                               "a11|me|[\"me\"]|" + now,
                               "a12|carol|[\"bobby\",\"Bob\"]|1",
                               "a13|<null>|[\"carol\"]|1",
                           }));
        // One announcement, for the workspace asked about, though rows of its sub-workspace moved.
        EXPECT_EQ(events_since(mark), (std::vector<std::string> { "calendar-changed", "calendar-changed-w1" }));

        // Nothing left: zero counts, no writes, no event.
        mark = event_mark();
        before = table();
        EXPECT_EQ(counts(hand_over("bob", false, "bob@example.com")), "0/0/0");
        EXPECT_EQ(table(), before);
        EXPECT_TRUE(events_since(mark).empty());
    }

    // Nobody signs in here: naming the receiver explicitly is enough. The id b_b is a real account
    // as well as a LIKE pattern that would also match bob.
    TEST_F(CalendarHandover, AccountIdsAndEmailsMatchOnlyThemselves)
    {
        entry("e1", "w1", "task", "bob", "'[\"bob\"]'");
        entry("e2", "w1", "task", "b_b", "'[\"carol\"]'");
        entry("e3", "w1", "task", "bob@example.com", "'[]'");
        entry("e4", "w1", "task", "", "'[\"carol\"]'"); // no assignee
        // entry() turns an empty assignee into NULL, so the empty text has to be written
        // afterwards.
        exec("UPDATE calendar_entries SET assignee_user_id = '' WHERE id = 'e4'");
        auto before = table();
        // Wildcards of a LIKE pattern select nothing; an absent e-mail never matches an empty assignee.
        for (auto const* wild : { "%", "_", "b%", "b_b\\" })
            EXPECT_EQ(counts(hand_over(wild, false, nullptr, "me")), "0/0/0") << wild;
        EXPECT_EQ(table(), before);
        // Without the e-mail, only the entries assigned to the account move.
        EXPECT_EQ(counts(hand_over("bob", false, nullptr, "dana")), "0/0/1");
        EXPECT_EQ(rows("SELECT id, assignee_user_id FROM calendar_entries ORDER BY id"),
            (std::vector<std::string> { "e1|dana", "e2|b_b", "e3|bob@example.com", "e4|" }));
        // Taken literally, b_b selects exactly its own entry, e2.
        EXPECT_EQ(counts(hand_over("b_b", false, nullptr, "dana")), "0/0/1");
    }

    TEST_F(CalendarHandover, TheReceiverAndTheRightToHandOver)
    {
        entry("t", "w1", "task", "bob", "'[\"bob\"]'");
        entry("s", "w1s", "task", "bob", "'[\"bob\"]'");
        auto before = table();
        auto mark = event_mark();
        // With neither a session nor a toAccount there is no one to receive the work.
        EXPECT_EQ(counts(hand_over("bob", false)), "Not signed in");

        // In a workspace shared with the user, only its owner or an admin may hand work over; a
        // sub-workspace follows its parent.
        sign_in("me");
        // Only w1 gets a role, so the refusal for w1s further down can come only from its parent.
        // The dry run is refused as well, so a plain member does not learn the counts either.
        sync::set_member_roles(*app, { { "w1", "member" } });
        EXPECT_EQ(counts(hand_over("bob", false)), calendar::HANDOVER_ROLE_MESSAGE);
        EXPECT_EQ(counts(hand_over("bob", true)), calendar::HANDOVER_ROLE_MESSAGE);
        EXPECT_EQ(counts(hand_over("bob", false, nullptr, nullptr, "w1s")), calendar::HANDOVER_ROLE_MESSAGE);
        EXPECT_EQ(table(), before);
        EXPECT_TRUE(events_since(mark).empty());

        sync::set_member_roles(*app, { { "w1", "admin" } });
        // Asking for the sub-workspace moves s alone; t, in the parent, stays with bob. The
        // owner's call on w1 then finds only t left, which is why both calls report one task.
        EXPECT_EQ(counts(hand_over("bob", false, nullptr, nullptr, "w1s")), "0/0/1");
        sync::set_member_roles(*app, { { "w1", "owner" } });
        // An explicit receiver takes precedence over the signed-in account.
        EXPECT_EQ(counts(hand_over("bob", false, nullptr, "erin")), "0/0/1");
        EXPECT_EQ(rows("SELECT id, assignee_user_id, attendees FROM calendar_entries ORDER BY id"),
            (std::vector<std::string> { "s|me|[\"me\"]", "t|erin|[\"erin\"]" }));
    }

    TEST_F(CalendarHandover, AFailedWriteStopsAndAnnouncesNothing)
    {
        entry("a", "w1", "task", "bob", "'[\"bob\"]'");
        entry("b", "w1", "task", "bob", "'[\"bob\"]'");
        // The trigger refuses the update of b alone, so the failure comes from the database in the
        // middle of a run that has two rows to move.
        exec("CREATE TRIGGER refuse BEFORE UPDATE ON calendar_entries WHEN OLD.id = 'b' BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
        auto mark = event_mark();
        auto answer = hand_over("bob", false, nullptr, "me");
        EXPECT_FALSE(answer.ok);
        // Searched for rather than compared whole, so that other text may surround the database's
        // message.
        EXPECT_NE(answer.text.find("refused by test"), std::string::npos) << answer.text;
        EXPECT_TRUE(events_since(mark).empty());
        EXPECT_EQ(text("SELECT assignee_user_id FROM calendar_entries WHERE id = 'b'"), "bob");

        // Without the trigger the only thing left to fail is the lock. Poisoning comes last
        // because the SQL helpers take the same lock.
        exec("DROP TRIGGER refuse");
        poison();
        EXPECT_EQ(hand_over("bob", false, nullptr, "me").text, "poisoned lock: another task failed inside");
    }

} // namespace
} // namespace tovelin::testing
