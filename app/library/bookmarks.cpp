#include "library/bookmarks.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/field_bounds.h"
#include "library/bookmarks_search.h"
#include "library/bookmarks_tree.h"
#include "library/library_common.h"
#include "workspaces/workspace_store_slices.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <functional>
#include <map>
#include <tuple>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tovelin::library::bookmarks {

namespace {

    using json = nlohmann::json;
    using library::LOCAL_USER;
    using tree::Children;
    using tree::PageLine;
    using tree::PageRead;
    using tree::TreeRow;
    using tree::page_json;

    // A bookmark in a folder being deleted is gone for the look-up, and for the toggle that follows it.
    std::string const COUNT_URL = fmt::format("SELECT COUNT(*) FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND url = ?3 AND {}", NOT_BEING_DELETED);
    constexpr char const* INTO_ITSELF = "A folder can't be moved into itself or into one of its own folders.";

    json folder_node(std::string id, std::string parent, std::string title, std::int64_t position)
    {
        return json { { "id", std::move(id) }, { "kind", "folder" }, { "parentId", std::move(parent) }, { "title", std::move(title) },
            { "url", nullptr }, { "position", position } };
    }

    // A row a command names by id, besides its workspace: the table (one of the two fixed
    // names) and the id.
    struct Row {
        char const* table;
        std::string const& id;
    };

    // Runs the body under the database lock once the user's role allows the change to the
    // workspace, and to the named row's own workspace; the change event follows only a success,
    // once the lock is released.
    template<typename Body>
    Result<json> write(commands::Call& call, std::string const& workspace_id, std::optional<Row> row, Body&& body)
    {
        auto* state = TV_TRY(call.state<DbState>("db"));
        json answer;
        {
            auto guard = TV_TRY(state->db.lock_or_error());
            TV_TRY_VOID(library::check_links_write(call.app(), guard.connection(), workspace_id));
            if (row)
                TV_TRY_VOID(library::check_row_write(call.app(), guard.connection(), row->table, row->id));
            answer = TV_TRY(body(guard.connection()));
        }
        library::emit_changed(call.app(), CHANGED_EVENT, workspace_id);
        return answer;
    }

    // Runs the body under the database lock; what it answers (rows or the answer) is used after
    // the lock is released.
    template<typename Body>
    auto read(commands::Call& call, Body&& body) -> decltype(body(std::declval<sql::Connection&>()))
    {
        auto* state = TV_TRY(call.state<DbState>("db"));
        auto guard = TV_TRY(state->db.lock_or_error());
        return body(guard.connection());
    }

    bool is_root(std::string_view id) { return id == ROOT_BAR || id == ROOT_OTHER; }

    // Whether `target` is the folder `id` or lies below it. Walks up from the target through the
    // folder rows; a chain that loops (possible after two devices crossed moves) ends the walk.
    Result<bool> inside_itself(sql::Connection& connection, std::string const& workspace_id, std::string const& id, std::string target)
    {
        std::set<std::string, std::less<>> seen;
        while (!is_root(target) && seen.insert(target).second) {
            if (target == id)
                return true;
            auto parent = TV_TRY(connection.query_text(
                "SELECT parent_id FROM bookmark_folders WHERE id = ?1 AND user_id = ?2 AND workspace_id = ?3", target, LOCAL_USER, workspace_id));
            if (!parent)
                return false;
            target = std::move(*parent);
        }
        return false;
    }

    Result<json> toggle(sql::Connection& connection, std::string const& workspace_id, std::string const& url, std::string const& title,
        Clock const& clock)
    {
        auto count = connection.query_i64(COUNT_URL, LOCAL_USER, workspace_id, url);
        if (count && count->value_or(0) > 0) {
            TV_TRY_VOID(connection.execute(
                fmt::format("DELETE FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND url = ?3 AND {}", NOT_BEING_DELETED), LOCAL_USER, workspace_id, url));
            return json(false);
        }
        auto position = next_position(connection, workspace_id, ROOT_BAR);
        auto const& stored_title = library::trim_unicode(title).empty() ? url : title;
        TV_TRY_VOID(connection.execute("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) "
                                       "VALUES (?1, ?2, ?3, ?4, ?5, 'bar', ?6, ?7)",
            library::new_id(), LOCAL_USER, workspace_id, url, stored_title, position, library::now_ms(clock)));
        return json(true);
    }

    Result<json> list_bar(sql::Connection& connection, std::string const& workspace_id)
    {
        auto statement = TV_TRY(connection.prepare("SELECT id, url, title FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 "
                                                   "AND COALESCE(parent_id,'bar') = 'bar' ORDER BY position, created_at"));
        TV_TRY_VOID(statement.bind_all(LOCAL_USER, workspace_id));
        json rows = json::array();
        while (TV_TRY(statement.step()))
            rows.push_back(json { { "id", statement.column_text(0) }, { "url", statement.column_text(1) }, { "title", statement.column_text(2) } });
        return rows;
    }

    json list_tree(std::vector<TreeRow> const& nodes)
    {
        json answer = json::array();
        for (auto const& row : nodes) {
            if (row.folder)
                answer.push_back(folder_node(row.id, row.parent, row.title, row.position));
            else
                answer.push_back(json { { "id", row.id }, { "kind", "bookmark" }, { "parentId", row.parent }, { "title", row.title }, { "url", row.url },
                    { "position", row.position } });
        }
        return answer;
    }

    // A page of the tree without a search, read by walking only the parents its lines lie in (a
    // folder before the page is stepped over by its count of lines, not read) and counting the
    // children of the open folders: exactly the lines and counts `tree::whole_page` builds from the whole
    // read, its rows copied out for the answer to be built once the lock is released. Nullopt when
    // an open folder carries a root's name (a tree planted by another device): only the whole read
    // draws that as it always did. With `after` (the last line of the page before), the page
    // starts right after that line's place: each parent on its way is read on from the line's
    // place there (and an open folder's children from their top), not stepped over from the top.
    // A key whose parent is not drawn leaves the page to its offset; its row's rowid breaks a tie
    // at its position whichever workspace holds it (a row no longer there is placed by its index
    // among the others of its kind there), and its index is the line's when the row stands where
    // the key says.
    Result<std::optional<PageRead>> bounded_page(sql::Connection& connection, std::string const& workspace_id,
        std::set<std::string, std::less<>> const& expanded, std::int64_t offset, std::int64_t limit, std::optional<tree::LineKey> const& after)
    {
        std::map<std::string, std::int64_t, std::less<>> counts;
        // Prepared once: a page of folders reads each one's kept count of children (a root's
        // count was a count of every bookmark loose in it, at each page).
        auto counter = TV_TRY(connection.prepare(tree::CHILDREN_SQL));
        auto count_of = [&](std::string const& parent) -> Result<std::int64_t> {
            if (auto found = counts.find(parent); found != counts.end())
                return found->second;
            counter.reset();
            TV_TRY_VOID(counter.bind_all(LOCAL_USER, workspace_id, parent));
            auto value = TV_TRY(counter.step()) ? counter.column_i64(0) : 0;
            return counts[parent] = value;
        };
        // The open folders of this workspace: rowid, parent and position.
        struct Open {
            std::int64_t rowid;
            std::string parent;
            std::int64_t position;
        };
        std::map<std::string, Open, std::less<>> opened;
        {
            auto statement = TV_TRY(
                connection.prepare("SELECT rowid, parent_id, position FROM bookmark_folders WHERE id = ?1 AND user_id = ?2 AND workspace_id = ?3"));
            for (auto const& id : expanded) {
                statement.reset();
                TV_TRY_VOID(statement.bind_all(id, LOCAL_USER, workspace_id));
                if (!TV_TRY(statement.step()))
                    continue;
                if (is_root(id))
                    return std::optional<PageRead> {};
                opened.emplace(id, Open { statement.column_i64(0), statement.column_text(1), statement.column_i64(2) });
            }
        }
        // Which open folders are drawn (their parents drawn and open, up to a root) and how deep:
        // a chain that loops (crossed moves on two devices) never reaches a root and is not drawn.
        std::map<std::string, std::optional<std::int64_t>, std::less<>> depth_of;
        for (auto const& [id, open] : opened) {
            std::vector<std::string const*> chain;
            std::optional<std::int64_t> depth;
            std::string const* at = &id;
            while (true) {
                if (auto known = depth_of.find(*at); known != depth_of.end()) {
                    depth = known->second ? std::optional(*known->second + 1) : std::nullopt;
                    break;
                }
                auto found = opened.find(*at);
                if (found == opened.end() || std::ranges::any_of(chain, [&](std::string const* seen) { return *seen == *at; }))
                    break;
                chain.push_back(at);
                if (is_root(found->second.parent)) {
                    depth = 0;
                    break;
                }
                at = &found->second.parent;
            }
            // `depth` is that of the chain's last folder; those below it are one deeper each.
            for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
                depth_of[**step] = depth;
                if (depth)
                    ++*depth;
            }
        }
        // Lines below each drawn open folder: its children and the lines of its drawn open
        // children, summed from the deepest up.
        std::vector<std::pair<std::int64_t, std::string const*>> drawn;
        std::map<std::int64_t, std::string const*> drawn_by_rowid;
        for (auto const& [id, depth] : depth_of)
            if (depth) {
                drawn.emplace_back(*depth, &id);
                drawn_by_rowid.emplace(opened.at(id).rowid, &id);
            }
        std::ranges::sort(drawn, std::greater<> {});
        std::map<std::string, std::int64_t, std::less<>> below;
        for (auto const& [depth, id] : drawn) {
            below[*id] += TV_TRY(count_of(*id));
            auto const& parent = opened.at(*id).parent;
            below[parent] += below[*id];
        }
        for (std::string root : { std::string(ROOT_BAR), std::string(ROOT_OTHER) })
            below[root] += TV_TRY(count_of(root));

        // A parent being read, with the depth its lines are drawn at.
        struct Level : tree::OpenParent {
            std::int64_t depth;
        };
        // Where the key's line is drawn: the parents from its root down to its own and its place
        // in each; nothing when its parent is not drawn.
        struct Resume {
            bool bar;
            std::vector<std::string> parents;
            std::vector<tree::Sibling> places;
            std::optional<std::int64_t> next;
            std::string const* open; // the line itself when it is a drawn open folder
        };
        std::optional<Resume> resume;
        if (after && (is_root(after->parent) || (depth_of.contains(after->parent) && depth_of.at(after->parent)))) {
            Resume found { false, {}, {}, std::nullopt, nullptr };
            for (std::string const* at = &after->parent;; at = &opened.at(*at).parent) {
                found.parents.insert(found.parents.begin(), *at);
                if (is_root(*at)) {
                    found.bar = *at == ROOT_BAR;
                    break;
                }
                auto const& folder = opened.at(*at);
                found.places.insert(found.places.begin(), tree::Sibling { folder.position, true, folder.rowid });
            }
            auto row = TV_TRY(connection.prepare(after->folder
                    ? "SELECT rowid, workspace_id, parent_id, position FROM bookmark_folders WHERE id = ?1 AND user_id = ?2"
                    : "SELECT rowid, workspace_id, COALESCE(parent_id,'bar'), position FROM bookmarks WHERE id = ?1 AND user_id = ?2"));
            TV_TRY_VOID(row.bind_all(after->id, LOCAL_USER));
            std::int64_t rowid = 0;
            if (!TV_TRY(row.step())) {
                rowid = TV_TRY(tree::place_of_gone(connection, workspace_id, *after));
            } else {
                rowid = row.column_i64(0);
                bool const stands = row.column_text(1) == workspace_id && row.column_text(2) == after->parent && row.column_i64(3) == after->position;
                if (stands && after->index < TV_TRY(count_of(after->parent)))
                    found.next = after->index + 1;
                if (stands && after->folder)
                    if (auto drawn = drawn_by_rowid.find(rowid); drawn != drawn_by_rowid.end())
                        found.open = drawn->second;
            }
            found.places.push_back(tree::Sibling { after->position, after->folder, rowid });
            resume = std::move(found);
        }

        struct Line {
            bool folder;
            std::int64_t rowid;
            std::int64_t depth;
            std::int64_t index;
            bool bar;
        };
        std::vector<Line> lines;
        auto skip = resume ? 0 : offset;
        for (std::string root : { std::string(ROOT_BAR), std::string(ROOT_OTHER) }) {
            if (static_cast<std::int64_t>(lines.size()) >= limit)
                break;
            std::vector<Level> stack;
            if (resume && !resume->bar && root == ROOT_BAR)
                continue;
            if (resume) {
                for (std::size_t level = 0; level < resume->places.size(); ++level)
                    stack.push_back(Level { { TV_TRY(Children::open(connection, workspace_id, resume->parents[level], resume->places[level])),
                                               resume->parents[level], resume->places[level], std::nullopt, 0 },
                        static_cast<std::int64_t>(level) });
                stack.back().base = resume->next;
                if (resume->open)
                    stack.push_back(Level { { TV_TRY(Children::open(connection, workspace_id, *resume->open)), *resume->open, std::nullopt, std::nullopt, 0 },
                        static_cast<std::int64_t>(resume->places.size()) });
                resume.reset();
            } else {
                if (skip >= below[root]) {
                    skip -= below[root];
                    continue;
                }
                stack.push_back(Level { { TV_TRY(Children::open(connection, workspace_id, root)), root, std::nullopt, std::nullopt, 0 }, 0 });
            }
            while (!stack.empty() && static_cast<std::int64_t>(lines.size()) < limit) {
                auto child = TV_TRY(stack.back().children.next());
                if (!child) {
                    stack.pop_back();
                    continue;
                }
                auto const depth = stack.back().depth;
                auto const taken = stack.back().taken++;
                std::string const* open = nullptr;
                if (child->folder)
                    if (auto found = drawn_by_rowid.find(child->rowid); found != drawn_by_rowid.end())
                        open = found->second;
                auto const under = open ? below[*open] : 0;
                if (skip > under) {
                    skip -= 1 + under;
                    continue;
                }
                if (skip > 0)
                    --skip;
                else
                    lines.push_back(Line { child->folder, child->rowid, depth, TV_TRY(stack.back().index_of(connection, workspace_id, taken)), root == ROOT_BAR });
                if (open)
                    stack.push_back(Level { { TV_TRY(Children::open(connection, workspace_id, *open)), *open, std::nullopt, std::nullopt, 0 }, depth + 1 });
            }
        }

        PageRead read;
        auto folders = TV_TRY(connection.prepare("SELECT id, parent_id, title, '', position FROM bookmark_folders WHERE rowid = ?1"));
        auto marks = TV_TRY(connection.prepare("SELECT id, COALESCE(parent_id,'bar'), title, url, position FROM bookmarks WHERE rowid = ?1"));
        for (auto const& line : lines) {
            auto& statement = line.folder ? folders : marks;
            statement.reset();
            TV_TRY_VOID(statement.bind_all(line.rowid));
            if (!TV_TRY(statement.step()))
                return fail("a bookmark line went missing while its page was read");
            TreeRow row { statement.column_text(0), line.folder, statement.column_text(1), statement.column_text(2), statement.column_text(3),
                statement.column_i64(4) };
            auto child_count = line.folder ? TV_TRY(count_of(row.id)) : 0;
            read.lines.push_back(PageLine { std::move(row), line.depth, line.index, child_count, line.bar });
        }
        auto const bar = std::string(ROOT_BAR);
        auto const other = std::string(ROOT_OTHER);
        read.total = below[bar] + below[other];
        read.bar_lines = below[bar];
        read.bar_children = TV_TRY(count_of(bar));
        read.other_children = TV_TRY(count_of(other));
        return std::optional<PageRead> { std::move(read) };
    }

    // The last line of the page before, as the view holds it: { id, kind, parentId, position, index }.
    Result<std::optional<tree::LineKey>> read_key(commands::Call& call)
    {
        auto after = TV_TRY(call.optional<json>("after"));
        if (!after)
            return std::optional<tree::LineKey> {};
        auto const& key = *after;
        auto text_at = [&](char const* field) { return key.contains(field) && key[field].is_string(); };
        auto whole_at = [&](char const* field) { return key.contains(field) && key[field].is_number_integer() && !key[field].is_number_unsigned(); };
        if (!key.is_object() || !text_at("id") || !text_at("kind") || !text_at("parentId") || !key.contains("position") || !key.contains("index"))
            return fail(call.shape_message("after", "the last line read, as { id, kind, parentId, position, index }"));
        auto kind = key["kind"].get<std::string>();
        if (kind != "folder" && kind != "bookmark")
            return fail(call.shape_message("after", "kind is \"folder\" or \"bookmark\""));
        // A position as a node keeps it, an index as a parent's children can number.
        constexpr std::int64_t PLACES = 1'000'000'000;
        auto in_range = [&](char const* field, std::int64_t low) {
            if (!whole_at(field) && !(key[field].is_number_unsigned() && key[field].get<std::uint64_t>() <= static_cast<std::uint64_t>(PLACES)))
                return false;
            auto value = key[field].get<std::int64_t>();
            return value >= low && value <= PLACES;
        };
        if (!in_range("position", -PLACES))
            return fail(call.shape_message("after", "position is a whole number from -1000000000 to 1000000000"));
        if (!in_range("index", 0))
            return fail(call.shape_message("after", "index is a whole number from 0 to 1000000000"));
        auto id = key["id"].get<std::string>();
        auto parent = key["parentId"].get<std::string>();
        TV_TRY_VOID(bounds::id_shape("after.id", id));
        TV_TRY_VOID(bounds::id_shape("after.parentId", parent));
        return std::optional<tree::LineKey>(
            tree::LineKey { std::move(id), kind == "folder", std::move(parent), key["position"].get<std::int64_t>(), key["index"].get<std::int64_t>() });
    }

    Result<json> move(sql::Connection& connection, std::string const& workspace_id, std::string const& id, std::string const& kind,
        std::string const& parent_id, std::int64_t index)
    {
        bool folder = kind == "folder";
        std::string table = folder ? "bookmark_folders" : "bookmarks";
        if (folder && TV_TRY(inside_itself(connection, workspace_id, id, parent_id)))
            return fail(INTO_ITSELF);
        // One transaction: a failure part-way leaves neither a re-parented node without its new
        // order nor a half-renumbered parent.
        auto transaction = TV_TRY(sql::Transaction::begin(connection));
        // A node a folder's delete is removing stays where it is, out of the tree, as one already
        // removed would.
        auto const in_tree = folder ? fmt::format("NOT EXISTS (SELECT 1 FROM {} AS d WHERE d.id = bookmark_folders.id)", FOLDER_DELETIONS)
                                    : std::string(NOT_BEING_DELETED);
        TV_TRY_VOID(connection.execute(
            fmt::format("UPDATE {} SET parent_id = ?3 WHERE id = ?1 AND user_id = ?2 AND {}", table, in_tree), id, LOCAL_USER, parent_id));
        std::vector<std::pair<std::string, std::string>> children;
        {
            auto statement = TV_TRY(connection.prepare(
                "SELECT id, 'bookmark_folders' AS t, position FROM bookmark_folders WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id = ?3 "
                "UNION ALL SELECT id, 'bookmarks' AS t, position FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id = ?3 "
                "ORDER BY position"));
            TV_TRY_VOID(statement.bind_all(LOCAL_USER, workspace_id, parent_id));
            while (TV_TRY(statement.step()))
                children.emplace_back(statement.column_text(0), statement.column_text(1));
        }
        std::erase_if(children, [&](auto const& child) { return child.first == id; });
        auto slot = static_cast<std::size_t>(std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(children.size())));
        children.insert(children.begin() + static_cast<std::ptrdiff_t>(slot), { id, table });
        // Each table's statement prepared once: a folder of thousands was that many preparations.
        // The table names are the two fixed ones above, never the caller's.
        auto folders = TV_TRY(connection.prepare("UPDATE bookmark_folders SET position = ?2 WHERE id = ?1 AND user_id = ?3"));
        auto marks = TV_TRY(connection.prepare("UPDATE bookmarks SET position = ?2 WHERE id = ?1 AND user_id = ?3"));
        std::int64_t position = 0;
        for (auto const& [child, child_table] : children) {
            auto& statement = child_table == "bookmarks" ? marks : folders;
            statement.reset();
            TV_TRY_VOID(statement.bind_all(child, position, LOCAL_USER));
            while (TV_TRY(statement.step())) { }
            ++position;
        }
        TV_TRY_VOID(transaction.commit());
        return json(nullptr);
    }

    // The folder and every folder below it in the workspace. Folders that loop back (crossed
    // moves on two devices) are collected once.
    Result<std::vector<std::string>> subtree(sql::Connection& connection, std::string const& workspace_id, std::string const& id)
    {
        std::vector<std::string> collected { id };
        std::set<std::string, std::less<>> seen { id };
        std::vector<std::string> stack { id };
        auto statement = TV_TRY(connection.prepare("SELECT id FROM bookmark_folders WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id = ?3"));
        while (!stack.empty()) {
            auto current = std::move(stack.back());
            stack.pop_back();
            statement.reset();
            TV_TRY_VOID(statement.bind_all(LOCAL_USER, workspace_id, current));
            while (TV_TRY(statement.step())) {
                auto child = statement.column_text(0);
                if (!seen.insert(child).second)
                    continue;
                collected.push_back(child);
                stack.push_back(std::move(child));
            }
        }
        return collected;
    }

    // The first transaction of a delete: the folder's row goes (so no walk of the tree from its
    // roots reaches anything below it, and the outbox has its deletion) and it is listed with the
    // folders below it, which every other read leaves out from the commit on. Answers the
    // database's generation.
    Result<std::uint64_t> take_out_folder(commands::Call& call, DbState& state, std::string const& workspace_id, std::string const& id)
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        auto& connection = guard.connection();
        TV_TRY_VOID(library::check_links_write(call.app(), connection, workspace_id));
        TV_TRY_VOID(library::check_row_write(call.app(), connection, "bookmark_folders", id));
        auto folders = TV_TRY(subtree(connection, workspace_id, id));
        auto transaction = TV_TRY(sql::Transaction::begin(connection));
        auto listing = TV_TRY(connection.prepare(fmt::format("INSERT OR IGNORE INTO {} (id, user_id, workspace_id) VALUES (?1, ?2, ?3)", FOLDER_DELETIONS)));
        for (auto const& folder : folders) {
            listing.reset();
            TV_TRY_VOID(listing.bind_all(folder, LOCAL_USER, workspace_id));
            while (TV_TRY(listing.step())) { }
        }
        TV_TRY_VOID(connection.execute("DELETE FROM bookmark_folders WHERE id = ?1 AND user_id = ?2", id, LOCAL_USER));
        TV_TRY_VOID(transaction.commit());
        return guard.generation();
    }

    // The listed folders' bookmarks (of the listed folder's person and workspace), on the parent
    // index: a bookmark written into one of them meanwhile goes too.
    Result<std::int64_t> remove_listed_bookmarks(sql::Connection& connection)
    {
        TV_TRY_VOID(connection.execute(fmt::format("DELETE FROM bookmarks WHERE rowid IN (SELECT b.rowid FROM {} AS d JOIN bookmarks AS b "
                                                   "ON b.user_id = d.user_id AND b.workspace_id = d.workspace_id AND b.parent_id = d.id LIMIT ?1)",
                                           FOLDER_DELETIONS),
            workspaces::SLICE_STEP_ROWS));
        return std::int64_t { connection.changes() };
    }

    // The listed folders' rows, once a folder made in one of them meanwhile is listed too.
    Result<std::int64_t> remove_listed_folders(sql::Connection& connection)
    {
        TV_TRY_VOID(connection.execute(fmt::format("INSERT OR IGNORE INTO {0} (id, user_id, workspace_id) SELECT f.id, f.user_id, f.workspace_id "
                                                   "FROM {0} AS d JOIN bookmark_folders AS f "
                                                   "ON f.user_id = d.user_id AND f.workspace_id = d.workspace_id AND f.parent_id = d.id",
            FOLDER_DELETIONS)));
        TV_TRY_VOID(connection.execute(
            fmt::format("DELETE FROM bookmark_folders WHERE rowid IN (SELECT f.rowid FROM {} AS d JOIN bookmark_folders AS f ON f.id = d.id LIMIT ?1)",
                FOLDER_DELETIONS),
            workspaces::SLICE_STEP_ROWS));
        return std::int64_t { connection.changes() };
    }

    // Empties the list in the transaction that finds nothing left below it: a row written into a
    // listed folder after its slice is still found. Answers whether it did.
    Result<bool> forget_when_empty(DbState& state, std::optional<std::uint64_t> generation)
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        if (generation && guard.generation() != *generation)
            return fail(workspaces::DATABASE_SWITCHED);
        auto& connection = guard.connection();
        auto transaction = TV_TRY(sql::Transaction::begin(connection));
        auto left = TV_TRY(connection.query_i64(fmt::format(
            "SELECT EXISTS (SELECT 1 FROM {0} AS d JOIN bookmarks AS b ON b.user_id = d.user_id AND b.workspace_id = d.workspace_id AND b.parent_id = d.id) "
            "OR EXISTS (SELECT 1 FROM {0} AS d JOIN bookmark_folders AS f ON f.id = d.id) "
            "OR EXISTS (SELECT 1 FROM {0} AS d JOIN bookmark_folders AS f ON f.user_id = d.user_id AND f.workspace_id = d.workspace_id AND f.parent_id = d.id)",
            FOLDER_DELETIONS)));
        if (left.value_or(1) != 0)
            return false;
        TV_TRY_VOID(connection.execute(fmt::format("DELETE FROM {}", FOLDER_DELETIONS)));
        TV_TRY_VOID(transaction.commit());
        return true;
    }

    // What the listed folders hold, a slice at a time (bookmarks first, then the folders), until
    // a last transaction finds nothing left and empties the list; the search indexes' merging is
    // held back meanwhile and given back after.
    Result<void> remove_listed(App& app, DbState& state, std::optional<std::uint64_t> generation)
    {
        workspaces::SliceProgress progress;
        progress.generation = generation;
        workspaces::SliceFrame const frame { &workspaces::hold_index_merges, {} };
        auto removed = [&]() -> Result<void> {
            do {
                TV_TRY_VOID(workspaces::remove_in_slices(app, state, &remove_listed_bookmarks, progress, frame));
                TV_TRY_VOID(workspaces::remove_in_slices(app, state, &remove_listed_folders, progress, frame));
            } while (!TV_TRY(forget_when_empty(state, progress.generation)));
            return {};
        }();
        if (removed) {
            if (auto merged = workspaces::merge_indexes_in_slices(app, state, progress); merged)
                return {};
            else
                debug::logf("bookmarks: the search index was not merged after a folder's delete - {}", merged.error());
        }
        if (auto released = workspaces::release_index_merges(state); !released)
            debug::logf("bookmarks: the search index keeps its merging held back - {}", released.error());
        return removed;
    }

} // namespace

std::int64_t next_position(sql::Connection& connection, std::string_view workspace_id, std::string_view parent_id)
{
    auto value = connection.query_i64("SELECT COALESCE(MAX(position) + 1, 0) FROM ("
                                      "SELECT position FROM bookmark_folders WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id = ?3 "
                                      "UNION ALL SELECT position FROM bookmarks WHERE user_id = ?1 AND workspace_id = ?2 AND parent_id = ?3)",
        LOCAL_USER, workspace_id, parent_id);
    return value ? value->value_or(0) : 0;
}

Result<void> finish_interrupted_folder_deletes(App& app, DbState& state)
{
    std::optional<std::uint64_t> generation;
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        generation = guard.generation();
        if (TV_TRY(guard->query_i64(fmt::format("SELECT count(*) FROM {}", FOLDER_DELETIONS))).value_or(0) == 0)
            return {};
    }
    return remove_listed(app, state, generation);
}

void register_commands(commands::Registry& registry)
{
    registry.add("is_bookmarked", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto url = TV_TRY(call.required<std::string>("url"));
        return read(call, [&](sql::Connection& connection) -> Result<json> {
            auto count = TV_TRY(connection.query_i64(COUNT_URL, LOCAL_USER, workspace_id, url));
            return json(count.value_or(0) > 0);
        });
    });
    registry.add("list_bookmarks", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        return read(call, [&](sql::Connection& connection) { return list_bar(connection, workspace_id); });
    });
    registry.add("list_bookmark_tree", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        // Without a limit the whole tree as always (the bar reads it); with one, a page of its lines.
        auto limit = TV_TRY(call.optional<std::int64_t>("limit"));
        if (!limit)
            return list_tree(TV_TRY(read(call, [&](sql::Connection& connection) { return tree::read_rows(connection, workspace_id); })));
        auto offset = TV_TRY(call.optional<std::int64_t>("offset")).value_or(0);
        if (*limit < 1 || offset < 0)
            return fail(call.shape_message("limit", "a page needs a limit above 0 and an offset of 0 or more"));
        auto given = TV_TRY(call.optional<std::string>("search")).value_or("");
        if (given.size() > 2048)
            return fail(call.shape_message("search", "at most 2048 bytes"));
        auto open = TV_TRY(call.optional<std::vector<std::string>>("expanded")).value_or(std::vector<std::string> {});
        if (open.size() > 100000)
            return fail(call.shape_message("expanded", "at most 100000 folders"));
        std::set<std::string, std::less<>> expanded(open.begin(), open.end());
        auto search = std::string(library::trim_unicode(given));
        auto after = TV_TRY(read_key(call));
        if (search.empty()) {
            auto page = TV_TRY(read(call, [&](sql::Connection& connection) { return bounded_page(connection, workspace_id, expanded, offset, *limit, after); }));
            if (page)
                return page_json(*page);
        }
        if (!search.empty()) {
            // The index answers a text few bookmarks hold; a common one is walked to the page's end.
            auto page = TV_TRY(read(call, [&](sql::Connection& connection) -> Result<std::optional<PageRead>> {
                if (auto indexed = TV_TRY(search::indexed_page(connection, workspace_id, search, offset, *limit, after)))
                    return indexed;
                return search::walked_page(connection, workspace_id, search, offset, *limit, after);
            }));
            if (page)
                return page_json(*page);
        }
        // A page the bounded reads do not serve reads the whole tree.
        auto nodes = TV_TRY(read(call, [&](sql::Connection& connection) { return tree::read_rows(connection, workspace_id); }));
        return page_json(tree::whole_page(nodes, expanded, search, offset, *limit));
    });
    registry.add("toggle_bookmark", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto url = TV_TRY(call.required<std::string>("url"));
        auto title = TV_TRY(call.required<std::string>("title"));
        if (!library::is_web_address(url))
            return json(false);
        return write(call, workspace_id, std::nullopt, [&](sql::Connection& connection) { return toggle(connection, workspace_id, url, title, call.app().clock()); });
    });
    for (auto const& [name, table] : { std::pair { "rename_bookmark", "bookmarks" }, std::pair { "rename_folder", "bookmark_folders" } }) {
        registry.add(name, [table = std::string(table)](commands::Call& call) -> Result<json> {
            auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
            auto id = TV_TRY(call.required<std::string>("id"));
            auto title = TV_TRY(call.required<std::string>("title"));
            return write(call, workspace_id, Row { table.c_str(), id }, [&](sql::Connection& connection) -> Result<json> {
                TV_TRY_VOID(connection.execute("UPDATE " + table + " SET title = ?3 WHERE id = ?1 AND user_id = ?2", id, LOCAL_USER, title));
                return json(nullptr);
            });
        });
    }
    registry.add("delete_bookmark", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto id = TV_TRY(call.required<std::string>("id"));
        return write(call, workspace_id, Row { "bookmarks", id }, [&](sql::Connection& connection) -> Result<json> {
            TV_TRY_VOID(connection.execute("DELETE FROM bookmarks WHERE id = ?1 AND user_id = ?2", id, LOCAL_USER));
            return json(nullptr);
        });
    });
    registry.add("create_bookmark_folder", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto parent_id = TV_TRY(call.required<std::string>("parentId"));
        auto title = TV_TRY(call.required<std::string>("title"));
        auto stored_title = library::trim_unicode(title).empty() ? std::string("New folder") : title;
        return write(call, workspace_id, std::nullopt, [&](sql::Connection& connection) -> Result<json> {
            auto id = library::new_id();
            auto position = next_position(connection, workspace_id, parent_id);
            TV_TRY_VOID(connection.execute("INSERT INTO bookmark_folders (id, user_id, workspace_id, parent_id, title, position, created_at) "
                                           "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                id, LOCAL_USER, workspace_id, parent_id, stored_title, position, library::now_ms(call.app().clock())));
            return folder_node(id, parent_id, stored_title, position);
        });
    });
    registry.add("delete_folder", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto id = TV_TRY(call.required<std::string>("id"));
        auto* state = TV_TRY(call.state<DbState>("db"));
        auto generation = TV_TRY(take_out_folder(call, *state, workspace_id, id));
        // The tree is drawn without the folder from here on, whatever happens to its rows.
        library::emit_changed(call.app(), CHANGED_EVENT, workspace_id);
        if (auto removed = remove_listed(call.app(), *state, generation); !removed)
            return fail(fmt::format("the folder is deleted, but removing what it held stopped part way ({}); the rest is removed at the next start",
                removed.error()));
        return json(nullptr);
    });
    registry.add("move_node", [](commands::Call& call) -> Result<json> {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto id = TV_TRY(call.required<std::string>("id"));
        auto kind = TV_TRY(call.required<std::string>("kind"));
        auto parent_id = TV_TRY(call.required<std::string>("parentId"));
        auto index = TV_TRY(call.required<std::int64_t>("index"));
        Row row { kind == "folder" ? "bookmark_folders" : "bookmarks", id };
        return write(call, workspace_id, row, [&](sql::Connection& connection) { return move(connection, workspace_id, id, kind, parent_id, index); });
    });
}

} // namespace tovelin::library::bookmarks
