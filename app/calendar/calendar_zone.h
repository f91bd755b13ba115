#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Time zones of the calendar, from the system's IANA database: the machine's zone, a zone's UTC
// offset at an instant, wall-clock times and the local clock and date texts.
namespace tovelin::calendar {

// Unix seconds from 0001-01-01 to 9999-12-31: the instants a wall-clock date can be written for.
[[nodiscard]] bool representable(std::int64_t secs);

// The IANA name of the machine's zone (TZ, else /etc/timezone, else the /etc/localtime link),
// only when the database knows it.
[[nodiscard]] std::optional<std::string> machine_tz_name();
// The machine zone of the series steps: machine_tz_name() or "UTC".
[[nodiscard]] std::string machine_zone_or_utc();
// True when the database has a zone of this name.
[[nodiscard]] bool known_zone(std::string_view name);

// Seconds east of UTC of a known zone at an instant; 0 for an unknown zone or an instant outside
// the representable range.
[[nodiscard]] std::int64_t zone_offset(std::string_view zone, std::int64_t secs);

struct WallTime {
    int year { 1970 };
    unsigned month { 1 };
    unsigned day { 1 };
    int hour { 0 };
    int minute { 0 };
    int second { 0 };
};

// The wall-clock time of an instant in a known zone; none outside the representable range.
[[nodiscard]] std::optional<WallTime> to_wall(std::string_view zone, std::int64_t secs);

// A known zone looked up once, for the many conversions of one series: the same answers as
// zone_offset and to_wall under the zone's name, without finding the zone by name each time.
class ZoneRef {
public:
    [[nodiscard]] static std::optional<ZoneRef> find(std::string_view name);
    [[nodiscard]] std::int64_t offset(std::int64_t secs) const;
    [[nodiscard]] std::optional<WallTime> wall(std::int64_t secs) const;

private:
    explicit ZoneRef(void const* zone) : m_zone(zone) {}
    void const* m_zone;
};

enum class LocalKind { Unique, Skipped, Repeated };
struct LocalInstant {
    std::int64_t secs { 0 };
    LocalKind kind { LocalKind::Unique };
};
// The instant of a wall-clock time in a known zone. A time skipped by a clock change is read with
// the offset before the change, a repeated one as its first instant (RFC 5545, 3.3.5).
[[nodiscard]] std::optional<LocalInstant> from_wall(std::string_view zone, WallTime const& wall);

// "%H:%M" of the instant on the machine's clock; "" outside the representable range.
[[nodiscard]] std::string fmt_clock(std::int64_t secs);
// "%Y-%m-%d" of the instant on the machine's clock; none outside the representable range.
[[nodiscard]] std::optional<std::string> unix_to_local_date(std::int64_t secs);

namespace testing {
    // Replaces the machine's zone name for this process (none restores the system's).
    void set_machine_zone(std::optional<std::string> name);
}

} // namespace tovelin::calendar
