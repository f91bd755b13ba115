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
        m_server.Get("/one", [page](httplib::Request const&, httplib::Response& response) {
            response.set_content(page("E2E Page One", "<h1>One</h1><a id='next' href='/two'>to two</a>"), "text/html");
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

private:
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

} // namespace
} // namespace tovelin::testing
