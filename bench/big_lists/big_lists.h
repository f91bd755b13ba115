#pragma once

// What the files of bench_big_lists share: the screens, the set-up of one run and the steps
// (data and plain pages, seeding the program, the runs of either side). See big_lists_bench.cpp.
#include "bench_child.h"
#include "window_renderer.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace big_lists {

using namespace bench_child;
using Json = nlohmann::json;
using namespace std::chrono_literals;
using Figures = std::map<std::string, double>;

// One screen: its address in a tab, what in the page is one of its rows (either build's markup),
// and the plain page of the same rows.
struct Screen {
    std::string name;
    std::string url;
    std::string first_row; // a CSS selector
    int rows { 0 };
    std::string plain_url;
    bool needs_vault { false };
    std::string nudge {}; // a script run on each frame before looking (a build that opens elsewhere)
    std::string press; // the text of a button the page's script presses once it is there (the list is behind it)
    // A screen the program shows in a helper window of the workspace rather than a tab: the
    // command that opens it (with the workspace's id) and the label its view starts with.
    std::string opened_by {};
    std::string view_prefix {};
    bool web { false }; // a web page in a tab (no bridge of ours), the plain page itself
};

struct Setup {
    std::string program;
    std::string least;
    std::filesystem::path work;
    std::map<std::string, std::string> env;
    // The least program's: GSK_RENDERER as the program's windows draw (window_renderer.h).
    std::map<std::string, std::string> least_env;
    std::string workspace;
    std::string root_folder;
    std::vector<Screen> screens;
    int contacts { 20000 };
    int passwords { 5000 };
    int files { 2203 };
    int entries { 2000 };
    int bookmarks { 5000 };
    int time_entries { 2000 };
    int history { 100000 };
    std::int64_t history_seeded_ms { 0 }; // the "now" the visits were written back from
    bool verbose { false };
    bool all_data { false }; // every kind of data seeded whichever screens are measured
    int linger_s { 0 }; // --visit-all: the tree measured again this long after a screen's tab closed
    std::string shots; // a folder for a picture of each screen with its first rows

};

inline std::string const MASTER = "a long enough master password";
int const DEALS = 2000;
// How long the main thread is probed after the first rows: past one 15 s refresh of a list.
double const AFTER_ROWS_MS = 17000;

// Rows and plain pages (data.cpp).
Json login_row(int i);
std::int64_t week_start();
Json calendar_entry(int i, std::string const& workspace);
std::string file_name(int i);
Json contact_row(int i);
std::string html_escape(std::string const& text);
std::string write_page(Setup const& setup, std::string const& name, std::string const& head, std::function<std::string(int)> const& row, int rows);
std::pair<std::int64_t, std::int64_t> month_grid();
std::string month_page(Setup const& setup, Screen& screen);
Json deal_row(int i, std::string const& workspace);
bool seed_deals(Drive& drive, Setup const& setup);
std::string pipeline_page(Setup const& setup, Screen& screen);
void write_plain_pages(Setup& setup);
void write_contacts_page(Setup& setup, Screen& screen);
void write_bookmarks_file(Setup const& setup);
bool seed_bookmarks(Setup const& setup, Drive& drive);
void write_bookmarks_page(Setup const& setup, Screen& screen);
bool seed_timesheet(Setup const& setup, Drive& drive, std::string& category_name);
void write_timesheet_page(Setup const& setup, Screen& screen, std::string const& category_name);

// The browsing history, written into the account database while the program is not running,
// and its plain page (history.cpp).
bool seed_history(Setup& setup);
void write_history_page(Setup const& setup, Screen& screen);

// Seeding the program (seed.cpp).
bool has_screen(Setup const& setup, std::string_view name);
bool seed_entries_with_guests(Setup const& setup, Drive& drive);
bool prepare_program(Setup& setup);

// One side's run (runs.cpp).
std::optional<std::string> blank_tab(Child& child, std::size_t from);
std::string tree_by_process(pid_t root);
// `titles_of`: a workspace whose tab titles carry a web page's events (a page with no bridge).
void probe_main(Drive& drive, Figures& figures, std::string const& key, double for_ms, std::function<void(Json const&)> const& seen,
                std::function<bool()> const& done, bool verbose, double asked, std::string const& titles_of = {});
std::optional<Json> wait_rows_probing(Drive& drive, Figures& figures, std::optional<Json>& timeline, bool verbose, double asked,
                                      std::string const& titles_of = {});
Figures run_program(Setup const& setup, Screen const& screen);
void visit_all(Setup const& setup);
Figures run_least(Setup const& setup, Screen const& screen);

// The searches the screens ask as a person types, timed in the running program (searches.cpp).
void time_searches(Setup const& setup);

} // namespace big_lists
