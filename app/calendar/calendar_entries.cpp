/*
 * Turns rows of the calendar_entries table into entry records, writes those records as JSON, and
 * inserts and fetches single entries. A statement that selects ENTRY_COLS first is stepped by one
 * of the collectors or by fetch_entry, and row_to_entry maps its columns by position into a
 * record. From there each_field walks the record once per output and hands its keys and values
 * either to the tree builder or to the text writer, so both give the same fields in the same
 * order. A new entry passes its title, workspace and write checks, is inserted and read back under
 * one database lock, and is announced after that lock is released.
 */
#include "calendar/calendar_entries.h"

#include "calendar/calendar_zone.h"
#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/field_bounds.h"
#include "sync/member_writes.h"
#include "sync/sync_session.h"
#include "workspaces/workspace_store_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tovelin::calendar {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// The position of a name here is the index row_to_entry reads, from id at 0 to ical_uid at 40.
// Inserting or moving a name shifts the indexes after it, so a new column belongs at the end,
// together with a new read there and a higher ENTRY_COL_COUNT. Callers may select further columns
// after these.
char const* const ENTRY_COLS
    = "id, workspace_id, type, title, notes, category_id, project_id, status_id, assignee_user_id, start_unix, end_unix, all_day, "
      "estimate_minutes, planned_date, due_unix, remind_offset_minutes, completed_at, sort_order, tz, recurrence_rule, priority, "
      "first_planned_date, defer_count, is_milestone, away, colour, created_by, attendees, deal_id, attendee_emails, started_at_unix, "
      "buffer_before_minutes, buffer_after_minutes, today_bite_minutes, done_minutes, attachments, external_origin, external_provider, "
      "is_organizer, prov_series, ical_uid";

namespace {

    Json opt(OptInt const& value) { return value ? Json(*value) : Json(nullptr); }
    Json opt(std::optional<std::vector<std::string>> const& value) { return value ? Json(*value) : Json(nullptr); }

    // Readers by storage class: a value of another class is the column's read error.
    Result<std::string> text_at(sql::Statement& row, int column)
    {
        if (row.column_type(column) != sql::ColumnType::Text)
            return fail(row.column_type_error(column));
        return row.column_text(column);
    }
    // NULL is the one non-text value that is accepted; a number or a blob still fails, so a
    // wrongly typed column is not mistaken for an absent one.
    Result<OptText> opt_text_at(sql::Statement& row, int column)
    {
        if (row.column_is_null(column))
            return OptText {};
        return OptText(TV_TRY(text_at(row, column)));
    }
    Result<std::int64_t> int_at(sql::Statement& row, int column)
    {
        if (row.column_type(column) != sql::ColumnType::Integer)
            return fail(row.column_type_error(column));
        return row.column_i64(column);
    }
    Result<OptInt> opt_int_at(sql::Statement& row, int column)
    {
        if (row.column_is_null(column))
            return OptInt {};
        return OptInt(TV_TRY(int_at(row, column)));
    }
    // Integers are accepted too, since a whole number may be stored as one: a stored 3 is read as
    // 3.0.
    Result<double> real_at(sql::Statement& row, int column)
    {
        auto type = row.column_type(column);
        if (type != sql::ColumnType::Integer && type != sql::ColumnType::Float)
            return fail(row.column_type_error(column));
        return row.column_double(column);
    }

    // Reads a JSON array of strings. Malformed JSON comes back as a discarded value instead of an
    // exception, so it fails the array test like an object or a number does. One item that is not
    // a string drops the whole list: ["a", 1] gives none, while [] gives an empty list, which is
    // not the same as none.
    std::optional<std::vector<std::string>> string_array(OptText const& text)
    {
        if (!text)
            return std::nullopt;
        auto parsed = Json::parse(*text, nullptr, false);
        if (!parsed.is_array())
            return std::nullopt;
        std::vector<std::string> out;
        for (auto const& item : parsed) {
            if (!item.is_string())
                return std::nullopt;
            out.push_back(item.get<std::string>());
        }
        return out;
    }

    // Rounds to the nearest whole number, so 2.5 gives 3 and -2.5 gives -3. The limits are tested
    // before the cast because converting a double outside the integer's range is undefined
    // behaviour; the upper bound is 2^63, one more than the largest value that fits. NaN would
    // pass both comparisons, so it is answered first.
    std::int64_t round_clamped(double value)
    {
        if (std::isnan(value))
            return 0;
        auto rounded = std::round(value); // halves away from zero
        if (rounded >= 9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::max();
        if (rounded <= -9.2233720368547758e18)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(rounded);
    }

    // Accepts an optional sign and then ASCII digits to the end of the text. Empty text, a bare
    // sign, any other character or a value out of range gives false and leaves `out` untouched.
    bool parse_whole(std::string_view text, std::int64_t& out)
    {
        std::string_view digits = text;
        bool negative = false;
        if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
            negative = digits.front() == '-';
            digits.remove_prefix(1);
        }
        if (digits.empty())
            return false;
        // Accumulated as a negative number, whose range reaches the minimum.
        std::int64_t value = 0;
        constexpr auto lowest = std::numeric_limits<std::int64_t>::min();
        for (char c : digits) {
            if (c < '0' || c > '9')
                return false;
            // Tests for overflow before multiplying. Division truncates toward zero, which gives
            // the exact bound for negative numbers: for the digit 8 the bound is
            // -922337203685477580, and that value goes on to become the minimum itself; for the
            // digit 9 the bound is -922337203685477579, so the same value is refused.
            if (value < (lowest + (c - '0')) / 10)
                return false;
            value = value * 10 - (c - '0');
        }
        // The minimum has no positive counterpart, so an unsigned 9223372036854775808 must be
        // refused before the negation below would overflow.
        if (!negative && value == lowest)
            return false;
        out = negative ? value : -value;
        return true;
    }

    // Succeeds when strtod consumes the whole text: 1.5e3 passes, 12abc stops at the a and fails.
    // The copy is needed because strtod wants a terminated string, which a view does not promise.
    bool parse_float(std::string_view text, double& out)
    {
        if (text.empty())
            return false;
        std::string copy(text);
        // strtod also reads hexadecimal forms, which a decimal number never has.
        if (copy.find_first_of("xX") != std::string::npos)
            return false;
        char* end = nullptr;
        out = std::strtod(copy.c_str(), &end);
        return end == copy.c_str() + copy.size();
    }

    // Reads exactly two ASCII digits at `at`. The length is tested first, so a position too near
    // the end gives false instead of reading past the text.
    bool two(std::string_view text, std::size_t at, int& out)
    {
        if (at + 2 > text.size() || text[at] < '0' || text[at] > '9' || text[at + 1] < '0' || text[at + 1] > '9')
            return false;
        out = (text[at] - '0') * 10 + (text[at + 1] - '0');
        return true;
    }

    // "YYYY-MM-DD?HH:MM:SS" at the start of the text, as UTC seconds; the rest is left in `rest`.
    bool parse_date_time(std::string_view text, char separator_lower, char separator_upper, std::int64_t& out, std::string_view& rest)
    {
        // The length test has to come first: the separators are read at fixed positions up to 16
        // and the seconds end at 18. The caller chooses which characters may stand at position 10
        // between date and time.
        if (text.size() < 19 || text[4] != '-' || text[7] != '-' || (text[10] != separator_lower && text[10] != separator_upper) || text[13] != ':'
            || text[16] != ':')
            return false;
        int century = 0, year_low = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
        if (!two(text, 0, century) || !two(text, 2, year_low) || !two(text, 5, month) || !two(text, 8, day) || !two(text, 11, hour)
            || !two(text, 14, minute) || !two(text, 17, second))
            return false;
        // A second of 60 is let through for leap seconds and counted as 59 below, so 23:59:60
        // gives the same instant as 23:59:59.
        if (hour > 23 || minute > 59 || second > 60)
            return false;
        auto instant = from_wall("UTC", WallTime { century * 100 + year_low, unsigned(month), unsigned(day), 0, 0, 0 });
        if (!instant)
            return false;
        // from_wall was given midnight in UTC, so the time of day is added here as plain seconds:
        // 01:02:03 adds 3600 + 120 + 3 = 3723.
        out = instant->secs + hour * 3600 + minute * 60 + std::min(second, 59);
        rest = text.substr(19);
        return true;
    }

    // Tries the forms from the plainest to the most detailed: whole number, decimal number, date
    // and time with a space, date and time with a T. A whole number too large for parse_whole
    // falls through to parse_float and is clamped, so 9223372036854775808 gives the largest
    // integer. Text that fits no form gives none.
    OptInt parse_time_text(std::string_view text)
    {
        std::int64_t whole = 0;
        if (parse_whole(text, whole))
            return whole;
        double real = 0;
        if (parse_float(text, real))
            return round_clamped(real);
        std::string_view rest;
        // The form with a space is taken as UTC and must end after the seconds. With a Z or an
        // offset behind it, it fails here and also fails the T form below, so it gives none.
        if (parse_date_time(text, ' ', ' ', whole, rest) && rest.empty())
            return whole;
        // The T form must carry a zone, either Z or an offset; without one the text falls through
        // to none.
        if (parse_date_time(text, 'T', 't', whole, rest)) {
            if (!rest.empty() && rest.front() == '.') {
                rest.remove_prefix(1);
                std::size_t digits = 0;
                while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9')
                    ++digits;
                // A dot needs at least one digit after it. The fraction is then dropped, not
                // rounded: 05.999Z counts as second 5.
                if (digits == 0)
                    return std::nullopt;
                rest.remove_prefix(digits);
            }
            if (rest == "Z" || rest == "z")
                return whole;
            int hours = 0, minutes = 0;
            if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':' && two(rest, 1, hours) && two(rest, 4, minutes)) {
                // The offset says how far local time is ahead of UTC, so a plus is subtracted:
                // 12:00:00+02:00 has an offset of 7200 seconds and becomes 10:00:00 UTC.
                auto offset = hours * 3600 + minutes * 60;
                return rest[0] == '+' ? whole - offset : whole + offset;
            }
        }
        return std::nullopt;
    }

} // namespace

std::string trimmed(std::string_view text) { return std::string(workspaces::trim_unicode(text)); }

std::string id_list_json(std::vector<std::string> const& ids) { return Json(ids).dump(); }

namespace {

    // Gives optional text and the pointers in OccurrenceFields one common type, so each_field can
    // choose between them without copying a string. The pointer refers into the record and is
    // valid only as long as the record stays unchanged.
    std::string const* text_of(OptText const& value) { return value ? &*value : nullptr; }

    bool grid_key(std::string_view name)
    {
        // The spelling must match the keys in each_field. A key renamed there and not here would
        // silently vanish from the grid's answer.
        static constexpr std::string_view GRID[] = { "id", "type", "title", "startUnix", "endUnix", "allDay", "plannedDate", "dueUnix", "occurrenceUnix" };
        return std::ranges::find(GRID, name) != std::end(GRID);
    }

    // The record's keys in the order its readers were promised, each with its value: one list for
    // the tree and for the text, so the two cannot drift apart.
    template<typename Put>
    void each_field(CalendarEntry const& e, OccurrenceFields const* o, Put&& put)
    {
        put("id", e.id);
        put("workspaceId", text_of(e.workspace_id));
        put("type", e.type);
        // With an occurrence, its own fields replace the master's outright: an unset start or a
        // null notes pointer is written as null and does not fall back to the master's value. The
        // title is dereferenced without a test, so it has to be set.
        put("title", o ? *o->title : e.title);
        put("notes", o ? o->notes : text_of(e.notes));
        put("categoryId", o ? o->category_id : text_of(e.category_id));
        put("projectId", text_of(e.project_id));
        put("statusId", o ? o->status_id : text_of(e.status_id));
        put("assigneeUserId", text_of(e.assignee_user_id));
        put("startUnix", o ? o->start_unix : e.start_unix);
        put("endUnix", o ? o->end_unix : e.end_unix);
        put("allDay", e.all_day);
        put("away", e.away);
        put("bufferBeforeMinutes", e.buffer_before_minutes);
        put("bufferAfterMinutes", e.buffer_after_minutes);
        put("todayBiteMinutes", e.today_bite_minutes);
        put("doneMinutes", e.done_minutes);
        put("attachments", text_of(e.attachments));
        put("colour", text_of(e.colour));
        put("createdBy", text_of(e.created_by));
        put("attendees", e.attendees);
        put("dealId", text_of(e.deal_id));
        put("attendeeEmails", e.attendee_emails);
        put("estimateMinutes", e.estimate_minutes);
        put("plannedDate", o ? o->planned_date : text_of(e.planned_date));
        put("dueUnix", o ? o->due_unix : e.due_unix);
        put("remindOffsetMinutes", e.remind_offset_minutes);
        put("completedAt", o ? o->completed_at : e.completed_at);
        put("startedAtUnix", e.started_at_unix);
        put("sortOrder", e.sort_order);
        put("tz", text_of(e.tz));
        put("recurrenceRule", text_of(e.recurrence_rule));
        put("priority", e.priority);
        put("firstPlannedDate", text_of(e.first_planned_date));
        put("deferCount", e.defer_count);
        put("isMilestone", e.is_milestone);
        // An occurrence has no id of its own: both id and masterId carry the master's id, and
        // occurrenceUnix tells one occurrence from another.
        put("masterId", o ? &e.id : text_of(e.master_id));
        put("occurrenceUnix", o ? OptInt(o->occurrence_unix) : e.occurrence_unix);
        put("tagIds", e.tag_ids);
        put("externalOrigin", text_of(e.external_origin));
        put("externalProvider", text_of(e.external_provider));
        put("isOrganizer", e.is_organizer);
        put("seriesMaster", text_of(e.series_master));
        put("icalUid", text_of(e.ical_uid));
    }

    // One overload per kind of field value, for each of the two outputs.
    struct TreeValue {
        Ordered operator()(bool value) const { return value; }
        Ordered operator()(std::int64_t value) const { return value; }
        Ordered operator()(double value) const { return value; }
        Ordered operator()(std::string const& value) const { return value; }
        // This overload must stay: a pointer converts implicitly to bool, so without it text
        // fields would pick the bool overload and come out as true or false.
        Ordered operator()(std::string const* value) const { return value ? Ordered(*value) : Ordered(nullptr); }
        Ordered operator()(OptInt const& value) const { return opt(value); }
        Ordered operator()(std::optional<bool> const& value) const { return value ? Ordered(*value) : Ordered(nullptr); }
        Ordered operator()(std::vector<std::string> const& value) const { return value; }
        Ordered operator()(std::optional<std::vector<std::string>> const& value) const { return opt(value); }
    };

    // Keeps a reference to the writer, so the writer has to outlive this object. The overloads
    // must accept the same field types as TreeValue, because each_field is instantiated with both.
    struct TextValue {
        text::JsonWriter& out;
        void operator()(bool value) const { out.write_bool(value); }
        void operator()(std::int64_t value) const { out.write_int(value); }
        void operator()(double value) const { out.write_double(value); }
        void operator()(std::string const& value) const { out.write_string(value); }
        void operator()(std::string const* value) const { value ? out.write_string(*value) : out.write_null(); }
        void operator()(OptInt const& value) const { value ? out.write_int(*value) : out.write_null(); }
        void operator()(std::optional<bool> const& value) const { value ? out.write_bool(*value) : out.write_null(); }
        void operator()(std::vector<std::string> const& value) const
        {
            out.begin_array();
            for (auto const& item : value)
                out.write_string(item);
            out.end_array();
        }
        // None is written as null and an empty list as [], so a reader can tell an unset list from
        // one without members.
        void operator()(std::optional<std::vector<std::string>> const& value) const { value ? (*this)(*value) : out.write_null(); }
    };

} // namespace

Ordered to_json(CalendarEntry const& e)
{
    // Each key is appended without a search for an equal one: the list holds each key once, and a
    // listing answers tens of thousands of records.
    Ordered out = Ordered::object();
    auto& object = out.get_ref<Ordered::object_t&>();
    // One slot for each key that each_field puts, so the storage is allocated once. A key added
    // there should raise this number too.
    object.reserve(44);
    each_field(e, nullptr, [&](text::JsonKey key, auto const& value) { object.emplace_back(key.name(), TreeValue {}(value)); });
    return out;
}

void write_json(text::JsonWriter& out, CalendarEntry const& entry, OccurrenceFields const* occurrence, EntryKeys keys)
{
    TextValue value { out };
    out.begin_object();
    each_field(entry, occurrence, [&](text::JsonKey const& key, auto const& field) {
        // The grid's keys are picked from the one list, so their values are the full record's.
        if (keys == EntryKeys::Grid && !grid_key(key.name()))
            return;
        // Key and value are written together after the filter has returned, so a skipped field
        // leaves no key without a value.
        out.key(key);
        value(field);
    });
    out.end_object();
}

Ordered to_json(std::vector<CalendarEntry> const& entries)
{
    auto out = Ordered::array();
    for (auto const& entry : entries)
        out.push_back(to_json(entry));
    return out;
}

// Reads a time column that may hold a number or text. Only a column index out of range is a
// failure; a value that can't be read as a time gives none, so one odd time does not cost the
// caller the whole row as a wrong type in a strict column does.
Result<OptInt> lenient_unix(sql::Statement& row, int column)
{
    if (column < 0 || column >= row.column_count())
        return fail(fmt::format("Invalid column index: {}", column));
    switch (row.column_type(column)) {
    case sql::ColumnType::Null:
    case sql::ColumnType::Blob: return OptInt {};
    case sql::ColumnType::Integer: return OptInt(row.column_i64(column));
    case sql::ColumnType::Float: {
        auto value = row.column_double(column);
        // Infinity and NaN give none here, before round_clamped could turn them into a limit or 0.
        if (!std::isfinite(value))
            return OptInt {};
        return OptInt(round_clamped(value));
    }
    case sql::ColumnType::Text: {
        auto stored = row.column_text(column);
        return parse_time_text(workspaces::trim_unicode(stored));
    }
    }
    return OptInt {};
}

// Any strict column of the wrong type fails the whole row, and the collectors then decide whether
// to skip it or stop. Tag ids, master id and occurrence time are not columns and stay at their
// defaults; fetch_entry fills in the tags afterwards.
Result<CalendarEntry> row_to_entry(sql::Statement& r)
{
    CalendarEntry e;
    e.id = TV_TRY(text_at(r, 0));
    e.workspace_id = TV_TRY(opt_text_at(r, 1));
    e.type = TV_TRY(text_at(r, 2));
    e.title = TV_TRY(text_at(r, 3));
    e.notes = TV_TRY(opt_text_at(r, 4));
    e.category_id = TV_TRY(opt_text_at(r, 5));
    e.project_id = TV_TRY(opt_text_at(r, 6));
    e.status_id = TV_TRY(opt_text_at(r, 7));
    e.assignee_user_id = TV_TRY(opt_text_at(r, 8));
    e.start_unix = TV_TRY(lenient_unix(r, 9));
    e.end_unix = TV_TRY(lenient_unix(r, 10));
    e.all_day = TV_TRY(int_at(r, 11)) != 0;
    e.estimate_minutes = TV_TRY(opt_int_at(r, 12));
    e.planned_date = TV_TRY(opt_text_at(r, 13));
    e.due_unix = TV_TRY(lenient_unix(r, 14));
    e.remind_offset_minutes = TV_TRY(opt_int_at(r, 15));
    e.completed_at = TV_TRY(lenient_unix(r, 16));
    e.sort_order = TV_TRY(real_at(r, 17));
    e.tz = TV_TRY(opt_text_at(r, 18));
    e.recurrence_rule = TV_TRY(opt_text_at(r, 19));
    e.priority = TV_TRY(int_at(r, 20));
    e.first_planned_date = TV_TRY(opt_text_at(r, 21));
    e.defer_count = TV_TRY(int_at(r, 22));
    e.is_milestone = TV_TRY(int_at(r, 23)) != 0;
    e.away = TV_TRY(int_at(r, 24)) != 0;
    e.colour = TV_TRY(opt_text_at(r, 25));
    e.created_by = TV_TRY(opt_text_at(r, 26));
    // Two levels of tolerance meet here: a column that is neither text nor NULL fails the row,
    // while text that is not a list of strings just leaves the list unset.
    e.attendees = string_array(TV_TRY(opt_text_at(r, 27)));
    e.deal_id = TV_TRY(opt_text_at(r, 28));
    e.attendee_emails = string_array(TV_TRY(opt_text_at(r, 29)));
    e.started_at_unix = TV_TRY(lenient_unix(r, 30));
    e.buffer_before_minutes = TV_TRY(opt_int_at(r, 31));
    e.buffer_after_minutes = TV_TRY(opt_int_at(r, 32));
    e.today_bite_minutes = TV_TRY(opt_int_at(r, 33));
    e.done_minutes = TV_TRY(opt_int_at(r, 34));
    e.attachments = TV_TRY(opt_text_at(r, 35));
    e.external_origin = TV_TRY(opt_text_at(r, 36));
    e.external_provider = TV_TRY(opt_text_at(r, 37));
    // These last three columns are read without TV_TRY, so a value of the wrong type leaves the
    // field unset and keeps the row. For the organizer flag the first test is for a successful
    // read and the second for a value that is not NULL, so NULL stays distinct from 0.
    if (auto organizer = opt_int_at(r, 38); organizer && *organizer)
        e.is_organizer = **organizer != 0;
    if (auto series = opt_text_at(r, 39))
        e.series_master = *series;
    if (auto uid = opt_text_at(r, 40))
        e.ical_uid = *uid;
    return e;
}

std::vector<CalendarEntry> collect_rows(sql::Statement& statement) { return collect_rows(statement, -1); }

std::vector<CalendarEntry> collect_rows(sql::Statement& statement, int count_column)
{
    std::vector<CalendarEntry> out;
    collect_rows_into(statement, out, count_column);
    return out;
}

namespace {

    // Shared loop of the lenient collectors. An unreadable row is logged and passed over, but a
    // failing step ends the loop, and the rows gathered until then are kept. A caller therefore
    // can't tell a cut-off list from a full one; collect_strict is there for callers that must
    // know.
    void collect(sql::Statement& statement, std::vector<CalendarEntry>& out, int count_column, std::function<void(sql::Statement&)> const* also_read)
    {
        for (;;) {
            auto more = statement.step();
            if (!more) {
                debug::logf("calendar row skipped: {}", more.error());
                break;
            }
            if (!*more)
                break;
            // The count is a column of the current row, so it can be read only after a step.
            // Storage the caller has already reserved is left alone, and the clamp keeps a wrong
            // count from requesting more than a million slots or a negative number.
            if (out.capacity() == 0 && count_column >= 0 && statement.column_type(count_column) == sql::ColumnType::Integer)
                out.reserve(std::size_t(std::clamp<std::int64_t>(statement.column_i64(count_column), 0, 1'000'000)));
            auto entry = row_to_entry(statement);
            if (entry) {
                out.push_back(std::move(*entry));
                // Called after the entry is appended and before the next step, so the callback
                // finds its entry at the back of `out` and the statement still on that row.
                // Skipped rows never reach it, which keeps side data in line with the entries.
                if (also_read)
                    (*also_read)(statement);
            } else {
                debug::logf("calendar row skipped: {}", entry.error());
            }
        }
    }

} // namespace

void collect_rows_into(sql::Statement& statement, std::vector<CalendarEntry>& out, int count_column) { collect(statement, out, count_column, nullptr); }

void collect_rows_into(sql::Statement& statement, std::vector<CalendarEntry>& out, std::function<void(sql::Statement&)> const& also_read)
{
    // The address is never null, so `also_read` must hold a callable: an empty std::function would
    // throw at the first row kept.
    collect(statement, out, -1, &also_read);
}

Result<std::vector<CalendarEntry>> collect_strict(sql::Statement& statement)
{
    std::vector<CalendarEntry> out;
    while (TV_TRY(statement.step()))
        out.push_back(TV_TRY(row_to_entry(statement)));
    return out;
}

// A failure partway also discards the ids already read, so the result is never a partial list, but
// a failure looks the same as an entry without tags. The query asks for no order.
std::vector<std::string> tag_ids_for(sql::Connection& db, std::string_view entry_id)
{
    std::vector<std::string> out;
    auto statement = db.prepare("SELECT tag_id FROM entry_tags WHERE entry_id = ?1");
    if (!statement || !statement->bind(1, entry_id))
        return {};
    for (;;) {
        auto more = statement->step();
        if (!more)
            return {};
        if (!*more)
            return out;
        if (statement->column_type(0) != sql::ColumnType::Text)
            return {};
        out.push_back(statement->column_text(0));
    }
}

// A missing id is a failure here, not an empty answer. The tags come from a second query whose
// failure does not fail the fetch.
Result<CalendarEntry> fetch_entry(sql::Connection& db, std::string_view id)
{
    auto statement = TV_TRY(db.prepare(fmt::format("SELECT {} FROM calendar_entries WHERE id = ?1", ENTRY_COLS)));
    TV_TRY_VOID(statement.bind(1, id));
    if (!TV_TRY(statement.step()))
        return fail("Query returned no rows");
    auto entry = TV_TRY(row_to_entry(statement));
    entry.tag_ids = tag_ids_for(db, entry.id);
    return entry;
}

Result<std::string> insert_entry(sql::Connection& db, EntryInput const& input, OptText const& author, std::int64_t now)
{
    auto id = workspaces::new_uuid();
    // A new entry goes after the last one in its workspace: a highest sort_order of 4 gives 5, and
    // an empty workspace gives 0 because MAX is NULL there. IS also matches a NULL workspace,
    // which = never would. If this query fails, the order stays 0 and the insert goes on.
    double order = 0;
    if (auto statement = db.prepare("SELECT COALESCE(MAX(sort_order) + 1, 0) FROM calendar_entries WHERE user_id = ?1 AND (workspace_id IS ?2)")) {
        if (statement->bind_all("local", input.workspace_id) && statement->step().value_or(false))
            order = statement->column_double(0);
    }
    // The assignee falls back from the input to the author and then to "local", so the column is
    // never NULL for a new entry.
    std::string assignee = input.assignee_user_id ? *input.assignee_user_id : author ? *author : std::string("local");
    // A list in the input wins, even an empty one. Otherwise the assignee becomes the single
    // attendee, unless it is "local" or contains an @, in which case the author is used. With
    // assignee "local" and author "u1" the column holds ["u1"]; with no author either it stays
    // NULL.
    OptText attendees;
    if (input.attendees)
        attendees = id_list_json(*input.attendees);
    else if (assignee != "local" && assignee.find('@') == std::string::npos)
        attendees = id_list_json({ assignee });
    else if (author)
        attendees = id_list_json({ *author });
    // A repeating entry without a zone gets the machine's zone, while a one-off entry keeps none.
    // A rule of nothing but white space counts as no rule.
    OptText zone = input.tz;
    if (!zone && input.recurrence_rule && !trimmed(*input.recurrence_rule).empty())
        zone = machine_tz_name();

    auto statement = TV_TRY(db.prepare(
        "INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, notes, category_id, project_id, status_id, assignee_user_id, "
        "start_unix, end_unix, all_day, estimate_minutes, planned_date, due_unix, remind_offset_minutes, sort_order, tz, recurrence_rule, "
        "priority, first_planned_date, is_milestone, away, colour, created_by, attendees, updated_at, buffer_before_minutes, "
        "buffer_after_minutes, attachments) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
        "?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31)"));
    // The 31 values are bound by position and must follow the column list above. planned_date is
    // bound twice, because the first planned date of a new entry is its planned date. The title is
    // stored trimmed, and a missing priority becomes 1, the same default as in CalendarEntry.
    TV_TRY_VOID(statement.bind_all(id, "local", input.workspace_id, input.type, trimmed(input.title), input.notes, input.category_id,
        input.project_id, input.status_id, assignee, input.start_unix, input.end_unix, input.all_day, input.estimate_minutes, input.planned_date,
        input.due_unix, input.remind_offset_minutes, order, zone, input.recurrence_rule, input.priority.value_or(1), input.planned_date,
        input.is_milestone, input.away, input.colour, author, attendees, now, input.buffer_before_minutes, input.buffer_after_minutes,
        input.attachments));
    while (TV_TRY(statement.step())) { }
    TV_TRY_VOID(db.execute("DELETE FROM entry_tags WHERE entry_id = ?1", id));
    // OR IGNORE lets a tag that appears twice in the input pass without failing the whole insert.
    for (auto const& tag : input.tag_ids)
        TV_TRY_VOID(db.execute("INSERT OR IGNORE INTO entry_tags (entry_id, tag_id) VALUES (?1, ?2)", id, tag));
    return id;
}

// None stands for an entry without a workspace, for an unknown id and for a failed query alike.
OptText workspace_of(sql::Connection& db, std::string_view id)
{
    auto value = db.query_text("SELECT workspace_id FROM calendar_entries WHERE id = ?1", id);
    return value ? *value : OptText {};
}

Result<void> check_calendar_write(App& app, sql::Connection& db, OptText const& workspace_id)
{
    // An empty id is treated like none, and both are answered without asking the sync layer.
    if (!workspace_id || workspace_id->empty())
        return {};
    return sync::check_shared_write(app, db, *workspace_id, sync::SharedArea::Calendar);
}

Result<void> check_projects_write(App& app, sql::Connection& db, OptText const& workspace_id, bool adding)
{
    if (!workspace_id || workspace_id->empty())
        return {};
    // Adding or deleting a project is checked against a different area than editing one, so
    // callers must pass `adding` correctly to get the right answer.
    return sync::check_shared_write(app, db, *workspace_id, adding ? sync::SharedArea::ProjectSet : sync::SharedArea::Projects);
}

Result<void> check_project_write(App& app, sql::Connection& db, std::string_view project_id, bool adding)
{
    auto workspace = db.query_text("SELECT workspace_id FROM calendar_projects WHERE id = ?1", project_id);
    return check_projects_write(app, db, workspace ? *workspace : OptText {}, adding);
}

Result<void> check_entry_write(App& app, sql::Connection& db, std::string_view id) { return check_calendar_write(app, db, workspace_of(db, id)); }

void emit_changed(App& app, OptText const& workspace_id)
{
    // The events carry no data; a listener learns that something changed and has to read the
    // entries again.
    app.emit("calendar-changed", nullptr);
    if (workspace_id)
        app.emit(fmt::format("calendar-changed-{}", *workspace_id), nullptr);
}

std::int64_t now_unix(App& app) { return std::max<std::int64_t>(0, app.clock().wall_seconds()); }

OptText current_account_of(App& app) { return sync::current_account(app); }

// The title is tested before the database is touched, so blank input fails without taking the
// lock.
Result<CalendarEntry> create_entry(App& app, EntryInput const& input)
{
    if (trimmed(input.title).empty())
        return fail("Title is required");
    auto workspace = input.workspace_id;
    auto author = current_account_of(app);
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("database is not open");
    CalendarEntry entry;
    {
        // The guard lives for this block, so checks, insert and read-back see one state with no
        // other holder of the lock in between. The workspace is verified before the write check,
        // and both come before the insert, so a refusal leaves nothing stored.
        auto guard = TV_TRY(state->db.lock_or_error());
        // No workspace is the person's own calendar.
        if (workspace)
            TV_TRY_VOID(bounds::names_workspace(guard.connection(), "workspaceId", *workspace));
        TV_TRY_VOID(check_calendar_write(app, guard.connection(), workspace));
        auto id = TV_TRY(insert_entry(guard.connection(), input, author, now_unix(app)));
        // The entry is read back instead of being built from the input, so the caller gets the
        // values as stored: the trimmed title, the sort order, and the filled-in assignee,
        // attendees and zone.
        entry = TV_TRY(fetch_entry(guard.connection(), id));
    }
    // Emitted after the block has released the lock, so a listener that reads the database in
    // response does not run into the lock held here.
    emit_changed(app, workspace);
    return entry;
}

} // namespace tovelin::calendar
