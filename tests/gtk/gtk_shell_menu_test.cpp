#include "gtk_shell.h"

#include "gtk/child_process.h"

#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

// Menu accelerators against a focused web page, with real key presses from the X test
// extension: the menu's keys must win over the page (handled in the capture phase), other keys
// must reach the page, and an accelerator moved or taken away at run time applies at once. The
// page marks the keys it saw as handled: WebKit hands unhandled keys back to the window later,
// where a key bound in the meantime would fire the menu.
namespace {

namespace shell = tovelin::shell;
using tovelin::gtk::testing::run_child;

using FakeKeyEvent = int (*)(Display*, unsigned, int, unsigned long);

// libXtst is loaded at run time so the build needs no headers of it.
FakeKeyEvent fake_key_event()
{
    static FakeKeyEvent fn = [] {
        void* library = dlopen("libXtst.so.6", RTLD_NOW);
        return library ? reinterpret_cast<FakeKeyEvent>(dlsym(library, "XTestFakeKeyEvent")) : nullptr;
    }();
    return fn;
}

void press_control_with(KeySym key)
{
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    unsigned control = XKeysymToKeycode(display, XK_Control_L);
    unsigned code = XKeysymToKeycode(display, key);
    auto fake = fake_key_event();
    fake(display, control, True, 0);
    fake(display, code, True, 0);
    fake(display, code, False, 0);
    fake(display, control, False, 0);
    XFlush(display);
}

struct Seen {
    std::vector<std::string> order; // "menu:<id>" and "page:<key>" as they happened
};

constexpr char const* ARM_PAGE = "if (window.__TOVELIN__ && !window.__armed) { window.__armed = true;"
                                 " window.addEventListener('keydown', function (e) { if (e.ctrlKey && e.key !== 'Control') {"
                                 " e.preventDefault(); __TOVELIN__.invoke('page_key', { key: e.key }); } }, true);"
                                 " __TOVELIN__.invoke('armed', {}); }";

TEST(GtkShellMenuChild, Keys)
{
    if (!std::getenv("TOVELIN_TEST_CHILD"))
        GTEST_SKIP() << "a step of GtkShellMenu.AcceleratorsWinOverTheFocusedPageUntilRemoved, run by it";

    Seen seen;
    tovelin::gtk::RunOptions options;
    options.app_id = "com.tovelin.test.p" + std::to_string(getpid());
    options.data_dir = ::testing::TempDir() + "gtk-shell-menu-" + std::to_string(getpid());
    options.main_window.label = "main";
    options.main_window.width = 800;
    options.main_window.height = 600;
    options.main_window.app_page = "index.html";
    options.log = [](std::string const&) {};
    char arg0[] = "tovelin_gtk_tests";
    char* argv[] = { arg0, nullptr };

    int status = tovelin::gtk::run(1, argv, options, [&](shell::Shell& s) -> shell::Expected<void> {
        std::vector<shell::MenuItem> menus {
            { .id = "", .title = "File", .children = { { .id = "file.probe", .title = "Probe", .accelerator = "<Primary>k" } } },
        };
        auto note = [&](std::string what) {
            seen.order.push_back(std::move(what));
            if (seen.order.size() == 2) {
                // The accelerator moves to Ctrl+J: K now belongs to the page, J to the menu.
                s.set_menu_item_accelerator("file.probe", std::string("<Primary>j"));
                press_control_with(XK_k);
                press_control_with(XK_j);
            } else if (seen.order.size() == 4) {
                // Taken away: J goes to the page too.
                s.set_menu_item_accelerator("file.probe", std::nullopt);
                press_control_with(XK_j);
            } else if (seen.order.size() == 5) {
                s.exit(0);
            }
        };
        if (auto made = s.set_menu(menus, [note](std::string const& id) { note("menu:" + id); }); !made)
            return made;
        s.set_command_handler([&s, note](shell::Invocation&& call) {
            if (call.command == "armed") {
                call.respond(true, "null");
                (void)s.focus_webview("main");
                press_control_with(XK_k);
                press_control_with(XK_j);
                return true;
            }
            if (call.command == "page_key") {
                auto key = call.args_json;
                call.respond(true, "null");
                note("page:" + key.substr(key.find(':') + 2, 1));
                return true;
            }
            return false;
        });
        // Arm the page once it has its bridge and the window has the keyboard.
        g_timeout_add(100, [](gpointer data) -> gboolean {
            auto* s = static_cast<shell::Shell*>(data);
            if (s->is_window_focused("main"))
                (void)s->evaluate_script("main", ARM_PAGE);
            return G_SOURCE_CONTINUE;
        }, &s);
        // A guard, not a timing check.
        g_timeout_add_seconds(60, [](gpointer data) -> gboolean {
            static_cast<shell::Shell*>(data)->exit(2);
            return G_SOURCE_REMOVE;
        }, &s);
        return {};
    });

    std::string order;
    for (auto const& item : seen.order)
        order += item + " ";
    ASSERT_EQ(status, 0) << "the key presses did not all arrive: " << order;
    ASSERT_EQ(seen.order.size(), 5u);
    // The page's answer travels through the web process, so K's may come after J's menu call.
    std::sort(seen.order.begin() + 2, seen.order.begin() + 4);
    EXPECT_EQ(seen.order, (std::vector<std::string> { "menu:file.probe", "page:j", "menu:file.probe", "page:k", "page:j" }));
    std::error_code ec;
    std::filesystem::remove_all(options.data_dir, ec);
}

// The window of this title, mapped, shows a menu bar whose first menu is `title`.
bool shows_menu_bar(char const* window_title, char const* title)
{
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = GTK_WIDGET(g_list_model_get_item(toplevels, i));
        g_object_unref(window); // the list keeps its own reference
        char const* current = gtk_window_get_title(GTK_WINDOW(window));
        if (!current || std::string_view(current) != window_title || !gtk_widget_get_mapped(window))
            continue;
        for (auto* child = gtk_widget_get_first_child(window); child; child = gtk_widget_get_next_sibling(child)) {
            if (!GTK_IS_POPOVER_MENU_BAR(child) || !gtk_widget_get_mapped(child) || gtk_widget_get_height(child) <= 0)
                continue;
            // The bar's model: the window's section, holding the application's bar.
            GMenuModel* model = gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(child));
            while (model && g_menu_model_get_n_items(model) > 0) {
                GVariant* label = g_menu_model_get_item_attribute_value(model, 0, G_MENU_ATTRIBUTE_LABEL, G_VARIANT_TYPE_STRING);
                if (label) {
                    bool matches = std::string_view(g_variant_get_string(label, nullptr)) == title;
                    g_variant_unref(label);
                    return matches;
                }
                GMenuModel* section = g_menu_model_get_item_link(model, 0, G_MENU_LINK_SECTION);
                if (!section)
                    break;
                g_object_unref(section); // still held by its parent model
                model = section;
            }
        }
    }
    return false;
}

TEST(GtkShellMenuChild, Bar)
{
    if (!std::getenv("TOVELIN_TEST_CHILD"))
        GTEST_SKIP() << "a step of GtkShellMenu.TheMenuBarShowsOnTheHomeWindowAndOnWindowsMadeLater, run by it";

    tovelin::gtk::RunOptions options;
    options.app_id = "com.tovelin.test.b" + std::to_string(getpid());
    options.data_dir = ::testing::TempDir() + "gtk-shell-bar-" + std::to_string(getpid());
    // The home window exists (and is shown) before start-up installs the menu.
    options.main_window.label = "main";
    options.main_window.title = "Home";
    options.main_window.width = 800;
    options.main_window.height = 600;
    options.log = [](std::string const&) {};
    char arg0[] = "tovelin_gtk_tests";
    char* argv[] = { arg0, nullptr };
    bool main_bar = false;
    bool later_bar = false;

    int status = tovelin::gtk::run(1, argv, options, [&](shell::Shell& s) -> shell::Expected<void> {
        std::vector<shell::MenuItem> menus {
            { .id = "", .title = "File", .children = { { .id = "file.probe", .title = "Probe" } } },
        };
        if (auto made = s.set_menu(menus, [](std::string const&) {}); !made)
            return made;
        shell::WindowSpec later;
        later.label = "later";
        later.title = "Later";
        later.width = 640;
        later.height = 480;
        if (auto made = s.create_window(later); !made)
            return made;
        static struct Poll {
            shell::Shell* s;
            bool* main_bar;
            bool* later_bar;
        } poll;
        poll = { &s, &main_bar, &later_bar };
        g_timeout_add(50, [](gpointer data) -> gboolean {
            auto* p = static_cast<Poll*>(data);
            *p->main_bar = shows_menu_bar("Home", "File");
            *p->later_bar = shows_menu_bar("Later", "File");
            if (*p->main_bar && *p->later_bar)
                p->s->exit(0);
            return G_SOURCE_CONTINUE;
        }, &poll);
        // A guard, not a timing check.
        g_timeout_add_seconds(30, [](gpointer data) -> gboolean {
            static_cast<shell::Shell*>(data)->exit(2);
            return G_SOURCE_REMOVE;
        }, &s);
        return {};
    });

    EXPECT_EQ(status, 0);
    EXPECT_TRUE(main_bar) << "the home window shows no menu bar";
    EXPECT_TRUE(later_bar) << "a window made after the menu shows no menu bar";
    std::error_code ec;
    std::filesystem::remove_all(options.data_dir, ec);
}

TEST(GtkShellMenu, TheMenuBarShowsOnTheHomeWindowAndOnWindowsMadeLater)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    auto failure = run_child("GtkShellMenuChild.Bar");
    EXPECT_FALSE(failure.has_value()) << *failure;
}

TEST(GtkShellMenu, AcceleratorsWinOverTheFocusedPageUntilRemoved)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    if (!fake_key_event())
        GTEST_SKIP() << "needs libXtst.so.6 to press keys";
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "needs xvfb-run for a display of its own";
    // Keyboard focus is per display: a display of its own keeps tests running beside this one
    // from taking the keys.
    // Start the display number search away from the usual 99, so parallel runs rarely race for one.
    auto wrapper = "xvfb-run -a -n " + std::to_string(200 + getpid() % 500) + " -s '-screen 0 1280x1024x24'";
    auto failure = run_child("GtkShellMenuChild.Keys", {}, wrapper);
    EXPECT_FALSE(failure.has_value()) << *failure;
}

} // namespace
