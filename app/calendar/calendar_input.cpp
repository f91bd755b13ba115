/*
 * Turns a JSON value into an EntryInput, taking either an object by key or an array by position. A
 * table gives each field's key and accepted shape, a switch gives the member at the same index,
 * and one reader checks the value and stores it. The first value that does not fit ends the parse
 * with a message naming its key. Meaning is not checked here: an empty title or an end before its
 * start passes.
 */
#include "calendar/calendar_entries.h"

#include "core/commands.h"

#include <fmt/format.h>

#include <array>
#include <functional>
#include <limits>
#include <variant>

// The reader of EntryInput: shapes only, by key or by position.
namespace tovelin::calendar {

namespace {

    using Json = nlohmann::json;

    // The shapes with Opt in their name accept null and store an absent value; the others refuse
    // null. A field's shape must agree with the pointer type target returns for it, since std::get
    // throws on a mismatch.
    enum class Shape { OptText, Text, OptInt, Bool, Tags, OptList };

    struct Field {
        char const* key;
        Shape shape;
    };

    // The order is a contract: it is the position in the array form and also the index target
    // switches on. A new field needs its row here, its case there, the array size and the number
    // written in the length message.
    constexpr std::array<Field, 26> FIELDS = { {
        { "workspaceId", Shape::OptText },
        { "type", Shape::Text },
        { "title", Shape::Text },
        { "notes", Shape::OptText },
        { "categoryId", Shape::OptText },
        { "projectId", Shape::OptText },
        { "statusId", Shape::OptText },
        { "startUnix", Shape::OptInt },
        { "endUnix", Shape::OptInt },
        { "allDay", Shape::Bool },
        { "away", Shape::Bool },
        { "bufferBeforeMinutes", Shape::OptInt },
        { "bufferAfterMinutes", Shape::OptInt },
        { "attachments", Shape::OptText },
        { "colour", Shape::OptText },
        { "estimateMinutes", Shape::OptInt },
        { "plannedDate", Shape::OptText },
        { "priority", Shape::OptInt },
        { "dueUnix", Shape::OptInt },
        { "remindOffsetMinutes", Shape::OptInt },
        { "tz", Shape::OptText },
        { "recurrenceRule", Shape::OptText },
        { "isMilestone", Shape::Bool },
        { "tagIds", Shape::Tags },
        { "attendees", Shape::OptList },
        { "assigneeUserId", Shape::OptText },
    } };

    using Target = std::variant<OptText*, std::string*, OptInt*, bool*, std::vector<std::string>*, std::optional<std::vector<std::string>>*>;

    // Returns a pointer into the caller's struct, valid as long as that struct lives. The default
    // case serves index 25, the last row of the table.
    Target target(EntryInput& in, std::size_t index)
    {
        switch (index) {
        case 0: return &in.workspace_id;
        case 1: return &in.type;
        case 2: return &in.title;
        case 3: return &in.notes;
        case 4: return &in.category_id;
        case 5: return &in.project_id;
        case 6: return &in.status_id;
        case 7: return &in.start_unix;
        case 8: return &in.end_unix;
        case 9: return &in.all_day;
        case 10: return &in.away;
        case 11: return &in.buffer_before_minutes;
        case 12: return &in.buffer_after_minutes;
        case 13: return &in.attachments;
        case 14: return &in.colour;
        case 15: return &in.estimate_minutes;
        case 16: return &in.planned_date;
        case 17: return &in.priority;
        case 18: return &in.due_unix;
        case 19: return &in.remind_offset_minutes;
        case 20: return &in.tz;
        case 21: return &in.recurrence_rule;
        case 22: return &in.is_milestone;
        case 23: return &in.tag_ids;
        case 24: return &in.attendees;
        default: return &in.assignee_user_id;
        }
    }

    // Strict, in that one item that is not text fails the whole list and the message describes
    // that item. An empty array is accepted and gives an empty list.
    Result<std::vector<std::string>> strings(Json const& value)
    {
        if (!value.is_array())
            return fail(commands::describe_mismatch(value, "a sequence"));
        std::vector<std::string> out;
        for (auto const& item : value) {
            if (!item.is_string())
                return fail(commands::describe_mismatch(item, "a string"));
            out.push_back(item.get<std::string>());
        }
        return out;
    }

    Result<std::int64_t> whole(Json const& value)
    {
        // The JSON library can hold a whole number as unsigned 64-bit, and reading a large one as
        // signed would change its value. So 9223372036854775807 passes and 9223372036854775808 is
        // refused before the conversion.
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return fail(fmt::format("invalid value: integer `{}`, expected i64", value.get<std::uint64_t>()));
        // Holds for signed and unsigned whole numbers alike, but not for a number stored as
        // floating point, so 5.0 is refused.
        if (!value.is_number_integer())
            return fail(commands::describe_mismatch(value, "i64"));
        return value.get<std::int64_t>();
    }

    // The shape picks both the check and the variant member to write through. On a mismatch the
    // function returns before assigning, so the target keeps its earlier value.
    Result<void> read(Json const& value, Field const& field, Target into)
    {
        switch (field.shape) {
        case Shape::Text:
            if (!value.is_string())
                return fail(commands::describe_mismatch(value, "a string"));
            *std::get<std::string*>(into) = value.get<std::string>();
            return {};
        case Shape::OptText:
            if (value.is_null())
                *std::get<OptText*>(into) = std::nullopt;
            else if (value.is_string())
                *std::get<OptText*>(into) = value.get<std::string>();
            else
                return fail(commands::describe_mismatch(value, "a string"));
            return {};
        case Shape::OptInt:
            if (value.is_null())
                *std::get<OptInt*>(into) = std::nullopt;
            else
                *std::get<OptInt*>(into) = TV_TRY(whole(value));
            return {};
        case Shape::Bool:
            if (!value.is_boolean())
                return fail(commands::describe_mismatch(value, "a boolean"));
            *std::get<bool*>(into) = value.get<bool>();
            return {};
        // Null is not an array, so a null tag list is an error, while leaving the key out of an
        // object is allowed.
        case Shape::Tags: *std::get<std::vector<std::string>*>(into) = TV_TRY(strings(value)); return {};
        case Shape::OptList:
            // Null and an empty array stay distinct: the first stores no list, the second a list
            // without items.
            if (value.is_null())
                *std::get<std::optional<std::vector<std::string>>*>(into) = std::nullopt;
            else
                *std::get<std::optional<std::vector<std::string>>*>(into) = TV_TRY(strings(value));
            return {};
        }
        return {};
    }

} // namespace

Result<EntryInput> parse_entry_input(Json const& input)
{
    EntryInput parsed;
    if (input.is_array()) {
        // The array form has no optional tail: it must hold exactly as many items as the table,
        // with null in the places of absent optional values.
        if (input.size() < FIELDS.size())
            return fail(fmt::format("invalid length {}, expected struct EntryInput with 26 elements", input.size()));
        if (input.size() > FIELDS.size())
            return fail(fmt::format("invalid length {}, expected fewer elements in array", input.size()));
        for (std::size_t i = 0; i < FIELDS.size(); ++i) {
            auto done = read(input[i], FIELDS[i], target(parsed, i));
            if (!done)
                return fail(fmt::format("{} (`{}`)", done.error(), FIELDS[i].key));
        }
        return parsed;
    }
    if (!input.is_object())
        return fail(commands::describe_mismatch(input, "struct EntryInput"));
    // The loop walks the table and not the object, so unknown keys are ignored and, with several
    // bad fields, the one earliest in the table is reported.
    for (std::size_t i = 0; i < FIELDS.size(); ++i) {
        auto found = input.find(FIELDS[i].key);
        if (found == input.end()) {
            // Only type and title have the Text shape, so only they must be present. Any other
            // missing key leaves the member at the value EntryInput starts with.
            if (FIELDS[i].shape == Shape::Text)
                return fail(fmt::format("missing field `{}`", FIELDS[i].key));
            continue;
        }
        auto done = read(*found, FIELDS[i], target(parsed, i));
        if (!done)
            return fail(fmt::format("{} for `{}`", done.error(), FIELDS[i].key));
    }
    return parsed;
}

} // namespace tovelin::calendar
