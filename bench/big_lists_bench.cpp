#include "big_lists/big_lists.h"
#include "support/build_paths.h"

#include <httplib.h>

#include <thread>

// Big screens of the program, each against a plain page showing the same rows, each side in its own
// process tree, in rounds that alternate which side goes first. The screens, all of one workspace:
//   contacts   20,000 contacts (one in twenty tagged, so both of the page's sections are filled);
//              the plain page: one table of name, role, company, e-mail, phone, tags.
//   passwords  5,000 logins saved for the workspace (the vault set up and filled through the
//              program's own commands); the plain page: one table of host, username, badge.
//   files      2,203 files in the workspace's root folder of the stand-in's file store; the plain
//              page: one table of name, size, modified, type.
//   calendar   2,000 entries: 200 weekly series and 1,800 one-off entries over the half years
//              before and after this week, shown as this week (the page's first view); the plain
//              page: one table of this week's entries (title, day, time).
//   month      the same calendar opened on the month view ("tovelin://calendar?mode=month"); the
//              plain page: one table of the entries of the month's weeks (title, date, time).
//   pipeline   2,000 deals, 400 a stage, saved one at a time (`deal_save`; there is no batch
//              command); the plain page: one table of title, stage, value, company, next step.
//   bookmarks  5,000 bookmarks imported from a profile file (20 on the bar, ten folders of 50, the
//              rest loose), shown with the folders closed; the plain page: one table of name, site.
//   timesheet  2,000 time entries of this month, shown as the timesheet's "Detailed activity" (the
//              button pressed by the page's script); the plain page: one table of day, time, task,
//              note, duration.
//   history    100,000 visits of the workspace over 200 days, written by the history store's own
//              writer into the account database before the program starts (history is written
//              only by browsing and is not synced), shown in the workspace's history window; the
//              plain page: one table of day, time, title, site of every visit, newest first.
// The plain pages are shown by the least GTK 4 + WebKitGTK 6 program (bench_least_webkit), its
// windows drawn with the renderer the program's windows draw with (window_renderer.h).
//
//   rows     the program: from the request for a tab at the screen's address to the first row
//            drawn (a script in the tab reports it on the frame it sees it); the least program:
//            from its request for a new view on the plain page to that load's end (both sides
//            make a new view with a web process of its own). The least program's reload of the
//            page already shown is printed beside it, for reference.
//   memory   settled PSS of each process tree with the list shown, once the list has been scrolled
//            (the program's while its main thread is probed, then the plain page alike), and of the
//            same tree with the view on an empty page; the list's own cost is the difference,
//            compared side by side.
//
// Needs a display and a session bus: xvfb-run -a dbus-run-session -- build/bench/bench_big_lists
// Options: --rounds N (default 3); --screens a,b (default contacts,passwords,files; also calendar, month,
// pipeline, bookmarks, timesheet, webpage: the pipeline's plain page itself in a tab of the program); --contacts N
// (default 20000), --passwords N (5000), --files N (2203), --bookmarks N (5000), --time-entries N (2000), --history N (100000); --program PATH (another build of the
// program, to compare before and after a change); --verbose (each round's traces of the program
// and the page's own timeline from the request for the tab to the first row; while the list
// scrolls, the program's events and the frames over 25 ms, both from the scroll's start); --shots DIR (a
// picture of the display with each screen shown, taken after its figures); --all-data (every kind
// of data above in the one workspace whichever screens run, the calendar's entries with eight guests
// each, six of them contacts, arriving from the stand-in as pulled entries).
// --visit-all: instead of the rounds, one run of the program through the screens given, each
// opened, measured and closed in turn (the tree's memory with it shown and after its tab closed);
// --linger S: the tree again S seconds after the close, to tell what stays from what goes late.
// --searches: instead of the rounds, the searches the pickers and the history window ask as a
// person types (a common, a rare and no match, one and two letters), each timed in the program.
//   main wait  while a screen loads the bench asks the program, one call after another, for a
//            command its main thread answers at once: the longest round trip is how long the main
//            loop was held (one frame is 16.7 ms); until the first rows, and again for 17 s after
//            them (the rest of the list read behind them, and one 15 s refresh).
//   scroll   in those 17 s the list is scrolled a step a frame; the page's longest frame, its
//            95th percentile and the frames over 50 ms.
namespace {

using namespace big_lists;

// The main-loop row: the longest wait for the main thread while the screen loaded (median and
// range over the rounds) and how many probes waited longer than a frame or 100 ms.
void print_main_waits(char const* when, std::vector<double> longest, std::vector<double> over_frame, std::vector<double> over_100)
{
    if (longest.empty())
        return;
    std::ranges::sort(longest);
    std::printf("| longest main-thread wait %s (median; range) | | %.0f ms (%.0f-%.0f) | %s one frame |\n", when, median(longest), longest.front(),
                longest.back(), median(longest) <= 1000.0 / 60 ? "within" : "over");
    std::printf("| probes waiting over a frame / over 100 ms (median) | | %.0f / %.0f | |\n", median(over_frame), median(over_100));
}

} // namespace

int main(int argc, char** argv)
{
    Setup setup;
    setup.program = tovelin::testing::built_path(TOVELIN_PROGRAM);
    setup.least = tovelin::testing::built_path(TOVELIN_LEAST_PROGRAM);
    int rounds = 3;
    bool visit = false;
    bool searches = false;
    std::string wanted = "contacts,passwords,files";
    for (int i = 1; i < argc; ++i) {
        setup.verbose = setup.verbose || std::string_view(argv[i]) == "--verbose";
        setup.all_data = setup.all_data || std::string_view(argv[i]) == "--all-data";
        visit = visit || std::string_view(argv[i]) == "--visit-all";
        searches = searches || std::string_view(argv[i]) == "--searches";
    }
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view option = argv[i];
        if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (option == "--contacts")
            setup.contacts = std::max(1, std::atoi(argv[++i]));
        else if (option == "--passwords")
            setup.passwords = std::max(1, std::atoi(argv[++i]));
        else if (option == "--bookmarks")
            setup.bookmarks = std::max(600, std::atoi(argv[++i]));
        else if (option == "--linger")
            setup.linger_s = std::max(0, std::atoi(argv[++i]));
        else if (option == "--history")
            setup.history = std::max(1, std::atoi(argv[++i]));
        else if (option == "--time-entries")
            setup.time_entries = std::max(1, std::atoi(argv[++i]));
        else if (option == "--files")
            setup.files = std::max(1, std::atoi(argv[++i]));
        else if (option == "--program")
            setup.program = argv[++i];
        else if (option == "--screens")
            wanted = argv[++i];
        else if (option == "--shots")
            setup.shots = argv[++i];
    }
    for (std::string_view rest = wanted; !rest.empty();) {
        auto name = std::string(rest.substr(0, rest.find(',')));
        rest = rest.find(',') == std::string_view::npos ? std::string_view() : rest.substr(rest.find(',') + 1);
        if (name == "contacts")
            setup.screens.push_back({ name, "tovelin://contacts", "article[aria-label], ul.grid > li[aria-label]", setup.contacts });
        else if (name == "passwords")
            setup.screens.push_back({ name, "tovelin://passwords", "[data-testid=\"login-row\"]", setup.passwords, {}, true });
        else if (name == "calendar")
            setup.screens.push_back({ name, "tovelin://calendar", "[data-testid=\"calendar-grid\"] button[data-top]", setup.entries });
        else if (name == "month")
            // The month's rows once the grid's first day has its own: a grid switched from the week
            // first draws the week's entries before the month's list is here.
            setup.screens.push_back({ name, "tovelin://calendar?mode=month",
                "[data-testid=\"calendar-grid\"]:has(> section[data-day]:first-child li) section[data-day] li button", setup.entries, {}, false,
                // A build whose address cannot ask for the month opens on the week: its Month button is pressed.
                "const month = [...document.querySelectorAll('header button[aria-pressed=\"false\"]')].find((b) => b.textContent === 'Month'); if (month) month.click();" });
        else if (name == "pipeline")
            setup.screens.push_back({ name, "tovelin://pipeline", "section[data-stage] article[aria-label]", DEALS });
        else if (name == "bookmarks")
            setup.screens.push_back({ name, "tovelin://bookmarks", "[data-node]", setup.bookmarks });
        else if (name == "timesheet") {
            // The entries are the timesheet's "Detailed activity", pressed as a person reaches it.
            setup.screens.push_back({ name, "tovelin://timesheet", "[aria-label=\"Time entries\"] [role=\"listitem\"], ul[aria-label=\"Time entries\"] > li",
                                      setup.time_entries });
            setup.screens.back().press = "Detailed activity";
        } else if (name == "history") {
            // The program shows history in the workspace's helper window, not in a tab.
            setup.screens.push_back({ name, "", "[role=\"list\"][aria-label=\"Visits\"] [role=\"button\"]", setup.history });
            setup.screens.back().opened_by = "open_history";
            setup.screens.back().view_prefix = "hist_";
        } else if (name == "webpage") {
            // A web page in a tab: the pipeline's plain page (a table of 2,000 rows), scrolled as a whole.
            setup.screens.push_back({ name, "", "tbody tr", DEALS });
            setup.screens.back().web = true;
        } else if (name == "files")
            setup.screens.push_back({ name, "tovelin://files", "[role=\"list\"][aria-label=\"Files\"] [role=\"listitem\"]", setup.files });
        else {
            std::fprintf(stderr, "big lists bench: no screen %s (contacts, passwords, files, calendar, month, pipeline, bookmarks, timesheet, history, webpage)\n", name.c_str());
            return 1;
        }
    }
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::fputs("big lists bench: needs a display and a session bus (xvfb-run -a dbus-run-session -- ...)\n", stderr);
        return 0;
    }
    setup.work = std::filesystem::temp_directory_path() / fmt::format("big-lists-{}", getpid());
    std::filesystem::create_directories(setup.work / "config");
    std::filesystem::create_directories(setup.work / "service");
    Child service({ tovelin::testing::built_path(TOVELIN_SERVICE_PROGRAM), "--data", (setup.work / "service").string(), "--test-mode" }, {});
    std::string base;
    service.wait([&] {
        std::ifstream in(setup.work / "service" / "address");
        return std::getline(in, base) && !base.empty();
    }, 20s);
    if (base.empty()) {
        std::fputs("big lists: the stand-in service did not start\n", stderr);
        return 1;
    }
    setup.env = { { "TOVELIN_API_URL", base }, { "TOVELIN_IDENTITY_URL", base }, { "XDG_CONFIG_HOME", (setup.work / "config").string() } };
    for (auto& screen : setup.screens)
        if (screen.name == "contacts")
            write_contacts_page(setup, screen);
    write_plain_pages(setup);
    // The web page comes from a site (here on loopback), as a person's pages do: both sides load it
    // from there.
    httplib::Server site;
    std::jthread serving;
    // Destroyed before `serving`, which then ends: the server is stopped on every way out.
    struct StopSite {
        httplib::Server& server;
        ~StopSite() { server.stop(); }
    } stop_site { site };
    if (std::ranges::any_of(setup.screens, [](Screen const& s) { return s.web; })) {
        site.set_mount_point("/", setup.work.string());
        int port = site.bind_to_any_port("127.0.0.1");
        serving = std::jthread([&site] { site.listen_after_bind(); });
        for (auto& screen : setup.screens)
            if (screen.web)
                screen.url = screen.plain_url = fmt::format("http://127.0.0.1:{}/{}", port, std::filesystem::path(screen.plain_url).filename().string());
    }
    for (auto& screen : setup.screens)
        if (screen.name == "bookmarks")
            write_bookmarks_page(setup, screen);
    if (!prepare_program(setup))
        return 1;
    if (has_screen(setup, "history")) {
        if (!seed_history(setup))
            return 1;
        for (auto& screen : setup.screens)
            if (screen.name == "history")
                write_history_page(setup, screen);
    }

    if (searches) {
        time_searches(setup);
        service.end();
        std::error_code ignored;
        std::filesystem::remove_all(setup.work, ignored);
        return 0;
    }
    if (visit) {
        std::printf("big lists: one run through %zu screens; load before: %s\n", setup.screens.size(), load_average().c_str());
        visit_all(setup);
        std::printf("load after: %s\n", load_average().c_str());
        service.end();
        std::error_code ignored;
        std::filesystem::remove_all(setup.work, ignored);
        return 0;
    }
    std::printf("big lists: %d rounds, program %s; load before: %s\n", rounds, setup.program.c_str(), load_average().c_str());
    auto column = [](std::vector<Figures> const& runs, std::string const& key) {
        std::vector<double> out;
        for (auto const& f : runs)
            if (auto it = f.find(key); it != f.end() && std::isfinite(it->second))
                out.push_back(it->second);
        return out;
    };
    auto cost = [](std::vector<Figures> const& runs) {
        std::vector<double> out;
        for (auto const& f : runs)
            if (f.contains("list_pss_mib") && f.contains("blank_pss_mib"))
                out.push_back(f.at("list_pss_mib") - f.at("blank_pss_mib"));
        return out;
    };
    auto ratio = [](double program_value, double least_value) { return least_value > 0 ? program_value / least_value : NAN; };
    auto range = [](std::vector<double> values) {
        if (values.empty())
            return std::string("-");
        std::ranges::sort(values);
        return fmt::format("{:.0f}-{:.0f}", values.front(), values.back());
    };
    for (auto const& screen : setup.screens) {
        std::vector<Figures> program, least;
        for (int round = 0; round < rounds; ++round) {
            bool least_first = round % 2 == 0;
            for (int turn = 0; turn < 2; ++turn) {
                if (least_first == (turn == 0))
                    least.push_back(run_least(setup, screen));
                else
                    program.push_back(run_program(setup, screen));
            }
            std::printf("%s: round %d done; load: %s\n", screen.name.c_str(), round + 1, load_average().c_str());
            std::fflush(stdout);
        }
        double rows_p = median(column(program, "rows_ms")), rows_l = median(column(least, "rows_ms"));
        double tree_p = median(column(program, "list_pss_mib")), tree_l = median(column(least, "list_pss_mib"));
        double cost_p = median(cost(program)), cost_l = median(cost(least));
        std::printf("\n| %s page, %d rows | plain page | Tovelin | ratio |\n|---|---|---|---|\n", screen.name.c_str(), screen.rows);
        std::printf("| first rows shown (median; range) | %.0f ms (%s) | %.0f ms (%s) | %.2fx |\n", rows_l, range(column(least, "rows_ms")).c_str(), rows_p,
                    range(column(program, "rows_ms")).c_str(), ratio(rows_p, rows_l));
        std::printf("| memory of the tree with the list shown | %.0f MiB (%s) | %.0f MiB (%s) | %.2fx |\n", tree_l, range(column(least, "list_pss_mib")).c_str(),
                    tree_p, range(column(program, "list_pss_mib")).c_str(), ratio(tree_p, tree_l));
        std::printf("| the list's own memory (shown minus an empty page) | %.0f MiB | %.0f MiB | %.2fx |\n", cost_l, cost_p, ratio(cost_p, cost_l));
        std::printf("| rows drawn (program) | | %.0f | |\n", median(column(program, "drawn_cards")));
        print_main_waits("until the first rows", column(program, "main_wait_ms"), column(program, "main_waits_over_frame"), column(program, "main_waits_over_100ms"));
        print_main_waits(fmt::format("in the {:.0f} s after them", AFTER_ROWS_MS / 1000).c_str(), column(program, "after_wait_ms"),
                         column(program, "after_waits_over_frame"), column(program, "after_waits_over_100ms"));
        if (auto longest = column(program, "scroll_longest_ms"); !longest.empty())
            std::printf("| scrolled meanwhile: longest frame / p95 / frames over 50 ms (median) | | %.0f ms (%s) / %.0f ms / %.0f | %s 50 ms |\n", median(longest),
                        range(longest).c_str(), median(column(program, "scroll_p95_ms")), median(column(program, "scroll_over_50")),
                        median(longest) <= 50 ? "within" : "over");
        std::printf("| (a reload of the plain page already shown) | %.0f ms | | |\n\n", median(column(least, "reload_ms")));
        std::fflush(stdout);
    }
    std::printf("load after: %s\n", load_average().c_str());
    service.end();
    std::error_code ignored;
    std::filesystem::remove_all(setup.work, ignored);
    return 0;
}
