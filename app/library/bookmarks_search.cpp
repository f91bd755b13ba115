#include "library/bookmarks_search.h"

#include "core/text_index.h"
#include "vault/search_fold.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace tovelin::library::bookmarks::search {

namespace {

    using library::LOCAL_USER;

    // The search compares folded text (vault::fold_for_search), which the database's own lower()
    // and LIKE cannot make. So the fold is a function of the connection, and triggers on
    // `bookmarks` keep each bookmark's folded title and address, a line apart, in a table of
    // their own keyed by the bookmark's rowid; the text indexes are made over that column as they
    // are over any other. A trigger, not each writer, keeps it: every write to the table (commands,
    // import, pulled rows, a workspace's removal) goes through it. A connection that has not
    // defined the fold cannot write a bookmark at all ("no such function"), so it never leaves the
    // index behind silently.
    constexpr char const* FOLDED_TABLE = "bookmark_search_text";
    text_index::Indexes const INDEXES { "bookmark_search_trigrams", "bookmark_search_pairs" };
    // The most bookmarks the index may name for a search to read them by row: a named row costs a
    // look-up, its fold and its folders' look-ups where the walk reads the row in its index order,
    // so past this many the walk is as cheap and a text this common fills its page anyway.
    constexpr std::int64_t FEW = 2'000;
    // A walked search counts its matches at least this far past the page.
    constexpr std::int64_t COUNTED_AHEAD = 300;

    std::string folded_of(char const* row) { return fmt::format("fold_for_search({0}.title) || char(10) || fold_for_search({0}.url)", row); }

    bool holds(std::string_view text, std::string_view folded) { return vault::fold_for_search(text).find(folded) != std::string::npos; }

    // A child's place among its siblings: position, a folder before a bookmark, then the order made.
    using Key = std::tuple<std::int64_t, int, std::int64_t>;

    // Where a folder is drawn while searching (every folder open): under which root and through
    // which folders; nothing when its chain of parents never reaches a root (a parent missing or
    // of another workspace, or a loop left by crossed moves on two devices).
    struct Place {
        bool bar;
        std::vector<Key> path;
        std::vector<std::string> folders; // the ids of the folders of `path`
    };

    class Places {
    public:
        static Result<Places> open(sql::Connection& connection, std::string const& workspace_id)
        {
            auto statement = TV_TRY(connection.prepare("SELECT rowid, parent_id, position FROM bookmark_folders WHERE id = ?1 AND user_id = ?2 AND workspace_id = ?3"));
            return Places(std::move(statement), workspace_id);
        }

        // The place of the children of `parent` (a root or a folder's id).
        Result<std::optional<Place>> of(std::string const& parent)
        {
            if (parent == ROOT_BAR || parent == ROOT_OTHER)
                return std::optional<Place> { Place { parent == ROOT_BAR, {}, {} } };
            if (auto known = m_known.find(parent); known != m_known.end())
                return known->second;
            // Up the chain to a root, a folder already placed, a missing folder or a loop.
            struct Step {
                std::string id;
                Key key;
            };
            std::vector<Step> chain;
            std::set<std::string, std::less<>> on_chain;
            std::optional<Place> above;
            std::string at = parent;
            while (true) {
                if (at == ROOT_BAR || at == ROOT_OTHER) {
                    above = Place { at == ROOT_BAR, {}, {} };
                    break;
                }
                if (auto known = m_known.find(at); known != m_known.end()) {
                    above = known->second;
                    break;
                }
                if (!on_chain.insert(at).second)
                    break;
                m_folder.reset();
                TV_TRY_VOID(m_folder.bind_all(at, LOCAL_USER, m_workspace));
                if (!TV_TRY(m_folder.step()))
                    break;
                chain.push_back(Step { at, Key { m_folder.column_i64(2), 0, m_folder.column_i64(0) } });
                at = m_folder.column_text(1);
            }
            // The chain's folders from the top down, each one step below the one before.
            for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
                if (above) {
                    above->path.push_back(step->key);
                    above->folders.push_back(step->id);
                }
                m_known[step->id] = above;
            }
            return m_known[parent];
        }

    private:
        Places(sql::Statement folder, std::string const& workspace_id)
            : m_folder(std::move(folder))
            , m_workspace(workspace_id)
        {
        }

        sql::Statement m_folder;
        std::string m_workspace;
        std::map<std::string, std::optional<Place>, std::less<>> m_known;
    };

    Result<std::int64_t> children_of(sql::Connection& connection, std::string const& workspace_id, std::string_view parent)
    {
        auto count = TV_TRY(connection.query_i64(tree::CHILDREN_SQL, LOCAL_USER, workspace_id, parent));
        return count.value_or(0);
    }

    // Whether a folder is named "bar" or "other": it draws that root's children again below it,
    // which only the whole walk draws.
    Result<bool> root_named(sql::Connection& connection, std::string const& workspace_id)
    {
        return TV_TRY(connection.query_i64("SELECT count(*) FROM bookmark_folders WHERE id IN ('bar', 'other') AND user_id = ?1 AND workspace_id = ?2",
                          LOCAL_USER, workspace_id))
                   .value_or(0)
            > 0;
    }

    tree::Sibling sibling_of(Key const& key) { return tree::Sibling { std::get<0>(key), std::get<1>(key) == 0, std::get<2>(key) }; }

    // Where a key's line stands while searching (every folder open): its root, the folders above
    // it and its own place; nothing when its parent is not a folder of this workspace that reaches
    // a root. The line's rowid breaks a tie at its position, whichever workspace holds the row (a
    // key of another workspace's line sets a place all the same); a row no longer there is placed
    // by its index among the others of its kind at its position. The key's index is the line's when its row
    // stands where the key says, in this workspace; otherwise the index is counted.
    struct KeyPlace {
        bool bar;
        std::vector<Key> path;            // the folders' places from the top down, then the line's
        std::vector<std::string> parents; // the parent of each place of `path`: the root first
        std::optional<std::int64_t> next; // the index of the line's next sibling, when the key's is trusted
    };

    Result<std::optional<KeyPlace>> place_of(sql::Connection& connection, std::string const& workspace_id, Places& places, tree::LineKey const& key)
    {
        using Found = std::optional<KeyPlace>;
        auto place = TV_TRY(places.of(key.parent));
        if (!place)
            return Found {};
        KeyPlace found { place->bar, place->path, {}, std::nullopt };
        found.parents.emplace_back(place->bar ? ROOT_BAR : ROOT_OTHER);
        for (auto const& folder : place->folders)
            found.parents.push_back(folder);
        auto row = TV_TRY(connection.prepare(key.folder ? "SELECT rowid, workspace_id, parent_id, position FROM bookmark_folders WHERE id = ?1 AND user_id = ?2"
                                                        : "SELECT rowid, workspace_id, COALESCE(parent_id,'bar'), position FROM bookmarks WHERE id = ?1 AND user_id = ?2"));
        TV_TRY_VOID(row.bind_all(key.id, LOCAL_USER));
        std::int64_t rowid = 0;
        if (TV_TRY(row.step())) {
            rowid = row.column_i64(0);
            bool const stands = row.column_text(1) == workspace_id && row.column_text(2) == key.parent && row.column_i64(3) == key.position;
            if (stands && key.index < TV_TRY(children_of(connection, workspace_id, key.parent)))
                found.next = key.index + 1;
        } else {
            rowid = TV_TRY(tree::place_of_gone(connection, workspace_id, key));
        }
        found.path.emplace_back(key.position, key.folder ? 0 : 1, rowid);
        return Found { std::move(found) };
    }

} // namespace

namespace {

    // While a batch is open (a row in `{FOLDED}_batch`), the triggers only note which bookmarks
    // were added, changed or deleted; its end brings their texts in step in three statements.
    // The text indexes write out their pending entries at every statement of a transaction (its
    // savepoint), so a statement a row costs several times the row's own write; one statement
    // writes them once. Rows noted by rowid, whatever was done to them: a deleted bookmark's rowid
    // can go to the next one added, so only what the table holds at the end says what is there.
    Result<void> begin_batch(sql::Connection& connection)
    {
        return connection.exec(fmt::format("INSERT INTO {}_batch (open) VALUES (1)", FOLDED_TABLE));
    }

    Result<void> finish_batch(sql::Connection& connection)
    {
        return connection.exec(fmt::format(
            "DELETE FROM {0}_batch;"
            "DELETE FROM {0} WHERE rowid IN (SELECT t.rowid FROM {0}_touched AS t WHERE NOT EXISTS (SELECT 1 FROM bookmarks AS b WHERE b.rowid = t.rowid));"
            // Only texts that differ: a row changed and changed back is noted too.
            "UPDATE {0} SET folded = {1} FROM {0}_touched AS t JOIN bookmarks AS b ON b.rowid = t.rowid "
            "WHERE {0}.rowid = t.rowid AND {0}.folded IS NOT {1};"
            "INSERT INTO {0} (rowid, folded) SELECT b.rowid, {1} FROM {0}_touched AS t JOIN bookmarks AS b ON b.rowid = t.rowid "
            "WHERE NOT EXISTS (SELECT 1 FROM {0} AS s WHERE s.rowid = t.rowid);"
            "DELETE FROM {0}_touched;",
            FOLDED_TABLE, folded_of("b")));
    }

    constexpr char const* UNBATCHED = "WHEN NOT EXISTS (SELECT 1 FROM {0}_batch)";
    constexpr char const* BATCHED = "WHEN EXISTS (SELECT 1 FROM {0}_batch)";
    // A pulled record sets every column it carries, title and address too when only its place
    // changed; the folded text is made of those two alone.
    constexpr char const* TEXT_CHANGED = "(old.title IS NOT new.title OR old.url IS NOT new.url)";

} // namespace

Result<void> ensure_index(sql::Connection& connection)
{
    TV_TRY_VOID(connection.define_text_function("fold_for_search", &vault::fold_for_search));
    TV_TRY_VOID(connection.exec(fmt::format("CREATE TABLE IF NOT EXISTS {0} (rowid INTEGER PRIMARY KEY, folded TEXT NOT NULL);"
                                            "CREATE TABLE IF NOT EXISTS {0}_batch (open INTEGER NOT NULL CHECK (open = 1));"
                                            "CREATE TABLE IF NOT EXISTS {0}_touched (rowid INTEGER PRIMARY KEY);",
        FOLDED_TABLE)));
    auto unbatched = fmt::format(fmt::runtime(UNBATCHED), FOLDED_TABLE);
    auto batched = fmt::format(fmt::runtime(BATCHED), FOLDED_TABLE);
    auto triggers = TV_TRY(sql::StoredTriggers::read(connection));
    std::pair<std::string, std::string> const made[] = {
        { "insert", fmt::format("AFTER INSERT ON bookmarks {2} BEGIN INSERT INTO {0} (rowid, folded) VALUES (new.rowid, {1}); END", FOLDED_TABLE, folded_of("new"), unbatched) },
        { "delete", fmt::format("AFTER DELETE ON bookmarks {1} BEGIN DELETE FROM {0} WHERE rowid = old.rowid; END", FOLDED_TABLE, unbatched) },
        { "update", fmt::format("AFTER UPDATE OF title, url ON bookmarks {2} AND {3} BEGIN UPDATE {0} SET folded = {1} WHERE rowid = new.rowid; END", FOLDED_TABLE,
                        folded_of("new"), unbatched, TEXT_CHANGED) },
        { "insert_batched", fmt::format("AFTER INSERT ON bookmarks {1} BEGIN INSERT OR IGNORE INTO {0}_touched (rowid) VALUES (new.rowid); END", FOLDED_TABLE, batched) },
        { "delete_batched", fmt::format("AFTER DELETE ON bookmarks {1} BEGIN INSERT OR IGNORE INTO {0}_touched (rowid) VALUES (old.rowid); END", FOLDED_TABLE, batched) },
        { "update_batched", fmt::format("AFTER UPDATE OF title, url ON bookmarks {1} AND {2} BEGIN INSERT OR IGNORE INTO {0}_touched (rowid) VALUES (new.rowid); END",
                                FOLDED_TABLE, batched, TEXT_CHANGED) },
    };
    for (auto const& [event, body] : made) {
        auto name = fmt::format("{}_{}", FOLDED_TABLE, event);
        TV_TRY_VOID(triggers.ensure(connection, name, fmt::format("CREATE TRIGGER {} {}", name, body)));
    }
    // The mark of the batches before they noted rows one by one; its triggers are replaced above.
    TV_TRY_VOID(connection.exec(fmt::format("DROP TABLE IF EXISTS {}_deferred", FOLDED_TABLE)));
    connection.add_batch_step({ FOLDED_TABLE, &begin_batch, &finish_batch });
    // New, or out of step with the bookmarks (copying a database into a new file renumbers rows
    // when some were deleted, and then the highest rowid moves too, as for the text indexes):
    // filled afresh. The highest rowids are read from the tables' ends, where a count read every row.
    auto folded = TV_TRY(connection.query_i64(fmt::format("SELECT coalesce(max(rowid), 0) FROM {}", FOLDED_TABLE)));
    auto marks = TV_TRY(connection.query_i64("SELECT coalesce(max(rowid), 0) FROM bookmarks"));
    bool refilled = folded != marks;
    if (refilled)
        TV_TRY_VOID(connection.exec(
            fmt::format("DELETE FROM {0}; INSERT INTO {0} (rowid, folded) SELECT b.rowid, {1} FROM bookmarks AS b", FOLDED_TABLE, folded_of("b"))));
    auto rebuilt = TV_TRY(text_index::ensure_trigram_index(connection, INDEXES.trigrams, FOLDED_TABLE, { "folded" }, text_index::Merges::AsWritten));
    TV_TRY_VOID(text_index::ensure_pair_index(connection, INDEXES.pairs, FOLDED_TABLE, "folded", refilled || rebuilt));
    // A batch left open can only be one whose transaction committed unfinished: its rows are
    // brought in step now, once their indexes are there.
    if (TV_TRY(connection.query_i64(fmt::format("SELECT EXISTS (SELECT 1 FROM {0}_batch) OR EXISTS (SELECT 1 FROM {0}_touched)", FOLDED_TABLE))).value_or(0))
        TV_TRY_VOID(finish_batch(connection));
    return {};
}

Result<std::optional<tree::PageRead>> indexed_page(sql::Connection& connection, std::string const& workspace_id, std::string_view search,
    std::int64_t offset, std::int64_t limit, std::optional<tree::LineKey> const& after)
{
    using Page = std::optional<tree::PageRead>;
    auto const folded = vault::fold_for_search(search);
    auto const starts = text_index::character_starts(folded);
    if (!starts || starts->empty())
        return Page {};
    if (TV_TRY(root_named(connection, workspace_id)))
        return Page {};
    auto named = text_index::few_rows(connection, INDEXES, folded, FEW, 3);
    if (!named)
        return Page {};

    // The named rows of this workspace whose title or address holds the text, each with where it
    // is drawn. `+` keeps the scope index out, so the rows are read by the index's rowids.
    struct Match {
        tree::TreeRow row;
        bool bar;
        std::vector<Key> path;
    };
    std::vector<Match> matches;
    auto places = TV_TRY(Places::open(connection, workspace_id));
    {
        auto statement = TV_TRY(connection.prepare(fmt::format("SELECT rowid, id, COALESCE(parent_id,'bar'), title, url, position FROM bookmarks "
                                                               "WHERE rowid IN ({}) AND +user_id = ?1 AND +workspace_id = ?2",
            named->subquery)));
        TV_TRY_VOID(statement.bind_all(LOCAL_USER, workspace_id, named->value));
        while (TV_TRY(statement.step())) {
            tree::TreeRow row { statement.column_text(1), false, statement.column_text(2), statement.column_text(3), statement.column_text(4),
                statement.column_i64(5) };
            if (!holds(row.title, folded) && !holds(row.url, folded))
                continue;
            auto place = TV_TRY(places.of(row.parent));
            if (!place)
                continue;
            auto path = place->path;
            path.emplace_back(row.position, 1, statement.column_i64(0));
            matches.push_back(Match { std::move(row), place->bar, std::move(path) });
        }
    }
    // The walk's order: the bar's lines, then the other bookmarks', each root depth first.
    std::ranges::sort(matches, [](Match const& a, Match const& b) { return std::tie(b.bar, a.path) < std::tie(a.bar, b.path); });

    tree::PageRead read;
    read.total = static_cast<std::int64_t>(matches.size());
    read.bar_lines = std::ranges::count_if(matches, [](Match const& match) { return match.bar; });
    read.bar_children = TV_TRY(children_of(connection, workspace_id, ROOT_BAR));
    read.other_children = TV_TRY(children_of(connection, workspace_id, ROOT_OTHER));
    auto first = std::min(offset, read.total);
    if (after)
        if (auto const key = TV_TRY(place_of(connection, workspace_id, places, *after))) {
            auto const past = std::ranges::partition_point(matches, [&](Match const& match) { return !(std::tie(match.bar, key->path) < std::tie(key->bar, match.path)); });
            first = past - matches.begin();
        }
    auto const end = std::min(first + limit, read.total);
    // Each line's index among its siblings: the siblings between it and the line before it in
    // the same parent (lines come in their parents' order), counted on the parent indexes. The
    // first line of a parent counts from the lowest position (positions are bounded far above it).
    auto folders = TV_TRY(connection.prepare("SELECT count(*) FROM bookmark_folders WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id = ?3 "
                                             "AND position > ?4 AND position <= ?5"));
    auto marks = TV_TRY(connection.prepare("SELECT (SELECT count(*) FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id = ?3 "
                                           "AND (position, rowid) > (?4, ?5) AND (position, rowid) < (?6, ?7)) "
                                           "+ (SELECT count(*) FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id IS NULL AND ?3 = 'bar' "
                                           "AND (position, rowid) > (?4, ?5) AND (position, rowid) < (?6, ?7))"));
    auto between = [&](std::string const& parent, Key const& after, Key const& before) -> Result<std::int64_t> {
        folders.reset();
        TV_TRY_VOID(folders.bind_all(LOCAL_USER, workspace_id, parent, std::get<0>(after), std::get<0>(before)));
        auto count = TV_TRY(folders.step()) ? folders.column_i64(0) : 0;
        marks.reset();
        TV_TRY_VOID(marks.bind_all(LOCAL_USER, workspace_id, parent, std::get<0>(after), std::get<2>(after), std::get<0>(before), std::get<2>(before)));
        return count + (TV_TRY(marks.step()) ? marks.column_i64(0) : 0);
    };
    struct Last {
        Key key;
        std::int64_t next;
    };
    constexpr auto LOWEST = std::numeric_limits<std::int64_t>::min();
    std::map<std::string, Last, std::less<>> last_in;
    for (auto at = first; at < end; ++at) {
        auto& match = matches[static_cast<std::size_t>(at)];
        auto& last = last_in.try_emplace(match.row.parent, Last { Key { LOWEST, 1, LOWEST }, 0 }).first->second;
        auto const& key = match.path.back();
        auto const index = last.next + TV_TRY(between(match.row.parent, last.key, key));
        last = Last { key, index + 1 };
        read.lines.push_back(tree::PageLine { std::move(match.row), 0, index, 0, match.bar });
    }
    return Page { std::move(read) };
}

Result<std::optional<tree::PageRead>> walked_page(sql::Connection& connection, std::string const& workspace_id, std::string_view search,
    std::int64_t offset, std::int64_t limit, std::optional<tree::LineKey> const& after)
{
    using Page = std::optional<tree::PageRead>;
    if (TV_TRY(root_named(connection, workspace_id)))
        return Page {};
    auto const folded = vault::fold_for_search(search);
    // The kept folded texts answer as the fold of each bookmark's title and address, a line
    // apart, does: a text without a line break cannot match across it. While a batch is open
    // (only an unfinished one, left by a transaction that committed before its end) they may lag.
    bool const kept = folded.find('\n') == std::string::npos
        && !TV_TRY(connection.query_i64(fmt::format("SELECT EXISTS (SELECT 1 FROM {0}_batch) OR EXISTS (SELECT 1 FROM {0}_touched)", FOLDED_TABLE)))
                .value_or(0);
    auto kept_text = TV_TRY(connection.prepare(fmt::format("SELECT folded FROM {} WHERE rowid = ?1", FOLDED_TABLE)));
    auto mark = TV_TRY(connection.prepare("SELECT id, COALESCE(parent_id,'bar'), title, url, position FROM bookmarks WHERE rowid = ?1"));
    auto folder_id = TV_TRY(connection.prepare("SELECT id FROM bookmark_folders WHERE rowid = ?1"));
    auto matches = [&](std::int64_t rowid) -> Result<bool> {
        if (folded.empty())
            return true;
        if (kept) {
            kept_text.reset();
            TV_TRY_VOID(kept_text.bind_all(rowid));
            if (TV_TRY(kept_text.step()))
                return kept_text.column_text(0).find(folded) != std::string::npos;
        }
        mark.reset();
        TV_TRY_VOID(mark.bind_all(rowid));
        return TV_TRY(mark.step()) && (holds(mark.column_text(2), folded) || holds(mark.column_text(3), folded));
    };

    // A page after a key starts the walk at the key's place: each folder above it is read on
    // after the folder below on the way, and the matches before the key are the `offset` the
    // page says it lies at. A key whose place this tree does not hold leaves the page to its offset.
    std::optional<KeyPlace> resume;
    if (after) {
        auto places = TV_TRY(Places::open(connection, workspace_id));
        resume = TV_TRY(place_of(connection, workspace_id, places, *after));
    }

    // The walk stops this far past the page's end: the total then says at least this many, and
    // the page's list grows as it is read; a walk that reaches the tree's end counts them all.
    constexpr auto MOST = std::numeric_limits<std::int64_t>::max();
    auto const ahead = std::max(limit, COUNTED_AHEAD);
    auto const counted_to = limit > MOST - ahead || offset > MOST - limit - ahead ? MOST : offset + limit + ahead;
    struct Line {
        std::int64_t rowid;
        std::int64_t index;
        bool bar;
    };
    std::vector<Line> lines;
    std::int64_t counted = resume ? offset : 0;
    // After a key in the other bookmarks the bar is not walked, so its lines are not counted.
    std::int64_t bar_counted = resume && resume->bar ? offset : 0;
    std::set<std::string, std::less<>> seen;
    using Level = tree::OpenParent;
    for (std::string root : { std::string(ROOT_BAR), std::string(ROOT_OTHER) }) {
        bool const bar = root == ROOT_BAR;
        std::vector<Level> stack;
        if (resume && resume->bar != bar) {
            // The key is in the other bookmarks: the bar is before it.
            if (bar)
                continue;
            resume.reset();
        }
        if (resume) {
            for (std::size_t level = 0; level < resume->path.size(); ++level) {
                auto const through = sibling_of(resume->path[level]);
                auto const& parent = resume->parents[level];
                seen.insert(parent);
                stack.push_back(Level { TV_TRY(tree::Children::open(connection, workspace_id, parent, through)), parent, through, std::nullopt, 0 });
            }
            stack.back().base = resume->next;
            resume.reset();
        } else {
            stack.push_back(Level { TV_TRY(tree::Children::open(connection, workspace_id, root)), root, std::nullopt, 0, 0 });
        }
        while (!stack.empty() && counted < counted_to) {
            auto child = TV_TRY(stack.back().children.next());
            if (!child) {
                stack.pop_back();
                continue;
            }
            auto const taken = stack.back().taken++;
            if (child->folder) {
                folder_id.reset();
                TV_TRY_VOID(folder_id.bind_all(child->rowid));
                if (!TV_TRY(folder_id.step()))
                    return fail("a bookmark folder went missing while a search read it");
                // Every folder is open while searching; one met again is walked once.
                if (auto id = folder_id.column_text(0); seen.insert(id).second)
                    stack.push_back(Level { TV_TRY(tree::Children::open(connection, workspace_id, id)), id, std::nullopt, 0, 0 });
                continue;
            }
            if (!TV_TRY(matches(child->rowid)))
                continue;
            if (counted >= offset && counted - offset < limit)
                lines.push_back(Line { child->rowid, TV_TRY(stack.back().index_of(connection, workspace_id, taken)), bar });
            ++counted;
            bar_counted += bar ? 1 : 0;
        }
    }

    tree::PageRead read;
    for (auto const& line : lines) {
        mark.reset();
        TV_TRY_VOID(mark.bind_all(line.rowid));
        if (!TV_TRY(mark.step()))
            return fail("a bookmark went missing while a search read it");
        tree::TreeRow row { mark.column_text(0), false, mark.column_text(1), mark.column_text(2), mark.column_text(3), mark.column_i64(4) };
        read.lines.push_back(tree::PageLine { std::move(row), 0, line.index, 0, line.bar });
    }
    read.total = counted;
    read.bar_lines = bar_counted;
    read.bar_children = TV_TRY(children_of(connection, workspace_id, ROOT_BAR));
    read.other_children = TV_TRY(children_of(connection, workspace_id, ROOT_OTHER));
    return Page { std::move(read) };
}

} // namespace tovelin::library::bookmarks::search
