/*
 * Drives the project board with a real pointer and checks the result in both the page and the
 * database. The test seeds a project with three columns and one card, then hands exercise() to the
 * window. exercise() first works out where the page lies inside the window, since xdotool takes
 * window coordinates and the page reports its own. It then opens the board, drags the card to
 * Done, and opens the card to read its activity. Each step waits for a page call or a page
 * condition before the next, because the page answers asynchronously.
 */
#include "support/workspace_window.h"

#include "calendar/calendar_module.h"
#include "support/calendar_object.h"
#include "library/library_module.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The project board in a real workspace window, reached from the calendar's header: three columns
// show, and a card carried to Done by a real pointer (the X test extension, through xdotool) is
// completed and logged.
namespace {

using namespace tovelin;
using nlohmann::json;
using tovelin::testing::WorkspaceWindow;

// Returns the command's exit status. The -1 of a shell that could not be started is kept apart,
// because WEXITSTATUS would turn it into an ordinary-looking exit code.
int run(std::string const& command)
{
    int status = std::system(command.c_str());
    return status == -1 ? -1 : WEXITSTATUS(status);
}

// Collects standard output only. The result is empty when the command prints nothing or the pipe
// cannot be opened, so callers test for an empty string.
std::string capture(std::string const& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    // The trailing newline has to go because the window id is pasted into the middle of later
    // shell commands, where it would end the command early.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The board's tab in the workspace window: its page calls, answers and the database's rows.
struct Visit {
    // Held by reference: a Visit is valid only as long as the window it was made from.
    WorkspaceWindow& window;

    bool spin_until(std::function<bool()> const& done) { return tovelin::testing::spin_until(done); }
    void pause(std::chrono::milliseconds span) { tovelin::testing::spin_for(span); }
    bool called(std::string const& command) const { return window.called(window.tab_label(), command); }
    // ready is a page condition to wait for before expression is read; "true" asks at once. The
    // answer may be missing, or null when the expression finds nothing, so callers check both
    // before using it.
    std::optional<json> ask(std::string const& ready, std::string const& expression, std::chrono::milliseconds limit = tovelin::testing::engine_deadline)
    {
        return window.ask(window.tab_label(), ready, expression, limit);
    }
    // Rows of the account database, first column as text.
    std::vector<std::string> query(std::string const& sql)
    {
        std::vector<std::string> out;
        // The lock is held until the rows are read. A lock, prepare or step that fails ends with
        // the rows gathered so far, so a comparison with expected rows fails instead of crashing.
        auto guard = window.app().state<DbState>().db.lock_or_error();
        if (!guard)
            return out;
        auto statement = (*guard)->prepare(sql);
        while (statement && statement->step().value_or(false))
            out.push_back(statement->column_is_null(0) ? "<null>" : statement->column_text(0));
        return out;
    }
};

// A function expression to be called by appending the element in parentheses. A missing element
// gives null, which the is_object() checks catch. The centre is in page coordinates, so the window
// offset still has to be added before the pointer can use it.
std::string const CENTRE_OF = "(function(el){ if (!el) return null; var r = el.getBoundingClientRect(); "
                              "return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)}; })";

// Runs inside the window's run(). An ASSERT here returns early from this function; the EXPECTs let
// the later steps go on.
void exercise(WorkspaceWindow& board)
{
    Visit r { board };
    auto query = [&](std::string const& sql) { return r.query(sql); };
    EXPECT_TRUE(r.spin_until([&] { return r.called("list_entries"); })) << "the calendar page never listed its entries";
    ASSERT_TRUE(board.settle_chrome());
    // --sync waits until a matching window exists, and head keeps one id should several match. The
    // anchors in the name keep out windows whose titles merely contain it.
    auto window = capture("xdotool search --sync --onlyvisible --name '^Acme$' 2>/dev/null | head -n 1");
    ASSERT_FALSE(window.empty()) << "the workspace window is not on the display";
    (void)run("xdotool windowfocus --sync " + window + " 2>/dev/null");

    // Where the page's corner lies in the window: the pointer goes down the window until the page
    // reports a move, in its own coordinates.
    (void)r.ask("true", "(window.__seen = null, document.addEventListener('mousemove', function(e){ if (!window.__seen) window.__seen = "
                        "{x: Math.round(e.clientX), y: Math.round(e.clientY)}; }), 0)");
    std::optional<json> seen;
    int offset_x = 0;
    int offset_y = 0;
    // Tries y = 4, 12, 20 and so on, and x switches between 400 and 401. The listener keeps only
    // the first move it sees, so the loop has to stop at the first answer.
    for (int y = 4; y < 700 && !seen; y += 8) {
        int const x = 400 + (y / 8) % 2;
        (void)run(fmt::format("xdotool mousemove --window {} {} {}", window, x, y));
        // Gives the page time to handle this move. An answer that belonged to an earlier step
        // would shift the offset by 8 pixels or more.
        r.pause(std::chrono::milliseconds(40));
        auto at = r.ask("true", "window.__seen", std::chrono::seconds(2));
        if (at && at->is_object()) {
            seen = at;
            // Offset is window position minus page position: if the pointer is at y = 100 in the
            // window and the page reports 12, offset_y is 88, and a page y of 50 is reached at
            // 138.
            offset_x = x - (*at)["x"].get<int>();
            offset_y = y - (*at)["y"].get<int>();
        }
    }
    ASSERT_TRUE(seen) << "the page never saw the pointer";

    // The calendar's header leads to the board.
    auto projects = r.ask("true", CENTRE_OF + "(Array.from(document.querySelectorAll('header button')).find(function(b){ return b.textContent === 'Projects'; }))");
    ASSERT_TRUE(projects && projects->is_object()) << "the calendar has no Projects button";
    ASSERT_EQ(run(fmt::format("xdotool mousemove --window {} {} {} click 1", window, (*projects)["x"].get<int>() + offset_x,
                  (*projects)["y"].get<int>() + offset_y)),
        0);
    EXPECT_TRUE(r.spin_until([&] { return r.called("list_board"); })) << "the board never asked for its board";
    // Waits for a card as well as the three columns, as the columns alone would not show that the
    // entries have been drawn.
    auto shown = r.ask("document.querySelectorAll('[data-column-id]').length === 3 && document.querySelector('[data-card-id]')",
        "Array.from(document.querySelectorAll('[data-column-id]')).map(function(c){ return c.getAttribute('aria-label') + ':' + "
        "Array.from(c.querySelectorAll('[data-card-id]')).map(function(k){ return k.getAttribute('aria-label'); }).join('/'); }).join(',')");
    ASSERT_TRUE(shown);
    // Each column is its label, a colon and its cards, so an empty column ends at the colon.
    EXPECT_EQ(*shown, "To do:Write copy,In progress:,Done:");


    // Both ends of the drag are measured before the button goes down, while the layout is at rest.
    // The target is the list inside Done, not the column's heading.
    auto from = r.ask("true", CENTRE_OF + "(document.querySelector('[data-card-id]'))");
    auto onto = r.ask("true", CENTRE_OF + "(document.querySelector('[aria-label=\"Done\"] ul'))");
    ASSERT_TRUE(from && from->is_object() && onto && onto->is_object());
    int const fx = (*from)["x"].get<int>() + offset_x;
    int const fy = (*from)["y"].get<int>() + offset_y;
    int const tx = (*onto)["x"].get<int>() + offset_x;
    int const ty = (*onto)["y"].get<int>() + offset_y;
    // mousedown without a mouseup keeps the button held over the separate xdotool commands that
    // follow.
    ASSERT_EQ(run(fmt::format("xdotool mousemove --window {} {} {} mousedown 1", window, fx, fy)), 0);
    r.pause(std::chrono::milliseconds(100));
    // Twelve small moves give the page a path instead of one jump. Multiplying before dividing
    // keeps the steps even and the end exact: for a distance of 500 the first step adds 41, the
    // fifth 208 and the twelfth the full 500.
    for (int i = 1; i <= 12; ++i) {
        (void)run(fmt::format("xdotool mousemove --window {} {} {}", window, fx + (tx - fx) * i / 12, fy + (ty - fy) * i / 12));
        r.pause(std::chrono::milliseconds(40));
    }
    // Lets the page handle the last move before the release, so the drop is judged at Done and not
    // at a point on the way.
    r.pause(std::chrono::milliseconds(200));
    ASSERT_EQ(run("xdotool mouseup 1"), 0);

    EXPECT_TRUE(r.spin_until([&] { return r.called("move_card"); })) << "the drop moved no card";
    // Polled separately, because the recorded call shows that the page asked for the move, not
    // that the row has been written.
    EXPECT_TRUE(r.spin_until([&] { return query("SELECT completed_at IS NOT NULL FROM calendar_entries WHERE id = 'card'") == std::vector<std::string> { "1" }; }))
        << "the card was not completed";
    // In rowid order the move comes before the completion it causes, and both lines are of the
    // automatic kind.
    EXPECT_EQ(query("SELECT kind || ':' || text FROM calendar_entry_log WHERE entry_id = 'card' ORDER BY rowid"),
        (std::vector<std::string> { "auto:Moved to Done", "auto:Completed" }));
    auto after = r.ask("document.querySelector('[aria-label=\"Done\"] [data-card-id]')",
        "document.querySelector('[aria-label=\"Done\"] [data-card-id] span').className");
    ASSERT_TRUE(after);
    EXPECT_NE(after->get<std::string>().find("line-through"), std::string::npos) << "the board does not show the card done";

    // A click on the card opens it with its activity (lines of the same second come in id order).
    auto done_card = r.ask("true", CENTRE_OF + "(document.querySelector('[aria-label=\"Done\"] [data-card-id]'))");
    ASSERT_TRUE(done_card && done_card->is_object());
    ASSERT_EQ(run(fmt::format("xdotool mousemove --window {} {} {} click 1", window, (*done_card)["x"].get<int>() + offset_x,
                  (*done_card)["y"].get<int>() + offset_y)),
        0);
    auto activity = r.ask("document.querySelectorAll('[role=dialog] [aria-label=Activity] li').length >= 2",
        "Array.from(document.querySelectorAll('[role=dialog] [aria-label=Activity] li')).map(function(l){ return l.textContent.split(' — ')[1]; })");
    ASSERT_TRUE(activity && activity->is_array());
    auto lines = activity->get<std::vector<std::string>>();
    // Which of two lines from the same second comes first depends on their ids, so the test sorts
    // them and compares the texts alone.
    std::ranges::sort(lines);
    // Automatic lines carry no author: they are the person's own.
    EXPECT_EQ(lines, (std::vector<std::string> { "You: Completed", "You: Moved to Done" })) << "the card's activity is not shown";

    // An unset or empty variable skips the picture.
    if (char const* path = std::getenv("TOVELIN_BOARD_SCREENSHOT"); path && *path) {
        r.pause(std::chrono::milliseconds(1000));
        EXPECT_EQ(run(std::string("import -window root ") + path), 0);
    }
}

// Skips where there is no display or no xdotool, so a pass means the pointer really moved.
TEST(BoardGtk, ACardDraggedToDoneIsCompletedInARealWindow)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    if (run("command -v xdotool >/dev/null") != 0)
        GTEST_SKIP() << "needs xdotool";

    WorkspaceWindow window("board", { [](auto& schema) {
                                             library::add_schema_steps(schema);
                                             calendar::add_schema_steps(schema);
                                         },
        [](auto& registry) {
            library::register_module(registry);
            calendar::register_module(registry);
        },
        [](App& app) { tovelin::testing::add_calendar(app); } });
    ASSERT_TRUE(window.prepare("board_tab", "tovelin://calendar"));
    // Inserted before the window runs, so the page's first load finds them. sort_order fixes the
    // column order the test expects, and s2 is the only column marked is_done.
    ASSERT_TRUE(window.db().exec("INSERT INTO calendar_projects (id, user_id, workspace_id, name) VALUES ('p1', 'local', 'a', 'Launch'); "
                                 "INSERT INTO calendar_statuses (id, project_id, name, sort_order, is_done) VALUES "
                                 "('s0', 'p1', 'To do', 0, 0), ('s1', 'p1', 'In progress', 1, 0), ('s2', 'p1', 'Done', 2, 1); "
                                 "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, project_id, status_id) VALUES "
                                 "('card', 'local', 'a', 'task', 'Write copy', 'p1', 's0')"));
    EXPECT_EQ(window.run(exercise), 0);
}

} // namespace
