#include "big_lists/big_lists.h"

namespace big_lists {

namespace {

    // One search a screen asks as a person types: the command, its arguments and what it stands for.
    struct Search {
        std::string what;
        std::string command;
        Json args;
    };

    // The answer's size: a page's rows, and the count the page carries when it has one.
    std::string answered(Json const& answer)
    {
        auto const& ok = answer.contains("ok") ? answer["ok"] : Json();
        if (ok.is_array())
            return fmt::format("{} rows", ok.size());
        if (ok.is_object() && ok.contains("rows"))
            return fmt::format("{} rows of {}", ok["rows"].size(), ok.value("total", Json(-1)).dump());
        if (ok.is_object())
            return fmt::format("{} keys", ok.size());
        return answer.dump().substr(0, 80);
    }

} // namespace

// The searches the pickers and the history window ask as a person types, each asked REPEATS
// times one after another of the running program with all the data seeded: the round trip of
// each (median and longest), beside that of a command answered at once. The searched command
// holds the database lock for about that long, so any other command waits that long behind it.
void time_searches(Setup const& setup)
{
    constexpr int REPEATS = 15;
    Child child({ setup.program, "--drive", "--data-dir", (setup.work / "program").string() }, setup.env);
    Drive drive(child);
    if (!child.wait([&] { return trace_at(child, "view main loaded").has_value(); }))
        return;
    auto contacts = [&](std::string const& what, std::string const& text, int offset = 0) {
        return Search { what, "contacts_list", { { "workspaceId", setup.workspace }, { "search", text }, { "offset", offset }, { "limit", 50 } } };
    };
    auto history = [&](std::string const& what, std::string const& text, int offset = 0) {
        return Search { what, "list_history", { { "workspaceId", setup.workspace }, { "search", text }, { "offset", offset }, { "limit", 300 } } };
    };
    auto bookmarks = [&](std::string const& what, std::string const& text) {
        return Search { what, "list_bookmark_tree",
            { { "workspaceId", setup.workspace }, { "expanded", Json::array() }, { "search", text }, { "offset", 0 }, { "limit", 300 } } };
    };
    std::vector<Search> searches {
        { "a command answered at once", "core_version", Json::object() },
        contacts("contacts: a common text", "Ada"),
        contacts("contacts: a common text, 20th page", "Ada", 1000),
        contacts("contacts: a rare text (one name)", "Kofi 1990 "),
        contacts("contacts: a rare text of another script", "Júlia 1989"),
        contacts("contacts: no match", "Xavier"),
        contacts("contacts: no match, the wildcards as text", "%_%"),
        contacts("contacts: one letter, common", "a"),
        contacts("contacts: one letter, no match", "z"),
        contacts("contacts: two letters, common", "ov"),
        contacts("contacts: two letters, no match", "qx"),
        history("history: every visit", ""),
        history("history: every visit, from 30,000", "", 30000),
        history("history: a word every visit holds", "page"),
        history("history: a word every visit holds, from 30,000", "page", 30000),
        history("history: a title word of 49 visits in 50", "Notes"),
        history("history: a word of one visit in 50", "Café"),
        history("history: a rare address (one visit)", "site81.example/page/1999"),
        history("history: no match", "nothing-like-it"),
        history("history: two letters, no match", "qx"),
        // Other searches typed on screens, for what they cost with all the data.
        { "home search: a common text", "home_search", { { "q", "page" } } },
        { "home search: no match", "home_search", { { "q", "nothing-like-it" } } },
        { "home search: a rare address (one bookmark)", "home_search", { { "q", "site12.example.test/page/4912" } } },
        bookmarks("bookmarks page: the first lines, folders closed", ""),
        bookmarks("bookmarks page: a search, no match", "nothing-like-it"),
        bookmarks("bookmarks page: a search, a rare address (one bookmark)", "site12.example.test/page/4912"),
        bookmarks("bookmarks page: a search, one site (7 bookmarks)", "site123.example"),
        bookmarks("bookmarks page: a search, two letters, no match", "qx"),
        bookmarks("bookmarks page: a search every bookmark holds", "Café"),
    };
    std::printf("\n| search (all data; load %s) | answer | round trip, median (longest of %d) |\n|---|---|---|\n", load_average().c_str(), REPEATS);
    for (auto const& search : searches) {
        std::vector<double> took;
        Json last;
        for (int round = 0; round < REPEATS; ++round) {
            double sent = monotonic_ms();
            last = drive.call(search.command, search.args);
            took.push_back(monotonic_ms() - sent);
        }
        auto longest = *std::ranges::max_element(took);
        std::printf("| %s | %s | %.2f ms (%.2f) |\n", search.what.c_str(), answered(last).c_str(), median(took), longest);
        std::fflush(stdout);
    }
    std::printf("load after the searches: %s\n", load_average().c_str());
    (void)drive.control({ { "ctl", "quit" } });
    child.wait_exit(30s);
}

} // namespace big_lists
