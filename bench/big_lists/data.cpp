/*
 * Builds the benchmark's test rows from a row number, some also from the clock, and uses them
 * twice: the seeding functions send them to the program through Drive, and the page writers put
 * the same rows into plain HTML tables under setup.work. Since both sides call the same row
 * functions, a change to one changes the seeded data and its page together. Page writers store the
 * file's address in screen.plain_url, and those that work out their own row count store it in
 * screen.rows too. The timesheet has a fixed order: seed_timesheet finds the category name that
 * write_timesheet_page then prints.
 */
#include "big_lists/big_lists.h"

namespace big_lists {

// The number in the host and the username keeps every login distinct although the ten site words
// repeat. The product i * 7919 is an int, so i has to stay below about 271,000.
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
    // Going back by the weekday number lands on Monday: day 6 after the epoch is a Wednesday, (6 +
    // 3) % 7 = 2, so the week starts on day 4.
    return (day - weekday) * 86400;
}

// Entry i of the calendar: the first 200 weekly series from eight weeks back, the rest one-off
// entries spread over the 26 weeks before and after this week, all in working hours.
Json calendar_entry(int i, std::string const& workspace)
{
    // Every start is counted from the current week, so a seeding and a page describe the same
    // entries only if both are made within one week.
    auto const week = week_start();
    Json entry { { "type", "event" }, { "workspaceId", workspace }, { "tz", "UTC" } };
    std::int64_t start = 0;
    if (i < 200) {
        // i % 5 picks Monday to Friday and 8 + i % 9 an hour from 8 to 16. Series 13 thus falls on
        // a Thursday (13 % 5 = 3) at 12:00 (8 + 13 % 9).
        start = week - 8 * 7 * 86400 + (i % 5) * 86400 + (8 + i % 9) * 3600;
        entry["title"] = fmt::format("Weekly {}", i);
        entry["recurrenceRule"] = "FREQ=WEEKLY";
    } else {
        auto k = i - 200;
        // 52 weeks over 1800 entries is a step of 17,472 seconds, just under five entries a day.
        // The divisor is fixed, so entries beyond number 1999 run on past the 26th week. The
        // product needs 64 bits: an int would overflow from k = 69.
        start = week - 26 * 7 * 86400 + static_cast<std::int64_t>(k) * (52LL * 7 * 86400) / 1800;
        // Cuts the start down to midnight and then sets a whole hour from 8 to 16. The day is
        // unchanged, and the pages can print the minutes as a fixed 00.
        start = start - start % 86400 + (8 + k % 9) * 3600;
        entry["title"] = fmt::format("Meeting {}", k);
    }
    entry["startUnix"] = start;
    entry["endUnix"] = start + 3600;
    return entry;
}

// Stem and extension cycle by 3 and 7, so their combinations repeat only every 21 files; the
// number keeps the names unique. File 1 is "Project 0001 notes.docx".
std::string file_name(int i)
{
    static char const* const KINDS[] = { "pdf", "docx", "xlsx", "png", "jpg", "txt", "zip" };
    return fmt::format("Project {:04} {}.{}", i, i % 3 ? "notes" : "invoice", KINDS[i % 7]);
}

// The last name moves on once per twelve contacts, which gives 144 name pairs before they repeat;
// the number in the first name tells the repeats apart. Contact 25 takes FIRST[1] and LAST[2]. The
// tags value is a string holding JSON text, not a JSON array, and is null for all but every
// twentieth contact.
Json contact_row(int i)
{
    static char const* const FIRST[] = { "Ada", "Bo", "Chloé", "Dmitri", "Eun-ji", "Farah", "Gustav", "Hana", "Ivo", "Júlia", "Kofi", "Lena" };
    static char const* const LAST[] = { "Lovelace", "Chan", "Dubois", "Ivanov", "Kim", "Haddad", "Berg", "Sato", "Novak", "Costa", "Mensah", "Weber" };
    return Json { { "firstName", fmt::format("{} {}", FIRST[i % 12], i) }, { "lastName", LAST[(i / 12) % 12] }, { "role", i % 3 ? "Manager" : "Director" },
        { "company", fmt::format("Company {}", i % 400) }, { "email", fmt::format("person{}@example.test", i) },
        { "phone", fmt::format("+44 20 7946 {:04}", i % 10000) }, { "tags", i % 20 == 0 ? Json("[\"Billing\"]") : Json(nullptr) },
        { "links", nullptr }, { "notes", nullptr }, { "dnd", false } };
}

// Quotes are left as they are, so the result fits between tags but not inside an attribute value.
// Working byte by byte does not harm UTF-8, whose multi-byte characters contain no ASCII bytes.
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

// Calls row for 0 to rows - 1 in order and expects cells that each begin with their own td tag;
// closing tags are left out, which HTML allows. Name, head and cells are written unescaped, so the
// caller escapes its text. The name is also the file name, so a second page of the same name
// replaces the first. The stream closes on return, and only then is the file complete.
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
    // The full name std::chrono::last is needed: the variable being declared here is already in
    // scope in its own initializer and would hide it.
    auto last = sys_days { date.year() / date.month() / std::chrono::last };
    // c_encoding counts from Sunday = 0; adding 6 modulo 7 makes Monday 0 and Sunday 6. A month
    // that starts on a Wednesday gives (3 + 6) % 7 = 2, so the grid begins two days earlier.
    auto monday = first - days { (weekday { first }.c_encoding() + 6) % 7 };
    // The end is exclusive, the Monday after the last week shown: a month ending on a Sunday adds
    // 7 - 6 = 1 day, one ending on a Monday adds 7.
    auto after = last + days { 7 - (weekday { last }.c_encoding() + 6) % 7 };
    return { monday.time_since_epoch().count() * 86400LL, after.time_since_epoch().count() * 86400LL };
}

// The plain page: every entry of the month's weeks, each weekly series once a week from its start.
std::string month_page(Setup const& setup, Screen& screen)
{
    auto const [from, to] = month_grid();
    std::vector<std::pair<std::int64_t, std::string>> rows;
    for (int i = 0; i < setup.entries; ++i) {
        // The workspace is left empty because the page shows only the title and the time.
        auto entry = calendar_entry(i, "");
        auto start = entry["startUnix"].get<std::int64_t>();
        auto title = entry["title"].get<std::string>();
        if (entry.contains("recurrenceRule")) {
            // Walks each series from its first date and keeps the dates inside the grid. The
            // series begin eight weeks before this week, earlier than any grid holding today can
            // start, so each one appears in every week of the grid.
            for (auto at = start; at < to; at += 7 * 86400)
                if (at >= from)
                    rows.emplace_back(at, title);
        } else if (start >= from && start < to) {
            rows.emplace_back(start, title);
        }
    }
    // Orders by time, then by title as text, so at the same hour "Weekly 18" comes before "Weekly
    // 9". The row count is known only after this expansion.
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


// Deal i: a fifth of the deals in each stage, open ones with a next step on a day of the coming
// weeks, every seventh a monthly value, an amount with pence.
Json deal_row(int i, std::string const& workspace)
{
    // The first three stages are the open ones, which the test i % 5 < 3 below relies on; keep the
    // two in step when reordering.
    static char const* const STAGES[] = { "lead", "contacted", "proposal", "won", "lost" };
    std::string stage = STAGES[i % 5];
    bool open = i % 5 < 3;
    Json deal { { "workspaceId", workspace }, { "title", fmt::format("Deal {:04} for Société {}", i, i % 300) }, { "stage", stage },
        { "company", fmt::format("Company {}", i % 400) }, { "valueMinor", 10000 + (i * 7919) % 500000 }, { "currency", "GBP" },
        { "valueCadence", i % 7 == 0 ? "monthly" : "one_off" } };
    if (open) {
        deal["nextStep"] = fmt::format("Call back {}", i);
        // The day stops at 28 so that it exists in every month. Deal 30 gets month 7 and day 3.
        deal["nextStepDate"] = fmt::format("2027-{:02}-{:02}", 1 + i % 12, 1 + i % 28);
    }
    if (stage == "lost")
        deal["lostReason"] = "Price";
    return deal;
}

// Stops at the first answer without "ok" and returns false; deals saved before it are not removed
// here.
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
        // Won and lost deals have no next step keys, so value() with an empty default is used:
        // reading a missing key as a string would throw.
        return fmt::format("<td>{}<td>{}<td>£{}.{:02}{}<td>{}<td>{}<td>{}", html_escape(deal["title"].get<std::string>()), deal["stage"].get<std::string>(),
                           minor / 100, minor % 100, deal["valueCadence"] == "monthly" ? "/mo" : "", html_escape(deal["company"].get<std::string>()),
                           html_escape(deal.value("nextStep", "")), deal.value("nextStepDate", ""));
    }, screen.rows);
}

// Picks the page by screen name and leaves a screen with any other name untouched. Passwords and
// files must arrive with screen.rows already set, whereas calendar, month, pipeline and webpage
// set it themselves. The webpage screen uses the pipeline page as its own address too, so both
// sides load the same file.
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
            // A series is moved eight weeks forward, from its first date to this week's
            // occurrence; the limit of 200 must match calendar_entry. One-offs count from this
            // Monday up to, but not including, the next. With the default 2000 entries these are k
            // = 900 to 934, so the page has 200 + 35 = 235 rows.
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
        else if (screen.name == "webpage")
            screen.url = screen.plain_url = pipeline_page(setup, screen);
        else if (screen.name == "files")
            screen.plain_url = write_page(setup, "files", "<th>Name<th>Size<th>Modified<th>Type", [](int i) {
                return fmt::format("<td>{}<td>2 B<td>19 Dec 2026<td>{}", html_escape(file_name(i)), file_name(i).substr(file_name(i).rfind('.') + 1));
            }, screen.rows);
    }
}

// Writes its own file, plain.html, instead of going through write_page. The number of rows comes
// from setup.contacts and screen.rows is not touched, so the caller has to keep the two equal.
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
// The i % 700 here has to match bookmark_site, which gives the host the page shows for this
// address.
std::string bookmark_url(int i) { return fmt::format("https://site{}.example.test/page/{}", i % 700, i); }
std::string bookmark_site(int i) { return fmt::format("site{}.example.test", i % 700); }

void write_bookmarks_file(Setup const& setup)
{
    BookmarkSeed const seed;
    auto dir = setup.work / "config" / "google-chrome" / "Default";
    std::filesystem::create_directories(dir);
    auto mark = [](int i) { return Json { { "type", "url" }, { "name", bookmark_title(i) }, { "url", bookmark_url(i) } }; };
    Json bar = Json::array(), other = Json::array();
    // One counter runs through all three parts, so no bookmark is used twice: by default 0 to 19
    // go on the bar, 20 to 519 into folders and 520 to 4999 stay loose. With setup.bookmarks below
    // 520 the last loop adds nothing, and the file still holds 520.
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
    // The temporary stream closes at the end of this statement, so the file is complete before
    // seed_bookmarks asks for the import.
    std::ofstream(dir / "Bookmarks") << file.dump();
}

bool seed_bookmarks(Setup const& setup, Drive& drive)
{
    write_bookmarks_file(setup);
    double started = monotonic_ms();
    // The "Default" directory named here is the one write_bookmarks_file has just filled, which is
    // why the file is written first.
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
    // A closed folder takes one line, with its number of bookmarks in the site column. The
    // bookmarks inside are skipped by starting the loose ones at 20 + 10 * 50 = 520.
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
    // The static is set by the first call, and a later call with another count still gets the
    // first step. Every caller therefore has to pass the same setup.time_entries.
    static TimeSeed const once = [count] {
        auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    std::time_t t = now;
    std::tm local {};
    localtime_r(&t, &local);
    local.tm_mday = 1;
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // A negative value lets mktime work out whether summer time applied on the 1st, which can
    // differ from today.
    local.tm_isdst = -1;
    std::int64_t month = std::mktime(&local);
    // The step is at least 601 seconds, so entries of 600 seconds never overlap, and max(1, count)
    // avoids a division by zero. At noon on the 15th, with 2000 entries and no clock change, it is
    // (1252800 - 3600) / 2000 = 624.
    return TimeSeed { month, std::max<std::int64_t>(601, (now - 3600 - month) / std::max(1, count)) };
    }();
    return once;
}

std::string time_note(int i) { return fmt::format("Entry {} – Zürich ¥", i); }

// Puts every entry in the first category listed and hands its name back for the page. Without any
// category it returns false and leaves category_name as it was.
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
        // Entries are numbered oldest first, so the row is mirrored: with 2000 entries, row 0 is
        // entry 1999. The 600 seconds below and the printed 0:10:00 must both follow
        // durationSeconds in seed_timesheet.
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

} // namespace big_lists
