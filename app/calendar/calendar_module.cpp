/*
 * Connects the calendar to the program's command registry and database schema. A handler reads its
 * arguments from the call, hands them to a calendar function and turns the result into the JSON
 * answer. TV_TRY leaves the handler at the first failure, so an entry is changed only after the
 * whole call has been read. Entry and booking commands are registered here; the planner, summary,
 * handover and project commands are added by functions of their own, called from the same start-up
 * routine.
 */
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
#include <charconv>
#include <chrono>

namespace tovelin::calendar {

namespace {

    using commands::Call;
    using Json = nlohmann::json;

    // The "input" record of create_entry and update_entry; a known key given twice is refused.
    Result<EntryInput> read_input(Call& call)
    {
        // A missing "input" ends the call here; a value that is not an object skips the duplicate
        // check and is left to parse_entry_input to judge.
        auto input = TV_TRY(call.required<Json>("input"));
        if (input.is_object()) {
            // A parsed JSON object holds one value per name, so a repeated field can be seen only
            // in the raw text of the arguments. Without this check one of the two values would be
            // dropped silently.
            if (auto keys = commands::object_keys(call.args_text(), "input"); keys && keys->duplicate)
                return fail(call.shape_message("input", fmt::format("duplicate field `{}`", *keys->duplicate)));
        }
        auto parsed = parse_entry_input(input);
        // The parser's error is plain text; shape_message ties it to the "input" argument, as it
        // does for the duplicate field above.
        if (!parsed)
            return fail(call.shape_message("input", parsed.error()));
        return parsed;
    }

    // A day of the calendar as "YYYY-MM-DD". The listing compares it as text with stored days, so
    // any other text would quietly select the wrong entries.
    bool is_day(std::string_view text)
    {
        // from_chars stops at the first character that is no digit and still reports success, so
        // the end must be compared too: for "1a" it reads 1 and stops before the "a", which is
        // refused.
        auto number = [&](std::size_t at, std::size_t length, int& out) {
            auto end = text.data() + at + length;
            auto [stop, error] = std::from_chars(text.data() + at, end, out);
            return error == std::errc {} && stop == end;
        };
        int year = 0, month = 0, day = 0;
        // The length is tested first because the tests after it read fixed positions up to the
        // tenth character; the short-circuit keeps them off a shorter text.
        if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !number(0, 4, year) || !number(5, 2, month) || !number(8, 2, day))
            return false;
        // Digits in the right places are not yet a date: ok() refuses 2023-02-29 and month 13 but
        // takes 2024-02-29.
        return std::chrono::year_month_day { std::chrono::year(year), std::chrono::month(unsigned(month)), std::chrono::day(unsigned(day)) }.ok();
    }

    // Reads a required day; the error names the key, so the caller learns which end of the range
    // was malformed.
    Result<std::string> read_day(Call const& call, std::string_view key)
    {
        auto day = TV_TRY(call.required<std::string>(key));
        if (!is_day(day))
            return fail(call.shape_message(key, "expected a day as YYYY-MM-DD"));
        return day;
    }

    // Absent optional values are written as null, not left out, so each record has the same seven
    // keys.
    Json invite_json(InviteInfo const& invite)
    {
        return { { "id", invite.id }, { "title", invite.title }, { "startUnix", invite.start_unix ? Json(*invite.start_unix) : Json(nullptr) },
            { "allDay", invite.all_day }, { "away", invite.away },
            { "workspaceId", invite.workspace_id ? Json(*invite.workspace_id) : Json(nullptr) },
            { "createdBy", invite.created_by ? Json(*invite.created_by) : Json(nullptr) } };
    }

    void register_entry_commands(commands::Registry& registry)
    {
        // create_entry gives back the stored entry or an error, and the entry itself is the
        // answer.
        registry.add("create_entry", [](Call& call) -> Result<commands::Answer> {
            auto input = TV_TRY(read_input(call));
            return to_json(TV_TRY(create_entry(call.app(), input)));
        });
        // A year of a busy calendar is tens of thousands of records: written as text directly.
        registry.add_text("list_entries", [](Call& call) -> Result<commands::JsonText> {
            auto* state = TV_TRY(call.state<DbState>("state"));
            ListQuery query;
            query.workspace_id = TV_TRY(call.optional<std::string>("workspaceId"));
            // The range arrives twice, as Unix seconds and as local day texts, and the query
            // carries both forms.
            query.start_unix = TV_TRY(call.required<std::int64_t>("startUnix"));
            query.end_unix = TV_TRY(call.required<std::int64_t>("endUnix"));
            query.start_date = TV_TRY(read_day(call, "startDate"));
            query.end_date = TV_TRY(read_day(call, "endDate"));
            // A filter that is not given stays an empty optional, which the query keeps distinct
            // from a list with no elements.
            query.types = TV_TRY(call.optional<std::vector<std::string>>("types"));
            query.tag_ids = TV_TRY(call.optional<std::vector<std::string>>("tagIds"));
            query.category_ids = TV_TRY(call.optional<std::vector<std::string>>("categoryIds"));
            query.include_subs = TV_TRY(call.optional<bool>("includeSubs"));
            // "grid": what a calendar grid draws of each row; the whole record is read when opened.
            auto keys = EntryKeys::All;
            // A missing "fields" and "all" both leave every key in; any other word but "grid" is
            // an error, not a silent fallback to the full record.
            if (auto fields = TV_TRY(call.optional<std::string>("fields"))) {
                if (*fields == "grid")
                    keys = EntryKeys::Grid;
                else if (*fields != "all")
                    return fail(call.shape_message("fields", "expected \"all\" or \"grid\""));
            }
            // The keys shape only the text that is written; the query and its rows are the same
            // for both forms.
            return commands::JsonText { to_json_text(TV_TRY(list_entries(*state, query)), keys) };
        });
        registry.add("update_entry", [](Call& call) -> Result<commands::Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto input = TV_TRY(read_input(call));
            // Scope and occurrence are passed on as optionals; this handler neither checks the
            // scope's wording nor requires the two together.
            auto scope = TV_TRY(call.optional<std::string>("editScope"));
            auto occurrence = TV_TRY(call.optional<std::int64_t>("occurrenceUnix"));
            return to_json(TV_TRY(update_entry(call.app(), id, input, scope, occurrence)));
        });
        registry.add("delete_entry", [](Call& call) -> Result<commands::Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto scope = TV_TRY(call.optional<std::string>("editScope"));
            auto occurrence = TV_TRY(call.optional<std::int64_t>("occurrenceUnix"));
            // A successful delete has nothing to report, so the answer is null; a failure leaves
            // through the macro before that line.
            TV_TRY_VOID(delete_entry(call.app(), id, scope, occurrence));
            return Json(nullptr);
        });
        registry.add("complete_entry", [](Call& call) -> Result<commands::Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto done = TV_TRY(call.required<bool>("done"));
            auto occurrence = TV_TRY(call.optional<std::int64_t>("occurrenceUnix"));
            TV_TRY_VOID(complete_entry(call.app(), id, done, occurrence));
            return Json(nullptr);
        });
        registry.add("list_due_entries", [](Call& call) -> Result<commands::Answer> {
            auto workspace = TV_TRY(call.optional<std::string>("workspaceId"));
            auto subs = TV_TRY(call.optional<bool>("includeSubs"));
            // A missing includeSubs means false here, while list_entries passes the empty optional
            // on.
            return to_json(TV_TRY(list_due_entries(call.app(), workspace, subs.value_or(false))));
        });
        registry.add("calendar_due_counts", [](Call& call) -> Result<commands::Answer> {
            auto out = commands::Answer::array();
            // One record per count; a count that belongs to no workspace carries a null
            // workspaceId.
            for (auto const& count : TV_TRY(calendar_due_counts(call.app())))
                out.push_back(commands::Answer { { "workspaceId", count.workspace_id ? Json(*count.workspace_id) : Json(nullptr) }, { "count", count.count } });
            return out;
        });
        registry.add("list_invites", [](Call& call) -> Result<commands::Answer> {
            auto out = Json::array();
            for (auto const& invite : TV_TRY(list_invites(call.app())))
                out.push_back(invite_json(invite));
            return out;
        });
        registry.add("respond_invite", [](Call& call) -> Result<commands::Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto accept = TV_TRY(call.required<bool>("accept"));
            TV_TRY_VOID(respond_invite(call.app(), id, accept));
            return Json(nullptr);
        });
        registry.add("add_entry_log", [](Call& call) -> Result<commands::Answer> {
            auto entry = TV_TRY(call.required<std::string>("entryId"));
            auto text = TV_TRY(call.required<std::string>("text"));
            TV_TRY_VOID(add_entry_log(call.app(), entry, text));
            return Json(nullptr);
        });
        registry.add("list_entry_log", [](Call& call) -> Result<commands::Answer> {
            auto entry = TV_TRY(call.required<std::string>("entryId"));
            // The log already comes back as a JSON array, so its value or error passes through
            // unchanged.
            return list_entry_log(call.app(), entry);
        });
    }

    // All of these but booking_base are relayed by booking_request, and the service's JSON reply
    // is the answer.
    void register_booking_commands(commands::Registry& registry)
    {
        registry.add("booking_base", [](Call& call) -> Result<commands::Answer> { return Json(booking_base(call.app())); });
        registry.add("booking_widgets_list",
            [](Call& call) -> Result<commands::Answer> { return booking_request(call.app(), "GET", "/v1/booking-widgets", std::nullopt); });
        registry.add("booking_widget_create", [](Call& call) -> Result<commands::Answer> {
            // The record goes out as received; unlike read_input, nothing here looks at its
            // fields.
            auto input = TV_TRY(call.required<Json>("input"));
            return booking_request(call.app(), "POST", "/v1/booking-widgets", input);
        });
        registry.add("booking_widget_update", [](Call& call) -> Result<commands::Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            auto input = TV_TRY(call.required<Json>("input"));
            // The id goes through booking_widget_path, so a slash inside it stays part of one path
            // segment.
            return booking_request(call.app(), "PUT", booking_widget_path(id), input);
        });
        registry.add("booking_widget_delete", [](Call& call) -> Result<commands::Answer> {
            auto id = TV_TRY(call.required<std::string>("id"));
            return booking_request(call.app(), "DELETE", booking_widget_path(id), std::nullopt);
        });
        registry.add("booking_widgets_identity_refresh", [](Call& call) -> Result<commands::Answer> {
            auto identity = TV_TRY(call.required<Json>("identity"));
            return booking_request(call.app(), "POST", "/v1/booking-widgets/identity", identity);
        });
    }

} // namespace

// Passes the address of init_calendar under the calendar's slot; the function is not called here.
void add_schema_steps(Schema& schema)
{
    schema.add_step(SchemaSlot::Calendar, &init_calendar);
}

void register_module(commands::Registry& registry)
{
    // With fatal errors on, libical aborts the process when it meets an error; with 0 it records
    // the error and returns. The setting is global to the library, so it is made before any
    // command is registered.
    icalerror_set_errors_are_fatal(0);
    register_entry_commands(registry);
    register_booking_commands(registry);
    register_planner_commands(registry);
    register_summary_commands(registry);
    register_handover_commands(registry);
    register_project_commands(registry);
}

} // namespace tovelin::calendar
