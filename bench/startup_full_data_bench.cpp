/*
 * Times a desktop app's commands and background work against a database filled with a large
 * account, as Google Benchmark rows. One World, built on first use and shared by nearly all rows,
 * starts the app in a temporary folder and fills it partly by plain SQL and partly through the
 * app's own commands. Command rows go through World::try_call, which sends a command to the shell
 * and runs the shell until the answer comes. Several rows for background work run it on a second
 * thread while the main thread keeps sending a small read, whose longest answer becomes a counter.
 * Rows share that data in registration order, so what one leaves behind is there for the next, and
 * a command that uses up its target gets a new one before each round, off the clock.
 */
#include "calendar/calendar_due.h"
#include "core/app.h"
#include "extcal/extcal.h"
#include "extcal/extcal_pull.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/sync_state.h"
#include "core/sql.h"
#include "headless/headless_shell.h"
#include "platform/device_key.h"
#include "platform/platform.h"
#include "pwshare/pwshare.h"
#include "startup/startup.h"
#include "sync_bench_app.h"
#include "sync/cloud_backfill.h"
#include "sync/cloud_first_round.h"
#include "sync/sync_session.h"
#include "support/temp_dir.h"
#include "time/segment_push.h"
#include "time/timer_audit.h"
#include "time/timer_heartbeat.h"
#include "time/timer_manager.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The commands the main thread answers under the database lock, each with all of a person's data at
// once: 20,000 contacts (8,000 in the workspace asked about, the rest over 19 others), 2,000
// calendar entries in it with eight guests each (tasks and meetings, a tenth of them series), 2,000
// deals, 2,000 time entries and 200 invoices. The program is the real one, made by start-up on the
// headless shell; each row is one command from its invocation to its answer text.
namespace {

using namespace tovelin;
using Json = nlohmann::json;

// The first 8,000 contacts go to w1 and the other 12,000 to w2 up to w20, about 632 each. Guests
// are drawn from the first 8,000, so the rest are rows that a query on w1 has to leave out.
constexpr int CONTACTS = 20'000;
constexpr int HOME_CONTACTS = 8'000;
// Rows further down name seeded rows by fixed ids, such as e0009, d0001 and i001. A count lowered
// past such a number leaves that command pointing at a row that was never made.
constexpr int ENTRIES = 2'000;
constexpr int DEALS = 2'000;
constexpr int TIME_ENTRIES = 2'000;
constexpr int INVOICES = 200;
constexpr int LOGINS = 5'000;
// Bookmarks: 50 top folders four deep (200 folders of 20 each), an import of 1,000 in one folder
// and 100 on the bar.
constexpr int TOP_FOLDERS = 50;
// Bookmarks are numbered in the order they are inserted, so these sizes fix their ids: 50 * 4 * 20
// = 4,000 in the tree come first, then b04000 to b04999 in the import and b05000 to b05099 on the
// bar. The rows that name b04500 and page 4321 count on both lying in the import.
constexpr int FOLDER_DEPTH = 4;
constexpr int PER_FOLDER = 20;
constexpr int IMPORTED = 1'000;
constexpr int ON_BAR = 100;

// Contacts, calendar guests and pulled events all take their addresses from here, which is what
// makes a guest's address match a seeded contact. A second way of writing the address would leave
// entries whose guests belong to nobody.
std::string email_of(int contact) { return fmt::format("person{}@x.test", contact); }

// For set-up steps whose failure would make every later figure meaningless: it prints the step's
// name and the error, then ends the process rather than let a row run on half the data.
void must(Result<void> done, char const* what)
{
    if (!done) {
        std::fprintf(stderr, "%s: %s\n", what, done.error().c_str());
        std::abort();
    }
}

// The folder and the shell are declared before the app because the app is built on both, and
// members are destroyed in reverse order, so the app would go first. Threads and callbacks hold
// references to this object, so it has to stay at one address.
struct World {
    testing::TempDir dir;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
    std::string category;
    std::vector<std::string> time_entry_ids;

    // The order matters. Platform state and key store are in place before registration and setup
    // run, setup must answer Ready before the command handler is connected, and the handler must
    // be there before the first `call`, since the seeding below partly goes through commands.
    World()
    {
        if (!shell.create_window(startup::main_window_spec()))
            std::abort();
        app = std::make_unique<App>(shell, dir.path(), 4);
        app->states().manage(std::make_unique<platform::Platform>(), "Platform");
        // The key store handed over here lives in this process's memory. It is set before
        // registration and setup, so both find it already in place.
        platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
        startup::register_all(*app);
        auto ready = startup::run_setup(*app);
        if (!ready || *ready != startup::SetupOutcome::Ready)
            std::abort();
        shell.set_command_handler([this](shell::Invocation&& invocation) { return commands::dispatch(*app, std::move(invocation)); });
        seed_database();
        // Read back through a command because time entries need a category id that exists. The
        // first one listed is kept for the seeding and for the rows that add or change time
        // entries; an empty list would throw at `at(0)`.
        auto categories = call("list_categories", { { "workspaceId", "w1" } });
        category = categories.at(0).at("id").get<std::string>();
        seed_time_entries();
        seed_logins();
        seed_bookmarks();
    }

    // 5,100 bookmarks in w1: 4,000 through a tree of folders four deep, 1,000 in one imported
    // folder (a browser's import lands there), and some on the bar.
    void seed_bookmarks()
    {
        // The lock is held to the end of the method and the inserts share one transaction. Without
        // BEGIN each of the 5,100 inserts would be committed by itself, which makes seeding far
        // slower.
        auto guard = app->state<DbState>().db.lock_or_error();
        if (!guard)
            std::abort();
        auto& db = guard->connection();
        must(db.exec("BEGIN"), "begin");
        int made = 0;
        // `made` runs on across folders and is never reset, which keeps ids and addresses unique,
        // while `position` starts at 0 in each folder. The creation time grows by one millisecond
        // per bookmark, so sorting by it gives the insertion order.
        auto mark = [&](std::string const& parent, int position) {
            must(db.execute("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) "
                            "VALUES (?1, 'local', 'w1', ?2, ?3, ?4, ?5, ?6)",
                     fmt::format("b{:05}", made), fmt::format("https://page{}.test/", made), fmt::format("Page {}", made), parent, position,
                     static_cast<std::int64_t>(1'700'000'000'000 + made)),
                "bookmark");
            ++made;
        };
        auto folder = [&](std::string const& id, std::string const& parent, int position) {
            must(db.execute("INSERT INTO bookmark_folders (id, user_id, workspace_id, parent_id, title, position, created_at) "
                            "VALUES (?1, 'local', 'w1', ?2, ?3, ?4, 0)",
                     id, parent, "Folder " + id, position),
                "folder");
        };
        for (int top = 0; top < TOP_FOLDERS; ++top) {
            std::string parent = "other";
            for (int depth = 0; depth < FOLDER_DEPTH; ++depth) {
                auto id = fmt::format("f{:02}-{}", top, depth);
                // A top folder takes its place among the 50 under "other". A deeper one follows
                // the 20 bookmarks of its parent, which hold positions 0 to 19, and so gets 20:
                // f07-2 sits in f07-1 at position 20. No two children of a folder share a
                // position.
                folder(id, parent, depth == 0 ? top : PER_FOLDER);
                for (int i = 0; i < PER_FOLDER; ++i)
                    mark(id, i);
                parent = id;
            }
        }
        folder("imported", "other", TOP_FOLDERS);
        for (int i = 0; i < IMPORTED; ++i)
            mark("imported", i);
        for (int i = 0; i < ON_BAR; ++i)
            mark("bar", i);
        must(db.exec("COMMIT"), "commit");
    }

    // A folder of `count` bookmarks two deep under "other", made afresh for a round that deletes it.
    std::string doomed_folder(int count)
    {
        // The counter outlives the call, so folders made for different rounds and for both delete
        // rows get different ids: doomed0, doomed1 and so on. A deleted folder's id is not used
        // again, whatever the deletion leaves behind.
        static int round = 0;
        auto id = fmt::format("doomed{}", round++);
        auto guard = app->state<DbState>().db.lock_or_error();
        if (!guard)
            std::abort();
        auto& db = guard->connection();
        must(db.exec("BEGIN"), "begin");
        // One statement makes both folders, the second named after the first: doomed3 under
        // "other" and doomed3-in inside it at position 0.
        must(db.execute("INSERT INTO bookmark_folders (id, user_id, workspace_id, parent_id, title, position, created_at) "
                        "VALUES (?1, 'local', 'w1', 'other', 'Old', 999, 0), (?1 || '-in', 'local', 'w1', ?1, 'Older', 0, 0)",
                 id),
            "doomed folder");
        // Odd numbers go into the outer folder and even ones into the inner, so 2,000 bookmarks
        // split into 1,000 and 1,000 and the deletion has to go down a level. The outer folder's
        // bookmarks start at position 1, which leaves 0 to the inner folder.
        for (int i = 0; i < count; ++i)
            must(db.execute("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) "
                            "VALUES (?1, 'local', 'w1', ?2, ?3, ?4, ?5, 0)",
                     fmt::format("{}-{}", id, i), fmt::format("https://old{}.test/", i), fmt::format("Old {}", i), i % 2 ? id : id + "-in", i),
                "doomed bookmark");
        must(db.exec("COMMIT"), "commit");
        return id;
    }

    // The vault set up and unlocked, with the workspace's own logins (not shared with a team).
    void seed_logins()
    {
        (void)call("vault_setup", { { "masterPassword", "a long enough master password" } });
        // Saved one by one through the command rather than by SQL, so each login is stored just as
        // the app stores it. The answers are dropped, but a failed save still ends the process
        // inside `call`.
        for (int i = 0; i < LOGINS; ++i)
            (void)call("save_credential", { { "scope", "workspace" }, { "workspaceId", "w1" }, { "origin", fmt::format("https://site{}.test", i) },
                                              { "username", fmt::format("user{}", i) }, { "password", fmt::format("secret-{}", i) }, { "notes", nullptr } });
    }

    // Writes straight to the tables under one lock and in one transaction, parents before the rows
    // that name them: workspaces before contacts, projects before statuses, contacts before deals.
    // Any failing insert ends the process, so no row ever runs on a partly filled database.
    void seed_database()
    {
        auto guard = app->state<DbState>().db.lock_or_error();
        if (!guard)
            std::abort();
        auto& db = guard->connection();
        must(db.exec("BEGIN"), "begin");
        // OR IGNORE leaves a workspace that setup may already have made under the same id as it
        // is, instead of failing on the duplicate.
        for (int w = 1; w <= 20; ++w)
            must(db.execute("INSERT OR IGNORE INTO workspaces (id, name) VALUES (?1, ?2)", fmt::format("w{}", w), fmt::format("Client {}", w)), "workspace");
        for (int i = 0; i < CONTACTS; ++i) {
            // Contacts past the home share are dealt out by remainder: for c08000, 8000 % 19 is 1,
            // so it goes to w3. Given names repeat after 997 contacts and companies after 300,
            // while family names and addresses stay unique.
            auto workspace = i < HOME_CONTACTS ? std::string("w1") : fmt::format("w{}", 2 + i % 19);
            must(db.execute("INSERT INTO contacts (id, workspace_id, name, first_name, last_name, company, email, created_at, updated_at) "
                            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)",
                     fmt::format("c{:05}", i), workspace, fmt::format("Given{} Family{}", i % 997, i), fmt::format("Given{}", i % 997),
                     fmt::format("Family{}", i), fmt::format("Company {}", i % 300), email_of(i), static_cast<std::int64_t>(1'700'000'000 + i)),
                "contact");
        }
        must(db.exec("INSERT INTO calendar_projects (id, user_id, workspace_id, name) VALUES ('p1', 'local', 'w1', 'Launch'), "
                     "('p2', 'local', 'w1', 'Upkeep')"),
            "projects");
        must(db.exec("INSERT INTO calendar_statuses (id, project_id, name, sort_order, is_done) VALUES ('s1', 'p1', 'To do', 0, 0), "
                     "('s2', 'p1', 'Done', 1, 1), ('s3', 'p2', 'To do', 0, 0), ('s4', 'p2', 'Done', 1, 1)"),
            "statuses");
        // Rate cards: a default cost, the workspace's bill rate raised mid-year, a category's own.
        must(db.exec("INSERT INTO billing_rates (id, user_id, workspace_id, person_id, category_id, effective_from, cost_rate, bill_rate, currency) "
                     "VALUES ('r1', 'local', '', 'local', '', '1970-01-01', 40, NULL, 'GBP'), "
                     "('r2', 'local', 'w1', 'local', '', '1970-01-01', NULL, 100, NULL), "
                     "('r3', 'local', 'w1', 'local', '', '2026-06-01', NULL, 120, NULL), "
                     "('r4', 'local', 'w1', 'local', 'design', '2026-03-01', 55, 150, NULL)"),
            "rates");
        // Read once, so the entries keep exact distances from each other, and taken from the app's
        // own clock, so past and future mean the same here as in the commands that ask what is
        // due.
        auto now = app->clock().wall_seconds();
        for (int i = 0; i < ENTRIES; ++i) {
            Json guests = Json::array();
            Json people = Json::array();
            // Entry i invites eight contacts in a row: entry 1 has persons 8 to 15. The 16,000
            // invitations wrap around at 8,000, so entry 1000 starts again at person 0 and each
            // home contact is invited twice. Accounts instead go round 40 numbers, acct-0 to
            // acct-39.
            for (int g = 0; g < 8; ++g) {
                guests.push_back(email_of((i * 8 + g) % HOME_CONTACTS));
                people.push_back(fmt::format("acct-{}", (i + g) % 40));
            }
            // Each third entry is a task, which makes 667 tasks and 1,333 meetings. Rows that
            // complete, move or defer use e0003, e0006 and e0009, which are tasks for that reason.
            bool task = i % 3 == 0;
            // Entries start eight hours apart from 120 days ago. Entry 360 falls on this moment
            // and entry 1999 about 546 days ahead, so queries meet both past and coming entries.
            std::int64_t start = now - 120 * 86400 + static_cast<std::int64_t>(i) * 8 * 3600;
            // Project and status are picked by the same test and must stay a pair: odd tasks get
            // p1 with s1, even ones p2 with s3, each the first status of its own project. Both
            // statuses are open, so no task starts out done. Meetings have neither.
            std::optional<std::string> project = task ? std::optional<std::string>(i % 2 ? "p1" : "p2") : std::nullopt;
            std::optional<std::string> status = task ? std::optional<std::string>(i % 2 ? "s1" : "s3") : std::nullopt;
            std::optional<std::string> rule = i % 10 == 5 ? std::optional<std::string>("FREQ=WEEKLY;BYDAY=MO") : std::nullopt;
            // Days stop at 28 so that every month has them. As tasks are multiples of three, their
            // months are January, April, July or October: e0003 is planned for 2026-04-04.
            std::optional<std::string> planned = task ? std::optional<std::string>(fmt::format("2026-{:02}-{:02}", 1 + i % 12, 1 + i % 28)) : std::nullopt;
            must(db.execute("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, project_id, status_id, "
                            "assignee_user_id, attendees, attendee_emails, recurrence_rule, planned_date, estimate_minutes, remind_offset_minutes, "
                            "created_by, category_id) VALUES (?1, 'local', 'w1', ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 60, 10, ?13, ?14)",
                     fmt::format("e{:04}", i), task ? "task" : "event", fmt::format("Entry {}", i), start, start + 3600, project, status,
                     fmt::format("acct-{}", i % 40), people.dump(), guests.dump(), rule, planned, fmt::format("acct-{}", (i + 3) % 40),
                     i % 4 == 0 ? "design" : "build"),
                "entry");
        }
        // Stages go round in fives, 400 deals in each. Deal i belongs to contact i, so the row
        // that saves d0001 names c00001 and stage "contacted", the values it already has.
        for (int i = 0; i < DEALS; ++i)
            must(db.execute("INSERT INTO deals (id, workspace_id, title, contact_id, stage, stage_changed_at, value_minor, currency, next_step, "
                            "next_step_date) VALUES (?1, 'w1', ?2, ?3, ?4, ?5, ?6, 'GBP', 'Call', ?7)",
                     fmt::format("d{:04}", i), fmt::format("Deal {}", i), fmt::format("c{:05}", i % HOME_CONTACTS),
                     std::array { "lead", "contacted", "proposal", "won", "lost" }[i % 5], static_cast<std::int64_t>(1'700'000'000 + i),
                     static_cast<std::int64_t>(10'000 + i * 7), fmt::format("2026-{:02}-{:02}", 1 + i % 12, 1 + i % 28)),
                "deal");
        // Odd invoices belong to w1, which gives it 100, and the even ones are spread over the
        // other workspaces. A period lasts 30 days (2,592,000 seconds) and payment is due after 14
        // (1,209,600). Each third invoice is a draft, and i001 is a final one in w1.
        for (int i = 0; i < INVOICES; ++i) {
            must(db.execute("INSERT INTO invoices (id, ws_id, number, status, period_start, period_end, issue_date, due_date, subtotal_minor, "
                            "total_minor) VALUES (?1, ?2, ?3, ?4, ?5, ?5 + 2592000, ?5, ?5 + 1209600, 150000, 150000)",
                     fmt::format("i{:03}", i), i % 2 ? "w1" : fmt::format("w{}", 2 + i % 19), fmt::format("INV-{:04}", i), i % 3 ? "final" : "draft",
                     static_cast<std::int64_t>(1'700'000'000 + i * 86400)),
                "invoice");
            // Ten lines of 1.5 * 10,000 = 15,000 add up to the 150,000 written as the invoice's
            // subtotal and total. Change the number of lines or a price and those two no longer
            // agree.
            for (int line = 0; line < 10; ++line)
                must(db.execute("INSERT INTO invoice_lines (id, invoice_id, kind, description, quantity, unit_price_minor, amount_minor, sort_order) "
                                "VALUES (?1, ?2, 'manual', 'Work', 1.5, 10000, 15000, ?3)",
                         fmt::format("l{:03}-{}", i, line), fmt::format("i{:03}", i), line),
                    "invoice line");
        }
        must(db.exec("COMMIT"), "commit");
        // What a handover changes, kept so that each round starts from the same entries.
        must(db.exec("CREATE TABLE bench_kept_people AS SELECT id, attendees, assignee_user_id FROM calendar_entries"), "kept people");
    }

    // Puts people back by matching ids with the copy taken at the end of seeding. Entries that
    // rows have created since then are not in the copy and keep their people.
    void restore_people()
    {
        auto guard = app->state<DbState>().db.lock_or_error();
        if (!guard)
            std::abort();
        must(guard->connection().exec("UPDATE calendar_entries SET attendees = k.attendees, assignee_user_id = k.assignee_user_id "
                                      "FROM bench_kept_people k WHERE k.id = calendar_entries.id"),
            "restore people");
    }

    // Must run after `category` is set. The ids are kept in the order the entries were made, so
    // `time_entry_ids[10]` is the one started 24,000 seconds after the first.
    void seed_time_entries()
    {
        auto now = app->clock().wall_seconds();
        // Starts are 2,400 seconds apart and each entry lasts 1,800, so a gap of ten minutes keeps
        // them from overlapping. The last begins about four and a half days ago, which leaves the
        // past two hours free for the entries that rows add there.
        for (int i = 0; i < TIME_ENTRIES; ++i) {
            auto id = call("add_time_entry", { { "workspaceId", "w1" }, { "categoryId", category }, { "startedAtUnix", now - 86400 * 60 + i * 2400 },
                                                 { "durationSeconds", 1800 }, { "note", fmt::format("Work {}", i % 50) } });
            time_entry_ids.push_back(id.get<std::string>());
        }
    }

    // For seeding, preparing and probing, where a refused command means that the figures are
    // worthless: it prints the command with its error and ends the process. Measured commands use
    // `try_call`, so that one failing row is skipped and the others still run.
    Json call(std::string const& command, Json const& args)
    {
        auto answered = try_call(command, args);
        if (!answered) {
            std::fprintf(stderr, "%s: %s\n", command.c_str(), answered.error().c_str());
            std::abort();
        }
        return std::move(*answered);
    }

    // Sends the command as the main window would and turns the callback into a plain return value.
    // Both a refusal and a missing answer come back as an error, so a caller has one thing to
    // check.
    Result<Json> try_call(std::string const& command, Json const& args)
    {
        std::optional<std::string> answer;
        bool ok = false;
        shell.invoke("main", command, args.dump(), [&](bool good, std::string text) {
            ok = good;
            answer = std::move(text);
        });
        // The answer may arrive during `invoke` or later from a worker. Running the shell here
        // lets a later one be delivered; after 60 seconds the wait ends as an error.
        if (!shell.run_until([&] { return answer.has_value(); }, std::chrono::seconds(60)))
            return fail("no answer");
        if (!ok)
            return fail(*answer);
        // A command with nothing to say answers with empty text, which the JSON parser would
        // reject with an exception, so it is turned into null first.
        return answer->empty() ? Json(nullptr) : Json::parse(*answer);
    }
};

// Built by the first row that asks, before that row's timed loop begins, so the long seeding is in
// no measurement. It is never deleted: the same world serves until the process ends, including all
// changes that rows have made to it.
World& world()
{
    static auto* made = new World;
    return *made;
}

// Runs `work` on a worker while the main thread answers a one-row command
// (`contacts_profile_get`) after another, 2 ms apart; the longest answer, in ms, raises `longest`.
// Answers the commands sent.
template<typename Work>
int answering_while(World& w, double& longest, Work&& work)
{
    // May end as 0 when the work finishes before the first look at `done`. `longest` is only ever
    // raised, so a caller that passes the same variable in each round gets the worst wait of the
    // whole row.
    int probes = 0;
    std::atomic<bool> done { false };
    std::thread worker([&] {
        work();
        done = true;
    });
    // The flag is looked at between probes, so a round can outlast its work by one probe and the 2
    // ms pause. A probe that starts while the lock is already held sees only what is left of the
    // hold: one sent 5 ms into a 50 ms hold waits about 45.
    while (!done) {
        auto sent = std::chrono::steady_clock::now();
        (void)w.call("contacts_profile_get", { { "workspaceId", "w1" } });
        longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        ++probes;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Joining before the return is what lets `work` use the caller's locals by reference, and it
    // makes the values written there ready to be read afterwards.
    worker.join();
    return probes;
}

// A row sets `args` or `prepare`: the first is called once and its arguments serve all rounds, the
// second is called for each round. `name` is what the report shows and differs from `command`
// where one command is measured in two situations, as delete_entry is for a single entry and for a
// series.
struct Row {
    char const* name;
    char const* command;
    Json (*args)(World&);
    // Made afresh before each round, outside its time, for a command that consumes what it acts on:
    // answers the arguments of the measured command.
    Json (*prepare)(World&) = nullptr;
};

// A fixed day instead of the clock's, so runs on different days ask the same question. It lies
// after the planned date seeding gave each task, the latest of which is in October 2026.
Json today_args(World&) { return { { "workspaceId", "w1" }, { "today", "2026-12-20" } }; }

// These are the names and address that c00042 already has, so the save can be repeated in any
// number of rounds and leaves them unchanged.
Json contact_input(World&)
{
    return { { "input", { { "id", "c00042" }, { "workspaceId", "w1" }, { "firstName", "Given42" }, { "lastName", "Family42" }, { "email", email_of(42) } } } };
}

// Entry 1 is a meeting with just this title, so the title and type sent are those it already has,
// round after round.
Json entry_input(World&)
{
    return { { "id", "e0001" }, { "input", { { "title", "Entry 1" }, { "type", "event" }, { "workspaceId", "w1" } } } };
}

// Functions rather than ready arguments, because the table is built before main, when there is no
// World yet to ask for ids or the time. Arguments that are sent again and again must be
// repeatable, like completing e0003 with `done` false, which leaves the open task open.
std::vector<Row> const ROWS = {
    { "contact_save", "contact_save", contact_input },
    { "contact_archive", "contact_archive", [](World&) -> Json { return { { "id", "c00043" }, { "archived", false } }; } },
    { "deal_save", "deal_save",
        [](World&) -> Json {
            return { { "input", { { "id", "d0001" }, { "workspaceId", "w1" }, { "title", "Deal 1" }, { "stage", "contacted" }, { "contactId", "c00001" } } } };
        } },
    { "mail_tray", "mail_tray", [](World&) -> Json { return Json::object(); } },
    { "mail_timeline", "mail_timeline", [](World&) -> Json { return { { "contactId", "c00001" } }; } },
    { "contacts_profile_get", "contacts_profile_get", [](World&) -> Json { return { { "workspaceId", "w1" } }; } },
    { "list_due_entries", "list_due_entries", [](World&) -> Json { return { { "workspaceId", "w1" } }; } },
    { "calendar_due_counts", "calendar_due_counts", [](World&) -> Json { return Json::object(); } },
    { "project_summaries", "project_summaries", today_args },
    { "planner_candidates", "planner_candidates", today_args },
    { "list_projects", "list_projects", [](World&) -> Json { return { { "workspaceId", "w1" } }; } },
    { "list_board", "list_board", [](World&) -> Json { return { { "projectId", "p1" } }; } },
    { "task_actual_minutes", "task_actual_minutes", [](World&) -> Json { return { { "entryId", "e0003" } }; } },
    { "update_entry", "update_entry", entry_input },
    { "complete_entry", "complete_entry", [](World&) -> Json { return { { "id", "e0003" }, { "done", false } }; } },
    { "team_reassign_departing_dry_run", "team_reassign_departing",
        [](World&) -> Json { return { { "workspaceId", "w1" }, { "fromAccount", "acct-7" }, { "toAccount", "acct-99" }, { "dryRun", true } }; } },
    { "team_reassign_departing", "team_reassign_departing", nullptr,
        [](World& w) -> Json {
            // Without this only the first round would have the seeded amount to hand over. With 40
            // accounts going round 2,000 entries, acct-7 attends 400 of them and is the assignee
            // of 50, and acct-99 appears nowhere until the command puts it there.
            w.restore_people();
            return { { "workspaceId", "w1" }, { "fromAccount", "acct-7" }, { "toAccount", "acct-99" }, { "dryRun", false } };
        } },
    { "create_entry", "create_entry",
        [](World& w) -> Json {
            auto now = w.app->clock().wall_seconds();
            // One hour long, starting a day from now. Nothing deletes these meetings, so each
            // round leaves one more entry in w1 for the rows after it.
            return { { "input", { { "title", "New meeting" }, { "type", "event" }, { "workspaceId", "w1" }, { "startUnix", now + 86400 },
                                    { "endUnix", now + 90000 }, { "attendees", { "acct-1", "acct-2" } } } } };
        } },
    { "delete_entry", "delete_entry", nullptr,
        [](World& w) -> Json {
            auto now = w.app->clock().wall_seconds();
            // Made through the real command, so the entry carries whatever a created entry
            // normally brings with it, and the deletion has the same to clear away as it would in
            // use.
            auto made = w.call("create_entry", { { "input", { { "title", "Brief" }, { "type", "event" }, { "workspaceId", "w1" }, { "startUnix", now + 86400 },
                                                                { "endUnix", now + 90000 } } } });
            return { { "id", made.at("id") } };
        } },
    { "delete_entry_series", "delete_entry", nullptr,
        [](World& w) -> Json {
            auto now = w.app->clock().wall_seconds();
            // A daily rule with no end, begun 300 days ago, so the deleted series has some 300
            // past occurrences of 15 minutes and goes on without limit.
            auto made = w.call("create_entry", { { "input", { { "title", "Stand-up" }, { "type", "event" }, { "workspaceId", "w1" }, { "startUnix", now - 86400 * 300 },
                                                                { "endUnix", now - 86400 * 300 + 900 }, { "recurrenceRule", "FREQ=DAILY" } } } });
            return { { "id", made.at("id") } };
        } },
    { "move_entry", "move_entry", [](World&) -> Json { return { { "id", "e0006" }, { "plannedDate", "2026-12-21" } }; } },
    { "defer_entry", "defer_entry", [](World&) -> Json { return { { "id", "e0009" }, { "toDate", "2026-12-22" } }; } },
    { "contact_delete", "contact_delete", nullptr,
        [](World& w) -> Json {
            auto made = w.call("contact_save", { { "input", { { "workspaceId", "w1" }, { "firstName", "Passing" }, { "lastName", "Guest" }, { "email", "passing@x.test" } } } });
            return { { "id", made.at("id") } };
        } },
    { "deal_delete", "deal_delete", nullptr,
        [](World& w) -> Json {
            auto made = w.call("deal_save", { { "input", { { "workspaceId", "w1" }, { "title", "Short deal" }, { "stage", "lead" } } } });
            return { { "id", made.at("id") } };
        } },
    { "delete_time_entries", "delete_time_entries", nullptr,
        [](World& w) -> Json {
            auto now = w.app->clock().wall_seconds();
            // This command answers with the id itself, not with an object holding one as
            // create_entry does, so the answer goes straight into the list of ids.
            auto id = w.call("add_time_entry", { { "workspaceId", "w1" }, { "categoryId", w.category }, { "startedAtUnix", now - 7200 }, { "durationSeconds", 600 } });
            return { { "workspaceId", "w1" }, { "ids", { id } } };
        } },
    { "merge_time_entries", "merge_time_entries", nullptr,
        [](World& w) -> Json {
            auto now = w.app->clock().wall_seconds();
            Json ids = Json::array();
            // Two entries of ten minutes that touch: the first runs from 7,200 to 6,600 seconds
            // ago and the second starts at that same second.
            for (int i = 0; i < 2; ++i)
                ids.push_back(w.call("add_time_entry", { { "workspaceId", "w1" }, { "categoryId", w.category }, { "startedAtUnix", now - 7200 + i * 600 },
                                                           { "durationSeconds", 600 } }));
            return { { "workspaceId", "w1" }, { "ids", ids } };
        } },
    { "timer_today", "timer_today", [](World&) -> Json { return { { "workspaceId", "w1" } }; } },
    { "get_time_today", "get_time_today", [](World&) -> Json { return { { "workspaceId", "w1" } }; } },
    { "timer_status", "timer_status", [](World&) -> Json { return Json::object(); } },
    { "update_time_entry", "update_time_entry",
        [](World& w) -> Json {
            // The same slot the tenth index got in seeding, 60 days back plus 10 * 2,400 seconds,
            // but counted from the present clock. It therefore lies later than the seeded start by
            // the time that has passed since.
            auto now = w.app->clock().wall_seconds();
            return { { "workspaceId", "w1" }, { "id", w.time_entry_ids[10] }, { "categoryId", w.category }, { "startedAtUnix", now - 86400 * 60 + 10 * 2400 },
                { "durationSeconds", 1800 } };
        } },
    { "list_categories", "list_categories", [](World&) -> Json { return { { "workspaceId", "w1" } }; } },
    { "list_invoices", "list_invoices", [](World&) -> Json { return { { "wsId", "w1" } }; } },
    { "list_all_invoices", "list_all_invoices", [](World&) -> Json { return Json::object(); } },
    { "get_invoice", "get_invoice", [](World&) -> Json { return { { "id", "i001" } }; } },
    { "list_expenses", "list_expenses", [](World&) -> Json { return { { "workspaceId", "w1" }, { "startUnix", 0 }, { "endUnix", 2'000'000'000 } }; } },
    { "accounting_raised_count", "accounting_raised_count", [](World&) -> Json { return { { "provider", "xero" } }; } },
    { "extcal_status", "extcal_status", [](World&) -> Json { return { { "workspaceId", "w1" } }; } },
    { "extcal_connections_all", "extcal_connections_all", [](World&) -> Json { return Json::object(); } },
    { "pwshare_cards", "pwshare_cards", [](World&) -> Json { return Json::object(); } },
    { "pwshare_shared_preview", "pwshare_shared_preview", [](World&) -> Json { return { { "workspaceId", "w1" } }; } },
    { "shutdown_summary", "shutdown_summary",
        [](World& w) -> Json { return { { "workspaceId", "w1" }, { "today", "2026-12-20" }, { "dayStartUnix", w.app->clock().wall_seconds() - 3600 } }; } },
    { "list_tags", "list_tags", [](World&) -> Json { return Json::object(); } },
    { "list_entry_log", "list_entry_log", [](World&) -> Json { return { { "entryId", "e0003" } }; } },
    { "list_rates", "list_rates", [](World&) -> Json { return { { "workspaceId", "w1" } }; } },
    { "resolve_rate", "resolve_rate", [](World&) -> Json { return { { "workspaceId", "w1" } }; } },
    { "get_billing_settings", "get_billing_settings", [](World&) -> Json { return { { "workspaceId", "w1" } }; } },
    { "timer_integrity_pending", "timer_integrity_pending", [](World&) -> Json { return { { "workspaceId", "w1" } }; } },
    { "list_bookmarks", "list_bookmarks", [](World&) -> Json { return { { "workspaceId", "w1" } }; } },
    { "is_bookmarked", "is_bookmarked", [](World&) -> Json { return { { "workspaceId", "w1" }, { "url", "https://page4321.test/" } }; } },
    // Each round adds the page to the bar, the next takes it away.
    { "toggle_bookmark", "toggle_bookmark",
        [](World&) -> Json { return { { "workspaceId", "w1" }, { "url", "https://fresh.test/" }, { "title", "Fresh" } }; } },
    { "list_stickies", "list_stickies", [](World&) -> Json { return { { "workspaceId", "w1" } }; } },
    { "create_bookmark_folder", "create_bookmark_folder",
        [](World&) -> Json { return { { "workspaceId", "w1" }, { "parentId", "imported" }, { "title", "Sorted" } }; } },
    // A bookmark of the 1,000 imported dragged to the top of its folder: the folder renumbered.
    { "move_node_in_imported", "move_node",
        [](World&) -> Json { return { { "workspaceId", "w1" }, { "id", "b04500" }, { "kind", "bookmark" }, { "parentId", "imported" }, { "index", 0 } }; } },
    { "move_node_folder", "move_node",
        [](World&) -> Json { return { { "workspaceId", "w1" }, { "id", "f07-0" }, { "kind", "folder" }, { "parentId", "other" }, { "index", 0 } }; } },
    { "list_bookmark_tree_whole", "list_bookmark_tree", [](World&) -> Json { return { { "workspaceId", "w1" } }; } },
    { "list_bookmark_tree_page", "list_bookmark_tree",
        [](World&) -> Json { return { { "workspaceId", "w1" }, { "limit", 100 }, { "expanded", { "imported", "f03-0", "f03-1" } } }; } },
};

// The background steps over the same data: what each holds the timer's or the database's lock for.
struct Step {
    // Called straight on the main thread with no command around it. A step returns nothing; where
    // the work has a result, the table hands it to DoNotOptimize so that the compiler cannot drop
    // the call.
    char const* name;
    void (*run)(World&);
};

std::vector<Step> const STEPS = {
    { "step_due_pass", [](World& w) { benchmark::DoNotOptimize(calendar::run_due_pass(*w.app)); } },
    { "step_timer_audit", [](World& w) { time::timer::audit_once(*w.app); } },
    { "step_timer_heartbeat", [](World& w) { time::timer::heartbeat_once(*w.app, 0); } },
    { "step_unsynced_segments", [](World& w) { benchmark::DoNotOptimize(time::timer::unsynced_segments(w.app->state<time::timer::TimerManager>())); } },
    { "step_pwshare_reconcile_due", [](World& w) { benchmark::DoNotOptimize(w.app->state<pwshare::Sharing>().reconcile_if_due()); } },
    { "step_provisional_stamps", [](World& w) { benchmark::DoNotOptimize(time::timer::provisional_stamps(w.app->state<time::timer::TimerManager>())); } },
};

// A Google calendar's full pull of 2,000 events with eight guests each (a first connect, or a full
// window after the sync token was refused), applied as the pull applies it: under the lock. Arg 0
// writes them new into a workspace of their own, arg 1 applies the same items again.
nlohmann::json google_items()
{
    // Items have the shape of Google's event list. Dates use day 28 at most and hours from 8 to
    // 16, so each is valid: item 0 runs from 08:00 to 08:30 on 2026-01-01. Guests are chosen as
    // for the seeded entries, so their addresses belong to contacts in w1.
    auto items = Json::array();
    for (int i = 0; i < ENTRIES; ++i) {
        auto day = 1 + i % 28;
        auto start = fmt::format("2026-{:02}-{:02}T{:02}:00:00Z", 1 + i % 12, day, 8 + i % 9);
        auto end = fmt::format("2026-{:02}-{:02}T{:02}:30:00Z", 1 + i % 12, day, 8 + i % 9);
        auto guests = Json::array();
        for (int g = 0; g < 8; ++g)
            guests.push_back({ { "email", email_of((i * 8 + g) % HOME_CONTACTS) } });
        items.push_back({ { "id", fmt::format("g{:05}", i) }, { "status", "confirmed" }, { "summary", fmt::format("Pulled {}", i) },
            { "start", { { "dateTime", start } } }, { "end", { { "dateTime", end } } }, { "attendees", guests }, { "etag", fmt::format("\"{}\"", i) } });
    }
    return items;
}

// Every start opens the account database with the program's whole schema. Here with a person's
// data on disk (100,000 visits, 20,000 contacts, 5,000 bookmarks), from the key to the open
// connection; `cached_kib`: what the open leaves in the connection's page cache.
void BM_OpenWithAllTheData(benchmark::State& state)
{
    constexpr char const* KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    testing::TempDir dir;
    headless::HeadlessShell shell;
    App app(shell, dir.path(), 1);
    // Registration comes before `app.schema()` is read for the first open. This row has a folder,
    // shell and app of its own, so it neither needs the shared world nor changes it.
    startup::register_all(app);
    {
        // The block closes this connection before the timed opens begin, so they start from what
        // is stored on disk and not beside a connection that still has the file open.
        auto made = open_account_db(app.schema(), dir.path(), "bench", KEY);
        if (!made) {
            state.SkipWithError(made.error().c_str());
            return;
        }
        auto& db = *made;
        must(db.exec("BEGIN"), "begin");
        // Each statement compiled once: one with the tables' triggers costs far more to compile
        // than to run.
        auto insert = [&](char const* sql, int rows, auto const& bind) {
            auto statement = db.prepare(sql);
            if (!statement)
                std::abort();
            for (int i = 0; i < rows; ++i) {
                // A statement that has run must be reset before it can take new values; on the
                // first pass there is nothing to reset and the call does no harm.
                statement->reset();
                must(bind(*statement, i), sql);
                // Steps until the statement reports that no row is left, which is when the insert
                // is complete. On an error `must` ends the process, so `*row` below is read only
                // when there is a value.
                while (true) {
                    auto row = statement->step();
                    if (!row)
                        must(fail(row.error()), sql);
                    if (!*row)
                        break;
                }
            }
        };
        insert("INSERT INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) VALUES (?1, 'local', 'w1', ?2, ?3, ?4)", 100'000,
            [](sql::Statement& st, int i) {
                // The row number is widened before it is multiplied: visit 99,999 lies
                // 5,999,940,000 ms after the first, more than a 32-bit int can hold. Visits are a
                // minute apart, about 69 days in all, over 2,000 sites with 50 pages each.
                return st.bind_all(fmt::format("h{}", i), fmt::format("https://site{}.test/page/{}", i % 2'000, i), fmt::format("Page {} of site {}", i, i % 2'000),
                    static_cast<std::int64_t>(1'700'000'000'000 + std::int64_t { i } * 60'000));
            });
        insert("INSERT INTO contacts (id, workspace_id, name, first_name, last_name, email) VALUES (?1, 'w1', ?2, 'Person', ?3, ?4)", CONTACTS,
            [](sql::Statement& st, int i) { return st.bind_all(fmt::format("c{}", i), fmt::format("Person {}", i), fmt::format("{}", i), email_of(i)); });
        insert("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) VALUES (?1, 'local', 'w1', ?2, ?3, 'other', ?4, 0)",
            5'000, [](sql::Statement& st, int i) { return st.bind_all(fmt::format("b{}", i), fmt::format("https://page{}.test/", i), fmt::format("Page {}", i), i); });
        must(db.exec("COMMIT"), "commit");
    }
    // The connection is closed at the end of the loop body, so a round's time covers closing as
    // well as opening. The counter has to be read before that, and the last round's value is the
    // one reported.
    for (auto _ : state) {
        auto connection = open_account_db(app.schema(), dir.path(), "bench", KEY);
        if (!connection) {
            state.SkipWithError(connection.error().c_str());
            return;
        }
        state.counters["cached_kib"] = static_cast<double>(connection->cached_bytes()) / 1024.0;
    }
}
BENCHMARK(BM_OpenWithAllTheData)->Unit(benchmark::kMillisecond)->Iterations(10);

// The pull's apply on a worker, as the sync loop runs it, while the main thread answers a one-row
// command after another: its longest answer is how long a screen's read waited for the apply.
void BM_GooglePullApply(benchmark::State& state)
{
    auto& w = world();
    static auto const items = google_items();
    int round = 0;
    double longest = 0;
    for (auto _ : state) {
        // With arg 0 the workspaces are pull-0, pull-1 and so on, so no round finds events from an
        // earlier one. With arg 1 the name stays the same.
        std::string workspace = state.range(0) == 0 ? fmt::format("pull-{}", round++) : std::string("pull-again");
        {
            // The block gives the lock back before the worker starts. Held any longer, it would
            // keep the apply waiting while this thread waits for the apply to finish.
            auto guard = w.app->state<DbState>().db.lock_or_error();
            if (!guard)
                std::abort();
            // Marks the workspace as connected to the calendar "primary", the same id that is
            // handed to the apply below. OR REPLACE lets the repeated workspace be linked again in
            // each round.
            must(guard->connection().execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, 'connected'), (?2, 'primary')",
                     "extcal." + workspace + ".status", "extcal." + workspace + ".calendar_id"),
                "link");
        }
        // Filled on the worker and read here after `answering_while` has joined it. A failed apply
        // is printed and does not stop the row, so its message on stderr has to be read together
        // with the counter.
        std::uint64_t applied = 0;
        std::vector<std::string> series;
        answering_while(w, longest, [&] {
            if (auto written = extcal::apply_google_pull(*w.app, workspace, "primary", items, applied, series); !written)
                std::fprintf(stderr, "apply: %s\n", written.error().c_str());
        });
        state.counters["applied"] = static_cast<double>(applied);
    }
    state.counters["longest_wait_ms"] = longest;
}

// A folder of `state.range(0)` bookmarks made afresh (outside the round's time) and deleted as the
// bookmarks page sends it, from its invocation to its answer, while a worker takes the database
// lock for a one-row read every 2 ms. `main_thread_ms`: the longest the invocation held the
// calling (main) thread; `lock_wait_ms`: the worker's longest wait for the lock; a command the
// windows send meanwhile waits for the longer of the two (`longest_wait_ms`).
void BM_DeleteFolder(benchmark::State& state)
{
    auto& w = world();
    double held_main = 0;
    double waited = 0;
    for (auto _ : state) {
        // The clock stands still while the folder is made, so inserting thousands of bookmarks is
        // left out of the time for deleting them.
        state.PauseTiming();
        auto args = Json { { "workspaceId", "w1" }, { "id", w.doomed_folder(static_cast<int>(state.range(0))) } };
        state.ResumeTiming();
        std::atomic<bool> done { false };
        double longest = 0;
        std::thread prober([&] {
            while (!done) {
                auto asked = std::chrono::steady_clock::now();
                {
                    // The inner block frees the lock before the pause. Keeping it while sleeping
                    // would make the deletion wait for the prober and spoil both figures.
                    auto guard = w.app->state<DbState>().db.lock_or_error();
                    if (!guard)
                        std::abort();
                    benchmark::DoNotOptimize(guard->connection().query_i64(
                        "SELECT children FROM bookmark_children WHERE user_id = 'local' AND workspace_id = 'w1' AND parent = 'bar'"));
                }
                longest = std::max(longest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - asked).count());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        std::optional<std::string> answer;
        bool ok = false;
        auto sent = std::chrono::steady_clock::now();
        // The time until `invoke` returns is what the calling thread cannot use for anything else.
        // The rest of the wait is spent in `run_until`, where the shell goes on working, and so it
        // is counted in the round but not in `held_main`.
        w.shell.invoke("main", "delete_folder", args.dump(), [&](bool good, std::string text) {
            ok = good;
            answer = std::move(text);
        });
        held_main = std::max(held_main, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent).count());
        bool answered = w.shell.run_until([&] { return answer.has_value(); }, std::chrono::seconds(60));
        // The prober is stopped and joined before the answer is judged: leaving the function while
        // the thread still runs would end the process. The join also makes `longest` ready to be
        // read.
        done = true;
        prober.join();
        waited = std::max(waited, longest);
        if (!answered || !ok) {
            state.SkipWithError(answer.value_or("no answer").c_str());
            return;
        }
    }
    state.counters["main_thread_ms"] = held_main;
    state.counters["lock_wait_ms"] = waited;
    state.counters["longest_wait_ms"] = std::max(held_main, waited);
}

// An Outlook calendar of 2,000 events with eight guests each, read whole from the stand-in's Graph
// (a first connect, or a full read after the delta link was refused) as the sync loop runs the
// round: on a worker while the main thread answers a one-row command after another. Arg 0 reads
// them new into a workspace of their own, arg 1 reads the same calendar whole again into the
// workspace that holds them already.
struct MsCalendar {
    // `error` stays empty while the calendar can be used. The helpers below write the reason there
    // and return false, and the row passes it on as its skip message.
    bench::StandIn service;
    std::string error; // why the row cannot run, when it cannot
};

constexpr char const* MS_CALENDAR = "cal1";
constexpr char const* MS_CLIENT_ID = "00000000-1111-2222-3333-444444444444";
// Hashed for the consent page and sent as it is in the exchange, so both must use this one string.
// Letters, digits and hyphens need no encoding in the form body.
constexpr char const* MS_VERIFIER = "verifier-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJ";

Json ms_items()
{
    auto items = Json::array();
    // From tomorrow on, inside the round's window (90 days back, a year on) whatever the day.
    auto const today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    for (int i = 0; i < ENTRIES; ++i) {
        auto at = [&](int minute) {
            // Item 0 is tomorrow at 08:00 and item 299 is 300 days from today; then the days begin
            // again. The time is split up in UTC to match the zone written beside it, since local
            // time would shift each event by the machine's offset.
            auto when = std::chrono::system_clock::to_time_t(today + std::chrono::days(1 + i % 300) + std::chrono::hours(8 + i % 9) + std::chrono::minutes(minute));
            std::tm utc {};
            gmtime_r(&when, &utc);
            return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:00.0000000", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min);
        };
        auto guests = Json::array();
        for (int g = 0; g < 8; ++g)
            guests.push_back({ { "emailAddress", { { "address", email_of((i * 8 + g) % HOME_CONTACTS) }, { "name", fmt::format("Guest {}", g) } } },
                { "type", "required" } });
        items.push_back({ { "id", fmt::format("ms{:05}", i) }, { "subject", fmt::format("Pulled {}", i) },
            { "start", { { "dateTime", at(0) }, { "timeZone", "UTC" } } }, { "end", { { "dateTime", at(30) }, { "timeZone", "UTC" } } },
            { "attendees", guests } });
    }
    return items;
}

// The body is taken by value because the calendar's id is added to it. The result is tested before
// its status, as it is empty when no reply came at all.
bool graph_edit(MsCalendar& calendar, std::string const& what, Json body)
{
    body["calendarId"] = MS_CALENDAR;
    auto answer = calendar.service.client().Post(("/__graph/" + what).c_str(), body.dump(), "application/json");
    if (answer && answer->status == 200)
        return true;
    calendar.error = "graph edit " + what + " failed";
    return false;
}

MsCalendar& ms_calendar(World& w)
{
    // An object, not a pointer left at exit: its end at exit ends the stand-in with the bench.
    static MsCalendar calendar;
    [[maybe_unused]] static bool const ready = [&w] {
        auto const& base = calendar.service.base();
        if (base.empty()) {
            calendar.error = "the stand-in did not start";
            return false;
        }
        auto endpoints = extcal::of(*w.app).endpoints();
        endpoints.ms_login = base;
        endpoints.ms_graph = base;
        endpoints.ms_client_id = MS_CLIENT_ID;
        extcal::of(*w.app).replace_endpoints_for_testing(endpoints);
        return graph_edit(calendar, "calendar", { { "name", "Work" } }) && graph_edit(calendar, "events", { { "events", ms_items() } });
    }();
    return calendar;
}

// A refresh token of the stand-in's Outlook account, through its consent page and a PKCE exchange,
// as a connect gets one.
std::optional<std::string> ms_refresh_token(MsCalendar& calendar)
{
    unsigned char digest[crypto_hash_sha256_BYTES];
    std::string verifier = MS_VERIFIER;
    crypto_hash_sha256(digest, reinterpret_cast<unsigned char const*>(verifier.data()), verifier.size());
    // The SHA-256 digest of 32 bytes becomes 43 characters of URL-safe base64 without padding, and
    // the length macro adds one for the closing zero. Being URL-safe, the challenge can go into
    // the query without further encoding.
    char challenge[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_URLSAFE_NO_PADDING)];
    sodium_bin2base64(challenge, sizeof challenge, digest, sizeof digest, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    auto client = calendar.service.client();
    // Sent with both requests, as the exchange must name the same redirect as the consent. Nobody
    // needs to listen there, because the code is read from the page's text and the redirect is not
    // followed.
    std::string redirect = "http://localhost:9";
    auto page = client.Get(("/common/oauth2/v2.0/authorize?redirect_uri=" + httplib::detail::encode_query_param(redirect) + "&code_challenge="
        + challenge + "&code_challenge_method=S256&state=s1&response_type=code")
                               .c_str());
    if (!page || page->status != 200)
        return std::nullopt;
    // The code stands in a link on an HTML page, where the next parameter is set off by an escaped
    // ampersand. For "code=ab%2Fc&amp;state", `from` is 0 and `to` is 11, so six characters after
    // "code=" are cut out and decoded to "ab/c". A failed first search makes the second fail too,
    // so both are checked together.
    auto from = page->body.find("code=");
    auto to = page->body.find("&amp;", from);
    if (from == std::string::npos || to == std::string::npos)
        return std::nullopt;
    auto code = httplib::detail::decode_url(page->body.substr(from + 5, to - from - 5), true);
    auto exchanged = client.Post("/common/oauth2/v2.0/token",
        "grant_type=authorization_code&code=" + httplib::detail::encode_query_param(code) + "&code_verifier=" + verifier
            + "&redirect_uri=" + httplib::detail::encode_query_param(redirect),
        "application/x-www-form-urlencoded");
    if (!exchanged || exchanged->status != 200)
        return std::nullopt;
    // Parsing without exceptions gives a value that is no object when the text is not JSON, and so
    // no token. An object without the field gives an empty token, which `link_ms` refuses.
    auto token = Json::parse(exchanged->body, nullptr, false);
    return token.is_object() ? std::optional(token.value("refresh_token", "")) : std::nullopt;
}

// Links `workspace` to the calendar as a finished connect leaves it; false once told why not.
bool link_ms(World& w, MsCalendar& calendar, std::string const& workspace)
{
    auto token = ms_refresh_token(calendar);
    if (!token || token->empty()) {
        calendar.error = "no refresh token from the stand-in";
        return false;
    }
    auto guard = w.app->state<DbState>().db.lock_or_error();
    if (!guard)
        std::abort();
    for (auto const& [name, value] : std::initializer_list<std::pair<char const*, std::string>> { { "provider", "ms" }, { "refresh_token", *token },
             { "status", "connected" }, { "calendar_id", MS_CALENDAR }, { "account_email", "person@outlook.example" } })
        must(guard->connection().execute("INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, ?2)", "extcal." + workspace + "." + name, value),
            "link");
    return true;
}

void BM_MsPullApply(benchmark::State& state)
{
    auto& w = world();
    auto& calendar = ms_calendar(w);
    if (!calendar.error.empty()) {
        state.SkipWithError(calendar.error.c_str());
        return;
    }
    // Kept across calls of this function, so a workspace name is not used a second time if the row
    // runs again in the same process.
    static int round = 0;
    std::string const again = "ms-again";
    if (state.range(0) == 1 && !link_ms(w, calendar, again)) {
        state.SkipWithError(calendar.error.c_str());
        return;
    }
    // Signed in for the row, as a person with a linked calendar is: the round claims and sweeps
    // for the account.
    auto& session = w.app->state<sync::SyncSession>();
    // What was signed in before is remembered so the rows that follow find it unchanged. A
    // snapshot that fails counts as nobody signed in.
    auto before = session.snapshot().value_or(std::nullopt);
    must(session.replace(sync::SessionData { "token", "acct-1", "" }), "sign in");
    if (state.range(0) == 1) {
        // Fills the workspace once before the clock starts, so each timed round of arg 1 finds the
        // events already there, the first one included.
        if (auto first = extcal::sync_workspace(*w.app, again); !first)
            std::fprintf(stderr, "ms pull: %s\n", first.error().c_str());
    }
    double longest = 0;
    std::uint64_t applied = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string workspace = state.range(0) == 0 ? fmt::format("ms-pull-{}", round++) : again;
        if (state.range(0) == 0 && !link_ms(w, calendar, workspace)) {
            state.SkipWithError(calendar.error.c_str());
            // Leaves the loop instead of returning, so the session is still restored below. The
            // returns further up come before the sign-in and have nothing to undo.
            break;
        }
        {
            // The whole window read again, as after a refused delta link.
            auto guard = w.app->state<DbState>().db.lock_or_error();
            if (!guard)
                std::abort();
            // Without a cursor the next round cannot ask for changes alone and has to read the
            // whole window. The lock is given back at the end of this block, before the worker
            // needs it.
            must(guard->connection().execute("DELETE FROM app_settings WHERE key = ?1", "extcal." + workspace + ".sync_cursor"), "cursor");
        }
        (void)calendar.service.reset();
        state.ResumeTiming();
        answering_while(w, longest, [&] {
            if (auto pulled = extcal::sync_workspace(*w.app, workspace); pulled)
                applied = *pulled;
            else
                std::fprintf(stderr, "ms pull: %s\n", pulled.error().c_str());
        });
    }
    must(session.replace(before), "sign out");
    state.counters["applied"] = static_cast<double>(applied);
    state.counters["longest_wait_ms"] = longest;
}

// Runs any entry of ROWS. The first error skips the row with the command's own message, and the
// rest of the table still runs.
void run_row(benchmark::State& state, Row const& row)
{
    auto& w = world();
    auto args = row.args ? row.args(w) : Json();
    std::size_t bytes = 0;
    for (auto _ : state) {
        if (row.prepare) {
            state.PauseTiming();
            args = row.prepare(w);
            state.ResumeTiming();
        }
        // A round includes writing the arguments as text, parsing the answer, and the `dump` below
        // that counts its bytes. For large answers this JSON work is part of the figure, so
        // compare it together with `bytes`.
        auto answered = w.try_call(row.command, args);
        if (!answered) {
            state.SkipWithError(answered.error().c_str());
            return;
        }
        bytes = answered->dump().size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}

// Registers everything while the program's globals are being set up, before main. Globals in one
// source file are made in the order they are written, so ROWS and STEPS must stand above this
// line. The lambdas keep references to their entries, which hold because neither vector ever
// changes.
[[maybe_unused]] bool const REGISTERED = [] {
    for (auto const& row : ROWS)
        benchmark::RegisterBenchmark(row.name, [&row](benchmark::State& state) { run_row(state, row); })->Unit(benchmark::kMillisecond);
    // Last, once: the workspace's logins moved into its team vault as sharing is turned on, on a
    // worker as the reconcile runs, while the main thread answers a one-row command
    // (`contacts_profile_get`) after another: its longest answer is how long a screen's read
    // waited for the migration.
    benchmark::RegisterBenchmark("step_pwshare_migrate_all", [](benchmark::State& state) {
        // Registered for a single round because the logins can be moved only once. Wall time is
        // reported, since the work is on another thread and this thread's processor time would
        // show mostly the probes. A failed migration appears as `moved` 0.
        auto& w = world();
        std::uint32_t moved = 0;
        double longest = 0;
        int probes = 0;
        for (auto _ : state) {
            probes += answering_while(w, longest, [&] {
                moved = pwshare::migrate(w.app->state<pwshare::Sharing>(), { { "w1", true } }).value_or(0);
            });
        }
        state.counters["moved"] = moved;
        state.counters["longest_wait_ms"] = longest;
        state.counters["probes"] = probes;
    })->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    // The backfill after a first pull found the account empty: every synced row on the device
    // queued for the push, on a worker as the sync loop runs it, while the main thread answers a
    // one-row command after another.
    benchmark::RegisterBenchmark("step_sync_backfill", [](benchmark::State& state) {
        auto& w = world();
        std::uint64_t queued = 0;
        double longest = 0;
        for (auto _ : state) {
            state.PauseTiming();
            {
                auto guard = w.app->state<DbState>().db.lock_or_error();
                if (!guard)
                    std::abort();
                // Puts the two markers into the state of a device whose first pull found nothing:
                // not yet backfilled, and first pull "empty". The marker is removed first because
                // an earlier backfill would otherwise count as done.
                must(sync_state::delete_state(guard->connection(), "backfilled"), "backfill marker");
                must(sync_state::set_state(guard->connection(), "first_pull", "empty"), "first pull");
            }
            state.ResumeTiming();
            answering_while(w, longest, [&] {
                // The backfill gets the database state and not a held lock, unlike the repair row
                // below. How long probes wait here therefore depends on how it takes the lock as
                // it goes.
                if (auto backfilled = sync::sync_backfill(*w.app, w.app->state<DbState>()); backfilled)
                    queued = *backfilled;
                else
                    std::fprintf(stderr, "backfill: %s\n", backfilled.error().c_str());
            });
        }
        state.counters["queued"] = static_cast<double>(queued);
        state.counters["longest_wait_ms"] = longest;
    })->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    // The first round's repair of the rows whose workspace comes from their parent (a project's
    // statuses, an invoice's lines), on a worker under the lock as the loop runs it, while the
    // main thread answers a one-row command after another.
    benchmark::RegisterBenchmark("step_sync_derived_repair", [](benchmark::State& state) {
        auto& w = world();
        std::uint64_t queued = 0;
        double longest = 0;
        for (auto _ : state) {
            answering_while(w, longest, [&] {
                // The guard lives until the worker's function ends, so a probe sent meanwhile
                // waits for the rest of the repair. If the lock cannot be had, nothing is repaired
                // and `queued` stays 0.
                auto guard = w.app->state<DbState>().db.lock_or_error();
                if (guard)
                    queued = sync::repair_derived_workspace_rows(guard->connection());
            });
        }
        state.counters["queued"] = static_cast<double>(queued);
        state.counters["longest_wait_ms"] = longest;
    })->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
    // The argument is the number of bookmarks in the folder and the name repeats it for the
    // report. The rounds are fixed at five because each one needs a newly filled folder, which
    // takes long to make though it is not timed.
    benchmark::RegisterBenchmark("delete_folder_2000", BM_DeleteFolder)->Arg(2'000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("delete_folder_5000", BM_DeleteFolder)->Arg(5'000)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
    benchmark::RegisterBenchmark("step_google_pull_apply", BM_GooglePullApply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    benchmark::RegisterBenchmark("step_ms_pull_apply", BM_MsPullApply)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
    // These come last, so they work on the seeded data plus what the rows above have added, such
    // as the pulled calendars. Moving them up would change what they measure.
    for (auto const& step : STEPS)
        benchmark::RegisterBenchmark(step.name, [&step](benchmark::State& state) {
            auto& w = world();
            for (auto _ : state)
                step.run(w);
        })->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace

// Supplies main, which reads the benchmark flags and runs the registered rows. With a filter that
// selects only the database-opening row, the shared world is never built.
BENCHMARK_MAIN();
