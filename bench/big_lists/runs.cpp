#include "big_lists/big_lists.h"

namespace big_lists {

// The tab's label, from its load of an empty page.
std::optional<std::string> blank_tab(Child& child, std::size_t from)
{
    std::optional<std::pair<std::string, double>> done;
    child.wait([&] { return (done = next_load(child, "tabwv_", from, [](auto const&) { return true; })).has_value(); });
    if (!done)
        return std::nullopt;
    return done->first;
}

// The prefix of the label of the view a screen is shown in.
std::string view_prefix(Screen const& screen) { return screen.view_prefix.empty() ? std::string("tabwv_") : screen.view_prefix; }

// A page's scripts report through the bridge our own pages have; a web page, which has none,
// through its title (TITLE_EVENT and the event as JSON).
constexpr char const* TITLE_EVENT = "bench-event ";
constexpr char const* REPORT = "const report = (event, payload) => window.__TOVELIN__ ? window.__TOVELIN__.emit(event, payload) "
                               ": void (document.title = 'bench-event ' + JSON.stringify({ event, payload }));";

// Opens the screen as a person does: a tab at its address, or its helper window's command.
void open_screen(Drive& drive, Setup const& setup, Screen const& screen, double* asked)
{
    if (screen.opened_by.empty())
        (void)drive.call("create_tab", { { "workspaceId", setup.workspace }, { "url", screen.url } }, asked);
    else
        (void)drive.call(screen.opened_by, { { "workspaceId", setup.workspace } }, asked);
}

// Closes a helper window's screen (a tab is closed with the others).
void close_screen(Drive& drive, Screen const& screen, std::string const& view_label)
{
    if (!screen.opened_by.empty())
        (void)drive.call("close_window", { { "label", view_label } });
}

// Asks the program, one call after another, for a command its main thread answers at once
// (`core_version`) until `done` holds or `for_ms` passed: the longest of those round trips is how
// long the main loop was held (a frame is 16.7 ms). `seen` reads every other line meanwhile.
void probe_main(Drive& drive, Figures& figures, std::string const& key, double for_ms, std::function<void(Json const&)> const& seen,
                std::function<bool()> const& done, bool verbose, double asked, std::string const& titles_of)
{
    double longest = 0;
    int over_frame = 0, over_100 = 0, probes = 0;
    auto const until = monotonic_ms() + for_ms;
    while (!done() && monotonic_ms() < until) {
        int id = 900000 + probes++;
        double sent = monotonic_ms();
        (void)drive.send({ { "id", id }, { "cmd", "core_version" }, { "args", Json::object() }, { "from", "main" } });
        bool answered = false;
        (void)drive.wait_for([&](Json const& line) {
            seen(line);
            answered = answered || line.value("id", -1) == id;
            return answered;
        }, 120s);
        double took = monotonic_ms() - sent;
        if (verbose && took > 50)
            std::printf("  main wait %.0f ms from %+.0f ms\n", took, sent - asked);
        longest = std::max(longest, took);
        over_frame += took > 1000.0 / 60 ? 1 : 0;
        over_100 += took > 100 ? 1 : 0;
        // A web page has no bridge to emit through: its script puts its event in its title,
        // read here from the workspace's tab rows, between the probes.
        if (!titles_of.empty() && !done()) {
            auto rows = drive.call("get_tabs", { { "workspaceId", titles_of } })["ok"];
            for (auto const& row : rows.is_array() ? rows : Json::array())
                if (auto title = row.value("title", std::string()); title.starts_with(TITLE_EVENT))
                    if (auto event = Json::parse(title.substr(std::string_view(TITLE_EVENT).size()), nullptr, false); event.is_object())
                        seen(event);
        }
        if (!done())
            usleep(4000);
    }
    figures[key + "_ms"] = longest;
    figures[key + "s_over_frame"] = over_frame;
    figures[key + "s_over_100ms"] = over_100;
}

// Waits for the page's first rows while probing the main thread (probe_main).
std::optional<Json> wait_rows_probing(Drive& drive, Figures& figures, std::optional<Json>& timeline, bool verbose, double asked, std::string const& titles_of)
{
    std::optional<Json> rows;
    probe_main(drive, figures, "main_wait", 120000, [&](Json const& line) {
        if (line.value("event", "") == "bench-timeline")
            timeline = line["payload"];
        if (line.value("event", "") == "bench-rows")
            rows = line;
    }, [&] { return rows.has_value(); }, verbose, asked, titles_of);
    return rows;
}

Figures run_program(Setup const& setup, Screen const& screen)
{
    Figures figures;
    Child child({ setup.program, "--drive", "--data-dir", (setup.work / "program").string() }, setup.env);
    Drive drive(child);
    if (!child.wait([&] { return trace_at(child, "view main loaded").has_value(); }))
        return figures;
    auto from = child.traces.size();
    if (!drive.call("open_workspace", { { "id", setup.workspace } }).contains("ok"))
        return figures;
    auto label = blank_tab(child, from);
    if (!label) {
        std::fputs("program: the workspace's tab did not load\n", stderr);
        return figures;
    }
    // A person opens the vault before its list: the unlock (and the site index it starts) is done
    // before the clock starts.
    if (screen.needs_vault && !drive.call("vault_unlock", { { "masterPassword", MASTER } }).contains("ok")) {
        std::fputs("program: the vault did not unlock\n", stderr);
        return figures;
    }
    figures["blank_pss_mib"] = settled_pss(child);
    if (setup.verbose)
        std::printf("  the tree with an empty tab (PSS, MiB): %s\n", tree_by_process(child.pid()).c_str());
    auto ids = [&] {
        std::set<std::string> out;
        auto rows = drive.call("get_tabs", { { "workspaceId", setup.workspace } })["ok"];
        for (auto const& row : rows.is_array() ? rows : Json::array())
            out.insert(row.value("id", std::string()));
        return out;
    };
    auto blank = ids();
    from = child.traces.size();
    double asked = 0;
    // An internal page opens in a tab of its own, as the program's own links open it; a helper
    // window's page by its own command.
    open_screen(drive, setup, screen, &asked);
    std::optional<std::pair<std::string, double>> loaded;
    child.wait([&] { return (loaded = next_load(child, view_prefix(screen), from, [&](auto const& l) { return l != *label; })).has_value(); });
    if (!loaded) {
        std::fprintf(stderr, "program: the %s page did not load\n", screen.name.c_str());
        (void)drive.call("close_workspace", { { "id", setup.workspace } });
        return figures;
    }
    // The workspace is left as it was found whatever happens: one tab on an empty page.
    auto restore = [&] {
        close_screen(drive, screen, loaded->first);
        auto now = ids();
        (void)drive.call("create_tab", { { "workspaceId", setup.workspace }, { "url", "about:blank" } });
        for (auto const& id : now)
            (void)drive.call("close_tab", { { "workspaceId", setup.workspace }, { "tabId", id } });
        (void)drive.call("close_workspace", { { "id", setup.workspace } });
        (void)drive.control({ { "ctl", "quit" } });
        child.wait_exit(30s);
    };
    // Checks every frame for the first row (of either build's markup) and reports the frame it is drawn on.
    auto script = fmt::format(R"JS((() => {{
{4}
const press = {2};
const look = () => {{
  {3}
  const button = press && [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === press && !b.disabled);
  if (button) button.click();
  const cards = document.querySelectorAll({0});
  if (cards.length > 0) {{
    if ({1} && window.__TOVELIN__) report('bench-timeline', {{ now: performance.now(), resources: performance.getEntriesByType('resource').map((r) => [r.name.slice(-40), Math.round(r.startTime), Math.round(r.responseEnd)]), nav: performance.getEntriesByType('navigation').map((n) => [Math.round(n.responseEnd), Math.round(n.domInteractive), Math.round(n.domContentLoadedEventEnd), Math.round(n.loadEventEnd)]) }});
    report('bench-rows', cards.length); return;
  }}
  requestAnimationFrame(look);
}};
look();
}})();)JS", Json(screen.first_row).dump(), setup.verbose ? "true" : "false", Json(screen.press).dump(), screen.nudge, REPORT);
    (void)drive.control({ { "ctl", "eval" }, { "label", loaded->first }, { "script", script } });
    std::optional<Json> timeline;
    // A web page's events come in its title (probe_main).
    auto titles_of = screen.web ? setup.workspace : std::string();
    auto event = wait_rows_probing(drive, figures, timeline, setup.verbose, asked, titles_of);
    if (timeline)
        std::printf("  page timeline (ms from its start): %s\n", timeline->dump().c_str());
    if (!event) {
        std::fprintf(stderr, "program: no row of the %s page was drawn\n", screen.name.c_str());
        restore();
        return figures;
    }
    figures["rows_ms"] = monotonic_ms() - asked;
    // A screen goes on loading behind its first rows (the rest of a list read page by page, and
    // what each page asks for) and reads its list again on a timer: the main thread is probed
    // through that too.
    // Meanwhile the list is scrolled as a person scrolls, a step each frame (back to its top at
    // its end), and the page's frames are timed: a page of rows that arrives holds a frame as
    // long as the page takes to read and draw it.
    auto scroll = fmt::format(R"JS((() => {{
{2}
const row = document.querySelector({0});
let box = row;
while (box && !(box.scrollHeight > box.clientHeight + 1 && /(auto|scroll)/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
// A web page scrolls as a whole (our own pages scroll their lists).
if (!box && !window.__TOVELIN__) box = document.scrollingElement;
const gaps = [];
const longs = [];
const start = performance.now();
let last = start;
const step = (now) => {{
  gaps.push(now - last);
  if (now - last > 25) longs.push([Math.round(last - start), Math.round(now - last)]);
  last = now;
  if (box) box.scrollTop = box.scrollTop + box.clientHeight >= box.scrollHeight - 1 ? 0 : box.scrollTop + 60;
  if (now - start < {1}) {{ requestAnimationFrame(step); return; }}
  const sorted = [...gaps].sort((a, b) => a - b);
  report('bench-frames', {{ frames: gaps.length, scrolled: box !== null, longest: sorted[sorted.length - 1] ?? 0,
    p95: sorted[Math.floor(sorted.length * 0.95)] ?? 0, over50: gaps.filter((g) => g > 50).length, longs: longs.slice(0, 40) }});
}};
requestAnimationFrame((now) => {{ last = now; requestAnimationFrame(step); }});
}})();)JS", Json(screen.first_row).dump(), AFTER_ROWS_MS - 1000, REPORT);
    double scrolled_from = monotonic_ms();
    (void)drive.control({ { "ctl", "eval" }, { "label", loaded->first }, { "script", scroll } });
    std::optional<Json> frames;
    // --verbose: the program's events while the list scrolls, in ms from the scroll's start (the
    // frames over 25 ms are given on the same clock), to line a slow frame up with what came then.
    std::vector<std::string> heard;
    probe_main(drive, figures, "after_wait", AFTER_ROWS_MS, [&](Json const& line) {
        if (line.value("event", "") == "bench-frames")
            frames = line["payload"];
        else if (setup.verbose && line.contains("event"))
            heard.push_back(fmt::format("{:+.0f} {}", monotonic_ms() - scrolled_from, line.value("event", "")));
    }, [] { return false; }, setup.verbose, asked, titles_of);
    if (setup.verbose && !heard.empty()) {
        std::string all;
        for (auto const& each : heard)
            all += (all.empty() ? "" : ", ") + each;
        std::printf("  events heard while scrolling (ms from the scroll's start, %.0f ms after the request for the tab, at %.3f s of the monotonic clock): %s\n",
                    scrolled_from - asked, scrolled_from / 1000, all.c_str());
    }
    if (frames && setup.verbose)
        std::printf("  frames over 25 ms ([start, ms from the scroll's start], length): %s\n", (*frames)["longs"].dump().c_str());
    if (frames && frames->value("scrolled", false)) {
        figures["scroll_longest_ms"] = frames->value("longest", NAN);
        figures["scroll_p95_ms"] = frames->value("p95", NAN);
        figures["scroll_over_50"] = frames->value("over50", NAN);
    } else
        std::fprintf(stderr, "program: the %s page's list was not scrolled (%s)\n", screen.name.c_str(), frames ? frames->dump().c_str() : "no frames");
    // --verbose: the program's traces while the page came up, from the request for its tab.
    if (setup.verbose)
        for (std::size_t i = from; i < child.traces.size(); ++i)
            std::printf("  %+8.0f ms  %s\n", child.traces[i].at - asked, child.traces[i].phase.c_str());
    figures["drawn_cards"] = (*event)["payload"].is_number() ? (*event)["payload"].get<double>() : NAN;
    if (!setup.shots.empty()) {
        // The whole display once the page has settled, to look at the screen as drawn.
        child.idle(2s);
        auto file = std::filesystem::path(setup.shots) / (screen.name + ".png");
        if (std::system(("import -window root '" + file.string() + "' 2>/dev/null").c_str()) != 0)
            std::fprintf(stderr, "program: no picture of the %s page\n", screen.name.c_str());
    }
    // The same views as the empty-page figure: home and the one tab, now the contacts page. A
    // helper window comes beside the workspace's window, whose tab stays (as on the plain side).
    if (screen.opened_by.empty())
        for (auto const& id : blank)
            (void)drive.call("close_tab", { { "workspaceId", setup.workspace }, { "tabId", id } });
    figures["list_pss_mib"] = settled_pss(child);
    if (setup.verbose)
        std::printf("  the tree with the list shown (PSS, MiB): %s\n", tree_by_process(child.pid()).c_str());
    restore();
    return figures;
}

// Each process of the tree by name with its PSS (MiB), largest first: what a closed screen left.
std::string tree_by_process(pid_t root)
{
    std::vector<std::pair<double, std::string>> each;
    for (pid_t pid : process_tree(root)) {
        std::string name;
        double kib = 0;
        try {
            std::ifstream comm(fmt::format("/proc/{}/comm", pid));
            std::getline(comm, name);
            std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
            for (std::string line; std::getline(rollup, line);)
                if (line.starts_with("Pss:"))
                    kib += std::stod(line.substr(4));
        } catch (std::exception const&) {
            continue; // a process that ended meanwhile
        }
        if (kib > 0)
            each.emplace_back(kib / 1024.0, name);
    }
    std::ranges::sort(each, std::ranges::greater {});
    std::string out;
    for (auto const& [mib, name] : each)
        out += fmt::format("{}{} {:.0f}", out.empty() ? "" : ", ", name, mib);
    return out;
}

// --visit-all: one run of the program, as a person goes through the screens: each screen opened
// in a tab of its own until its first rows are drawn, the tree's memory measured, the tab closed
// and the tree measured again, then the next screen.
void visit_all(Setup const& setup)
{
    Child child({ setup.program, "--drive", "--data-dir", (setup.work / "program").string() }, setup.env);
    Drive drive(child);
    if (!child.wait([&] { return trace_at(child, "view main loaded").has_value(); }))
        return;
    auto from = child.traces.size();
    if (!drive.call("open_workspace", { { "id", setup.workspace } }).contains("ok") || !blank_tab(child, from))
        return;
    if (has_screen(setup, "passwords"))
        (void)drive.call("vault_unlock", { { "masterPassword", MASTER } });
    std::printf("\n| one run through the screens | tree with it shown | tree after its tab closed |\n|---|---|---|\n");
    std::printf("| start (Home and a workspace with an empty tab) | %.0f MiB | |\n", settled_pss(child));
    std::vector<std::string> left { "start: " + tree_by_process(child.pid()) };
    for (auto const& screen : setup.screens) {
        from = child.traces.size();
        open_screen(drive, setup, screen, nullptr);
        std::optional<std::pair<std::string, double>> loaded;
        child.wait([&] { return (loaded = next_load(child, view_prefix(screen), from, [](auto const&) { return true; })).has_value(); });
        if (!loaded) {
            std::printf("| %s | did not load | |\n", screen.name.c_str());
            continue;
        }
        auto script = fmt::format("(() => {{ const look = () => {{ {1} const press = {2}; const b = press && [...document.querySelectorAll('button')]"
                                  ".find((x) => x.textContent.trim() === press && !x.disabled); if (b) b.click(); if (document.querySelectorAll({0}).length > 0) "
                                  "{{ window.__TOVELIN__.emit('bench-visit', 1); return; }} requestAnimationFrame(look); }}; look(); }})();",
            Json(screen.first_row).dump(), screen.nudge, Json(screen.press).dump());
        (void)drive.control({ { "ctl", "eval" }, { "label", loaded->first }, { "script", script } });
        bool drawn = drive.wait_for([](Json const& line) { return line.value("event", "") == "bench-visit"; }, 120s).has_value();
        double shown = settled_pss(child);
        left.push_back(screen.name + " shown: " + tree_by_process(child.pid()));
        if (screen.opened_by.empty()) {
            auto tabs = drive.call("get_tabs", { { "workspaceId", setup.workspace } })["ok"];
            for (auto const& tab : tabs.is_array() ? tabs : Json::array())
                if (tab.value("url", std::string()).starts_with(screen.url))
                    (void)drive.call("close_tab", { { "workspaceId", setup.workspace }, { "tabId", tab.value("id", std::string()) } });
        } else
            close_screen(drive, screen, loaded->first);
        std::printf("| %s%s | %.0f MiB | %.0f MiB |\n", screen.name.c_str(), drawn ? "" : " (no rows seen)", shown, settled_pss(child));
        left.push_back(screen.name + " closed: " + tree_by_process(child.pid()));
        if (setup.linger_s > 0) {
            child.idle(std::chrono::seconds(setup.linger_s));
            left.push_back(fmt::format("{} closed {} s ago ({:.0f} MiB): {}", screen.name, setup.linger_s, tree_pss_mib(child.pid()), tree_by_process(child.pid())));
        }
        std::fflush(stdout);
    }
    std::printf("\nThe tree by process (PSS, MiB):\n");
    for (auto const& line : left)
        std::printf("  %s\n", line.c_str());
    (void)drive.call("close_workspace", { { "id", setup.workspace } });
    (void)drive.control({ { "ctl", "quit" } });
    child.wait_exit(30s);
}

Figures run_least(Setup const& setup, Screen const& screen)
{
    Figures figures;
    auto data = setup.work / "least";
    std::filesystem::create_directories(data);
    // The same windows and views as the program's: Home's window, and a workspace window with its
    // toolbar and side strip (related views of Home's, as ours share Home's web process) and one
    // tab on an empty page; then the screen opened in a new tab of its own (a new view and web
    // process, as the program's tab has). The program's own views draw without compositing, so
    // the least program's do too, and its windows with the program's renderer.
    Child child({ setup.least, "--data-dir", data.string(), "--url", "about:blank", "--views", "1", "--related", "2", "--plain-own", "1" }, setup.least_env);
    child.write_line("open");
    if (!child.wait([&] { return loaded_views(child, "v").size() >= 4; }, 120s))
        return figures;
    child.idle(1s);
    figures["blank_pss_mib"] = settled_pss(child);
    auto from = child.traces.size();
    double asked = child.write_line("tab " + screen.plain_url);
    std::optional<std::pair<std::string, double>> done;
    child.wait([&] { return (done = next_load(child, "v", from, [](auto const& l) { return l == "v4"; })).has_value(); }, 120s);
    if (!done) {
        std::fprintf(stderr, "least: the plain %s page did not load\n", screen.name.c_str());
        child.write_line("quit");
        child.wait_exit(10s);
        return figures;
    }
    figures["rows_ms"] = done->second - asked;
    // --verbose: the least program's steps from its request for the view, beside the program's.
    if (setup.verbose)
        for (std::size_t i = from; i < child.traces.size(); ++i)
            std::printf("  least %+8.0f ms  %s\n", child.traces[i].at - asked, child.traces[i].phase.c_str());
    // Home and the one tab, now the screen, as the program's figure (a screen of a helper window
    // comes beside the tab there).
    if (screen.opened_by.empty())
        child.write_line("close-tab 0");
    // Scrolled as the program's list is before its tree is measured: the same work on both sides.
    auto scroll = fmt::format("scroll {:.0f}", AFTER_ROWS_MS - 1000);
    auto asked_from = child.err_lines.size();
    child.write_line(scroll);
    if (!child.wait([&] { return std::find(child.err_lines.begin() + static_cast<std::ptrdiff_t>(asked_from), child.err_lines.end(), "done " + scroll) != child.err_lines.end(); }, 60s))
        std::fprintf(stderr, "least: the plain %s page was not scrolled\n", screen.name.c_str());
    figures["list_pss_mib"] = settled_pss(child);
    // For reference: a reload of the page already shown, which has no new view to make.
    from = child.traces.size();
    asked = child.write_line("reload");
    done.reset();
    child.wait([&] { return (done = next_load(child, "v", from, [](auto const& l) { return l == "v4"; })).has_value(); }, 120s);
    if (done)
        figures["reload_ms"] = done->second - asked;
    child.write_line("quit");
    child.wait_exit(10s);
    return figures;
}

} // namespace big_lists
