#include "bench_child.h"
#include "big_lists_guests.h"
#include "support/build_paths.h"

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
// The plain pages are shown by the least GTK 4 + WebKitGTK 6 program (bench_least_webkit).
//
//   rows     the program: from the request for a tab at the screen's address to the first row
//            drawn (a script in the tab reports it on the frame it sees it); the least program:
//            from its request for a new view on the plain page to that load's end (both sides
//            make a new view with a web process of its own). The least program's reload of the
//            page already shown is printed beside it, for reference.
//   memory   settled PSS of each process tree with the list shown, and of the same tree with the
//            view on an empty page; the list's own cost is the difference, compared side by side.
//
// Needs a display and a session bus: xvfb-run -a dbus-run-session -- build/bench/bench_big_lists
// Options: --rounds N (default 3); --screens a,b (default contacts,passwords,files; also calendar, month,
// pipeline, bookmarks, timesheet); --contacts N
// (default 20000), --passwords N (5000), --files N (2203), --bookmarks N (5000), --time-entries N (2000); --program PATH (another build of the
// program, to compare before and after a change); --verbose (each round's traces of the program
// and the page's own timeline from the request for the tab to the first row); --shots DIR (a
// picture of the display with each screen shown, taken after its figures); --all-data (every kind
// of data above in the one workspace whichever screens run, the calendar's entries with eight guests
// each, six of them contacts, arriving from the stand-in as pulled entries).
// --visit-all: instead of the rounds, one run of the program through the screens given, each
// opened, measured and closed in turn (the tree's memory with it shown and after its tab closed).
//   main wait  while a screen loads the bench asks the program, one call after another, for a
//            command its main thread answers at once: the longest round trip is how long the main
//            loop was held (one frame is 16.7 ms).
namespace {

using namespace bench_child;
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
};

struct Setup {
    std::string program;
    std::string least;
    std::filesystem::path work;
    std::map<std::string, std::string> env;
    std::string workspace;
    std::string root_folder;
    std::vector<Screen> screens;
    int contacts { 20000 };
    int passwords { 5000 };
    int files { 2203 };
    int entries { 2000 };
    int bookmarks { 5000 };
    int time_entries { 2000 };
    bool verbose { false };
    bool all_data { false }; // every kind of data seeded whichever screens are measured
    std::string shots; // a folder for a picture of each screen with its first rows

};

std::string const MASTER = "a long enough master password";

Json login_row(int i)
{
    static char const* const SITES[] = { "mail", "bank", "shop", "cloud", "news", "forum", "travel", "tax", "crm", "git" };
    return Json { { "origin", fmt::format("https://{}{}.example.test", SITES[i % 10], i) }, { "username", fmt::format("user{}@example.test", i) },
        { "password", fmt::format("Pw-{}-{}x!", i * 7919 % 100003, i) } };
}

// Monday 00:00 UTC of this week, in seconds.
std::int64_t week_start()
{
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto day = now / 86400;
    auto weekday = (day + 3) % 7; // 1970-01-01 was a Thursday; 0 is Monday
    return (day - weekday) * 86400;
}

// Entry i of the calendar: the first 200 weekly series from eight weeks back, the rest one-off
// entries spread over the 26 weeks before and after this week, all in working hours.
Json calendar_entry(int i, std::string const& workspace)
{
    auto const week = week_start();
    Json entry { { "type", "event" }, { "workspaceId", workspace }, { "tz", "UTC" } };
    std::int64_t start = 0;
    if (i < 200) {
        start = week - 8 * 7 * 86400 + (i % 5) * 86400 + (8 + i % 9) * 3600;
        entry["title"] = fmt::format("Weekly {}", i);
        entry["recurrenceRule"] = "FREQ=WEEKLY";
    } else {
        auto k = i - 200;
        start = week - 26 * 7 * 86400 + static_cast<std::int64_t>(k) * (52LL * 7 * 86400) / 1800;
        start = start - start % 86400 + (8 + k % 9) * 3600;
        entry["title"] = fmt::format("Meeting {}", k);
    }
    entry["startUnix"] = start;
    entry["endUnix"] = start + 3600;
    return entry;
}

std::string file_name(int i)
{
    static char const* const KINDS[] = { "pdf", "docx", "xlsx", "png", "jpg", "txt", "zip" };
    return fmt::format("Project {:04} {}.{}", i, i % 3 ? "notes" : "invoice", KINDS[i % 7]);
}

Json contact_row(int i)
{
    static char const* const FIRST[] = { "Ada", "Bo", "Chloé", "Dmitri", "Eun-ji", "Farah", "Gustav", "Hana", "Ivo", "Júlia", "Kofi", "Lena" };
    static char const* const LAST[] = { "Lovelace", "Chan", "Dubois", "Ivanov", "Kim", "Haddad", "Berg", "Sato", "Novak", "Costa", "Mensah", "Weber" };
    return Json { { "firstName", fmt::format("{} {}", FIRST[i % 12], i) }, { "lastName", LAST[(i / 12) % 12] }, { "role", i % 3 ? "Manager" : "Director" },
        { "company", fmt::format("Company {}", i % 400) }, { "email", fmt::format("person{}@example.test", i) },
        { "phone", fmt::format("+44 20 7946 {:04}", i % 10000) }, { "tags", i % 20 == 0 ? Json("[\"Billing\"]") : Json(nullptr) },
        { "links", nullptr }, { "notes", nullptr }, { "dnd", false } };
}

std::string html_escape(std::string const& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string write_page(Setup const& setup, std::string const& name, std::string const& head, std::function<std::string(int)> const& row, int rows)
{
    auto path = setup.work / (name + ".html");
    std::ofstream out(path);
    out << "<!DOCTYPE html><meta charset=utf-8><title>" << name << "</title><table><thead><tr>" << head << "</thead><tbody>";
    for (int i = 0; i < rows; ++i)
        out << "<tr>" << row(i) << "\n";
    out << "</tbody></table>";
    return "file://" + path.string();
}

// --- month: the calendar's month view -----------------------------------------------------------

// The days (UTC midnights, in seconds) of the weeks that cover this month, Monday to Sunday, as
// the month view shows them.
std::pair<std::int64_t, std::int64_t> month_grid()
{
    using namespace std::chrono;
    auto today = floor<days>(system_clock::now());
    year_month_day date { today };
    auto first = sys_days { date.year() / date.month() / 1 };
    auto last = sys_days { date.year() / date.month() / std::chrono::last };
    auto monday = first - days { (weekday { first }.c_encoding() + 6) % 7 };
    auto after = last + days { 7 - (weekday { last }.c_encoding() + 6) % 7 };
    return { monday.time_since_epoch().count() * 86400LL, after.time_since_epoch().count() * 86400LL };
}

// The plain page: every entry of the month's weeks, each weekly series once a week from its start.
std::string month_page(Setup const& setup, Screen& screen)
{
    auto const [from, to] = month_grid();
    std::vector<std::pair<std::int64_t, std::string>> rows;
    for (int i = 0; i < setup.entries; ++i) {
        auto entry = calendar_entry(i, "");
        auto start = entry["startUnix"].get<std::int64_t>();
        auto title = entry["title"].get<std::string>();
        if (entry.contains("recurrenceRule")) {
            for (auto at = start; at < to; at += 7 * 86400)
                if (at >= from)
                    rows.emplace_back(at, title);
        } else if (start >= from && start < to) {
            rows.emplace_back(start, title);
        }
    }
    std::ranges::sort(rows);
    screen.rows = static_cast<int>(rows.size());
    return write_page(setup, "month", "<th>Title<th>Date<th>Time", [&](int i) {
        auto const& [at, title] = rows[static_cast<std::size_t>(i)];
        std::chrono::year_month_day day { std::chrono::sys_days { std::chrono::days { at / 86400 } } };
        return fmt::format("<td>{}<td>{:04}-{:02}-{:02}<td>{:02}:00", html_escape(title), static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                           static_cast<unsigned>(day.day()), at % 86400 / 3600);
    }, screen.rows);
}

// --- pipeline: the deals board ---------------------------------------------------------------------

int const DEALS = 2000;

// Deal i: a fifth of the deals in each stage, open ones with a next step on a day of the coming
// weeks, every seventh a monthly value, an amount with pence.
Json deal_row(int i, std::string const& workspace)
{
    static char const* const STAGES[] = { "lead", "contacted", "proposal", "won", "lost" };
    std::string stage = STAGES[i % 5];
    bool open = i % 5 < 3;
    Json deal { { "workspaceId", workspace }, { "title", fmt::format("Deal {:04} for Société {}", i, i % 300) }, { "stage", stage },
        { "company", fmt::format("Company {}", i % 400) }, { "valueMinor", 10000 + (i * 7919) % 500000 }, { "currency", "GBP" },
        { "valueCadence", i % 7 == 0 ? "monthly" : "one_off" } };
    if (open) {
        deal["nextStep"] = fmt::format("Call back {}", i);
        deal["nextStepDate"] = fmt::format("2027-{:02}-{:02}", 1 + i % 12, 1 + i % 28);
    }
    if (stage == "lost")
        deal["lostReason"] = "Price";
    return deal;
}

bool seed_deals(Drive& drive, Setup const& setup)
{
    double started = monotonic_ms();
    for (int i = 0; i < DEALS; ++i) {
        auto answer = drive.call("deal_save", { { "input", deal_row(i, setup.workspace) } });
        if (!answer.contains("ok")) {
            std::fprintf(stderr, "big lists: deal %d failed: %s\n", i, answer.dump().c_str());
            return false;
        }
    }
    std::printf("seeded %d deals in %.1f s (one deal_save a deal)\n", DEALS, (monotonic_ms() - started) / 1000.0);
    return true;
}

std::string pipeline_page(Setup const& setup, Screen& screen)
{
    screen.rows = DEALS;
    return write_page(setup, "pipeline", "<th>Deal<th>Stage<th>Value<th>Company<th>Next step<th>By", [](int i) {
        auto deal = deal_row(i, "");
        auto minor = deal["valueMinor"].get<std::int64_t>();
        return fmt::format("<td>{}<td>{}<td>£{}.{:02}{}<td>{}<td>{}<td>{}", html_escape(deal["title"].get<std::string>()), deal["stage"].get<std::string>(),
                           minor / 100, minor % 100, deal["valueCadence"] == "monthly" ? "/mo" : "", html_escape(deal["company"].get<std::string>()),
                           html_escape(deal.value("nextStep", "")), deal.value("nextStepDate", ""));
    }, screen.rows);
}

void write_plain_pages(Setup& setup)
{
    for (auto& screen : setup.screens) {
        if (screen.name == "passwords")
            screen.plain_url = write_page(setup, "passwords", "<th>Site<th>Username<th>Access", [](int i) {
                auto row = login_row(i);
                auto host = row["origin"].get<std::string>().substr(8);
                return fmt::format("<td>{}<td>{}<td>Freelancer", html_escape(host), html_escape(row["username"].get<std::string>()));
            }, screen.rows);
        else if (screen.name == "calendar") {
            // This week's entries: every series once, the one-offs that fall in it.
            std::vector<Json> week;
            for (int i = 0; i < setup.entries; ++i) {
                auto entry = calendar_entry(i, "");
                auto start = entry["startUnix"].get<std::int64_t>();
                if (i < 200)
                    entry["startUnix"] = start + 8 * 7 * 86400;
                else if (start < week_start() || start >= week_start() + 7 * 86400)
                    continue;
                week.push_back(entry);
            }
            screen.rows = static_cast<int>(week.size());
            screen.plain_url = write_page(setup, "calendar", "<th>Title<th>Day<th>Time", [&](int i) {
                auto start = week[static_cast<std::size_t>(i)]["startUnix"].get<std::int64_t>();
                static char const* const DAYS[] = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
                return fmt::format("<td>{}<td>{}<td>{:02}:00", week[static_cast<std::size_t>(i)]["title"].get<std::string>(), DAYS[(start - week_start()) / 86400 % 7],
                                   start % 86400 / 3600);
            }, screen.rows);
        } else if (screen.name == "month")
            screen.plain_url = month_page(setup, screen);
        else if (screen.name == "pipeline")
            screen.plain_url = pipeline_page(setup, screen);
        else if (screen.name == "files")
            screen.plain_url = write_page(setup, "files", "<th>Name<th>Size<th>Modified<th>Type", [](int i) {
                return fmt::format("<td>{}<td>2 B<td>19 Dec 2026<td>{}", html_escape(file_name(i)), file_name(i).substr(file_name(i).rfind('.') + 1));
            }, screen.rows);
    }
}

void write_contacts_page(Setup& setup, Screen& screen)
{
    auto path = setup.work / "plain.html";
    std::ofstream out(path);
    out << "<!DOCTYPE html><meta charset=utf-8><title>contacts</title><table><thead><tr><th>Name<th>Role<th>Company<th>Email<th>Phone<th>Tags"
           "</thead><tbody>";
    for (int i = 0; i < setup.contacts; ++i) {
        auto row = contact_row(i);
        out << "<tr><td>" << html_escape(row["firstName"].get<std::string>() + " " + row["lastName"].get<std::string>()) << "<td>"
            << html_escape(row["role"].get<std::string>()) << "<td>" << html_escape(row["company"].get<std::string>()) << "<td>"
            << html_escape(row["email"].get<std::string>()) << "<td>" << html_escape(row["phone"].get<std::string>()) << "<td>"
            << (row["tags"].is_null() ? "" : "Billing") << "\n";
    }
    out << "</tbody></table>";
    screen.plain_url = "file://" + path.string();
}

// Bookmarks: a profile file of the other browser's kind, imported through the program's own
// import. 5,000 bookmarks: 20 on the bar, ten folders of 50 and the rest loose among the other
// bookmarks, so the page's first view (folders closed) shows 20 + 10 + 4,480 lines.
struct BookmarkSeed {
    int bar { 20 };
    int folders { 10 };
    int per_folder { 50 };
};

std::string bookmark_title(int i) { return fmt::format("Bookmark {} · Café ☕", i); }
std::string bookmark_url(int i) { return fmt::format("https://site{}.example.test/page/{}", i % 700, i); }
std::string bookmark_site(int i) { return fmt::format("site{}.example.test", i % 700); }

void write_bookmarks_file(Setup const& setup)
{
    BookmarkSeed const seed;
    auto dir = setup.work / "config" / "google-chrome" / "Default";
    std::filesystem::create_directories(dir);
    auto mark = [](int i) { return Json { { "type", "url" }, { "name", bookmark_title(i) }, { "url", bookmark_url(i) } }; };
    Json bar = Json::array(), other = Json::array();
    int i = 0;
    for (; i < seed.bar; ++i)
        bar.push_back(mark(i));
    for (int f = 0; f < seed.folders; ++f) {
        Json kids = Json::array();
        for (int k = 0; k < seed.per_folder; ++k, ++i)
            kids.push_back(mark(i));
        other.push_back(Json { { "type", "folder" }, { "name", fmt::format("Folder {}", f) }, { "children", kids } });
    }
    for (; i < setup.bookmarks; ++i)
        other.push_back(mark(i));
    Json file { { "roots", { { "bookmark_bar", { { "children", bar } } }, { "other", { { "children", other } } } } } };
    std::ofstream(dir / "Bookmarks") << file.dump();
}

bool seed_bookmarks(Setup const& setup, Drive& drive)
{
    write_bookmarks_file(setup);
    double started = monotonic_ms();
    auto answer = drive.call("import_browser_bookmarks", { { "workspaceId", setup.workspace }, { "browser", "chrome" }, { "dir", "Default" } });
    if (!answer.contains("ok")) {
        std::fprintf(stderr, "big lists: bookmarks import failed: %s\n", answer.dump().c_str());
        return false;
    }
    std::printf("seeded %s bookmarks in %.1f s (one import)\n", answer["ok"].value("bookmarks", Json(0)).dump().c_str(), (monotonic_ms() - started) / 1000.0);
    return true;
}

// The page's first view: the bar's bookmarks, then the folders and the loose bookmarks.
void write_bookmarks_page(Setup const& setup, Screen& screen)
{
    BookmarkSeed const seed;
    std::vector<std::pair<std::string, std::string>> lines;
    for (int i = 0; i < seed.bar; ++i)
        lines.emplace_back(bookmark_title(i), bookmark_site(i));
    for (int f = 0; f < seed.folders; ++f)
        lines.emplace_back(fmt::format("Folder {}", f), std::to_string(seed.per_folder));
    for (int i = seed.bar + seed.folders * seed.per_folder; i < setup.bookmarks; ++i)
        lines.emplace_back(bookmark_title(i), bookmark_site(i));
    screen.rows = static_cast<int>(lines.size());
    screen.plain_url = write_page(setup, "bookmarks", "<th>Name<th>Site", [&](int i) {
        auto const& [name, site] = lines[static_cast<std::size_t>(i)];
        return fmt::format("<td>{}<td>{}", html_escape(name), html_escape(site));
    }, screen.rows);
}

// Timesheet: 2,000 entries of ten minutes, added one at a time (there is no batch of them), spread
// over this month up to an hour ago, so they are all in the period the timesheet opens on; its
// detailed activity list shows them newest first.
struct TimeSeed {
    std::int64_t first { 0 };
    std::int64_t step { 0 };
};

// Worked out once, so the seed and the plain page agree to the second.
TimeSeed time_seed(int count)
{
    static TimeSeed const once = [count] {
        auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::time_t t = now;
    std::tm local {};
    localtime_r(&t, &local);
    local.tm_mday = 1;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    local.tm_isdst = -1;
    std::int64_t month = std::mktime(&local);
    return TimeSeed { month, std::max<std::int64_t>(601, (now - 3600 - month) / std::max(1, count)) };
    }();
    return once;
}

std::string time_note(int i) { return fmt::format("Entry {} – Zürich ¥", i); }

bool seed_timesheet(Setup const& setup, Drive& drive, std::string& category_name)
{
    auto categories = drive.call("list_categories", { { "workspaceId", setup.workspace } });
    if (!categories["ok"].is_array() || categories["ok"].empty()) {
        std::fprintf(stderr, "big lists: no category for time: %s\n", categories.dump().c_str());
        return false;
    }
    auto const category = categories["ok"][0].value("id", std::string());
    category_name = categories["ok"][0].value("name", std::string());
    auto const seed = time_seed(setup.time_entries);
    double started = monotonic_ms();
    for (int i = 0; i < setup.time_entries; ++i) {
        auto answer = drive.call("add_time_entry", { { "workspaceId", setup.workspace }, { "categoryId", category },
                                                     { "startedAtUnix", seed.first + i * seed.step }, { "durationSeconds", 600 }, { "note", time_note(i) } });
        if (!answer.contains("ok")) {
            std::fprintf(stderr, "big lists: time entry %d failed: %s\n", i, answer.dump().c_str());
            return false;
        }
    }
    std::printf("seeded %d time entries in %.1f s (one add_time_entry each)\n", setup.time_entries, (monotonic_ms() - started) / 1000.0);
    return true;
}

// The detailed list's rows, newest first: day, span, task, note, duration.
void write_timesheet_page(Setup const& setup, Screen& screen, std::string const& category_name)
{
    auto const seed = time_seed(setup.time_entries);
    screen.rows = setup.time_entries;
    screen.plain_url = write_page(setup, "timesheet", "<th>Day<th>Time<th>Task<th>Note<th>Duration", [&](int row) {
        int i = setup.time_entries - 1 - row;
        std::time_t start = seed.first + i * seed.step, end = start + 600;
        std::tm a {}, b {};
        localtime_r(&start, &a);
        localtime_r(&end, &b);
        char day[32], from[8], to[8];
        std::strftime(day, sizeof day, "%a %d %b", &a);
        std::strftime(from, sizeof from, "%H:%M", &a);
        std::strftime(to, sizeof to, "%H:%M", &b);
        return fmt::format("<td>{}<td>{}–{}<td>{}<td>{}<td>0:10:00", day, from, to, html_escape(category_name), html_escape(time_note(i)));
    }, screen.rows);
}

bool has_screen(Setup const& setup, std::string_view name)
{
    if (setup.all_data && name != "month")
        return true;
    return std::ranges::any_of(setup.screens, [&](Screen const& s) { return s.name == name; });
}

// The calendar with guests: pushed to the stand-in as another device of the account, then pulled
// by the program, as entries of a shared or linked calendar reach it.
bool seed_entries_with_guests(Setup const& setup, Drive& drive)
{
    double started = monotonic_ms();
    (void)drive.call("sync_push"); // the workspace is on the stand-in before its entries
    if (!big_lists::push_entries_with_guests(setup.env.at("TOVELIN_API_URL"), "bench@x.test", "a long enough password", setup.workspace, setup.entries,
            setup.contacts, [&](int i) { return calendar_entry(i, setup.workspace); }))
        return false;
    std::int64_t met = 0;
    for (int round = 0; round < 40 && met == 0; ++round) {
        (void)drive.call("sync_pull");
        auto touch = drive.call("contacts_last_touch", { { "workspaceId", setup.workspace } });
        met = touch["ok"].is_object() ? static_cast<std::int64_t>(touch["ok"].size()) : 0;
    }
    std::printf("seeded %d calendar entries with 8 guests each in %.1f s (pulled from the stand-in); %lld contacts have met\n", setup.entries,
                (monotonic_ms() - started) / 1000.0, static_cast<long long>(met));
    return met > 0;
}

// A remembered account with one workspace holding the contacts, its tab on an empty page.
bool prepare_program(Setup& setup)
{
    Child child({ setup.program, "--drive", "--data-dir", (setup.work / "program").string() }, setup.env);
    Drive drive(child);
    if (!child.wait([&] { return trace_at(child, "view main loaded").has_value(); })) {
        std::fputs("big lists: the program's home view did not load\n", stderr);
        return false;
    }
    std::string const email = "bench@x.test";
    std::string const password = "a long enough password";
    auto flow = drive.call("sync_sign_up_start", { { "email", email }, { "password", password } });
    std::string code;
    {
        std::ifstream in(setup.work / "service" / "verification-codes.txt");
        for (std::string address, each; in >> address >> each;)
            if (address == email)
                code = each;
    }
    auto finished = drive.call("sync_sign_up_finish", { { "email", email }, { "password", password }, { "name", "Bench" },
                                                         { "flowId", flow["ok"] }, { "code", code }, { "remember", true } });
    if (!finished.contains("ok")) {
        std::fprintf(stderr, "big lists: sign-up failed: %s\n", finished.dump().c_str());
        return false;
    }
    auto created = drive.call("create_workspace", { { "input", { { "name", "Freelancer" } } } });
    setup.workspace = created["ok"].value("id", std::string());
    if (setup.workspace.empty() || !drive.call("open_workspace", { { "id", setup.workspace } }).contains("ok"))
        return false;
    (void)drive.call("navigate_workspace", { { "workspaceId", setup.workspace }, { "url", "about:blank" } });
    if (has_screen(setup, "passwords")) {
        auto made = drive.call("vault_setup", { { "masterPassword", MASTER } });
        if (!made.contains("ok")) {
            std::fprintf(stderr, "big lists: vault set-up failed: %s\n", made.dump().c_str());
            return false;
        }
        double started = monotonic_ms();
        for (int at = 0; at < setup.passwords; at += 500) {
            Json items = Json::array();
            for (int i = at; i < std::min(setup.passwords, at + 500); ++i)
                items.push_back(login_row(i));
            auto answer = drive.call("import_credentials", { { "scope", "workspace" }, { "workspaceId", setup.workspace }, { "items", items } });
            if (!answer.contains("ok")) {
                std::fprintf(stderr, "big lists: import failed: %s\n", answer.dump().c_str());
                return false;
            }
        }
        std::printf("seeded %d logins in %.1f s\n", setup.passwords, (monotonic_ms() - started) / 1000.0);
    }
    if (setup.all_data) {
        // Seeded last, below: the entries come with guests who are contacts.
    } else if (has_screen(setup, "calendar") || has_screen(setup, "month")) {
        double started = monotonic_ms();
        for (int i = 0; i < setup.entries; ++i) {
            auto answer = drive.call("create_entry", { { "input", calendar_entry(i, setup.workspace) } });
            if (!answer.contains("ok")) {
                std::fprintf(stderr, "big lists: entry %d failed: %s\n", i, answer.dump().c_str());
                return false;
            }
        }
        std::printf("seeded %d calendar entries in %.1f s\n", setup.entries, (monotonic_ms() - started) / 1000.0);
    }
    if (has_screen(setup, "pipeline") && !seed_deals(drive, setup))
        return false;
    if (has_screen(setup, "bookmarks") && !seed_bookmarks(setup, drive))
        return false;
    if (has_screen(setup, "timesheet")) {
        std::string category_name;
        if (!seed_timesheet(setup, drive, category_name))
            return false;
        for (auto& screen : setup.screens)
            if (screen.name == "timesheet")
                write_timesheet_page(setup, screen, category_name);
    }
    if (has_screen(setup, "files")) {
        auto root = drive.call("cfm_ensure_root", { { "workspaceId", setup.workspace }, { "name", "Freelancer" } });
        setup.root_folder = root["ok"].is_object() && root["ok"]["folder"].is_object() ? root["ok"]["folder"].value("id", std::string()) : std::string();
        if (setup.root_folder.empty()) {
            std::fprintf(stderr, "big lists: no root folder: %s\n", root.dump().c_str());
            return false;
        }
        double started = monotonic_ms();
        for (int i = 0; i < setup.files; ++i) {
            auto answer = drive.call("cfm_upload_bytes", { { "workspaceId", setup.workspace }, { "folderId", setup.root_folder }, { "name", file_name(i) },
                                                           { "dataBase64", "aGk=" } });
            if (!answer.contains("ok")) {
                std::fprintf(stderr, "big lists: upload %d failed: %s\n", i, answer.dump().c_str());
                return false;
            }
        }
        std::printf("seeded %d files in %.1f s\n", setup.files, (monotonic_ms() - started) / 1000.0);
    }
    double started = monotonic_ms();
    bool batches = true;
    for (int at = 0; at < (has_screen(setup, "contacts") ? setup.contacts : 0);) {
        if (batches) {
            Json inputs = Json::array();
            for (int i = at; i < std::min(setup.contacts, at + 500); ++i) {
                auto row = contact_row(i);
                row["workspaceId"] = setup.workspace;
                inputs.push_back(row);
            }
            auto answer = drive.call("contacts_save_batch", { { "inputs", inputs } });
            if (answer.contains("ok")) {
                at += static_cast<int>(inputs.size());
                continue;
            }
            batches = false; // a build without the batch command saves one at a time
        }
        auto row = contact_row(at);
        row["workspaceId"] = setup.workspace;
        (void)drive.call("contact_save", { { "input", row } });
        ++at;
    }
    if (has_screen(setup, "contacts"))
        std::printf("seeded %d contacts in %.1f s (%s)\n", setup.contacts, (monotonic_ms() - started) / 1000.0, batches ? "batches of 500" : "one save a row");
    if (setup.all_data && !seed_entries_with_guests(setup, drive))
        return false;
    std::fflush(stdout);
    (void)drive.call("close_workspace", { { "id", setup.workspace } });
    (void)drive.control({ { "ctl", "quit" } });
    child.wait_exit(30s);
    return true;
}

// The tab's label, from its load of an empty page.
std::optional<std::string> blank_tab(Child& child, std::size_t from)
{
    std::optional<std::pair<std::string, double>> done;
    child.wait([&] { return (done = next_load(child, "tabwv_", from, [](auto const&) { return true; })).has_value(); });
    if (!done)
        return std::nullopt;
    return done->first;
}

// Waits for the page's first rows while asking the program, one after another, for a command its
// main thread answers at once (`core_version`): the longest of those round trips is how long the
// main loop was held while the screen loaded (a frame is 16.7 ms).
std::optional<Json> wait_rows_probing(Drive& drive, Figures& figures, std::optional<Json>& timeline)
{
    std::optional<Json> rows;
    double longest = 0;
    int over_frame = 0, over_100 = 0, probes = 0;
    auto const until = monotonic_ms() + 120000;
    while (!rows && monotonic_ms() < until) {
        int id = 900000 + probes++;
        double sent = monotonic_ms();
        (void)drive.send({ { "id", id }, { "cmd", "core_version" }, { "args", Json::object() }, { "from", "main" } });
        bool answered = false;
        (void)drive.wait_for([&](Json const& line) {
            if (line.value("event", "") == "bench-timeline")
                timeline = line["payload"];
            if (line.value("event", "") == "bench-rows")
                rows = line;
            answered = answered || line.value("id", -1) == id;
            return answered;
        }, 120s);
        double took = monotonic_ms() - sent;
        longest = std::max(longest, took);
        over_frame += took > 1000.0 / 60 ? 1 : 0;
        over_100 += took > 100 ? 1 : 0;
        if (!rows)
            usleep(4000);
    }
    figures["main_wait_ms"] = longest;
    figures["main_waits_over_frame"] = over_frame;
    figures["main_waits_over_100ms"] = over_100;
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
    // An internal page opens in a tab of its own, as the program's own links open it.
    (void)drive.call("create_tab", { { "workspaceId", setup.workspace }, { "url", screen.url } }, &asked);
    std::optional<std::pair<std::string, double>> loaded;
    child.wait([&] { return (loaded = next_load(child, "tabwv_", from, [&](auto const& l) { return l != *label; })).has_value(); });
    if (!loaded) {
        std::fprintf(stderr, "program: the %s page did not load\n", screen.name.c_str());
        (void)drive.call("close_workspace", { { "id", setup.workspace } });
        return figures;
    }
    // The workspace is left as it was found whatever happens: one tab on an empty page.
    auto restore = [&] {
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
const press = {2};
const look = () => {{
  {3}
  const button = press && [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === press && !b.disabled);
  if (button) button.click();
  const cards = document.querySelectorAll({0});
  if (cards.length > 0) {{
    if ({1}) window.__TOVELIN__.emit('bench-timeline', {{ now: performance.now(), resources: performance.getEntriesByType('resource').map((r) => [r.name.slice(-40), Math.round(r.startTime), Math.round(r.responseEnd)]), nav: performance.getEntriesByType('navigation').map((n) => [Math.round(n.responseEnd), Math.round(n.domInteractive), Math.round(n.domContentLoadedEventEnd), Math.round(n.loadEventEnd)]) }});
    window.__TOVELIN__.emit('bench-rows', cards.length); return;
  }}
  requestAnimationFrame(look);
}};
look();
}})();)JS", Json(screen.first_row).dump(), setup.verbose ? "true" : "false", Json(screen.press).dump(), screen.nudge);
    (void)drive.control({ { "ctl", "eval" }, { "label", loaded->first }, { "script", script } });
    std::optional<Json> timeline;
    auto event = wait_rows_probing(drive, figures, timeline);
    if (timeline)
        std::printf("  page timeline (ms from its start): %s\n", timeline->dump().c_str());
    if (!event) {
        std::fprintf(stderr, "program: no row of the %s page was drawn\n", screen.name.c_str());
        restore();
        return figures;
    }
    figures["rows_ms"] = monotonic_ms() - asked;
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
    // The same views as the empty-page figure: home and the one tab, now the contacts page.
    for (auto const& id : blank)
        (void)drive.call("close_tab", { { "workspaceId", setup.workspace }, { "tabId", id } });
    figures["list_pss_mib"] = settled_pss(child);
    restore();
    return figures;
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
    for (auto const& screen : setup.screens) {
        from = child.traces.size();
        (void)drive.call("create_tab", { { "workspaceId", setup.workspace }, { "url", screen.url } });
        std::optional<std::pair<std::string, double>> loaded;
        child.wait([&] { return (loaded = next_load(child, "tabwv_", from, [](auto const&) { return true; })).has_value(); });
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
        auto tabs = drive.call("get_tabs", { { "workspaceId", setup.workspace } })["ok"];
        for (auto const& tab : tabs.is_array() ? tabs : Json::array())
            if (tab.value("url", std::string()).starts_with(screen.url))
                (void)drive.call("close_tab", { { "workspaceId", setup.workspace }, { "tabId", tab.value("id", std::string()) } });
        std::printf("| %s%s | %.0f MiB | %.0f MiB |\n", screen.name.c_str(), drawn ? "" : " (no rows seen)", shown, settled_pss(child));
        std::fflush(stdout);
    }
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
    // the least program's do too.
    Child child({ setup.least, "--data-dir", data.string(), "--url", "about:blank", "--views", "1", "--related", "2", "--plain-own", "1" }, {});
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
    // Home and the one tab, now the screen, as the program's figure.
    child.write_line("close-tab 0");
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

// The main-loop row: the longest wait for the main thread while the screen loaded (median and
// range over the rounds) and how many probes waited longer than a frame or 100 ms.
void print_main_waits(std::vector<double> longest, std::vector<double> over_frame, std::vector<double> over_100)
{
    if (longest.empty())
        return;
    std::ranges::sort(longest);
    std::printf("| longest main-thread wait while it loads (median; range) | | %.0f ms (%.0f-%.0f) | %s one frame |\n", median(longest), longest.front(),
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
    std::string wanted = "contacts,passwords,files";
    for (int i = 1; i < argc; ++i) {
        setup.verbose = setup.verbose || std::string_view(argv[i]) == "--verbose";
        setup.all_data = setup.all_data || std::string_view(argv[i]) == "--all-data";
        visit = visit || std::string_view(argv[i]) == "--visit-all";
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
        } else if (name == "files")
            setup.screens.push_back({ name, "tovelin://files", "[role=\"list\"][aria-label=\"Files\"] [role=\"listitem\"]", setup.files });
        else {
            std::fprintf(stderr, "big lists bench: no screen %s (contacts, passwords, files, calendar, month, pipeline, bookmarks, timesheet)\n", name.c_str());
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
    for (auto& screen : setup.screens)
        if (screen.name == "bookmarks")
            write_bookmarks_page(setup, screen);
    if (!prepare_program(setup))
        return 1;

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
        print_main_waits(column(program, "main_wait_ms"), column(program, "main_waits_over_frame"), column(program, "main_waits_over_100ms"));
        std::printf("| (a reload of the plain page already shown) | %.0f ms | | |\n\n", median(column(least, "reload_ms")));
        std::fflush(stdout);
    }
    std::printf("load after: %s\n", load_average().c_str());
    service.end();
    std::error_code ignored;
    std::filesystem::remove_all(setup.work, ignored);
    return 0;
}
