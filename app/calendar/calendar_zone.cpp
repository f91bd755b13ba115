/*
 * Converts between Unix seconds and wall-clock time with the date library's zone database, and
 * works out which zone the machine is in. Names are looked up in find_zone, which answers null for
 * an unknown one; callers turn that into their own fallback, such as none, 0 or UTC. ZoneRef keeps
 * a zone once found, and zone_offset and to_wall are one-shot uses of it. The mutable state shared
 * here is g_override, which is read and written under its mutex.
 */
#include "calendar/calendar_zone.h"

#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace tovelin::calendar {

namespace {

    constexpr std::int64_t FIRST_REPRESENTABLE = -62135596800; // 0001-01-01T00:00:00Z
    constexpr std::int64_t LAST_REPRESENTABLE = 253402300799; // 9999-12-31T23:59:59Z

    // Process-wide like the TZ variable and /etc/localtime it stands in for: only tests set it, for
    // the zone functions below, which are pure and take no App.
    std::mutex g_override_mutex; // guards g_override
    std::optional<std::string> g_override;

    date::time_zone const* find_zone(std::string_view name)
    {
        if (name.empty())
            return nullptr;
        // locate_zone throws for a name it does not know. The pointer it returns belongs to the
        // library's database, so nobody here frees it.
        try {
            return date::locate_zone(name);
        } catch (std::exception const&) {
            return nullptr;
        }
    }

    std::optional<std::string> system_zone_name()
    {
        // A TZ that is set and not empty decides alone, even if the database does not know it.
        // ":/usr/share/zoneinfo/Europe/Berlin" loses the colon, then the 20-character prefix, and
        // becomes "Europe/Berlin". machine_tz_name checks the result.
        if (char const* tz = std::getenv("TZ"); tz && *tz) {
            std::string_view name(tz);
            if (name.starts_with(':'))
                name.remove_prefix(1);
            if (name.starts_with("/usr/share/zoneinfo/"))
                name.remove_prefix(20);
            return std::string(name);
        }
        if (std::ifstream file("/etc/timezone"); file) {
            std::string line;
            if (std::getline(file, line) && !line.empty())
                return line;
        }
        std::error_code error;
        auto target = std::filesystem::read_symlink("/etc/localtime", error);
        if (!error) {
            auto text = target.string();
            auto at = text.find("zoneinfo/");
            if (at != std::string::npos)
                return text.substr(at + 9);
        }
        return std::nullopt;
    }

    date::time_zone const* machine_zone()
    {
        auto name = machine_tz_name();
        return name ? find_zone(*name) : find_zone("UTC");
    }

} // namespace

bool representable(std::int64_t secs) { return secs >= FIRST_REPRESENTABLE && secs <= LAST_REPRESENTABLE; }

std::optional<std::string> machine_tz_name()
{
    std::optional<std::string> name;
    {
        // The name is copied so that the lock is not held during the lookups. An override the
        // database does not know gives none, not the system's zone.
        std::lock_guard lock(g_override_mutex);
        name = g_override;
    }
    if (!name)
        name = system_zone_name();
    if (!name || !find_zone(*name))
        return std::nullopt;
    return name;
}

std::string machine_zone_or_utc() { return machine_tz_name().value_or("UTC"); }

bool known_zone(std::string_view name) { return find_zone(name) != nullptr; }

std::optional<ZoneRef> ZoneRef::find(std::string_view name)
{
    auto const* found = find_zone(name);
    return found ? std::optional<ZoneRef>(ZoneRef(found)) : std::nullopt;
}

std::int64_t ZoneRef::offset(std::int64_t secs) const
{
    if (!representable(secs))
        return 0;
    auto const* zone = static_cast<date::time_zone const*>(m_zone);
    return zone->get_info(date::sys_seconds(std::chrono::seconds(secs))).offset.count();
}

std::optional<WallTime> ZoneRef::wall(std::int64_t secs) const
{
    if (!representable(secs))
        return std::nullopt;
    auto const* zone = static_cast<date::time_zone const*>(m_zone);
    auto instant = date::sys_seconds(std::chrono::seconds(secs));
    auto local = instant + zone->get_info(instant).offset;
    // floor rounds towards the past, so instants before 1970 work too: in UTC, -1 falls on day
    // 1969-12-31 with 86399 seconds left, which is 23:59:59.
    auto day = date::floor<date::days>(local);
    date::year_month_day ymd(day);
    date::hh_mm_ss clock(local - day);
    return WallTime { int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), int(clock.hours().count()), int(clock.minutes().count()),
        int(clock.seconds().count()) };
}

std::int64_t zone_offset(std::string_view zone, std::int64_t secs)
{
    auto found = ZoneRef::find(zone);
    // 0 is also the true offset of UTC; known_zone tells an unknown name apart.
    return found ? found->offset(secs) : 0;
}

std::optional<WallTime> to_wall(std::string_view zone, std::int64_t secs)
{
    auto found = ZoneRef::find(zone);
    return found ? found->wall(secs) : std::nullopt;
}

std::optional<LocalInstant> from_wall(std::string_view zone, WallTime const& wall)
{
    auto const* found = find_zone(zone);
    if (!found)
        return std::nullopt;
    date::year_month_day ymd(date::year(wall.year), date::month(wall.month), date::day(wall.day));
    if (!ymd.ok() || wall.year < 1 || wall.year > 9999)
        return std::nullopt;
    // Only the date was checked. The clock fields are added as durations, so hour 24 lands on
    // 00:00 of the next day.
    auto local = date::local_seconds(date::local_days(ymd)) + std::chrono::hours(wall.hour) + std::chrono::minutes(wall.minute)
        + std::chrono::seconds(wall.second);
    // In Europe/Berlin, 02:30 on 2024-03-31 is skipped: taking off the earlier offset of one hour
    // gives 01:30 UTC, which reads back as 03:30. On 2024-10-27 02:30 occurs twice, and the
    // earlier offset of two hours gives 00:30 UTC, the first of them.
    auto info = found->get_info(local);
    auto kind = info.result == date::local_info::unique ? LocalKind::Unique
        : info.result == date::local_info::nonexistent  ? LocalKind::Skipped
                                                         : LocalKind::Repeated;
    // In both the gap and the overlap `first` is the period before the change.
    auto seconds = local.time_since_epoch().count() - info.first.offset.count();
    return LocalInstant { seconds, kind };
}

std::string fmt_clock(std::int64_t secs)
{
    auto const* zone = machine_zone();
    if (!zone)
        return {};
    auto wall = to_wall(zone->name(), secs);
    return wall ? fmt::format("{:02}:{:02}", wall->hour, wall->minute) : std::string();
}

std::optional<std::string> unix_to_local_date(std::int64_t secs)
{
    auto const* zone = machine_zone();
    if (!zone)
        return std::nullopt;
    // The day is the machine's, not UTC's: 54000 is 15:00 UTC on 1970-01-01, but in Asia/Tokyo it
    // gives "1970-01-02".
    auto wall = to_wall(zone->name(), secs);
    if (!wall)
        return std::nullopt;
    return fmt::format("{:04}-{:02}-{:02}", wall->year, wall->month, wall->day);
}

namespace testing {
    void set_machine_zone(std::optional<std::string> name)
    {
        // The new name applies from the next machine_tz_name call; a ZoneRef that already exists
        // keeps its zone.
        std::lock_guard lock(g_override_mutex);
        g_override = std::move(name);
    }
}

} // namespace tovelin::calendar
