#include "support/temp_dir.h"
#include "sync/child_process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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

// Runs a command line; its exit status (-1 when it could not run).
int run(std::string const& command)
{
    int status = std::system(command.c_str());
    return status == -1 ? -1 : WEXITSTATUS(status);
}

std::string capture(std::string const& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe))
            out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' '))
        out.pop_back();
    return out;
}

// The stand-in of the product API and identity service, on a loopback port of its own.
class StandIn {
public:
    StandIn()
        : m_process({ TOVELIN_SERVICE_PROGRAM, "--data", m_folder.path().string(), "--test-mode" }, {}, m_folder / "stderr.txt")
    {
        (void)m_process.read_line(20s);
        std::ifstream in(m_folder / "address");
        std::getline(in, m_base);
    }
    [[nodiscard]] std::string const& base() const { return m_base; }
    [[nodiscard]] std::string code_for(std::string const& email) const
    {
        std::ifstream in(m_folder / "verification-codes.txt");
        std::string address;
        std::string code;
        std::string found;
        while (in >> address >> code) {
            if (address == email)
                found = code;
        }
        return found;
    }

private:
    TempDir m_folder;
    ChildProcess m_process;
    std::string m_base;
};

// Pages on a loopback port: what a person browses to in the tests.
class PageServer {
public:
    PageServer()
    {
        auto page = [](char const* title, char const* body) {
            return fmt::format("<!DOCTYPE html><html><head><title>{}</title></head><body>{}</body></html>", title, body);
        };
        m_server.Get("/one", [this, page](httplib::Request const&, httplib::Response& response) {
            ++m_one_loads;
            // The link covers the whole page, so a click anywhere on the page follows it.
            response.set_content(page("E2E Page One",
                                     "<h1>One</h1><a id='next' href='/two' style='position:fixed;inset:0;display:block'>to two</a>"
                                     "<p>apple pie, apple tart and apple juice</p>"),
                "text/html");
        });
        m_server.Get("/two", [page](httplib::Request const&, httplib::Response& response) {
            response.set_content(page("E2E Page Two", "<h1>Two</h1>"), "text/html");
        });
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~PageServer()
    {
        m_server.stop();
        m_thread.join();
    }
    [[nodiscard]] std::string url(std::string const& path) const { return fmt::format("http://127.0.0.1:{}{}", m_port, path); }
    // How many times "/one" was served.
    [[nodiscard]] int one_loads() const { return m_one_loads.load(); }

private:
    std::atomic<int> m_one_loads { 0 };
    httplib::Server m_server;
    int m_port { 0 };
    std::thread m_thread;
};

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

// `tovelin --drive`: calls answered by id, every event kept in arrival order.
class Drive {
public:
    Drive(std::filesystem::path const& data_dir, std::string const& service, std::filesystem::path const& log)
        : m_child({ TOVELIN_PROGRAM, "--drive", "--data-dir", data_dir.string() },
              { { "TOVELIN_API_URL", service }, { "TOVELIN_IDENTITY_URL", service } }, log)
    {
    }

    json call(std::string const& command, json const& args = json::object(), std::string const& from = "main")
    {
        int id = ++m_next_id;
        m_child.write_line(json { { "id", id }, { "cmd", command }, { "args", args }, { "from", from } }.dump());
        auto answer = read_until([id](json const& line) { return line.value("id", -1) == id; }, 60s);
        if (!answer)
            ADD_FAILURE() << "no answer to " << command;
        return answer.value_or(json::object());
    }

    // The first event (already received or still to come) that matches.
    std::optional<json> wait_event(std::function<bool(json const&)> const& matches, std::chrono::milliseconds timeout = 20s)
    {
        for (std::size_t at = m_seen; at < m_events.size(); ++at) {
            if (matches(m_events[at])) {
                m_seen = at + 1;
                return m_events[at];
            }
        }
        m_seen = m_events.size();
        auto found = read_until([&](json const& line) { return line.contains("event") && matches(line); }, timeout);
        if (found)
            m_seen = m_events.size();
        return found;
    }
    std::optional<json> wait_event(std::string const& name, json const& payload, std::chrono::milliseconds timeout = 20s)
    {
        return wait_event([&](json const& event) { return event["event"] == name && event["payload"] == payload; }, timeout);
    }
    // Forgets the events received so far: a later wait sees only new ones.
    void skip_events()
    {
        drain(100ms);
        m_seen = m_events.size();
    }
    // Reads what has arrived within the time.
    void drain(std::chrono::milliseconds span) { (void)read_until([](json const&) { return false; }, span); }
    [[nodiscard]] std::vector<json> events_since(std::size_t at) const
    {
        return std::vector<json>(m_events.begin() + static_cast<std::ptrdiff_t>(std::min(at, m_events.size())), m_events.end());
    }
    [[nodiscard]] std::size_t event_count() const { return m_events.size(); }

    // Runs a script in a view of the program; it answers through the events it emits.
    json eval(std::string const& label, std::string const& script)
    {
        int id = ++m_next_id;
        m_child.write_line(json { { "id", id }, { "ctl", "eval" }, { "label", label }, { "script", script } }.dump());
        auto answer = read_until([id](json const& line) { return line.value("id", -1) == id; }, 30s);
        if (!answer)
            ADD_FAILURE() << "no answer to eval in " << label;
        return answer.value_or(json::object());
    }

    std::optional<int> quit()
    {
        m_child.write_line(R"({"id":0,"ctl":"quit"})");
        return m_child.wait(30s);
    }

private:
    std::optional<json> read_until(std::function<bool(json const&)> const& matches, std::chrono::milliseconds timeout)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (true) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left <= 0ms)
                return std::nullopt;
            auto line = m_child.read_line(left);
            if (!line)
                return std::nullopt;
            auto parsed = json::parse(*line, nullptr, false);
            if (!parsed.is_object())
                continue;
            if (parsed.contains("event"))
                m_events.push_back(parsed);
            if (matches(parsed))
                return parsed;
        }
    }

    ChildProcess m_child;
    int m_next_id { 0 };
    std::vector<json> m_events;
    std::size_t m_seen { 0 };
};

std::filesystem::path screenshot(std::string const& name)
{
    std::filesystem::path folder = TOVELIN_E2E_SHOTS;
    std::filesystem::create_directories(folder);
    auto file = folder / (name + ".png");
    (void)run("import -window root '" + file.string() + "' 2>/dev/null");
    return file;
}

// A real key press (xdotool, through the X test extension) to the window that has the focus.
bool press(std::string const& keys)
{
    return run("xdotool key --clearmodifiers " + keys) == 0;
}

// A real click at a point of the window, in its own coordinates (for the toolbar's controls).
[[maybe_unused]] bool click(std::string const& window, int x, int y)
{
    return run(fmt::format("xdotool mousemove --window {} {} {} click 1", window, x, y)) == 0;
}

class EndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        if (run("command -v xdotool >/dev/null") != 0)
            GTEST_SKIP() << "needs xdotool";
        ASSERT_FALSE(service.base().empty()) << "the stand-in did not start";
        drive.emplace(data.path(), service.base(), logs / "drive-stderr.txt");
    }
    void TearDown() override
    {
        if (drive) {
            EXPECT_EQ(drive->quit(), 0);
            drive.reset();
        }
    }

    // A new account, signed in, with one workspace whose window is open; answers its id.
    std::string open_workspace(std::string const& name)
    {
        std::string const email = "e2e.user@x.test";
        std::string const password = "a long enough password";
        auto flow = drive->call("sync_sign_up_start", { { "email", email }, { "password", password } });
        EXPECT_TRUE(flow["ok"].is_string()) << flow;
        auto finished = drive->call("sync_sign_up_finish", { { "email", email }, { "password", password }, { "name", "E2E User" },
                                                             { "flowId", flow["ok"] }, { "code", service.code_for(email) }, { "remember", false } });
        EXPECT_TRUE(finished["ok"].is_object()) << finished;
        auto signed_in = drive->call("sync_sign_in", { { "email", email }, { "password", password }, { "remember", false } });
        EXPECT_TRUE(signed_in["ok"].is_object()) << signed_in;
        auto created = drive->call("create_workspace", { { "input", { { "name", name } } } });
        EXPECT_TRUE(created["ok"].is_object()) << created;
        auto id = created["ok"].value("id", std::string());
        auto opened = drive->call("open_workspace", { { "id", id } });
        EXPECT_TRUE(opened.contains("ok")) << opened;
        return id;
    }

    json tabs_of(std::string const& workspace) { return drive->call("get_tabs", { { "workspaceId", workspace } })["ok"]; }

    // Waits until the window's active tab row matches.
    bool active_tab_becomes(std::string const& workspace, std::function<bool(json const&)> const& matches, std::chrono::seconds limit = 30s)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            for (auto const& tab : tabs_of(workspace)) {
                if (tab.value("isActive", false) && matches(tab))
                    return true;
            }
            drive->drain(300ms);
        }
        return false;
    }

    // Gives the X input focus to the workspace window (there is no window manager to do it).
    std::string focus_window(std::string const& title)
    {
        auto id = capture("xdotool search --sync --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
        if (!id.empty())
            (void)run("xdotool windowfocus --sync " + id + " 2>/dev/null");
        return id;
    }

    StandIn service;
    PageServer pages;
    TempDir data;
    TempDir logs;
    std::optional<Drive> drive;
};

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
    EXPECT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == one; })) << tabs_of(workspace);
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
        auto seen = drive->wait_event(std::string(key.event) + "-" + workspace, payload, 10s);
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
    auto one = pages.url("/one");
    drive->call("navigate_workspace", { { "workspaceId", workspace }, { "url", one } });
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == one; }));
    std::string safe = workspace;
    std::replace(safe.begin(), safe.end(), '-', '_');
    auto toolbar = "toolbar_" + safe;

    // GTK states "not fullscreen" on its own while it maps the window; count from here on.
    drive->drain(1s);
    auto const base = manager.requests().size();
    auto wait_requests = [&](std::size_t count) {
        for (int i = 0; i < 100 && manager.requests().size() < base + count; ++i)
            drive->drain(100ms);
        auto all = manager.requests();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(base), all.end());
    };
    // Group fullscreen: native fullscreen on, the page alone on the screen; and back.
    EXPECT_EQ(drive->call("tab_group_fullscreen_toggle", { { "group", workspace } }, toolbar)["ok"], nullptr);
    EXPECT_EQ(wait_requests(1), std::vector<std::string> { "on" });
    drive->drain(1s);
    screenshot("04-group-fullscreen");
    EXPECT_EQ(drive->call("tab_group_fullscreen_toggle", { { "group", workspace } }, toolbar)["ok"], nullptr);
    EXPECT_EQ(wait_requests(2), (std::vector<std::string> { "on", "off" }));
    drive->drain(1s);
    screenshot("05-group-fullscreen-left");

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

// The toolbar view of a workspace window, seen from the test: where its controls are on the
// display, found by asking the page itself, and real clicks and typing on them.
class Toolbar {
public:
    Toolbar(Drive& drive, std::string const& workspace, std::string window)
        : m_drive(drive)
        , m_window(std::move(window))
    {
        std::string safe = workspace;
        std::replace(safe.begin(), safe.end(), '-', '_');
        m_label = "toolbar_" + safe;
    }
    [[nodiscard]] std::string const& label() const { return m_label; }

    // Where the view's top left corner lies in the window: the pointer is moved down the window
    // until the view reports a pointer move, in its own coordinates.
    bool calibrate()
    {
        int nonce = ++m_nonce;
        m_drive.eval(m_label, fmt::format("document.addEventListener('mousemove', (e) => window.__TOVELIN__.emit('e2e-pointer', "
                                          "{{ nonce: {}, x: Math.round(e.clientX), y: Math.round(e.clientY) }}), {{ once: true }})",
                         nonce));
        for (int y = 2; y < 400; y += 6) {
            int const x = 300 + y % 2;
            (void)run(fmt::format("xdotool mousemove --window {} {} {}", m_window, x, y));
            auto seen = m_drive.wait_event([&](json const& event) { return event["event"] == "e2e-pointer" && event["payload"].value("nonce", 0) == nonce; }, 200ms);
            if (seen) {
                m_offset_x = x - (*seen)["payload"]["x"].get<int>();
                m_offset_y = y - (*seen)["payload"]["y"].get<int>();
                return true;
            }
        }
        return false;
    }

    // The centre (window coordinates) and text of each selector's first element, or null; and the
    // view's own size as "view".
    json find(json const& selectors)
    {
        int nonce = ++m_nonce;
        auto script = fmt::format(
            "(() => {{ const out = {{ nonce: {}, view: {{ width: innerWidth, height: innerHeight }} }};"
            " for (const [key, selector] of Object.entries({})) {{"
            "  const element = document.querySelector(selector);"
            "  if (!element) {{ out[key] = null; continue; }}"
            "  const r = element.getBoundingClientRect();"
            "  out[key] = {{ x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), width: Math.round(r.width),"
            "               text: (element.value !== undefined ? element.value : element.textContent) || '' }}; }}"
            " window.__TOVELIN__.emit('e2e-layout', out); }})()",
            nonce, selectors.dump());
        m_drive.eval(m_label, script);
        auto seen = m_drive.wait_event([&](json const& event) { return event["event"] == "e2e-layout" && event["payload"].value("nonce", 0) == nonce; }, 10s);
        if (!seen)
            return json::object();
        auto out = (*seen)["payload"];
        for (auto& [key, value] : out.items()) {
            if (value.is_object() && value.contains("x") && key != "view") {
                value["x"] = value["x"].get<int>() + m_offset_x;
                value["y"] = value["y"].get<int>() + m_offset_y;
            }
        }
        return out;
    }

    // A real click on the element, when it is shown with a size.
    bool click_on(std::string const& selector)
    {
        auto at = find({ { "target", selector } })["target"];
        if (!at.is_object() || at["width"].get<int>() <= 0)
            return false;
        return click(m_window, at["x"].get<int>(), at["y"].get<int>());
    }
    // A real click on the page below the bar (the window's content under the toolbar view).
    bool click_page()
    {
        auto view = find(json::object())["view"];
        if (!view.is_object())
            return false;
        return click(m_window, m_offset_x + view["width"].get<int>() / 2, m_offset_y + view["height"].get<int>() + 150);
    }

private:
    Drive& m_drive;
    std::string m_window;
    std::string m_label;
    int m_nonce { 0 };
    int m_offset_x { 0 };
    int m_offset_y { 0 };
};

// Real typing (xdotool) into whatever has the keyboard focus.
bool type_text(std::string const& text)
{
    return run("xdotool type --delay 25 '" + text + "'") == 0;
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
    // The bar renders once its rows arrive; then it knows where it is in the window.
    drive->drain(2s);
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
    auto tab_count_becomes = [&](std::size_t count) {
        for (int i = 0; i < 60; ++i) {
            if (tabs_of(workspace).size() == count)
                return true;
            drive->drain(250ms);
        }
        return false;
    };
    // The address field shows the active tab's address (a display form may drop the scheme).
    auto field_shows = [&](std::string const& url) {
        auto bare = url.substr(url.find("//") + 2);
        std::string text;
        for (int i = 0; i < 40; ++i) {
            auto seen = bar.find({ { "field", "input[aria-label=Address]" } });
            text = seen["field"].is_object() ? seen["field"]["text"].get<std::string>() : "";
            if (text.find(bare) != std::string::npos)
                return true;
            drive->drain(250ms);
        }
        ADD_FAILURE() << "the address field shows '" << text << "', not " << url;
        return false;
    };

    // 1. An address typed into the field and submitted with Enter.
    // The field holds the start page's address; the click that focuses it selects all of it, so
    // the typing replaces it.
    ASSERT_TRUE(bar.click_on("input[aria-label=Address]"));
    drive->drain(300ms);
    ASSERT_TRUE(type_text(one));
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
    for (int i = 0; i < 80 && pages.one_loads() == loads; ++i)
        drive->drain(250ms);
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
    ASSERT_TRUE(active_tab_becomes(workspace, [&](json const& tab) { return tab["url"] == one; })) << tabs_of(workspace);
    EXPECT_TRUE(field_shows(one));
    drive->drain(1500ms);
    screenshot("toolbar-08-reopened");

    // 9. Ctrl+F opens the find bar; the typed term is counted in the page and the bar says so.
    focus_window("E2E Toolbar");
    drive->skip_events();
    ASSERT_TRUE(press("ctrl+f"));
    ASSERT_TRUE(drive->wait_event("find-open-" + workspace, nullptr, 10s));
    drive->drain(500ms);
    ASSERT_TRUE(bar.click_on("input[aria-label='Find in page']"));
    drive->drain(300ms);
    ASSERT_TRUE(type_text("apple"));
    auto counted = drive->wait_event([](json const& event) { return event["event"] == "find-state" && event["payload"].value("count", -1) == 3; }, 15s);
    EXPECT_TRUE(counted) << "no find-state event with three matches";
    std::string result;
    for (int i = 0; i < 40 && !result.ends_with("of 3"); ++i) {
        auto seen = bar.find({ { "result", "[data-find-result]" } });
        result = seen["result"].is_object() ? seen["result"]["text"].get<std::string>() : "";
        if (!result.ends_with("of 3"))
            drive->drain(250ms);
    }
    EXPECT_TRUE(result.ends_with("of 3")) << "the find bar shows '" << result << "'";
    screenshot("toolbar-09-find");

    // 10. F11 makes the window fullscreen and F11 again leaves; the tabs stay as they were.
    drive->drain(500ms);
    auto const base = manager.requests().size();
    auto wait_requests = [&](std::size_t count) {
        for (int i = 0; i < 100 && manager.requests().size() < base + count; ++i)
            drive->drain(100ms);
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

} // namespace
} // namespace tovelin::testing
