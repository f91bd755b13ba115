/*
 * Connects named commands to the calendar functions that do the work. Each handler reads its
 * arguments from the Call in turn, hands them to one function together with the App, and turns the
 * result into JSON. The first argument that is missing or of the wrong type ends the handler with
 * an error, so the calendar function isn't reached and nothing has changed. Handlers capture
 * nothing and keep no state between calls. Commands that have nothing to report answer with JSON
 * null.
 */
#include "calendar/calendar_board.h"
#include "calendar/calendar_projects.h"
#include "calendar/calendar_tags.h"
#include "calendar/calendar_task_time.h"
#include "core/commands.h"

#include <fmt/format.h>

// The commands of projects, board columns, the board, colour tags and task time.
namespace tovelin::calendar {

namespace {

    using commands::Call;
    using Json = nlohmann::json;

    // The "input" record of create_project and update_project; a known key given twice is refused.
    Result<ProjectInput> read_project_input(Call& call)
    {
        auto input = TV_TRY(call.required<Json>("input"));
        // A parsed JSON object holds one value per key, so a repeated key can only be seen in the
        // raw argument text. An array has no keys and skips this check. If the raw text yields no
        // key list, parsing goes on without it.
        if (input.is_object()) {
            if (auto keys = commands::object_keys(call.args_text(), "input"); keys && keys->duplicate)
                return fail(call.shape_message("input", fmt::format("duplicate field `{}`", *keys->duplicate)));
        }
        auto parsed = parse_project_input(input);
        // The parser knows nothing of the command around it, so its message is wrapped here to
        // name the "input" argument.
        if (!parsed)
            return fail(call.shape_message("input", parsed.error()));
        return parsed;
    }

    // Works for any type that has a to_json overload, here projects and tags. It starts from an
    // explicit array, so an empty list is answered as [] and not as null.
    template<typename T>
    commands::Answer list_json(std::vector<T> const& items)
    {
        auto out = commands::Answer::array();
        for (auto const& item : items)
            out.push_back(commands::Answer(to_json(item)));
        return out;
    }

    void register_projects(commands::Registry& registry)
    {
        registry.add("create_project", [](Call& call) -> Result<commands::Answer> {
            // A bad record is refused here, before create_project takes the lock or opens its
            // transaction.
            auto input = TV_TRY(read_project_input(call));
            return to_json(TV_TRY(create_project(call.app(), input)));
        });
        registry.add("update_project", [](Call& call) -> Result<commands::Answer> {
            // Arguments are checked in the order they are read: with both a missing id and a bad
            // input, the caller hears about the id.
            auto id = TV_TRY(call.required<std::string>("id"));
            auto input = TV_TRY(read_project_input(call));
            return to_json(TV_TRY(update_project(call.app(), id, input)));
        });
        registry.add("archive_project", [](Call& call) -> Result<commands::Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            // One command serves both directions: true archives the project, false brings it back.
            // The flag is required, so leaving it out is an error and not a silent choice.
            auto archived = TV_TRY(call.required<bool>("archived"));
            TV_TRY_VOID(archive_project(call.app(), id, archived));
            return Json(nullptr);
        });
        registry.add("delete_project", [](Call& call) -> Result<commands::Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            TV_TRY_VOID(delete_project(call.app(), id));
            return Json(nullptr);
        });
        registry.add("list_projects", [](Call& call) -> Result<commands::Answer> {
            // Without a workspaceId the list covers the projects of all workspaces as well as the
            // personal ones. Without includeArchived, archived projects are left out.
            auto workspace = TV_TRY(call.optional<std::string>("workspaceId"));
            auto archived = TV_TRY(call.optional<bool>("includeArchived"));
            return list_json(TV_TRY(list_projects(call.app(), workspace, archived.value_or(false))));
        });
    }

    // Column commands name a column by its own id; only create_status and list_board take the
    // project's id.
    void register_board(commands::Registry& registry)
    {
        registry.add("create_status", [](Call& call) -> Result<commands::Answer> {
            auto project = TV_TRY(call.required<std::string>("projectId"));
            auto name = TV_TRY(call.required<std::string>("name"));
            return to_json(TV_TRY(create_status(call.app(), project, name)));
        });
        registry.add("update_status", [](Call& call) -> Result<commands::Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            // Each of these may be missing and is then passed on as an empty optional, so
            // update_status can tell "not given" from a value such as false.
            auto name = TV_TRY(call.optional<std::string>("name"));
            auto done = TV_TRY(call.optional<bool>("isDone"));
            auto colour = TV_TRY(call.optional<std::string>("colour"));
            TV_TRY_VOID(update_status(call.app(), id, name, done, colour));
            return Json(nullptr);
        });
        registry.add("delete_status", [](Call& call) -> Result<commands::Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            // The column that takes over is optional; the choice of what happens without one is
            // left to delete_status.
            auto reassign = TV_TRY(call.optional<std::string>("reassignTo"));
            TV_TRY_VOID(delete_status(call.app(), id, reassign));
            return Json(nullptr);
        });
        registry.add("reorder_statuses", [](Call& call) -> Result<commands::Answer> {
            // The order is carried by the position of the ids in the array; no sort numbers are
            // sent.
            auto ids = TV_TRY(call.required<std::vector<std::string>>("orderedIds"));
            TV_TRY_VOID(reorder_statuses(call.app(), ids));
            return Json(nullptr);
        });
        registry.add("list_board", [](Call& call) -> Result<commands::Answer> {
            auto project = TV_TRY(call.required<std::string>("projectId"));
            return to_json(TV_TRY(list_board(call.app(), project)));
        });
        registry.add("move_card", [](Call& call) -> Result<commands::Answer> {
            auto entry = TV_TRY(call.required<std::string>("entryId"));
            auto status = TV_TRY(call.required<std::string>("statusId"));
            // An optional position: without it move_card gets an empty value and not 0, which
            // would be a real sort position.
            auto order = TV_TRY(call.optional<double>("sortOrder"));
            TV_TRY_VOID(move_card(call.app(), entry, status, order));
            return Json(nullptr);
        });
    }

    void register_tags(commands::Registry& registry)
    {
        registry.add("list_tags", [](Call& call) -> Result<commands::Answer> { return list_json(TV_TRY(list_tags(call.app()))); });
        registry.add("create_tag", [](Call& call) -> Result<commands::Answer> {
            auto name = TV_TRY(call.required<std::string>("name"));
            auto colour = TV_TRY(call.required<std::string>("colour"));
            return to_json(TV_TRY(create_tag(call.app(), name, colour)));
        });
        registry.add("update_tag", [](Call& call) -> Result<commands::Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            // Unlike update_status, name and colour are both required, so a change of one must
            // send the other along too.
            auto name = TV_TRY(call.required<std::string>("name"));
            auto colour = TV_TRY(call.required<std::string>("colour"));
            TV_TRY_VOID(update_tag(call.app(), id, name, colour));
            return Json(nullptr);
        });
        registry.add("delete_tag", [](Call& call) -> Result<commands::Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            TV_TRY_VOID(delete_tag(call.app(), id));
            return Json(nullptr);
        });
        registry.add("set_entry_tags", [](Call& call) -> Result<commands::Answer> {
            auto entry = TV_TRY(call.required<std::string>("entryId"));
            auto tags = TV_TRY(call.required<std::vector<std::string>>("tagIds"));
            TV_TRY_VOID(set_entry_tags(call.app(), entry, tags));
            return Json(nullptr);
        });
    }

    void register_task_time(commands::Registry& registry)
    {
        registry.add("start_task", [](Call& call) -> Result<commands::Answer> {
            auto entry = TV_TRY(call.required<std::string>("entryId"));
            TV_TRY_VOID(start_task(call.app(), entry));
            return Json(nullptr);
        });
        registry.add("task_actual_minutes", [](Call& call) -> Result<commands::Answer> {
            auto entry = TV_TRY(call.required<std::string>("entryId"));
            // The value is the whole answer, with no record around it.
            return Json(TV_TRY(task_actual_minutes(call.app(), entry)));
        });
    }

} // namespace

// The single entry point of this code; the four helpers above are local to it. They only add
// handlers to the registry. The App is taken from each Call when a command runs, so registering
// needs no open database.
void register_project_commands(commands::Registry& registry)
{
    register_projects(registry);
    register_board(registry);
    register_tags(registry);
    register_task_time(registry);
}

} // namespace tovelin::calendar
