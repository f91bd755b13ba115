#pragma once

#include <cstdint>
#include <string>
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

} // namespace tovelin::library::bookmarks::tree
