#include "e2e/e2e_fixture.h"

#include "support/temp_dir.h"
#include "sync/child_process.h"
#include "support/build_paths.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Last: Xlib defines short macro names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// The real program end to end: `tovelin --drive` with a fresh data folder against the local
// stand-in service, real GTK windows and web views on the virtual display, and real key presses.
// Each step is checked against the answers, events and tab rows of the drive protocol, and a
// screenshot of the display is kept in the build folder (tests/e2e/screenshots).
namespace tovelin::testing {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What the window manager does for a fullscreen request (the virtual display runs none): a
// window that asks for _NET_WM_STATE_FULLSCREEN gets the state and the whole screen, and its
// earlier size back when it asks to leave. Every request is recorded.
class FullscreenManager {
public:
    FullscreenManager()
    {
        m_display = XOpenDisplay(nullptr);
        if (!m_display)
            return;
        m_state = XInternAtom(m_display, "_NET_WM_STATE", False);
        m_fullscreen = XInternAtom(m_display, "_NET_WM_STATE_FULLSCREEN", False);
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XFlush(m_display);
        m_thread = std::jthread([this](std::stop_token stop) { loop(stop); });
    }
    ~FullscreenManager()
    {
        if (m_thread.joinable()) {
            m_thread.request_stop();
            m_thread.join();
        }
        if (m_display)
            XCloseDisplay(m_display);
    }
    [[nodiscard]] bool ready() const { return m_display != nullptr; }
    // "on" or "off" for each request, in order.
    [[nodiscard]] std::vector<std::string> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void loop(std::stop_token const& stop)
    {
        while (!stop.stop_requested()) {
            while (XPending(m_display)) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == m_state
                    && static_cast<Atom>(event.xclient.data.l[1]) == m_fullscreen)
                    apply(event.xclient.window, event.xclient.data.l[0]);
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    void apply(Window window, long action)
    {
        bool on = action == 1 || (action == 2 && !m_saved.contains(window));
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(on ? "on" : "off");
        }
        if (on) {
            XWindowAttributes attributes;
            XGetWindowAttributes(m_display, window, &attributes);
            m_saved[window] = { attributes.x, attributes.y, attributes.width, attributes.height };
            XChangeProperty(m_display, window, m_state, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&m_fullscreen), 1);
            XMoveResizeWindow(m_display, window, 0, 0, static_cast<unsigned>(DisplayWidth(m_display, DefaultScreen(m_display))),
                static_cast<unsigned>(DisplayHeight(m_display, DefaultScreen(m_display))));
        } else {
            XChangeProperty(m_display, window, m_state, XA_ATOM, 32, PropModeReplace, nullptr, 0);
            if (auto saved = m_saved.find(window); saved != m_saved.end()) {
                auto [x, y, width, height] = saved->second;
                XMoveResizeWindow(m_display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
                m_saved.erase(saved);
            }
        }
        XFlush(m_display);
    }

    Display* m_display { nullptr };
    Atom m_state { 0 };
    Atom m_fullscreen { 0 };
    std::map<Window, std::tuple<int, int, int, int>> m_saved; // loop thread only
    std::mutex m_mutex;                                      // guards m_requests
    std::vector<std::string> m_requests;
    std::jthread m_thread;
};

// How many times the bytes occur in the memory the process can write (its heap, stacks and
// anonymous maps; with `heap_only`, only the C library's main heap), read through /proc while it
// runs. The engine reserves tens of gigabytes it never touches, so only the pages in memory or
// swapped out are read (the page map tells which).
std::size_t occurrences_in_memory(int pid, std::string const& needle, bool heap_only = false)
{
    std::ifstream maps(fmt::format("/proc/{}/maps", pid));
    std::FILE* memory = std::fopen(fmt::format("/proc/{}/mem", pid).c_str(), "rb");
    std::FILE* pagemap = std::fopen(fmt::format("/proc/{}/pagemap", pid).c_str(), "rb");
    if (!memory || !pagemap || !maps)
        throw std::runtime_error("cannot read the program's memory");
    constexpr unsigned long PAGE = 4096;
    constexpr unsigned long BATCH = 1 << 16; // pages whose map entries are read at once
    std::size_t found = 0;
    std::string line;
    std::vector<std::uint64_t> entries(BATCH);
    std::vector<char> run;
    // Searches one stretch of used pages, read in one go.
    auto search = [&](unsigned long from, unsigned long to) {
        run.resize(to - from);
        if (::fseeko(memory, static_cast<off_t>(from), SEEK_SET) != 0)
            return;
        auto got = std::fread(run.data(), 1, run.size(), memory);
        std::clearerr(memory);
        std::string_view seen(run.data(), got);
        for (auto hit = seen.find(needle); hit != std::string_view::npos; hit = seen.find(needle, hit + 1))
            ++found;
    };
    while (std::getline(maps, line)) {
        unsigned long start = 0;
        unsigned long end = 0;
        char permissions[5] {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &start, &end, permissions) != 3 || permissions[0] != 'r' || permissions[1] != 'w')
            continue;
        if (line.find("[vvar") != std::string::npos || (heap_only && !line.ends_with("[heap]")))
            continue;
        unsigned long used_from = 0; // 0: not in a stretch of used pages
        for (unsigned long batch = start; batch < end; batch += BATCH * PAGE) {
            auto pages = std::min<unsigned long>((end - batch) / PAGE, BATCH);
            if (::fseeko(pagemap, static_cast<off_t>(batch / PAGE * sizeof(std::uint64_t)), SEEK_SET) != 0)
                break;
            auto read = std::fread(entries.data(), sizeof(std::uint64_t), pages, pagemap);
            std::clearerr(pagemap);
            for (unsigned long i = 0; i < pages; ++i) {
                bool used = i < read && (entries[i] >> 62) != 0; // present or swapped
                auto address = batch + i * PAGE;
                if (used && used_from == 0)
                    used_from = address;
                else if (!used && used_from != 0) {
                    search(used_from, address);
                    used_from = 0;
                }
            }
        }
        if (used_from != 0)
            search(used_from, end);
    }
    std::fclose(pagemap);
    std::fclose(memory);
    return found;
}

TEST_F(EndToEnd, TheMasterPasswordIsNotLeftInTheProgramsMemoryAfterUnlockAndLock)
{
    std::string const email = "vault.memory@x.test";
    std::string const account_password = "a long enough password";
    auto flow = drive->call("sync_sign_up_start", { { "email", email }, { "password", account_password } });
    ASSERT_TRUE(flow["ok"].is_string()) << flow;
    auto finished = drive->call("sync_sign_up_finish", { { "email", email }, { "password", account_password }, { "name", "Vault Memory" },
                                                         { "flowId", flow["ok"] }, { "code", service.code_for(email) }, { "remember", false } });
    ASSERT_TRUE(finished["ok"].is_object()) << finished;

    // The page makes the password from shifted character codes, so it reaches the program only
    // as a person's typing does: in the messages of the real window's bridge. The program's own
    // copies (the message as read from the page, the JSON parser's, the command's) live in the
    // C library's heap, and none may stay there. The web engine keeps the posted message in
    // its own allocator's memory (its script string and its IPC buffer), out of the program's
    // reach, so the rest of the process is not asked about.
    std::string const master = "Glacier-Tortoise-Orbit-4471-Quill";
    std::string codes;
    for (unsigned char c : master)
        codes += fmt::format("{}{}", codes.empty() ? "" : ",", static_cast<int>(c) + 1);
    auto walk = fmt::format(
        "(async () => {{ const t = window.__TOVELIN__; const pw = String.fromCharCode(...[{}].map((c) => c - 1)); const steps = [];"
        " try {{ await t.invoke('vault_setup', {{ masterPassword: pw }}); steps.push('setup');"
        " await t.invoke('vault_lock', {{}}); steps.push('lock');"
        " await t.invoke('vault_unlock', {{ masterPassword: pw }}); steps.push('unlock');"
        " steps.push(JSON.stringify(await t.invoke('vault_status', {{}})));"
        " await t.invoke('vault_lock', {{}}); steps.push('lock');"
        " await t.invoke('vault_unlock', {{ masterPassword: pw }}); steps.push('unlock');"
        " await t.invoke('vault_lock', {{}}); steps.push('lock'); }} catch (e) {{ steps.push('failed: ' + e); }}"
        " t.emit('e2e-vault-walk', steps.join(' | ')); }})()",
        codes);
    // The main view answers once its page is there.
    std::optional<json> ready;
    for (int i = 0; i < 60 && !ready; ++i) {
        (void)drive->eval("main", "window.__TOVELIN__ && window.__TOVELIN__.emit('e2e-vault-page', true)");
        ready = drive->wait_event([](json const& event) { return event["event"] == "e2e-vault-page"; }, 500ms);
    }
    ASSERT_TRUE(ready) << "the main page never answered";
    (void)drive->eval("main", walk);
    auto walked = drive->wait_event([](json const& event) { return event["event"] == "e2e-vault-walk"; }, 120s);
    ASSERT_TRUE(walked);
    auto steps = (*walked)["payload"].get<std::string>();
    EXPECT_EQ(steps, "setup | lock | unlock | \"unlocked\" | lock | unlock | lock");
    EXPECT_EQ(drive->call("vault_status")["ok"], "locked");

    drive->drain(500ms);
    EXPECT_EQ(occurrences_in_memory(drive->pid(), master, true), 0u);
    // The same scan finds what is there: the data folder's path, which start-up keeps for the
    // whole run in a string made on the main thread, so in that heap. (A text that was only read
    // and freed, such as the drive's own lines, is no such proof: the heap may have given its
    // memory to another; and what a worker thread keeps lives in that thread's own arena.)
    EXPECT_GT(occurrences_in_memory(drive->pid(), data.path().string(), true), 0u);
}

TEST_F(EndToEnd, TypedAddressLoadsAndRealKeysReachTheWindowsChrome)
{
    auto workspace = open_workspace("E2E Workspace");
    ASSERT_FALSE(workspace.empty());
    auto window = focus_window("E2E Workspace");
    ASSERT_FALSE(window.empty()) << "the workspace window is not on the display";
    screenshot("01-workspace-open");

    // A typed address, as the address field submits it, loads the loopback page into the row.
    auto one = pages.url("/one");
    EXPECT_EQ(drive->call("navigate_workspace", { { "workspaceId", workspace }, { "url", one } })["ok"], nullptr);
    EXPECT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == one && tab["title"] == "E2E Page One"; }))
        << tabs_of(workspace);
    // The row changes when the load commits; the page paints a moment later.
    drive->drain(1500ms);
    screenshot("02-page-one");

    // Real keys over the focused page: each menu accelerator reaches this window's chrome, on
    // the active tab, as the toolbar hears it.
    struct Key {
        char const* keys;
        char const* event; // "shortcut" or "find-open"
        char const* action;
    } const keys[] = {
        { "ctrl+t", "shortcut", "new-tab" },
        { "ctrl+w", "shortcut", "close-tab" },
        { "ctrl+shift+t", "shortcut", "reopen-tab" },
        { "ctrl+l", "shortcut", "focus-address" },
        { "ctrl+r", "shortcut", "reload" },
        { "F5", "shortcut", "reload" },
        { "alt+Left", "shortcut", "back" },
        { "alt+Right", "shortcut", "forward" },
        { "ctrl+Tab", "shortcut", "next-tab" },
        { "ctrl+shift+Tab", "shortcut", "prev-tab" },
        { "ctrl+1", "shortcut", "switch-1" },
        { "ctrl+8", "shortcut", "switch-8" },
        { "ctrl+9", "shortcut", "switch-last" },
        { "ctrl+equal", "shortcut", "zoom-in" },
        { "ctrl+f", "find-open", nullptr },
    };
    for (auto const& key : keys) {
        SCOPED_TRACE(key.keys);
        focus_window("E2E Workspace");
        drive->skip_events();
        ASSERT_TRUE(press(key.keys));
        auto payload = key.action ? json(key.action) : json(nullptr);
        auto seen = drive->wait_event(std::string(key.event) + "-" + workspace, payload, STEP_LIMIT);
        EXPECT_TRUE(seen) << "no " << key.event << " event for " << key.keys;
    }
    screenshot("03-after-keys");
}

TEST_F(EndToEnd, FullscreenAsksTheWindowSystemAndComesBack)
{
    FullscreenManager manager;
    ASSERT_TRUE(manager.ready());
    auto workspace = open_workspace("E2E Fullscreen");
    ASSERT_FALSE(workspace.empty());
    ASSERT_FALSE(focus_window("E2E Fullscreen").empty());
    auto fill = pages.url("/fill");
    drive->call("navigate_workspace", { { "workspaceId", workspace }, { "url", fill } });
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == fill && tab["title"] == "E2E Fill"; }));
    std::string safe = workspace;
    std::replace(safe.begin(), safe.end(), '-', '_');
    auto toolbar = "toolbar_" + safe;

    // GTK states "not fullscreen" on its own while it maps the window; count from here on.
    drive->drain(1s);
    auto const base = manager.requests().size();
    auto wait_requests = [&](std::size_t count) {
        (void)drive->eventually([&] { return manager.requests().size() >= base + count; }, STEP_LIMIT, 100ms);
        auto all = manager.requests();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(base), all.end());
    };
    // Group fullscreen: native fullscreen on, the page alone on the screen; and back.
    EXPECT_EQ(drive->call("tab_group_fullscreen_toggle", { { "group", workspace } }, toolbar)["ok"], nullptr);
    EXPECT_EQ(wait_requests(1), std::vector<std::string> { "on" });
    // The page fills the screen below the menu bar: where the rail was, and to the far corner.
    std::string const page_colour = "#C01F70";
    // The window repaints some time after the window system's answer (seconds on a busy machine),
    // so the screen is looked at again until it shows the state or time is up.
    auto screen_shows = [&](std::string const& name, std::function<bool(std::filesystem::path const&)> const& shows) {
        return drive->eventually([&] { return shows(screenshot(name)); }, STEP_LIMIT, 200ms);
    };
    EXPECT_TRUE(screen_shows("04-group-fullscreen", [&](auto const& file) {
        return pixel_at(file, 8, 540) == page_colour && pixel_at(file, 1910, 1070) == page_colour;
    })) << "the page does not fill the screen in group fullscreen";
    EXPECT_EQ(drive->call("tab_group_fullscreen_toggle", { { "group", workspace } }, toolbar)["ok"], nullptr);
    EXPECT_EQ(wait_requests(2), (std::vector<std::string> { "on", "off" }));
    EXPECT_TRUE(screen_shows("05-group-fullscreen-left", [&](auto const& file) { return pixel_at(file, 8, 540) != page_colour; }))
        << "the rail did not come back";

    // The window's own toggle reads the state the window system granted, so a second toggle
    // leaves it again.
    EXPECT_EQ(drive->call("window_fullscreen_toggle", json::object(), toolbar)["ok"], nullptr);
    EXPECT_EQ(wait_requests(3), (std::vector<std::string> { "on", "off", "on" }));
    drive->drain(1s);
    EXPECT_EQ(drive->call("window_fullscreen_toggle", json::object(), toolbar)["ok"], nullptr);
    EXPECT_EQ(wait_requests(4), (std::vector<std::string> { "on", "off", "on", "off" }));

    // The standard menu item, F11, on the focused window.
    drive->drain(1s);
    focus_window("E2E Fullscreen");
    ASSERT_TRUE(press("F11"));
    EXPECT_EQ(wait_requests(5), (std::vector<std::string> { "on", "off", "on", "off", "on" }));
    drive->drain(1s);
    screenshot("06-f11");
    focus_window("E2E Fullscreen");
    ASSERT_TRUE(press("F11"));
    EXPECT_EQ(wait_requests(6), (std::vector<std::string> { "on", "off", "on", "off", "on", "off" }));
}

TEST_F(EndToEnd, BrowsingWithTheToolbarAndKeys)
{
    FullscreenManager manager;
    ASSERT_TRUE(manager.ready());
    auto workspace = open_workspace("E2E Toolbar");
    ASSERT_FALSE(workspace.empty());
    auto window = focus_window("E2E Toolbar");
    ASSERT_FALSE(window.empty()) << "the workspace window is not on the display";
    Toolbar bar(*drive, workspace, window);
    // The bar renders once its page has loaded and its rows arrive; then it knows where it is in
    // the window.
    ASSERT_TRUE(bar.wait_for("input[aria-label=Address]", nullptr, 120s)) << "the toolbar never drew its address field";
    ASSERT_TRUE(bar.calibrate()) << "the toolbar view never saw the pointer";
    auto one = pages.url("/one");
    auto two = pages.url("/two");
    auto active_url = [&] {
        for (auto const& tab : tabs_of(workspace)) {
            if (tab.value("isActive", false))
                return tab.value("url", std::string());
        }
        return std::string();
    };
    auto tab_count_becomes = [&](std::size_t count) { return drive->eventually([&] { return tabs_of(workspace).size() == count; }); };
    // The address field shows the active tab's address (a display form may drop the scheme).
    auto field_shows = [&](std::string const& url) {
        auto bare = url.substr(url.find("//") + 2);
        std::string text;
        if (drive->eventually([&] {
                auto seen = bar.find({ { "field", "input[aria-label=Address]" } });
                text = seen["field"].is_object() ? seen["field"]["text"].get<std::string>() : "";
                return text.find(bare) != std::string::npos;
            }))
            return true;
        ADD_FAILURE() << "the address field shows '" << text << "', not " << url;
        return false;
    };

    // 1. An address typed into the field and submitted with Enter.
    // The field holds the start page's address; the click that focuses it selects all of it, so
    // the typing replaces it.
    auto const address = "input[aria-label=Address]";
    ASSERT_TRUE(bar.click_on(address));
    ASSERT_TRUE(bar.wait_for(address, [](json const& at) { return at.value("focused", false) && at.value("selected", false); }, STEP_LIMIT))
        << "the click did not focus the field with its whole address selected";
    ASSERT_TRUE(type_text(one));
    ASSERT_TRUE(bar.wait_for(address, [&](json const& at) { return at["text"] == one; }, STEP_LIMIT)) << "the field did not take the typed address";
    ASSERT_TRUE(press("Return"));
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == one; })) << tabs_of(workspace);
    ASSERT_EQ(tabs_of(workspace).size(), 1U);
    EXPECT_TRUE(field_shows(one));
    drive->drain(1500ms);
    screenshot("toolbar-01-typed-address");

    // 2. A link of the page, clicked.
    ASSERT_TRUE(bar.click_page());
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == two; })) << tabs_of(workspace);
    auto const first_tab = [&] {
        for (auto const& tab : tabs_of(workspace))
            if (tab.value("isActive", false))
                return tab["id"].get<std::string>();
        return std::string();
    }();
    EXPECT_TRUE(field_shows(two));
    drive->drain(1s);
    screenshot("toolbar-02-link-followed");

    // 3. The "+" button opens a second tab and shows it.
    ASSERT_TRUE(bar.click_on("button[aria-label='New tab']"));
    ASSERT_TRUE(tab_count_becomes(2)) << tabs_of(workspace);
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["id"] != first_tab; })) << tabs_of(workspace);
    drive->drain(1s);
    screenshot("toolbar-03-new-tab");

    // 4. Ctrl+Tab goes round to the first tab, still on the followed link.
    focus_window("E2E Toolbar");
    ASSERT_TRUE(press("ctrl+Tab"));
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["id"] == first_tab && tab["url"] == two; })) << tabs_of(workspace);
    EXPECT_TRUE(field_shows(two));
    drive->drain(1s);
    screenshot("toolbar-04-ctrl-tab");

    // 5. Back, clicked, returns to the typed address.
    ASSERT_TRUE(bar.click_on("button[aria-label=Back]"));
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["id"] == first_tab && tab["url"] == one; })) << tabs_of(workspace);
    EXPECT_TRUE(field_shows(one));
    drive->drain(1s);
    screenshot("toolbar-05-back");

    // 6. Reload, clicked, fetches the page again.
    int const loads = pages.one_loads();
    ASSERT_TRUE(bar.click_on("button[aria-label=Reload]"));
    (void)drive->eventually([&] { return pages.one_loads() > loads; });
    EXPECT_GT(pages.one_loads(), loads) << "the page was not fetched again";
    EXPECT_EQ(active_url(), one);
    drive->drain(1s);
    screenshot("toolbar-06-reload");

    // 7. The close button of the active tab closes it; the other tab is shown.
    ASSERT_TRUE(bar.click_on(fmt::format("[data-tab-id='{}'] button[aria-label='Close tab']", first_tab)));
    ASSERT_TRUE(tab_count_becomes(1)) << tabs_of(workspace);
    EXPECT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["id"] != first_tab; })) << tabs_of(workspace);
    drive->drain(1s);
    screenshot("toolbar-07-closed");

    // 8. Ctrl+Shift+T brings the closed tab back at its address.
    focus_window("E2E Toolbar");
    ASSERT_TRUE(press("ctrl+shift+t"));
    ASSERT_TRUE(tab_count_becomes(2)) << tabs_of(workspace);
    // The page has loaded once it has named its tab.
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == one && tab["title"] == "E2E Page One"; }))
        << tabs_of(workspace);
    EXPECT_TRUE(field_shows(one));
    drive->drain(1500ms);
    screenshot("toolbar-08-reopened");

    // 9. Ctrl+F opens the find bar; the typed term is counted in the page and the bar says so.
    focus_window("E2E Toolbar");
    drive->skip_events();
    ASSERT_TRUE(press("ctrl+f"));
    ASSERT_TRUE(drive->wait_event("find-open-" + workspace, nullptr, STEP_LIMIT));
    drive->drain(500ms);
    // The bar's own reads wait for events of their own, so the count is looked for among all the
    // events since the typing began.
    auto const typing_began = drive->event_count();
    ASSERT_TRUE(bar.type_into("input[aria-label='Find in page']", "apple"));
    bool counted = drive->eventually([&] {
        return std::ranges::any_of(drive->events_since(typing_began),
            [](json const& event) { return event["event"] == "find-state" && event["payload"].value("count", -1) == 3; });
    });
    EXPECT_TRUE(counted) << "no find-state event with three matches";
    std::string result;
    (void)drive->eventually([&] {
        auto seen = bar.find({ { "result", "[data-find-result]" } });
        result = seen["result"].is_object() ? seen["result"]["text"].get<std::string>() : "";
        return result.ends_with("of 3");
    });
    EXPECT_TRUE(result.ends_with("of 3")) << "the find bar shows '" << result << "'";
    screenshot("toolbar-09-find");

    // 10. F11 makes the window fullscreen and F11 again leaves; the tabs stay as they were.
    drive->drain(500ms);
    auto const base = manager.requests().size();
    auto wait_requests = [&](std::size_t count) {
        (void)drive->eventually([&] { return manager.requests().size() >= base + count; }, STEP_LIMIT, 100ms);
        auto all = manager.requests();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(base), all.end());
    };
    focus_window("E2E Toolbar");
    ASSERT_TRUE(press("F11"));
    EXPECT_EQ(wait_requests(1), std::vector<std::string> { "on" });
    drive->drain(1s);
    screenshot("toolbar-10-fullscreen");
    focus_window("E2E Toolbar");
    ASSERT_TRUE(press("F11"));
    EXPECT_EQ(wait_requests(2), (std::vector<std::string> { "on", "off" }));
    drive->drain(1s);
    screenshot("toolbar-11-fullscreen-left");
    EXPECT_EQ(tabs_of(workspace).size(), 2U);
    EXPECT_EQ(active_url(), one);
}

TEST_F(EndToEnd, SignUpOnTheSignInScreenReachesHomeStaysAfterARestartAndSignsOut)
{
    std::string const email = "eve.e2e@x.test";
    std::string const password = "a long enough password";
    auto window = focus_window("Tovelin");
    ASSERT_FALSE(window.empty()) << "the home window is not on the display";
    auto screen = home_view(*drive, window);
    ASSERT_TRUE(screen) << "the home window's page never answered";
    ASSERT_TRUE(screen->wait_for(heading("Sign in"))) << "no sign-in screen";
    EXPECT_EQ(drive->call("sync_session")["ok"], nullptr);
    shot("signin-01-sign-in");

    // Create an account: the form, filled by clicks and typing.
    ASSERT_TRUE(screen->click_on(button("Create an account")));
    ASSERT_TRUE(screen->wait_for(heading("Create an account")));
    ASSERT_TRUE(screen->type_into("input[autocomplete=name]", "Eve Example"));
    ASSERT_TRUE(screen->type_into("input[type=email]", email));
    ASSERT_TRUE(screen->type_into("input[type=password]", password));
    // Without the terms the account cannot be created.
    auto submit = button("Create account");
    EXPECT_TRUE(screen->wait_for(submit, [](json const& at) { return at.value("disabled", false); }, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on({ { "css", "label" }, { "text", "I accept the terms of service" } }));
    ASSERT_TRUE(screen->wait_for(submit, [](json const& at) { return !at.value("disabled", true); }, STEP_LIMIT));
    shot("signin-02-sign-up-form");
    ASSERT_TRUE(screen->click_on(submit));

    // The code step: the stand-in "e-mails" the code, which is typed and sent with Enter.
    ASSERT_TRUE(screen->wait_for(heading("Check your email"))) << "no code step";
    EXPECT_TRUE(screen->wait_for({ { "css", "[role=status]" }, { "text", "We emailed a code to " + email + "." } }, nullptr, STEP_LIMIT));
    std::string code;
    (void)drive->eventually([&] { return !(code = service.code_for(email)).empty(); });
    ASSERT_FALSE(code.empty()) << "the stand-in sent no code";
    shot("signin-03-code");
    ASSERT_TRUE(screen->type_into("input[autocomplete=one-time-code]", code));
    ASSERT_TRUE(press("Return"));

    // Home: signed in as the new account. Once the first sync round is over, a new account without
    // a Default Workspace is asked for one by a panel over the grid; the first workspace is made there.
    auto menu = "header button[aria-haspopup=menu]";
    ASSERT_TRUE(screen->wait_for(menu, [&](json const& at) { return at["text"].get<std::string>().starts_with(email); }, STEP_LIMIT)) << "Home never showed";
    auto session = drive->call("sync_session")["ok"];
    ASSERT_TRUE(session.is_object()) << session;
    EXPECT_EQ(session["email"], email);
    EXPECT_TRUE(std::filesystem::exists(data.path() / "last_account.txt"));
    auto panel = "[role=dialog][aria-label='Default Workspace']";
    ASSERT_TRUE(screen->wait_for(panel, nullptr, STEP_LIMIT)) << "no panel asking for a Default Workspace";
    shot("signin-04-default-workspace-panel");
    auto name_field = "[role=dialog][aria-label='Default Workspace'] input[placeholder='My company name']";
    ASSERT_TRUE(screen->type_into(name_field, "Eve Studio"));
    ASSERT_TRUE(screen->click_on(button("Create Workspace")));
    auto card = "[data-workspace-id][aria-label='Eve Studio']";
    ASSERT_TRUE(screen->wait_gone(panel)) << "the panel stayed";
    ASSERT_TRUE(screen->wait_for(card)) << "no card for the new workspace";
    auto workspaces = drive->call("list_workspaces")["ok"];
    ASSERT_EQ(workspaces.size(), 1U) << workspaces;
    EXPECT_EQ(workspaces[0]["name"], "Eve Studio");
    // The panel made it the Default Workspace, so that it stays away after the restart.
    EXPECT_EQ(drive->call("account_pref_get", { { "key", "org_workspace_id" } })["ok"], workspaces[0]["id"]);
    drive->drain(1s);
    shot("signin-05-home-with-workspace");

    // Quit and start again: still signed in, at Home, with the workspace.
    restart();
    window = focus_window("Tovelin");
    ASSERT_FALSE(window.empty());
    auto again = home_view(*drive, window);
    ASSERT_TRUE(again);
    ASSERT_TRUE(again->wait_for(card, nullptr, STEP_LIMIT)) << "Home with the workspace did not come back after the restart";
    auto after = again->find({ { "heading", heading("Sign in") }, { "panel", panel } });
    EXPECT_TRUE(after["heading"].is_null());
    EXPECT_TRUE(after["panel"].is_null()) << "the Default Workspace panel came back";
    EXPECT_EQ(drive->call("sync_session")["ok"].value("email", std::string()), email);
    drive->drain(1s);
    shot("signin-06-after-restart");

    // Sign out from the account menu: back at the sign-in screen, and nothing is remembered.
    ASSERT_TRUE(again->click_on(menu));
    auto sign_out = json { { "css", "[role=menuitem]" }, { "text", "Sign out" } };
    ASSERT_TRUE(again->wait_for(sign_out, nullptr, STEP_LIMIT));
    shot("signin-07-account-menu");
    ASSERT_TRUE(again->click_on(sign_out));
    ASSERT_TRUE(again->wait_for(heading("Sign in"))) << "sign-out did not return to the sign-in screen";
    EXPECT_EQ(drive->call("sync_session")["ok"], nullptr);
    EXPECT_FALSE(std::filesystem::exists(data.path() / "last_account.txt"));
    auto fields = again->find({ { "email", "input[type=email]" }, { "password", "input[type=password]" } });
    EXPECT_EQ(fields["password"]["text"], "");
    drive->drain(500ms);
    shot("signin-08-signed-out");
}

TEST_F(EndToEnd, ASignInTypedOnAPageIsSavedFromThePanelAndFilledOnTheNextVisit)
{
    auto workspace = open_workspace("Login Co");
    ASSERT_FALSE(workspace.empty());
    ASSERT_TRUE(drive->call("vault_setup", { { "masterPassword", "correct horse battery" } })["ok"].is_string());
    auto login = pages.url("/login");
    auto origin = login.substr(0, login.find("/login"));
    EXPECT_EQ(drive->call("navigate_workspace", { { "workspaceId", workspace }, { "url", login } })["ok"], nullptr);
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["title"] == "Sign in"; })) << tabs_of(workspace);
    drive->drain(1500ms);

    // The person clicks into the user field, types, tabs to the password, types and presses Enter.
    auto window = focus_window("Login Co");
    ASSERT_FALSE(window.empty());
    // Where the toolbar ends in the window, found before the sign-in is typed (the pointer's
    // travel over the toolbar would take the page's focus later, and the panel closes when it loses
    // the focus).
    Toolbar bar(*drive, workspace, window);
    ASSERT_TRUE(bar.calibrate());
    auto toolbar = bar.find({ { "top", "[data-toolbar-top]" } })["top"];
    ASSERT_TRUE(toolbar.is_object()) << toolbar;
    int const toolbar_bottom = toolbar["y"].get<int>() + (toolbar["height"].get<int>() + 1) / 2;
    drive->skip_events();
    // The page names itself once the user field has the focus; on a busy machine the first click
    // can land before the page takes input, so it is given again.
    auto user_field_focused = [&] { return active_tab_becomes(workspace, [](json const& tab) { return tab["title"] == "Sign in: user"; }, 10s); };
    bool focused = false;
    for (int attempt = 0; attempt < 3 && !focused; ++attempt) {
        ASSERT_TRUE(click(window, 400, 330));
        focused = user_field_focused();
    }
    ASSERT_TRUE(focused) << tabs_of(workspace);
    ASSERT_EQ(run("xdotool type --delay 40 ann"), 0);
    ASSERT_TRUE(press("Tab"));
    ASSERT_EQ(run("xdotool type --delay 40 s3cret"), 0);
    ASSERT_TRUE(active_tab_becomes(workspace, [](json const& tab) { return tab["title"] == "filled ann s3cret"; })) << tabs_of(workspace);
    ASSERT_TRUE(press("Return"));
    auto offered = drive->wait_event([&](json const& event) { return event["event"] == "password-capture-" + workspace; }, STEP_LIMIT);
    ASSERT_TRUE(offered) << "no capture was offered";
    EXPECT_EQ(offered->at("payload"), json({ { "origin", origin }, { "username", "ann" } }));
    screenshot("pw-01-offered");

    // The toolbar opened the panel, a window of its own; Save keeps it for this workspace.
    auto panel_window = focus_window("Save password");
    ASSERT_FALSE(panel_window.empty()) << "no save panel on the display";
    std::string safe = workspace;
    std::ranges::replace(safe, '-', '_');
    // The panel's view is numbered by the panels opened before it: each number is asked in turn
    // until one shows its page (which can take long on a busy machine).
    std::optional<View> panel;
    (void)drive->eventually([&] {
        for (int serial = 0; serial < 4 && !panel; ++serial) {
            View candidate(*drive, "pwsave_" + safe + "_" + std::to_string(serial), panel_window);
            // A view of an earlier panel may still be there without answering: each is given a while.
            auto at = candidate.find({ { "target", button("Save") } }, 15s)["target"];
            if (at.is_object() && at["width"].get<int>() > 0)
                panel.emplace(candidate);
        }
        return panel.has_value();
    });
    ASSERT_TRUE(panel) << "the panel's page did not show";
    ASSERT_TRUE(panel->calibrate());
    // The panel opens below the toolbar, whose controls (the timer at its right end) stay in
    // sight, and its window takes its card's height: no empty block shows under the buttons.
    auto card = panel->find({ { "card", "[role=dialog]" } })["card"];
    ASSERT_TRUE(card.is_object()) << card;
    auto fitted = [&] { return geometry_of(panel_window).height <= card["height"].get<int>() + 1; };
    EXPECT_TRUE(drive->eventually(fitted, 10s)) << geometry_of(panel_window).height << " for a card of " << card["height"];
    EXPECT_GE(geometry_of(panel_window).y - geometry_of(window).y, toolbar_bottom);
    screenshot("pw-02-panel");
    drive->skip_events();
    ASSERT_TRUE(panel->click_on(button("Save")));
    ASSERT_TRUE(drive->wait_event([&](json const& event) { return event["event"] == "password-capture-resolved-" + workspace; }, STEP_LIMIT))
        << "the capture was not saved";
    auto listed = drive->call("credentials_for_origin", { { "workspaceId", workspace }, { "origin", origin } })["ok"];
    ASSERT_EQ(listed.size(), 1U) << listed;
    EXPECT_EQ(listed[0]["username"], "ann");

    // The next visit finds both fields filled.
    EXPECT_EQ(drive->call("navigate_workspace", { { "workspaceId", workspace }, { "url", login + "?again=1" } })["ok"], nullptr);
    EXPECT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["title"] == "filled ann s3cret"; })) << tabs_of(workspace);
    screenshot("pw-03-filled");
}

// Spins `threads` cores until destroyed: the machine as busy as the reports of lost keys describe.
class Load {
public:
    explicit Load(int threads)
    {
        for (int i = 0; i < threads; ++i)
            m_threads.emplace_back([](std::stop_token stop) {
                volatile std::uint64_t spin = 0;
                while (!stop.stop_requested())
                    spin = spin + 1;
            });
    }

private:
    std::vector<std::jthread> m_threads;
};

TEST_F(EndToEnd, KeysTypedJustBeforeAClickAreAllKeptUnderLoad)
{
    std::string const email = "quick.e2e@x.test";
    std::string const password = "typed fast then clicked Z";
    auto window = focus_window("Tovelin");
    ASSERT_FALSE(window.empty()) << "the home window is not on the display";
    auto screen = home_view(*drive, window);
    ASSERT_TRUE(screen) << "the home window's page never answered";
    ASSERT_TRUE(screen->wait_for(heading("Sign in")));
    ASSERT_TRUE(screen->click_on(button("Create an account")));
    ASSERT_TRUE(screen->wait_for(heading("Create an account")));
    ASSERT_TRUE(screen->type_into("input[autocomplete=name]", "Zoe Quick"));
    ASSERT_TRUE(screen->type_into("input[type=email]", email));
    ASSERT_TRUE(screen->click_on({ { "css", "label" }, { "text", "I accept the terms of service" } }));
    auto submit = button("Create account");
    auto at = screen->find({ { "submit", submit } })["submit"];
    ASSERT_TRUE(at.is_object());
    ASSERT_TRUE(screen->click_on("input[type=password]"));
    ASSERT_TRUE(screen->wait_for("input[type=password]", [](json const& field) { return field.value("focused", false); }, STEP_LIMIT));
    {
        // The password's keys and, at once, the click on the button: no wait in between.
        Load load(2);
        ASSERT_EQ(run(fmt::format("xdotool type --delay 0 '{}' && xdotool mousemove --window {} {} {} click 1", password, window,
                      at["x"].get<int>(), at["y"].get<int>())),
            0);
        ASSERT_TRUE(screen->wait_for(heading("Check your email"), nullptr, STEP_LIMIT)) << "no code step";
    }
    std::string code;
    (void)drive->eventually([&] { return !(code = service.code_for(email)).empty(); });
    ASSERT_FALSE(code.empty()) << "the stand-in sent no code";
    ASSERT_TRUE(screen->click_on("input[autocomplete=one-time-code]"));
    ASSERT_TRUE(screen->wait_for("input[autocomplete=one-time-code]", [](json const& field) { return field.value("focused", false); }, STEP_LIMIT));
    {
        Load load(2);
        auto verify = screen->find({ { "verify", button("Verify and sign in") } })["verify"];
        ASSERT_TRUE(verify.is_object());
        ASSERT_EQ(run(fmt::format("xdotool type --delay 0 '{}' && xdotool mousemove --window {} {} {} click 1", code, window,
                      verify["x"].get<int>(), verify["y"].get<int>())),
            0);
        ASSERT_TRUE(screen->wait_for("header button[aria-haspopup=menu]", nullptr, STEP_LIMIT)) << "Home never showed";
    }
    // The whole password was stored: signing in again with it works, and the greeting has the name.
    EXPECT_TRUE(screen->wait_for("h2.text-2xl", [](json const& greeting) { return greeting["text"].get<std::string>().ends_with(", Zoe"); }, STEP_LIMIT))
        << "the greeting does not name the account";
    EXPECT_TRUE(drive->call("sync_sign_out").contains("ok"));
    auto again = drive->call("sync_sign_in", { { "email", email }, { "password", password }, { "remember", false } });
    EXPECT_TRUE(again["ok"].is_object()) << again;
    shot("quick-01-signed-in");
}

// A workspace's name typed fast and Create clicked at once, on a busy machine, in the Default
// Workspace step and in the Add Workspace dialog: the click can reach the page before the name's
// last keys, and the form waits for them with the keyboard still in the field, so the workspace
// takes the whole name.
TEST_F(EndToEnd, AWorkspaceNameTypedJustBeforeCreateIsKeptWholeUnderLoad)
{
    (void)start_at_home({});
    auto window = focus_window("Tovelin");
    ASSERT_FALSE(window.empty());
    auto screen = home_view(*drive, window);
    ASSERT_TRUE(screen);
    // `typed_first` is typed (and seen in the field) before the rest of the name and the click.
    auto type_and_click = [&](std::string const& field, std::string const& create_text, std::string const& typed_first, std::string const& rest) {
        std::string const name = typed_first + rest;
        ASSERT_TRUE(screen->wait_for(field, nullptr, STEP_LIMIT)) << "no " << field;
        if (typed_first.empty()) {
            ASSERT_TRUE(screen->click_on(field));
            ASSERT_TRUE(screen->wait_for(field, [](json const& at) { return at.value("focused", false); }, STEP_LIMIT));
        } else {
            ASSERT_TRUE(screen->type_into(field, typed_first));
        }
        auto create = screen->find({ { "create", button(create_text) } })["create"];
        ASSERT_TRUE(create.is_object());
        // The name's keys and, at once, the click on Create: no wait in between.
        Load load(2);
        ASSERT_EQ(run(fmt::format("xdotool type --delay 0 '{}' && xdotool mousemove --window {} {} {} click 1", rest, window, create["x"].get<int>(),
                      create["y"].get<int>())),
            0);
        ASSERT_TRUE(screen->wait_gone(field)) << "the form stayed";
        EXPECT_TRUE(screen->wait_for(fmt::format("[data-workspace-id][aria-label='{}']", name), nullptr, STEP_LIMIT)) << "no card for " << name;
    };
    // The step's Create is enabled once a name is there, so its first letter is typed first.
    ASSERT_NO_FATAL_FAILURE(type_and_click("[role=dialog][aria-label='Default Workspace'] input[placeholder='My company name']", "Create Workspace", "W",
        "alker Studio Quick"));
    ASSERT_TRUE(screen->click_on(button("Add Workspace")));
    ASSERT_NO_FATAL_FAILURE(type_and_click("[role=dialog] input[placeholder='Unnamed Workspace']", "Create workspace", "", "Fast Lane Company"));
    std::vector<std::string> names;
    for (auto const& row : drive->call("list_workspaces").value("ok", json::array()))
        names.push_back(row["name"].get<std::string>());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string> { "Fast Lane Company", "Walker Studio Quick" }));
    shot("quick-02-workspaces-created");
}

// The vault's set-up on its page: the recovery key counts as seen only once the page has drawn
// it, which the page says by itself (a program stopped before then offers a new key at the next
// unlock).
TEST_F(EndToEnd, TheVaultSetUpPageSaysOnceItDrewTheRecoveryKey)
{
    auto workspace = open_workspace("Vault Co");
    ASSERT_FALSE(workspace.empty());
    EXPECT_TRUE(drive->call("create_tab", { { "workspaceId", workspace }, { "windowId", nullptr }, { "url", "tovelin://passwords" } }).contains("ok"));
    ASSERT_TRUE(active_tab_becomes(workspace, [](json const& tab) { return tab["url"] == "tovelin://passwords"; })) << tabs_of(workspace);
    auto window = focus_window("Vault Co");
    ASSERT_FALSE(window.empty());
    std::optional<View> page;
    ASSERT_TRUE(drive->eventually([&] {
        page.emplace(*drive, active_tab_view(workspace), window);
        return page->wait_for(heading("Set your master password"), nullptr, 2s);
    })) << "the set-up page did not show";
    ASSERT_TRUE(page->calibrate());
    auto const unseen = [&] { return drive->call("get_vault_settings")["ok"].value("recoveryKeyUnseen", true); };
    std::string const master = "Correct horse 9 battery";
    ASSERT_TRUE(page->type_into("section[aria-label='Set up your vault'] input[type=password]", master));
    ASSERT_TRUE(page->type_into("section[aria-label='Set up your vault'] div.mt-3 ~ div.mt-3 input[type=password]", master));
    ASSERT_TRUE(page->click_on(button("Create vault")));
    ASSERT_TRUE(page->wait_for(heading("Save your recovery key"), nullptr, STEP_LIMIT)) << "the key was not shown";
    EXPECT_TRUE(drive->eventually([&] { return !unseen(); })) << "the page never said it drew the key";
    shot("vault-01-recovery-key-shown");
}

// A person who opens a workspace and at once presses Ctrl+L and types an address: the window is
// still starting (its toolbar page too, slower under load), and every key of the address reaches
// the field, in order, so the page opens instead of a search for what was left of it.
TEST_F(EndToEnd, AnAddressTypedWhileANewWindowStartsArrivesWhole)
{
    auto ids = start_at_home({ "Main Co", "Quick Co" });
    ASSERT_EQ(ids.size(), 2U);
    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty());
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    auto card = "[data-workspace-id][aria-label='Quick Co']";
    ASSERT_TRUE(screen->wait_for(card, nullptr, 60s)) << "Home did not show the workspace";
    {
        Load load(2);
        ASSERT_TRUE(screen->click_on(card));
        // The window is on the display: the keys go at once, without waiting for its pages.
        auto window = focus_window("Quick Co");
        ASSERT_FALSE(window.empty()) << "the workspace window is not on the display";
        ASSERT_EQ(run("xdotool key --clearmodifiers ctrl+l type --delay 30 'tovelin://rates'"), 0);
        ASSERT_TRUE(press("Return"));
        EXPECT_TRUE(active_tab_becomes(ids["Quick Co"], [](json const& tab) { return tab["url"] == "tovelin://rates"; }, 60s))
            << tabs_of(ids["Quick Co"]);
    }
    for (auto const& tab : tabs_of(ids["Quick Co"])) {
        auto const url = tab["url"].get<std::string>();
        EXPECT_TRUE(url == "tovelin://rates" || url.find("rates") == std::string::npos) << "part of the address went elsewhere: " << tab;
    }
    drive->drain(1s);
    shot("quick-window-address");
}

} // namespace
} // namespace tovelin::testing
