#pragma once

#include "core/expected.h"
#include "core/sql.h"
#include "library/bookmarks.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// What the bookmark commands share to read a workspace's tree: its rows and a page of lines read
// under the lock, answered once it is released.
namespace tovelin::library::bookmarks::tree {

// One node of the tree as it is read: folders first, then bookmarks, each table in the order
// the database gives.
struct TreeRow {
    std::string id;
    bool folder { false };
    std::string parent;
    std::string title;
    std::string url;
    std::int64_t position { 0 };
};

// A page's line and the page with the counts it carries.
struct PageLine {
    TreeRow row;
    std::int64_t depth;
    std::int64_t index;
    std::int64_t child_count;
    bool bar;
};
struct PageRead {
    std::vector<PageLine> lines;
    std::int64_t total;
    std::int64_t bar_lines;
    std::int64_t bar_children;
    std::int64_t other_children;
};

// Every folder and bookmark of the workspace. The caller holds the database lock; the listing
// and the pages are built from the rows once it is released, so other commands wait for the read
// alone.
[[nodiscard]] Result<std::vector<TreeRow>> read_rows(sql::Connection&, std::string const& workspace_id);

// A page of the tree as the bookmarks page draws it, made from every row: the bar's lines, then
// the other bookmarks', each folder followed by its children when it is among `expanded` (every
// folder while searching, of which only the bookmarks whose folded title or address holds the
// folded `search` are lines, at depth 0). Siblings by position, a folder before a bookmark at a
// tie, then in the order they were read. Each line carries its depth, its index among its
// siblings and, for a folder, how many children it has, so the page can place a drop without the
// rest of the tree; the counts are of every line.
[[nodiscard]] PageRead whole_page(std::vector<TreeRow> const& nodes, std::set<std::string, std::less<>> const& expanded, std::string_view search,
    std::int64_t offset, std::int64_t limit);

// A parent's count of children (folders and bookmarks; the bar's with the bookmarks without a
// parent) as `bookmark_children` keeps it: bound to the user, the workspace and the parent. No row
// is no children.
inline constexpr char const* CHILDREN_SQL = "SELECT children FROM bookmark_children WHERE user_id = ?1 AND workspace_id = ?2 AND parent = ?3";

// The command's answer of a page read under the lock, built once it is released.
[[nodiscard]] nlohmann::json page_json(PageRead const&);

// A child's place among its siblings, in the order a page draws them: by position, a folder before
// a bookmark at a tie, then in the order made (its rowid).
struct Sibling {
    std::int64_t position;
    bool folder;
    std::int64_t rowid;

    [[nodiscard]] auto order() const { return std::tuple(position, !folder, rowid); }
};

// The last line of the page before, as the view holds it: the page after it starts right after
// its place in the tree's order instead of stepping over the lines before it. Its fields are the
// line's own; what a place is made of (the line's rowid, the folders above it) is read from the
// database, so a key sets no more than a place.
struct LineKey {
    std::string id;
    bool folder { false };
    std::string parent;
    std::int64_t position { 0 };
    std::int64_t index { 0 };
};

// How many children of `parent` come at or before `through` in the order (folders and bookmarks;
// the bar's with those without a parent), counted on the parent indexes.
[[nodiscard]] Result<std::int64_t> count_through(sql::Connection&, std::string const& workspace_id, std::string const& parent, Sibling const& through);

// The rowid that places a key whose row is gone (deleted since its page was read): just before the
// sibling of its kind and position that its index says came next, so that one is read next (the
// siblings before its position are counted on the parent indexes); after every one of them when
// there is none.
[[nodiscard]] Result<std::int64_t> place_of_gone(sql::Connection&, std::string const& workspace_id, LineKey const& key);

// The children of one parent in the order a page draws them, read from the scope indexes alone
// (no row is fetched): by position, a folder before a bookmark at a tie, then in the order they
// were made — the order `whole_page` sorts the whole read into, as that read walks the same
// indexes. Bookmarks without a parent belong on the bar, so the bar merges them in.
class Children {
public:
    using Child = Sibling;

    // The children after `after` alone when given: each stream starts there in its index.
    [[nodiscard]] static Result<Children> open(sql::Connection&, std::string const& workspace_id, std::string const& parent,
        std::optional<Sibling> const& after = std::nullopt);
    [[nodiscard]] Result<std::optional<Child>> next();

private:
    struct Stream {
        sql::Statement statement;
        bool folder { false };
        bool live { false };
        std::int64_t position { 0 };
        std::int64_t rowid { 0 };
    };

    static Result<void> advance(Stream&);

    std::vector<Stream> m_streams;
};

// A parent a page is reading, from the top or on after a sibling's place. A child's index among
// its siblings is the count of those at or before that place (counted once, when a line of the
// parent is first on the page) and the children read since.
struct OpenParent {
    Children children;
    std::string parent;
    std::optional<Sibling> through;
    std::optional<std::int64_t> base;
    std::int64_t taken { 0 };

    // The index of the child that was the `taken`-th read.
    [[nodiscard]] Result<std::int64_t> index_of(sql::Connection&, std::string const& workspace_id, std::int64_t taken_at);
};

} // namespace tovelin::library::bookmarks::tree
