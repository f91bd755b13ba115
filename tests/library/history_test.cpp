#include "library/history.h"
#include "library_fixture.h"
#include "support/db_steps.h"

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <set>

namespace tovelin::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A text as an SQL literal, quotes doubled.
std::string sql_quote(std::string const& text)
{
    std::string out = "'";
    for (char c : text) {
        out.push_back(c);
        if (c == '\'')
            out.push_back('\'');
    }
    return out + "'";
}

class History : public LibraryFixture {
protected:
    void visit(std::string const& workspace, std::string const& url, std::string const& title = "host")
    {
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        library::history::record_visit(guard->connection(), workspace, url, title, clock);
    }
    void retitle(std::string const& workspace, std::string const& url, std::string const& title)
    {
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        library::history::set_recent_title(guard->connection(), workspace, url, title);
    }
    std::vector<std::string> urls(std::string const& workspace = "ws1")
    {
        return rows("SELECT url FROM browsing_history WHERE workspace_id = '" + workspace + "' ORDER BY visited_at, rowid");
    }
    // "kind url" of each suggestion, in order.
    std::vector<std::string> suggest(std::string const& query, std::string const& workspace = "ws1")
    {
        std::vector<std::string> found;
        for (auto const& row : ok("omnibox_suggest", { { "workspaceId", workspace }, { "query", query } }))
            found.push_back(row["kind"].get<std::string>() + " " + row["url"].get<std::string>());
        return found;
    }
    void bookmark(std::string const& url, std::string const& title, int position)
    {
        exec("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, position, created_at, parent_id) VALUES ('" + url + "', 'local', 'ws1', '"
            + url + "', '" + title + "', " + std::to_string(position) + ", 0, 'bar')");
    }
    void sticky(std::string const& url, std::string const& name, int position)
    {
        exec("INSERT INTO stickies (id, workspace_id, name, url, position) VALUES ('" + url + "', 'ws1', '" + name + "', '" + url + "', "
            + std::to_string(position) + ")");
    }
};

TEST_F(History, RepeatsWithinTenSecondsOfTheNewestRowAreNotRecorded)
{
    visit("ws1", "https://a.test/");
    clock.advance(9999ms);
    visit("ws1", "https://a.test/");
    EXPECT_EQ(urls().size(), 1u);
    clock.advance(1ms); // 10 s after the stored row
    visit("ws1", "https://a.test/");
    EXPECT_EQ(urls().size(), 2u);

    // Only the newest row is compared: A, B, A within seconds are three visits.
    clock.advance(1ms);
    visit("ws1", "https://b.test/");
    clock.advance(1ms);
    visit("ws1", "https://a.test/");
    EXPECT_EQ(urls(), (std::vector<std::string> { "https://a.test/", "https://a.test/", "https://b.test/", "https://a.test/" }));

    // Workspaces keep apart; a clock that went back counts as a repeat.
    visit("ws2", "https://a.test/");
    EXPECT_EQ(urls("ws2").size(), 1u);
    clock.set_wall(clock.wall_now() - 60s);
    visit("ws2", "https://a.test/");
    EXPECT_EQ(urls("ws2").size(), 1u);
}

TEST_F(History, OnlyExactWebAddressesAreRecorded)
{
    struct Case {
        char const* url;
        bool recorded;
    } const cases[] = {
        { "HTTPS://x.test/", false },
        { "Http://x.test/", false },
        { "file:///etc/passwd", false },
        { "ftp://x.test/", false },
        { "tovelin://bookmarks", false },
        { "http:/", false },
        { "http://", true },
        { "https://", true },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        exec("DELETE FROM browsing_history");
        visit("ws1", c.url);
        EXPECT_EQ(urls().size(), c.recorded ? 1u : 0u);
    }
    auto row = rows("SELECT length(id), user_id, title, visited_at FROM browsing_history");
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(row[0], "36|local|host|" + std::to_string(clock.wall_ms()));
}

TEST_F(History, TheTitleGoesToTheNewestRowOfTheAddress)
{
    visit("ws1", "https://a.test/", "a.test");
    clock.advance(11s);
    visit("ws1", "https://b.test/", "b.test");
    visit("ws1", "https://a.test/", "a.test");
    retitle("ws1", "https://a.test/", "Page A");
    retitle("ws1", "https://a.test/", " \u00a0\t"); // white space only: unchanged
    retitle("ws1", "https://never.test/", "Ghost");
    retitle("ws2", "https://a.test/", "Other workspace");
    retitle("ws1", "HTTPS://b.test/", "Not a web address");
    EXPECT_EQ(rows("SELECT url, title FROM browsing_history ORDER BY visited_at, rowid"),
        (std::vector<std::string> { "https://a.test/|a.test", "https://b.test/|b.test", "https://a.test/|Page A" }));
    // Stored untrimmed.
    retitle("ws1", "https://b.test/", "  B  ");
    EXPECT_EQ(text("SELECT title FROM browsing_history WHERE url = 'https://b.test/'"), "  B  ");
}

TEST_F(History, ListDeleteAndClear)
{
    for (int i = 0; i < 2500; ++i) {
        clock.advance(1ms);
        exec("INSERT INTO browsing_history VALUES ('h" + std::to_string(i) + "', 'local', 'ws1', 'https://x.test/" + std::to_string(i) + "', 't', "
            + std::to_string(i) + ")");
    }
    exec("INSERT INTO browsing_history VALUES ('o1', 'local', 'ws2', 'https://o.test/', 'O', 99999)");
    exec("INSERT INTO browsing_history VALUES ('u1', 'someone', 'ws1', 'https://u.test/', 'U', 99999)");
    auto list = ok("list_history", { { "workspaceId", "ws1" } });
    ASSERT_EQ(list.size(), 2000u);
    EXPECT_EQ(list[0], (json { { "id", "h2499" }, { "url", "https://x.test/2499" }, { "title", "t" }, { "visitedAt", 2499 } }));
    EXPECT_EQ(list[1999]["id"], "h500");

    auto mark = event_mark();
    EXPECT_EQ(ok("delete_history_entry", { { "id", "h2499" } }), json(nullptr));
    EXPECT_EQ(ok("delete_history_entry", { { "id", "nobody" } }), json(nullptr));
    EXPECT_EQ(ok("delete_history_entry", { { "id", "u1" } }), json(nullptr)); // another user's row stays
    EXPECT_EQ(text("SELECT COUNT(*) FROM browsing_history WHERE workspace_id = 'ws1'"), "2500");
    EXPECT_EQ(ok("clear_history", { { "workspaceId", "ws1" } }), json(nullptr));
    EXPECT_EQ(rows("SELECT id FROM browsing_history ORDER BY id"), (std::vector<std::string> { "o1", "u1" }));
    EXPECT_TRUE(events_since(mark).empty());
}

TEST_F(History, PagesCoverEveryVisitOnceNewestFirstAndSearchPagesCountTheirMatches)
{
    // 2,500 visits, ten at each time, so that the order within a time must hold from page to page.
    for (int i = 0; i < 2500; ++i)
        exec("INSERT INTO browsing_history VALUES ('h" + std::to_string(i) + "', 'local', 'ws1', 'https://x.test/" + std::to_string(i) + "', '"
            + (i % 100 == 0 ? "100% Ünïcode" : "t") + "', " + std::to_string(i / 10) + ")");
    exec("INSERT INTO browsing_history VALUES ('o1', 'local', 'ws2', 'https://x.test/24', 'O', 99999)");
    auto page = [&](std::int64_t offset, std::int64_t limit, std::string const& search = "") {
        return ok("list_history", { { "workspaceId", "ws1" }, { "offset", offset }, { "limit", limit }, { "search", search } });
    };
    std::vector<std::string> seen;
    for (std::int64_t offset = 0; offset < 2500; offset += 700) {
        auto answer = page(offset, 700);
        EXPECT_EQ(answer["total"], 2500);
        EXPECT_EQ(answer["rows"].size(), offset == 2100 ? 400u : 700u) << "the last page holds what is left";
        for (auto const& row : answer["rows"])
            seen.push_back(row["id"].get<std::string>());
    }
    ASSERT_EQ(seen.size(), 2500u);
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 2500u) << "no visit twice, none skipped";
    EXPECT_EQ(seen.front(), "h2499");
    EXPECT_EQ(seen.back(), "h0");
    EXPECT_EQ(page(2500, 10)["rows"].size(), 0u) << "a page at the end is empty";
    EXPECT_EQ(page(9000, 10)["total"], 2500);
    EXPECT_EQ(page(2499, 10)["rows"][0]["id"], "h0") << "the last visit alone";

    // "x.test/24" is in 24, 240-249 and 2400-2499: 111 visits of ws1, not the other workspace's.
    auto searched = page(100, 50, " x.test/24 ");
    EXPECT_EQ(searched["total"], 111);
    ASSERT_EQ(searched["rows"].size(), 11u);
    EXPECT_EQ(searched["rows"][10]["id"], "h24");
    // Wildcards are text; the title is searched; a blank search is every visit.
    EXPECT_EQ(page(0, 100, "100%")["total"], 25);
    EXPECT_EQ(page(0, 100, "X.TEST/1_")["total"], 0);
    EXPECT_EQ(page(0, 1, " \u3000 ")["total"], 2500);

    for (auto const& bad : { json { { "workspaceId", "ws1" }, { "limit", 0 } }, json { { "workspaceId", "ws1" }, { "limit", 5 }, { "offset", -1 } } })
        EXPECT_FALSE(call("list_history", bad).ok) << bad.dump();
    EXPECT_EQ(ok("list_history", { { "workspaceId", "ws1" } }).size(), 2000u) << "a caller that asks for no page gets the newest 2,000";
}

TEST_F(History, ARowThatCannotBeReadFailsTheList)
{
    exec("INSERT INTO browsing_history VALUES ('h1', 'local', 'ws1', 'https://x.test/', 'T', 'yesterday')");
    auto answer = call("list_history", { { "workspaceId", "ws1" } });
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find("Invalid column type"), std::string::npos) << answer.text;
}

TEST_F(History, SuggestionsMergeTheFourSourcesInOrder)
{
    for (int i = 0; i < 6; ++i)
        bookmark("https://bm" + std::to_string(i) + ".test/", "Docs", i);
    for (int i = 0; i < 5; ++i)
        sticky("https://st" + std::to_string(i) + ".test/", "Docs", i);
    auto all = suggest("%");
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(all, (std::vector<std::string> { "bookmark https://bm0.test/", "bookmark https://bm1.test/", "bookmark https://bm2.test/",
                       "bookmark https://bm3.test/", "sticky https://st0.test/", "sticky https://st1.test/", "sticky https://st2.test/",
                       "sticky https://st3.test/" }));

    // Two pinned links and plenty of history: 4 + 2 + 2, no tabs.
    exec("DELETE FROM stickies WHERE position >= 2");
    for (int i = 0; i < 5; ++i) {
        clock.advance(11s);
        visit("ws1", "https://hi" + std::to_string(i) + ".test/docs");
    }
    exec("INSERT INTO tabs (id, workspace_id, url, title, window_id) VALUES ('t1', 'ws1', 'https://tab.test/docs', 'Docs', 'ws1')");
    EXPECT_EQ(suggest("docs"), (std::vector<std::string> { "bookmark https://bm0.test/", "bookmark https://bm1.test/", "bookmark https://bm2.test/",
                                   "bookmark https://bm3.test/", "sticky https://st0.test/", "sticky https://st1.test/",
                                   "history https://hi4.test/docs", "history https://hi3.test/docs" }));
}

TEST_F(History, AnAddressIsOfferedOnceByItsFirstSourceAndTabsCarryTheirIds)
{
    bookmark("https://same.test/", "Same", 0);
    visit("ws1", "https://same.test/");
    clock.advance(11s);
    visit("ws1", "https://old.test/same");
    clock.advance(11s);
    visit("ws1", "https://same.test/");
    exec("INSERT INTO tabs (id, workspace_id, url, title, window_id, is_incognito) VALUES "
         "('t1', 'ws1', 'https://tab.test/same', 'Same tab', 'torn_x', 1), "
         "('t2', 'ws1', 'https://untitled.test/same', NULL, 'ws1', 0), "
         "('t3', 'ws2', 'https://elsewhere.test/same', 'Same', 'ws2', 0)");
    auto answer = ok("omnibox_suggest", { { "workspaceId", "ws1" }, { "query", "  SAME " } });
    ASSERT_EQ(answer.size(), 3u);
    EXPECT_EQ(answer[0], (json { { "kind", "bookmark" }, { "title", "Same" }, { "url", "https://same.test/" }, { "tabId", nullptr }, { "windowId", nullptr } }));
    EXPECT_EQ(answer[1]["url"], "https://old.test/same");
    EXPECT_EQ(answer[2],
        (json { { "kind", "tab" }, { "title", "Same tab" }, { "url", "https://tab.test/same" }, { "tabId", "t1" }, { "windowId", "torn_x" } }));
}

TEST_F(History, WildcardsInTheQueryAreDroppedAndBlankQueriesAnswerNothing)
{
    visit("ws1", "https://example.test/report");
    clock.advance(11s);
    visit("ws1", "https://other.test/");
    EXPECT_EQ(suggest("rep%o_rt"), (std::vector<std::string> { "history https://example.test/report" }));
    EXPECT_EQ(suggest("_%").size(), 2u);
    EXPECT_TRUE(suggest(" \u3000 ").empty());
    // A blank query answers even while the lock is poisoned: it never takes the lock.
    poison();
    EXPECT_EQ(ok("omnibox_suggest", { { "workspaceId", "ws1" }, { "query", "   " } }), json::array());
}

// The history source answers from the newest rows and, past them, from the search index; either
// way it must give what one scan of the table with the database's LIKE gives: the 12 most
// recently visited matching addresses, each with the title of its newest matching visit.
TEST_F(History, SuggestionsFromHistoryAgreeWithAScanOfTheTable)
{
    // Old rows the index must find (more than the newest rows read first), then many recent ones.
    std::vector<std::pair<std::string, std::string>> const rare {
        { "https://example.test/100%25-off", "100% off sale" },
        { "https://example.test/50_off", "Fifty_off" },
        { "https://obrien.test/", "O'Brien & \"Sons\"" },
        { "https://xn--cole-9oa.test/", "École Ünïcödé straße" },
        { "https://school.test/", "école ünïcödé STRASSE" },
        { "https://jp.test/", "日本語のページ" },
        { "https://near.test/a", "NEAR(a b) AND c* ^start" },
        { "https://Mixed.Test/CaSe", "MiXeD" },
    };
    std::int64_t at = 1'000;
    auto add = [&](std::string const& workspace, std::string const& url, std::string const& title) {
        exec("INSERT INTO browsing_history VALUES ('h" + std::to_string(at) + "', 'local', '" + workspace + "', " + sql_quote(url) + ", "
            + sql_quote(title) + ", " + std::to_string(at) + ")");
        ++at;
    };
    for (int round = 0; round < 2; ++round)
        for (auto const& [url, title] : rare)
            add("ws1", url, title + (round == 0 ? " (first)" : ""));
    for (auto const& [url, title] : rare)
        add("ws2", url + "other", title);
    for (int i = 0; i < 1'500; ++i)
        add(i % 7 == 0 ? "ws2" : "ws1", "https://site" + std::to_string(i % 40) + ".test/page/" + std::to_string(i), "Page " + std::to_string(i));
    // A retitled recent visit, and a deleted one, reach the index through its triggers.
    exec("UPDATE browsing_history SET title = 'Renamed Café' WHERE id = 'h2000'");
    exec("DELETE FROM browsing_history WHERE id = 'h2001'");

    auto scan = [&](std::string const& query) {
        std::string cleaned;
        for (char c : query)
            if (c != '%' && c != '_')
                cleaned.push_back(c);
        std::vector<std::string> found;
        for (auto const& row : rows("SELECT url || ' ' || title FROM browsing_history WHERE user_id = 'local' AND workspace_id = 'ws1' AND "
                                    "(url LIKE " + sql_quote("%" + cleaned + "%") + " OR title LIKE " + sql_quote("%" + cleaned + "%")
                + ") GROUP BY url ORDER BY MAX(visited_at) DESC LIMIT 12")) {
            if (found.size() < 8)
                found.push_back(row);
        }
        return found;
    };
    auto offered = [&](std::string const& query) {
        std::vector<std::string> found;
        for (auto const& row : ok("omnibox_suggest", { { "workspaceId", "ws1" }, { "query", query } }))
            found.push_back(row["url"].get<std::string>() + " " + row["title"].get<std::string>());
        return found;
    };
    for (std::string query : { "%", "_", "100%", "50_off", "fifty_OFF", "o'brien", "\"sons\"", "& \"", "école", "ÉCOLE", "Ünïcödé", "ünïcödé",
             "straße", "STRASSE", "日本語", "本", "near(a b)", "AND c*", "^start", "mixed.test/case", "p", "pa", "page 14", "site3.test/page/3",
             "site39.test/page/1439", "renamed café", "page/2001", "nowhere-at-all", "first", "x" }) {
        auto expected = scan(query);
        EXPECT_EQ(offered(query), expected) << "query: " << query;
    }
    // The table above reaches both the newest rows and the index, and finds the old rows.
    EXPECT_EQ(offered("o'brien"), (std::vector<std::string> { "https://obrien.test/ O'Brien & \"Sons\"" }));
}

// A searched page reads the rows the trigram index names when they are few (or, for one or two
// letters, the rows holding those letters when few do), and walks the visits when they are many;
// either way its rows and their order are those of a scan of the table with the same LIKE (case
// folded for ASCII letters only, wildcards taken as text), and so is its count, which for a common
// text reaches a page past the one read.
TEST_F(History, SearchedPagesAgreeWithAScanOfTheTable)
{
    std::vector<std::pair<std::string, std::string>> const rare {
        { "https://example.test/100%25-off", "100% off sale" },
        { "https://example.test/50_off", "Fifty_off" },
        { "https://obrien.test/", "O'Brien & \"Sons\"" },
        { "https://xn--cole-9oa.test/", "École Ünïcödé straße" },
        { "https://school.test/", "école ünïcödé STRASSE" },
        { "https://jp.test/", "日本語のページ" },
        { "https://near.test/a", "NEAR(a b) AND c* ^start back\\slash" },
        { "https://Mixed.Test/CaSe", "MiXeD" },
    };
    std::int64_t at = 1'000;
    auto add = [&](std::string const& workspace, std::string const& url, std::string const& title, std::int64_t when) {
        exec("INSERT INTO browsing_history VALUES ('h" + std::to_string(at++) + "', 'local', '" + workspace + "', " + sql_quote(url) + ", "
            + sql_quote(title) + ", " + std::to_string(when) + ")");
    };
    exec("BEGIN");
    // More visits holding "page" than the index's rows a page reads, some at one time.
    for (int i = 0; i < 4'500; ++i)
        add(i % 9 == 0 ? "ws2" : "ws1", "https://site" + std::to_string(i % 40) + ".test/page/" + std::to_string(i), "Page " + std::to_string(i), i / 3);
    for (int round = 0; round < 3; ++round)
        for (auto const& [url, title] : rare) {
            add("ws1", url, title, 700 + round);
            add("ws2", url, title, 700 + round);
        }
    exec("COMMIT");
    exec("UPDATE browsing_history SET title = 'Renamed Café' WHERE id = 'h2000'");
    exec("DELETE FROM browsing_history WHERE id = 'h1500'");

    auto scan = [&](std::string const& needle) {
        std::string pattern = "%";
        for (char c : needle) {
            if (c == '%' || c == '_' || c == '\\')
                pattern.push_back('\\');
            pattern.push_back(c);
        }
        pattern += "%";
        return rows("SELECT id FROM browsing_history WHERE user_id = 'local' AND workspace_id = 'ws1' AND (url LIKE " + sql_quote(pattern)
            + " ESCAPE '\\' OR title LIKE " + sql_quote(pattern) + " ESCAPE '\\') ORDER BY visited_at DESC, rowid DESC");
    };
    for (std::string const needle : { "100%", "50_off", "fifty_OFF", "o'brien", "\"sons\"", "& \"", "école", "ÉCOLE", "Ünïcödé", "ünïcödé", "straße",
             "STRASSE", "日本語", "near(a b)", "AND c*", "^start", "back\\slash", "mixed.test/case", "renamed café", "page/1500", "page 14",
             "site3.test/page/3", "page", "PAGE", ".test/", "nowhere-at-all", "", "pa", "zq", "q", "é", "%", "xn", "XN", "j", "o", "9o", "co" }) {
        SCOPED_TRACE(needle);
        auto expected = scan(needle);
        for (std::int64_t limit : { 7, 300 }) {
            std::vector<std::string> read;
            for (std::int64_t offset = 0; offset <= static_cast<std::int64_t>(expected.size()); offset += limit) {
                auto page = ok("list_history", { { "workspaceId", "ws1" }, { "offset", offset }, { "limit", limit }, { "search", needle } });
                // Every match is counted, or for a common text at least this page's and the next
                // page's: all of them once the next page reaches the last.
                auto size = static_cast<std::int64_t>(expected.size());
                auto total = page["total"].get<std::int64_t>();
                if (size <= offset + 2 * limit)
                    EXPECT_EQ(total, size) << "from " << offset;
                else
                    EXPECT_TRUE(total >= offset + 2 * limit && total <= size) << total << " of " << size << " from " << offset;
                for (auto const& row : page["rows"])
                    read.push_back(row["id"].get<std::string>());
                // The common words: the first pages are enough, but for one read to its end (its
                // visits share their times three by three, so the count after a page's last row
                // meets ties).
                if (offset > 600 && !(needle == "PAGE" && limit == 300))
                    break;
            }
            auto head = expected;
            head.resize(std::min(head.size(), read.size()));
            EXPECT_EQ(read, head) << "pages of " << limit;
        }
    }
}

// A long typed address is looked up through its rarest trigrams only; the rows that names are
// checked with the same LIKE, so the answer is still that of a scan of the table: rows holding
// the rare trigrams but not the address stay out, and an address made only of trigrams that most
// rows hold is still found.
TEST_F(History, LongAddressesAgreeWithAScanOfTheTable)
{
    std::int64_t at = 1'000;
    auto add = [&](std::string const& workspace, std::string const& url, std::string const& title) {
        exec("INSERT INTO browsing_history VALUES ('h" + std::to_string(at) + "', 'local', '" + workspace + "', " + sql_quote(url) + ", "
            + sql_quote(title) + ", " + std::to_string(at) + ")");
        ++at;
    };
    std::string const repeated = "alpha/beta/alpha/beta/alpha/beta/alpha/beta/alpha/beta/alpha/beta/alpha/beta/alpha/beta/";
    // Old rows: the addresses sought, and near misses that hold their rare trigrams.
    for (auto const& [url, title] : std::vector<std::pair<std::string, std::string>> {
             { "https://docs.example.test/reference/api/v2/endpoints/users?page=3&sort=desc#results", "Users - API v2" },
             { "https://docs.example.test/reference/api/v2/endpoints/users?page=3&sort=asc", "Users ascending" },
             { "https://www.shop.test/alpha/beta/item?id=zq9x", "Wanted" },
             { "https://www.shop.test/beta/alpha/item?id=zq9x", "Swapped" },
             { "https://www.shop.test/alpha/beta/item?id=1", "zq9x in the title" },
             { "https://old.test/alpha/beta/alpha", "Every trigram common" },
             { "https://wiki.test/wiki/\u65e5\u672c\u8a9e\u306e\u30da\u30fc\u30b8/\u8a18\u4e8b", "Stra\u00dfe \u00dcberblick" },
             { "https://q.test/say\"hello\"/to-everyone", "Quoted" },
             { "https://x.test/zq7k-" + repeated, "Rare start, long common tail" },
         })
        add("ws1", url, title);
    // Newer than those, one address visited more often than the index's first read takes rows:
    // the older addresses that match with it are still offered.
    for (int i = 0; i < 80; ++i)
        add("ws1", "https://again.test/alpha/beta/alpha/beta", "Visited again");
    add("ws2", "https://www.shop.test/alpha/beta/item?id=zq9x", "Other workspace");
    for (int i = 0; i < 150; ++i)
        add("ws1", "https://mid.test/section-" + std::to_string(i) + "/article", "Section " + std::to_string(i));
    // Recent rows, more than are read before the index is asked, whose trigrams are each held by
    // more rows than a trigram's rows are counted.
    for (int i = 0; i < 2'200; ++i)
        add("ws1", std::string("https://www.shop.test/") + (i % 2 ? "alpha/beta" : "beta/alpha") + "/item?id=" + std::to_string(i),
            "Item " + std::to_string(i));

    auto scan = [&](std::string const& query) {
        auto like = sql_quote("%" + query + "%");
        auto found = rows("SELECT url || ' ' || title FROM browsing_history WHERE user_id = 'local' AND workspace_id = 'ws1' AND (url LIKE " + like
            + " OR title LIKE " + like + ") GROUP BY url ORDER BY MAX(visited_at) DESC LIMIT 8");
        return found;
    };
    auto offered = [&](std::string const& query) {
        std::vector<std::string> found;
        for (auto const& row : ok("omnibox_suggest", { { "workspaceId", "ws1" }, { "query", query } }))
            found.push_back(row["url"].get<std::string>() + " " + row["title"].get<std::string>());
        return found;
    };
    for (std::string const& query : std::vector<std::string> { "https://docs.example.test/reference/api/v2/endpoints/users?page=3&sort=desc#results",
             "HTTPS://DOCS.Example.test/REFERENCE/api/v2/endpoints/users?page=3", "docs.example.test/reference/api/v3",
             "www.shop.test/alpha/beta/item?id=zq9x", "shop.test/alpha/beta/item?id=1", "old.test/alpha/beta/alpha", "alpha/beta/alpha",
             "wiki/\u65e5\u672c\u8a9e\u306e\u30da\u30fc\u30b8/\u8a18\u4e8b", "stra\u00dfe \u00fcberblick", "Stra\u00dfe \u00dcberblick",
             "say\"hello\"/to-every", "zq7k-" + repeated, repeated, "mid.test/section-42/article", "https://mid.test/section-1",
             "https://www.shop.test/alpha/beta/item?id=21" }) {
        EXPECT_EQ(offered(query), scan(query)) << "query: " << query;
    }
    // The table above reaches old rows through the index.
    EXPECT_EQ(offered("www.shop.test/alpha/beta/item?id=zq9x"), (std::vector<std::string> { "https://www.shop.test/alpha/beta/item?id=zq9x Wanted" }));
    EXPECT_EQ(offered("old.test/alpha/beta/alpha"), (std::vector<std::string> { "https://old.test/alpha/beta/alpha Every trigram common" }));
    EXPECT_EQ(offered("alpha/beta/alpha").size(), 3u);
}

// An index made for a database that already has history (or that no longer matches its rows)
// starts from the rows that are there.
TEST_F(History, TheSearchIndexIsBuiltFromTheRowsAlreadyThere)
{
    for (auto const* drop : { "TRIGGER history_search_insert", "TRIGGER history_search_delete", "TRIGGER history_search_update",
             "TABLE history_search" })
        exec(std::string("DROP ") + drop);
    for (int i = 0; i < 1'200; ++i)
        exec("INSERT INTO browsing_history VALUES ('h" + std::to_string(i) + "', 'local', 'ws1', 'https://site" + std::to_string(i)
            + ".test/', 'Page', " + std::to_string(i) + ")");
    {
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(library::history::init_search_index(guard->connection()));
    }
    EXPECT_EQ(suggest("site7.test"), (std::vector<std::string> { "history https://site7.test/" }));
    // Rows renumbered behind the index's back (as a copy into a new file does) are seen at the
    // next open and indexed again.
    exec("DROP TRIGGER history_search_delete");
    exec("DELETE FROM browsing_history WHERE id = 'h3'");
    exec("CREATE TABLE moved AS SELECT * FROM browsing_history");
    exec("DELETE FROM browsing_history");
    exec("INSERT INTO browsing_history SELECT * FROM moved");
    {
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(library::history::init_search_index(guard->connection()));
    }
    EXPECT_EQ(suggest("site7.test"), (std::vector<std::string> { "history https://site7.test/" }));
    EXPECT_EQ(text("SELECT count(*) FROM history_search WHERE history_search MATCH '\"site8.test\"'"), "1");
}

// One or two letters are too few for the trigram index: old rows are found through the letters
// each row holds, and a letter no row of the workspace holds answers at once.
TEST_F(History, ShortQueriesReachOldRowsThroughTheLettersOfEachRow)
{
    auto add = [&](int at, std::string const& workspace, std::string const& url, std::string const& title) {
        exec("INSERT INTO browsing_history VALUES ('h" + std::to_string(at) + "', 'local', '" + workspace + "', '" + url + "', '" + title + "', "
            + std::to_string(at) + ")");
    };
    add(1, "ws1", "https://quiet.test/", "Zed");
    add(2, "ws2", "https://kayak.test/", "Kayak");
    for (int i = 10; i < 1'210; ++i)
        add(i, "ws1", "https://site" + std::to_string(i) + ".test/", "Page");
    EXPECT_EQ(suggest("q"), (std::vector<std::string> { "history https://quiet.test/" }));
    EXPECT_EQ(suggest("zE"), (std::vector<std::string> { "history https://quiet.test/" }));
    EXPECT_EQ(suggest("k"), (std::vector<std::string> {})); // only another workspace has it
    EXPECT_EQ(suggest("k", "ws2"), (std::vector<std::string> { "history https://kayak.test/" }));
    EXPECT_EQ(suggest("qz"), (std::vector<std::string> {})); // both letters, never side by side

    // Edits and deletions reach the letters through the table's triggers.
    exec("UPDATE browsing_history SET title = 'Jazz' WHERE id = 'h500'");
    exec("DELETE FROM browsing_history WHERE id = 'h1'");
    EXPECT_EQ(suggest("q"), (std::vector<std::string> {}));
    EXPECT_EQ(suggest("j"), (std::vector<std::string> { "history https://site500.test/" }));
    EXPECT_EQ(text("SELECT n FROM history_letter_counts WHERE workspace_id = 'ws1' AND bit = 16"), "0");
    exec("UPDATE browsing_history SET workspace_id = 'ws1' WHERE id = 'h2'");
    EXPECT_EQ(suggest("k"), (std::vector<std::string> { "history https://kayak.test/" }));

    // Letters lost or out of step with the rows are made again at the next open.
    for (auto const* drop : { "TRIGGER history_letters_insert", "TRIGGER history_letters_delete", "TRIGGER history_letters_update",
             "TABLE history_letters", "TABLE history_letter_counts" })
        exec(std::string("DROP ") + drop);
    add(3, "ws1", "https://xylophone.test/", "Music");
    {
        auto guard = state().db.lock_or_error();
        ASSERT_TRUE(guard);
        ASSERT_TRUE(library::history::init_search_index(guard->connection()));
    }
    EXPECT_EQ(suggest("x"), (std::vector<std::string> { "history https://xylophone.test/" }));
    EXPECT_EQ(suggest("j"), (std::vector<std::string> { "history https://site500.test/" }));
    EXPECT_EQ(suggest("k"), (std::vector<std::string> { "history https://kayak.test/" }));
}

TEST_F(History, AMissingSourceTableOnlySilencesThatSource)
{
    exec("DROP TABLE stickies");
    visit("ws1", "https://example.test/");
    EXPECT_EQ(suggest("example"), (std::vector<std::string> { "history https://example.test/" }));
}

TEST_F(History, APoisonedLockFailsEveryCommand)
{
    poison();
    for (auto const& [command, args] : std::vector<std::pair<std::string, json>> {
             { "list_history", { { "workspaceId", "ws1" } } },
             { "clear_history", { { "workspaceId", "ws1" } } },
             { "delete_history_entry", { { "id", "x" } } },
             { "omnibox_suggest", { { "workspaceId", "ws1" }, { "query", "a" } } },
         }) {
        SCOPED_TRACE(command);
        auto answer = call(command, args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "poisoned lock: another task failed inside");
    }
}

TEST_F(History, MissingArgumentsAreRefused)
{
    auto answer = call("omnibox_suggest", { { "workspaceId", "ws1" } });
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find("missing required key query"), std::string::npos) << answer.text;
}

// The count of every visit beside a page is the workspace's, kept as visits are written, retitled,
// moved, deleted and cleared, also by writes that bypass the history's own writer.
// 20,000 visits of ws1, many slices, and 100 of ws2; the pausing visit is the 1,500th oldest.
class SlicedClear : public History {
protected:
    static constexpr int VISITS = 20'000;

    void SetUp() override
    {
        History::SetUp();
        // A visit the test names "https://pause.test/" holds the clear inside its slice.
        HeldStep::define(state());
        exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) "
                         "INSERT INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) "
                         "SELECT 'v' || i, 'local', 'ws1', CASE WHEN i = 1500 THEN 'https://pause.test/' ELSE 'https://site' || (i % 300) || '.test/' || i END, "
                         "'Page ' || i, i FROM n;"
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
                         "INSERT INTO browsing_history (id, user_id, workspace_id, url, title, visited_at) "
                         "SELECT 'o' || i, 'local', 'ws2', 'https://site' || i || '.test/kept', 'Kept ' || i, i FROM n;",
            VISITS));
    }
    void TearDown() override
    {
        History::TearDown();
        HeldStep::db = nullptr;
    }

    std::shared_ptr<std::optional<Answer>> start_clear()
    {
        auto answer = std::make_shared<std::optional<Answer>>();
        shell.invoke("main", "clear_history", json { { "workspaceId", "ws1" } }.dump(),
            [answer](bool ok, std::string text) { *answer = Answer { ok, std::move(text) }; });
        return answer;
    }
    Answer finish(std::shared_ptr<std::optional<Answer>> const& answer)
    {
        EXPECT_TRUE(shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(60)));
        shell.run_until_idle();
        return answer->value_or(Answer { false, "no answer" });
    }
    std::int64_t visits(char const* workspace)
    {
        return std::stoll(text(std::string("SELECT count(*) FROM browsing_history WHERE workspace_id = '") + workspace + "'"));
    }
};

TEST_F(SlicedClear, AnotherCommandIsAnsweredBetweenSlicesAndTheIndexesFollow)
{
    exec("CREATE TRIGGER pause AFTER DELETE ON browsing_history WHEN OLD.url = 'https://pause.test/' BEGIN SELECT test_pause(OLD.id); END;");
    auto clearing = start_clear();
    ASSERT_TRUE(shell.run_until([] { return HeldStep::reached.load() > 0; }, std::chrono::seconds(10)));
    // The other workspace's history window reads a page meanwhile.
    auto page = call("list_history", { { "workspaceId", "ws2" }, { "offset", 0 }, { "limit", 50 } });
    ASSERT_TRUE(page.ok) << page.text;
    EXPECT_FALSE(clearing->has_value()) << "the clear had already answered";
    EXPECT_EQ(page.json()["total"], 100);

    auto answer = finish(clearing);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json(), json(nullptr));
    EXPECT_EQ(visits("ws1"), 0);
    EXPECT_EQ(visits("ws2"), 100);
    // The count, the letters and the search index hold the rows left and no others.
    for (auto const* workspace : { "ws1", "ws2" }) {
        SCOPED_TRACE(workspace);
        EXPECT_EQ(ok("list_history", { { "workspaceId", workspace }, { "offset", 0 }, { "limit", 10 } })["total"], visits(workspace));
        EXPECT_EQ(ok("list_history", { { "workspaceId", workspace }, { "offset", 0 }, { "limit", 10 }, { "search", "site1" } })["total"],
            workspace == std::string("ws1") ? 0 : 12);
    }
    EXPECT_EQ(text("SELECT count(*) FROM history_letters WHERE rid NOT IN (SELECT rowid FROM browsing_history)"), "0");
    EXPECT_EQ(suggest("site1"), (std::vector<std::string> {}));
}

// A slice that fails stops the clear: the answer is a failure naming what was cleared, the
// slices before stay cleared and the failing one's visits are all still there.
TEST_F(SlicedClear, AFailurePartWayIsAnsweredAndKeepsTheRest)
{
    exec("CREATE TRIGGER refuse BEFORE DELETE ON browsing_history WHEN OLD.visited_at = 5000 BEGIN SELECT RAISE(ABORT, 'kept by a rule'); END;");

    auto answer = finish(start_clear());

    ASSERT_FALSE(answer.ok);
    EXPECT_NE(answer.text.find("kept by a rule"), std::string::npos) << answer.text;
    EXPECT_NE(answer.text.find("part way"), std::string::npos) << answer.text;
    auto left = visits("ws1");
    EXPECT_NE(answer.text.find(fmt::format("{} visits were cleared", VISITS - left)), std::string::npos) << answer.text;
    EXPECT_GT(VISITS - left, 0);
    // Oldest first, whole slices: every visit from the refused one on is kept.
    EXPECT_EQ(text("SELECT count(*) FROM browsing_history WHERE workspace_id = 'ws1' AND visited_at >= 5000"), std::to_string(VISITS - 4999));
    EXPECT_EQ(text("SELECT min(visited_at) FROM browsing_history WHERE workspace_id = 'ws1'"), std::to_string(VISITS - left + 1));
    EXPECT_EQ(visits("ws2"), 100);
    EXPECT_EQ(ok("list_history", { { "workspaceId", "ws1" } , { "offset", 0 }, { "limit", 1 } })["total"], left);
}

TEST_F(History, TheCountOfEveryVisitFollowsEveryWrite)
{
    auto counted = [&](char const* workspace) {
        return ok("list_history", { { "workspaceId", workspace }, { "offset", 0 }, { "limit", 1 }, { "search", "" } })["total"].get<std::int64_t>();
    };
    auto scanned = [&](char const* workspace) {
        return std::stoll(text(std::string("SELECT count(*) FROM browsing_history WHERE user_id = 'local' AND workspace_id = '") + workspace + "'"));
    };
    std::vector<std::pair<std::string, std::function<void()>>> const steps {
        { "none", [] {} },
        { "visited", [&] {
             for (int i = 0; i < 5; ++i) {
                 visit("ws1", "https://a.test/" + std::to_string(i));
                 clock.advance(11s);
             }
             visit("ws2", "https://b.test/");
         } },
        { "retitled", [&] { retitle("ws1", "https://a.test/1", "One"); } },
        { "another person's row", [&] { exec("INSERT INTO browsing_history VALUES ('o1', 'other', 'ws1', 'https://o.test/', 'O', 5)"); } },
        { "moved", [&] { exec("UPDATE browsing_history SET workspace_id = 'ws2' WHERE url = 'https://a.test/2'"); } },
        { "handed to another person", [&] { exec("UPDATE browsing_history SET user_id = 'other' WHERE url = 'https://a.test/3'"); } },
        { "one deleted", [&] {
             auto id = text("SELECT id FROM browsing_history WHERE url = 'https://a.test/4'");
             ok("delete_history_entry", { { "id", id } });
         } },
        { "ws1 cleared", [&] { ok("clear_history", { { "workspaceId", "ws1" } }); } },
    };
    for (auto const& [what, step] : steps) {
        SCOPED_TRACE(what);
        step();
        for (auto const* workspace : { "ws1", "ws2", "ws3" })
            EXPECT_EQ(counted(workspace), scanned(workspace)) << workspace;
    }
}

// Read in order, each page after the last row of the one before (when it was visited and its
// id), a list is the pages read by their place: every visit, a common word, a word the index
// narrows, letters, none; ten visits at each time, so the order within a time must hold across
// the key. A key of a row no longer there or of another workspace leaves the page to its offset;
// a key of another shape is refused by name.
TEST_F(History, PagesReadAfterTheLastRowAreThePagesByTheirPlace)
{
    std::string sql = "BEGIN;";
    for (int i = 0; i < 1'200; ++i)
        sql += "INSERT INTO browsing_history VALUES ('h" + std::to_string(i) + "', 'local', 'ws1', 'https://site" + std::to_string(i % 40) + ".test/p/"
            + std::to_string(i) + "', '" + (i % 7 ? "Notes" : "Café notes") + "', " + std::to_string(i / 10) + ");";
    exec(sql + "INSERT INTO browsing_history VALUES ('o1', 'local', 'ws2', 'https://site1.test/other', 'Notes', 50); COMMIT;");
    auto page = [&](std::string const& search, std::int64_t offset, std::int64_t limit, json const& after = nullptr) {
        json args { { "workspaceId", "ws1" }, { "offset", offset }, { "limit", limit }, { "search", search } };
        if (!after.is_null())
            args["after"] = after;
        return ok("list_history", args);
    };
    for (std::string const search : { "", "notes", "café", "site7.test/", "p", "zz", "nothing-like-it" }) {
        for (std::int64_t const size : { 7, 300 }) {
            SCOPED_TRACE(fmt::format("\"{}\" in pages of {}", search, size));
            std::vector<std::string> keyed, placed;
            json after;
            for (std::int64_t offset = 0; offset <= 1'200; offset += size) {
                auto by_place = page(search, offset, size);
                auto by_key = page(search, offset, size, after);
                EXPECT_EQ(by_key, by_place) << "from " << offset;
                for (auto const& row : by_place["rows"])
                    placed.push_back(row["id"]);
                for (auto const& row : by_key["rows"]) {
                    keyed.push_back(row["id"]);
                    after = json { { "visitedAt", row["visitedAt"] }, { "id", row["id"] } };
                }
                if (by_place["rows"].size() < static_cast<std::size_t>(size))
                    break;
            }
            EXPECT_EQ(keyed, placed);
        }
    }
    // The key starts the page at its row, wherever `offset` says the page lies.
    EXPECT_EQ(page("", 0, 2, json { { "visitedAt", 100 }, { "id", "h1005" } })["rows"][0]["id"], "h1004");
    EXPECT_EQ(page("", 5, 2, json { { "visitedAt", 50 }, { "id", "o1" } })["rows"][0], page("", 5, 2)["rows"][0]) << "another workspace's row";
    EXPECT_EQ(page("", 5, 2, json { { "visitedAt", 50 }, { "id", "gone" } })["rows"][0], page("", 5, 2)["rows"][0]) << "a row not there";
    for (json const& bad : { json("h5"), json { { "id", "h5" } }, json { { "visitedAt", "5" }, { "id", "h5" } }, json { { "visitedAt", 5 }, { "id", 5 } },
             json { { "visitedAt", 5 }, { "id", std::string(129, 'x') } } }) {
        auto refused = call("list_history", { { "workspaceId", "ws1" }, { "offset", 0 }, { "limit", 2 }, { "after", bad } });
        EXPECT_FALSE(refused.ok) << bad.dump();
        EXPECT_NE(refused.text.find("after"), std::string::npos) << refused.text;
    }
}

class HistoryCost : public History {
protected:
    // Made before the fixture opens the database, so its connection is counted.
    CountedSteps counted;

    void add_visits(int first, int count)
    {
        std::string sql = "BEGIN;";
        for (int i = first; i < first + count; ++i)
            sql += "INSERT INTO browsing_history VALUES ('v" + std::to_string(i) + "', 'local', 'ws1', 'https://site" + std::to_string(i % 50)
                + ".test/page/" + std::to_string(i) + "', 'Notes page " + std::to_string(i) + "', " + std::to_string(i) + ");";
        exec(sql + "COMMIT;");
    }
};

// A page of every visit, a page of a common word (more visits hold it than the index's rows a
// page reads) and a search for a letter no visit holds cost what the page needs, not a walk of
// every visit of the workspace: with four times the visits they cost about the same.
TEST_F(HistoryCost, APagesCountCostsThePageNotTheWorkspace)
{
    std::vector<std::pair<std::string, std::size_t>> const searches { { "", 100 }, { "page", 100 }, { "zq", 0 }, { "nowhere-at-all", 0 } };
    auto work = [&] {
        std::vector<std::int64_t> out;
        for (auto const& [search, rows] : searches) {
            CountedSteps::reset();
            auto page = ok("list_history", { { "workspaceId", "ws1" }, { "offset", 0 }, { "limit", 100 }, { "search", search } });
            out.push_back(CountedSteps::read());
            EXPECT_EQ(page["rows"].size(), rows) << search;
        }
        return out;
    };
    add_visits(0, 4'200);
    auto few = work();
    add_visits(4'200, 12'600);
    auto many = work();
    for (std::size_t at = 0; at < searches.size(); ++at)
        EXPECT_LT(many[at], 2 * few[at] + 2'000) << "\"" << searches[at].first << "\": " << few[at] << " steps among 4,200 visits, " << many[at]
                                                 << " among 16,800";
}

// A page of every visit or of a common word read after the last row of the page before costs
// what the first page does, however far down: by its place it steps over every visit before it.
TEST_F(HistoryCost, APageAfterARowCostsThePageNotTheVisitsBeforeIt)
{
    add_visits(0, 6'000);
    auto steps = [&](std::string const& search, std::int64_t offset, json const& after = nullptr) {
        json args { { "workspaceId", "ws1" }, { "offset", offset }, { "limit", 100 }, { "search", search } };
        if (!after.is_null())
            args["after"] = after;
        CountedSteps::reset();
        auto answer = ok("list_history", args);
        EXPECT_EQ(answer["rows"].size(), 100u) << search << " from " << offset;
        return CountedSteps::read();
    };
    for (std::string const search : { "", "page" }) {
        SCOPED_TRACE(search);
        auto first = steps(search, 0);
        // The visits are numbered by their time, newest first: the row before 5,000 in is v1000.
        auto keyed = steps(search, 5'000, json { { "visitedAt", 1'000 }, { "id", "v1000" } });
        auto placed = steps(search, 5'000);
        EXPECT_LT(keyed, first + first / 4 + 200) << first << " steps for the first page, " << keyed << " after a row 5,000 in";
        EXPECT_GT(placed, keyed + keyed / 2) << "by its place the page steps over the visits before it";
    }
}

} // namespace
} // namespace tovelin::testing
