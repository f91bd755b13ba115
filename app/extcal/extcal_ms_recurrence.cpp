/*
 * Turns a repeat rule into Outlook's recurrence object, and an entry's two instants into the start
 * and end that go with it. ms_series_parts works out the first day in the entry's own zone and
 * hands it to ms_recurrence, which splits the rule into named parts, reads their values, picks a
 * pattern and then a range. The small readers at the top accept a whole text or nothing, and a
 * refusal travels up as an empty optional, so a caller gets a complete object or none.
 */
#include "extcal/extcal_ms_recurrence.h"

#include "calendar/calendar_zone.h"
#include "extcal/extcal_dates.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <map>
#include <vector>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    // A part name that is absent here, such as BYWEEKNO, makes ms_recurrence refuse the rule.
    // Adding a name without also reading its value further down would silently drop its meaning.
    constexpr std::array<std::string_view, 9> PART_NAMES { "FREQ", "INTERVAL", "BYDAY", "BYMONTHDAY", "BYMONTH", "BYSETPOS", "COUNT", "UNTIL", "WKST" };
    // By weekday number of std::chrono (Sunday = 0).
    constexpr std::array<char const*, 7> DAY_NAMES { "sunday", "monday", "tuesday", "wednesday", "thursday", "friday", "saturday" };

    std::string_view trim(std::string_view text)
    {
        auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
        while (!text.empty() && is_space(text.front()))
            text.remove_prefix(1);
        while (!text.empty() && is_space(text.back()))
            text.remove_suffix(1);
        return text;
    }

    std::string upper(std::string_view text)
    {
        std::string out(text);
        for (auto& c : out) {
            if (c >= 'a' && c <= 'z')
                c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }

    // Gives one piece more than there are separators, empty ones included: "A;" gives "A" and "".
    // The pieces are views into the text. ms_recurrence skips empty pieces between semicolons, but
    // an empty piece in a BYDAY list fails in ms_byday.
    std::vector<std::string_view> split(std::string_view text, char separator)
    {
        std::vector<std::string_view> pieces;
        while (true) {
            auto at = text.find(separator);
            pieces.push_back(text.substr(0, at));
            if (at == std::string_view::npos)
                return pieces;
            text.remove_prefix(at + 1);
        }
    }

    // An optional "+" and digits only, within 32 bits unsigned.
    std::optional<std::uint32_t> unsigned_number(std::string_view text)
    {
        if (text.starts_with('+'))
            text.remove_prefix(1);
        if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::uint32_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // Digits beyond the range are reported as an error and do not wrap, so 4294967296 answers
        // none.
        if (error != std::errc() || end != text.data() + text.size())
            return std::nullopt;
        return value;
    }

    // An optional "+" or "-" and digits only, within 32 bits signed.
    std::optional<std::int32_t> signed_number(std::string_view text)
    {
        bool negative = false;
        if (text.starts_with('+') || text.starts_with('-')) {
            negative = text.front() == '-';
            text.remove_prefix(1);
        }
        if (text.empty() || !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::int64_t value = 0;
        for (char c : text) {
            value = value * 10 + (c - '0');
            // The bound is one above INT32_MAX so that -2147483648 can still be read; the same
            // digits without the minus are refused after the loop. Stopping here also keeps the
            // 64-bit value from overflowing on a long run of digits.
            if (value > std::int64_t { 2'147'483'648 })
                return std::nullopt;
        }
        value = negative ? -value : value;
        if (value > INT32_MAX || value < INT32_MIN)
            return std::nullopt;
        return static_cast<std::int32_t>(value);
    }

    // The index words a relative pattern can carry. A fifth or a second to last week (5, -2) has
    // none, and the rule is then refused.
    std::optional<std::string> index_word(std::int32_t ordinal)
    {
        switch (ordinal) {
        case -1: return "last";
        case 1: return "first";
        case 2: return "second";
        case 3: return "third";
        case 4: return "fourth";
        default: return std::nullopt;
        }
    }

    std::string date_text(std::chrono::year_month_day date)
    {
        return fmt::format("{:04}-{:02}-{:02}", int(date.year()), unsigned(date.month()), unsigned(date.day()));
    }

} // namespace

std::optional<std::string> ms_day_name(std::string_view code)
{
    static std::map<std::string_view, char const*> const names { { "MO", "monday" }, { "TU", "tuesday" }, { "WE", "wednesday" }, { "TH", "thursday" },
        { "FR", "friday" }, { "SA", "saturday" }, { "SU", "sunday" } };
    auto found = names.find(code);
    if (found == names.end())
        return std::nullopt;
    return found->second;
}

// The day code is the last two bytes, and whatever stands before it must be a number: "-1FR"
// splits into "-1" and "FR" and gives -1 with "friday". The size of the ordinal is not judged
// here; index_word does that where a pattern needs it.
std::optional<std::pair<std::optional<std::int32_t>, std::string>> ms_byday(std::string_view item)
{
    item = trim(item);
    // With ASCII alone, cutting two bytes off the end cannot split a character.
    if (item.size() < 2 || !std::ranges::all_of(item, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return std::nullopt;
    auto day = ms_day_name(item.substr(item.size() - 2));
    if (!day)
        return std::nullopt;
    auto before = item.substr(0, item.size() - 2);
    if (before.empty())
        return std::pair { std::optional<std::int32_t> {}, *day };
    auto ordinal = signed_number(before);
    if (!ordinal)
        return std::nullopt;
    return std::pair { std::optional(*ordinal), *day };
}

// Works in four stages, each of which may refuse the rule. A part with no place in the chosen
// pattern is a refusal too, since skipping it would give the series other days in Outlook than it
// has here. The order of the parts does not matter, because all are collected before any is read.
std::optional<json> ms_recurrence(std::string_view rule, std::chrono::year_month_day start)
{
    if (!start.ok())
        return std::nullopt;
    // 1. The parts.
    auto text = trim(rule);
    if (text.starts_with("RRULE:"))
        text.remove_prefix(6);
    std::map<std::string, std::string> parts;
    for (auto piece : split(text, ';')) {
        piece = trim(piece);
        if (piece.empty())
            continue;
        auto eq = piece.find('=');
        if (eq == std::string_view::npos)
            return std::nullopt;
        auto name = upper(trim(piece.substr(0, eq)));
        auto value = upper(trim(piece.substr(eq + 1)));
        // Names are compared after upper-casing, so "freq" and "FREQ" in one rule count as a
        // repeated part and are refused.
        if (std::ranges::find(PART_NAMES, name) == PART_NAMES.end() || parts.contains(name))
            return std::nullopt;
        parts[name] = value;
    }
    // A part with an empty value counts as absent: "INTERVAL=" leaves the interval at 1, while
    // "FREQ=" ends in a refusal because a frequency is required.
    auto part = [&](char const* name) -> std::optional<std::string> {
        auto found = parts.find(name);
        if (found == parts.end() || found->second.empty())
            return std::nullopt;
        return found->second;
    };

    // 2. The values.
    std::uint32_t interval = 1;
    if (auto value = part("INTERVAL")) {
        auto read = unsigned_number(*value);
        if (!read || *read == 0)
            return std::nullopt;
        interval = *read;
    }
    // Without a value, BYDAY was not given. Once set and read, the list holds at least one day,
    // because split yields at least one piece and a bad piece refuses the rule.
    std::optional<std::vector<std::pair<std::optional<std::int32_t>, std::string>>> days;
    if (auto value = part("BYDAY")) {
        days.emplace();
        for (auto piece : split(*value, ',')) {
            auto item = ms_byday(piece);
            if (!item)
                return std::nullopt;
            days->push_back(*item);
        }
    }
    // Answers false only for a value that is there and cannot be read; an absent part counts as
    // success and leaves out empty. A list such as "1,15" is not a number, so several month days
    // are refused.
    auto read_signed = [&](char const* name, std::optional<std::int32_t>& out) {
        if (auto value = part(name)) {
            out = signed_number(*value);
            return out.has_value();
        }
        return true;
    };
    std::optional<std::int32_t> month_day;
    std::optional<std::int32_t> month;
    std::optional<std::int32_t> set_pos;
    if (!read_signed("BYMONTHDAY", month_day) || !read_signed("BYMONTH", month) || !read_signed("BYSETPOS", set_pos))
        return std::nullopt;
    std::string first_day = "monday";
    if (auto value = part("WKST")) {
        auto name = ms_day_name(*value);
        if (!name)
            return std::nullopt;
        first_day = *name;
    }
    auto freq = part("FREQ");
    if (!freq || (*freq != "DAILY" && *freq != "WEEKLY" && *freq != "MONTHLY" && *freq != "YEARLY"))
        return std::nullopt;

    // 3. The pattern.
    auto day_list = [&] {
        // This and any_ordinal dereference days unchecked, so call them only where it has a value.
        // A day named twice goes in once, at its first place.
        json list = json::array();
        for (auto const& [ordinal, name] : *days) {
            if (std::ranges::find(list, json(name)) == list.end())
                list.push_back(name);
        }
        return list;
    };
    auto any_ordinal = [&] { return std::ranges::any_of(*days, [](auto const& item) { return item.first.has_value(); }); };
    // daysOfWeek and index of a relative pattern, or none.
    auto relative = [&]() -> std::optional<std::pair<json, std::string>> {
        // Two spellings reach the same shape. Without BYSETPOS there must be exactly one day with
        // an ordinal: "2TU" gives tuesday and "second". With BYSETPOS the days must carry none:
        // "MO,TU,WE,TH,FR" with -1 gives the five weekdays and "last".
        if (!set_pos) {
            if (days->size() != 1 || !days->front().first)
                return std::nullopt;
            auto word = index_word(*days->front().first);
            if (!word)
                return std::nullopt;
            return std::pair { json::array({ days->front().second }), *word };
        }
        auto word = index_word(*set_pos);
        if (!word || any_ordinal())
            return std::nullopt;
        return std::pair { day_list(), *word };
    };
    auto valid_month_day = [](std::int32_t day) { return day >= 1 && day <= 31; };
    auto valid_month = [](std::int32_t value) { return value >= 1 && value <= 12; };
    int start_day = static_cast<int>(unsigned(start.day()));
    int start_month = static_cast<int>(unsigned(start.month()));
    json pattern;
    if (*freq == "DAILY") {
        if (month_day || month || set_pos)
            return std::nullopt;
        if (!days) {
            pattern = { { "type", "daily" }, { "interval", interval } };
        } else {
            // Daily on named days equals weekly on those days only at an interval of 1. With a
            // longer step, the days that are hit depend on the running day count, so the rule is
            // refused.
            if (interval != 1 || any_ordinal())
                return std::nullopt;
            pattern = { { "type", "weekly" }, { "interval", 1 }, { "daysOfWeek", day_list() }, { "firstDayOfWeek", first_day } };
        }
    } else if (*freq == "WEEKLY") {
        if (month_day || month || set_pos)
            return std::nullopt;
        json list;
        if (days) {
            if (any_ordinal())
                return std::nullopt;
            list = day_list();
        } else {
            // Without BYDAY the series repeats on the weekday of its first day: 2024-01-01 encodes
            // as 1 and gives "monday".
            list = json::array({ DAY_NAMES[std::chrono::weekday(std::chrono::sys_days(start)).c_encoding()] });
        }
        pattern = { { "type", "weekly" }, { "interval", interval }, { "daysOfWeek", list }, { "firstDayOfWeek", first_day } };
    } else if (*freq == "MONTHLY") {
        if (!days) {
            if (month || set_pos)
                return std::nullopt;
            // The first day supplies the day of the month when the rule names none. A count from
            // the end, such as -1, fails the range check.
            auto day = month_day.value_or(start_day);
            if (!valid_month_day(day))
                return std::nullopt;
            pattern = { { "type", "absoluteMonthly" }, { "interval", interval }, { "dayOfMonth", day } };
        } else {
            if (month || month_day)
                return std::nullopt;
            auto choice = relative();
            if (!choice)
                return std::nullopt;
            pattern = { { "type", "relativeMonthly" }, { "interval", interval }, { "daysOfWeek", choice->first }, { "index", choice->second } };
        }
    } else {
        auto the_month = month.value_or(start_month);
        if (!valid_month(the_month))
            return std::nullopt;
        if (!days) {
            if (set_pos)
                return std::nullopt;
            // A plain yearly rule takes both members from the first day: a start on 2024-03-15
            // gives dayOfMonth 15 and month 3.
            auto day = month_day.value_or(start_day);
            if (!valid_month_day(day))
                return std::nullopt;
            pattern = { { "type", "absoluteYearly" }, { "interval", interval }, { "dayOfMonth", day }, { "month", the_month } };
        } else {
            if (month_day)
                return std::nullopt;
            auto choice = relative();
            if (!choice)
                return std::nullopt;
            pattern = { { "type", "relativeYearly" }, { "interval", interval }, { "daysOfWeek", choice->first }, { "index", choice->second }, { "month", the_month } };
        }
    }

    // 4. The range.
    json range { { "startDate", date_text(start) } };
    auto count = part("COUNT");
    auto until = part("UNTIL");
    if (count && until)
        return std::nullopt;
    if (count) {
        auto read = unsigned_number(*count);
        if (!read || *read == 0)
            return std::nullopt;
        range["type"] = "numbered";
        range["numberOfOccurrences"] = *read;
    } else if (until) {
        // The digit check keeps std::stoi below from throwing. "20240131T235959Z" is read as year
        // 2024, month 1 and day 31 and gives the endDate "2024-01-31".
        if (until->size() < 8 || !std::ranges::all_of(until->substr(0, 8), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        std::chrono::year_month_day end { std::chrono::year(std::stoi(until->substr(0, 4))), std::chrono::month(static_cast<unsigned>(std::stoi(until->substr(4, 2)))),
            std::chrono::day(static_cast<unsigned>(std::stoi(until->substr(6, 2)))) };
        // An impossible date such as 20240230 is caught by ok() before it is converted to days. An
        // end on the first day itself is allowed.
        if (!end.ok() || std::chrono::sys_days(end) < std::chrono::sys_days(start))
            return std::nullopt;
        range["type"] = "endDate";
        range["endDate"] = date_text(end);
    } else {
        range["type"] = "noEnd";
    }
    return json { { "pattern", pattern }, { "range", range } };
}

// The recurrence has to start on the calendar day of the start member, so both come from the same
// reading of the instant. An entry at 23:30 UTC on 2024-01-01 in Europe/Berlin starts at 00:30 on
// 2024-01-02 by the wall clock, and that later date is the startDate and the source of the default
// weekday and month day.
std::optional<MsSeriesParts> ms_series_parts(
    std::string_view rule, std::int64_t start, std::int64_t end, bool all_day, std::optional<std::string> const& zone)
{
    if (!calendar::representable(start) || !calendar::representable(end))
        return std::nullopt;
    auto read_date = [](std::string const& text) -> std::optional<std::chrono::year_month_day> {
        int y = 0;
        unsigned m = 0;
        unsigned d = 0;
        // sscanf stops after the third number and would accept trailing text; the fixed length of
        // 10 turns such text away.
        if (text.size() != 10 || std::sscanf(text.c_str(), "%d-%u-%u", &y, &m, &d) != 3)
            return std::nullopt;
        std::chrono::year_month_day date { std::chrono::year(y), std::chrono::month(m), std::chrono::day(d) };
        if (!date.ok())
            return std::nullopt;
        return date;
    };
    if (all_day) {
        auto date = read_date(all_day_date(start));
        if (!date)
            return std::nullopt;
        auto recurrence = ms_recurrence(rule, *date);
        if (!recurrence)
            return std::nullopt;
        return MsSeriesParts { json(ms_all_day_when(start)), json(ms_all_day_when(end)), std::move(*recurrence) };
    }
    // Both wall times are computed in the chosen zone and sent with its name, so a fallback
    // changes the times and the timeZone together.
    std::string chosen = zone && calendar::known_zone(*zone) ? *zone : calendar::machine_zone_or_utc();
    auto wall_start = calendar::to_wall(chosen, start);
    auto wall_end = calendar::to_wall(chosen, end);
    if (!wall_start || !wall_end)
        return std::nullopt;
    auto text = [](calendar::WallTime const& wall) {
        return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", wall.year, wall.month, wall.day, wall.hour, wall.minute, wall.second);
    };
    std::chrono::year_month_day first { std::chrono::year(wall_start->year), std::chrono::month(wall_start->month), std::chrono::day(wall_start->day) };
    auto recurrence = ms_recurrence(rule, first);
    if (!recurrence)
        return std::nullopt;
    return MsSeriesParts { json { { "dateTime", text(*wall_start) }, { "timeZone", chosen } }, json { { "dateTime", text(*wall_end) }, { "timeZone", chosen } },
        std::move(*recurrence) };
}

} // namespace tovelin::extcal
