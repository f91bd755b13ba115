/*
 * Runs the calendar preference commands against a seeded database and checks what each leaves
 * behind: the stored setting, the queues, the calendar entries, the log lines and the events sent
 * to the views. The seed helpers put rows in workspace W and often in X as well, and small query
 * helpers reduce a table to one string, so a change to the wrong row or workspace shows up in a
 * plain comparison. An event check needs its mark taken before the command runs. Two tests go
 * beneath the commands and call `settle_authored_backlog` and `ws_is_mine` directly.
 */
#include "extcal/extcal_backlog.h"
#include "extcal/extcal_prefs.h"

#include "extcal_fixture.h"

#include "sync/cloud_runtime.h"
#include "support/sync_object.h"
#include "support/workspaces_object.h"

#include <string>
#include <vector>

namespace tovelin::testing {
namespace {

using nlohmann::json;
using ExtcalPrefs = ExtcalFixture;

// A link to Google calendar "cal-1" in both workspaces, and in each: two consented changes, one
// consented delete (origin 'provider') and one queued delete of an entry made here (origin 'local').
void seed_queues(ExtcalFixture& f, std::string const& w, std::string const& x)
{
    // The workspace is part of each row's ids, so the two sets can sit side by side in the same
    // tables. The two settings form the link that the queue rows refer to through `google` and
    // `cal-1`.
    for (auto const& ws : { w, x }) {
        f.set(ws, "provider", "google");
        f.set(ws, "calendar_id", "cal-1");
        f.exec("INSERT INTO extcal_writeback (entry_id, workspace_id, provider, external_id, calendar_id, fields, queued_at) VALUES "
               "('c1-" + ws + "', '" + ws + "', 'google', 'g1-" + ws + "', 'cal-1', 'title', 1), "
               "('c2-" + ws + "', '" + ws + "', 'google', 'g2-" + ws + "', 'cal-1', 'start,end', 1)");
        f.exec("INSERT INTO extcal_tombstones (provider, external_id, workspace_id, origin, calendar_id) VALUES "
               "('google', 'gp-" + ws + "', '" + ws + "', 'provider', 'cal-1'), ('google', 'gl-" + ws + "', '" + ws + "', 'local', 'cal-1')");
    }
}

// Gives the number of queued changes followed by the sorted origins of the queued deletes, so a
// freshly seeded workspace reads "2,local,provider". The inner ORDER BY keeps that text stable.
// With no deletes left, `group_concat` yields NULL and the whole expression becomes NULL, so use
// this only where at least one delete should remain.
std::string queues_of(ExtcalFixture& f, std::string const& ws)
{
    return f.text("SELECT (SELECT COUNT(*) FROM extcal_writeback WHERE workspace_id = '" + ws + "') || ',' || "
                  "(SELECT group_concat(origin) FROM (SELECT origin FROM extcal_tombstones WHERE workspace_id = '" + ws + "' ORDER BY origin))");
}

// The queues are filled first because one of the accepted words empties part of them. A refused
// word must neither store a setting nor touch a queue.
TEST_F(ExtcalPrefs, WriteBackPreferenceAcceptsOnlyTheThreeExactWords)
{
    seed_queues(*this, W, X);
    auto mark = event_mark();
    // "Never" differs only in case and " ask" only by a space, so the words are matched without
    // folding or trimming.
    for (auto const& bad : std::vector<json> { "Never", "", "sometimes", " ask" }) {
        SCOPED_TRACE(bad.dump());
        auto answer = call("extcal_set_writeback_pref", { { "workspaceId", W }, { "pref", bad } });
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "Unknown calendar write-back preference.");
        EXPECT_EQ(setting(W, "writeback"), "<absent>");
        EXPECT_EQ(queues_of(*this, W), "2,local,provider");
    }
    auto untyped = call("extcal_set_writeback_pref", { { "workspaceId", W }, { "pref", 1 } });
    EXPECT_FALSE(untyped.ok);
    EXPECT_EQ(setting(W, "writeback"), "<absent>");

    // Both words run against the same seeded queues, so the second pass also shows that going from
    // `always` to `ask` drops nothing.
    for (auto const* pref : { "always", "ask" }) {
        SCOPED_TRACE(pref);
        EXPECT_EQ(ok("extcal_set_writeback_pref", { { "workspaceId", W }, { "pref", pref } }), nullptr);
        EXPECT_EQ(setting(W, "writeback"), pref);
        // Changes already waiting stay queued.
        EXPECT_EQ(queues_of(*this, W), "2,local,provider");
    }
    EXPECT_TRUE(log_lines("CAL-WB").empty());
    // The command tells the views nothing.
    EXPECT_TRUE(events_since(mark).empty());
}

// The dropped total is 3 for W: two queued changes plus the one delete whose origin is `provider`.
TEST_F(ExtcalPrefs, NeverDropsTheConsentedQueueOfThatWorkspaceOnly)
{
    seed_queues(*this, W, X);
    EXPECT_EQ(ok("extcal_set_writeback_pref", { { "workspaceId", W }, { "pref", "never" } }), nullptr);
    EXPECT_EQ(setting(W, "writeback"), "never");
    // The queued delete of an entry made here is the export's, not a consent: it stays.
    EXPECT_EQ(queues_of(*this, W), "0,local");
    EXPECT_EQ(queues_of(*this, X), "2,local,provider");
    // The guard is a stored value, not a local variable, so a command that forgot to lower it
    // would leave it raised for later statements.
    EXPECT_EQ(text("SELECT applying FROM extcal_ctl WHERE id = 1"), "0");
    EXPECT_EQ(log_lines("CAL-WB"), std::vector<std::string> { "CAL-WB: write-back set to never for " + std::string(W) + " - 3 waiting change(s) dropped" });

    // Nothing left to drop: nothing logged.
    EXPECT_EQ(ok("extcal_set_writeback_pref", { { "workspaceId", W }, { "pref", "never" } }), nullptr);
    // The count is still the one line from the first call. A command that logged on each call
    // would make this 2.
    EXPECT_EQ(log_lines("CAL-WB").size(), 1u);
    EXPECT_EQ(ok("extcal_status", { { "workspaceId", W } })["writeback"], "never");
}

// Entries of workspace W in every situation the export settling tells apart.
void seed_entries(ExtcalFixture& f, std::string const& w)
{
    // All seven rows start dirty, so an id that later drops out of `dirty_entries` was settled.
    // With `acct-1` signed in and `cal-1` linked, `mine` qualifies by its author and `exported` by
    // its local origin in the linked calendar. `teammate` has another author, `guests` has a
    // non-empty guest list, `elsewhere` points at `cal-0`, and `import` came from the provider, so
    // these four stay dirty. `unsigned` depends on who owns the workspace.
    f.exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, sync_state, created_by, external_id, external_origin, "
           "external_provider, external_calendar_id, attendee_emails) VALUES "
           "('mine', 'local', '" + w + "', 'event', 'made by me', 'dirty', 'acct-1', NULL, NULL, NULL, NULL, NULL), "
           "('teammate', 'local', '" + w + "', 'event', 'made by a teammate', 'dirty', 'acct-2', NULL, NULL, NULL, NULL, NULL), "
           "('unsigned', 'local', '" + w + "', 'event', 'made signed out', 'dirty', NULL, NULL, NULL, NULL, NULL, NULL), "
           "('exported', 'local', '" + w + "', 'event', 'exported here', 'dirty', 'acct-1', 'e1', 'local', 'google', 'cal-1', '[]'), "
           "('guests', 'local', '" + w + "', 'event', 'exported, gained guests', 'dirty', 'acct-1', 'e2', 'local', 'google', 'cal-1', '[\"a@x.test\"]'), "
           "('elsewhere', 'local', '" + w + "', 'event', 'exported to another calendar', 'dirty', 'acct-1', 'e3', 'local', 'google', 'cal-0', NULL), "
           "('import', 'local', '" + w + "', 'event', 'imported', 'dirty', 'acct-1', 'i1', 'provider', 'google', 'cal-1', NULL)");
}

// Does not filter by workspace, which works because entries are seeded for W alone. Sorting by id
// makes the expected strings alphabetical.
std::string dirty_entries(ExtcalFixture& f)
{
    return f.text("SELECT group_concat(id) FROM (SELECT id FROM calendar_entries WHERE sync_state = 'dirty' ORDER BY id)");
}

// Turning exports off settles the entries that were waiting to be exported and drops the queued
// deletes of such entries. It is the counterpart of the "never" preference, which drops the
// consented queue and keeps these deletes.
TEST_F(ExtcalPrefs, ExportsOffSettlesWhatWasAuthoredHere)
{
    struct Case {
        char const* name;
        bool roles_loaded;
        std::vector<std::pair<std::string, std::string>> roles;
        char const* still_dirty;
        // Counts calendar entries only: seven are seeded, so five still dirty means 2 settled and
        // four still dirty means 3.
        int settled;
    };
    // The role map stays loaded once set, so the case without it comes first.
    Case const cases[] = {
        // Without a recorded author an entry counts as ours only in a workspace known to be our own.
        { "roles not loaded yet", false, {}, "elsewhere,guests,import,teammate,unsigned", 2 },
        { "own workspace", true, {}, "elsewhere,guests,import,teammate", 3 },
        { "owner role", true, { { W, "owner" } }, "elsewhere,guests,import,teammate", 3 },
        { "member of a shared workspace", true, { { W, "member" } }, "elsewhere,guests,import,teammate,unsigned", 2 },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        // The log check at the end of the loop expects exactly one line, so lines from the case
        // before must not be there any more.
        debug::testing::reset();
        // The seeds use the same ids in each case, so the earlier rows have to go first. This also
        // removes the link settings, which `seed_queues` writes again before the command needs
        // them.
        exec("DELETE FROM calendar_entries; DELETE FROM extcal_writeback; DELETE FROM extcal_tombstones; DELETE FROM app_settings WHERE key LIKE 'extcal.%'");
        sign_in("acct-1");
        // A loaded but empty map is not the same as one that was never loaded: the former makes W
        // our own workspace, the latter leaves ownership unknown and `unsigned` dirty.
        if (each.roles_loaded)
            sync::set_member_roles(*app, each.roles);
        seed_queues(*this, W, X);
        seed_entries(*this, W);

        EXPECT_EQ(ok("extcal_set_export_local", { { "workspaceId", W }, { "on", false } }), nullptr);
        EXPECT_EQ(setting(W, "export_local"), "0");
        EXPECT_EQ(dirty_entries(*this), each.still_dirty);
        // Queued deletes of entries made here go; the consented ones and the consented changes stay.
        EXPECT_EQ(queues_of(*this, W), "2,provider");
        // X has the same link and the same kinds of rows, so a statement without a workspace
        // condition would show here.
        EXPECT_EQ(queues_of(*this, X), "2,local,provider");
        EXPECT_EQ(text("SELECT applying FROM extcal_ctl WHERE id = 1"), "0");
        // The settled rows plus the one dropped delete.
        EXPECT_EQ(log_lines("CAL-WB"),
            std::vector<std::string> { "CAL-WB: exports off for " + std::string(W) + " - " + std::to_string(each.settled + 1) + " pending export(s) settled" });
    }
}

// The first half runs with no link and no entries: switching off still stores the setting and logs
// a count of 0. The second half seeds everything and switches on, which must leave the queues and
// all seven dirty entries alone.
TEST_F(ExtcalPrefs, ExportsOffWithNothingWaitingStillLogsAndOnOnlyWrites)
{
    auto mark = event_mark();
    EXPECT_EQ(ok("extcal_set_export_local", { { "workspaceId", W }, { "on", false } }), nullptr);
    EXPECT_EQ(log_lines("CAL-WB"), std::vector<std::string> { "CAL-WB: exports off for " + std::string(W) + " - 0 pending export(s) settled" });
    EXPECT_EQ(ok("extcal_status", { { "workspaceId", W } })["exportLocal"], false);

    sign_in("acct-1");
    seed_queues(*this, W, X);
    seed_entries(*this, W);
    EXPECT_EQ(ok("extcal_set_export_local", { { "workspaceId", W }, { "on", true } }), nullptr);
    EXPECT_EQ(setting(W, "export_local"), "1");
    EXPECT_EQ(dirty_entries(*this), "elsewhere,exported,guests,import,mine,teammate,unsigned");
    EXPECT_EQ(queues_of(*this, W), "2,local,provider");
    // The one line is from switching off at the start; switching on adds none.
    EXPECT_EQ(log_lines("CAL-WB").size(), 1u);
    EXPECT_EQ(ok("extcal_status", { { "workspaceId", W } })["exportLocal"], true);
    EXPECT_TRUE(events_since(mark).empty());
}

// Passes no account and states directly that the workspace is our own. `mine` then stays dirty,
// because its recorded author cannot be matched to anyone.
TEST_F(ExtcalPrefs, SignedOutOnlyEntriesWithoutAnAuthorCountInTheOwnWorkspace)
{
    sync::set_member_roles(*app, {});
    set(W, "provider", "google");
    set(W, "calendar_id", "cal-1");
    seed_entries(*this, W);
    auto& connection = db();
    // The two rows are `unsigned`, which has no author, and `exported`, which is settled although
    // `acct-1` made it: for a row already exported to the linked calendar the author is not asked.
    // No queued delete was seeded, so the count holds entries only.
    EXPECT_EQ(extcal::settle_authored_backlog(connection, W, std::nullopt, true), 2u);
    release();
    EXPECT_EQ(dirty_entries(*this), "elsewhere,guests,import,mine,teammate");
}

// W is ours when the map is loaded and either has no role for W or says exactly "owner". A role in
// X says nothing about W, "admin" is not enough, and the comparison respects case.
TEST_F(ExtcalPrefs, WorkspaceOwnershipFollowsTheRoleMap)
{
    struct Case {
        char const* name;
        bool loaded;
        std::vector<std::pair<std::string, std::string>> roles;
        bool mine;
    };
    Case const cases[] = {
        { "map not loaded", false, {}, false },
        { "no role", true, { { X, "member" } }, true },
        { "owner", true, { { W, "owner" } }, true },
        { "admin", true, { { W, "admin" } }, false },
        { "Owner spelt otherwise", true, { { W, "Owner" } }, false },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        // Each case builds its own app, because a role map once loaded stays loaded and would
        // spoil the case that needs it missing. The shell is declared before the app that refers
        // to it, so it is destroyed after it.
        headless::HeadlessShell own_shell;
        App own(own_shell, dir.path(), 1, &clock);
        add_sync(own);
        tovelin::testing::add_workspaces(own);
        if (each.loaded)
            sync::set_member_roles(own, each.roles);
        EXPECT_EQ(extcal::ws_is_mine(own, W), each.mine);
        // Work is stopped while the app and its shell both still exist; they go out of scope at
        // the end of this pass.
        stop_app_work(own, own_shell);
    }
}

// Unlike the write-back and export preferences, this one changes what the views show, so it sends
// the event for the workspace and then the general one.
TEST_F(ExtcalPrefs, HidingMirrorsWritesLogsAndTellsTheCalendarViews)
{
    auto mark = event_mark();
    EXPECT_EQ(ok("extcal_set_hide_mirrors", { { "workspaceId", W }, { "hide", true } }), nullptr);
    EXPECT_EQ(setting(W, "hide_mirrors"), "1");
    // Read before the second command runs, so the list holds the events of the first call alone.
    EXPECT_EQ(events_since(mark), (std::vector<std::string> { "calendar-changed-" + std::string(W), "calendar-changed" }));
    EXPECT_EQ(ok("extcal_status", { { "workspaceId", W } })["hideMirrors"], true);
    EXPECT_EQ(ok("extcal_set_hide_mirrors", { { "workspaceId", W }, { "hide", false } }), nullptr);
    EXPECT_EQ(setting(W, "hide_mirrors"), "0");
    // The log spells the flag as true or false while the setting stores 1 or 0.
    EXPECT_EQ(log_lines("CAL-HIDE-MIRRORS"), (std::vector<std::string> { "CAL-HIDE-MIRRORS ws=" + std::string(W) + " hide=true",
                                                 "CAL-HIDE-MIRRORS ws=" + std::string(W) + " hide=false" }));
}

// The arguments in the table are all well formed, which leaves the poisoned lock as the only
// reason for a refusal.
TEST_F(ExtcalPrefs, APoisonedLockRefusesEveryChangeAndWritesNothing)
{
    poison();
    struct Case {
        char const* command;
        json args;
    };
    Case const cases[] = {
        { "extcal_set_export_local", { { "workspaceId", W }, { "on", false } } },
        { "extcal_set_writeback_pref", { { "workspaceId", W }, { "pref", "never" } } },
        { "extcal_set_hide_mirrors", { { "workspaceId", W }, { "hide", true } } },
        { "extcal_set_blocks_time", { { "workspaceId", W }, { "blocks", false }, { "applyExisting", true } } },
    };
    auto mark = event_mark();
    for (auto const& each : cases) {
        SCOPED_TRACE(each.command);
        auto answer = call(each.command, each.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "poisoned lock: another task failed inside");
    }
    EXPECT_TRUE(events_since(mark).empty());
    // The short prefix covers the tags of all these commands at once: CAL-WB, CAL-HIDE-MIRRORS and
    // CAL-FYI.
    EXPECT_TRUE(log_lines("CAL-").empty());
    // A wrong preference is refused for what it is, before the lock is asked.
    EXPECT_EQ(call("extcal_set_writeback_pref", { { "workspaceId", W }, { "pref", "Never" } }).text, "Unknown calendar write-back preference.");
}

// Imported rows of W (and one of X) whose attendee lists say whether they take the user's time.
void seed_imports(ExtcalFixture& f, std::string const& w, std::string const& x)
{
    // Only `busy-1`, `busy-2`, `free` and `unknown` may be rewritten: they belong to W, have
    // origin `provider` and carry an external id. Each other row breaks one of these conditions.
    // The low `updated_at` of 5 lets a test recognise rewritten rows by their new time.
    f.exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_id, external_origin, external_provider, "
           "attendees, updated_at) VALUES "
           "('busy-1', 'local', '" + w + "', 'event', 'stand-up', 'g1', 'provider', 'google', '[\"acct-1\"]', 5), "
           "('busy-2', 'local', '" + w + "', 'event', 'review', 'g2', 'provider', 'google', '[\"acct-1\"]', 5), "
           "('free', 'local', '" + w + "', 'event', 'marked free there', 'g3', 'provider', 'google', '[]', 5), "
           "('unknown', 'local', '" + w + "', 'event', 'pulled signed out', 'g4', 'provider', 'google', NULL, 5), "
           "('old-import', 'local', '" + w + "', 'event', 'pulled before origins', 'g5', NULL, 'google', '[\"acct-1\"]', 5), "
           "('exported', 'local', '" + w + "', 'event', 'made here', 'g6', 'local', 'google', '[\"acct-1\"]', 5), "
           "('unsent', 'local', '" + w + "', 'event', 'provider row without id', NULL, 'provider', 'google', '[\"acct-1\"]', 5), "
           "('theirs', 'local', '" + x + "', 'event', 'other workspace', 'g7', 'provider', 'google', '[\"acct-1\"]', 5)");
}

// COALESCE keeps rows without a list visible as "null". Without it the joined text would be NULL,
// and `group_concat` would leave the row out without a trace.
std::string attendees_of(ExtcalFixture& f)
{
    return f.text("SELECT group_concat(id || '=' || COALESCE(attendees, 'null'), ' ') FROM (SELECT id, attendees FROM calendar_entries ORDER BY id)");
}

// With `applyExisting` the command also rewrites imports already stored: `[]` when they should not
// block time, a list holding the signed-in account when they should. Its answer is the number of
// rows whose value really changed.
TEST_F(ExtcalPrefs, BlocksTimeRewritesOnlyTheWorkspacesImportsThatDiffer)
{
    struct Case {
        char const* name;
        char const* account; // nullptr: signed out
        bool blocks;
        // Of the four eligible rows, "off" changes three because `free` already holds `[]`, and
        // "on" changes two because both busy rows already name `acct-1`. The odd account id
        // matches none of them, so all four change.
        std::uint32_t rewritten;
        char const* attendees;
    };
    // Rows made here, rows without an origin or an external id, and the other workspace keep theirs.
    Case const cases[] = {
        { "off", "acct-1", false, 3, "busy-1=[] busy-2=[] exported=[\"acct-1\"] free=[] old-import=[\"acct-1\"] theirs=[\"acct-1\"] unknown=[] unsent=[\"acct-1\"]" },
        // The row the provider marked free takes the busy value too.
        { "on", "acct-1", true, 2, "busy-1=[\"acct-1\"] busy-2=[\"acct-1\"] exported=[\"acct-1\"] free=[\"acct-1\"] old-import=[\"acct-1\"] theirs=[\"acct-1\"] unknown=[\"acct-1\"] unsent=[\"acct-1\"]" },
        // Signed out there is no id for the list; rows already without one are not counted.
        { "on, signed out", nullptr, true, 3, "busy-1=null busy-2=null exported=[\"acct-1\"] free=null old-import=[\"acct-1\"] theirs=[\"acct-1\"] unknown=null unsent=[\"acct-1\"]" },
        // An id that is not plain text stays one JSON string.
        { "on, odd account id", "a\"b", true, 4, "busy-1=[\"a\\\"b\"] busy-2=[\"a\\\"b\"] exported=[\"acct-1\"] free=[\"a\\\"b\"] old-import=[\"acct-1\"] theirs=[\"acct-1\"] unknown=[\"a\\\"b\"] unsent=[\"acct-1\"]" },
    };
    sign_in("acct-1");
    // Counts the updates the cloud journal's triggers would record (they fire while
    // `sync_ctl.applying` is 0).
    exec("CREATE TABLE journal_probe (n INTEGER);"
         "CREATE TRIGGER journal_probe_au AFTER UPDATE ON calendar_entries WHEN (SELECT applying FROM sync_ctl WHERE id = 1) = 0 "
         "BEGIN INSERT INTO journal_probe VALUES (1); END;");
    // The probe trigger runs once per updated row, so its row count can be compared with the
    // command's answer. It watches `sync_ctl.applying`, a different flag from the calendar's own
    // `extcal_ctl.applying`: raising the latter must not keep the rewrite out of the cloud
    // journal.
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        debug::testing::reset();
        exec("DELETE FROM calendar_entries; DELETE FROM app_settings WHERE key LIKE 'extcal.%'");
        auto session = each.account ? std::optional<sync::SessionData>(sync::SessionData { "token", each.account, "" }) : std::nullopt;
        // Replaces the session for this case; an empty value signs the user out, which is how the
        // case with a null account is set up.
        ASSERT_TRUE(app->state<sync::SyncSession>().replace(session));
        seed_imports(*this, W, X);
        exec("DELETE FROM journal_probe");
        // No seeded row has this time, so counting the rows that carry it gives the number
        // rewritten.
        clock.set_wall(ManualClock::Wall(std::chrono::seconds(1'900'000'000)));
        auto mark = event_mark();

        auto answer = ok("extcal_set_blocks_time", { { "workspaceId", W }, { "blocks", each.blocks }, { "applyExisting", true } });
        // The "off" count includes `unknown`, whose list is NULL. A plain SQL `<>` against NULL is
        // never true, so the comparison has to treat NULL as different from `[]`.
        EXPECT_EQ(answer, each.rewritten);
        EXPECT_EQ(attendees_of(*this), each.attendees);
        EXPECT_EQ(setting(W, "blocks_time"), each.blocks ? "1" : "0");
        EXPECT_EQ(text("SELECT COUNT(*) FROM calendar_entries WHERE updated_at = 1900000000"), std::to_string(each.rewritten));
        // The rewrite is the user's choice: it reaches the cloud like any edit, and the calendar
        // guard is down again.
        EXPECT_EQ(text("SELECT COUNT(*) FROM journal_probe"), std::to_string(each.rewritten));
        EXPECT_EQ(text("SELECT applying FROM extcal_ctl WHERE id = 1"), "0");
        EXPECT_EQ(setting(W, "roam_dirty"), "1");
        EXPECT_EQ(events_since(mark), (std::vector<std::string> { "calendar-changed-" + std::string(W), "calendar-changed" }));
        EXPECT_EQ(log_lines("CAL-FYI"), std::vector<std::string> { "CAL-FYI ws=" + std::string(W) + " blocks=" + (each.blocks ? "true" : "false")
                                                                  + " rewrote=" + std::to_string(each.rewritten) });

        // The same call again finds nothing left to change.
        EXPECT_EQ(ok("extcal_set_blocks_time", { { "workspaceId", W }, { "blocks", each.blocks }, { "applyExisting", true } }), 0);
        // In the signed-out case both the old and the new value are NULL, and the repeated call
        // must see them as equal to answer 0.
        EXPECT_EQ(attendees_of(*this), each.attendees);
    }
}

// Leaving existing rows alone skips the rewrite and nothing else: the setting, the `roam_dirty`
// mark, both events and the log line still come, with a count of 0.
TEST_F(ExtcalPrefs, BlocksTimeWithoutApplyExistingOnlyWritesTheSetting)
{
    sign_in("acct-1");
    seed_imports(*this, W, X);
    auto before = attendees_of(*this);
    auto mark = event_mark();
    EXPECT_EQ(ok("extcal_set_blocks_time", { { "workspaceId", W }, { "blocks", false }, { "applyExisting", false } }), 0);
    EXPECT_EQ(setting(W, "blocks_time"), "0");
    EXPECT_EQ(attendees_of(*this), before);
    EXPECT_EQ(ok("extcal_status", { { "workspaceId", W } })["blocksTime"], false);
    EXPECT_EQ(setting(W, "roam_dirty"), "1");
    EXPECT_EQ(events_since(mark), (std::vector<std::string> { "calendar-changed-" + std::string(W), "calendar-changed" }));
    EXPECT_EQ(log_lines("CAL-FYI"), std::vector<std::string> { "CAL-FYI ws=" + std::string(W) + " blocks=false rewrote=0" });

    // Every argument is required and typed.
    for (auto const& args : std::vector<json> { { { "workspaceId", W }, { "blocks", true } }, { { "workspaceId", W }, { "blocks", "yes" }, { "applyExisting", true } },
             { { "blocks", true }, { "applyExisting", true } } }) {
        SCOPED_TRACE(args.dump());
        EXPECT_FALSE(call("extcal_set_blocks_time", args).ok);
        // The "0" is left from the valid call above. Had one of these calls with `blocks` true got
        // through for W, it would read "1".
        EXPECT_EQ(setting(W, "blocks_time"), "0");
    }
}

// Shows the order of steps: the setting is stored before the rewrite and survives its failure,
// while the `roam_dirty` mark, the events and the log line follow only once the rewrite has
// succeeded.
TEST_F(ExtcalPrefs, AFailedRewriteKeepsTheSettingButSealsAndTellsNothing)
{
    sign_in("acct-1");
    seed_imports(*this, W, X);
    // The trigger fires only for updates that name the `attendees` column, so storing the setting
    // still works and the failure falls on the rewrite itself.
    exec("CREATE TRIGGER refuse_attendees BEFORE UPDATE OF attendees ON calendar_entries BEGIN SELECT RAISE(ABORT, 'attendees are locked'); END");
    auto before = attendees_of(*this);
    auto mark = event_mark();
    auto answer = call("extcal_set_blocks_time", { { "workspaceId", W }, { "blocks", false }, { "applyExisting", true } });
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find("attendees are locked"), std::string::npos) << answer.text;
    EXPECT_EQ(setting(W, "blocks_time"), "0");
    EXPECT_EQ(attendees_of(*this), before);
    // The guard must come down on the failing path as well, not only after a successful rewrite.
    EXPECT_EQ(text("SELECT applying FROM extcal_ctl WHERE id = 1"), "0");
    EXPECT_EQ(setting(W, "roam_dirty"), "<absent>");
    EXPECT_TRUE(events_since(mark).empty());
    EXPECT_TRUE(log_lines("CAL-FYI").empty());
}

} // namespace
} // namespace tovelin::testing
