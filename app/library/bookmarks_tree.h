#pragma once

#include "core/expected.h"
#include "core/sql.h"
#include "library/bookmarks.h"
#include "library/library_common.h"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

// What the bookmark commands share to read a workspace's tree: its rows, the children of one
// parent in the page's order, and a page of lines read under the lock, answered once it is released.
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

// The children of one parent in the order a page draws them, read from the scope indexes
// alone (no row is fetched): by position, a folder before a bookmark at a tie, then in the
// order they were made — the order `tree_page` sorts the whole read into, as that read walks
// the same indexes. Bookmarks without a parent belong on the bar, so the bar merges them in.
class Children {
public:
    struct Child {
        bool folder;
        std::int64_t rowid;
    };

    static Result<Children> open(sql::Connection& connection, std::string const& workspace_id, std::string const& parent)
    {
        Children children;
        auto add = [&](char const* sql, bool folder) -> Result<void> {
            auto statement = TV_TRY(connection.prepare(sql));
            TV_TRY_VOID(statement.bind_all(library::LOCAL_USER, workspace_id, parent));
            children.m_streams.push_back(Stream { std::move(statement), folder });
            return children.advance(children.m_streams.back());
        };
        TV_TRY_VOID(add("SELECT position, rowid FROM bookmark_folders WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id = ?3 "
                        "ORDER BY position, rowid",
            true));
        TV_TRY_VOID(add("SELECT position, rowid FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id = ?3 ORDER BY position, rowid", false));
        if (parent == ROOT_BAR)
            TV_TRY_VOID(add("SELECT position, rowid FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id IS NULL AND ?3 = 'bar' "
                            "ORDER BY position, rowid",
                false));
        return children;
    }

    Result<std::optional<Child>> next()
    {
        Stream* first = nullptr;
        for (auto& stream : m_streams)
            if (stream.live
                && (!first || std::tuple(stream.position, !stream.folder, stream.rowid) < std::tuple(first->position, !first->folder, first->rowid)))
                first = &stream;
        if (!first)
            return std::optional<Child> {};
        Child child { first->folder, first->rowid };
        TV_TRY_VOID(advance(*first));
        return std::optional<Child> { child };
    }

private:
    struct Stream {
        sql::Statement statement;
        bool folder { false };
        bool live { false };
        std::int64_t position { 0 };
        std::int64_t rowid { 0 };
    };

    static Result<void> advance(Stream& stream)
    {
        stream.live = TV_TRY(stream.statement.step());
        if (stream.live) {
            stream.position = stream.statement.column_i64(0);
            stream.rowid = stream.statement.column_i64(1);
        }
        return {};
    }

    std::vector<Stream> m_streams;
};

} // namespace tovelin::library::bookmarks::tree
