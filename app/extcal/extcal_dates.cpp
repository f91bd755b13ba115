/*
 * Builds the start and end objects sent to Google and Graph, shortens ids for log lines, and tests
 * a waiting change against the provider's present values. Instants are Unix seconds: timed entries
 * are written out as UTC wall time, while all-day entries go through all_day_date. The comparison
 * uses that function too, so both sides settle on a day by the same rule. Nothing is stored
 * between calls, but the machine's own zone affects the results.
 */
#include "extcal/extcal_dates.h"

#include "calendar/calendar_zone.h"

#include <fmt/format.h>

#include <algorithm>

namespace tovelin::extcal {

namespace {

    constexpr std::int64_t DAY = 86'400;
    constexpr char const* FALLBACK_ZONE = "Europe/London";

    std::optional<calendar::WallTime> utc_wall(std::int64_t instant) { return calendar::to_wall("UTC", instant); }

    std::string zone_name() { return calendar::machine_tz_name().value_or(FALLBACK_ZONE); }

    // Strips ASCII blanks at both ends; a no-break space stays, as its UTF-8 bytes are not in the
    // set.
    std::string trim(std::string_view text)
    {
        auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
        while (!text.empty() && blank(static_cast<unsigned char>(text.back())))
            text.remove_suffix(1);
        while (!text.empty() && blank(static_cast<unsigned char>(text.front())))
            text.remove_prefix(1);
        return std::string(text);
    }

    // Characters (Unicode scalar values) of UTF-8 text: the byte offsets where each begins.
    std::vector<std::size_t> char_starts(std::string_view text)
    {
        std::vector<std::size_t> starts;
        for (std::size_t at = 0; at < text.size(); ++at) {
            if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80)
                starts.push_back(at);
        }
        return starts;
    }

} // namespace

std::string all_day_date(std::int64_t instant)
{
    // Floor division, so that an instant before 1970 counts from its own earlier midnight.
    auto into_day = ((instant % DAY) + DAY) % DAY;
    if (!calendar::representable(instant))
        return {};
    // An exact UTC midnight keeps its UTC date: 86400 gives 1970-01-02, while the local date west
    // of Greenwich would be the day before.
    if (into_day == 0) {
        auto wall = utc_wall(instant);
        return wall ? fmt::format("{:04}-{:02}-{:02}", wall->year, wall->month, wall->day) : std::string();
    }
    return calendar::unix_to_local_date(instant).value_or("");
}

nlohmann::ordered_json when_json(std::int64_t instant, bool all_day, std::optional<std::string> const& zone, bool clear)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    if (all_day) {
        out["date"] = all_day_date(instant);
        // In a Google patch a member left out keeps its old value, so the timed form must be
        // nulled when the entry becomes all-day.
        if (clear) {
            out["dateTime"] = nullptr;
            out["timeZone"] = nullptr;
        }
        return out;
    }
    auto wall = utc_wall(instant);
    out["dateTime"] = wall ? fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", wall->year, wall->month, wall->day, wall->hour, wall->minute, wall->second)
                           : std::string();
    out["timeZone"] = zone.value_or(zone_name());
    if (clear)
        out["date"] = nullptr;
    return out;
}

nlohmann::ordered_json ms_utc_when(std::int64_t instant)
{
    auto wall = utc_wall(instant);
    return nlohmann::ordered_json {
        { "dateTime",
            wall ? fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", wall->year, wall->month, wall->day, wall->hour, wall->minute, wall->second)
                 : std::string() },
        { "timeZone", "UTC" },
    };
}

nlohmann::ordered_json ms_all_day_when(std::int64_t instant)
{
    return nlohmann::ordered_json { { "dateTime", all_day_date(instant) + "T00:00:00" }, { "timeZone", zone_name() } };
}

std::string ext_tag(std::string_view id)
{
    auto starts = char_starts(id);
    if (starts.size() <= 32)
        return std::string(id);
    // Cutting at character starts keeps a multibyte character whole; with 40 characters the tail
    // begins at the one with index 26.
    auto head = id.substr(0, starts[6]);
    auto tail = id.substr(starts[starts.size() - 14]);
    return std::string(head) + "..." + std::string(tail);
}

bool queued_fields_unchanged(std::vector<std::string> const& fields, QueuedBase const& base, ProviderValues const& now)
{
    static constexpr std::string_view CHECK_MARK = "\xE2\x9C\x93 ";
    bool any = false;
    for (auto const& field : fields) {
        if (field == "title") {
            any = true;
            if (!base.title)
                return false;
            // Only the provider's title loses the mark; the base is compared without looking for
            // one.
            std::string_view provider = now.title;
            if (provider.starts_with(CHECK_MARK))
                provider.remove_prefix(CHECK_MARK.size());
            if (trim(*base.title) != trim(provider))
                return false;
        } else if (field == "start" || field == "end" || field == "all_day") {
            // Any one of the three names brings in the whole time group, and one missing value
            // counts as changed.
            any = true;
            if (!base.all_day || !base.start || !base.end || *base.all_day != now.all_day)
                return false;
            if (!now.start || !now.end)
                return false;
            // All-day boundaries compare by date, so two different instants on one day still
            // match.
            bool same = now.all_day ? all_day_date(*base.start) == all_day_date(*now.start) && all_day_date(*base.end) == all_day_date(*now.end)
                                    : *base.start == *now.start && *base.end == *now.end;
            if (!same)
                return false;
        }
    }
    // Names outside these groups are passed over; a list of nothing else yields false.
    return any;
}

} // namespace tovelin::extcal
