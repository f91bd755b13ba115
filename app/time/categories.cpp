/*
 * Stores the time categories and answers the commands that list, create, change, delete, reorder
 * and name them. A row whose workspace_id is NULL is global and shows in every workspace; a row
 * with one shows in that workspace alone. The writing commands read their arguments, take the
 * database lock, check the right to change shared data, write, and emit categories-changed.
 * Deleting only stamps deleted_at, so the row stays and its name can still be looked up.
 * init_categories has to run before the rest, since it makes the table they query.
 */
#include "time/categories.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/field_bounds.h"
#include "sync/member_writes.h"
#include "workspaces/workspace_store_text.h"
#include "time/category_manager.h"

namespace tovelin::time::categories {

namespace {

using Json = nlohmann::json;
using commands::Call;

// The second value is the chargeable flag. Row ids are made from these names by default_cat_id, so
// a changed name would seed a second row beside the old one in a database that already exists.
// general_work_id and admin_non_chargeable_id search for two of the names as literal text and must
// change with them.
constexpr std::pair<char const*, int> SEEDS[] = {
    { "General Work", 1 }, { "Admin (Chargeable)", 1 }, { "Admin (Non Chargeable)", 0 }, { "Phone call", 1 },
    { "Meeting", 1 }, { "Research", 1 }, { "Inbox Management", 1 },
};

// White space in the Unicode sense, as UTF-8 sequences.
constexpr std::string_view SPACES[] = {
    " ", "\t", "\n", "\v", "\f", "\r", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
    "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80",
};

// Passes over SPACES repeat until one removes nothing, because one pass tries each sequence once
// and in a fixed order. With a tab and then a blank before "Meeting", the first pass tries the
// blank in vain and removes the tab, the second removes the blank, the third ends the loop. Text
// of white space alone comes back empty, which create and update refuse.
std::string trim_unicode(std::string_view text)
{
    bool changed = true;
    while (changed) {
        changed = false;
        for (auto space : SPACES) {
            if (text.starts_with(space)) {
                text.remove_prefix(space.size());
                changed = true;
            }
            if (text.ends_with(space)) {
                text.remove_suffix(space.size());
                changed = true;
            }
        }
    }
    return std::string(text);
}

// ?1 is the workspace id and must be bound by the query that uses this. The parentheses keep the
// OR together, so deleted rows stay out in both cases.
constexpr char const* VISIBLE = "deleted_at IS NULL AND (workspace_id IS NULL OR workspace_id = ?1)";

// Columns are read by position: the query must select id, workspace_id, name, chargeable in that
// order. Types are checked first because SQLite can hold a value of another type than the column
// declares; such a row becomes an error instead of a silently converted value.
Result<Json> row_to_category(sql::Statement const& row)
{
    for (int column : { 0, 2 })
        if (row.column_type(column) != sql::ColumnType::Text)
            return fail(row.column_type_error(column));
    if (row.column_type(1) != sql::ColumnType::Text && row.column_type(1) != sql::ColumnType::Null)
        return fail(row.column_type_error(1));
    if (row.column_type(3) != sql::ColumnType::Integer)
        return fail(row.column_type_error(3));
    auto workspace = row.column_optional_text(1);
    return Json { { "id", row.column_text(0) }, { "workspaceId", workspace ? Json(*workspace) : Json(nullptr) }, { "name", row.column_text(2) },
        { "chargeable", row.column_i64(3) != 0 }, { "global", !workspace.has_value() } };
}

Result<DbGuard> lock(Call& call)
{
    auto* state = TV_TRY(call.state<DbState>("db"));
    return state->db.lock_or_error();
}

// Folds a failed query and one that yields no text into the same empty answer, so callers cannot
// tell the two apart.
std::optional<std::string> one_text(sql::Connection& connection, std::string const& sql, std::optional<std::string> const& arg = std::nullopt)
{
    auto value = arg ? connection.query_text(sql, *arg) : connection.query_text(sql);
    if (!value || !*value)
        return std::nullopt;
    return **value;
}

// A category of a shared workspace is the workspace's own: only its owner or an admin changes it.
// A global category (no workspace) is the user's. Lock held by the caller.
Result<void> may_change(Call& call, sql::Connection& connection, std::string const& id)
{
    auto workspace = one_text(connection, "SELECT workspace_id FROM categories WHERE id = ?1", id);
    if (!workspace)
        return {};
    return sync::check_shared_write(call.app(), connection, *workspace, sync::SharedArea::Settings);
}

Result<Json> list(Call& call)
{
    auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
    auto guard = TV_TRY(lock(call));
    // Rows never ordered by hand count as 999999 and so follow the ordered ones. Among equal
    // positions the global rows come first, as IS NOT NULL gives 0 for them, then names without
    // regard to ASCII case.
    auto statement = TV_TRY(guard->prepare(std::string("SELECT id, workspace_id, name, chargeable FROM categories WHERE ") + VISIBLE
        + " ORDER BY COALESCE(sort_order, 999999), workspace_id IS NOT NULL, name COLLATE NOCASE"));
    TV_TRY_VOID(statement.bind(1, workspace));
    Json out = Json::array();
    while (TV_TRY(statement.step()))
        out.push_back(TV_TRY(row_to_category(statement)));
    return out;
}

Result<Json> create(Call& call)
{
    auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
    auto name = trim_unicode(TV_TRY(call.required<std::string>("name")));
    auto chargeable = TV_TRY(call.required<bool>("chargeable"));
    auto global = TV_TRY(call.required<bool>("global"));
    if (name.empty())
        return fail("Category name is required");
    Json record;
    {
        // The lock lives only in this block, so it is released before the event goes out.
        auto guard = TV_TRY(lock(call));
        auto id = workspaces::new_uuid();
        // With global set, workspaceId is still a required argument but is not stored, and the
        // shared workspace checks below do not apply.
        std::optional<std::string> owner = global ? std::nullopt : std::optional<std::string>(workspace);
        if (owner) {
            TV_TRY_VOID(bounds::names_workspace(guard.connection(), "workspaceId", *owner));
            TV_TRY_VOID(sync::check_shared_write(call.app(), guard.connection(), *owner, sync::SharedArea::Settings));
        }
        TV_TRY_VOID(guard->execute("INSERT INTO categories (id, workspace_id, name, chargeable) VALUES (?1, ?2, ?3, ?4)", id, owner, name,
            std::int64_t { chargeable ? 1 : 0 }));
        // Read back under the same lock, so the answer holds what the table stored, in the same
        // shape as an entry of list.
        auto statement = TV_TRY(guard->prepare("SELECT id, workspace_id, name, chargeable FROM categories WHERE id = ?1"));
        TV_TRY_VOID(statement.bind(1, id));
        if (!TV_TRY(statement.step()))
            return fail("Query returned no rows");
        record = TV_TRY(row_to_category(statement));
    }
    call.app().emit("categories-changed", nullptr);
    return record;
}

Result<Json> update(Call& call)
{
    auto id = TV_TRY(call.required<std::string>("id"));
    auto name = trim_unicode(TV_TRY(call.required<std::string>("name")));
    auto chargeable = TV_TRY(call.required<bool>("chargeable"));
    if (name.empty())
        return fail("Category name is required");
    {
        auto guard = TV_TRY(lock(call));
        TV_TRY_VOID(may_change(call, guard.connection(), id));
        // Name and chargeable are both replaced, so the caller has to send the unchanged one too.
        // The workspace of a category cannot be changed here.
        TV_TRY_VOID(guard->execute("UPDATE categories SET name = ?2, chargeable = ?3 WHERE id = ?1", id, name, std::int64_t { chargeable ? 1 : 0 }));
    }
    call.app().emit("categories-changed", nullptr);
    return Json(nullptr);
}

Result<Json> remove(Call& call)
{
    auto id = TV_TRY(call.required<std::string>("id"));
    {
        auto guard = TV_TRY(lock(call));
        TV_TRY_VOID(may_change(call, guard.connection(), id));
        // The id stays taken after this, which also keeps init_categories from bringing a deleted
        // default back at its next run.
        TV_TRY_VOID(guard->execute("UPDATE categories SET deleted_at = datetime('now') WHERE id = ?1", id));
    }
    call.app().emit("categories-changed", nullptr);
    // Comes after the block, because the timer's handler must be entered without the database
    // lock, and after the update, so the category already counts as deleted when a replacement is
    // sought.
    timer::on_category_deleted(call.app(), id);
    return Json(nullptr);
}

Result<Json> order(Call& call)
{
    auto ids = TV_TRY(call.required<std::vector<std::string>>("ids"));
    auto guard = TV_TRY(lock(call));
    for (std::size_t i = 0; i < ids.size(); ++i) {
        // The list mixes the user's categories with a shared workspace's: those keep their place
        // for everyone unless the user manages that workspace.
        if (!may_change(call, guard.connection(), ids[i]))
            continue;
        // The position is the index in the whole list sent, so skipped ids leave gaps: for g1, w1,
        // g2 with w1 refused, g1 gets 0 and g2 gets 2.
        TV_TRY_VOID(guard->execute("UPDATE categories SET sort_order = ?2 WHERE id = ?1", ids[i], static_cast<std::int64_t>(i)));
    }
    call.app().emit("categories-changed", nullptr);
    return Json(nullptr);
}

// Looks beyond what a workspace sees: deleted categories are answered too, marked hidden. Ids that
// are unknown or cannot be read are left out, so the answer can be shorter than the request and
// has to be matched by id, not by position.
Result<Json> names(Call& call)
{
    auto ids = TV_TRY(call.required<std::vector<std::string>>("ids"));
    auto guard = TV_TRY(lock(call));
    Json out = Json::array();
    for (auto const& id : ids) {
        auto statement = guard->prepare("SELECT name, deleted_at IS NOT NULL FROM categories WHERE id = ?1");
        if (!statement || !statement->bind(1, id))
            continue;
        auto row = statement->step();
        if (!row || !*row || statement->column_type(0) != sql::ColumnType::Text)
            continue;
        out.push_back(Json { { "id", id }, { "name", statement->column_text(0) }, { "hidden", statement->column_i64(1) != 0 } });
    }
    return out;
}

} // namespace

// The result must stay the same for a given name, since init_categories finds existing defaults by
// it. "Admin (Non Chargeable)" gives "gcat-admin--non-chargeable-": the blank and the bracket
// after "Admin" become one hyphen each.
std::string default_cat_id(std::string_view name)
{
    std::string id = "gcat-";
    for (std::size_t i = 0; i < name.size();) {
        auto byte = static_cast<unsigned char>(name[i]);
        // One output character per Unicode scalar: skip a multi-byte sequence whole.
        std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (byte < 0x80 && std::isalnum(byte))
            id += static_cast<char>(std::tolower(byte));
        else
            id += '-';
        i += length;
    }
    return id;
}

Result<void> init_categories(sql::Connection& connection)
{
    TV_TRY_VOID(connection.exec("CREATE TABLE IF NOT EXISTS categories (id TEXT PRIMARY KEY, workspace_id TEXT, name TEXT NOT NULL, "
                                "chargeable INTEGER NOT NULL DEFAULT 1, deleted_at TEXT, created_at TEXT NOT NULL DEFAULT (datetime('now')))"));
    (void)connection.exec("ALTER TABLE categories ADD COLUMN sort_order INTEGER"); // fails once it exists
    // An id that is present is ignored, so a default that was renamed, recoloured as not
    // chargeable or deleted keeps that state on later runs.
    for (auto [name, chargeable] : SEEDS)
        TV_TRY_VOID(connection.execute("INSERT OR IGNORE INTO categories (id, workspace_id, name, chargeable) VALUES (?1, NULL, ?2, ?3)",
            default_cat_id(name), std::string(name), std::int64_t { chargeable }));
    return {};
}

std::set<std::string> visible_category_ids(sql::Connection& connection, std::string const& workspace_id)
{
    std::set<std::string> ids;
    auto statement = connection.prepare(std::string("SELECT id FROM categories WHERE ") + VISIBLE);
    if (!statement || !statement->bind(1, workspace_id))
        return {};
    while (true) {
        auto row = statement->step();
        // An error midway throws away the ids read so far, so the caller gets the full set or an
        // empty one, never a part.
        if (!row)
            return {};
        if (!*row)
            return ids;
        ids.insert(statement->column_text(0));
    }
}

// Ignores sort_order, unlike list: global rows come first, then the name decides. Among the
// untouched defaults this picks "Admin (Chargeable)".
std::optional<std::string> first_category_id(sql::Connection& connection, std::string const& workspace_id)
{
    return one_text(connection, std::string("SELECT id FROM categories WHERE ") + VISIBLE + " ORDER BY workspace_id IS NOT NULL, name COLLATE NOCASE LIMIT 1",
        workspace_id);
}

// Goes by the name and not by the seeded id, so it finds nothing once the row is renamed or
// deleted.
std::optional<std::string> general_work_id(sql::Connection& connection)
{
    return one_text(connection, "SELECT id FROM categories WHERE workspace_id IS NULL AND deleted_at IS NULL AND name = 'General Work' LIMIT 1");
}

std::optional<std::string> admin_non_chargeable_id(sql::Connection& connection)
{
    return one_text(
        connection, "SELECT id FROM categories WHERE workspace_id IS NULL AND deleted_at IS NULL AND name = 'Admin (Non Chargeable)' LIMIT 1");
}

// The command that opens the manager window is not among these; register_manager_commands adds it.
void register_commands(commands::Registry& registry)
{
    registry.add("list_categories", list);
    registry.add("create_category", create);
    registry.add("update_category", update);
    registry.add("delete_category", remove);
    registry.add("set_category_order", order);
    registry.add("category_names", names);
}

} // namespace tovelin::time::categories
