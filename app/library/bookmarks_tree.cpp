/*
 * Lists a workspace's bookmark tree in pages, in two ways that share one sibling order: position,
 * then folders before bookmarks. The whole walk takes the rows from `read_rows`, has `whole_page`
 * sort and walk them in memory, and `page_json` turns the result into JSON. The other way reads
 * one parent at a time from the database: `Children::open` sets sorted cursors after a sibling's
 * place, `next` merges them, and `count_through` gives the number of siblings up to that place.
 * `place_of_gone` rebuilds a place from a line's key by its index.
 */
#include "library/bookmarks_tree.h"

#include "library/library_common.h"
#include "vault/search_fold.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <map>
#include <tuple>
#include <utility>

namespace tovelin::library::bookmarks::tree {

namespace {

    using library::LOCAL_USER;

    // Case and accents ignored in any script, as the passwords search does: "é" finds "É".
    // `folded` is the search already folded.
    bool holds(std::string_view text, std::string_view folded) { return folded.empty() || vault::fold_for_search(text).find(folded) != std::string::npos; }

} // namespace

// The bookmarks are read by position (the scope index, named so the parent index does not
// change the whole listing's order). The folders a delete is removing, and what they hold, are
// not listed.
Result<std::vector<TreeRow>> read_rows(sql::Connection& connection, std::string const& workspace_id)
{
    std::vector<TreeRow> nodes;
    // Both halves must give the same columns in the same order, since the reading loop takes them
    // by number; column 1 tells folders from bookmarks. A missing parent becomes 'other' for a
    // folder but 'bar' for a bookmark. `INDEXED BY` makes the prepare fail if that index is gone,
    // so renaming it means changing this text too.
    auto statement = TV_TRY(connection.prepare(fmt::format(
        "SELECT id, 1, COALESCE(parent_id,'other'), title, '', position FROM bookmark_folders WHERE user_id = ?1 AND workspace_id = ?2 "
        "AND NOT EXISTS (SELECT 1 FROM {0} AS d WHERE d.id = bookmark_folders.id) "
        "UNION ALL SELECT id, 0, COALESCE(parent_id,'bar'), title, url, position FROM bookmarks INDEXED BY idx_bookmarks_scope "
        "WHERE user_id = ?1 AND workspace_id = ?2 AND {1}",
        FOLDER_DELETIONS, NOT_BEING_DELETED)));
    TV_TRY_VOID(statement.bind_all(LOCAL_USER, workspace_id));
    while (TV_TRY(statement.step()))
        nodes.push_back(TreeRow { statement.column_text(0), statement.column_i64(1) != 0, statement.column_text(2), statement.column_text(3),
            statement.column_text(4), statement.column_i64(5) });
    return nodes;
}

PageRead whole_page(std::vector<TreeRow> const& nodes, std::set<std::string, std::less<>> const& expanded, std::string_view search, std::int64_t offset,
    std::int64_t limit)
{
    // Holds indexes into `nodes` under each parent's id, so sorting moves numbers and not rows.
    std::map<std::string, std::vector<std::size_t>, std::less<>> children;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        children[nodes[i].parent].push_back(i);
    // Stable, so rows equal in position and kind keep the order in which `nodes` lists them.
    for (auto& [parent, kids] : children)
        std::ranges::stable_sort(kids, [&](std::size_t a, std::size_t b) {
            if (nodes[a].position != nodes[b].position)
                return nodes[a].position < nodes[b].position;
            return nodes[a].folder && !nodes[b].folder;
        });
    // Counts direct children whatever the search or the open folders, so a closed folder still
    // reports how many it holds.
    auto count_of = [&](std::string_view id) {
        auto found = children.find(id);
        return found == children.end() ? std::int64_t { 0 } : static_cast<std::int64_t>(found->second.size());
    };
    struct Line {
        std::size_t node;
        std::int64_t depth;
        std::int64_t index;
        bool bar;
    };
    std::vector<Line> lines;
    std::int64_t bar_lines = 0;
    bool searching = !search.empty();
    auto const folded = searching ? vault::fold_for_search(search) : std::string();
    std::set<std::string, std::less<>> seen;
    // Depth first without recursion; a folder met twice (crossed moves on two devices) is drawn once.
    for (std::string_view root : { ROOT_BAR, ROOT_OTHER }) {
        bool bar = root == ROOT_BAR;
        // Each entry is a parent's id, the depth of its children and the next child to visit. A
        // bar holding an open folder A (with x inside) and then b gives A at depth 0, index 0; x
        // at depth 1, index 0; b at depth 0, index 1.
        std::vector<std::tuple<std::string, std::int64_t, std::size_t>> stack { { std::string(root), 0, 0 } };
        while (!stack.empty()) {
            auto& [parent, depth, next] = stack.back();
            auto found = children.find(parent);
            if (found == children.end() || next >= found->second.size()) {
                stack.pop_back();
                continue;
            }
            auto index = static_cast<std::int64_t>(next);
            // Moved on before the folder is entered, so when its entry is popped the walk resumes
            // at the following sibling.
            auto node = found->second[next++];
            auto const& row = nodes[node];
            // `depth` refers into the stack, which the `emplace_back` below may reallocate; the
            // copy does not depend on it.
            auto at_depth = depth;
            // A search draws only matching bookmarks, as a flat list at depth 0, though `index`
            // remains the place among all siblings, matching or not.
            if (!searching || (!row.folder && (holds(row.title, folded) || holds(row.url, folded)))) {
                lines.push_back(Line { node, searching ? 0 : at_depth, index, bar });
                bar_lines += bar ? 1 : 0;
            }
            // The insert comes last so that only a folder really entered is marked as seen; a
            // closed one is not.
            if (row.folder && (searching || expanded.contains(row.id)) && seen.insert(row.id).second)
                stack.emplace_back(row.id, at_depth + 1, 0);
        }
    }
    PageRead read;
    auto const all = static_cast<std::int64_t>(lines.size());
    auto const first = std::min(offset, all);
    auto const end = std::min(first + limit, all);
    for (auto at = first; at < end; ++at) {
        auto const& line = lines[static_cast<std::size_t>(at)];
        auto const& row = nodes[line.node];
        read.lines.push_back(PageLine { row, line.depth, line.index, row.folder ? count_of(row.id) : 0, line.bar });
    }
    read.total = all;
    read.bar_lines = bar_lines;
    read.bar_children = count_of(ROOT_BAR);
    read.other_children = count_of(ROOT_OTHER);
    return read;
}

nlohmann::json page_json(PageRead const& read)
{
    using json = nlohmann::json;
    // Made an array explicitly, so a page without lines is `[]` and not null.
    json rows = json::array();
    // Bound by position: the names must follow the order of `PageLine`'s fields.
    for (auto const& [row, depth, index, child_count, bar] : read.lines)
        rows.push_back(json { { "id", row.id }, { "kind", row.folder ? "folder" : "bookmark" }, { "parentId", row.parent }, { "title", row.title },
            { "url", row.folder ? json(nullptr) : json(row.url) }, { "position", row.position }, { "depth", depth }, { "index", index },
            { "childCount", child_count }, { "root", bar ? ROOT_BAR : ROOT_OTHER } });
    return json { { "rows", std::move(rows) }, { "total", read.total }, { "barLines", read.bar_lines }, { "barChildren", read.bar_children },
        { "otherChildren", read.other_children } };
}

namespace {

    // Where a table's rows stand against a sibling's place (position ?4, then rowid against ?5):
    // a folder comes before a bookmark at a tie, so against a bookmark's place every folder of
    // its position is before it and against a folder's place every bookmark of its position after.
    struct Threshold {
        std::int64_t position;
        std::int64_t rowid;
    };
    constexpr auto HIGHEST = std::numeric_limits<std::int64_t>::max();
    constexpr auto LOWEST = std::numeric_limits<std::int64_t>::min();
    // Against a bookmark at position 3, the highest rowid puts all folders at position 3 before
    // it; against a folder, rowids decide.
    Threshold folders_against(Sibling const& place) { return { place.position, place.folder ? place.rowid : HIGHEST }; }
    // The mirror case: against a folder at position 3, the lowest rowid leaves the bookmarks at
    // position 3 after it.
    Threshold bookmarks_against(Sibling const& place) { return { place.position, place.folder ? LOWEST : place.rowid }; }

    // A parent's children in a table: its folders, its bookmarks, or (the bar's) the bookmarks
    // without a parent; `?3 = 'bar'` makes the last empty for any other parent.
    constexpr char const* SCOPES[] = {
        "FROM bookmark_folders WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id = ?3",
        "FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id = ?3",
        "FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id IS NULL AND ?3 = 'bar'",
    };

} // namespace

Result<Children> Children::open(sql::Connection& connection, std::string const& workspace_id, std::string const& parent, std::optional<Sibling> const& after)
{
    Children children;
    // Without a place every child is after the lowest one.
    auto const from = after.value_or(Sibling { LOWEST, true, LOWEST });
    for (std::size_t scope = 0; scope < std::size(SCOPES); ++scope) {
        // The third scope matches nothing for other parents, so its query is spared.
        if (scope == 2 && parent != ROOT_BAR)
            continue;
        bool const folder = scope == 0;
        auto const threshold = folder ? folders_against(from) : bookmarks_against(from);
        // The exact complement of the condition in `count_through`: a sibling is either counted
        // there or read here. Change both together, or lines are repeated or skipped and indexes
        // drift.
        auto statement = TV_TRY(connection.prepare(fmt::format(
            "SELECT position, rowid {} AND position >= ?4 AND (position > ?4 OR rowid > ?5) ORDER BY position, rowid", SCOPES[scope])));
        TV_TRY_VOID(statement.bind_all(LOCAL_USER, workspace_id, parent, threshold.position, threshold.rowid));
        children.m_streams.push_back(Stream { std::move(statement), folder });
        // Loads the first row at once, because `next` compares the streams' current rows.
        TV_TRY_VOID(advance(children.m_streams.back()));
    }
    return children;
}

Result<std::int64_t> OpenParent::index_of(sql::Connection& connection, std::string const& workspace_id, std::int64_t taken_at)
{
    // Counted on first use and kept, so later lines of the same parent cost no query. If 5
    // siblings lie up to and including `through`, the first child taken after it (`taken_at` 0)
    // has index 5.
    if (!base)
        base = through ? TV_TRY(count_through(connection, workspace_id, parent, *through)) : 0;
    return *base + taken_at;
}

Result<std::int64_t> count_through(sql::Connection& connection, std::string const& workspace_id, std::string const& parent, Sibling const& through)
{
    std::int64_t count = 0;
    for (std::size_t scope = 0; scope < std::size(SCOPES); ++scope) {
        if (scope == 2 && parent != ROOT_BAR)
            continue;
        // At or before the place: the place's own row is counted, a row past it is not.
        auto const threshold = scope == 0 ? folders_against(through) : bookmarks_against(through);
        auto counted = TV_TRY(connection.query_i64(
            fmt::format("SELECT count(*) {} AND position <= ?4 AND (position < ?4 OR rowid <= ?5)", SCOPES[scope]), LOCAL_USER, workspace_id, parent,
            threshold.position, threshold.rowid));
        count += counted.value_or(0);
    }
    return count;
}

Result<std::int64_t> place_of_gone(sql::Connection& connection, std::string const& workspace_id, LineKey const& key)
{
    // With the lowest rowid, this counts the siblings sorted before the key's own ties: smaller
    // positions and, for a bookmark, the folders at its position too.
    auto const before = TV_TRY(count_through(connection, workspace_id, key.parent, Sibling { key.position, key.folder, LOWEST }));
    // How many ties of the same kind stood before the gone row. With index 7 and 5 counted, it is
    // 2. Clamped at zero, since the count may by now exceed the old index.
    auto const tied_before = std::max<std::int64_t>(0, key.index - before);
    // Finds the tied row that now stands where the gone one did. Bookmarks of the bar come from
    // two sets, parent 'bar' and no parent, so they are joined before ordering by rowid.
    auto next = TV_TRY(connection.query_i64(key.folder
            ? "SELECT rowid FROM bookmark_folders WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id = ?3 AND position = ?4 ORDER BY rowid LIMIT 1 OFFSET ?5"
            : "SELECT r FROM (SELECT rowid AS r FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id = ?3 AND position = ?4 "
              "UNION ALL SELECT rowid FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id IS NULL AND ?3 = 'bar' AND position = ?4) "
              "ORDER BY r LIMIT 1 OFFSET ?5",
        LOCAL_USER, workspace_id, key.parent, key.position, tied_before));
    // One less than that row's rowid, so reading after the place starts with it: 40 gives 39.
    // Without such a row, the highest rowid puts the place after all the ties.
    return next ? *next - 1 : HIGHEST;
}

Result<std::optional<Children::Child>> Children::next()
{
    Stream* first = nullptr;
    // A merge of sorted streams: the smallest current row wins. `!folder` is false for folders,
    // and false sorts first, which gives folders the tie.
    for (auto& stream : m_streams)
        if (stream.live && (!first || std::tuple(stream.position, !stream.folder, stream.rowid) < std::tuple(first->position, !first->folder, first->rowid)))
            first = &stream;
    if (!first)
        return std::optional<Child> {};
    // Copied before advancing, which overwrites the stream's current row.
    Child child { first->position, first->folder, first->rowid };
    TV_TRY_VOID(advance(*first));
    return std::optional<Child> { child };
}

Result<void> Children::advance(Stream& stream)
{
    // Once the rows run out, `live` is false and `next` passes over the stream, so its old
    // position and rowid are not used again.
    stream.live = TV_TRY(stream.statement.step());
    if (stream.live) {
        stream.position = stream.statement.column_i64(0);
        stream.rowid = stream.statement.column_i64(1);
    }
    return {};
}

} // namespace tovelin::library::bookmarks::tree
