#include "support/workspace_window.h"

#include "calendar/calendar_module.h"
#include "support/calendar_object.h"
#include "library/library_module.h"
// The X headers come after ours: they define None and the like as macros.
#include "support/real_click.h"

#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The daily planner in a real workspace window: the user opens it from the calendar's header,
// sees the four lists, plans a backlog task for today and defers another, all with real clicks.
namespace {

using namespace tovelin;
using nlohmann::json;
using tovelin::testing::WorkspaceWindow;

std::string local_day(int offset)
{
    auto now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    local.tm_mday += offset;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    auto moved = std::mktime(&local);
    localtime_r(&moved, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

// The planner's tab in the workspace window, asked and clicked as a person would.
struct Visit {
    WorkspaceWindow& window;

    bool spin_until(std::function<bool()> const& done) { return tovelin::testing::spin_until(done, std::chrono::seconds(30)); }
    std::size_t count(std::string const& command) const { return window.count(window.tab_label(), command); }
    // Waits until `ready` holds in the page, then answers `value` (a JS expression of a text).
    std::string ask(std::string const& ready, std::string const& value) { return window.ask_text(window.tab_label(), ready, value); }
    // Clicks the button of the page matched by the script expression `element`, at its centre.
    bool click(std::string const& part, std::string const& element)
    {
        auto where = json::parse(ask("!!(" + element + ")",
                                     "(function(){ var r = (" + element + ").getBoundingClientRect(); return JSON.stringify([r.left + r.width / 2, "
                                     "r.top + r.height / 2]); })()"),
            nullptr, false);
        if (!where.is_array())
            return false;
        return tovelin::testing::real_click(part, where[0].get<double>(), where[1].get<double>());
    }
    App& app() { return window.app(); }
};

std::string const LISTS = "Array.from(document.querySelectorAll('[data-list]')).map(function(s){ return s.getAttribute('data-list') + ':' + "
                          "Array.from(s.querySelectorAll('[data-entry]')).map(function(e){ return e.getAttribute('data-entry'); }).join('/'); }).join(' ')";

std::string button_in(std::string const& entry, std::string const& text)
{
    return "Array.from(document.querySelectorAll('[data-entry=\"" + entry + "\"] button')).find(function(b){ return b.textContent.indexOf('" + text
        + "') === 0; })";
}

void exercise(WorkspaceWindow& window, std::string const& today, std::string const& tomorrow)
{
    Visit r { window };
    EXPECT_TRUE(r.spin_until([&] { return r.count("list_entries") > 0; }));
    ASSERT_TRUE(window.settle_chrome());
    // The calendar's header opens the planner in the same tab.
    ASSERT_TRUE(r.click("view=calendar", "Array.from(document.querySelectorAll('header button')).find(function(b){ return b.textContent === 'Planner'; })"));
    EXPECT_TRUE(r.spin_until([&] { return r.count("planner_candidates") > 0; }));
    auto lists = r.ask("document.querySelectorAll('[data-entry]').length >= 4", LISTS);
    EXPECT_EQ(lists, "rolledOver:old dueToday:intro backlog:someday inFlight:flying");

    // Plan the backlog task for today.
    ASSERT_TRUE(r.click("view=planner", button_in("someday", "Do today")));
    EXPECT_TRUE(r.spin_until([&] { return tovelin::testing::db_text(r.app(), "SELECT planned_date FROM calendar_entries WHERE id = 'someday'") == today; }));
    EXPECT_EQ(r.ask("document.querySelectorAll('[data-list=\"dueToday\"] [data-entry]').length === 2", LISTS),
        "rolledOver:old dueToday:intro/someday backlog: inFlight:flying");

    // Defer today's first task to tomorrow with the form's own button.
    ASSERT_TRUE(r.click("view=planner", button_in("intro", "Defer")));
    ASSERT_TRUE(r.click("view=planner", button_in("intro", "Defer to " + tomorrow)));
    EXPECT_TRUE(r.spin_until([&] {
        return tovelin::testing::db_text(r.app(), "SELECT planned_date || '/' || defer_count FROM calendar_entries WHERE id = 'intro'") == tomorrow + "/1";
    }));
    EXPECT_EQ(r.ask("document.querySelectorAll('[data-list=\"backlog\"] [data-entry]').length === 1", LISTS),
        "rolledOver:old dueToday:someday backlog:intro inFlight:flying");
    EXPECT_NE(r.ask("true", "document.querySelector('[data-entry=\"intro\"]').textContent"). find("deferred once"), std::string::npos);
    if (char const* path = std::getenv("TOVELIN_PLANNER_SCREENSHOT"); path && *path) {
        tovelin::testing::spin_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(std::system((std::string("import -window root ") + path).c_str()), 0);
    }

    // At the end of the day: the task ticked done is in the summary, the rest still under way.
    ASSERT_TRUE(r.click("view=planner", button_in("someday", "Done")));
    EXPECT_TRUE(r.spin_until([&] { return tovelin::testing::db_text(r.app(), "SELECT completed_at IS NOT NULL FROM calendar_entries WHERE id = 'someday'") == "1"; }));
    ASSERT_TRUE(r.click("view=planner", "Array.from(document.querySelectorAll('header button')).find(function(b){ return b.textContent === 'Shut down the day'; })"));
    EXPECT_EQ(r.ask("!!document.querySelector('[data-summary=\"completedToday\"] [data-entry]')",
                  "Array.from(document.querySelectorAll('[data-summary]')).map(function(s){ return s.getAttribute('data-summary') + ':' + "
                  "Array.from(s.querySelectorAll('[data-entry]')).map(function(e){ return e.getAttribute('data-entry'); }).join('/'); }).join(' ')"),
        "completedToday:someday unfinishedToday: inFlight:flying");
}

TEST(PlannerGtk, TheFourListsAndAMoveAndADeferByRealClicks)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    if (!tovelin::testing::xtest().motion || !tovelin::testing::xtest().button)
        GTEST_SKIP() << "needs libXtst";

    WorkspaceWindow window("planner", { [](auto& schema) {
                                             library::add_schema_steps(schema);
                                             calendar::add_schema_steps(schema);
                                         },
        [](auto& registry) {
            library::register_module(registry);
            calendar::register_module(registry);
        },
        [](App& app) { tovelin::testing::add_calendar(app); } });
    ASSERT_TRUE(window.prepare("plan_tab", "tovelin://calendar"));
    auto today = local_day(0);
    auto tomorrow = local_day(1);
    ASSERT_TRUE(window.db().execute(
        "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, planned_date, project_id, started_at_unix, estimate_minutes) VALUES "
        "('old', 'local', 'a', 'task', 'Old report', ?1, NULL, NULL, NULL), "
        "('intro', 'local', 'a', 'task', 'Write intro', ?2, NULL, NULL, 60), "
        "('someday', 'local', 'a', 'task', 'Someday', NULL, NULL, NULL, NULL), "
        "('flying', 'local', 'a', 'task', 'Started work', NULL, 'p', 1000, NULL)",
        local_day(-2), today));
    EXPECT_EQ(window.run([&](WorkspaceWindow& w) { exercise(w, today, tomorrow); }), 0);
}

} // namespace
