/*
 * Clicks a select element in a real web view, reads the list that opens as GTK widgets, activates
 * its last row and asks the page for the resulting value. A 100 ms timer, menu_tick, drives this
 * as a small state machine, because the click, the popover and the page's change event each
 * complete in their own time. MenuRun carries the progress between ticks, and MenuSeen collects
 * what the test checks after the loop has ended. The same steps run for a page in a tab and for
 * one in a popup window.
 */
#include "support/engine_hooks.h"
#include "support/gtk_run.h"
#include "support/real_click.h"

#include "gtk_option_menu.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <webkit/webkit.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// A <select> clicked on a real WebKitGTK opens the shell's list: every option is there and shown
// without scrolling (the engine's own list hid the last one), group names are headings, and the
// option chosen becomes the element's value with its change event.
namespace {

using namespace tovelin;

// The fixed position gives the click its target: 20 + 220/2 = 130 across and 20 + 28/2 = 34 down
// is the middle of the element. The last option's value, "last", differs from its text, so the two
// cannot be confused in the results.
constexpr char const* SELECT_PAGE = R"HTML(<!DOCTYPE html><html><head><title>select</title></head><body style="margin:0">
<select id="s" style="position:absolute;left:20px;top:20px;width:220px;height:28px"
        onchange="window.__changed = (window.__changed || 0) + 1">
  <option value="none">None</option>
  <optgroup label="Clients"><option>Acme</option><option>Café Lumière</option><option>Nordlys AS</option></optgroup>
  <optgroup label="Internal"><option>Studio</option><option value="last">Last workspace</option></optgroup>
</select></body></html>)HTML";

// Looks at direct children only, and compares the widget name so that another popover on the view
// is not taken for the list. Returns null while no list is attached.
GtkWidget* menu_popover_of(GtkWidget* view)
{
    for (GtkWidget* child = gtk_widget_get_first_child(view); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_POPOVER(child) && std::string(gtk_widget_get_name(child)) == gtk::OPTION_MENU_NAME)
            return child;
    }
    return nullptr;
}

// Searches depth first and tests the widget itself before its children, so the first match in
// child order wins. Returns null if the subtree has none.
GtkWidget* menu_first_of_type(GtkWidget* widget, GType type)
{
    if (G_TYPE_CHECK_INSTANCE_TYPE(widget, type))
        return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child)) {
        if (auto* found = menu_first_of_type(child, type))
            return found;
    }
    return nullptr;
}

std::string menu_row_text(GtkWidget* row)
{
    auto* label = menu_first_of_type(row, GTK_TYPE_LABEL);
    return label ? gtk_label_get_text(GTK_LABEL(label)) : "";
}

// Reads the page asynchronously: done runs later from the main loop, and also runs with an empty
// string if the evaluation fails, so a caller waiting on it is always released.
void menu_page_value(WebKitWebView* view, std::function<void(std::string)> done)
{
    // The GTK callback is a plain function pointer and cannot capture, so the function object
    // travels on the heap as user data. The callback takes it back into a unique_ptr, which frees
    // it on success and failure alike.
    auto* call = new std::function<void(std::string)>(std::move(done));
    constexpr char const* SCRIPT = "document.getElementById('s').value + '|' + (window.__changed || 0)";
    // The null world name selects the page's own script world, where the onchange handler keeps
    // window.__changed. A length of -1 means the script ends at its null terminator.
    webkit_web_view_evaluate_javascript(view, SCRIPT, -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> call(static_cast<std::function<void(std::string)>*>(data));
            std::string text;
            if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr)) {
                char* chars = jsc_value_to_string(value);
                text = chars ? chars : "";
                g_free(chars);
                g_object_unref(value);
            }
            (*call)(text);
        },
        call);
}

// The defaults for scrolls and closed are the failing answers, so a run that never reaches those
// readings cannot meet the expectations.
struct MenuSeen {
    std::vector<std::string> rows;     // each row's text, "(heading)" after a group's name
    std::vector<bool> mapped;          // whether each row was on screen
    bool scrolls { true };             // whether the list had more than it showed
    std::string value;                 // "value|changes" after the last option was chosen
    bool closed { false };             // the popover left the view after the choice
};

// Step 0 clicks until the list is mapped, step 1 reads the rows and chooses the last, and step 2
// polls the page for the result. The references and the raw pointer held by the timer require the
// shell, the results and this object to outlive the ticks.
struct MenuRun {
    shell::Shell& shell;
    MenuSeen& seen;
    int step { 0 };
    int ticks { 0 };
    bool reading { false };
};

gboolean menu_tick(gpointer data)
{
    auto* run = static_cast<MenuRun*>(data);
    auto& s = run->shell;
    // The tab's window, or the popup's own window when the tab opened the page as a popup.
    GtkWidget* view = nullptr;
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels) && !view; ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        // g_list_model_get_item returns a new reference. It is dropped at once because GTK itself
        // keeps its toplevel windows alive.
        g_object_unref(window);
        view = tovelin::testing::web_view_showing(window, "/select");
    }
    ++run->ticks;
    // While a script's answer is pending, no second one is started.
    if (!view || run->reading)
        return G_SOURCE_CONTINUE;
    if (run->step == 0) {
        if (webkit_web_view_is_loading(WEBKIT_WEB_VIEW(view)))
            return G_SOURCE_CONTINUE;
        // A popover can exist before it is shown, so it must be mapped too. The rows are read on
        // the next tick, not in this one.
        if (auto* popover = menu_popover_of(view); popover && gtk_widget_get_mapped(popover)) {
            run->step = 1;
            return G_SOURCE_CONTINUE;
        }
        // A click lost under load is made again, every two seconds, for a minute at most.
        if (run->ticks % 20 == 1 && run->ticks < 600)
            (void)tovelin::testing::real_click("/select", 130, 34);
        // 600 ticks of 100 ms make the one-minute limit. Status 3 is the code explained in the
        // test's failure message.
        if (run->ticks >= 600)
            s.exit(3);
        return G_SOURCE_CONTINUE;
    }
    if (run->step == 1) {
        auto* popover = menu_popover_of(view);
        auto* list = popover ? menu_first_of_type(popover, GTK_TYPE_LIST_BOX) : nullptr;
        auto* scrolled = popover ? menu_first_of_type(popover, GTK_TYPE_SCROLLED_WINDOW) : nullptr;
        if (!list || !scrolled) {
            s.exit(4);
            return G_SOURCE_REMOVE;
        }
        GtkWidget* last = nullptr;
        for (GtkWidget* row = gtk_widget_get_first_child(list); row; row = gtk_widget_get_next_sibling(row)) {
            if (!GTK_IS_LIST_BOX_ROW(row))
                continue;
            // Group names are told from options by being rows that cannot be activated.
            bool heading = !gtk_list_box_row_get_activatable(GTK_LIST_BOX_ROW(row));
            run->seen.rows.push_back(menu_row_text(row) + (heading ? " (heading)" : ""));
            // A row scrolled out of sight can still be mapped, so this alone does not prove it
            // visible; the adjustment check below covers that case.
            run->seen.mapped.push_back(gtk_widget_get_mapped(row) && gtk_widget_get_height(row) > 0);
            last = row;
        }
        auto* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scrolled));
        // The list scrolls if its content is taller than the visible page. The half-pixel margin
        // keeps fractional sizes from counting: 200.3 against 200 is not scrolling.
        run->seen.scrolls = gtk_adjustment_get_upper(adjustment) > gtk_adjustment_get_page_size(adjustment) + 0.5;
        run->step = 2;
        if (last)
            gtk_widget_activate(last);
        return G_SOURCE_CONTINUE;
    }
    if (run->step == 2) {
        run->reading = true;
        menu_page_value(WEBKIT_WEB_VIEW(view), [run, view](std::string value) {
            run->reading = false;
            // Before the change the page answers "none|0", and a failed evaluation gives an empty
            // string; both just leave the next tick to ask again. A second change event would give
            // "last|2", which never matches, so the run would not end with 0.
            if (value != "last|1")
                return; // the change reaches the page in its own time
            run->seen.value = value;
            run->seen.closed = menu_popover_of(view) == nullptr;
            if (run->seen.closed)
                run->shell.exit(0);
        });
        return G_SOURCE_CONTINUE;
    }
    return G_SOURCE_CONTINUE;
}

// Where the select's page is shown: in a tab, or in a popup window the tab opened.
enum class Shown { Tab, Popup };

class WebGtkOptionMenu : public ::testing::TestWithParam<Shown> {};

TEST_P(WebGtkOptionMenu, ASelectListsEveryOptionAndTakesTheOneChosen)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    // The page holds an accented name and declares no charset of its own, so the header has to
    // name UTF-8 for the row text to match.
    loopback.server.Get("/select", [](httplib::Request const&, httplib::Response& response) { response.set_content(SELECT_PAGE, "text/html; charset=utf-8"); });
    loopback.server.Get("/opener", [](httplib::Request const&, httplib::Response& response) {
        response.set_content("<!DOCTYPE html><title>opener</title><p>opener</p>", "text/html");
    });
    loopback.start();
    bool const popup = GetParam() == Shown::Popup;
    std::string url = loopback.url(popup ? "/opener" : "/select");

    MenuSeen seen;
    // Declared outside the setup callback because the timer keeps using it after that callback
    // returns, but created inside, where the shell is available.
    std::unique_ptr<MenuRun> run;
    bool opened = false;
    int status = tovelin::testing::run_gtk("optionmenu", [&](shell::Shell& s) -> shell::Expected<void> {
        if (popup) {
            tovelin::testing::EngineHooks hooks;
            // Scripts the shell evaluates count as the user's gesture, so the engine lets the page
            // open its window.
            hooks.on_navigation = [&](std::string const& label, shell::NavEvent const& event) {
                // The label test leaves out the popup's own navigation. std::exchange comes last,
                // so only a matching event uses up the single opening.
                if (label == "tab_o1" && event.kind == shell::NavEventKind::Finished && !std::exchange(opened, true))
                    (void)s.evaluate_script(label, "window.open('/select', 'choose', 'width=420,height=460');");
            };
            hooks.on_new_window_request = [](shell::NewWindowRequest const&) -> std::optional<shell::PopupSpec> {
                shell::PopupSpec spec;
                spec.label = "popup_o1";
                return spec;
            };
            tovelin::testing::attach_hooks(s, std::move(hooks));
        }
        if (auto made = s.create_window({ .label = "ws_o1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        if (auto made = s.create_webview({ .label = "tab_o1", .window = "ws_o1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 } });
            !made)
            return made;
        run = std::make_unique<MenuRun>(MenuRun { s, seen });
        g_timeout_add(100, menu_tick, run.get());
        return {};
    });
    // run is still null if creating the window or view failed, hence the -1.
    ASSERT_EQ(status, 0) << "step " << (run ? run->step : -1) << " (3: no list opened, 4: a list without rows)";
    EXPECT_EQ(seen.rows, (std::vector<std::string> { "None", "Clients (heading)", "Acme", "Café Lumière", "Nordlys AS", "Internal (heading)", "Studio",
                             "Last workspace" }));
    // Eight rows: six options and two headings.
    EXPECT_EQ(seen.mapped, std::vector<bool>(8, true)) << "every row is on screen";
    EXPECT_FALSE(seen.scrolls) << "the list shows all its rows without scrolling";
    EXPECT_EQ(seen.value, "last|1");
    EXPECT_TRUE(seen.closed);
}

INSTANTIATE_TEST_SUITE_P(Views, WebGtkOptionMenu, ::testing::Values(Shown::Tab, Shown::Popup),
    [](::testing::TestParamInfo<Shown> const& info) { return info.param == Shown::Tab ? std::string("InATab") : std::string("InAPopup"); });

} // namespace
