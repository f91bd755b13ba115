#include "time_fixture.h"
#include "support/sync_object.h"
#include "support/view_objects.h"
#include "support/startup_objects.h"

namespace tovelin::testing {
namespace {

using Today = TimeFixture;

// Unix seconds of a UTC date-time.
std::int64_t utc(int year, int month, int day, int hour, int minute = 0)
{
    std::tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    return timegm(&t);
}

TEST_F(Today, LocalMidnightFollowsTheZonesDaylightSavingRules)
{
    struct Case {
        char const* zone;
        std::int64_t now;
        std::int64_t expected;
    };
    Case const cases[] = {
        // An ordinary day: 00:00 local of 2023-06-15 in Berlin is 22:00 UTC the day before.
        { "Europe/Berlin", utc(2023, 6, 15, 12), utc(2023, 6, 14, 22) },
        // Sao Paulo skipped midnight on 2018-11-04 (00:00 -> 01:00): the day starts at 01:00 local (03:00 UTC).
        { "America/Sao_Paulo", utc(2018, 11, 4, 15), utc(2018, 11, 4, 3) },
        // Havana turns the clocks back at 01:00 to 00:00 on 2023-11-05: midnight occurs twice; the earlier (04:00 UTC).
        { "America/Havana", utc(2023, 11, 5, 12), utc(2023, 11, 5, 4) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.zone);
        set_zone(std::string(c.zone));
        EXPECT_EQ(time::timer::local_midnight_unix(c.now), c.expected);
    }
}

// The figure is the user's own time: a teammate's entry pulled into the shared workspace ("other")
// is theirs, not tracked here.
TEST_F(Today, TheFigureCountsTheUsersOwnSecondsOfTheDayAndTheCommandsAnswerIt)
{
    set_zone(std::string("UTC"));
    clock.set_wall(Clock::Wall(std::chrono::seconds(utc(2024, 3, 10, 9))));
    auto midnight = utc(2024, 3, 10, 0);
    {
        auto inner = time::timer::guard(manager());
        auto& j = inner->journal;
        ASSERT_TRUE(j.add_closed_segment("W", "c", midnight - 1800, 3600, std::nullopt, std::nullopt, std::nullopt, "user")); // 23:30 -> 00:30
        ASSERT_TRUE(j.add_closed_segment("W", "c", midnight - 3600, 3599, std::nullopt, std::nullopt, std::nullopt, "user")); // ended 23:59:59
        ASSERT_TRUE(j.add_closed_segment("W", "c", midnight + 600, 100, std::nullopt, std::string("other"), std::nullopt, "manual"));
    }
    auto figure = call("timer_today", { { "workspaceId", "W" } });
    ASSERT_TRUE(figure) << figure.error();
    EXPECT_EQ(*figure, (nlohmann::json { { "seconds", 1800 }, { "atMs", utc(2024, 3, 10, 9) * 1000 }, { "dayStart", midnight }, { "error", false } }));
    EXPECT_EQ(*call("get_time_today", { { "workspaceId", "W" } }), 1800);
    EXPECT_EQ((*call("timer_today", { { "workspaceId", "nothing" } }))["seconds"], 0);
    auto refused = call("timer_today", nlohmann::json::object());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("missing required key workspaceId"), std::string::npos);
}

// One computer, two accounts: what the owner recorded here before signing out stays hers. The
// member who signs in next and opens the shared workspace sees only their own recording on the
// toolbar clock and on Home, never the owner's entry that was recorded on this journal.
TEST_F(Today, AnotherAccountsEntryRecordedOnThisComputerIsNotTheNextUsersTime)
{
    set_zone(std::string("UTC"));
    clock.set_wall(Clock::Wall(std::chrono::seconds(utc(2024, 3, 10, 9))));
    auto midnight = utc(2024, 3, 10, 0);
    time::timer::on_sign_in(*app, "ana");
    {
        auto inner = time::timer::guard(manager());
        ASSERT_TRUE(inner->journal.add_closed_segment("W", "c", midnight + 600, 180, std::nullopt, std::nullopt, std::nullopt, "user"));
    }
    EXPECT_EQ(*call("get_time_today", { { "workspaceId", "W" } }), 180);

    time::timer::on_sign_out(*app);
    {
        // Recorded while nobody was signed in: nobody's, counted for whoever is signed in.
        auto inner = time::timer::guard(manager());
        ASSERT_TRUE(inner->journal.add_closed_segment("W", "c", midnight + 900, 20, std::nullopt, std::nullopt, std::nullopt, "user"));
    }
    time::timer::on_sign_in(*app, "ben");
    time::timer::on_workspace_focus(*app, "W");
    auto status = *call("timer_status", nlohmann::json::object());
    EXPECT_EQ(status["tracking"], true);
    EXPECT_EQ(status["workspaceId"], "W");
    EXPECT_EQ(status["todaySeconds"], 20);
    EXPECT_EQ((*call("timer_today", { { "workspaceId", "W" } }))["seconds"], 20);
    EXPECT_EQ(*call("get_time_today", { { "workspaceId", "W" } }), 20);

    time::timer::on_sign_out(*app);
    time::timer::on_sign_in(*app, "ana");
    EXPECT_EQ(*call("get_time_today", { { "workspaceId", "W" } }), 200);
}

TEST_F(Today, AnUnreadableJournalAnswersAnErrorFigureAndAnnouncesNothing)
{
    time::timer::on_workspace_focus(*app, "W");
    (void)time::timer::today_read_fails(manager(), true);
    // The journal's table goes away under it (a damaged file reads the same way).
    sqlite3* db = nullptr;
    sqlite3_open((dir / "timer-journal.db").c_str(), &db);
    sqlite3_exec(db, (std::string("PRAGMA key = \"x'") + JOURNAL_KEY + "'\"; ALTER TABLE time_segments RENAME TO moved;").c_str(), nullptr,
        nullptr, nullptr);
    sqlite3_close(db);
    auto announced = events_named("time-today-changed").size();

    auto figure = *call("timer_today", { { "workspaceId", "W" } });
    EXPECT_EQ(figure["seconds"], 0);
    EXPECT_EQ(figure["error"], true);
    EXPECT_EQ(*call("get_time_today", { { "workspaceId", "W" } }), 0);
    time::timer::announce_today(*app, "W");
    auto status = time::timer::status_of(*time::timer::guard(manager()));
    EXPECT_TRUE(status.today_error);
    EXPECT_EQ(events_named("time-today-changed").size(), announced);
    auto fails = time::timer::today_read_fails(manager(), true);
    EXPECT_EQ(fails.count, 4u);
    EXPECT_NE(fails.last.find("no such table"), std::string::npos) << fails.last;
}

TEST_F(Today, EachTimerKeepsItsOwnFailedReads)
{
    // A second App with a sound journal of its own.
    TempDir other_dir;
    headless::HeadlessShell other_shell;
    App other(other_shell, other_dir.path(), 1, &clock);
    ::tovelin::testing::add_startup_objects(other);
    add_sync(other);
    tovelin::testing::add_tabs_and_workspaces(other);
    auto opened = time::timer::open_journal(other, other_dir / "timer-journal.db", std::string(JOURNAL_KEY));
    ASSERT_TRUE(opened) << opened.error();
    time::timer::TimerManager other_manager(std::move(opened->clock), std::move(opened->journal), sync::sync_kick(other));

    sqlite3* db = nullptr;
    sqlite3_open((dir / "timer-journal.db").c_str(), &db);
    sqlite3_exec(db, (std::string("PRAGMA key = \"x'") + JOURNAL_KEY + "'\"; ALTER TABLE time_segments RENAME TO moved;").c_str(), nullptr,
        nullptr, nullptr);
    sqlite3_close(db);
    EXPECT_FALSE(time::timer::today_read(*time::timer::guard(manager()), "W", 0));
    EXPECT_TRUE(time::timer::today_read(*time::timer::guard(other_manager), "W", 0));

    EXPECT_EQ(time::timer::today_read_fails(manager()).count, 1u);
    EXPECT_EQ(time::timer::today_read_fails(other_manager).count, 0u) << "the other App's reads all worked";
}

} // namespace
} // namespace tovelin::testing
