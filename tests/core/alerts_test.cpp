/*
 * Raises, holds and releases alerts against a headless shell and checks what that shell records.
 * Rows in an in-memory database choose the mode and whether focus silences, while a flag in the
 * fixture stands for a running focus phase. Some tests call the alert functions directly, others
 * go through the command dispatcher. The shell's lists of notifications and events grow during a
 * test, so loops compare their state before and after a step.
 */
#include "core/alerts.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/settings_store.h"

#include "headless/headless_shell.h"
#include "support/temp_dir.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <thread>

namespace tovelin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Gives a test an App with one workspace, ws1 named Acme. It writes no notifications_mode row
// itself, so a test that sets none sees the behaviour for a missing setting.
class AlertsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The probe reads the flag when it is called, so a test can change focus_active at will
        // without registering again.
        alerts::set_focus_active_probe(app, [this] { return focus_active; });
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(init_all_tables(app.schema(), *connection));
        ASSERT_TRUE(connection->exec("CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL)"));
        ASSERT_TRUE(connection->execute("INSERT INTO workspaces (id, name) VALUES (?1, ?2)", "ws1", "Acme"));
        app.states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(app);
        tovelin::testing::add_tabs_and_workspaces(app);
        alerts::register_commands(app.commands());
        shell.set_command_handler([this](shell::Invocation&& call) { return commands::dispatch(app, std::move(call)); });
    }

    void set(std::string_view key, std::string_view value)
    {
        // The guard lives until this helper returns, so the lock is free again before the test
        // raises an alert.
        auto guard = app.state<DbState>().db.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(settings::put_setting(guard->connection(), key, value));
    }

    // Events sent to the home window, as "name payload".
    std::vector<std::string> main_events()
    {
        std::vector<std::string> out;
        for (auto const& event : shell.events()) {
            if (event.target == "main")
                out.push_back(event.name + " " + event.payload);
        }
        return out;
    }

    std::string invoke(std::string_view command, std::string_view args)
    {
        std::string answer;
        shell.invoke("main", command, args, [&](bool ok, std::string text) { answer = (ok ? "ok " : "err ") + text; });
        // The callback writes to a local by reference, so the shell runs until idle before the
        // return; an answer that comes after the call itself is then still caught.
        shell.run_until_idle();
        return answer;
    }

    // The App is built on the shell and the folder, so both are declared before it and destroyed
    // after it.
    testing::TempDir dir;
    headless::HeadlessShell shell;
    App app { shell, dir.path(), 1 };
    ::tovelin::testing::WithCoreObjects objects { app };
    bool focus_active { false };
};

TEST_F(AlertsTest, TheModeDecidesBetweenNotificationAndChime)
{
    struct Case {
        char const* mode; // nullptr: no row
        std::size_t unmuted_notifications;
        bool unmuted_chimes;
        std::size_t silent_notifications;
    };
    // A missing row acts like both. The unknown mode loud raises nothing through alert_unmuted,
    // yet alert_silent_in still shows its notification: of these modes, that path drops it just
    // for off and sound.
    Case const cases[] = {
        { nullptr, 1, true, 1 }, { "off", 0, false, 0 },  { "visual", 1, false, 1 },
        { "sound", 0, true, 0 }, { "both", 1, true, 1 },  { "loud", 0, false, 1 },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.mode ? test.mode : "(no row)");
        if (test.mode)
            set("notifications_mode", test.mode);
        auto notes_before = shell.notifications().size();
        auto events_before = main_events().size();

        alerts::alert_unmuted(app, "Due", "Invoice 12", "alert");
        EXPECT_EQ(shell.notifications().size() - notes_before, test.unmuted_notifications);
        auto events = main_events();
        std::vector<std::string> chimes(events.begin() + static_cast<std::ptrdiff_t>(events_before), events.end());
        EXPECT_EQ(chimes, test.unmuted_chimes ? std::vector<std::string> { "tovelin-chime \"alert\"" } : std::vector<std::string> {});

        notes_before = shell.notifications().size();
        events_before = main_events().size();
        alerts::alert_silent_in(app, "Acme", "New email", "from Bo");
        EXPECT_EQ(shell.notifications().size() - notes_before, test.silent_notifications);
        EXPECT_EQ(main_events().size(), events_before) << "silent alerts never chime";
    }
    ASSERT_FALSE(shell.notifications().empty());
    EXPECT_EQ(shell.notifications().front().title, "Due");
    EXPECT_EQ(shell.notifications().front().body, "Invoice 12");
}

TEST_F(AlertsTest, AlertsRaisedDuringFocusAreHeldAndHandedOverOnce)
{
    focus_active = true;
    set("focus_silence", "1");
    EXPECT_EQ(invoke("raise_alert", R"({"title":"one","body":"a"})"), "ok null");
    // An id with no workspace row does not fail the command; the alert is held with a null
    // workspace, like one raised without an id.
    EXPECT_EQ(invoke("raise_alert", R"({"workspaceId":"nope","title":"two","body":"b"})"), "ok null");
    EXPECT_EQ(invoke("raise_alert", R"({"workspaceId":"ws1","title":"three","body":""})"), "ok null");
    EXPECT_THAT(shell.notifications(), IsEmpty());
    EXPECT_THAT(main_events(), IsEmpty());

    focus_active = false;
    alerts::focus_ended(app);
    // One event carries the whole list, oldest first, with ws1 already turned into its name. With
    // no mode row the release acts as both, so a single chime follows for the three alerts.
    EXPECT_THAT(main_events(), ElementsAre(R"(focus-held-alerts [{"workspace":null,"title":"one","body":"a"},)"
                                           R"({"workspace":null,"title":"two","body":"b"},{"workspace":"Acme","title":"three","body":""}])",
                                           "tovelin-chime \"alert\""));

    alerts::focus_ended(app);
    EXPECT_EQ(main_events().size(), 2u) << "a release with nothing held sends nothing";
}

TEST_F(AlertsTest, AlertsShowAtOnceWhenFocusIsOffOrSilenceIsNotExactlyOne)
{
    struct Case {
        char const* name;
        bool focus;
        char const* silence;
    };
    // Silence needs two things, a running focus phase and a stored text of exactly 1. Each row
    // here breaks one of them.
    Case const cases[] = { { "no focus phase", false, "1" }, { "silence off", true, "0" }, { "silence 'true'", true, "true" } };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        focus_active = test.focus;
        set("focus_silence", test.silence);
        auto before = shell.notifications().size();
        alerts::alert(app, "Sync", "done", "alert");
        EXPECT_EQ(shell.notifications().size(), before + 1);
    }
}

TEST_F(AlertsTest, TheHeldListKeepsTheNewest200)
{
    set("notifications_mode", "visual");
    // Calls 0 to 249 exceed the limit by 50, so alerts 0 to 49 fall out at the front and 50
    // becomes the first entry.
    for (int i = 0; i < 250; ++i)
        alerts::hold(app, std::nullopt, fmt::format("alert {}", i), "");
    alerts::focus_ended(app);
    auto events = shell.events();
    // Visual mode releases the list without a chime, hence a single event.
    ASSERT_EQ(events.size(), 1u);
    auto list = nlohmann::json::parse(events[0].payload);
    ASSERT_EQ(list.size(), 200u);
    EXPECT_EQ(list.front()["title"], "alert 50");
    EXPECT_EQ(list.back()["title"], "alert 249");
}

TEST_F(AlertsTest, AnotherAppHoldsAndReleasesItsOwnList)
{
    set("notifications_mode", "visual");
    headless::HeadlessShell other_shell;
    App other(other_shell, dir.path(), 1);
    ::tovelin::testing::add_core_objects(other);
    // This alert stays held in the other App to the end of the test. If the list were shared, the
    // first release below would already send it.
    alerts::hold(other, std::nullopt, "for the other app", "");
    // The focus reader is this App's: the other App is never silenced by it.
    focus_active = true;
    EXPECT_TRUE(alerts::focus_silenced(app));
    EXPECT_FALSE(alerts::focus_silenced(other));
    focus_active = false;
    alerts::focus_ended(app);
    EXPECT_THAT(main_events(), IsEmpty()) << "this App holds nothing";
    alerts::hold(app, std::nullopt, "mine", "");
    alerts::focus_ended(app);
    EXPECT_THAT(main_events(), ElementsAre(R"(focus-held-alerts [{"workspace":null,"title":"mine","body":""}])"));
}

TEST_F(AlertsTest, ReleasingWithModeOffOrSoundDiscardsTheList)
{
    struct Case {
        char const* mode;
        std::vector<std::string> events;
    };
    // Neither mode sends the list. Sound still chimes once for it, while off stays silent.
    Case const cases[] = { { "off", {} }, { "sound", { "tovelin-chime \"alert\"" } } };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.mode);
        set("notifications_mode", test.mode);
        auto before = main_events().size();
        alerts::hold(app, std::string("Acme"), "kept back", "");
        alerts::focus_ended(app);
        auto events = main_events();
        EXPECT_EQ(std::vector<std::string>(events.begin() + static_cast<std::ptrdiff_t>(before), events.end()), test.events);
    }
    set("notifications_mode", "both");
    // Mode both would send the list if something were still held. The one event counted is the
    // chime from the sound case.
    alerts::focus_ended(app);
    EXPECT_EQ(main_events().size(), 1u) << "the discarded alerts are gone";
}

TEST_F(AlertsTest, AlertsFromOtherThreadsReachTheShellOnTheMainThread)
{
    std::thread worker([this] { alerts::alert_unmuted(app, "Chat", "hello", "alert"); });
    // After the join the alert call has returned, yet the shell is untouched: the work waits in a
    // queue until run_until_idle runs it on this thread.
    worker.join();
    EXPECT_THAT(shell.notifications(), IsEmpty()) << "nothing may touch the shell off the main thread";
    shell.run_until_idle();
    ASSERT_EQ(shell.notifications().size(), 1u);
    EXPECT_THAT(main_events(), ElementsAre("tovelin-chime \"alert\""));
}

TEST_F(AlertsTest, WorkspaceNameNeedsARowAndTheTable)
{
    EXPECT_EQ(alerts::workspace_name(app, "ws1"), "Acme");
    EXPECT_EQ(alerts::workspace_name(app, "ws2"), std::nullopt);
    {
        auto guard = app.state<DbState>().db.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(guard->connection().exec("DROP TABLE workspaces"));
    }
    EXPECT_EQ(alerts::workspace_name(app, "ws1"), std::nullopt);

    // This App gets no DbState, so there is no database to ask. The lookup yields no name rather
    // than failing, and the mode falls back to both.
    headless::HeadlessShell bare_shell;
    App bare(bare_shell, dir.path(), 1);
    EXPECT_EQ(alerts::workspace_name(bare, "ws1"), std::nullopt);
    EXPECT_EQ(alerts::mode(bare), "both");
}

TEST_F(AlertsTest, RaiseAlertRefusesMissingOrMistypedArguments)
{
    EXPECT_EQ(invoke("raise_alert", R"({"body":"b"})"),
              "err invalid args `title` for command `raise_alert`: command raise_alert missing required key title");
    // A title of the wrong type is refused under the same heading as a missing one. workspaceId
    // may be left out, but when present it must be text, so 7 is refused as well.
    EXPECT_THAT(invoke("raise_alert", R"({"title":5,"body":"b"})"), ::testing::StartsWith("err invalid args `title`"));
    EXPECT_THAT(invoke("raise_alert", R"({"workspaceId":7,"title":"t","body":"b"})"), ::testing::StartsWith("err invalid args `workspaceId`"));
    EXPECT_THAT(shell.notifications(), IsEmpty());
}

} // namespace
} // namespace tovelin
