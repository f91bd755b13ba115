#include "support/workspace_window.h"

#include "calendar/calendar_module.h"
#include "support/calendar_object.h"
#include "library/library_module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

// The calendar screen in a real workspace window: a tab on the internal calendar page shows the
// current week with every meeting of a repeating series on its day.
namespace {

using namespace tovelin;
using tovelin::testing::WorkspaceWindow;

// 10:00 local on Monday of the current week.
std::int64_t this_monday_at_ten()
{
    auto now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    local.tm_mday -= (local.tm_wday + 6) % 7;
    local.tm_hour = 10;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return std::mktime(&local);
}

void exercise(WorkspaceWindow& w)
{
    auto const& label = w.tab_label();
    EXPECT_TRUE(tovelin::testing::spin_until([&] { return w.called(label, "list_entries"); })) << label;
    auto week = w.ask(label, "document.querySelectorAll('[data-day] button').length >= 3",
        "Array.from(document.querySelectorAll('[data-day]')).map(function(d){ return d.getAttribute('data-day') + ':' + "
        "Array.from(d.querySelectorAll('button')).map(function(b){ return b.textContent; }).join('/'); }).join(',')");
    EXPECT_TRUE(week && week->is_string()) << "the calendar never showed its week";
    auto shown = week && week->is_string() ? week->get<std::string>() : std::string();
    std::size_t meetings = 0;
    for (auto at = shown.find("Standup"); at != std::string::npos; at = shown.find("Standup", at + 1))
        ++meetings;
    EXPECT_EQ(meetings, 3u) << shown;
    EXPECT_NE(shown.find("10:00 Standup"), std::string::npos) << shown;
    if (char const* path = std::getenv("TOVELIN_CALENDAR_SCREENSHOT"); path && *path) {
        // Let the window present the painted page before the picture is taken.
        tovelin::testing::spin_for(std::chrono::milliseconds(1500));
        auto command = std::string("import -window root ") + path;
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    // The grid holds only what it draws; an occurrence opened from it is read whole, so its editor
    // shows the series' notes.
    auto clicked = w.ask(label, "true",
        "(function(){ var b = Array.from(document.querySelectorAll('[data-day] button')).find(function(x){ return x.textContent.indexOf('Standup') >= 0; });"
        " if (!b) return false; b.click(); return true; })()");
    ASSERT_TRUE(clicked && clicked->is_boolean() && clicked->get<bool>()) << "no occurrence to open";
    auto editor = w.ask(label, "document.querySelector('[role=dialog][aria-label=\"Edit entry\"] textarea') !== null",
        "(function(){ var d = document.querySelector('[role=dialog][aria-label=\"Edit entry\"]');"
        " return d ? d.querySelector('input').value + '|' + d.querySelector('textarea').value : ''; })()");
    ASSERT_TRUE(editor && editor->is_string()) << "the editor never opened";
    EXPECT_EQ(editor->get<std::string>(), "Standup|Daily sync, room 4");
}

TEST(CalendarGtk, AWeekWithARepeatingMeetingInARealWindow)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    WorkspaceWindow window("calendar", { [](auto& schema) {
                                             library::add_schema_steps(schema);
                                             calendar::add_schema_steps(schema);
                                         },
        [](auto& registry) {
            library::register_module(registry);
            calendar::register_module(registry);
        },
        [](App& app) { tovelin::testing::add_calendar(app); } });
    ASSERT_TRUE(window.prepare("cal_tab", "tovelin://calendar"));
    auto monday = this_monday_at_ten();
    // A meeting on Monday, Wednesday and Friday that started four weeks ago, and one cancelled
    // occurrence in an earlier week.
    ASSERT_TRUE(window.db().execute("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix, recurrence_rule, notes) "
                                    "VALUES ('m', 'local', 'a', 'event', 'Standup', ?1, ?2, 'FREQ=WEEKLY;BYDAY=MO,WE,FR', 'Daily sync, room 4')",
        monday - 28 * 86400, monday - 28 * 86400 + 1800));
    ASSERT_TRUE(window.db().execute("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, end_unix) "
                                    "VALUES ('o', 'local', 'a', 'event', 'Client call', ?1, ?2)",
        monday + 86400 + 5 * 3600, monday + 86400 + 6 * 3600));
    EXPECT_EQ(window.run(exercise), 0);
}

} // namespace
