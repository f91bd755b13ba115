#include "calendar/calendar_module.h"

#include "calendar/calendar_due.h"
#include "calendar/calendar_edits.h"
#include "calendar/calendar_entries.h"
#include "calendar/calendar_handover.h"
#include "calendar/calendar_listing.h"
#include "calendar/calendar_people.h"
#include "calendar/calendar_planner.h"
#include "calendar/calendar_projects.h"
#include "calendar/calendar_schema.h"
#include "calendar/calendar_summaries.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"

#include <fmt/format.h>
#include <libical/ical.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace tovelin::calendar {

namespace {

    using commands::Call;
    using Json = nlohmann::json;
    using workspace_store::DbState;

    // The "input" record of create_entry and update_entry; a known key given twice is refused.
    Result<EntryInput> read_input(Call& call)
    {
        auto input = TV_TRY(call.required<Json>("input"));
        if (input.is_object()) {
            if (auto keys = commands::object_keys(call.args_text(), "input"); keys && keys->duplicate)
                return fail(call.shape_message("input", fmt::format("duplicate field `{}`", *keys->duplicate)));
        }
        auto parsed = parse_entry_input(input);
        if (!parsed)
            return fail(call.shape_message("input", parsed.error()));
        return parsed;
    }

    Json invite_json(InviteInfo const& invite)
    {
        return { { "id", invite.id }, { "title", invite.title }, { "startUnix", invite.start_unix ? Json(*invite.start_unix) : Json(nullptr) },
            { "allDay", invite.all_day }, { "away", invite.away },
            { "workspaceId", invite.workspace_id ? Json(*invite.workspace_id) : Json(nullptr) },
            { "createdBy", invite.created_by ? Json(*invite.created_by) : Json(nullptr) } };
    }

    void register_entry_commands()
    {
        commands::register_command("create_entry", [](Call& call) -> Result<Json> {
            auto input = TV_TRY(read_input(call));
            return to_json(TV_TRY(create_entry(call.app(), input)));
        });
        // A year of a busy calendar is tens of thousands of records: written as text directly.
        commands::register_text_command("list_entries", [](Call& call) -> Result<commands::JsonText> {
            auto* state = TV_TRY(call.state<DbState>("state"));
            ListQuery query;
            query.workspace_id = TV_TRY(call.optional<std::string>("workspaceId"));
            query.start_unix = TV_TRY(call.required<std::int64_t>("startUnix"));
            query.end_unix = TV_TRY(call.required<std::int64_t>("endUnix"));
            query.start_date = TV_TRY(call.required<std::string>("startDate"));
            query.end_date = TV_TRY(call.required<std::string>("endDate"));
            query.types = TV_TRY(call.optional<std::vector<std::string>>("types"));
            query.tag_ids = TV_TRY(call.optional<std::vector<std::string>>("tagIds"));
            query.category_ids = TV_TRY(call.optional<std::vector<std::string>>("categoryIds"));
            query.include_subs = TV_TRY(call.optional<bool>("includeSubs"));
            return commands::JsonText { to_json_text(TV_TRY(list_entries(*state, query))) };
        });
        commands::register_command("update_entry", [](Call& call) -> Result<Json> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto input = TV_TRY(read_input(call));
            auto scope = TV_TRY(call.optional<std::string>("editScope"));
            auto occurrence = TV_TRY(call.optional<std::int64_t>("occurrenceUnix"));
            return to_json(TV_TRY(update_entry(call.app(), id, input, scope, occurrence)));
        });
        commands::register_command("delete_entry", [](Call& call) -> Result<Json> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto scope = TV_TRY(call.optional<std::string>("editScope"));
            auto occurrence = TV_TRY(call.optional<std::int64_t>("occurrenceUnix"));
            TV_TRY_VOID(delete_entry(call.app(), id, scope, occurrence));
            return Json(nullptr);
        });
        commands::register_command("complete_entry", [](Call& call) -> Result<Json> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto done = TV_TRY(call.required<bool>("done"));
            auto occurrence = TV_TRY(call.optional<std::int64_t>("occurrenceUnix"));
            TV_TRY_VOID(complete_entry(call.app(), id, done, occurrence));
            return Json(nullptr);
        });
        commands::register_command("list_due_entries", [](Call& call) -> Result<Json> {
            auto workspace = TV_TRY(call.optional<std::string>("workspaceId"));
            auto subs = TV_TRY(call.optional<bool>("includeSubs"));
            return to_json(TV_TRY(list_due_entries(call.app(), workspace, subs.value_or(false))));
        });
        commands::register_command("calendar_due_counts", [](Call& call) -> Result<Json> {
            auto out = Json::array();
            for (auto const& count : TV_TRY(calendar_due_counts(call.app())))
                out.push_back({ { "workspaceId", count.workspace_id ? Json(*count.workspace_id) : Json(nullptr) }, { "count", count.count } });
            return out;
        });
        commands::register_command("list_invites", [](Call& call) -> Result<Json> {
            auto out = Json::array();
            for (auto const& invite : TV_TRY(list_invites(call.app())))
                out.push_back(invite_json(invite));
            return out;
        });
        commands::register_command("respond_invite", [](Call& call) -> Result<Json> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto accept = TV_TRY(call.required<bool>("accept"));
            TV_TRY_VOID(respond_invite(call.app(), id, accept));
            return Json(nullptr);
        });
        commands::register_command("add_entry_log", [](Call& call) -> Result<Json> {
            auto entry = TV_TRY(call.required<std::string>("entryId"));
            auto text = TV_TRY(call.required<std::string>("text"));
            TV_TRY_VOID(add_entry_log(call.app(), entry, text));
            return Json(nullptr);
        });
        commands::register_command("list_entry_log", [](Call& call) -> Result<Json> {
            auto entry = TV_TRY(call.required<std::string>("entryId"));
            return list_entry_log(call.app(), entry);
        });
    }

    void register_booking_commands()
    {
        commands::register_command("booking_base", [](Call& call) -> Result<Json> { return Json(booking_base(call.app())); });
        commands::register_command("booking_widgets_list",
            [](Call& call) -> Result<Json> { return booking_request(call.app(), "GET", "/v1/booking-widgets", std::nullopt); });
        commands::register_command("booking_widget_create", [](Call& call) -> Result<Json> {
            auto input = TV_TRY(call.required<Json>("input"));
            return booking_request(call.app(), "POST", "/v1/booking-widgets", input);
        });
        commands::register_command("booking_widget_update", [](Call& call) -> Result<Json> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto input = TV_TRY(call.required<Json>("input"));
            return booking_request(call.app(), "PUT", booking_widget_path(id), input);
        });
        commands::register_command("booking_widget_delete", [](Call& call) -> Result<Json> {
            auto id = TV_TRY(call.required<std::string>("id"));
            return booking_request(call.app(), "DELETE", booking_widget_path(id), std::nullopt);
        });
        commands::register_command("booking_widgets_identity_refresh", [](Call& call) -> Result<Json> {
            auto identity = TV_TRY(call.required<Json>("identity"));
            return booking_request(call.app(), "POST", "/v1/booking-widgets/identity", identity);
        });
    }

} // namespace

void register_module()
{
    // Once per process: command bodies and schema steps are code, the same for every App.
    static std::once_flag once;
    std::call_once(once, [] {
        icalerror_set_errors_are_fatal(0);
        workspace_store::register_schema_step(workspace_store::SchemaSlot::Calendar, &init_calendar);
    });
    register_entry_commands();
    register_booking_commands();
    register_planner_commands();
    register_summary_commands();
    register_handover_commands();
    register_project_commands();
}

} // namespace tovelin::calendar
