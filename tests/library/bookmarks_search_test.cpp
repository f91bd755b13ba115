#include "bookmarks_search_fixture.h"
#include "library/bookmarks_tree.h"
#include "library/library_common.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tovelin::testing {
namespace {

using nlohmann::json;

// A tree with what a search must place as the whole walk does: folders three deep, ties at a
// position (a folder first, then bookmarks in the order made), a bookmark without a parent, one
// below a missing folder, one below another workspace's folder, one in a loop of folders,
// another person's and another workspace's bookmarks with the same texts; titles and addresses
// in several scripts, composed and decomposed, with ligatures and the LIKE wildcards. Every
// search, at several pages, answers through the index what the walk answers without it, and
// again once the indexes are built afresh from the rows at an open.
TEST_F(BookmarkSearch, IndexedPagesAreTheWalksPages)
{
    mark("legacy", std::nullopt, 0, "Légende ÉCOLE", "https://legacy.test/");
    mark("b0", "bar", 0, "Straße am See", "https://strasse.test/");
    folder("F", "bar", 1);
    mark("zeta", "bar", 1, "ΣΊΣΥΦΟΣ Sisyphus", "https://zeta.test/?q=100%");
    mark("alpha", "bar", 1, "σίσυφος", "https://alpha.test/a_b");
    mark("f1", "F", 3, "Ёлка", "https://xn--80a.test/back\\slash");
    mark("f0", "F", 2, "東京 Tokyo", "https://tokyo.test/");
    folder("G", "F", 2);
    folder("H", "G", 0);
    mark("h1", "H", 0, "\xEF\xAC\x81le ligature", "https://file.test/");
    mark("g1", "G", 1, "\xE3\x81\x8B\xE3\x82\x99 decomposed", "https://ga.test/");
    folder("O", "other", 0);
    mark("o1", "O", 0, "École 'quoted'", "https://ecole.test/");
    mark("ob", "other", 1, "\xC7\x84" "emal", "https://dz.test/");
    mark("oc", "other", 1, "plain e", "https://plain.test/%_");
    mark("orphan", "missing", 0, "École orphan", "https://ecole.test/orphan");
    folder("W", "other", 0, "ws2");
    mark("inw2", "W", 0, "École elsewhere", "https://ecole.test/w");
    folder("L1", "L2", 0);
    folder("L2", "L1", 0);
    mark("l1x", "L1", 0, "École loop", "https://ecole.test/loop");
    mark("w2", "other", 0, "École", "https://ecole.test/", "ws2");
    mark("ben", "bar", 5, "École Ben", "https://ecole.test/ben", "ws1", "ben");

    std::vector<std::string> const texts { "é", "É", "e", "ecole", "ÉCOLE", "eco", "  école ", "strasse", "STRAßE", "ß", "ss", "σ", "ς", "ΣΊΣ",
        "sisyph", "ёлка", "ЁЛ", "東", "東京", "\xE3\x81\x8C", "\xE3\x81\x8B", "fi", "\xEF\xAC\x81", "file", "%", "_", "\\", "100%", "a_b", "%_",
        "\xC7\x85", "dz", "'", "https", "test/", "a", "t", "nothing-like-it", "\xCC\x81", "x" };
    struct Page {
        std::int64_t offset;
        std::int64_t limit;
    } const pages[] = { { 0, 100 }, { 0, 1 }, { 1, 2 }, { 2, 50 }, { 50, 10 } };
    auto answers = [&] {
        std::vector<json> out;
        for (auto const& text : texts)
            for (auto const& [offset, limit] : pages)
                out.push_back(search(text, offset, limit));
        return out;
    };
    auto indexed = answers();
    drop_indexes();
    auto walked = answers();
    reopen();
    auto rebuilt = answers();
    ASSERT_EQ(indexed.size(), walked.size());
    for (std::size_t at = 0; at < walked.size(); ++at) {
        auto const& text = texts[at / std::size(pages)];
        auto const& page = pages[at % std::size(pages)];
        EXPECT_EQ(indexed[at], walked[at]) << "\"" << text << "\" from " << page.offset << ", " << page.limit;
        EXPECT_EQ(rebuilt[at], walked[at]) << "\"" << text << "\" from " << page.offset << ", " << page.limit << " after the rebuild";
    }
    // The walk's answer, worked out by hand for a few, so the comparison is not of two empty pages.
    EXPECT_EQ(found("école"), (std::vector<std::string> { "legacy", "o1" }));
    EXPECT_EQ(found("ς"), (std::vector<std::string> { "zeta", "alpha" }));
    EXPECT_EQ(found("\xE3\x81\x8C"), (std::vector<std::string> { "g1" }));
    EXPECT_EQ(found("ss"), (std::vector<std::string> { "b0" }));
    EXPECT_EQ(found("%_"), (std::vector<std::string> { "oc" }));
    auto ties = search("σισ");
    EXPECT_EQ(ties["rows"][1]["index"], 4);
    EXPECT_EQ(ties["total"], 2);
    EXPECT_EQ(ties["barLines"], 2);
    EXPECT_EQ(ties["barChildren"], 5);
    EXPECT_EQ(ties["otherChildren"], 3);
}

// A text thousands of bookmarks hold is walked in the tree's order only to a little past its page.
// Read page after page as the bookmarks page reads them, the pages are the whole walk's answer of
// every row read at once (the old answer), for common texts, rare ones, none, a folder's name, one
// that folds to nothing and one with a line break (the kept folded texts hold title and address a
// line apart), in a tree with ties, nested folders, a loop, an orphan and other people's and
// workspaces' bookmarks. The total says at least the lines read while more remain and is the whole
// answer's at the last page.
TEST_F(BookmarkSearch, ACommonTextsPagesReadInTurnAreTheWholeWalksAnswer)
{
    common_tree();
    std::vector<std::string> const texts { "page", "  PAGE  ", "notes", "a", "e", "café", "site7.test/", "page 1", "nothing-like-it", "qz", "shelf",
        "\xCC\x81", "notes\nhttps" };
    for (auto const& text : texts) {
        auto const all = whole(text);
        auto const total = all["total"].get<std::int64_t>();
        std::set<std::int64_t> sizes { 300, 1'000 };
        if (total < 100)
            sizes.insert(7);
        for (auto const size : sizes) {
            SCOPED_TRACE(fmt::format("\"{}\" in pages of {}", text, size));
            json rows = json::array();
            json last;
            for (std::int64_t offset = 0;; offset += size) {
                last = search(text, offset, size);
                for (auto const& row : last["rows"])
                    rows.push_back(row);
                EXPECT_EQ(last["barChildren"], all["barChildren"]);
                EXPECT_EQ(last["otherChildren"], all["otherChildren"]);
                EXPECT_GE(last["total"].get<std::int64_t>(), std::ssize(rows));
                EXPECT_LE(last["total"].get<std::int64_t>(), total);
                if (std::ssize(last["rows"]) < size || last["total"] == std::ssize(rows))
                    break;
            }
            EXPECT_EQ(rows, all["rows"]);
            EXPECT_EQ(last["total"], total);
            EXPECT_EQ(last["barLines"], all["barLines"]);
        }
    }
    // The common text's first page says only that there are more than it and a page after it.
    auto first = search("page", 0, 300);
    EXPECT_EQ(first["total"], 600);
    EXPECT_GT(whole("page")["total"], 2'400);
    EXPECT_EQ(whole("notes\nhttps")["total"], 0);
}

// Read in turn, each page after the last line of the one before (the key the view sends), a
// search's pages are its pages by their place: common texts the tree is walked for, rarer ones the
// index names, none; in pages that end on either bookmark of a tie. A key sets only a place: one
// of another workspace's bookmark in a parent this tree holds starts the page after its place,
// with this workspace's lines alone and their own indexes; one of a line deleted since starts
// where it stood; one at the end reads nothing; one whose folder this tree does not hold leaves the
// page to its offset; a key of another shape is refused by name.
TEST_F(BookmarkSearch, PagesAfterAKeyAreThePagesByTheirPlace)
{
    common_tree();
    // Another workspace's bookmark at a position this tree's other bookmarks hold, made last.
    mark("late2", "other", 50, "Page late notes", "https://late.test/", "ws2");
    // The bar's lines are not counted after a key in the other bookmarks, which the walk starts at.
    auto without_bar = [](json answer, json const& key) {
        if (!key.is_null() && key["parentId"] != "bar")
            answer.erase("barLines");
        return answer;
    };
    for (std::string const text : { "page", "notes", "café", "site7.test/", "page 1", "shelf", "qz" }) {
        auto const total = whole(text)["total"].get<std::int64_t>();
        for (std::int64_t const size : total < 100 ? std::vector<std::int64_t> { 7, 300 } : std::vector<std::int64_t> { 299, 1'000 }) {
            SCOPED_TRACE(fmt::format("\"{}\" in pages of {}", text, size));
            json after;
            std::int64_t pages = 0;
            for (std::int64_t offset = 0;; offset += size, ++pages) {
                auto const by_place = search(text, offset, size);
                auto const by_key = search(text, offset, size, after);
                EXPECT_EQ(without_bar(by_key, after), without_bar(by_place, after)) << "from " << offset;
                if (std::ssize(by_key["rows"]) < size)
                    break;
                after = key_of(by_key["rows"].back());
            }
            EXPECT_EQ(pages, total / size);
        }
    }
    for (std::string const text : { "page", "café" }) {
        SCOPED_TRACE(text);
        auto const all = whole(text)["rows"];
        auto const total = std::ssize(all);
        auto at = [&](auto&& is) { return std::ranges::find_if(all, is) - all.begin(); };
        // The first line past the other workspace's bookmark: of the other bookmarks, further on.
        auto const past = at([](json const& line) { return line["parentId"] == "other" && line["position"] > 50; });
        json const elsewhere { { "id", "late2" }, { "kind", "bookmark" }, { "parentId", "other" }, { "position", 50 }, { "index", 999 } };
        EXPECT_EQ(without_bar(search(text, past, 40, elsewhere), elsewhere), without_bar(search(text, past, 40), elsewhere));
        EXPECT_GT(search(text, past, 40, elsewhere)["rows"][0]["index"], 50);
        // Keys whose place this tree does not hold: a bookmark below another workspace's folder,
        // one below a missing folder.
        for (json const& nowhere : { json { { "id", "inw2" }, { "kind", "bookmark" }, { "parentId", "W" }, { "position", 0 }, { "index", 0 } },
                 json { { "id", "orphan" }, { "kind", "bookmark" }, { "parentId", "missing" }, { "position", 0 }, { "index", 0 } } })
            EXPECT_EQ(search(text, 30, 40, nowhere), search(text, 30, 40)) << nowhere.dump();
        // At the end, and past it.
        auto const end = search(text, total, 40, key_of(all.back()));
        EXPECT_TRUE(end["rows"].empty());
        EXPECT_EQ(end["total"], total);
        EXPECT_EQ(search(text, total + 5, 40, key_of(all.back()))["rows"], json::array());
    }
    // A line deleted since the page that ended on it: the page after it starts where it stood,
    // whether it was the last of those at its position or the first of a tie (its index says how
    // many of them were before it).
    for (std::string const id : { "n1007", "n13", "n999", "n1006" }) {
        SCOPED_TRACE(id);
        auto const all = whole("page")["rows"];
        auto const at = std::ranges::find_if(all, [&](json const& line) { return line["id"] == id; }) - all.begin();
        ASSERT_LT(at, std::ssize(all));
        auto const key = key_of(all[static_cast<std::size_t>(at)]);
        write("DELETE FROM bookmarks WHERE id = ?1", id);
        EXPECT_EQ(search("page", at + 1, 50, key)["rows"], search("page", at, 50)["rows"]);
    }

    json const line { { "id", "n5" }, { "kind", "bookmark" }, { "parentId", "other" }, { "position", 0 }, { "index", 1 } };
    auto with = [&](char const* field, json value) {
        auto key = line;
        key[field] = std::move(value);
        return key;
    };
    auto without = [&](char const* field) {
        auto key = line;
        key.erase(field);
        return key;
    };
    struct Malformed {
        char const* what;
        json key;
    } const malformed[] = {
        { "not an object", json("n5") },
        { "an array", json::array({ "n5" }) },
        { "no id", without("id") },
        { "no kind", without("kind") },
        { "no parent", without("parentId") },
        { "no position", without("position") },
        { "no index", without("index") },
        { "an id not text", with("id", 5) },
        { "an id too long", with("id", std::string(129, 'x')) },
        { "an id with a control character", with("id", "n\n5") },
        { "a parent too long", with("parentId", std::string(129, 'x')) },
        { "another kind", with("kind", "link") },
        { "a position as text", with("position", "0") },
        { "a position with a fraction", with("position", 0.5) },
        { "a position out of range", with("position", 1e12) },
        { "a position too far down", with("position", std::int64_t { -2'000'000'000 }) },
        { "a negative index", with("index", -1) },
        { "an index past every number", with("index", std::numeric_limits<std::uint64_t>::max()) },
    };
    for (auto const& [what, key] : malformed) {
        auto refused = call("list_bookmark_tree", { { "workspaceId", "ws1" }, { "search", "page" }, { "offset", 0 }, { "limit", 5 }, { "after", key } });
        EXPECT_FALSE(refused.ok) << what;
        EXPECT_NE(refused.text.find("after"), std::string::npos) << what << ": " << refused.text;
    }
}

// Every writer of bookmarks keeps the folded texts and their indexes in step: a toggle, a
// rename, an address changed, a move, deletes (one, a folder's), an import and pulled rows
// (inserted, changed, deleted under the quiet change triggers); a database whose index is
// missing gets it at the next open.
TEST_F(BookmarkSearch, TheIndexFollowsEveryWriter)
{
    folder("F", "bar", 0);
    mark("kept", "bar", 1, "Kiwi", "https://kiwi.test/");
    ok("toggle_bookmark", { { "workspaceId", "ws1" }, { "url", "https://mango.test/" }, { "title", "Mangó" } });
    auto made = text("SELECT id FROM bookmarks WHERE url = 'https://mango.test/'");
    EXPECT_EQ(found("mango"), (std::vector<std::string> { made }));
    expect_in_step();

    ok("rename_bookmark", { { "workspaceId", "ws1" }, { "id", made }, { "title", "Papaya" } });
    EXPECT_EQ(found("papaya"), (std::vector<std::string> { made }));
    EXPECT_EQ(found("mangó").size(), 1u); // still in the address
    write("UPDATE bookmarks SET url = 'https://guava.test/' WHERE id = ?1", made);
    EXPECT_TRUE(found("mango").empty());
    EXPECT_EQ(found("guava"), (std::vector<std::string> { made }));
    expect_in_step();

    ok("move_node", { { "workspaceId", "ws1" }, { "id", made }, { "kind", "bookmark" }, { "parentId", "F" }, { "index", 0 } });
    auto moved = search("guava");
    EXPECT_EQ(moved["rows"][0]["parentId"], "F");
    EXPECT_EQ(moved["rows"][0]["id"], made);

    ok("delete_bookmark", { { "workspaceId", "ws1" }, { "id", made } });
    EXPECT_TRUE(found("guava").empty());
    mark("inf", "F", 1, "Lychee", "https://lychee.test/");
    ok("delete_folder", { { "workspaceId", "ws1" }, { "id", "F" } });
    EXPECT_TRUE(found("lychee").empty());
    expect_in_step();

    // An import of a browser's bookmarks file.
    auto const home = dir.path() / "home";
    std::filesystem::create_directories(home / ".config" / "google-chrome" / "Default");
    std::ofstream(home / ".config" / "google-chrome" / "Local State") << json { { "profile", { { "info_cache", { { "Default", { { "name", "P" } } } } } } } }.dump();
    std::ofstream(home / ".config" / "google-chrome" / "Default" / "Bookmarks")
        << json { { "roots", { { "bookmark_bar", { { "type", "folder" }, { "name", "Bar" },
                                    { "children", { { { "type", "url" }, { "name", "Quince Straße" }, { "url", "https://quince.test/" } } } } } },
                      { "other", { { "type", "folder" }, { "name", "Other" }, { "children", json::array() } } } } } }
               .dump();
    // The import looks under $XDG_CONFIG_HOME when it is set, so both point at the fake profile
    // whatever the session running the test has set.
    auto point = [](char const* name, std::filesystem::path const& to) {
        char const* was = std::getenv(name);
        std::optional<std::string> saved = was ? std::optional<std::string>(was) : std::nullopt;
        ::setenv(name, to.c_str(), 1);
        return saved;
    };
    auto put_back = [](char const* name, std::optional<std::string> const& saved) {
        saved ? ::setenv(name, saved->c_str(), 1) : ::unsetenv(name);
    };
    auto saved_home = point("HOME", home);
    auto saved_config = point("XDG_CONFIG_HOME", home / ".config");
    auto imported = call("import_browser_bookmarks", { { "workspaceId", "ws1" }, { "browser", "chrome" }, { "dir", "Default" } });
    put_back("XDG_CONFIG_HOME", saved_config);
    put_back("HOME", saved_home);
    ASSERT_TRUE(imported.ok) << imported.text;
    EXPECT_EQ(found("strasse").size(), 1u);
    EXPECT_EQ(found("qu").size(), 1u);
    expect_in_step();

    // Rows another device sent.
    auto pulled = [&](std::string const& id, bool deleted, json payload) {
        auto applied = pull({ { id, deleted ? std::nullopt : std::optional(std::move(payload)) } });
        ASSERT_TRUE(applied) << applied.error();
        EXPECT_EQ(applied->applied, 1) << id;
    };
    pulled("p1", false,
        { { "id", "p1" }, { "user_id", "local" }, { "workspace_id", "ws1" }, { "url", "https://fig.test/" }, { "title", "Fïg" }, { "parent_id", "bar" },
            { "position", 7 }, { "created_at", 1 } });
    EXPECT_EQ(found("fig"), (std::vector<std::string> { "p1" }));
    pulled("p1", false, { { "id", "p1" }, { "title", "Date" }, { "url", "https://date.test/" } });
    EXPECT_TRUE(found("fig").empty());
    EXPECT_EQ(found("date"), (std::vector<std::string> { "p1" }));
    pulled("kept", true, json::object());
    EXPECT_TRUE(found("kiwi").empty());
    expect_in_step();

    // A database from before the index, or one whose rows were written around it.
    exec("DROP TABLE bookmark_children; DROP TRIGGER trg_bookmark_children_ai; DROP TRIGGER trg_bookmark_children_ad; "
         "DROP TRIGGER trg_bookmark_children_au; DROP TRIGGER trg_bookmark_folder_children_ai; DROP TRIGGER trg_bookmark_folder_children_ad; "
         "DROP TRIGGER trg_bookmark_folder_children_au;");
    exec("DROP TRIGGER bookmark_search_text_insert; DROP TABLE bookmark_search_trigrams; DROP TABLE bookmark_search_pairs; "
         "DROP TABLE bookmark_search_text;");
    mark("late", "bar", 9, "Cherry", "https://cherry.test/");
    reopen();
    EXPECT_EQ(found("cherry"), (std::vector<std::string> { "late" }));
    EXPECT_EQ(found("ch"), (std::vector<std::string> { "late" }));
    expect_in_step();
}

// Home's search finds the person's bookmarks of every workspace not archived by LIKE (ASCII
// letters in either case), the first eight by title: through the index (a plain ASCII text of
// three characters or more) it answers what the scan does without it, in the same order where
// titles are alike but for case, across workspaces and positions.
TEST_F(BookmarkSearch, HomesBookmarksThroughTheIndexAreTheScans)
{
    workspaces_table();
    exec("INSERT INTO workspaces (id, name) VALUES ('ws1', 'One'), ('ws2', 'Two'), ('ws3', 'Three');"
         "INSERT INTO workspaces (id, name, archived_at) VALUES ('old', 'Old', datetime('now'));");
    int n = 0;
    for (auto const* workspace : { "ws2", "ws1", "ws3" })
        for (auto const* title : { "Docs", "docs", "DOCS 100%", "Docs a_b", "Plan back\\slash", "Café docs", "Straße", "docs" }) {
            ++n;
            mark(fmt::format("m{}", n), n % 3 ? "bar" : "other", 10 - n % 4, title, fmt::format("https://site{}.test/{}", n % 5, n % 2 ? "docs" : "x"), workspace);
        }
    mark("archived", "bar", 0, "Docs", "https://docs.test/", "old");
    mark("someone", "bar", 0, "Docs", "https://docs.test/", "ws1", "ben");
    std::vector<std::string> const texts { "docs", "DOCS", "ocs", "docs 1", "100%", "a_b", "\\sl", "site3.test", "https", "caf", "café", "straße",
        "strasse", "do", "d", "%", "nothing-like-it" };
    std::vector<json> indexed;
    for (auto const& text : texts)
        indexed.push_back(home(text));
    drop_indexes();
    for (std::size_t at = 0; at < texts.size(); ++at)
        EXPECT_EQ(indexed[at], home(texts[at])) << texts[at];
    std::vector<std::string> first;
    for (auto const& hit : indexed[0])
        first.push_back(hit["id"].get<std::string>() + "@" + hit["workspaceId"].get<std::string>());
    // "Café docs" of each workspace, then "Docs" and "docs" alike: by workspace, the bar before
    // "other", by position.
    EXPECT_EQ(first, (std::vector<std::string> { "m14@ws1", "m6@ws2", "m22@ws3", "m10@ws1", "m16@ws1", "m9@ws1", "m2@ws2", "m1@ws2" }));
}

// A search reads the bookmarks that hold its text and the folders above them, not the tree: with
// ten times the bookmarks (in a folder none of them is in) each costs about the same.
TEST_F(BookmarkSearchCost, ASearchCostsItsMatchesNotTheTree)
{
    folder("Archive", "other", 9);
    folder("Work", "bar", 0);
    folder("Deep", "Work", 0);
    mark("r1", "Deep", 0, "Quarterly Report Ünïcode", "https://reports.test/q3");
    mark("r2", "bar", 1, "東京 office", "https://tokyo.test/");
    mark("r3", "other", 0, "Жук", "https://zhuk.test/");
    struct Search {
        char const* text;
        int total;
    } const searches[] = { { "quarterly report unicode", 1 }, { "東京", 1 }, { "ж", 1 }, { "qz", 0 }, { "nothing-like-it", 0 }, { "reports.test", 1 } };
    auto work = [&] {
        std::vector<std::int64_t> out;
        for (auto const& [text, total] : searches) {
            CountedSteps::reset();
            auto answer = search(text, 0, 50);
            out.push_back(CountedSteps::read());
            EXPECT_EQ(answer["total"], total) << text;
        }
        return out;
    };
    // Home's search of a rare text and of one no bookmark holds.
    auto home_work = [&] {
        std::vector<std::int64_t> out;
        for (auto const& [text, hits] : { std::pair { "reports.test", 1u }, std::pair { "nothing-like-it", 0u } }) {
            CountedSteps::reset();
            auto answer = home(text);
            out.push_back(CountedSteps::read());
            EXPECT_EQ(answer.size(), hits) << text;
        }
        return out;
    };
    workspaces_table();
    exec("INSERT INTO workspaces (id, name) VALUES ('ws1', 'One')");
    fillers(0, 600);
    auto few = work();
    auto home_few = home_work();
    fillers(600, 5'400);
    auto many = work();
    auto home_many = home_work();
    for (std::size_t at = 0; at < home_few.size(); ++at)
        EXPECT_LT(home_many[at], 2 * home_few[at] + 2'000) << "Home's search " << at << ": " << home_few[at] << " steps with 600 bookmarks, "
                                                         << home_many[at] << " with 6,000";
    for (std::size_t at = 0; at < std::size(searches); ++at)
        EXPECT_LT(many[at], 2 * few[at] + 2'000) << "\"" << searches[at].text << "\": " << few[at] << " steps with 600 bookmarks, " << many[at]
                                                 << " with 6,000";
}

// Home's search of a text many bookmarks hold reads them in its answer's order up to the eighth
// (one letter, two, a word): with ten times the bookmarks holding it, it costs about the same, and
// answers what the scan that sorts every match does.
TEST_F(BookmarkSearchCost, HomesSearchOfACommonTextCostsItsFirstEight)
{
    workspaces_table();
    exec("INSERT INTO workspaces (id, name) VALUES ('ws1', 'One')");
    folder("Archive", "other", 9);
    std::vector<std::string> const texts { "e", "no", "notes", "NOTES", "é" };
    auto work = [&](std::vector<json>* answers = nullptr) {
        std::vector<std::int64_t> out;
        for (auto const& text : texts) {
            CountedSteps::reset();
            auto answer = home(text);
            out.push_back(CountedSteps::read());
            if (answers)
                answers->push_back(answer);
            EXPECT_EQ(answer.size(), text == "é" ? 0u : 8u) << text;
        }
        return out;
    };
    fillers(0, 600);
    auto const few = work();
    fillers(600, 5'400);
    std::vector<json> answers;
    auto const many = work(&answers);
    for (std::size_t at = 0; at + 1 < texts.size(); ++at)
        EXPECT_LT(many[at], few[at] + few[at] / 4 + 200) << "\"" << texts[at] << "\": " << few[at] << " steps with 600 bookmarks, " << many[at]
                                                         << " with 6,000";
    exec("DROP INDEX idx_bookmarks_title");
    for (std::size_t at = 0; at < texts.size(); ++at)
        EXPECT_EQ(answers[at], home(texts[at])) << texts[at];
    EXPECT_EQ(answers[0][0]["title"], "Page 0 notes");
}

// The first page of a text every bookmark holds walks to a little past the page, not the tree:
// with four times the bookmarks holding it, it costs about the same.
TEST_F(BookmarkSearchCost, ACommonTextsFirstPageCostsThePageNotItsMatches)
{
    folder("Archive", "other", 9);
    auto work = [&] {
        std::vector<std::int64_t> out;
        for (auto const* text : { "notes", "page", "e" }) {
            CountedSteps::reset();
            auto answer = search(text, 0, 50);
            out.push_back(CountedSteps::read());
            EXPECT_EQ(answer["rows"].size(), 50u) << text;
            EXPECT_EQ(answer["total"], 350) << text;
        }
        return out;
    };
    fillers(0, 2'500);
    auto few = work();
    fillers(2'500, 7'500);
    auto many = work();
    for (std::size_t at = 0; at < few.size(); ++at)
        EXPECT_LT(many[at], few[at] + few[at] / 4) << at << ": " << few[at] << " steps with 2,500 bookmarks, " << many[at] << " with 10,000";
}

// A page of a common text far down, read after the last line of the page before, costs the page:
// with four times the bookmarks holding the text it costs about the same, where by its place it
// walks every match before it. (Both counts are past those the index answers, so both are walked.)
TEST_F(BookmarkSearchCost, ACommonTextsPageAfterAKeyCostsThePageNotTheMatchesBeforeIt)
{
    folder("Archive", "other", 9);
    // The page of 50 a hundred from the end, after the line before it or by its place alone.
    auto steps = [&](int count, bool keyed) {
        auto const before = count - 101;
        json const key { { "id", fmt::format("n{}", before) }, { "kind", "bookmark" }, { "parentId", "Archive" }, { "position", before },
            { "index", before } };
        CountedSteps::reset();
        auto answer = search("notes", before + 1, 50, keyed ? key : json());
        auto const counted = CountedSteps::read();
        EXPECT_EQ(answer["rows"].size(), 50u) << count;
        EXPECT_EQ(answer["rows"][0]["id"], fmt::format("n{}", before + 1)) << count;
        EXPECT_EQ(answer["rows"][0]["index"], before + 1) << count;
        return counted;
    };
    fillers(0, 2'500);
    auto const few = steps(2'500, true);
    fillers(2'500, 7'500);
    auto const many = steps(10'000, true);
    auto const placed = steps(10'000, false);
    EXPECT_LT(many, few + few / 4) << few << " steps after a line with 2,500 bookmarks, " << many << " with 10,000";
    EXPECT_GT(placed, 3 * many) << placed << " steps by its place, " << many << " after a line";
}

} // namespace
} // namespace tovelin::testing
