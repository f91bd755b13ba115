#pragma once

// What every end-to-end test stands on: the real program (`tovelin --drive`) with a fresh data
// folder against the local stand-in service, real GTK windows and web views on the virtual display,
// real key presses and clicks, and screenshots kept in the build folder (screenshots/ beside each
// test binary).

#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "sync/child_process.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tovelin::testing {

using namespace std::chrono_literals;
using nlohmann::json;

// How long a step may take before it counts as not done. The suite runs beside builds and other
// suites, where a page can take many seconds to take keys or to paint; each wait ends as soon as
// the state it checks is there, so a long limit costs nothing on a quiet machine.
inline constexpr std::chrono::seconds STEP_LIMIT { 90 };

// Runs a command line; its exit status (-1 when it could not run).
inline int run(std::string const& command)
{
    int status = std::system(command.c_str());
    return status == -1 ? -1 : WEXITSTATUS(status);
}

inline std::string capture(std::string const& command)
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

// The stand-in of the product API and identity service, on a loopback port of its own; with
// `accounting`, the accounting packages' APIs too (switched on, as scripts/run starts it).
class StandIn {
public:
    explicit StandIn(bool accounting = false)
        : m_process(arguments(m_folder.path(), accounting), {}, m_folder / "stderr.txt")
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
    static std::vector<std::string> arguments(std::filesystem::path const& folder, bool accounting)
    {
        std::vector<std::string> out { tovelin::testing::built_path(TOVELIN_SERVICE_PROGRAM), "--data", folder.string(), "--test-mode" };
        if (accounting)
            out.emplace_back("--accounting");
        return out;
    }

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
        // A page painted edge to edge in one colour: where it shows, the page's view lies.
        m_server.Get("/fill", [page](httplib::Request const&, httplib::Response& response) {
            response.set_content(page("E2E Fill", "<div style='position:fixed;inset:0;background:#c01f70'></div>"), "text/html");
        });
        m_server.Get("/crumb", [page](httplib::Request const&, httplib::Response& response) {
            response.set_header("Set-Cookie", "e2e_crumb=kept-for-an-hour; Max-Age=3600; Path=/");
            response.set_content(page("E2E Crumb", "<h1>Crumb</h1>"), "text/html");
        });
        // A sign-in form whose user field covers the top of the page (a click anywhere there lands
        // in it); the page's title tells what its two fields hold once both are filled.
        m_server.Get("/login", [](httplib::Request const&, httplib::Response& response) {
            response.set_content("<!DOCTYPE html><html><head><title>Sign in</title></head><body style='margin:0'>"
                                 "<form action='/login' method='get'>"
                                 "<input id='u' name='user' autocomplete='username' style='display:block;width:100%;height:300px;font-size:40px'>"
                                 "<input id='p' name='pass' type='password' autocomplete='current-password' style='display:block;width:100%;height:60px'>"
                                 "<button type='submit'>Sign in</button></form><script>"
                                 "var u=document.getElementById('u'),p=document.getElementById('p');"
                                 "function seen(){if(u.value&&p.value)document.title='filled '+u.value+' '+p.value;}"
                                 "u.addEventListener('input',seen);p.addEventListener('input',seen);"
                                 "u.addEventListener('focus',function(){if(!u.value)document.title='Sign in: user';});</script></body></html>",
                "text/html");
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

// `tovelin --drive`: calls answered by id, every event kept in arrival order.
class Drive {
public:
    // `config_home` stands for the user's settings folder, where other browsers' profiles are found.
    // With `accounting`, the accounting packages' API hosts are the stand-in too.
    // With `display`, the program's windows go to that X display rather than the test's own.
    Drive(std::filesystem::path const& data_dir, std::string const& service, std::filesystem::path const& config_home, std::filesystem::path const& log,
        bool accounting = false, std::optional<std::string> const& display = std::nullopt)
        : m_child({ tovelin::testing::built_path(TOVELIN_PROGRAM), "--drive", "--data-dir", data_dir.string() }, environment(service, config_home, accounting, display),
              log)
    {
    }

    json call(std::string const& command, json const& args = json::object(), std::string const& from = "main")
    {
        int id = ++m_next_id;
        m_child.write_line(json { { "id", id }, { "cmd", command }, { "args", args }, { "from", from } }.dump());
        auto answer = read_until([id](json const& line) { return line.value("id", -1) == id; }, STEP_LIMIT);
        if (!answer)
            ADD_FAILURE() << "no answer to " << command;
        return answer.value_or(json::object());
    }

    // The first event (already received or still to come) that matches.
    std::optional<json> wait_event(std::function<bool(json const&)> const& matches, std::chrono::milliseconds timeout = STEP_LIMIT)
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
    std::optional<json> wait_event(std::string const& name, json const& payload, std::chrono::milliseconds timeout = STEP_LIMIT)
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
    // Asks `done` again, reading what arrives meanwhile, until it holds or the limit has passed.
    bool eventually(std::function<bool()> const& done, std::chrono::milliseconds limit = STEP_LIMIT, std::chrono::milliseconds every = 250ms)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            drain(every);
        }
        return true;
    }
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
        auto answer = read_until([id](json const& line) { return line.value("id", -1) == id; }, STEP_LIMIT);
        if (!answer)
            ADD_FAILURE() << "no answer to eval in " << label;
        return answer.value_or(json::object());
    }

    [[nodiscard]] int pid() const { return m_child.pid(); }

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

    static std::map<std::string, std::string> environment(
        std::string const& service, std::filesystem::path const& config_home, bool accounting, std::optional<std::string> const& display)
    {
        std::map<std::string, std::string> out { { "TOVELIN_API_URL", service }, { "TOVELIN_IDENTITY_URL", service },
            { "XDG_CONFIG_HOME", config_home.string() } };
        if (display)
            out["DISPLAY"] = *display;
        if (accounting) {
            for (auto const* package : { "XERO", "QUICKBOOKS", "QUICKBOOKS_SANDBOX", "FREEAGENT", "FREEAGENT_SANDBOX", "ZOHO" })
                out[fmt::format("TOVELIN_{}_API_URL", package)] = service;
        }
        return out;
    }

    ChildProcess m_child;
    int m_next_id { 0 };
    std::vector<json> m_events;
    std::size_t m_seen { 0 };
};

inline std::filesystem::path screenshot(std::string const& name)
{
    std::filesystem::path folder = tovelin::testing::built_path(TOVELIN_E2E_SHOTS);
    std::filesystem::create_directories(folder);
    auto file = folder / (name + ".png");
    (void)run("import -window root '" + file.string() + "' 2>/dev/null");
    return file;
}

// Whether the picture shows something drawn: a blank or one-colour screen has no spread of shades.
inline bool looks_drawn(std::filesystem::path const& file)
{
    auto deviation = capture("convert '" + file.string() + "' -format '%[fx:standard_deviation]' info: 2>/dev/null");
    return !deviation.empty() && std::atof(deviation.c_str()) > 0.02;
}

// The colour of one pixel of a screenshot, as "#RRGGBB".
inline std::string pixel_at(std::filesystem::path const& file, int x, int y)
{
    auto colour = capture(fmt::format("convert '{}' -format '%[hex:p{{{},{}}}]' info: 2>/dev/null", file.string(), x, y));
    while (!colour.empty() && std::isspace(static_cast<unsigned char>(colour.back())))
        colour.pop_back();
    return "#" + colour.substr(0, 6);
}

// Where a window lies on the screen and how large it is, as the X server has it.
struct Geometry {
    int x { -1 };
    int y { -1 };
    int width { 0 };
    int height { 0 };
};
inline Geometry geometry_of(std::string const& window)
{
    Geometry at;
    auto text = capture("xdotool getwindowgeometry " + window + " 2>/dev/null");
    (void)std::sscanf(text.c_str(), " Window %*s Position: %d,%d (screen: %*d) Geometry: %dx%d", &at.x, &at.y, &at.width, &at.height);
    return at;
}

// A real key press (xdotool, through the X test extension) to the window that has the focus.
inline bool press(std::string const& keys)
{
    return run("xdotool key --clearmodifiers " + keys) == 0;
}

// A real click at a point of the window, in its own coordinates (for the toolbar's controls); the
// third button opens a context menu.
inline bool click(std::string const& window, int x, int y, int button = 1)
{
    return run(fmt::format("xdotool mousemove --window {} {} {} click {}", window, x, y, button)) == 0;
}

// A real pointer press with the first button at a point of the window, moves in steps (as a hand
// makes them) and the release.
inline bool press_at(std::string const& window, int x, int y)
{
    return run(fmt::format("xdotool mousemove --window {} {} {} mousedown 1", window, x, y)) == 0;
}
inline void move_in_steps(std::string const& window, int from_x, int from_y, int to_x, int to_y)
{
    int const steps = 12;
    for (int i = 1; i <= steps; ++i) {
        std::this_thread::sleep_for(30ms);
        (void)run(fmt::format("xdotool mousemove --window {} {} {}", window, from_x + (to_x - from_x) * i / steps, from_y + (to_y - from_y) * i / steps));
    }
}
inline bool release() { return run("xdotool mouseup 1") == 0; }

class EndToEnd : public ::testing::Test {
protected:
    // With `accounting`, the stand-in serves the accounting packages and the program is pointed at it.
    explicit EndToEnd(bool accounting = false)
        : service(accounting)
        , m_accounting(accounting)
    {
    }
    void SetUp() override
    {
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs a display (run under xvfb-run)";
        if (run("command -v xdotool >/dev/null") != 0)
            GTEST_SKIP() << "needs xdotool";
        ASSERT_FALSE(service.base().empty()) << "the stand-in did not start";
        drive.emplace(data.path(), service.base(), config.path(), logs / "drive-stderr.txt", m_accounting);
    }
    // Quits the program and starts it again on the same data folder.
    void restart()
    {
        EXPECT_EQ(drive->quit(), 0);
        drive.reset();
        drive.emplace(data.path(), service.base(), config.path(), logs / "drive-stderr-2.txt", m_accounting);
    }
    void TearDown() override
    {
        if (HasFailure())
            (void)screenshot(std::string("failure-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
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
    // The label of the view of the workspace's active tab ("tabwv_" and its id), empty while none is.
    std::string active_tab_view(std::string const& workspace)
    {
        std::string label;
        for (auto const& tab : tabs_of(workspace))
            if (tab.value("isActive", false))
                label = "tabwv_" + tab["id"].get<std::string>();
        std::replace(label.begin(), label.end(), '-', '_');
        return label;
    }

    // Waits until the window's active tab row matches.
    bool active_tab_becomes(std::string const& workspace, std::function<bool(json const&)> const& matches, std::chrono::seconds limit = STEP_LIMIT)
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

    // A remembered new account with these workspaces, the first its Default Workspace, and the
    // program started again, so that it opens at Home. Answers the ids by name (empty on failure).
    std::map<std::string, std::string> start_at_home(std::vector<std::string> const& names)
    {
        std::string const email = "home.e2e@x.test";
        std::string const password = "a long enough password";
        auto flow = drive->call("sync_sign_up_start", { { "email", email }, { "password", password } });
        EXPECT_TRUE(flow["ok"].is_string()) << flow;
        auto finished = drive->call("sync_sign_up_finish", { { "email", email }, { "password", password }, { "name", "Home User" },
                                                             { "flowId", flow["ok"] }, { "code", service.code_for(email) }, { "remember", true } });
        EXPECT_TRUE(finished["ok"].is_object()) << finished;
        std::map<std::string, std::string> ids;
        for (auto const& name : names) {
            auto id = drive->call("create_workspace", { { "input", { { "name", name } } } })["ok"].value("id", std::string());
            if (id.empty())
                return {};
            ids[name] = id;
        }
        if (!names.empty()) {
            EXPECT_EQ(drive->call("account_pref_set", { { "key", "org_workspace_id" }, { "value", ids[names[0]] } })["ok"], nullptr);
        }
        restart();
        return ids;
    }

    // Waits until the workspace's row in "list_workspaces" (null when it is not listed) matches;
    // the last answer is reported when it never does.
    bool row_becomes(std::string const& id, std::function<bool(json const&)> const& matches, std::chrono::seconds limit = STEP_LIMIT)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        json answer;
        while (std::chrono::steady_clock::now() < deadline) {
            answer = drive->call("list_workspaces");
            if (answer.contains("ok") && answer["ok"].is_array()) {
                json row;
                for (auto const& each : answer["ok"])
                    if (each["id"] == id)
                        row = each;
                if (matches(row))
                    return true;
            }
            drive->drain(250ms);
        }
        ADD_FAILURE() << "list_workspaces answered " << answer;
        return false;
    }

    // Gives the X input focus to the workspace window (there is no window manager to do it).
    // A search can fail while other windows come and go (xdotool gives up on a window destroyed
    // under it), so it is asked again until the window is there.
    std::string focus_window(std::string const& title)
    {
        std::string id;
        auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
        while (std::chrono::steady_clock::now() < deadline) {
            id = capture("xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | head -n 1");
            if (!id.empty())
                break;
            if (drive)
                drive->drain(250ms);
            else
                std::this_thread::sleep_for(250ms);
        }
        if (!id.empty())
            (void)run("xdotool windowfocus --sync " + id + " 2>/dev/null");
        return id;
    }

    StandIn service;
    PageServer pages;
    TempDir data;
    TempDir config;
    TempDir logs;
    std::optional<Drive> drive;

private:
    bool m_accounting;
};

// Real typing (xdotool) into whatever has the keyboard focus.
inline bool type_text(std::string const& text)
{
    return run("xdotool type --delay 25 '" + text + "'") == 0;
}

// A web view of the program seen from the test: where its controls are on the display, found by
// asking the page itself, and real clicks and typing on them.
class View {
public:
    View(Drive& drive, std::string label, std::string window)
        : m_drive(drive)
        , m_window(std::move(window))
        , m_label(std::move(label))
    {
    }
    [[nodiscard]] std::string const& label() const { return m_label; }
    [[nodiscard]] std::string const& window() const { return m_window; }

    // Where the view's top left corner lies in the window: the pointer is moved down the window
    // until the view reports a pointer move, in its own coordinates. Under load that report can
    // come while the pointer is already further on, so the offset is taken from a second report
    // made while the pointer stays put inside the view. A busy page arms its listener and reports
    // moves seconds late: each listener is known to be armed before the pointer moves for it.
    bool calibrate()
    {
        auto listen = [&] {
            auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
            int nonce = 0;
            do {
                nonce = ++m_nonce;
                m_drive.eval(m_label, fmt::format("document.addEventListener('mousemove', (e) => window.__TOVELIN__.emit('e2e-pointer', "
                                                  "{{ nonce: {0}, x: Math.round(e.clientX), y: Math.round(e.clientY) }}), {{ once: true }});"
                                                  " window.__TOVELIN__.emit('e2e-armed', {{ nonce: {0} }})",
                                 nonce));
                if (m_drive.wait_event([&](json const& event) { return event["event"] == "e2e-armed" && event["payload"].value("nonce", 0) == nonce; }, 10s))
                    break;
            } while (std::chrono::steady_clock::now() < deadline);
            return nonce;
        };
        auto seen_for = [&](int nonce, std::chrono::milliseconds limit) {
            return m_drive.wait_event([&](json const& event) { return event["event"] == "e2e-pointer" && event["payload"].value("nonce", 0) == nonce; }, limit);
        };
        int nonce = listen();
        int x = 0;
        int y = 0;
        bool inside = false;
        for (int step = 2; step < 400 && !inside; step += 6) {
            x = 300 + step % 2;
            y = step;
            (void)run(fmt::format("xdotool mousemove --window {} {} {}", m_window, x, y));
            inside = seen_for(nonce, 200ms).has_value();
        }
        // The pointer went no further than the last point: a move reported late was inside the
        // view, and so is that point (the view fills the window below its top).
        if (!inside && !seen_for(nonce, STEP_LIMIT))
            return false;
        // Inside the view: nudge the pointer by one point and back until a move is reported.
        for (int i = 0; i < 6; ++i) {
            int const again = listen();
            int const nx = x + (i % 2 == 0 ? 1 : 0);
            (void)run(fmt::format("xdotool mousemove --window {} {} {}", m_window, nx, y));
            if (auto seen = seen_for(again, 30s)) {
                m_offset_x = nx - (*seen)["payload"]["x"].get<int>();
                m_offset_y = y - (*seen)["payload"]["y"].get<int>();
                return true;
            }
        }
        return false;
    }

    // The centre (window coordinates) and text of each selector's first element, or null; and the
    // view's own size as "view". A selector is a CSS selector, or {"css", "text"} for the first
    // element matching the CSS whose trimmed text is exactly that text. A checkbox also gives
    // "checked".
    // An answer to an earlier read of the same selectors counts too when `accept_from` names the
    // first of them: a busy page can answer a read after the next one was sent.
    json find(json const& selectors, std::chrono::milliseconds timeout = STEP_LIMIT, int accept_from = 0)
    {
        int nonce = ++m_nonce;
        int const oldest = accept_from > 0 ? accept_from : nonce;
        auto script = fmt::format(
            "(() => {{ const out = {{ nonce: {}, view: {{ width: innerWidth, height: innerHeight }} }};"
            " for (const [key, selector] of Object.entries({})) {{"
            "  const element = typeof selector === 'string' ? document.querySelector(selector)"
            "    : [...document.querySelectorAll(selector.css)].find((e) => (e.textContent || '').trim() === selector.text);"
            "  if (!element) {{ out[key] = null; continue; }}"
            "  const r = element.getBoundingClientRect();"
            "  out[key] = {{ x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), width: Math.round(r.width), height: Math.round(r.height),"
            "               text: (element.matches('input, textarea, select') ? element.value : element.textContent) || '' }};"
            "  if (element.type === 'checkbox') out[key].checked = element.checked;"
            "  out[key].focused = document.activeElement === element && document.hasFocus();"
            "  if (element.matches('input, textarea')) out[key].selected = element.selectionStart === 0 && element.selectionEnd === element.value.length;"
            "  if ('disabled' in element) out[key].disabled = element.disabled; }}"
            " window.__TOVELIN__.emit('e2e-layout', out); }})()",
            nonce, selectors.dump());
        // A view that is not there (yet) answers at once with an error: nothing to wait for.
        if (!m_drive.eval(m_label, script).contains("ok"))
            return json::object();
        auto seen = m_drive.wait_event([&](json const& event) {
            if (event["event"] != "e2e-layout")
                return false;
            auto const at = event["payload"].value("nonce", 0);
            return at >= oldest && at <= nonce;
        }, timeout);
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

    // A real click on the element, when it is shown with a size; one below or above the visible
    // part of the page is scrolled to first, as a person would.
    bool click_on(json const& selector, int button = 1)
    {
        json found;
        json at;
        int const first = m_nonce + 1;
        auto shown = [&] {
            found = find({ { "target", selector } }, 10s, first);
            at = found["target"];
            return at.is_object() && at["width"].get<int>() > 0;
        };
        if (!m_drive.eventually(shown))
            return false;
        int const y = at["y"].get<int>() - m_offset_y;
        if (y < 0 || y >= found["view"].value("height", 0)) {
            m_drive.eval(m_label, fmt::format("(() => {{ const s = {}; const e = typeof s === 'string' ? document.querySelector(s)"
                                              " : [...document.querySelectorAll(s.css)].find((x) => (x.textContent || '').trim() === s.text);"
                                              " if (e) e.scrollIntoView({{ block: 'center' }}); }})()",
                                              selector.dump()));
            m_drive.drain(300ms);
            at = find({ { "target", selector } })["target"];
            if (!at.is_object() || at["width"].get<int>() <= 0)
                return false;
        }
        // xdotool jumps where a hand would move across: the tooltip of the control clicked last
        // (drawn just below the pointer, over the next button of a column) would take the click.
        // The pointer first leaves the page, which withdraws that tooltip, as moving a hand does.
        (void)run(fmt::format("xdotool mousemove --window {} 1 1", m_window));
        m_drive.drain(250ms);
        return click(m_window, at["x"].get<int>(), at["y"].get<int>(), button);
    }
    // Waits until the element is there and `matches` its entry (by default: it is shown).
    bool wait_for(json const& selector, std::function<bool(json const&)> const& matches = nullptr, std::chrono::seconds limit = STEP_LIMIT)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        int const first = m_nonce + 1;
        while (std::chrono::steady_clock::now() < deadline) {
            // A read sent while the page was still being replaced is never answered: asked again.
            auto at = find({ { "target", selector } }, 10s, first)["target"];
            if (at.is_object() && at["width"].get<int>() > 0 && (!matches || matches(at)))
                return true;
            m_drive.drain(250ms);
        }
        return false;
    }
    // A real click on the field and real typing into it; done once the field holds the text (the
    // page takes the key presses in a moment after they were sent; under load, many seconds).
    bool type_into(json const& selector, std::string const& text)
    {
        // A click that lands before a busy page takes input is lost: it is given again.
        bool focused = false;
        for (int attempt = 0; attempt < 3 && !focused; ++attempt) {
            if (!click_on(selector)) {
                ADD_FAILURE() << "could not click " << selector;
                return false;
            }
            focused = wait_for(selector, [](json const& at) { return at.value("focused", false); }, 30s);
        }
        if (!focused) {
            ADD_FAILURE() << "the click on " << selector << " did not focus it";
            return false;
        }
        if (!type_text(text))
            return false;
        json last;
        if (wait_for(selector, [&](json const& at) { last = at["text"]; return at["text"] == text; }))
            return true;
        ADD_FAILURE() << selector << " holds " << last << " after typing \"" << text << "\"";
        return false;
    }
    // Waits until no element matches (or none is shown).
    bool wait_gone(json const& selector, std::chrono::seconds limit = STEP_LIMIT)
    {
        auto deadline = std::chrono::steady_clock::now() + limit;
        int const first = m_nonce + 1;
        while (std::chrono::steady_clock::now() < deadline) {
            auto out = find({ { "target", selector } }, 10s, first);
            if (out.contains("target") && (out["target"].is_null() || out["target"]["width"].get<int>() <= 0))
                return true;
            m_drive.drain(250ms);
        }
        return false;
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

// The home window's view, ready for real clicks once its page answers and knows where it lies.
inline std::optional<View> home_view(Drive& drive, std::string const& window)
{
    View view(drive, "main", window);
    if (!view.wait_for("#root > *", nullptr, STEP_LIMIT) || !view.calibrate())
        return std::nullopt;
    return view;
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

inline json heading(json const& text) { return { { "css", "h1, h2" }, { "text", text } }; }
inline json button(json const& text) { return { { "css", "button" }, { "text", text } }; }

// Unix seconds now, and the local midnight that began this month (time placed before it would fall
// into last month's period).
inline std::pair<std::int64_t, std::int64_t> month_clock()
{
    auto const now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::time_t today = now;
    std::tm local {};
    localtime_r(&today, &local);
    local.tm_mday = 1;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    return { now, static_cast<std::int64_t>(std::mktime(&local)) };
}

// The id of the workspace's first time category, empty (with the answer reported) when none.
inline std::string first_category(Drive& drive, std::string const& workspace)
{
    auto categories = drive.call("list_categories", { { "workspaceId", workspace } });
    if (!categories["ok"].is_array() || categories["ok"].empty()) {
        ADD_FAILURE() << categories;
        return {};
    }
    return categories["ok"][0]["id"].get<std::string>();
}

// A screenshot that must show a drawn screen. A window just opened on a busy machine may take a
// few seconds to paint, so the picture is taken again until it shows something or time is up.
inline void shot(std::string const& name)
{
    auto until = std::chrono::steady_clock::now() + STEP_LIMIT;
    auto file = screenshot(name);
    while (!looks_drawn(file) && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(250ms);
        file = screenshot(name);
    }
    EXPECT_TRUE(looks_drawn(file)) << file << " is blank";
}

} // namespace tovelin::testing
