/*
 * Stores the local user's tags and the links between tags and calendar entries. Reads and writes
 * take the database lock, and a change releases it before any event is sent, so a listener that
 * reads the database need not wait for this code. Changing or deleting a tag also signals the
 * calendar, and relinking an entry signals the change with that entry's workspace.
 */
#include "calendar/calendar_tags.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "workspaces/workspace_store_text.h"

namespace tovelin::calendar {

namespace {


    Result<DbState*> db_state(App& app)
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return fail("database is not open");
        return state;
    }

    // Used where entries that carry the tag may now look different. A new tag has no links yet, so
    // create_tag sends the first event alone.
    void emit_tags_and_calendar(App& app)
    {
        app.emit("calendar-tags-changed", nullptr);
        app.emit("calendar-changed", nullptr);
    }

} // namespace

nlohmann::ordered_json to_json(Tag const& tag)
{
    auto out = nlohmann::ordered_json::object();
    out["id"] = tag.id;
    out["name"] = tag.name;
    out["colour"] = tag.colour;
    return out;
}

Result<std::vector<Tag>> list_tags(App& app)
{
    auto* state = TV_TRY(db_state(app));
    auto guard = TV_TRY(state->db.lock_or_error());
    auto statement = TV_TRY(guard->prepare("SELECT id, name, colour FROM tags WHERE user_id = ?1 ORDER BY name COLLATE NOCASE"));
    TV_TRY_VOID(statement.bind(1, "local"));
    std::vector<Tag> out;
    while (TV_TRY(statement.step())) {
        // A NULL or non-text value in one row fails the whole list rather than being converted.
        for (int column : { 0, 1, 2 })
            if (statement.column_type(column) != sql::ColumnType::Text)
                return fail(statement.column_type_error(column));
        out.push_back({ statement.column_text(0), statement.column_text(1), statement.column_text(2) });
    }
    return out;
}

Result<Tag> create_tag(App& app, std::string const& name, std::string const& colour)
{
    Tag tag { {}, trimmed(name), colour };
    // Checked after trimming, so a name of blanks alone is refused before the database is touched.
    if (tag.name.empty())
        return fail("Tag name is required");
    auto* state = TV_TRY(db_state(app));
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        tag.id = workspaces::new_uuid();
        TV_TRY_VOID(guard->execute("INSERT INTO tags (id, user_id, name, colour) VALUES (?1, ?2, ?3, ?4)", tag.id, "local", tag.name, colour));
    }
    app.emit("calendar-tags-changed", nullptr);
    return tag;
}

Result<void> update_tag(App& app, std::string const& id, std::string const& name, std::string const& colour)
{
    auto* state = TV_TRY(db_state(app));
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        // An id that matches no row is not an error: nothing is written and the events still go
        // out.
        TV_TRY_VOID(guard->execute("UPDATE tags SET name = ?2, colour = ?3 WHERE id = ?1 AND user_id = ?4", id, trimmed(name), colour, "local"));
    }
    emit_tags_and_calendar(app);
    return {};
}

Result<void> delete_tag(App& app, std::string const& id)
{
    auto* state = TV_TRY(db_state(app));
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        TV_TRY_VOID(guard->execute("DELETE FROM tags WHERE id = ?1 AND user_id = ?2", id, "local"));
        // The tag is gone; a leftover link names nothing that is shown.
        (void)guard->execute("DELETE FROM entry_tags WHERE tag_id = ?1", id);
    }
    emit_tags_and_calendar(app);
    return {};
}

Result<void> set_entry_tags(App& app, std::string const& entry_id, std::vector<std::string> const& tag_ids)
{
    auto* state = TV_TRY(db_state(app));
    OptText workspace;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        // The new list replaces the old links rather than adding to them, so an empty list clears
        // the entry's tags.
        TV_TRY_VOID(guard->execute("DELETE FROM entry_tags WHERE entry_id = ?1", entry_id));
        for (auto const& tag : tag_ids)
            TV_TRY_VOID(guard->execute("INSERT OR IGNORE INTO entry_tags (entry_id, tag_id) VALUES (?1, ?2)", entry_id, tag));
        // Looked up while the lock is held, since it needs the connection, and kept outside the
        // block for the event sent after release.
        workspace = workspace_of(guard.connection(), entry_id);
    }
    emit_changed(app, workspace);
    return {};
}

} // namespace tovelin::calendar
