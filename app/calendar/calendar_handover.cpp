/*
 * Hands the open calendar entries of one account to another within a workspace and its direct
 * sub-workspaces. The command wrapper reads the arguments, then one function checks the caller's
 * role, collects the workspace ids, selects the matching entries and updates them one by one, all
 * under a single database lock. The selection is read into memory in full before the first update.
 * Change listeners are told after the lock is released, and only when a row was written. A failing
 * step returns its error to the caller through TV_TRY.
 */
#include "calendar/calendar_handover.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "sync/cloud_runtime.h"

#include <fmt/format.h>

#include <algorithm>

namespace tovelin::calendar {

namespace {

    using Json = nlohmann::json;

    // One matched row. The attendees stay as stored JSON text until attendee_list reads them, and
    // task_like is worked out by the query: true for type 'task' or for an entry with a project.
    struct Selected {
        std::string id;
        OptText attendees;
        OptText assignee;
        bool task_like { false };
    };

    // Rewriting other people's entries of a shared workspace is for its owner or an admin; a
    // sub-workspace follows its parent, and the user's own workspaces have no role.
    Result<void> require_owner_or_admin(App& app, sql::Connection& db, std::string const& workspace_id)
    {
        auto role = sync::member_role_of(app, workspace_id);
        if (!role) {
            // There are two layers to unwrap, the query's own result and then the text, which may
            // be absent. Only the direct parent is asked, not its ancestors.
            if (auto parent = db.query_text("SELECT parent_id FROM workspaces WHERE id = ?1", workspace_id); parent && *parent)
                role = sync::member_role_of(app, **parent);
        }
        // A missing role passes here just as the two named roles do; any other role text is
        // refused.
        if (!role || *role == "owner" || *role == "admin")
            return {};
        return fail(HANDOVER_ROLE_MESSAGE);
    }

    // The attendee text as a list; null or anything but an array of texts is an empty list.
    std::vector<std::string> attendee_list(OptText const& text)
    {
        std::vector<std::string> out;
        if (!text)
            return out;
        // With exceptions switched off, malformed text parses to a discarded value, which is not
        // an array and so falls into the same empty-list return.
        auto parsed = Json::parse(*text, nullptr, false);
        if (!parsed.is_array())
            return out;
        for (auto const& item : parsed) {
            // One item of another kind drops the texts gathered so far too: ["a", 5] gives an
            // empty list, not ["a"].
            if (!item.is_string())
                return {};
            out.push_back(item.get<std::string>());
        }
        return out;
    }

    // Gives the workspace itself and the workspaces whose parent it is, one level deep. An id that
    // matches no row gives an empty list, which select_entries then answers with no entries.
    Result<std::vector<std::string>> workspace_ids(sql::Connection& db, std::string const& workspace_id)
    {
        auto statement = TV_TRY(db.prepare("SELECT id FROM workspaces WHERE id = ?1 OR parent_id = ?1"));
        TV_TRY_VOID(statement.bind(1, workspace_id));
        std::vector<std::string> ids;
        while (true) {
            auto row = statement.step();
            if (!row || !*row)
                break;
            if (statement.column_type(0) == sql::ColumnType::Text)
                ids.push_back(statement.column_text(0));
        }
        return ids;
    }

    // The member's open entries that are still ahead. The attendee test looks for the account id
    // exactly as it stands, quoted, in the stored JSON text, so no character of the id can widen
    // the match; the e-mail is compared only when one was given.
    Result<std::vector<Selected>> select_entries(sql::Connection& db, std::vector<std::string> const& ids, HandoverInput const& input,
        std::string const& email, std::int64_t now)
    {
        if (ids.empty())
            return std::vector<Selected> {};
        std::string placeholders;
        // Parameters 1 to 4 belong to the fixed part of the query, so the workspace ids start at
        // 5: three ids give ?5,?6,?7. The bind loop below uses the same offset, and the two must
        // change together.
        for (std::size_t at = 0; at < ids.size(); ++at)
            placeholders += fmt::format("{}?{}", at ? "," : "", at + 5);
        // A repeating entry passes whatever its dates are, and so does one with no date. Otherwise
        // the first time present counts, in the order due, end, start: with now at 850, an entry
        // from 800 to 900 without a due time is still selected, because 900 is compared.
        auto sql = fmt::format("SELECT id, attendees, assignee_user_id, (type = 'task' OR project_id IS NOT NULL) FROM calendar_entries "
                               "WHERE workspace_id IN ({}) AND completed_at IS NULL "
                               "AND (recurrence_rule IS NOT NULL OR COALESCE(due_unix, end_unix, start_unix) IS NULL "
                               "  OR COALESCE(due_unix, end_unix, start_unix) >= ?3) "
                               "AND (assignee_user_id = ?1 OR (?2 <> '' AND assignee_user_id = ?2) OR instr(attendees, ?4) > 0)",
            placeholders);
        auto statement = TV_TRY(db.prepare(sql));
        // The four values follow the numbering ?1 to ?4. Dumping the id as JSON adds the quotes
        // and escapes, so u1 is searched as "u1" and does not hit "u12".
        TV_TRY_VOID(statement.bind_all(input.from_account, email, now, Json(input.from_account).dump()));
        for (std::size_t at = 0; at < ids.size(); ++at)
            TV_TRY_VOID(statement.bind(static_cast<int>(at + 5), ids[at]));
        std::vector<Selected> out;
        while (true) {
            auto row = statement.step();
            if (!row)
                return fail(row.error());
            if (!*row)
                break;
            if (statement.column_type(0) != sql::ColumnType::Text)
                continue;
            auto attendees_type = statement.column_type(1);
            auto assignee_type = statement.column_type(2);
            // A row whose attendees or assignee is neither text nor null is passed over, so it is
            // neither counted nor rewritten.
            if ((attendees_type != sql::ColumnType::Text && attendees_type != sql::ColumnType::Null)
                || (assignee_type != sql::ColumnType::Text && assignee_type != sql::ColumnType::Null))
                continue;
            out.push_back(Selected { statement.column_text(0), statement.column_optional_text(1), statement.column_optional_text(2),
                statement.column_i64(3) != 0 });
        }
        return out;
    }

} // namespace

// An entry assigned to the leaving account gets the receiver as assignee and attendee; an entry
// that account merely attends just loses that attendee. Without a to_account the receiver is the
// signed-in account.
Result<HandoverCounts> team_reassign_departing(App& app, HandoverInput const& input)
{
    auto receiver = input.to_account ? input.to_account : current_account_of(app);
    if (!receiver)
        return fail("Not signed in");
    auto email = input.from_email.value_or("");
    auto now = now_unix(app);
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("database is not open");

    HandoverCounts counts;
    bool wrote = false;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& db = guard.connection();
        TV_TRY_VOID(require_owner_or_admin(app, db, input.workspace_id));
        auto ids = TV_TRY(workspace_ids(db, input.workspace_id));
        auto entries = TV_TRY(select_entries(db, ids, input, email, now));
        for (auto const& entry : entries) {
            // The query also returns rows matched through the attendees alone, so the assignee
            // test is repeated here to tell the two cases apart. The e-mail must be non-empty, or
            // an empty assignee would equal an e-mail that was not given.
            bool assigned = entry.assignee && (*entry.assignee == input.from_account || (!email.empty() && *entry.assignee == email));
            auto attendees = attendee_list(entry.attendees);
            std::erase(attendees, input.from_account);
            if (assigned) {
                // The receiver is listed once: handing over from u1, ["u1","u2"] becomes ["u2"]
                // for receiver u2 and ["u2","u3"] for receiver u3.
                if (std::ranges::find(attendees, *receiver) == attendees.end())
                    attendees.push_back(*receiver);
                // Each entry adds to exactly one of the three counters, and being assigned
                // outweighs being an attendee.
                ++(entry.task_like ? counts.tasks : counts.events);
            } else {
                ++counts.attendee_only;
            }
            // The counters are already raised at this point, so a dry run over the same rows
            // reports the same numbers as a real one.
            if (input.dry_run)
                continue;
            auto list = id_list_json(attendees);
            if (assigned)
                TV_TRY_VOID(db.execute("UPDATE calendar_entries SET assignee_user_id = ?2, attendees = ?3, updated_at = ?4 WHERE id = ?1", entry.id,
                    *receiver, list, now));
            else
                TV_TRY_VOID(db.execute("UPDATE calendar_entries SET attendees = ?2, updated_at = ?3 WHERE id = ?1", entry.id, list, now));
            wrote = true;
        }
    }
    if (wrote)
        emit_changed(app, input.workspace_id);
    return counts;
}

Json to_json(HandoverCounts const& counts)
{
    auto out = Json::object();
    out["attendeeOnly"] = counts.attendee_only;
    out["events"] = counts.events;
    out["tasks"] = counts.tasks;
    return out;
}

void register_handover_commands(commands::Registry& registry)
{
    // dryRun is required even though HandoverInput defaults it to true, so a caller has to say
    // which kind of run is meant. The e-mail and the receiver may be left out.
    registry.add("team_reassign_departing", [](commands::Call& call) -> Result<Json> {
        HandoverInput input;
        input.workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        input.from_account = TV_TRY(call.required<std::string>("fromAccount"));
        input.from_email = TV_TRY(call.optional<std::string>("fromEmail"));
        input.to_account = TV_TRY(call.optional<std::string>("toAccount"));
        input.dry_run = TV_TRY(call.required<bool>("dryRun"));
        return to_json(TV_TRY(team_reassign_departing(call.app(), input)));
    });
}

} // namespace tovelin::calendar
