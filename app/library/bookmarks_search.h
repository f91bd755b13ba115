#pragma once

#include "core/expected.h"
#include "core/sql.h"
#include "library/bookmarks_tree.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The bookmarks' search index: every bookmark's title and address as the search compares them
// (folded: case and accents left out in any script), so a search reads the bookmarks that may
// hold the text instead of folding the whole tree.
namespace tovelin::library::bookmarks::search {

// Defines the fold on the connection (its triggers call it), then makes, each only if missing,
// the folded texts' table, the triggers that keep it in step with every write to `bookmarks`
// (whoever writes: a command, an import, a pulled row), and its trigram and letter-pair indexes;
// fills them from the bookmarks already there when new or out of step. Adds the connection's
// batch step: inside an `sql::Batch` (an import, a pulled page) the texts and their index entries
// are written once, at the batch's end. Runs at every open, in the bookmarks' schema step.
[[nodiscard]] Result<void> ensure_index(sql::Connection&);

// The page of the workspace's tree searched for `search` (trimmed, not empty) as the whole walk
// draws it (the bookmarks whose folded title or address holds the folded text, in the tree's
// order, with the walk's counts), read through the index: the candidates it names, checked by
// the same fold, then only the folders above them and, for the page's lines, the counts of their
// siblings before them on the parent indexes. Nothing when the index does not serve the text
// (it names too many rows, or the text folds to nothing) or when a folder carries a root's name:
// the whole walk answers those. With `after`, the page starts right after the key's place among
// the matches (`offset` is not used); a key whose place this tree does not hold leaves the page to
// its offset. The caller holds the database lock.
[[nodiscard]] Result<std::optional<tree::PageRead>> indexed_page(sql::Connection&, std::string const& workspace_id, std::string_view search,
    std::int64_t offset, std::int64_t limit, std::optional<tree::LineKey> const& after = std::nullopt);

// The page of the workspace's tree searched for `search` (trimmed, not empty) as the whole walk
// draws it, read by walking the tree in its order (every folder open) from the top to a little
// past the page's end: the matches before the page are counted, not read, and a bookmark is
// checked by its kept folded texts. `total` and `barLines` are of the matches counted: at least
// this many while the walk stopped short of the tree's end (the list grows as it is read), all of
// them at the last page. Nothing when a folder carries a root's name: the whole walk answers that.
// With `after` (the last line of the page before), the walk starts right after the key's place and
// the matches before it are the `offset` the page lies at, so a page far down costs the page, not
// the matches before it; after a key in the other bookmarks the bar is not walked and `barLines`
// counts none of its lines. A key whose place this tree does not hold (its folder gone, or another
// workspace's) leaves the page to its offset; a key of another workspace's line in a parent this
// tree holds sets a place, and the page holds this workspace's lines alone. The caller holds the
// database lock.
[[nodiscard]] Result<std::optional<tree::PageRead>> walked_page(sql::Connection&, std::string const& workspace_id, std::string_view search,
    std::int64_t offset, std::int64_t limit, std::optional<tree::LineKey> const& after = std::nullopt);

} // namespace tovelin::library::bookmarks::search
