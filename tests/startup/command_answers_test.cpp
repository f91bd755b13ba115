/*
 * Starts an app with start-up's own registrations, sends it commands through the shell and judges
 * the answers as the text a caller receives. The fixture opens the app, gives it the states and
 * money objects the commands ask for, and then routes the shell's invocations to the dispatcher.
 * `call` sends one command and waits for its answer; `ok` also demands success and parses the
 * answer with its key order intact. Some tests compare key lists, others send values at or beyond
 * a bound and read the database afterwards. The tests share a starting point of one workspace,
 * `w1`, named Acme.
 */
#include "startup/startup.h"
#include "support/journal_app.h"
#include "support/money_object.h"
#include "sync/sync_session.h"
#include "time/pomodoro.h"

#include <fmt/format.h>

#include <cstdint>
#include <limits>

// What the front end reads off command answers and events: records keep the key order their
// readers were promised, and values no person could mean are refused before anything is written.
namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    using Ordered = nlohmann::ordered_json;
    using Keys = std::vector<std::string>;

    // On success `text` is the JSON of the answer; on failure it is the bare error message, so it
    // must not be parsed before `ok` is checked.
    struct Answer {
        bool ok { false };
        std::string text;
    };

    // Works because `ordered_json` keeps keys in the order they were parsed. The plain `json` type
    // sorts them by name, which would hide a changed order. A null record gives an empty list.
    Keys keys_of(Ordered const& record)
    {
        Keys keys;
        for (auto const& item : record.items())
            keys.push_back(item.key());
        return keys;
    }

    class CommandAnswers : public JournalAppFixture {
    protected:
        void SetUp() override
        {
            open_app(std::string(64, 'a'), [](App& made) { startup::register_all(made); });
            // A command that asks for a state the app does not manage is answered with an error,
            // so the states go in before the first call.
            app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
            app->states().manage(std::make_unique<time::pomodoro::PomodoroState>(time::pomodoro::Pomodoro {}), "PomodoroState");
            // The money commands ask start-up's billing services (the roles of shared workspaces).
            add_money(*app);
            shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(*app, std::move(invocation)); });
            // The tests rely on this row: a refused creation must leave the count at 1, and a
            // refused rename must leave the name Acme.
            exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Acme')");
        }

        Answer call(std::string const& command, Json const& args)
        {
            // The slot is shared with the callback, so an answer that arrives after the 20 second
            // wait has ended still writes to live memory, not to a finished stack frame.
            auto answer = std::make_shared<std::optional<Answer>>();
            shell.invoke("main", command, args.dump(), [answer](bool ok, std::string text) { *answer = Answer { ok, std::move(text) }; });
            EXPECT_TRUE(shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(20))) << command;
            // Lets work that the command left queued on the shell finish before the caller looks
            // at events or at the database.
            shell.run_until_idle();
            return answer->value_or(Answer { false, "no answer" });
        }

        // A failed command is reported and gives a null record. Callers that go on to use `.at(0)`
        // or read a string from it then throw, which ends that test.
        Ordered ok(std::string const& command, Json const& args)
        {
            auto answer = call(command, args);
            EXPECT_TRUE(answer.ok) << command << ": " << answer.text;
            return answer.ok ? Ordered::parse(answer.text) : Ordered();
        }

        // Takes the newest event of that name, so earlier ones sent during the preparation do not
        // matter. The payload is parsed with its key order kept.
        Ordered last_event(std::string const& name)
        {
            auto events = events_named(name);
            EXPECT_FALSE(events.empty()) << name;
            return events.empty() ? Ordered() : Ordered::parse(events.back().payload);
        }
    };

    // One list serves the six places that send an entry. The comparison is of whole vectors, so a
    // key that is added, dropped or moved in one of them fails there.
    Keys const ENTRY_KEYS = { "id", "workspaceId", "type", "title", "notes", "categoryId", "projectId", "statusId", "assigneeUserId",
        "startUnix", "endUnix", "allDay", "away", "bufferBeforeMinutes", "bufferAfterMinutes", "todayBiteMinutes", "doneMinutes",
        "attachments", "colour", "createdBy", "attendees", "dealId", "attendeeEmails", "estimateMinutes", "plannedDate", "dueUnix",
        "remindOffsetMinutes", "completedAt", "startedAtUnix", "sortOrder", "tz", "recurrenceRule", "priority", "firstPlannedDate",
        "deferCount", "isMilestone", "masterId", "occurrenceUnix", "tagIds", "externalOrigin", "externalProvider", "isOrganizer",
        "seriesMaster", "icalUid" };
    // Used for both the command's answer and the event of the same data, so the two cannot drift
    // apart in their keys.
    Keys const TIMER_STATUS_KEYS = { "tracking", "paused", "workspaceId", "categoryId", "projectId", "todaySeconds", "atMs", "dayStart",
        "todayError" };
    Keys const POMODORO_KEYS = { "focusMin", "breakMin", "reps", "running", "paused", "phase", "currentRep", "endsAtMs", "remainingSec",
        "breakPrompt" };

    TEST_F(CommandAnswers, RecordsKeepTheirPromisedKeyOrder)
    {
        // The project comes first because its id is written into the two rows below, which tie
        // them to the board and the project summary.
        auto project = ok("create_project", { { "input", { { "name", "Launch" }, { "workspaceId", "w1" } } } })["id"].get<std::string>();
        // An open task of the project that fell due a minute ago, and one completed today.
        exec(fmt::format("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, project_id, due_unix, estimate_minutes) "
                         "VALUES ('t1', 'local', 'w1', 'task', 'Write', '{0}', {1}, 60), "
                         "('t2', 'local', 'w1', 'task', 'Done', '{0}', NULL, NULL)",
            project, now() - 60));
        exec(fmt::format("UPDATE calendar_entries SET completed_at = {} WHERE id = 't2'", now() - 30));
        // Starts in an hour and ends half an hour later, which puts it inside the one-day window
        // that `list_entries` is asked for below.
        auto event = ok("create_entry", { { "input", { { "workspaceId", "w1" }, { "type", "event" }, { "title", "Stand-up" },
                                                      { "startUnix", now() + 3600 }, { "endUnix", now() + 5400 } } } });
        // This and the next three calls leave something to read: the tag and the log line are
        // fetched at index 0, and the timer and pomodoro must be started before their last events
        // are looked up.
        ok("create_tag", { { "name", "Red" }, { "colour", "#ff0000" } });
        ok("add_entry_log", { { "entryId", "t1" }, { "text", "started the draft" } });
        ok("timer_start", { { "workspaceId", "w1" }, { "categoryId", "c1" } });
        ok("pomodoro_start", { { "focusMin", 25 }, { "breakMin", 5 }, { "reps", 2 } });

        struct Case {
            char const* what;
            Ordered record;
            Keys keys;
        };
        auto day = Json { { "workspaceId", "w1" }, { "today", "2027-01-15" } };
        auto planner = ok("planner_candidates", day);
        // The day is given as starting eight hours ago, so `t2`, completed 30 seconds ago, falls
        // inside it and `completedToday` has a first element.
        auto shutdown = ok("shutdown_summary", { { "workspaceId", "w1" }, { "today", "2027-01-15" }, { "dayStartUnix", now() - 8 * 3600 } });
        auto board = ok("list_board", { { "projectId", project } });
        auto listing = ok("list_entries", { { "workspaceId", "w1" }, { "startUnix", now() }, { "endUnix", now() + 86400 },
                                              { "startDate", "2027-01-15" }, { "endDate", "2027-01-16" } });
        // The initialisers run from top to bottom, so these calls happen in the order listed.
        // `at(0)` throws on an empty array, so a list that lost its row ends the test instead of
        // passing unnoticed.
        Case const cases[] = {
            { "create_entry", event, ENTRY_KEYS },
            { "list_entries", listing.at(0), ENTRY_KEYS },
            { "list_due_entries", ok("list_due_entries", { { "workspaceId", "w1" } }).at(0), ENTRY_KEYS },
            { "calendar_due_counts", ok("calendar_due_counts", Json::object()).at(0), { "workspaceId", "count" } },
            { "list_tags", ok("list_tags", Json::object()).at(0), { "id", "name", "colour" } },
            { "planner_candidates", planner, { "rolledOver", "dueToday", "backlog", "inFlight" } },
            { "planner_candidates backlog", planner["backlog"].at(0), ENTRY_KEYS },
            { "shutdown_summary", shutdown, { "completedToday", "unfinishedToday", "inFlight" } },
            { "shutdown_summary completedToday", shutdown["completedToday"].at(0), ENTRY_KEYS },
            { "list_board", board, { "project", "statuses", "cards" } },
            { "list_board cards", board["cards"].at(0), ENTRY_KEYS },
            { "list_entry_log", ok("list_entry_log", { { "entryId", "t1" } }).at(0), { "id", "entryId", "atUnix", "author", "kind", "text" } },
            { "project_summaries", ok("project_summaries", day).at(0),
                { "projectId", "total", "done", "overdue", "estCostMinor", "estBillMinor" } },
            { "timer_status", ok("timer_status", Json::object()), TIMER_STATUS_KEYS },
            { "timer-status event", last_event("timer-status"), TIMER_STATUS_KEYS },
            { "timer_today", ok("timer_today", { { "workspaceId", "w1" } }), { "seconds", "atMs", "dayStart", "error" } },
            { "pomodoro_get", ok("pomodoro_get", Json::object()), POMODORO_KEYS },
            { "pomodoro event", last_event("pomodoro"), POMODORO_KEYS },
        };
        for (auto const& c : cases)
            EXPECT_EQ(keys_of(c.record), c.keys) << c.what << ": " << c.record.dump();
    }

    TEST_F(CommandAnswers, ValuesNoPersonCouldMeanAreRefusedChangingNothing)
    {
        auto const huge = std::numeric_limits<std::uint64_t>::max(); // 18446744073709551615, beyond i64
        // Folds what the refused commands could have written into one string. With no rows, the
        // settings part reads `0:-` and the tabs part `0:0`, because the aggregates give NULL
        // there and COALESCE fills it in. If the journal cannot be read, its error text takes the
        // place of the count.
        auto snapshot = [this] {
            auto inner = time::timer::guard(manager());
            auto segments = inner->journal.unsynced_for(std::nullopt);
            return fmt::format("rates {} settings {} statuses {} tabs {} segments {}", cell("SELECT COUNT(*) FROM billing_rates"),
                cell("SELECT COUNT(*) || ':' || COALESCE(MAX(retainer_burn_pct), '-') FROM billing_settings"),
                cell("SELECT COUNT(*) FROM calendar_statuses"), cell("SELECT COUNT(*) || ':' || COALESCE(SUM(is_pinned), 0) FROM tabs"),
                segments ? std::to_string(segments->size()) : segments.error());
        };
        struct Case {
            char const* command;
            Json args;
            char const* error;
        };
        // A plain conversion of the huge integer to a signed 64-bit one would give -1, so it has
        // to be refused before it is converted. The second `set_rate` has a good cost of 40 and a
        // bad bill rate, and must not store the good half. 2027-02-30 has the right shape but is
        // no day of the calendar.
        Case const cases[] = {
            { "add_time_entry", { { "workspaceId", "w1" }, { "categoryId", "c1" }, { "startedAtUnix", huge }, { "durationSeconds", 60 } },
                "invalid args `startedAtUnix` for command `add_time_entry`: invalid value: integer `18446744073709551615`, expected i64" },
            { "add_time_entry", { { "workspaceId", "w1" }, { "categoryId", "c1" }, { "startedAtUnix", now() - 600 }, { "durationSeconds", huge } },
                "invalid args `durationSeconds` for command `add_time_entry`: invalid value: integer `18446744073709551615`, expected i64" },
            { "set_rate", { { "workspaceId", "w1" }, { "costRate", 1e308 } },
                "invalid args `costRate` for command `set_rate`: a rate must be from 0 to 1000000000" },
            { "set_rate", { { "workspaceId", "w1" }, { "costRate", 40 }, { "billRate", -1e308 } },
                "invalid args `billRate` for command `set_rate`: a rate must be from 0 to 1000000000" },
            { "set_rate", { { "billRate", -0.01 } }, "invalid args `billRate` for command `set_rate`: a rate must be from 0 to 1000000000" },
            { "set_retainer_burn_pct", { { "workspaceId", "w1" }, { "pct", huge } },
                "invalid args `pct` for command `set_retainer_burn_pct`: invalid value: integer `18446744073709551615`, expected i64" },
            { "create_status", { { "projectId", "no-such-project" }, { "name", "Done" } }, "Project not found" },
            { "list_entries",
                { { "startUnix", 0 }, { "endUnix", 10 }, { "startDate", "javascript:alert(1)" }, { "endDate", "2027-01-31" } },
                "invalid args `startDate` for command `list_entries`: expected a day as YYYY-MM-DD" },
            { "list_entries", { { "startUnix", 0 }, { "endUnix", 10 }, { "startDate", "2027-01-01" }, { "endDate", "2027-02-30" } },
                "invalid args `endDate` for command `list_entries`: expected a day as YYYY-MM-DD" },
            { "set_tab_pinned", { { "tabId", "missing" }, { "pinned", true } }, "no tab has the id missing" },
        };
        // Taken once, before the loop, so a write that slips through in one case also shows up in
        // the cases after it.
        auto before = snapshot();
        for (auto const& c : cases) {
            auto answer = call(c.command, c.args);
            EXPECT_FALSE(answer.ok) << c.command << " " << c.args.dump();
            EXPECT_EQ(answer.text, c.error) << c.args.dump();
            EXPECT_EQ(snapshot(), before) << c.command << " " << c.args.dump();
        }
    }

    // What is kept has bounds that name the field: a command, and a row written any other way
    // (an import, a record pulled from the service), meet the same refusal and change nothing.
    TEST_F(CommandAnswers, StoredFieldsKeepTheirBoundsAndTheRefusalNamesThem)
    {
        // One character over the bound of 200.
        std::string const long_name(201, 'a');
        std::string cyrillic;
        for (int i = 0; i < 200; ++i)
            cyrillic += "\xD0\x96"; // 200 characters in 400 bytes: the bound counts characters
        auto refused = call("create_workspace", { { "input", { { "name", long_name } } } });
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.text, "Workspace name is longer than 200 characters");
        EXPECT_EQ(cell("SELECT COUNT(*) FROM workspaces"), "1");
        auto taken = ok("create_workspace", { { "input", { { "name", cyrillic } } } });
        EXPECT_EQ(taken["name"], cyrillic);

        // -1 fits a signed 64-bit integer, so it gets past the argument check. The refusal
        // therefore carries the stored field's wording and has no `invalid args` prefix.
        auto burn = call("set_retainer_burn_pct", { { "workspaceId", "w1" }, { "pct", -1 } });
        EXPECT_FALSE(burn.ok);
        EXPECT_EQ(burn.text, "Retainer burn must be at least 0");

        struct Case {
            char const* sql;
            char const* error;
        };
        // These statements go straight to the connection, past the commands. Three of them reuse
        // the id `e1`, which stays free because the earlier inserts were refused. SQLite's
        // `printf('%.100001c', 'n')` repeats the letter 100001 times, one more than notes may
        // hold.
        Case const cases[] = {
            { "INSERT INTO deals (id, workspace_id, title, value_minor) VALUES ('d1', 'w1', 'Big', -9223372036854775808)",
                "Deal value must be between 0 and 10000000000000" },
            { "INSERT INTO calendar_entries (id, user_id, type, title, start_unix, end_unix) VALUES ('e1', 'local', 'event', 'Call', 2000, 1000)",
                "End must not be before start" },
            { "INSERT INTO calendar_entries (id, user_id, type, title, remind_offset_minutes) VALUES ('e1', 'local', 'task', 'Call', -9223372036854775808)",
                "Reminder must be between 0 and 525600" },
            { "INSERT INTO calendar_entries (id, user_id, type, title, sort_order) VALUES ('e1', 'local', 'task', 'Call', 1e308)",
                "Sort order must be between -1000000000 and 1000000000" },
            { "INSERT INTO invoices (id, ws_id, tax_rate_bps) VALUES ('i1', 'w1', -9223372036854775808)", "Tax rate (hundredths of a percent) must be between -10000 and 10000" },
            { "UPDATE workspaces SET name = printf('%.1000000c', 'x') WHERE id = 'w1'", "Workspace name is longer than 200 characters" },
            { "INSERT INTO contacts (id, workspace_id, name, notes) VALUES ('c1', 'w1', 'Ann', printf('%.100001c', 'n'))",
                "Notes is longer than 100000 characters" },
        };
        for (auto const& c : cases) {
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            auto done = guard->connection().exec(c.sql);
            // Stops the test here, since the next line reads an error that exists only when the
            // statement failed.
            ASSERT_FALSE(done) << c.sql;
            EXPECT_EQ(done.error(), c.error) << c.sql;
        }
        // `cell` returns text, so the plus signs join four counts of "0" into "0000"; they do not
        // add them up.
        EXPECT_EQ(cell("SELECT COUNT(*) FROM deals") + cell("SELECT COUNT(*) FROM calendar_entries") + cell("SELECT COUNT(*) FROM invoices")
                + cell("SELECT COUNT(*) FROM contacts"),
            "0000");
        EXPECT_EQ(cell("SELECT name FROM workspaces WHERE id = 'w1'"), "Acme");

        // The edges are taken.
        exec("INSERT INTO deals (id, workspace_id, title, value_minor) VALUES ('d2', 'w1', 'Edge', 10000000000000)");
        // Start and end are both 1000: an entry of no length is allowed, since the rule refuses
        // only an end before the start. A reminder of 0 is the lowest one accepted.
        exec("INSERT INTO calendar_entries (id, user_id, type, title, start_unix, end_unix, remind_offset_minutes) "
             "VALUES ('e2', 'local', 'event', 'Call', 1000, 1000, 0)");
        exec("INSERT INTO invoices (id, ws_id, tax_rate_bps) VALUES ('i2', 'w1', 10000)");
    }

    TEST_F(CommandAnswers, TheEdgesOfWhatIsMeantAreTaken)
    {
        auto const i64_max = std::numeric_limits<std::int64_t>::max();
        // 0 and 1e9 are the two ends of the accepted range, and both belong to it.
        ok("set_rate", { { "workspaceId", "w1" }, { "costRate", 0 }, { "billRate", 1e9 } });
        // The rates are stored as floating point, so SQLite writes them with `.0` when it joins
        // them to text.
        EXPECT_EQ(cell("SELECT cost_rate || ' ' || bill_rate FROM billing_rates"), "0.0 1000000000.0");
        // A burn above 100 % is what a caller computed for an overspent retainer: kept as given.
        ok("set_retainer_burn_pct", { { "workspaceId", "w1" }, { "pct", 150 } });
        // The exact value must come back. Passing through a double would round 9223372036854775807
        // up to 9223372036854775808.
        ok("set_retainer_burn_pct", { { "workspaceId", "w1" }, { "pct", i64_max } });
        EXPECT_EQ(cell("SELECT retainer_burn_pct FROM billing_settings WHERE workspace_id = 'w1'"), std::to_string(i64_max));
        // 2028 is a leap year, so 29 February is a real day, unlike the 30 February refused above.
        EXPECT_TRUE(call("list_entries", { { "startUnix", 0 }, { "endUnix", 10 }, { "startDate", "2028-02-29" }, { "endDate", "2028-12-31" } })
                        .ok);
    }

} // namespace
} // namespace tovelin::testing
