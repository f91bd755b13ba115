/*
 * Connects the command registry and the schema to the workspace store functions. Each command body
 * fetches the database state, reads its arguments, in some cases checks the user's role, then
 * calls one store function and turns the result into JSON. An error at any of these points ends
 * the command with that error, so a refused role leaves the store function uncalled. Registering
 * only records the bodies; no database is needed until a command runs.
 */
#include "workspaces/workspaces_module.h"

#include "core/commands.h"
#include "core/db_open.h"
#include "sync/member_writes.h"
#include "workspaces/workspace_store_edit.h"
#include "workspaces/workspace_store_lifecycle.h"
#include "workspaces/workspace_store_nesting.h"
#include "workspaces/workspace_store_prefs.h"
#include "workspaces/workspace_store_record.h"
#include "workspaces/workspace_store_search.h"
#include "workspaces/workspace_store_slices.h"

#include <fmt/format.h>

#include <algorithm>

namespace tovelin::workspaces {

namespace {

    using commands::Call;
    using Json = nlohmann::json;

    // Looked up anew in each call instead of being captured at registration, since the registry is
    // filled without a DbState at hand.
    Result<DbState*> db(Call& call)
    {
        return call.state<DbState>("state");
    }

    // The two levels of right a command can ask for; require_role maps Owner to the Ownership area
    // and OwnerOrAdmin to Settings.
    enum class Needs { OwnerOrAdmin, Owner };

    // A workspace shared with the user is changed only by its owner or an admin, and deleted only
    // by its owner; a sub-workspace follows its parent. The user's own workspaces have no role.
    Result<void> require_role(Call& call, DbState& state, std::string const& id, Needs needs = Needs::OwnerOrAdmin)
    {
        // The guard lives only as long as this function, so the lock is released again before the
        // command goes on to its store function. Failing to get the lock fails the command instead
        // of skipping the check.
        auto guard = TV_TRY(state.db.lock_or_error());
        return sync::check_shared_write(call.app(), guard.connection(), id,
            needs == Needs::Owner ? sync::SharedArea::Ownership : sync::SharedArea::Settings);
    }

    // An absent value becomes JSON null, which the caller can tell apart from an empty string.
    Json optional_json(std::optional<std::string> const& value)
    {
        return value ? Json(*value) : Json(nullptr);
    }

    // The record argument of "create_workspace": a known key given twice is refused like a bad shape.
    Result<CreateWorkspaceInput> read_create_input(Call& call)
    {
        // Taken as raw JSON first, so that the duplicate check can run before the fields are
        // parsed.
        auto input = TV_TRY(call.required<Json>("input"));
        if (input.is_object()) {
            // A parsed JSON object holds each key once, so a repetition can only be seen in the
            // argument text itself. With {"name":"A","name":"B"} the parsed object has a single
            // name, while the text still shows both.
            if (auto keys = commands::object_keys(call.args_text(), "input"); keys && keys->duplicate) {
                static constexpr std::array<std::string_view, 7> KNOWN
                    = { "name", "colour", "logo", "homepageUrl", "companyUrl", "parentId", "searchEngine" };
                // Only a repeated key from the list is refused here; a repeated key that is not in
                // it goes on to the parser. A field added to the input must be added to this list
                // too, or its repetition goes unnoticed.
                if (std::ranges::find(KNOWN, *keys->duplicate) != KNOWN.end())
                    return fail(call.shape_message("input", fmt::format("duplicate field `{}`", *keys->duplicate)));
            }
        }
        // The parser's error text is wrapped in the same shape message as a duplicate, so both
        // kinds of bad input read alike to the caller.
        auto parsed = parse_create_input(input);
        if (!parsed)
            return fail(call.shape_message("input", parsed.error()));
        return parsed;
    }

    // Listing, reading and creating ask for no role here; renaming and changing properties do,
    // because they alter a workspace that may be shared with the user.
    void register_record_commands(commands::Registry& registry)
    {
        registry.add("list_workspaces", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            auto all = TV_TRY(list_workspaces(*state));
            // Made as an array explicitly, because a default-constructed Json is null: with no
            // workspaces the answer is [] and not null.
            auto answer = Json::array();
            for (auto const& workspace : all)
                answer.push_back(to_json(workspace));
            return answer;
        });
        registry.add("get_workspace", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            auto id = TV_TRY(call.required<std::string>("id"));
            return to_json(TV_TRY(get_workspace(*state, id)));
        });
        registry.add("create_workspace", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            // Checks the input completely before the store is touched, so a bad shape creates
            // nothing.
            auto input = TV_TRY(read_create_input(call));
            return to_json(TV_TRY(create_workspace(call.app(), *state, input)));
        });
        registry.add("rename_workspace", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            auto id = TV_TRY(call.required<std::string>("id"));
            auto name = TV_TRY(call.required<std::string>("name"));
            // The role is checked after the arguments, so a call with a missing name reports that
            // and not a refused role.
            TV_TRY_VOID(require_role(call, *state, id));
            TV_TRY_VOID(rename_workspace(call.app(), *state, id, name));
            // A command with nothing to report answers JSON null.
            return nullptr;
        });
        registry.add("update_workspace_props", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            // Fields are read one after the other, so with several bad ones the first in this
            // order decides the error. Logo, company URL and search engine may be left out and
            // then reach the store as empty optionals; the other fields are required.
            WorkspaceProps props;
            props.id = TV_TRY(call.required<std::string>("id"));
            props.name = TV_TRY(call.required<std::string>("name"));
            props.colour = TV_TRY(call.required<std::string>("colour"));
            props.logo = TV_TRY(call.optional<std::string>("logo"));
            props.homepage_url = TV_TRY(call.required<std::string>("homepageUrl"));
            props.company_url = TV_TRY(call.optional<std::string>("companyUrl"));
            props.search_engine = TV_TRY(call.optional<std::string>("searchEngine"));
            TV_TRY_VOID(require_role(call, *state, props.id));
            TV_TRY_VOID(update_workspace_props(call.app(), *state, props));
            return nullptr;
        });
    }

    void register_lifecycle_commands(commands::Registry& registry)
    {
        using Step = Result<void> (*)(App&, DbState&, std::string const&);
        // These three commands have the same signature and the same single argument, so one body
        // serves them all. A new command that fits can be added as a row, but it gets the
        // OwnerOrAdmin check unless the test in the body below is extended.
        static constexpr std::pair<std::string_view, Step> BY_ID[] = {
            { "archive_workspace", &archive_workspace },
            { "unarchive_workspace", &unarchive_workspace },
            { "delete_workspace_permanently", &delete_workspace_permanently },
        };
        for (auto const& [name, step] : BY_ID) {
            // The function pointer is captured by value, so the stored body does not depend on the
            // loop variable.
            registry.add(name, [step](Call& call) -> Result<Json> {
                auto* state = TV_TRY(db(call));
                auto id = TV_TRY(call.required<std::string>("id"));
                // Comparing the pointer picks the stricter right for the one step that cannot be
                // undone: archive_workspace passes for an owner or an admin,
                // delete_workspace_permanently for the owner alone.
                TV_TRY_VOID(require_role(call, *state, id, step == &delete_workspace_permanently ? Needs::Owner : Needs::OwnerOrAdmin));
                TV_TRY_VOID(step(call.app(), *state, id));
                return nullptr;
            });
        }
        registry.add("nest_workspace", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            auto id = TV_TRY(call.required<std::string>("id"));
            auto parent = TV_TRY(call.optional<std::string>("parentId"));
            // Nesting changes the place of one workspace and the contents of another, so both need
            // the right: moving A under B checks A, then B. Without a parentId only A is checked.
            TV_TRY_VOID(require_role(call, *state, id));
            if (parent)
                TV_TRY_VOID(require_role(call, *state, *parent));
            TV_TRY_VOID(nest_workspace(call.app(), *state, id, parent));
            return nullptr;
        });
        registry.add("list_pending_workspaces", [](Call& call) -> Result<Json> {
            // An array from the start, so that nothing pending is answered as [].
            auto* state = TV_TRY(db(call));
            auto answer = Json::array();
            for (auto const& pending : TV_TRY(list_pending_workspaces(*state)))
                answer.push_back(to_json(pending));
            return answer;
        });
        registry.add("get_archived_roster", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            auto id = TV_TRY(call.required<std::string>("workspaceId"));
            // JSON null tells the caller that no roster is stored; a stored one is returned as a
            // string holding JSON text, not as a nested object.
            return optional_json(TV_TRY(get_archived_roster(*state, id)));
        });
        registry.add("set_archived_roster", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            auto id = TV_TRY(call.required<std::string>("workspaceId"));
            auto roster = TV_TRY(call.required<std::string>("rosterJson"));
            TV_TRY_VOID(set_archived_roster(*state, id, roster));
            return nullptr;
        });
        registry.add("clear_archived_roster", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            auto id = TV_TRY(call.required<std::string>("workspaceId"));
            TV_TRY_VOID(clear_archived_roster(*state, id));
            return nullptr;
        });
    }

    void register_pref_commands(commands::Registry& registry)
    {
        registry.add("get_default_category", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            auto id = TV_TRY(call.required<std::string>("workspaceId"));
            // Null when the workspace has no default category.
            return optional_json(TV_TRY(get_default_category(*state, id)));
        });
        registry.add("set_default_category", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            auto id = TV_TRY(call.required<std::string>("workspaceId"));
            // Optional, so a call without a category reaches the store as an empty optional and is
            // not refused as incomplete.
            auto category = TV_TRY(call.optional<std::string>("categoryId"));
            TV_TRY_VOID(set_default_category(*state, id, category));
            return nullptr;
        });
        registry.add("workspace_auto_share", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            auto id = TV_TRY(call.required<std::string>("id"));
            return Json(TV_TRY(workspace_auto_share(*state, id)));
        });
        registry.add("set_workspace_auto_share", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            auto id = TV_TRY(call.required<std::string>("id"));
            auto enabled = TV_TRY(call.required<bool>("enabled"));
            // Sharing settings affect the other members, so changing them needs the role, while
            // the matching read above does not.
            TV_TRY_VOID(require_role(call, *state, id));
            TV_TRY_VOID(set_workspace_auto_share(*state, id, enabled));
            return nullptr;
        });
        registry.add("workspace_password_sharing", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            auto id = TV_TRY(call.required<std::string>("id"));
            return Json(TV_TRY(workspace_password_sharing(*state, id)));
        });
        registry.add("set_workspace_password_sharing", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            auto id = TV_TRY(call.required<std::string>("id"));
            auto mode = TV_TRY(call.required<std::string>("mode"));
            TV_TRY_VOID(require_role(call, *state, id));
            TV_TRY_VOID(set_workspace_password_sharing(*state, id, mode));
            return nullptr;
        });
        registry.add("home_search", [](Call& call) -> Result<Json> {
            auto* state = TV_TRY(db(call));
            auto query = TV_TRY(call.required<std::string>("q"));
            // The search result is returned as it comes, its errors included.
            return home_search(*state, query);
        });
    }

} // namespace

void add_schema_steps(Schema& schema)
{
    // One step creates both sets of tables, so they share a single place in the schema order. The
    // deletions table follows only when init_db succeeded, and its own result becomes the result
    // of the step.
    schema.add_step(SchemaSlot::Workspaces, [](sql::Connection& connection) -> Result<void> {
        TV_TRY_VOID(init_db(connection));
        return init_deletions_table(connection);
    });
    // Registered as an open repair and not as part of the step above, so it is kept apart from
    // creating the tables.
    schema.add_open_repair(&restore_held_index_merges);
}

// The three groups use different command names and do not depend on each other, so their order is
// free.
void register_module(commands::Registry& registry)
{
    register_record_commands(registry);
    register_lifecycle_commands(registry);
    register_pref_commands(registry);
}

} // namespace tovelin::workspaces
