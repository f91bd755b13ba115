/*
 * Tests the limits on stored fields from three sides: raw SQL run on the database connection,
 * commands sent through the test shell, and segments written straight to the time journal. The
 * fixture registers what start-up registers, adds workspace w1 and routes shell invocations into
 * the command dispatcher, so commands and SQL work on the same database. Where rows are counted, a
 * snapshot from held() is taken before the refused writes and compared afterwards. Accepted values
 * come after that comparison, because they change the counts.
 */
#include "startup/startup.h"
#include "support/journal_app.h"
#include "support/money_object.h"
#include "sync/sync_session.h"
#include "time/pomodoro.h"

#include <fmt/format.h>

#include <string>

// Every kept field has a shape or a length: ids are ids, colours colours, currencies ISO 4217
// codes and days days. The database keeps them itself, so a command, an import and a pulled record
// meet the same refusal, which names the field; and nothing is kept for a workspace that is not here.
namespace tovelin::testing::stored_bounds {
namespace {

    using Json = nlohmann::json;

    // On success text holds the command's JSON; on failure it is the bare refusal message, so
    // tests can compare it whole.
    struct Answer {
        bool ok { false };
        std::string text;
    };

    // Printable characters, so an id made of it fails on length alone and not on the control
    // character rule. As x is no hexadecimal digit, it is no colour either, even with # in front.
    std::string const MILLION(1'000'000, 'x');

    class StoredBounds : public JournalAppFixture {
    protected:
        // The order matters: open_app has to come first, because the later steps dereference app.
        void SetUp() override
        {
            open_app(std::string(64, 'a'), [](App& made) { startup::register_all(made); });
            app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
            app->states().manage(std::make_unique<time::pomodoro::PomodoroState>(time::pomodoro::Pomodoro {}), "PomodoroState");
            add_money(*app);
            // The handler keeps a pointer to the fixture and reads app on each invocation, so both
            // must still exist whenever the shell delivers one.
            shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(*app, std::move(invocation)); });
            // No colour or parent is given, so w1 has the defaults that the first test reads back
            // after its refused updates.
            exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Acme')");
        }

        // Turns the callback into a return value by running the loop until the answer is there or
        // 20 seconds have passed. A timeout marks the test as failed but still returns { false,
        // "no answer" }, so the caller never reads an empty optional.
        Answer call(std::string const& command, Json const& args)
        {
            // Shared with the callback, which may fire after a timeout has ended this call: a late
            // answer then lands in an object the callback still owns, not in a dead stack frame.
            auto answer = std::make_shared<std::optional<Answer>>();
            shell.invoke("main", command, args.dump(), [answer](bool ok, std::string text) { *answer = Answer { ok, std::move(text) }; });
            EXPECT_TRUE(shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(20))) << command;
            // Lets the loop finish what is still queued after the answer, before the caller counts
            // rows.
            shell.run_until_idle();
            return answer->value_or(Answer { false, "no answer" });
        }

        // The size of what the rows hold, all tables the commands below write.
        std::string held()
        {
            // One string of counts, so a failed comparison prints both states and the position
            // shows which table changed. Counts notice rows added or removed but not rows edited,
            // so an UPDATE needs a check of its own.
            return cell("SELECT (SELECT COUNT(*) FROM workspaces) || '/' || (SELECT COUNT(*) FROM contacts) || '/' || (SELECT COUNT(*) FROM deals)"
                        " || '/' || (SELECT COUNT(*) FROM stickies) || '/' || (SELECT COUNT(*) FROM categories) || '/' || "
                        "(SELECT COUNT(*) FROM billing_rates) || '/' || (SELECT COUNT(*) FROM calendar_projects) || '/' || "
                        "(SELECT COUNT(*) FROM calendar_entries) || '/' || (SELECT COUNT(*) FROM invoices) || '/' || "
                        "(SELECT COUNT(*) FROM tags) || '/' || (SELECT COUNT(*) FROM account_prefs) || '/' || (SELECT COUNT(*) FROM bookmarks)");
        }
    };

    // The rows as an import or a pulled record writes them: the database itself refuses, by name.
    TEST_F(StoredBounds, AWriteOutsideItsShapeIsRefusedByTheDatabaseNamingTheField)
    {
        // The statement is an owned string because many cases are formatted at run time; the
        // errors are plain literals.
        struct Case {
            std::string sql;
            char const* error;
        };
        // The SQL quotes are part of the value, so the cases below place it without quotes of
        // their own.
        auto const long_id = fmt::format("'{}'", MILLION);
        // Many values sit just past their limit: 129 characters for an id, 101 for a status name,
        // 2001 for a subject. SQLite's printf repeats a %c by its precision, so '%.101c' gives 101
        // letters without a long literal. The tab address is 15 characters plus 65536, so 65551.
        // Others have the right form but no meaning: 2025-02-30 is no day, 2027-13-01 has no such
        // month, and ABC is three capitals but no currency.
        Case const cases[] = {
            { fmt::format("INSERT INTO contacts (id, workspace_id, name) VALUES ({}, 'w1', 'Ann')", long_id),
                "Contact id is not an id (at most 128 characters, none of them a control character)" },
            { fmt::format("INSERT INTO deals (id, workspace_id, title) VALUES ({}, 'w1', 'Big')", long_id),
                "Deal id is not an id (at most 128 characters, none of them a control character)" },
            { fmt::format("INSERT INTO deals (id, workspace_id, title) VALUES ('d1', 'w1', 'Big'), ('d2', '{}', 'Big')", std::string(129, 'w')),
                "Workspace id is not an id (at most 128 characters, none of them a control character)" },
            { "INSERT INTO tabs (id, workspace_id, url) VALUES ('t1', 'w\n1', 'https://a.test/')",
                "Workspace id is not an id (at most 128 characters, none of them a control character)" },
            { "INSERT INTO tabs (id, workspace_id, url) VALUES ('t1', 'w1', 'https://a.test/' || printf('%.65536c', 'a'))",
                "Tab address is longer than 65536 characters" },
            { fmt::format("INSERT INTO categories (id, workspace_id, name) VALUES ('c1', {}, 'Work')", long_id),
                "Workspace id is not an id (at most 128 characters, none of them a control character)" },
            { fmt::format("INSERT INTO bookmarks (id, user_id, workspace_id, url, title) VALUES ('b1', 'local', {}, 'https://a.test/', 'A')", long_id),
                "Workspace id is not an id (at most 128 characters, none of them a control character)" },
            { fmt::format("INSERT INTO stickies (id, workspace_id, name, url) VALUES ('s1', {}, 'A', 'https://a.test/')", long_id),
                "Workspace id is not an id (at most 128 characters, none of them a control character)" },
            { fmt::format("INSERT INTO stickies (id, workspace_id, name, url, icon) VALUES ('s1', 'w1', 'A', 'https://a.test/', {})",
                  fmt::format("'{}'", std::string(100'001, 'i'))),
                "Sticky icon is longer than 100000 characters" },
            { fmt::format("INSERT INTO billing_settings (workspace_id) VALUES ({})", long_id),
                "Workspace id is not an id (at most 128 characters, none of them a control character)" },
            { "INSERT INTO billing_settings (workspace_id, currency) VALUES ('w1', 'gb')", "Currency is not an ISO 4217 currency code" },
            { fmt::format("INSERT INTO billing_rates (id, user_id, workspace_id, person_id) VALUES ('r1', 'local', {}, 'local')", long_id),
                "Workspace id is not an id (at most 128 characters, none of them a control character)" },
            { "INSERT INTO billing_rates (id, user_id, workspace_id, person_id, effective_from) VALUES ('r1', 'local', 'w1', 'local', '2025-02-30')",
                "Effective from is not a date (YYYY-MM-DD)" },
            { "INSERT INTO billing_rates (id, user_id, workspace_id, person_id, effective_from) VALUES ('r1', 'local', 'w1', 'local', 'soon')",
                "Effective from is not a date (YYYY-MM-DD)" },
            { fmt::format("INSERT INTO calendar_projects (id, user_id, workspace_id, name) VALUES ('p1', 'local', {}, 'P')", long_id),
                "Workspace id is not an id (at most 128 characters, none of them a control character)" },
            { fmt::format("INSERT INTO member_roles (id, user_id, workspace_id, account_id, role) VALUES ('m1', 'local', {}, 'a', 'member')", long_id),
                "Workspace id is not an id (at most 128 characters, none of them a control character)" },
            { "UPDATE workspaces SET colour = 'red' WHERE id = 'w1'", "Workspace colour is not a colour (# and 3, 4, 6 or 8 hexadecimal digits)" },
            { fmt::format("UPDATE workspaces SET colour = '#{}' WHERE id = 'w1'", MILLION),
                "Workspace colour is not a colour (# and 3, 4, 6 or 8 hexadecimal digits)" },
            { fmt::format("UPDATE workspaces SET parent_id = {} WHERE id = 'w1'", long_id),
                "Parent workspace is not an id (at most 128 characters, none of them a control character)" },
            { "INSERT INTO tags (id, user_id, name, colour) VALUES ('g1', 'local', 'T', '#12345')",
                "Tag colour is not a colour (# and 3, 4, 6 or 8 hexadecimal digits)" },
            { "INSERT INTO calendar_statuses (id, project_id, name) VALUES ('s1', 'p1', printf('%.101c', 'n'))", "Status name is longer than 100 characters" },
            { "INSERT INTO calendar_entry_log (id, user_id, entry_id, at_unix, kind, text) VALUES ('l1', 'local', 'e1', 1, 'note', "
              "printf('%.20001c', 't'))",
                "Comment is longer than 20000 characters" },
            { "INSERT INTO invoices (id, ws_id, currency) VALUES ('i1', 'w1', 'EURO')", "Invoice currency is not an ISO 4217 currency code" },
            { "INSERT INTO invoices (id, ws_id, currency) VALUES ('i1', 'w1', 'ABC')", "Invoice currency is not an ISO 4217 currency code" },
            { "INSERT INTO account_prefs (key, value) VALUES (printf('%.201c', 'k'), '1')", "Setting name is longer than 200 characters" },
            { "INSERT INTO account_prefs (key, value) VALUES ('k', printf('%.100001c', 'v'))", "Setting value is longer than 100000 characters" },
            { "INSERT INTO app_settings (key, value) VALUES (printf('%.201c', 'k'), '1')", "Setting name is longer than 200 characters" },
            { "INSERT INTO calendar_entries (id, user_id, type, title, planned_date) VALUES ('e1', 'local', 'task', 'T', '2027-13-01')",
                "Planned date is not a date (YYYY-MM-DD)" },
            { "INSERT INTO deals (id, workspace_id, title, currency) VALUES ('d1', 'w1', 'Big', 'XX')", "Deal currency is not an ISO 4217 currency code" },
            { "INSERT INTO contact_emails (id, server_mail_id, subject) VALUES ('cem-m1-tray', 'm1', printf('%.2001c', 's'))",
                "Subject is longer than 2000 characters" },
            { "INSERT INTO contact_emails (id, server_mail_id, body_text) VALUES ('cem-m1-tray', 'm1', printf('%.1000001c', 'b'))",
                "E-mail text is longer than 1000000 characters" },
            { "INSERT INTO contact_emails (id, server_mail_id) VALUES ('cem-m1-tray', 'm' || char(10) || '1')",
                "Server e-mail id is not an id (at most 128 characters, none of them a control character)" },
            { "INSERT INTO contact_emails (id, server_mail_id, to_addrs) VALUES ('cem-m1-tray', 'm1', printf('%.100001c', 't'))",
                "Recipients is longer than 100000 characters" },
        };
        // Taken once for the whole table of cases, so a row left behind by one of them shows in
        // the comparison after the loop.
        auto before = held();
        for (auto const& c : cases) {
            // Some statements carry a million characters; the first 120 are enough to tell which
            // case failed.
            SCOPED_TRACE(c.sql.substr(0, 120));
            // The guard lives for one pass of the loop, so the lock is free again before held()
            // and cell() read below.
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            auto done = guard->connection().exec(c.sql);
            // Stops the test if the write went through, because error() on the next line has a
            // meaning only for a failed result.
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), c.error);
        }
        // This also covers the insert of two deals in one statement: d1 is valid and only d2 is
        // refused, yet d1 must not stay either.
        EXPECT_EQ(held(), before);
        // The refused updates add no row, so held() cannot see them. The untouched colour and the
        // '-' that COALESCE puts for a null parent show that nothing was changed.
        EXPECT_EQ(cell("SELECT colour || '|' || COALESCE(parent_id, '-') FROM workspaces WHERE id = 'w1'"), "#534AB7|-");

        // The edges and every shape's forms are taken; an empty value still means none.
        std::string const longest_id(128, 'i');
        // At 128 characters this is the last length taken, against the 129 refused above. The same
        // id returns in the contact_emails row below, whose own id comes to 4 + 128 + 1 + 128 =
        // 261 characters, so that column has to allow more than the usual 128.
        exec(fmt::format("INSERT INTO contacts (id, workspace_id, name) VALUES ('{}', 'w1', 'Ann')", longest_id));
        // Covers 3, 4, 6 and 8 digits in both letter cases, and an empty colour. One statement
        // writes them all, so a single refusal would lose all five.
        exec("INSERT INTO tags (id, user_id, name, colour) VALUES ('g1', 'local', 'a', '#abc'), ('g2', 'local', 'b', '#ABCD'), "
             "('g3', 'local', 'c', '#a1b2c3'), ('g4', 'local', 'd', '#a1b2c3d4'), ('g5', 'local', 'e', '')");
        // 2024 is a leap year, so 29 February exists; beside the refused 30 February this shows
        // that dates are checked against the calendar and not only by pattern. The empty workspace
        // id is taken as well.
        exec("INSERT INTO billing_rates (id, user_id, workspace_id, person_id, effective_from, currency) "
             "VALUES ('r1', 'local', '', 'local', '2024-02-29', 'JPY')");
        // The check that refused 'gb' lets an empty currency through.
        exec("INSERT INTO billing_settings (workspace_id, currency) VALUES ('w1', '')");
        // The id i1 is free although two inserts above used it, because both were refused.
        exec("INSERT INTO invoices (id, ws_id, currency) VALUES ('i1', 'w1', 'AUD')");
        // A space is no control character, so this id passes where the one with a newline was
        // refused. No workspace is called 'w 1': a raw insert here is held to the form of the id,
        // not to the workspace being there.
        exec("INSERT INTO tabs (id, workspace_id, url) VALUES ('t1', 'w 1', 'https://a.test/')");
        // The longest filed e-mail's id: the service's longest id beside the longest contact id.
        exec(fmt::format("INSERT INTO contact_emails (id, server_mail_id, contact_id, subject) VALUES ('cem-{0}-{1}', '{0}', '{1}', printf('%.2000c', 's'))",
            std::string(128, 'm'), longest_id));
        EXPECT_EQ(cell("SELECT COUNT(*) FROM tags"), "5");
    }

    // The same bounds through the commands, one family after another: each refusal names the
    // field, and nothing is written.
    TEST_F(StoredBounds, CommandsRefuseWhatDoesNotFitNamingTheField)
    {
        // Each case breaks a single field, because an answer carries one message and a second
        // fault could hide the one being tested.
        struct Case {
            char const* command;
            // In nlohmann::json a braced list of pairs that each start with a string becomes an
            // object, so { { "key", "k" }, { "value", "1" } } is an object with two keys and not
            // an array of arrays.
            Json args;
            char const* error;
        };
        // Rate and lines are valid, which leaves EURO, four letters instead of three, as the only
        // reason to refuse.
        Json const invoice = { { "wsId", "w1" }, { "currency", "EURO" }, { "taxRateBps", 0 }, { "lines", Json::array() } };
        // The messages are word for word those the database gives, with no prefix from the
        // command. The tag colour #ff00001 has seven digits, between the allowed 6 and 8, and the
        // deal without an id gets as far as its currency check.
        Case const cases[] = {
            { "create_workspace", { { "input", { { "name", "Beta" }, { "colour", MILLION } } } },
                "Workspace colour is not a colour (# and 3, 4, 6 or 8 hexadecimal digits)" },
            { "update_workspace_props",
                { { "id", "w1" }, { "name", "Acme" }, { "colour", "javascript:x" }, { "homepageUrl", "https://a.test/" } },
                "Workspace colour is not a colour (# and 3, 4, 6 or 8 hexadecimal digits)" },
            { "contact_save", { { "input", { { "id", MILLION }, { "workspaceId", "w1" }, { "firstName", "Kay" } } } },
                "Contact id is not an id (at most 128 characters, none of them a control character)" },
            { "deal_save", { { "input", { { "id", MILLION }, { "workspaceId", "w1" }, { "title", "Big" }, { "stage", "lead" } } } },
                "Deal id is not an id (at most 128 characters, none of them a control character)" },
            { "deal_save", { { "input", { { "workspaceId", "w1" }, { "title", "Big" }, { "stage", "lead" }, { "currency", "pounds" } } } },
                "Deal currency is not an ISO 4217 currency code" },
            { "add_sticky", { { "workspaceId", "w1" }, { "name", "A" }, { "url", "https://a.test/" }, { "icon", std::string(100'001, 'i') } },
                "Sticky icon is longer than 100000 characters" },
            { "create_tag", { { "name", "Red" }, { "colour", "#ff00001" } }, "Tag colour is not a colour (# and 3, 4, 6 or 8 hexadecimal digits)" },
            { "set_rate", { { "workspaceId", "w1" }, { "billRate", 40 }, { "effectiveFrom", "2025-02-30" } }, "Effective from is not a date (YYYY-MM-DD)" },
            { "set_rate", { { "workspaceId", "w1" }, { "billRate", 40 }, { "currency", "GBPX" } }, "Currency is not an ISO 4217 currency code" },
            { "save_invoice", { { "invoice", invoice } }, "Invoice currency is not an ISO 4217 currency code" },
            { "create_project", { { "input", { { "name", "Launch" }, { "workspaceId", "w1" }, { "colour", "blue" } } } },
                "Project colour is not a colour (# and 3, 4, 6 or 8 hexadecimal digits)" },
            { "account_pref_set", { { "key", std::string(1'500'000, 'k') }, { "value", "1" } }, "Setting name is longer than 200 characters" },
            { "account_pref_set", { { "key", "k" }, { "value", std::string(100'001, 'v') } }, "Setting value is longer than 100000 characters" },
        };
        auto before = held();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.command);
            auto answer = call(c.command, c.args);
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.text, c.error);
            // Compared after each command, so a stray row is reported under the name of the
            // command that wrote it.
            EXPECT_EQ(held(), before);
        }
        // The listing stays the size of what a person keeps.
        auto listed = call("list_workspaces", Json::object());
        ASSERT_TRUE(listed.ok) << listed.text;
        // Had the workspace with the million-character colour been kept, the listing would be
        // hundreds of times this size.
        EXPECT_LT(listed.text.size(), 2000u);
    }

    // A write for a workspace this device does not hold is refused as contacts are: no list would
    // show the row, and no later workspace of that id should find it waiting.
    TEST_F(StoredBounds, WritesForAWorkspaceThatIsNotHereAreRefused)
    {
        struct Case {
            char const* command;
            Json args;
            char const* error;
        };
        // The message starts with the argument's name as the command spells it, so save_invoice,
        // which takes wsId, has its own text in the table.
        auto const missing = "workspaceId: there is no workspace \"nope\"";
        // GBP is a valid currency, so only the workspace can be the reason for the refusal.
        Json const invoice = { { "wsId", "nope" }, { "currency", "GBP" }, { "taxRateBps", 0 }, { "lines", Json::array() } };
        // All other arguments are valid. The category is sent with global false, which ties it to
        // its workspace; the last call of this test sends it with true.
        Case const cases[] = {
            { "create_category", { { "workspaceId", "nope" }, { "name", "Mine" }, { "chargeable", true }, { "global", false } }, missing },
            { "add_sticky", { { "workspaceId", "nope" }, { "name", "A" }, { "url", "https://a.test/" } }, missing },
            { "set_rate", { { "workspaceId", "nope" }, { "billRate", 40 } }, missing },
            { "create_project", { { "input", { { "name", "Launch" }, { "workspaceId", "nope" } } } }, missing },
            { "create_entry", { { "input", { { "workspaceId", "nope" }, { "type", "event" }, { "title", "Call" }, { "startUnix", 1000 }, { "endUnix", 2000 } } } },
                missing },
            { "deal_save", { { "input", { { "workspaceId", "nope" }, { "title", "Big" }, { "stage", "lead" } } } }, missing },
            { "save_invoice", { { "invoice", invoice } }, "wsId: there is no workspace \"nope\"" },
        };
        auto before = held();
        for (auto const& c : cases) {
            SCOPED_TRACE(c.command);
            auto answer = call(c.command, c.args);
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.text, c.error);
            EXPECT_EQ(held(), before);
        }
        // Reading is not refused: an unknown workspace has an empty list. That it is empty also
        // shows the refused deal left nothing under this id.
        auto deals = call("deals_list", { { "workspaceId", "nope" } });
        ASSERT_TRUE(deals.ok) << deals.text;
        EXPECT_EQ(deals.text, "[]");

        // The account's own rate and the person's own calendar and projects need no workspace.
        EXPECT_TRUE(call("set_rate", { { "billRate", 40 } }).ok);
        // Leaving workspaceId out is accepted, while naming one that does not exist was refused
        // above.
        EXPECT_TRUE(call("create_project", { { "input", { { "name", "Mine" } } } }).ok);
        // The workspace is just as unknown as before, but a global category is taken all the same:
        // the flag decides whether the id has to exist.
        EXPECT_TRUE(call("create_category", { { "workspaceId", "nope" }, { "name", "Everywhere" }, { "chargeable", true }, { "global", true } }).ok);
    }

    // Invoice settings hold what an invoice may: the rate invoices keep, a next number of a real
    // series, texts of their length and a currency that is one.
    TEST_F(StoredBounds, InvoiceSettingsKeepTheirBounds)
    {
        auto read = call("get_invoice_settings", Json::object());
        ASSERT_TRUE(read.ok) << read.text;
        // The whole settings object is sent back on each save, so it serves both as the base for
        // every edit and as the state that must survive a refusal.
        auto const stored = Json::parse(read.text);
        struct Case {
            char const* field;
            Json value;
            char const* error;
        };
        // 10001 is one past the limit. The 64-bit extremes would also catch a value cut to 32 bits
        // before its check: the minimum would turn into 0 and the maximum into -1, and both would
        // pass.
        Case const cases[] = {
            { "taxRateBps", std::numeric_limits<std::int64_t>::min(), "Tax rate (hundredths of a percent) must be between -10000 and 10000" },
            { "taxRateBps", 10'001, "Tax rate (hundredths of a percent) must be between -10000 and 10000" },
            { "invoiceNextNumber", std::numeric_limits<std::int64_t>::max(), "Next number must be at most 999999999" },
            { "invoicePrefix", std::string(33, 'P'), "Invoice prefix is longer than 32 characters" },
            { "bizName", MILLION, "Business name is longer than 200 characters" },
            { "taxLabel", std::string(101, 'T'), "Tax label is longer than 100 characters" },
            { "defaultCurrency", "Pounds", "Default currency is not an ISO 4217 currency code" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.field);
            // A fresh copy for each case, so an earlier bad value cannot cause a later refusal.
            auto edited = stored;
            edited[c.field] = c.value;
            auto answer = call("set_invoice_settings", { { "settings", edited } });
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.text, c.error);
            auto again = call("get_invoice_settings", Json::object());
            // Compared as parsed values, so spacing in the text plays no part.
            EXPECT_EQ(Json::parse(again.text), stored);
        }
        // The edges are kept.
        auto edge = stored;
        // In hundredths of a percent this is -100.00%, the lowest rate accepted.
        edge["taxRateBps"] = -10'000;
        edge["invoiceNextNumber"] = 999'999'999;
        ASSERT_TRUE(call("set_invoice_settings", { { "settings", edge } }).ok);
        EXPECT_EQ(Json::parse(call("get_invoice_settings", Json::object()).text)["invoiceNextNumber"], 999'999'999);
    }

    // An entry's ids and note meet their bounds in the journal too, whoever writes them.
    TEST_F(StoredBounds, TimeEntriesKeepTheirIdsAndNoteShort)
    {
        // Times are taken from the app's clock: an entry that starts 600 seconds ago and lasts 60
        // ended 540 seconds ago, so it does not reach into the future.
        auto now = app->clock().wall_seconds();
        auto refused = call("add_time_entry", { { "workspaceId", "w1" }, { "categoryId", MILLION }, { "startedAtUnix", now - 600 }, { "durationSeconds", 60 } });
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.text, "Category id is not an id (at most 128 characters, none of them a control character)");

        // Taken only after the command has finished. Through the guard the segment goes straight
        // into the journal and passes no command check on the way.
        auto inner = time::timer::guard(manager());
        timer_core::Segment pulled;
        pulled.id = "s1";
        // The other fields are in bounds, so the refusal can only be about the workspace id.
        pulled.workspace_id = MILLION;
        pulled.category_id = "c1";
        pulled.started_at_unix = now - 600;
        pulled.duration_seconds = 60;
        pulled.closed = true;
        auto written = inner->journal.upsert_segment(pulled);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "Workspace id is not an id (at most 128 characters, none of them a control character)");
        // The id is mended first, which leaves the note, one character too long, as the only
        // fault.
        pulled.workspace_id = "w1";
        pulled.note = std::string(2001, 'n');
        written = inner->journal.upsert_segment(pulled);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error(), "Note is longer than 2000 characters");
        // A refused segment must not wait to be synced, so the journal has to come back empty
        // after the command and both upserts.
        auto rows = inner->journal.unsynced_for(std::nullopt);
        ASSERT_TRUE(rows);
        EXPECT_TRUE(rows->empty());
    }

} // namespace
} // namespace tovelin::testing::stored_bounds
