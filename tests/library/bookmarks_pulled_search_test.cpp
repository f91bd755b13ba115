#include "bookmarks_search_fixture.h"

#include <fmt/format.h>

#include <functional>

namespace tovelin::testing {
namespace {

using nlohmann::json;

class PulledBookmarks : public BookmarkSearch {
protected:
    // Every term an index holds, with its rows and count.
    std::vector<std::string> vocabulary(std::string const& index)
    {
        exec(fmt::format("CREATE VIRTUAL TABLE temp.vocabulary USING fts5vocab(main, {}, row)", index));
        auto terms = rows("SELECT term, doc, cnt FROM temp.vocabulary ORDER BY term");
        exec("DROP TABLE temp.vocabulary");
        return terms;
    }
};

// Pulled pages, applied in slices as the pull does, that add, retitle, readdress, move and
// delete bookmarks (a deleted bookmark's place taken by the next one added, a bookmark deleted
// and sent anew in one page, slices changing what the slices before wrote), a page applied twice,
// and pages whose index cannot be written (the slice fails as a whole, so nothing of it stays,
// the slices before it do; then the page applies once it can): after each, every search through
// the index answers what the walk answers without it, the folded texts are the bookmarks', and
// both indexes hold the terms they hold when built afresh from the rows.
TEST_F(PulledBookmarks, TheIndexAfterEveryPageIsTheOneBuiltFromItsRows)
{
    folder("F", "bar", 0);
    folder("G", "F", 1);
    folder("O", "other", 0);
    mark("loc1", "bar", 1, "Café Zürich", "https://cafe.test/");
    mark("loc2", "G", 0, "Ёлка", "https://elka.test/");
    std::vector<Pulled> const again { { "p0", std::nullopt }, { "p9", bookmark("p9", "Strasse nine", "https://nine.test/", "bar", 9) },
        { "p2", std::nullopt }, { "p2", bookmark("p2", "Sisyphos anew", "https://sisyphus.test/again", "F", 0) }, { "loc1", std::nullopt } };
    std::vector<Pulled> const poisoned { { "p10", bookmark("p10", "Poison pill", "https://pill.test/", "O", 2) },
        { "p1", bookmark("p1", "Poisoned strand", "https://strasse.test/", "bar", 2) }, { "p3", std::nullopt } };
    // Longer than a slice: 100 new bookmarks, the 61st of them poisoned when the index refuses.
    std::vector<Pulled> sliced;
    for (int i = 0; i < 100; ++i) {
        auto id = fmt::format("s{:02}", i);
        sliced.push_back({ id, bookmark(id, i == 60 ? "Poison slice" : fmt::format("Slice {} Straße", i), fmt::format("https://slice{}.test/", i), i % 2 ? "G" : "O", i) });
    }
    // Three slices that change what the ones before wrote: retitled, then half of them deleted and
    // half moved, then new ones.
    std::vector<Pulled> across;
    for (int i = 0; i < 50; ++i) {
        auto id = fmt::format("s{:02}", i);
        across.push_back({ id, bookmark(id, fmt::format("Sliced {} anew", i), fmt::format("https://slice{}.test/", i), i % 2 ? "G" : "O", i) });
    }
    for (int i = 0; i < 50; ++i) {
        auto id = fmt::format("s{:02}", i);
        across.push_back({ id, i < 25 ? std::nullopt : std::optional(bookmark(id, fmt::format("Sliced {} anew", i), fmt::format("https://slice{}.test/", i), "bar", 50 + i)) });
    }
    for (int i = 0; i < 20; ++i) {
        auto id = fmt::format("t{:02}", i);
        across.push_back({ id, bookmark(id, fmt::format("Third slice {}", i), "https://third.test/", "F", i) });
    }
    struct Page {
        char const* name;
        std::vector<Pulled> changes;
        bool fails;
        // Of a page that fails, its first records that stand: the slices applied before.
        std::size_t standing = 0;
    } const pages[] = {
        { "new bookmarks",
            { { "p1", bookmark("p1", "Straße am See", "https://strasse.test/", "bar", 2) },
                { "p2", bookmark("p2", "ΣΊΣΥΦΟΣ", "https://zeta.test/?q=100%", "F", 0) },
                { "p3", bookmark("p3", "東京 Tokyo", "https://tokyo.test/", "G", 0) }, { "p4", bookmark("p4", "École", "https://ecole.test/", "O", 1) },
                { "p5", bookmark("p5", "\xEF\xAC\x81le ligature", "https://file.test/", "other", 3) },
                { "p6", bookmark("p6", "plain page", "https://plain.test/", "bar", 3) },
                { "p7", bookmark("p7", "École orphan", "https://ecole.test/orphan", "Nowhere", 0) },
                { "p8", bookmark("p8", "École elsewhere", "https://ecole.test/w", "other", 0, "ws2") },
                { "p0", bookmark("p0", "École last", "https://last.test/", "other", 4) } },
            false },
        { "retitled and readdressed",
            { { "p1", bookmark("p1", "Strand", "https://strasse.test/", "bar", 2) },
                { "p2", bookmark("p2", "ΣΊΣΥΦΟΣ", "https://sisyphus.test/", "F", 0) },
                { "loc1", bookmark("loc1", "Kaffee Zürich", "https://cafe.test/", "bar", 1) },
                { "p3", bookmark("p3", "Kyoto 京都", "https://kyoto.test/", "G", 0) }, { "p8", std::nullopt } },
            false },
        { "moved",
            { { "p4", bookmark("p4", "École", "https://ecole.test/", "F", 0) }, { "p5", bookmark("p5", "\xEF\xAC\x81le ligature", "https://file.test/", "G", 1) },
                { "loc2", bookmark("loc2", "Ёлка", "https://elka.test/", "other", 5) }, { "p6", bookmark("p6", "plain page", "https://plain.test/", "bar", 0) } },
            false },
        // p0 holds the highest rowid and p8's below it is free, so p9 takes p8's, which nothing of
        // this page touched before; p2 comes back as a new row.
        { "deleted, and made again", again, false },
        { "the same page again", again, false },
        { "one whose indexes cannot be written", poisoned, true },
        { "that page once they can", poisoned, false },
        { "one whose second slice cannot be written", sliced, true, sync::PAGE_SLICE_ROWS },
        { "that page once it can", sliced, false },
        { "one whose slices change what the slices before wrote", across, false },
    };
    std::vector<std::string> const texts { "strand", "straße", "ss", "σ", "sisyph", "東京", "京", "ecole", "é", "file", "fi", "kaffee", "café", "ёлка",
        "page", "test/", "a", "poison", "nine", "slice", "slice4", "anew", "third", "nothing-like-it" };
    auto answers = [&] {
        std::vector<json> out;
        for (auto const& text : texts)
            for (auto const& [offset, limit] : { std::pair { 0, 100 }, std::pair { 1, 2 } })
                out.push_back(search(text, offset, limit));
        return out;
    };
    for (auto const& page : pages) {
        SCOPED_TRACE(page.name);
        if (page.fails)
            exec("CREATE TEMP TRIGGER refuse_poison BEFORE INSERT ON main.bookmark_search_text WHEN new.folded LIKE 'poison%' "
                 "BEGIN SELECT RAISE(ABORT, 'refused by the test'); END");
        auto const before = rows("SELECT id || ':' || title || ':' || url || ':' || parent_id || ':' || position FROM bookmarks ORDER BY id");
        auto applied = pull(page.changes);
        exec("DROP TRIGGER IF EXISTS temp.refuse_poison");
        if (page.fails) {
            EXPECT_FALSE(applied);
            if (page.standing == 0)
                EXPECT_EQ(rows("SELECT id || ':' || title || ':' || url || ':' || parent_id || ':' || position FROM bookmarks ORDER BY id"), before);
            else // bookmarks new to this device, so those that stand are the first ones
                EXPECT_EQ(rows("SELECT id FROM bookmarks WHERE id GLOB 's*' ORDER BY id").size(), page.standing);
        } else {
            ASSERT_TRUE(applied) << applied.error();
            EXPECT_EQ(applied->applied, static_cast<int>(page.changes.size()));
        }
        expect_in_step();
        auto const indexed = answers();
        auto const trigrams = vocabulary("bookmark_search_trigrams");
        auto const pairs = vocabulary("bookmark_search_pairs");
        drop_indexes();
        auto const walked = answers();
        reopen();
        EXPECT_EQ(vocabulary("bookmark_search_trigrams"), trigrams);
        EXPECT_EQ(vocabulary("bookmark_search_pairs"), pairs);
        for (std::size_t at = 0; at < walked.size(); ++at)
            EXPECT_EQ(indexed[at], walked[at]) << "\"" << texts[at / 2] << "\"" << (at % 2 ? " from 1, 2" : "");
    }
    // The walk's answers, worked out by hand, so the comparison is not of two empty pages.
    EXPECT_EQ(found("poison"), (std::vector<std::string> { "p1", "p10", "s60" }));
    EXPECT_EQ(found("ecole"), (std::vector<std::string> { "p4" }));
    EXPECT_EQ(found("strand"), (std::vector<std::string> { "p1" }));
    EXPECT_EQ(found("nine"), (std::vector<std::string> { "p9" }));
    EXPECT_EQ(found("sisyph"), (std::vector<std::string> { "p2" }));
    EXPECT_TRUE(found("kaffee").empty());
    EXPECT_TRUE(found("kyoto").empty());
    EXPECT_EQ(found("ёлка"), (std::vector<std::string> { "loc2" }));
    EXPECT_EQ(search("slice")["total"], 75 + 20);
    EXPECT_EQ(search("anew")["total"], 25 + 1);
}

class PulledBookmarksCost : public BookmarkSearchCost {
protected:
    std::int64_t steps_of(std::function<void()> const& work)
    {
        CountedSteps::reset();
        work();
        return CountedSteps::read();
    }
    void pull_all(std::vector<Pulled> const& changes)
    {
        auto applied = pull(changes);
        ASSERT_TRUE(applied) << applied.error();
        EXPECT_EQ(applied->applied, static_cast<int>(changes.size()));
    }
};

// A pulled page writes the search index once: its steps are those of its rows' writes with the
// index out of the way, plus one statement bringing the index in step with them, plus a few
// dozen steps a row for noting which rows to bring in step. Written a row at a time, each
// record's statement made the index write out its pending entries, and a move rewrote a
// bookmark's entries as if its texts had changed.
TEST_F(PulledBookmarksCost, APulledPageWritesTheSearchIndexOnce)
{
    constexpr int ROWS = 500;
    // What noting a row for the page's end may cost; the index written at each record cost some
    // hundreds of steps a row more.
    constexpr std::int64_t NOTED = 100;
    folder("Archive", "other", 9);
    struct Kind {
        char const* name;
        std::function<std::optional<json>(std::string const& id, int)> record;
    } const kinds[] = {
        { "new", [](auto const& id, int i) { return bookmark(id, fmt::format("Page {} notes", i), fmt::format("https://site{}.test/page", i), "Archive", i); } },
        { "retitled", [](auto const& id, int i) { return bookmark(id, fmt::format("Leaf {} words", i), fmt::format("https://site{}.test/page", i), "Archive", i); } },
        { "readdressed", [](auto const& id, int i) { return bookmark(id, fmt::format("Leaf {} words", i), fmt::format("https://host{}.test/a", i), "Archive", i); } },
        { "moved", [](auto const& id, int i) { return bookmark(id, fmt::format("Leaf {} words", i), fmt::format("https://host{}.test/a", i), "bar", ROWS - i); } },
        { "deleted", [](auto const&, int) { return std::optional<json> {}; } },
    };
    auto page_of = [&](char prefix, Kind const& kind) {
        std::vector<Pulled> changes;
        for (int i = 0; i < ROWS; ++i) {
            auto id = fmt::format("{}{}", prefix, i);
            changes.push_back({ id, kind.record(id, i) });
        }
        return changes;
    };
    std::vector<std::int64_t> indexed;
    for (auto const& kind : kinds)
        indexed.push_back(steps_of([&] { pull_all(page_of('p', kind)); }));
    expect_in_step();
    // The same pages of other bookmarks with the index's triggers gone, each followed by one
    // statement of each kind bringing the folded texts (and through them the index) in step.
    for (auto const& name : rows("SELECT name FROM sqlite_master WHERE type = 'trigger' AND tbl_name = 'bookmarks' AND name LIKE 'bookmark_search_text%'"))
        exec(fmt::format("DROP TRIGGER {}", name));
    std::vector<std::int64_t> plain;
    std::vector<std::int64_t> once;
    for (auto const& kind : kinds) {
        plain.push_back(steps_of([&] { pull_all(page_of('q', kind)); }));
        once.push_back(steps_of([&] {
            exec("BEGIN;"
                 "DELETE FROM bookmark_search_text WHERE rowid NOT IN (SELECT rowid FROM bookmarks);"
                 "UPDATE bookmark_search_text AS s SET folded = fold_for_search(b.title) || char(10) || fold_for_search(b.url) FROM bookmarks AS b "
                 "WHERE b.rowid = s.rowid AND s.folded IS NOT fold_for_search(b.title) || char(10) || fold_for_search(b.url);"
                 "INSERT INTO bookmark_search_text (rowid, folded) SELECT b.rowid, fold_for_search(b.title) || char(10) || fold_for_search(b.url) "
                 "FROM bookmarks AS b WHERE b.rowid NOT IN (SELECT rowid FROM bookmark_search_text);"
                 "COMMIT;");
        }));
    }
    expect_in_step();
    for (std::size_t at = 0; at < std::size(kinds); ++at) {
        auto const bound = plain[at] + once[at] + NOTED * ROWS;
        EXPECT_LT(indexed[at], bound) << kinds[at].name << ": " << indexed[at] << " steps; the rows alone " << plain[at] << ", the index once " << once[at];
    }
}

} // namespace
} // namespace tovelin::testing
