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

// The toolbar view of a workspace window.
class Toolbar : public View {
public:
    Toolbar(Drive& drive, std::string const& workspace, std::string window)
        : View(drive, label_for(workspace), std::move(window))
    {
    }

private:
    static std::string label_for(std::string workspace)
    {
        std::replace(workspace.begin(), workspace.end(), '-', '_');
        return "toolbar_" + workspace;
    }
};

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

// A Chrome profile "Work Profile" in the stand-in settings folder, with two bookmarks on its bar
// (one in a folder).
void write_chrome_profile(std::filesystem::path const& config_home)
{
    auto base = config_home / "google-chrome";
    std::filesystem::create_directories(base / "Default");
    std::ofstream(base / "Local State") << R"({"profile":{"info_cache":{"Default":{"name":"Work Profile"}}}})";
    std::ofstream(base / "Default" / "Bookmarks") << R"({"roots":{
        "bookmark_bar":{"children":[
            {"type":"url","name":"Example Docs","url":"https://docs.example.test/"},
            {"type":"folder","name":"Team","children":[{"type":"url","name":"Board","url":"https://board.example.test/"}]}]},
        "other":{"children":[]},"synced":{"children":[]}}})";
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

TEST_F(EndToEnd, HomeGridCreatesWithBookmarksOpensTheWorkspaceWindowAndClosesIt)
{
    write_chrome_profile(config.path());
    auto ids = start_at_home({ "Main Co" });
    ASSERT_EQ(ids.size(), 1U);
    auto const main_workspace = ids["Main Co"];
    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty());
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->wait_for("[data-workspace-id][aria-label='Main Co']", nullptr, STEP_LIMIT)) << "Home did not show the workspace";

    // New workspace with the bookmarks of a browser profile: the picker lists the profile, the
    // field names the choice, and the import fills the new workspace.
    ASSERT_TRUE(screen->click_on(button("Add Workspace")));
    auto name_field = "[role=dialog] input[placeholder='Unnamed Workspace']";
    ASSERT_TRUE(screen->wait_for(name_field, nullptr, STEP_LIMIT));
    ASSERT_TRUE(screen->type_into(name_field, "Bookmarked Co"));
    ASSERT_TRUE(screen->click_on(button("Import bookmarks from a browser")));
    auto profile = json { { "css", "[role=dialog][aria-label='Import bookmarks'] button" }, { "text", "Work ProfileGoogle Chrome · Default" } };
    ASSERT_TRUE(screen->wait_for(profile, nullptr, STEP_LIMIT)) << "the picker did not list the Chrome profile";
    drive->drain(500ms);
    shot("home-01-bookmark-picker");
    ASSERT_TRUE(screen->click_on(profile));
    auto choice = "[data-testid=bookmark-import-choice]";
    ASSERT_TRUE(screen->wait_for(choice, [](json const& at) { return at["text"] == "Import from Chrome · Work Profile"; }, STEP_LIMIT));
    EXPECT_TRUE(screen->find({ { "picker", "[aria-label='Import bookmarks']" } })["picker"].is_null());
    shot("home-02-bookmark-choice");
    ASSERT_TRUE(screen->click_on(button("Create workspace")));
    auto card = "[data-workspace-id][aria-label='Bookmarked Co']";
    ASSERT_TRUE(screen->wait_gone(name_field)) << "the dialog stayed";
    ASSERT_TRUE(screen->wait_for(card)) << "no card for the new workspace";
    std::string workspace;
    json rows;
    (void)drive->eventually([&] {
        rows = drive->call("list_workspaces");
        for (auto const& row : rows.value("ok", json::array()))
            if (row["name"] == "Bookmarked Co")
                workspace = row["id"];
        return !workspace.empty();
    });
    ASSERT_FALSE(workspace.empty()) << rows;
    auto bar = drive->call("list_bookmarks", { { "workspaceId", workspace } })["ok"].dump();
    EXPECT_NE(bar.find("https://docs.example.test/"), std::string::npos) << bar;
    auto tree = drive->call("list_bookmark_tree", { { "workspaceId", workspace } })["ok"].dump();
    EXPECT_NE(tree.find("https://board.example.test/"), std::string::npos) << tree;
    EXPECT_EQ(drive->call("list_bookmarks", { { "workspaceId", main_workspace } })["ok"], json::array());
    drive->drain(1s);
    shot("home-03-created");

    // A click on the card opens the workspace's window.
    drive->skip_events();
    ASSERT_TRUE(screen->click_on(card));
    auto opened = drive->wait_event([&](json const& event) {
        return event["event"] == "open-workspaces-changed" && event["payload"].is_array()
            && std::ranges::find(event["payload"], json(workspace)) != event["payload"].end();
    }, STEP_LIMIT);
    ASSERT_TRUE(opened) << "no workspace window opened";
    auto workspace_window = focus_window("Bookmarked Co");
    ASSERT_FALSE(workspace_window.empty()) << "the workspace window is not on the display";
    EXPECT_EQ(drive->call("list_open_workspaces")["ok"], json::array({ workspace }));
    drive->drain(2s);
    shot("home-04-workspace-window");

    // Back at Home (raised, as a window manager does on a click), the card says the workspace is
    // open, and its "Close workspace" closes the window.
    (void)run("xdotool windowraise " + home_window);
    focus_window("Tovelin");
    ASSERT_TRUE(screen->wait_for(card, [](json const& at) { return at["text"].get<std::string>().find("Open now") != std::string::npos; }, STEP_LIMIT));
    drive->drain(500ms);
    shot("home-05-card-open");
    drive->skip_events();
    ASSERT_TRUE(screen->click_on({ { "css", card + std::string(" button") }, { "text", "Close workspace" } }));
    ASSERT_TRUE(drive->wait_event("open-workspaces-changed", json::array(), STEP_LIMIT)) << "the workspace window was not closed";
    EXPECT_EQ(drive->call("list_open_workspaces")["ok"], json::array());
    EXPECT_TRUE(capture("xdotool search --onlyvisible --name '^Bookmarked Co$' 2>/dev/null").empty()) << "the window is still shown";
    ASSERT_TRUE(screen->wait_for(card, [](json const& at) { return at["text"].get<std::string>().find("Open now") == std::string::npos; }, STEP_LIMIT));
    drive->drain(500ms);
    shot("home-06-closed");
}

TEST_F(EndToEnd, HomeGridRenamesStarsArchivesRestoresAndDeletesForever)
{
    auto ids = start_at_home({ "Main Co", "Alpha", "Beta", "Gamma" });
    ASSERT_EQ(ids.size(), 4U);
    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty());
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    auto card = [](std::string const& name) { return "[data-workspace-id][aria-label='" + name + "']"; };
    auto card_button = [&](std::string const& name, std::string const& text) { return json { { "css", card(name) + " button" }, { "text", text } }; };
    ASSERT_TRUE(screen->wait_for(card("Beta"), nullptr, STEP_LIMIT)) << "Home did not show the workspaces";

    // Rename in the edit dialog.
    ASSERT_TRUE(screen->click_on(card_button("Beta", "Workspace settings")));
    auto edit_name = "[role=dialog][aria-label='Edit workspace'] input";
    ASSERT_TRUE(screen->wait_for(edit_name, nullptr, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(edit_name));
    ASSERT_TRUE(screen->wait_for(edit_name, [](json const& at) { return at.value("focused", false); }, STEP_LIMIT));
    // Ctrl+A is the Edit menu's Select All, which acts on the active window's focused view; on a
    // busy test display without a window manager a press has been seen to select nothing (the
    // text typed next went after the old name). Typing starts once the whole name is selected.
    bool all_selected = false;
    for (int attempt = 0; attempt < 3 && !all_selected; ++attempt) {
        ASSERT_TRUE(press("ctrl+a"));
        all_selected = screen->wait_for(edit_name, [](json const& at) { return at.value("selected", false); }, 10s);
    }
    ASSERT_TRUE(all_selected) << "Ctrl+A did not select the name";
    ASSERT_TRUE(type_text("Beta Renamed"));
    json typed;
    ASSERT_TRUE(screen->wait_for(edit_name, [&](json const& at) { typed = at["text"]; return typed == "Beta Renamed"; }))
        << "the field holds " << typed;
    shot("grid-01-edit");
    ASSERT_TRUE(screen->click_on(button("Save changes")));
    ASSERT_TRUE(screen->wait_for(card("Beta Renamed"))) << "the card kept its name";
    EXPECT_TRUE(row_becomes(ids["Beta"], [](json const& row) { return row["name"] == "Beta Renamed"; }));

    // Star: the star button of the card, stored in the account's preferences.
    ASSERT_TRUE(screen->click_on(card(std::string("Alpha")) + " button[aria-label='Make this a Priority Workspace']"));
    ASSERT_TRUE(screen->wait_for(card(std::string("Alpha")) + " button[aria-label='Priority Workspace - click to unstar']", nullptr, STEP_LIMIT));
    EXPECT_NE(drive->call("account_pref_get", { { "key", "home_starred" } })["ok"].dump().find(ids["Alpha"]), std::string::npos);
    drive->drain(500ms);
    shot("grid-02-renamed-starred");

    // Archive Alpha, then restore it from the Archived view.
    ASSERT_TRUE(screen->click_on(card_button("Alpha", "Archive workspace")));
    ASSERT_TRUE(screen->wait_for(heading("Archive Alpha?"), nullptr, STEP_LIMIT));
    shot("grid-03-archive-dialog");
    ASSERT_TRUE(screen->click_on({ { "css", "[role=dialog] button" }, { "text", "Archive" } }));
    ASSERT_TRUE(screen->wait_gone(card("Alpha"))) << "the archived card stayed in the grid";
    EXPECT_TRUE(row_becomes(ids["Alpha"], [](json const& row) { return !row["archivedAt"].is_null(); }));
    ASSERT_TRUE(screen->click_on(button("Archived")));
    ASSERT_TRUE(screen->wait_for(card("Alpha"), nullptr, STEP_LIMIT)) << "the Archived view does not show it";
    drive->drain(500ms);
    shot("grid-04-archived-view");
    ASSERT_TRUE(screen->click_on(card_button("Alpha", "Restore")));
    ASSERT_TRUE(screen->wait_gone(card("Alpha"))) << "the restored card stayed in the Archived view";
    EXPECT_TRUE(row_becomes(ids["Alpha"], [](json const& row) { return row["archivedAt"].is_null(); }));
    ASSERT_TRUE(screen->click_on(button("Active")));
    ASSERT_TRUE(screen->wait_for(card("Alpha"), nullptr, STEP_LIMIT)) << "the restored workspace is not back in the grid";

    // Nest Gamma under Alpha: a real drag of its card onto the middle of Alpha's card, then the
    // dialog's "Nest it". A hand aiming at the middle crosses the card's edge first and may rest
    // there; the card stays under the pointer all the while, so the first aim holds.
    auto from = screen->find({ { "card", card("Gamma") } })["card"];
    auto onto = screen->find({ { "card", card("Alpha") } })["card"];
    ASSERT_TRUE(from.is_object() && onto.is_object()) << "the cards to drag are not shown";
    int const onto_x = onto["x"].get<int>();
    int const onto_y = onto["y"].get<int>();
    int const edge_x = onto_x + (from["x"].get<int>() < onto_x ? -1 : 1) * onto["width"].get<int>() * 3 / 8;
    ASSERT_TRUE(press_at(home_window, from["x"], from["y"]));
    move_in_steps(home_window, from["x"], from["y"], edge_x, onto_y);
    drive->drain(600ms);
    auto resting = screen->find({ { "card", card("Alpha") } })["card"];
    move_in_steps(home_window, edge_x, onto_y, onto_x, onto_y);
    bool const ready = screen->wait_for(card("Alpha") + ".animate-pulse", nullptr, 10s);
    ASSERT_TRUE(release());
    ASSERT_TRUE(resting.is_object());
    EXPECT_EQ(std::pair(resting["x"].get<int>(), resting["y"].get<int>()), std::pair(onto_x, onto_y)) << "Alpha's card moved from under the pointer";
    ASSERT_TRUE(ready) << "Alpha's card was never marked as the place to nest into";
    auto nest_dialog = heading("Nest this workspace?");
    ASSERT_TRUE(screen->wait_for(nest_dialog, nullptr, STEP_LIMIT)) << "dropping the card on another did not ask to nest";
    EXPECT_TRUE(screen->wait_for({ { "css", "[role=dialog] p" }, { "text", "Make Gamma a sub-workspace of Alpha? Its billing and settings will roll up to Alpha." } }, nullptr, STEP_LIMIT));
    shot("grid-05-nest-dialog");
    ASSERT_TRUE(screen->click_on(button("Nest it")));
    ASSERT_TRUE(screen->wait_gone(nest_dialog));
    EXPECT_TRUE(row_becomes(ids["Gamma"], [&](json const& row) { return row.is_object() && row["parentId"] == ids["Alpha"]; }));
    ASSERT_TRUE(screen->wait_gone(card("Gamma"))) << "the nested workspace still has a card of its own in the grid";
    EXPECT_TRUE(screen->wait_for(card("Alpha"), [](json const& at) { return at["text"].get<std::string>().find("Gamma") != std::string::npos; }, STEP_LIMIT))
        << "the parent's card does not list its sub-workspace";
    drive->drain(500ms);
    shot("grid-06-nested");

    // Search: two typed letters bring the grouped hits; a click on the workspace hit opens its window.
    ASSERT_TRUE(screen->type_into("input[aria-label=Search]", "Gam"));
    auto hit = "[role=listbox][aria-label='Search results'] section button";
    ASSERT_TRUE(screen->wait_for(hit, [](json const& at) { return at["text"].get<std::string>().find("Gammain Alpha") != std::string::npos; }, STEP_LIMIT))
        << "no workspace hit for the nested workspace";
    drive->drain(300ms);
    shot("grid-07-search");
    drive->skip_events();
    ASSERT_TRUE(screen->click_on(hit));
    auto opened = drive->wait_event([&](json const& event) {
        return event["event"] == "open-workspaces-changed" && event["payload"].is_array()
            && std::ranges::find(event["payload"], json(ids["Gamma"])) != event["payload"].end();
    }, STEP_LIMIT);
    ASSERT_TRUE(opened) << "the hit opened no window for its workspace";
    EXPECT_EQ(drive->call("list_open_workspaces")["ok"], json::array({ ids["Gamma"] }));
    EXPECT_FALSE(focus_window("Gamma").empty()) << "the workspace window is not on the display";
    EXPECT_TRUE(screen->wait_gone("[role=listbox][aria-label='Search results']", STEP_LIMIT)) << "the hits stayed open";
    EXPECT_TRUE(screen->wait_for("input[aria-label=Search]", [](json const& at) { return at["text"] == ""; }, STEP_LIMIT));
    drive->drain(1s);
    shot("grid-08-hit-opened");
    drive->skip_events();
    EXPECT_TRUE(drive->call("close_workspace", { { "workspaceId", ids["Gamma"] } }).contains("ok"));
    ASSERT_TRUE(drive->wait_event("open-workspaces-changed", json::array(), STEP_LIMIT));
    (void)run("xdotool windowraise " + home_window);
    focus_window("Tovelin");

    // Beta keeps a cookie of a page it loaded, in its profile folder.
    std::filesystem::path beta_profile;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(data.path()))
        if (entry.is_directory() && entry.path().filename() == ids["Beta"] && entry.path().parent_path().filename() == "workspaces")
            beta_profile = entry.path();
    drive->skip_events();
    ASSERT_TRUE(drive->call("open_workspace", { { "id", ids["Beta"] } }).contains("ok"));
    ASSERT_TRUE(drive->call("create_tab", { { "workspaceId", ids["Beta"] }, { "url", pages.url("/crumb") } }).contains("ok"));
    ASSERT_TRUE(active_tab_becomes(ids["Beta"], [&](json const& tab) { return tab["url"] == pages.url("/crumb") && tab["title"] == "E2E Crumb"; }));
    if (beta_profile.empty()) {
        for (auto const& entry : std::filesystem::recursive_directory_iterator(data.path()))
            if (entry.is_directory() && entry.path().filename() == ids["Beta"] && entry.path().parent_path().filename() == "workspaces")
                beta_profile = entry.path();
    }
    ASSERT_FALSE(beta_profile.empty()) << "Beta has no profile folder in the data folder";
    auto holds_crumb = [&] {
        return run("grep -rqa e2e_crumb '" + data.path().string() + "' 2>/dev/null") == 0;
    };
    bool stored = drive->eventually([&] { return run("grep -rqa e2e_crumb '" + beta_profile.string() + "' 2>/dev/null") == 0; });
    EXPECT_TRUE(stored) << "the cookie never reached " << beta_profile;
    drive->skip_events();
    EXPECT_TRUE(drive->call("close_workspace", { { "workspaceId", ids["Beta"] } }).contains("ok"));
    ASSERT_TRUE(drive->wait_event("open-workspaces-changed", json::array(), STEP_LIMIT));
    (void)run("xdotool windowraise " + home_window);
    focus_window("Tovelin");

    // Delete forever: archived first, then the typed name unlocks the button. The card shows its
    // closed-workspace buttons once Home has read the list again after the event.
    ASSERT_TRUE(screen->wait_for(card_button("Beta Renamed", "Archive workspace"), nullptr, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(card_button("Beta Renamed", "Archive workspace")));
    ASSERT_TRUE(screen->wait_for(heading("Archive Beta Renamed?"), nullptr, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on({ { "css", "[role=dialog] button" }, { "text", "Archive" } }));
    ASSERT_TRUE(screen->wait_gone(card("Beta Renamed")));
    ASSERT_TRUE(screen->click_on(button("Archived")));
    ASSERT_TRUE(screen->wait_for(card("Beta Renamed"), nullptr, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(card(std::string("Beta Renamed")) + " button[aria-label='Delete forever']"));
    auto confirm = json { { "css", "[role=dialog] button" }, { "text", "Delete forever" } };
    ASSERT_TRUE(screen->wait_for(confirm, [](json const& at) { return at.value("disabled", false); }, STEP_LIMIT));
    ASSERT_TRUE(screen->type_into("[role=dialog] input[placeholder='Beta Renamed']", "Beta Renamed"));
    ASSERT_TRUE(screen->wait_for(confirm, [](json const& at) { return !at.value("disabled", true); }, STEP_LIMIT));
    shot("grid-09-delete-forever");
    ASSERT_TRUE(screen->click_on(confirm));
    ASSERT_TRUE(screen->wait_gone(card("Beta Renamed"))) << "the deleted workspace is still shown";
    EXPECT_TRUE(row_becomes(ids["Beta"], [](json const& row) { return row.is_null(); })) << "the deleted workspace is still listed";
    // Its profile folder is gone from the data folder, and with it every cookie it kept.
    EXPECT_FALSE(std::filesystem::exists(beta_profile)) << beta_profile << " is still there";
    EXPECT_FALSE(holds_crumb()) << "a cookie of the deleted workspace is left in the data folder";
    ASSERT_TRUE(screen->click_on(button("Active")));
    ASSERT_TRUE(screen->wait_for(card("Alpha"), nullptr, STEP_LIMIT));
    drive->drain(500ms);
    shot("grid-10-after-delete");
}

// The timesheet, reached from a Home card: the period's figures, then the detailed activity where
// recorded time is edited and merged in the real dialogs, each change landing in the journal.
TEST_F(EndToEnd, TimesheetFromHomeEditsAndMergesRecordedTime)
{
    auto ids = start_at_home({ "Acme" });
    ASSERT_EQ(ids.size(), 1U);
    auto const workspace = ids["Acme"];
    auto const category = first_category(*drive, workspace);
    ASSERT_FALSE(category.empty());
    // Three entries of this month, one, two and three hours long, one after the other and ending
    // ten minutes ago: the newest is "Work 2".
    auto const [now, month_start] = month_clock();
    std::int64_t start = now - 6 * 3600 - 600;
    if (start < month_start)
        GTEST_SKIP() << "the month began less than seven hours ago: its timesheet cannot hold the entries yet";
    for (int k = 0; k < 3; ++k) {
        auto added = drive->call("add_time_entry", { { "workspaceId", workspace }, { "categoryId", category }, { "startedAtUnix", start },
                                                     { "durationSeconds", (k + 1) * 3600 }, { "note", fmt::format("Work {}", k) },
                                                     { "projectId", nullptr }, { "account", nullptr } });
        ASSERT_TRUE(added["ok"].is_string()) << added;
        start += (k + 1) * 3600;
    }
    auto entries = [&] {
        std::map<std::string, std::int64_t> by_note;
        auto answer = drive->call("list_time_entries", { { "workspaceId", workspace }, { "startUnix", 0 }, { "endUnix", now + 86400 } });
        for (auto const& row : answer.value("ok", json::array()))
            by_note[row["note"].is_string() ? row["note"].get<std::string>() : ""] = row["durationSeconds"].get<std::int64_t>();
        return by_note;
    };
    ASSERT_EQ(entries().size(), 3U) << drive->call("list_time_entries", { { "workspaceId", workspace }, { "startUnix", 0 }, { "endUnix", now + 86400 } });

    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty());
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    auto card = "[data-workspace-id][aria-label='Acme']";
    ASSERT_TRUE(screen->wait_for(card, nullptr, STEP_LIMIT)) << "Home did not show the workspace";
    ASSERT_TRUE(screen->click_on({ { "css", card + std::string(" button") }, { "text", "Timesheets" } }));
    auto total = "[role=group][aria-label='Total time']";
    auto six_hours = [](json const& at) { return at["text"].get<std::string>().find("6:00:00") != std::string::npos; };
    ASSERT_TRUE(screen->wait_for(total, six_hours, STEP_LIMIT)) << "the timesheet did not show the month's six hours";
    drive->drain(500ms);
    shot("timesheet-01-summary");

    ASSERT_TRUE(screen->click_on(button("Detailed activity")));
    auto row_box = [](int n) { return fmt::format("ul[aria-label='Time entries'] li:nth-child({}) input[type=checkbox]", n); };
    ASSERT_TRUE(screen->wait_for(row_box(3), nullptr, STEP_LIMIT)) << "the detailed activity did not list the entries";
    shot("timesheet-02-detailed");

    // Edit the newest entry's note in the edit dialog.
    ASSERT_TRUE(screen->click_on(row_box(1)));
    ASSERT_TRUE(screen->wait_for(row_box(1), [](json const& at) { return at.value("checked", false); }, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(button("Edit")));
    auto note = "[role=dialog][aria-label='Edit time entry'] input:not([type=datetime-local])";
    ASSERT_TRUE(screen->wait_for(note, [](json const& at) { return at["text"] == "Work 2"; }, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(note));
    ASSERT_TRUE(screen->wait_for(note, [](json const& at) { return at.value("focused", false); }, STEP_LIMIT));
    ASSERT_TRUE(press("ctrl+a"));
    ASSERT_TRUE(type_text("Edited by hand"));
    ASSERT_TRUE(screen->wait_for(note, [](json const& at) { return at["text"] == "Edited by hand"; }, STEP_LIMIT));
    shot("timesheet-03-edit");
    ASSERT_TRUE(screen->click_on({ { "css", "[role=dialog] button" }, { "text", "Save" } }));
    ASSERT_TRUE(screen->wait_gone("[role=dialog]"));
    std::map<std::string, std::int64_t> after_edit;
    (void)drive->eventually([&] { return (after_edit = entries()).contains("Edited by hand"); });
    EXPECT_EQ(after_edit, (std::map<std::string, std::int64_t> { { "Edited by hand", 3 * 3600 }, { "Work 0", 3600 }, { "Work 1", 2 * 3600 } }));

    // Merge the two older entries into one.
    ASSERT_TRUE(screen->wait_for(row_box(3), [](json const& at) { return !at.value("checked", true); }, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(row_box(2)));
    ASSERT_TRUE(screen->wait_for(row_box(2), [](json const& at) { return at.value("checked", false); }, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(row_box(3)));
    ASSERT_TRUE(screen->wait_for(row_box(3), [](json const& at) { return at.value("checked", false); }, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(button("Merge")));
    auto merge = json { { "css", "[role=dialog][aria-label='Merge time entries'] button" }, { "text", "Merge" } };
    ASSERT_TRUE(screen->wait_for(merge, nullptr, STEP_LIMIT));
    shot("timesheet-04-merge");
    ASSERT_TRUE(screen->click_on(merge));
    ASSERT_TRUE(screen->wait_gone("[role=dialog]"));
    std::map<std::string, std::int64_t> after_merge;
    (void)drive->eventually([&] { return (after_merge = entries()).size() == 2; });
    EXPECT_EQ(after_merge, (std::map<std::string, std::int64_t> { { "Edited by hand", 3 * 3600 }, { "Work 0 · Work 1", 3 * 3600 } }));
    ASSERT_TRUE(screen->wait_gone(row_box(3))) << "the list still shows three entries";
    drive->drain(500ms);
    shot("timesheet-05-merged");

    ASSERT_TRUE(screen->click_on("button[aria-label=Back]"));
    ASSERT_TRUE(screen->wait_for(total, six_hours, STEP_LIMIT)) << "the summary did not come back with the same total";
}

TEST_F(EndToEnd, InvoiceFromTheTimesheetBillsThePeriodAndFinalises)
{
    auto ids = start_at_home({ "Acme" });
    ASSERT_EQ(ids.size(), 1U);
    auto const workspace = ids["Acme"];
    auto const category = first_category(*drive, workspace);
    ASSERT_FALSE(category.empty());
    auto rate = drive->call("set_rate", { { "workspaceId", workspace }, { "billRate", 80.0 }, { "costRate", 30.0 } });
    ASSERT_TRUE(rate.contains("ok")) << rate;
    // Two hours of this month, ending ten minutes ago.
    auto const [now, month_start] = month_clock();
    std::int64_t const start = now - 2 * 3600 - 600;
    if (start < month_start)
        GTEST_SKIP() << "the month began less than three hours ago: its period cannot hold the entry yet";
    auto added = drive->call("add_time_entry", { { "workspaceId", workspace }, { "categoryId", category }, { "startedAtUnix", start },
                                                 { "durationSeconds", 2 * 3600 }, { "note", "Design review" },
                                                 { "projectId", nullptr }, { "account", nullptr } });
    ASSERT_TRUE(added["ok"].is_string()) << added;

    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty());
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    auto card = "[data-workspace-id][aria-label='Acme']";
    ASSERT_TRUE(screen->wait_for(card, nullptr, STEP_LIMIT)) << "Home did not show the workspace";
    ASSERT_TRUE(screen->click_on({ { "css", card + std::string(" button") }, { "text", "Timesheets" } }));
    // The period's figures, and the owner's export buttons before "Invoice" (they move it when they come).
    auto two_hours = [](json const& at) { return at["text"].get<std::string>().find("2:00:00") != std::string::npos; };
    ASSERT_TRUE(screen->wait_for("[role=group][aria-label='Total time']", two_hours, STEP_LIMIT)) << "the timesheet did not show the two hours";
    ASSERT_TRUE(screen->wait_for(button("Export"), nullptr, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(button("Invoice")));
    ASSERT_TRUE(screen->wait_for(button("New invoice"), nullptr, STEP_LIMIT)) << "the invoices screen did not open";
    ASSERT_TRUE(screen->wait_for({ { "css", "p" }, { "text", "No invoices yet. Pick a period and create one." } }, nullptr, STEP_LIMIT));
    shot("invoices-01-empty");

    // A new invoice for the current period bills the two hours at the bill rate.
    ASSERT_TRUE(screen->click_on(button("New invoice")));
    auto totals = "dl[aria-label=Totals]";
    auto bills_160 = [](json const& at) { return at["text"].get<std::string>().find("160.00") != std::string::npos; };
    ASSERT_TRUE(screen->wait_for(totals, bills_160, STEP_LIMIT)) << "the draft did not total the period's two hours at 80 an hour";
    drive->drain(500ms);
    shot("invoices-02-draft");

    // Scrolled to its end, the editor keeps its title in view below the way back to the workspaces.
    drive->eval("main", "[...document.querySelectorAll('h1')].find((h) => h.textContent.startsWith('Draft invoice'))"
                        ".closest('.overflow-y-auto').scrollTop = 100000");
    drive->drain(500ms);
    {
        auto at = screen->find({ { "title", { { "css", "h1" }, { "text", "Draft invoice · Acme" } } }, { "back", button("← Workspaces") },
            { "finalise", button("Finalise") } });
        ASSERT_TRUE(at["title"].is_object() && at["back"].is_object() && at["finalise"].is_object()) << at;
        EXPECT_GE(at["title"]["y"].get<int>() - at["title"]["height"].get<int>() / 2, at["back"]["y"].get<int>() + at["back"]["height"].get<int>() / 2)
            << "the title is clipped under the bar: " << at;
        EXPECT_GT(at["finalise"]["y"].get<int>(), at["title"]["y"].get<int>()) << at;
        shot("invoices-02-draft-scrolled");
    }

    // The due date is the one the 30-day terms give, and a date typed by hand replaces it.
    auto const day_after = [&](int days) {
        std::time_t at = now + days * 86'400;
        std::tm local {};
        localtime_r(&at, &local);
        return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    };
    auto due = "input[aria-label='Due date']";
    ASSERT_TRUE(screen->wait_for(due, [&](json const& at) { return at["text"] == day_after(30); }, STEP_LIMIT)) << "the due date is not the terms' date";
    ASSERT_TRUE(screen->click_on(due));
    ASSERT_TRUE(screen->wait_for(due, [](json const& at) { return at.value("focused", false); }, STEP_LIMIT));
    ASSERT_TRUE(press("ctrl+a"));
    auto const typed_due = day_after(45);
    ASSERT_TRUE(type_text(typed_due));
    ASSERT_TRUE(screen->wait_for(due, [&](json const& at) { return at["text"] == typed_due; }, STEP_LIMIT)) << "the typed due date was not taken";

    // Finalising without a seller address asks for it first, and leads to Business details.
    ASSERT_TRUE(screen->click_on(button("Finalise")));
    ASSERT_TRUE(screen->wait_for("[role=alert][aria-label='No seller address']", nullptr, STEP_LIMIT)) << "finalising did not ask for the address";
    ASSERT_TRUE(screen->wait_for(button("Finalise without address"), nullptr, STEP_LIMIT));
    drive->drain(300ms);
    shot("invoices-03-confirm-no-address");
    ASSERT_TRUE(screen->click_on(button("Add business details")));
    // The live preview shows the sample invoice's page as printed: a picture with a page's shape.
    auto page = "img[alt='Live preview - page 1 of 1']";
    auto page_shaped = [](json const& at) { return at.value("height", 0) > at.value("width", 0) && at.value("width", 0) > 100; };
    ASSERT_TRUE(screen->wait_for(page, page_shaped, STEP_LIMIT)) << "the live preview shows no page";
    // Typed with real keys, so only letters of the test keyboard's map: every script surviving into
    // the preview and the PDF is shown by the page and printer tests.
    std::string const address = "12 Harbour Road, Leith EH6 6LX";
    ASSERT_TRUE(screen->type_into("[role=dialog][aria-label='Business details'] textarea", address));
    drive->drain(1s);
    shot("invoices-03-business-details");
    ASSERT_TRUE(screen->click_on({ { "css", "[role=dialog][aria-label='Business details'] button" }, { "text", "Save" } }));
    ASSERT_TRUE(screen->wait_gone("[role=dialog][aria-label='Business details']", STEP_LIMIT));
    ASSERT_TRUE(screen->wait_gone("[role=alert][aria-label='No seller address']", STEP_LIMIT)) << "the address was not taken";
    ASSERT_TRUE(screen->wait_for(button("Finalise invoice"), nullptr, STEP_LIMIT));
    drive->drain(300ms);
    shot("invoices-03-confirm");
    ASSERT_TRUE(screen->click_on(button("Finalise invoice")));
    ASSERT_TRUE(screen->wait_for("article[aria-label=Invoice]", bills_160, STEP_LIMIT)) << "the finalised invoice did not show";
    drive->drain(500ms);
    shot("invoices-04-finalised");

    json finalised;
    (void)drive->eventually([&] {
        auto answer = drive->call("list_invoices", { { "wsId", workspace } });
        if (answer["ok"].is_array() && answer["ok"].size() == 1 && answer["ok"][0].value("status", "") == "finalised")
            finalised = answer["ok"][0];
        return finalised.is_object();
    });
    ASSERT_TRUE(finalised.is_object()) << "the invoice was not finalised";
    EXPECT_EQ(finalised.value("totalMinor", std::int64_t { 0 }), 16000);
    EXPECT_TRUE(finalised["number"].is_string()) << finalised;
    EXPECT_NE(finalised.value("businessSnapshot", "").find(address), std::string::npos) << finalised;
    {
        std::time_t due_at = finalised.value("dueDate", std::int64_t { 0 });
        std::tm local {};
        localtime_r(&due_at, &local);
        EXPECT_EQ(fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday), typed_due);
    }

    // The Home rail's invoices of every workspace list it; the business overview bills the month.
    ASSERT_TRUE(screen->click_on("nav[aria-label='Home rail'] button[aria-label=Invoices]"));
    auto listed = [&](json const& at) { return at["text"].get<std::string>().find(finalised.value("number", "?")) != std::string::npos; };
    ASSERT_TRUE(screen->wait_for("table tbody", listed, STEP_LIMIT)) << "the all-invoices screen did not list the invoice";
    drive->drain(500ms);
    shot("invoices-05-all");
    ASSERT_TRUE(screen->click_on("nav[aria-label='Home rail'] button[aria-label='Business overview']"));
    auto acme_billed = [](json const& at) {
        auto text = at["text"].get<std::string>();
        return text.find("Acme") != std::string::npos && text.find("160") != std::string::npos;
    };
    ASSERT_TRUE(screen->wait_for("section[aria-label='Billable by workspace']", acme_billed, STEP_LIMIT)) << "the business overview did not bill the month";
    drive->drain(500ms);
    shot("invoices-06-business");
}

TEST_F(EndToEnd, CtrlDBookmarksThePageAndTheBookmarksPageListsIt)
{
    auto workspace = open_workspace("E2E Bookmark");
    ASSERT_FALSE(workspace.empty());
    auto window = focus_window("E2E Bookmark");
    ASSERT_FALSE(window.empty()) << "the workspace window is not on the display";
    Toolbar bar(*drive, workspace, window);
    ASSERT_TRUE(bar.wait_for("input[aria-label=Address]", nullptr, 120s)) << "the toolbar never drew its address field";
    auto one = pages.url("/one");
    EXPECT_EQ(drive->call("navigate_workspace", { { "workspaceId", workspace }, { "url", one } })["ok"], nullptr);
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == one && tab["title"] == "E2E Page One"; }))
        << tabs_of(workspace);
    // A click on the page (its link covers it) leads to the second page, which keeps the keyboard.
    ASSERT_TRUE(bar.calibrate()) << "the toolbar view never saw the pointer";
    ASSERT_TRUE(bar.click_page());
    auto two = pages.url("/two");
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == two && tab["title"] == "E2E Page Two"; }))
        << tabs_of(workspace);
    auto bookmarked = [&] { return drive->call("is_bookmarked", { { "workspaceId", workspace }, { "url", two } })["ok"] == true; };
    ASSERT_FALSE(bookmarked());

    // Ctrl+D on the window showing the page: the page is bookmarked under its title.
    ASSERT_TRUE(press("ctrl+d"));
    bool done = drive->eventually(bookmarked);
    if (!done) {
        std::ifstream log(data.path() / "tovelin-debug.log");
        std::string line;
        while (std::getline(log, line))
            if (line.find("menu") != std::string::npos || line.find("shortcut") != std::string::npos || line.find("bookmark") != std::string::npos)
                std::fprintf(stderr, "LOG %s\n", line.c_str());
    }
    ASSERT_TRUE(done) << "Ctrl+D did not bookmark the page";
    auto tree = drive->call("list_bookmark_tree", { { "workspaceId", workspace } })["ok"].dump();
    EXPECT_NE(tree.find("E2E Page Two"), std::string::npos) << tree;

    // Ctrl+Shift+O shows the bookmarks page, which lists it.
    focus_window("E2E Bookmark");
    ASSERT_TRUE(press("ctrl+shift+o"));
    ASSERT_TRUE(active_tab_becomes(workspace, [](json const& tab) { return tab["url"] == "tovelin://bookmarks"; })) << tabs_of(workspace);
    // The page's view is the active tab's, looked up again on each try: the tab row can name the
    // page before its view is there.
    auto lists_it = [&] {
        std::string label;
        for (auto const& tab : tabs_of(workspace))
            if (tab.value("isActive", false))
                label = "tabwv_" + tab["id"].get<std::string>();
        std::replace(label.begin(), label.end(), '-', '_');
        View page(*drive, label, window);
        return page.wait_for({ { "css", "[data-node] span[title]" }, { "text", "E2E Page Two" } }, nullptr, 1s);
    };
    EXPECT_TRUE(drive->eventually(lists_it)) << "the bookmarks page does not list the page";
    drive->drain(1s);
    shot("bookmark-01-listed");
}

// A picture of one window alone, so that its pixels are in the window's own coordinates.
std::filesystem::path window_shot(std::string const& window, std::string const& name)
{
    std::filesystem::path folder = tovelin::testing::built_path(TOVELIN_E2E_SHOTS);
    std::filesystem::create_directories(folder);
    auto file = folder / (name + ".png");
    (void)run(fmt::format("import -window {} '{}' 2>/dev/null", window, file.string()));
    return file;
}

TEST_F(EndToEnd, TheStarPutsThePageOnTheBookmarksBarAndTheWindowMakesRoomForIt)
{
    auto workspace = open_workspace("E2E Star");
    ASSERT_FALSE(workspace.empty());
    auto window = focus_window("E2E Star");
    ASSERT_FALSE(window.empty()) << "the workspace window is not on the display";
    Toolbar bar(*drive, workspace, window);
    ASSERT_TRUE(bar.wait_for("input[aria-label=Address]", nullptr, 120s)) << "the toolbar never drew its address field";
    auto fill = pages.url("/fill");
    EXPECT_EQ(drive->call("navigate_workspace", { { "workspaceId", workspace }, { "url", fill } })["ok"], nullptr);
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == fill && tab["title"] == "E2E Fill"; }))
        << tabs_of(workspace);

    // A web page not bookmarked yet: the star is offered, and an empty bar takes no room.
    std::string const star_off = "button[data-bookmark-star=off]";
    ASSERT_TRUE(bar.wait_for(star_off, [](json const& at) { return !at.value("disabled", true); })) << "the star is not offered";
    EXPECT_TRUE(bar.find({ { "bar", "[data-bookmarks-bar]" } })["bar"].is_null());
    ASSERT_TRUE(bar.calibrate()) << "the toolbar view never saw the pointer";

    // A click on the star bookmarks the page: a note says so, the star fills, the bar shows it.
    ASSERT_TRUE(bar.click_on(star_off));
    EXPECT_TRUE(bar.wait_for(json { { "css", "[role=status]" }, { "text", "Added to the bookmarks bar" } }, nullptr, 10s))
        << "no sign that the bookmark was added";
    shot("star-01-added");
    EXPECT_TRUE(bar.wait_for("button[data-bookmark-star=on]")) << "the star did not fill";
    json const item = { { "css", "[data-bookmarks-bar] button" }, { "text", "E2E Fill" } };
    ASSERT_TRUE(bar.wait_for(item)) << "the bar does not show the bookmark";
    EXPECT_EQ(drive->call("is_bookmarked", { { "workspaceId", workspace }, { "url", fill } })["ok"], true);

    // The window makes room for the bar: the bar is drawn, and the page (one colour edge to edge)
    // begins right under it.
    std::string const page_colour = "#C01F70";
    auto bar_then_page = [&](std::string const& name, json const& at) {
        int const x = at["x"].get<int>();
        int const y = at["y"].get<int>();
        return drive->eventually([&] {
            auto file = window_shot(window, name);
            // The bar's buttons are 24 high in a row of 32: the page starts 16 below a button's middle
            // (looked for further right, past the side strip below the toolbar).
            return pixel_at(file, x, y) != page_colour && pixel_at(file, x + 500, y + 22) == page_colour;
        });
    };
    auto on_bar = bar.find({ { "item", item } })["item"];
    ASSERT_TRUE(on_bar.is_object());
    EXPECT_TRUE(bar_then_page("star-02-bar-above-page", on_bar)) << "the bar is hidden or the page does not start under it";

    // Elsewhere, a click on the bar's bookmark brings the page back in the current tab.
    auto one = pages.url("/one");
    EXPECT_EQ(drive->call("navigate_workspace", { { "workspaceId", workspace }, { "url", one } })["ok"], nullptr);
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == one; })) << tabs_of(workspace);
    EXPECT_TRUE(bar.wait_for(star_off)) << "the star stays filled on a page not bookmarked";
    auto const tab_count = tabs_of(workspace).size();
    ASSERT_TRUE(bar.click_on(item));
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == fill; })) << tabs_of(workspace);
    EXPECT_EQ(tabs_of(workspace).size(), tab_count);

    // The filled star removes the bookmark: the bar goes, and the page moves up into its place.
    // The star asks again for the page just shown: it is clicked once it says so.
    ASSERT_TRUE(bar.wait_for("button[data-bookmark-star=on]")) << "the star is not filled on the bookmarked page";
    ASSERT_TRUE(bar.click_on("button[data-bookmark-star=on]"));
    EXPECT_TRUE(bar.wait_gone("[data-bookmarks-bar]")) << "the bar stayed without bookmarks";
    bool moved_up = drive->eventually(
        [&] { return pixel_at(window_shot(window, "star-03-removed"), on_bar["x"].get<int>() + 500, on_bar["y"].get<int>()) == page_colour; });
    EXPECT_TRUE(moved_up) << "the page did not take the bar's place";
    EXPECT_EQ(drive->call("is_bookmarked", { { "workspaceId", workspace }, { "url", fill } })["ok"], false);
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
        std::string label;
        for (auto const& tab : tabs_of(workspace))
            if (tab.value("isActive", false))
                label = "tabwv_" + tab["id"].get<std::string>();
        std::replace(label.begin(), label.end(), '-', '_');
        page.emplace(*drive, label, window);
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

// A new user's first steps, the way a person takes them: sign up, three workspaces, open one, an
// internal page and then a web page typed into the same tab, find with Ctrl+F typing at once, the
// timer's state and its pause, and back to Home through the Window menu's key and the badge.
TEST_F(EndToEnd, FirstStepsOfANewUser)
{
    std::string const email = "first.steps@x.test";
    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty()) << "the home window is not on the display";
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->wait_for(heading("Sign in")));
    ASSERT_TRUE(screen->click_on(button("Create an account")));
    ASSERT_TRUE(screen->wait_for(heading("Create an account")));
    ASSERT_TRUE(screen->type_into("input[autocomplete=name]", "Fay First"));
    ASSERT_TRUE(screen->type_into("input[type=email]", email));
    ASSERT_TRUE(screen->type_into("input[type=password]", "a long enough password"));
    ASSERT_TRUE(screen->click_on({ { "css", "label" }, { "text", "I accept the terms of service" } }));
    ASSERT_TRUE(screen->click_on(button("Create account")));
    ASSERT_TRUE(screen->wait_for(heading("Check your email")));
    std::string code;
    (void)drive->eventually([&] { return !(code = service.code_for(email)).empty(); });
    ASSERT_FALSE(code.empty());
    ASSERT_TRUE(screen->type_into("input[autocomplete=one-time-code]", code));
    ASSERT_TRUE(press("Return"));

    // Three workspaces: the first from the panel that asks for a Default Workspace, two more from
    // "Add Workspace" (the name typed, Enter creates it).
    auto panel = "[role=dialog][aria-label='Default Workspace']";
    ASSERT_TRUE(screen->wait_for(panel, nullptr, 90s)) << "no panel asking for a Default Workspace";
    ASSERT_TRUE(screen->type_into("[role=dialog][aria-label='Default Workspace'] input[placeholder='My company name']", "Fay Studio"));
    ASSERT_TRUE(screen->click_on(button("Create Workspace")));
    ASSERT_TRUE(screen->wait_gone(panel));
    for (auto const* name : { "Birch Ltd", "Cobalt Co" }) {
        ASSERT_TRUE(screen->click_on(button("Add Workspace")));
        auto name_field = "[role=dialog] input[placeholder='Unnamed Workspace']";
        ASSERT_TRUE(screen->wait_for(name_field, nullptr, STEP_LIMIT)) << "no dialog for " << name;
        ASSERT_TRUE(screen->type_into(name_field, name));
        ASSERT_TRUE(press("Return"));
        ASSERT_TRUE(screen->wait_gone(name_field)) << "the dialog stayed for " << name;
        ASSERT_TRUE(screen->wait_for(fmt::format("[data-workspace-id][aria-label='{}']", name))) << "no card for " << name;
    }
    std::string workspace;
    auto listed = drive->call("list_workspaces");
    for (auto const& row : listed.value("ok", json::array())) {
        if (row["name"] == "Birch Ltd")
            workspace = row["id"];
    }
    ASSERT_FALSE(workspace.empty()) << listed;
    drive->drain(1s);
    shot("first-01-home-three-workspaces");

    // Open Birch Ltd with a click on its card.
    ASSERT_TRUE(screen->click_on("[data-workspace-id][aria-label='Birch Ltd']"));
    auto window = focus_window("Birch Ltd");
    ASSERT_FALSE(window.empty()) << "the workspace window is not on the display";
    Toolbar bar(*drive, workspace, window);
    ASSERT_TRUE(bar.wait_for("input[aria-label=Address]", nullptr, 120s));
    ASSERT_TRUE(bar.calibrate());

    // The window in front records: the toolbar says so, with the category it records.
    auto const state = "[aria-label='Timer state']";
    auto says = [](std::string const& text) { return [text](json const& at) { return at["text"] == text; }; };
    ASSERT_TRUE(bar.wait_for(state, says("Recording"), STEP_LIMIT)) << "the toolbar does not say it records";
    auto category = bar.find({ { "task", "select[aria-label=Task]" } })["task"];
    ASSERT_TRUE(category.is_object());
    EXPECT_FALSE(category["text"].get<std::string>().empty()) << "no category shown for the recording";
    auto status = drive->call("timer_status")["ok"];
    EXPECT_EQ(status["workspaceId"], workspace);
    EXPECT_EQ(status["categoryId"], category["text"]);
    shot("first-02-workspace-recording");

    // An internal page typed into the field: the click selects the old address, so the typing
    // replaces it, and the page opens in a tab of its own.
    auto const address = "input[aria-label=Address]";
    auto type_address = [&](std::string const& text) {
        if (!bar.click_on(address))
            return false;
        if (!bar.wait_for(address, [](json const& at) { return at.value("focused", false) && at.value("selected", false); }, STEP_LIMIT)) {
            ADD_FAILURE() << "the click did not select the whole address";
            return false;
        }
        return type_text(text) && bar.wait_for(address, [&](json const& at) { return at["text"] == text; }, STEP_LIMIT) && press("Return");
    };
    ASSERT_TRUE(type_address("tovelin://rates"));
    ASSERT_TRUE(active_tab_becomes(workspace, [](json const& tab) { return tab["url"] == "tovelin://rates"; })) << tabs_of(workspace);
    auto const tabs_with_rates = tabs_of(workspace).size();
    json rates_position;
    for (auto const& tab : tabs_of(workspace)) {
        if (tab.value("isActive", false))
            rates_position = tab["position"];
    }
    drive->drain(2s);
    shot("first-03-internal-page");

    // A web address typed while that tab shows: it opens in the same tab.
    auto one = pages.url("/one");
    ASSERT_TRUE(type_address(one));
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == one && tab["title"] == "E2E Page One"; }))
        << tabs_of(workspace);
    EXPECT_EQ(tabs_of(workspace).size(), tabs_with_rates) << tabs_of(workspace);
    // The internal page's tab gives its place to the web page (a web view replaces the view of
    // the program's own page, under a new tab id).
    for (auto const& tab : tabs_of(workspace)) {
        if (tab.value("isActive", false)) {
            EXPECT_EQ(tab["position"], rates_position) << "the web address did not open where the internal page was";
        }
        EXPECT_NE(tab["url"], "tovelin://rates") << "the internal page stayed open beside the web page";
    }
    drive->drain(1500ms);
    shot("first-04-web-page-same-tab");

    // Ctrl+F over the page, and the term typed at once: the find bar's field takes it and counts.
    focus_window("Birch Ltd");
    ASSERT_TRUE(press("ctrl+f"));
    auto const find_field = "input[aria-label='Find in page']";
    ASSERT_TRUE(bar.wait_for(find_field, [](json const& at) { return at.value("focused", false); }, STEP_LIMIT)) << "the find bar's field has no focus";
    ASSERT_TRUE(type_text("apple"));
    EXPECT_TRUE(bar.wait_for(find_field, [](json const& at) { return at["text"] == "apple"; }, STEP_LIMIT)) << "the typed term did not reach the find bar";
    EXPECT_TRUE(bar.wait_for("[data-find-result]", [](json const& at) { return at["text"].get<std::string>().ends_with("of 3"); }, STEP_LIMIT));
    shot("first-05-find");
    ASSERT_TRUE(press("Escape"));
    ASSERT_TRUE(bar.wait_gone(find_field));

    // Stop recording with the toolbar's Pause, and start again with Resume.
    ASSERT_TRUE(bar.click_on(button("Pause timer")));
    ASSERT_TRUE(bar.wait_for(state, says("Paused"), STEP_LIMIT));
    EXPECT_EQ(drive->call("timer_status")["ok"]["paused"], true);
    shot("first-06-paused");
    ASSERT_TRUE(bar.click_on(button("Resume timer")));
    ASSERT_TRUE(bar.wait_for(state, says("Recording"), STEP_LIMIT));
    EXPECT_EQ(drive->call("timer_status")["ok"]["tracking"], true);

    // Back to Home: the Window menu's key from the workspace window, then the badge.
    auto focused = [] { return capture("xdotool getwindowfocus 2>/dev/null"); };
    auto home_in_front = [&] { return drive->eventually([&] { return focused() == home_window; }); };
    focus_window("Birch Ltd");
    ASSERT_NE(focused(), home_window);
    ASSERT_TRUE(press("ctrl+shift+h"));
    EXPECT_TRUE(home_in_front()) << "Ctrl+Shift+H did not bring Home forward";
    // The Home window in front stops the recording; the timer stays with Birch Ltd.
    EXPECT_TRUE(bar.wait_for(state, says("Not recording"), STEP_LIMIT));
    drive->drain(1s);
    shot("first-07-home-by-key");
    // Home now lies over the workspace window; the window is raised first, as a click on it would.
    (void)run("xdotool windowraise " + window);
    focus_window("Birch Ltd");
    ASSERT_TRUE(bar.wait_for(state, says("Recording"), STEP_LIMIT));
    ASSERT_NE(focused(), home_window);
    ASSERT_TRUE(bar.click_on("button[aria-label='Back to Home']"));
    EXPECT_TRUE(home_in_front()) << "the badge did not bring Home forward";
    drive->drain(1s);
    shot("first-08-home-by-badge");
}

// A workspace's own pages from its card on Home: the team button opens the team page in the
// workspace's window, where the first invitation makes the workspace a team; the card then offers
// "Manage team", which turns Home to its team view on that team, and the card's menu opens the
// capacity page.
TEST_F(EndToEnd, HomeCardsLeadToTheWorkspacesTeamAndCapacityPages)
{
    auto ids = start_at_home({ "Acme" });
    ASSERT_EQ(ids.size(), 1U);
    auto const workspace = ids["Acme"];
    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty());
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    std::string const card = "[data-workspace-id][aria-label='Acme']";
    auto card_button = [&](std::string const& text) { return json { { "css", card + " button" }, { "text", text } }; };
    ASSERT_TRUE(screen->wait_for(card_button("Add team"))) << "the card has no team button";
    shot("pages-01-card-add-team");

    // The view of the window's active tab, looked up again on each try: the tab row can name the
    // page before its view is there.
    std::string window;
    std::optional<View> page;
    auto page_shows = [&](std::string const& url, json const& selector) {
        if (!active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == url; })) {
            ADD_FAILURE() << url << " is not the active tab: " << tabs_of(workspace);
            return false;
        }
        if (window.empty())
            window = focus_window("Acme");
        return drive->eventually([&] {
            std::string label;
            for (auto const& tab : tabs_of(workspace))
                if (tab.value("isActive", false))
                    label = "tabwv_" + tab["id"].get<std::string>();
            std::replace(label.begin(), label.end(), '-', '_');
            page.emplace(*drive, label, window);
            return page->wait_for(selector, nullptr, 2s);
        });
    };

    ASSERT_TRUE(screen->click_on(card_button("Add team")));
    ASSERT_TRUE(page_shows("tovelin://team", heading("Team of Acme"))) << "the team page did not open";
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(page->calibrate());
    ASSERT_TRUE(page->type_into("input[aria-label='Email address']", "pat.partner@x.test"));
    ASSERT_TRUE(page->click_on(button("Send invitation")));
    ASSERT_TRUE(page->wait_for({ { "css", "li span" }, { "text", "pat.partner@x.test — invited as Member" } })) << "the invitation is not listed";
    drive->drain(500ms);
    shot("pages-02-team-page-invited");

    // Home learns of the invitation with its next read of the memberships.
    (void)run("xdotool windowraise " + home_window);
    focus_window("Tovelin");
    ASSERT_TRUE(screen->wait_for(card_button("Manage team1 invited"))) << "the card does not offer to manage the team";
    ASSERT_TRUE(screen->click_on(card, 3));
    ASSERT_TRUE(screen->wait_for({ { "css", "[role=menu] button" }, { "text", "Capacity" } })) << "the card's menu offers no capacity page";
    shot("pages-03-card-menu");
    ASSERT_TRUE(screen->click_on({ { "css", "[role=menu] button" }, { "text", "Capacity" } }));
    ASSERT_TRUE(page_shows("tovelin://capacity", { { "css", "tbody td > div" }, { "text", "Home User" } })) << "the capacity page does not list the owner";
    drive->drain(500ms);
    shot("pages-04-capacity");

    (void)run("xdotool windowraise " + home_window);
    focus_window("Tovelin");
    ASSERT_TRUE(screen->click_on(card_button("Manage team1 invited")));
    ASSERT_TRUE(screen->wait_for(heading("Teams"))) << "Home did not turn to its team view";
    EXPECT_TRUE(screen->wait_for("select[aria-label=Team]", [&](json const& at) { return at["text"] == workspace; })) << "the team view is not on Acme";
    drive->drain(500ms);
    shot("pages-05-home-team-view");
}

} // namespace
} // namespace tovelin::testing
