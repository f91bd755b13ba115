/*
 * Checks what signing out leaves behind, both through the sync_sign_out command and through
 * sync::force_sign_out: the session in memory, its saved rows, the last-account file, and the
 * calls made to the windows and the timer. Tests sign in through the fixture or plant a session by
 * hand, then compare one shared list of recorded calls. The forced path does its work on the main
 * loop, so its tests pump the shell until the force-signed-out event appears before they look at
 * the results. SQL triggers and an exception thrown under the session lock supply the failures.
 */
#include "sync/sync_fixture.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

namespace tovelin::testing {
namespace {

constexpr char const* EMAIL = "u@x.test";
constexpr char const* PASSWORD = "correct horse 1";

class SyncSignOut : public SyncFixture {
protected:
    // Records what sign-out asks of the windows and the timer.
    void install_recording_services()
    {
        // Taken by reference, because the hooks must land in the object the app itself uses; hooks
        // set on a copy would record nothing.
        auto& upward = app->state<SyncUpwardDouble>();
        upward.on_signed_in = [this](std::string const& account) { calls.push_back("timer in " + account); };
        upward.on_signed_out = [this] { calls.push_back("timer out"); };
        upward.on_unlock_device = [this] { calls.push_back("unlock"); };
        upward.on_close_all_workspace_windows = [this] { calls.push_back("close windows"); };
    }
    // One list for all hooks, so comparing it checks the order and number of calls as well as
    // their presence.
    std::vector<std::string> calls;
};

TEST_F(SyncSignOut, SignOutEmptiesTheSessionRowsAndLastAccount)
{
    install_recording_services();
    service.create_verified_account(EMAIL, PASSWORD);
    auto signed_in = sign_in(EMAIL, PASSWORD, true);
    ASSERT_TRUE(signed_in) << signed_in.error();
    auto account = (*signed_in)["accountId"].get<std::string>();
    EXPECT_EQ(calls, (std::vector<std::string> { "timer in " + account, "unlock" }));
    calls.clear();

    auto answer = call("sync_sign_out");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(calls, (std::vector<std::string> { "close windows", "timer out" }));
    // Being signed out is a successful answer holding JSON null, which dump() turns into the text
    // "null"; require_token below treats the same state as an error.
    EXPECT_EQ(call("sync_session")->dump(), "null");
    auto gate = sync::require_token(*app);
    ASSERT_FALSE(gate);
    EXPECT_EQ(gate.error(), "Not signed in.");
    // A remembered sign-in leaves three rows, as the next test asserts, so 0 means the whole set
    // went and not just the token.
    EXPECT_EQ(session_rows(), 0);
    EXPECT_FALSE(std::filesystem::exists(last_account_file()));
    // The account database stays open until the next sign-in replaces it.
    EXPECT_FALSE(on_signed_out_database());

    // Signing out again, already signed out, still answers null.
    answer = call("sync_sign_out");
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->is_null());
}

TEST_F(SyncSignOut, SignOutThatCannotForgetTheSavedTokenSaysSoAndKeepsAllThreeRows)
{
    install_recording_services();
    service.create_verified_account(EMAIL, PASSWORD);
    ASSERT_TRUE(sign_in(EMAIL, PASSWORD, true));
    // Fixes the starting count; without it, finding 3 rows at the end would not show that sign-out
    // left them alone.
    ASSERT_EQ(session_rows(), 3);
    {
        // The inner block ends the guard's life, releasing the database lock before sign-out has
        // to delete from the same database.
        auto guard = db().db.lock_or_error();
        ASSERT_TRUE(guard);
        // RAISE(ABORT) fails the deleting statement with this text. The WHEN clause protects the
        // token row alone, so three rows left at the end mean that one refused row kept the other
        // two as well.
        ASSERT_TRUE((*guard)->exec("CREATE TRIGGER keep_token BEFORE DELETE ON sync_state WHEN OLD.key = 'session_token' "
                                   "BEGIN SELECT RAISE(ABORT, 'the disk said no'); END"));
    }

    auto answer = call("sync_sign_out");

    // Answering success here would leave a token that signs the account in at the next start.
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().find("the disk said no"), std::string::npos) << answer.error();
    EXPECT_EQ(session_rows(), 3);
}

TEST_F(SyncSignOut, ForcedSignOutThatCannotForgetTheSavedTokenLogsIt)
{
    // Memory and database are filled by two separate calls with the same token and account, which
    // gives a saved session without any request to the service.
    ASSERT_TRUE(session().replace(sync::SessionData { "tok", "acc1", "e" }));
    {
        auto guard = db().db.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(sync::persist_session(guard->connection(), sync::SessionData { "tok", "acc1", "e" }));
        ASSERT_TRUE((*guard)->exec("CREATE TRIGGER keep_token BEFORE DELETE ON sync_state WHEN OLD.key = 'session_token' "
                                   "BEGIN SELECT RAISE(ABORT, 'the disk said no'); END"));
    }

    sync::force_sign_out(*app);
    // The event must arrive although the delete is refused: a failed clean-up may not stop a
    // forced sign-out. A wait of more than ten seconds ends the test here.
    ASSERT_TRUE(shell.run_until(
        [&] {
            for (auto const& event : shell.events()) {
                if (event.name == "force-signed-out")
                    return true;
            }
            return false;
        },
        std::chrono::seconds(10)));

    // The caller gets no answer it could show, so the log line is where the reason for the kept
    // rows has to appear.
    EXPECT_EQ(session_rows(), 3);
    EXPECT_TRUE(logged("sync: the saved sign-in was not removed - the disk said no"));
}

TEST_F(SyncSignOut, ForcedSignOutRunsOnTheMainThreadAndTellsTheHomeWindowOnce)
{
    install_recording_services();
    shell::WindowSpec home;
    home.label = "main";
    home.app_page = "index.html";
    ASSERT_TRUE(shell.create_window(home));
    // Hidden on purpose, so that the visibility and focus checks at the end can pass only if the
    // sign-out brings the window back.
    ASSERT_TRUE(shell.hide_window("main"));
    service.create_verified_account(EMAIL, PASSWORD);
    ASSERT_TRUE(sign_in(EMAIL, PASSWORD, true));
    ASSERT_TRUE(std::filesystem::exists(last_account_file()));
    // Drops the entries made by signing in, leaving the list to the forced sign-out.
    calls.clear();

    // Called from another thread, as the sync loop does; nothing happens until the main loop runs.
    std::thread caller([this] { sync::force_sign_out(*app); });
    // The join returns only if force_sign_out does not wait for the main loop, since this thread
    // is the one that runs the loop. The token still present afterwards shows the work was merely
    // queued.
    caller.join();
    EXPECT_TRUE(sync::current_token(*app).has_value());
    // Counts the events instead of stopping at the first, so that a repeated one is noticed.
    auto forced = [this] {
        std::size_t seen = 0;
        for (auto const& event : shell.events())
            seen += event.name == "force-signed-out" ? 1 : 0;
        return seen;
    };
    ASSERT_TRUE(shell.run_until([&] { return forced() > 0; }, std::chrono::seconds(10)));
    // Lets any work still queued after the first event run, otherwise a second event could come
    // too late to be counted.
    shell.run_until_idle();
    EXPECT_EQ(forced(), 1u);
    for (auto const& event : shell.events()) {
        if (event.name == "force-signed-out") {
            EXPECT_EQ(event.target, "*");
            EXPECT_EQ(event.payload, "null");
        }
    }
    EXPECT_EQ(calls, (std::vector<std::string> { "close windows", "timer out" }));
    EXPECT_FALSE(sync::current_token(*app).has_value());
    EXPECT_EQ(session_rows(), 0);
    EXPECT_FALSE(std::filesystem::exists(last_account_file()));
    EXPECT_TRUE(shell.is_window_visible("main"));
    EXPECT_TRUE(shell.is_window_focused("main"));
}

TEST_F(SyncSignOut, EachAppCallsOnlyTheServicesInstalledIntoIt)
{
    install_recording_services();
    TempDir other_dir;
    // Locals are destroyed in reverse order, so the second app goes before the shell and the
    // folder it was built on.
    headless::HeadlessShell other_shell;
    App other(other_shell, other_dir.path(), 1);
    ::tovelin::testing::add_startup_objects(other);
    SyncUpwardDouble other_upward;
    // Writes to the same list as the first app's hooks, so a mix-up between the two apps would
    // show as an extra entry.
    other_upward.on_signed_out = [this] { calls.push_back("other timer out"); };
    add_sync(other, std::move(other_upward));

    auto answer = call("sync_sign_out");
    ASSERT_TRUE(answer) << answer.error();
    // Nobody signed in during this test, so this also shows that sign-out closes the windows and
    // stops the timer without a session.
    EXPECT_EQ(calls, (std::vector<std::string> { "close windows", "timer out" }));
    stop_app_work(other, other_shell);
}

TEST_F(SyncSignOut, ForcedSignOutWithAPoisonedSessionStillForgetsTheAccount)
{
    ASSERT_TRUE(session().replace(sync::SessionData { "tok", "acc1", "e" }));
    set_last_account(data.path(), "acc1");
    // An exception leaving the callback poisons the session lock and still reaches the caller,
    // which is why it is expected here.
    EXPECT_THROW((void)session().with_lock([](std::optional<sync::SessionData>&) { throw std::runtime_error("boom"); }), std::runtime_error);
    sync::force_sign_out(*app);
    ASSERT_TRUE(shell.run_until(
        [&] {
            for (auto const& event : shell.events()) {
                if (event.name == "force-signed-out")
                    return true;
            }
            return false;
        },
        std::chrono::seconds(10)));
    EXPECT_FALSE(std::filesystem::exists(last_account_file()));
    // Still poisoned at the end, so the account was forgotten in spite of the lock and not because
    // something had repaired it.
    EXPECT_TRUE(session().poisoned());
}

} // namespace
} // namespace tovelin::testing
