#include "calendar/calendar_recurrence.h"

#include "calendar/calendar_zone.h"

#include <fmt/format.h>
#include <libical/ical.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <string>
#include <vector>

namespace tovelin::calendar {

namespace {

    struct IteratorDeleter {
        void operator()(icalrecur_iterator* iterator) const { icalrecur_iterator_free(iterator); }
    };

    std::vector<std::string_view> split_view(std::string_view text, char separator)
    {
        std::vector<std::string_view> parts;
        for (;;) {
            auto at = text.find(separator);
            parts.push_back(text.substr(0, at));
            if (at == std::string_view::npos)
                return parts;
            text.remove_prefix(at + 1);
        }
    }

    std::string ascii_upper(std::string text)
    {
        for (auto& c : text)
            if (c >= 'a' && c <= 'z')
                c = char(c - 'a' + 'A');
        return text;
    }

    bool digits(std::string_view text)
    {
        return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
    }

    int number(std::string_view text)
    {
        int value = 0;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    }

    // "YYYYMMDDTHHMMSS" (with "Z" when `utc` is given) as a wall time.
    std::optional<WallTime> parse_stamp(std::string_view text, bool* utc)
    {
        if (utc)
            *utc = false;
        if (text.size() == 8 && digits(text))
            return WallTime { number(text.substr(0, 4)), unsigned(number(text.substr(4, 2))), unsigned(number(text.substr(6, 2))), 23, 59, 59 };
        if (utc && text.size() == 16 && text.back() == 'Z') {
            *utc = true;
            text.remove_suffix(1);
        }
        if (text.size() != 15 || text[8] != 'T' || !digits(text.substr(0, 8)) || !digits(text.substr(9)))
            return std::nullopt;
        return WallTime { number(text.substr(0, 4)), unsigned(number(text.substr(4, 2))), unsigned(number(text.substr(6, 2))),
            number(text.substr(9, 2)), number(text.substr(11, 2)), number(text.substr(13, 2)) };
    }

    std::string stamp(WallTime const& wall)
    {
        return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}", wall.year, wall.month, wall.day, wall.hour, wall.minute, wall.second);
    }

    std::int64_t unit_seconds(icalrecurrencetype_frequency frequency)
    {
        switch (frequency) {
        case ICAL_SECONDLY_RECURRENCE: return 1;
        case ICAL_MINUTELY_RECURRENCE: return 60;
        case ICAL_HOURLY_RECURRENCE: return 3600;
        case ICAL_DAILY_RECURRENCE: return 86400;
        case ICAL_WEEKLY_RECURRENCE: return 604800;
        case ICAL_MONTHLY_RECURRENCE: return 2419200; // the shortest month
        default: return 31536000;
        }
    }

    struct Bounds {
        std::string rule; // without COUNT and UNTIL
        std::optional<long> count;
        std::optional<std::string> until;
        bool ok { true };
    };

    // COUNT and UNTIL are kept out of libical: UNTIL is compared as an instant here (the rule's
    // zone is the system's, not libical's), and libical gets its own UNTIL to bound its search.
    Bounds split_bounds(std::string_view rule)
    {
        Bounds bounds;
        std::vector<std::string> kept;
        for (auto part : split_view(rule, ';')) {
            auto upper = ascii_upper(std::string(part));
            if (upper.starts_with("COUNT=")) {
                auto value = part.substr(6);
                if (bounds.count || !digits(value) || value.size() > 9 || number(value) < 1)
                    bounds.ok = false;
                else
                    bounds.count = number(value);
            } else if (upper.starts_with("UNTIL=")) {
                if (bounds.until)
                    bounds.ok = false;
                bounds.until = ascii_upper(std::string(part.substr(6)));
            } else {
                kept.emplace_back(part);
            }
        }
        if (bounds.count && bounds.until)
            bounds.ok = false;
        for (std::size_t at = 0; at < kept.size(); ++at)
            bounds.rule += (at ? ";" : "") + kept[at];
        return bounds;
    }

} // namespace

namespace {
    bool walk_uncached(std::string_view text, std::int64_t scan_until, std::function<bool(std::int64_t)> const& visit)
    {
    constexpr std::string_view DTSTART = "DTSTART;TZID=";
    constexpr std::string_view RRULE = "\nRRULE:";
    auto rule_at = text.find(RRULE);
    if (!text.starts_with(DTSTART) || rule_at == std::string_view::npos)
        return false;
    auto start_line = text.substr(DTSTART.size(), rule_at - DTSTART.size());
    auto colon = start_line.rfind(':');
    if (colon == std::string_view::npos)
        return false;
    auto zone = std::string(start_line.substr(0, colon));
    auto start_wall = parse_stamp(start_line.substr(colon + 1), nullptr);
    if (!known_zone(zone) || !start_wall)
        return false;
    auto start = from_wall(zone, *start_wall);
    if (!start)
        return false;

    auto bounds = split_bounds(text.substr(rule_at + RRULE.size()));
    if (!bounds.ok || bounds.rule.empty())
        return false;
    std::optional<std::int64_t> until;
    if (bounds.until) {
        bool utc = false;
        auto wall = parse_stamp(*bounds.until, &utc);
        if (!wall)
            return false;
        if (utc) {
            auto instant = from_wall("UTC", *wall);
            if (!instant)
                return false;
            until = instant->secs;
        } else {
            auto instant = from_wall(zone, *wall);
            if (!instant)
                return false;
            until = instant->secs;
        }
    }

    icalerror_clear_errno();
    auto recurrence = icalrecurrencetype_from_string(bounds.rule.c_str());
    if (recurrence.freq == ICAL_NO_RECURRENCE || icalerrno != ICAL_NO_ERROR) {
        icalerror_clear_errno();
        return false;
    }

    // libical's own end: two days past what is wanted (offsets never reach that far), and no
    // further than MAX_RULE_STEPS of the rule's frequency from the start.
    auto wanted = until ? std::min(*until, scan_until) : scan_until;
    auto step = unit_seconds(recurrence.freq) * std::max(1, int(recurrence.interval));
    auto search_end = std::min(wanted > INT64_MAX - 172800 ? INT64_MAX : wanted + 172800,
        start->secs > INT64_MAX - MAX_RULE_STEPS * step ? INT64_MAX : start->secs + MAX_RULE_STEPS * step);
    auto end_wall = to_wall(zone, std::min<std::int64_t>(search_end, 253402300799 - 86400));
    if (!end_wall)
        return true; // the walk would start beyond the calendar: nothing to yield
    recurrence.count = 0;
    recurrence.until = icaltime_from_string(stamp(*end_wall).c_str());

    auto dtstart = icaltime_from_string(stamp(*start_wall).c_str());
    std::unique_ptr<icalrecur_iterator, IteratorDeleter> iterator(icalrecur_iterator_new(recurrence, dtstart));
    if (!iterator) {
        icalerror_clear_errno();
        return false;
    }
    long yielded = 0;
    for (;;) {
        auto next = icalrecur_iterator_next(iterator.get());
        if (icaltime_is_null_time(next))
            break;
        auto instant = from_wall(zone, WallTime { next.year, unsigned(next.month), unsigned(next.day), next.hour, next.minute, next.second });
        if (!instant)
            break;
        if (until && instant->secs > *until)
            break;
        if (bounds.count && yielded >= *bounds.count)
            break;
        ++yielded;
        if (!visit(instant->secs))
            break;
    }
    return true;
    }

    // Walks are kept per rule text: libical lays out each occurrence through ICU's calendar, which
    // costs microseconds per step, and the views list the same series again at every change.
    struct CachedWalk {
        bool accepted { false };
        bool complete { false };      // the rule ended, or more instants than any caller looks at
        std::int64_t covered { 0 };   // every occurrence up to this instant is in `instants`
        std::shared_ptr<std::vector<std::int64_t> const> instants; // shared with walks still reading them
    };

    constexpr std::size_t CACHED_INSTANTS = 2001;
    constexpr std::size_t CACHED_RULES = 20'000;
    constexpr std::int64_t LOOK_AHEAD = 400 * 86400;

    // Process-wide as a pure memo: a walk depends only on its rule text (zone and start included)
    // and the zone database, and `covered` says how far each kept walk reaches.
    std::mutex g_walks_mutex; // guards g_walks
    std::unordered_map<std::string, CachedWalk> g_walks;

} // namespace

bool walk_rule(std::string_view text, std::int64_t scan_until, std::function<bool(std::int64_t)> const& visit)
{
    std::shared_ptr<std::vector<std::int64_t> const> instants;
    {
        std::lock_guard lock(g_walks_mutex);
        auto found = g_walks.find(std::string(text));
        if (found == g_walks.end() || (!found->second.complete && found->second.covered < scan_until)) {
            if (g_walks.size() >= CACHED_RULES)
                g_walks.clear();
            CachedWalk walk;
            walk.covered = scan_until > INT64_MAX - LOOK_AHEAD ? INT64_MAX : scan_until + LOOK_AHEAD;
            auto walked = std::make_shared<std::vector<std::int64_t>>();
            walk.accepted = walk_uncached(text, walk.covered, [&](std::int64_t t) {
                walked->push_back(t);
                return walked->size() < CACHED_INSTANTS && t <= walk.covered;
            });
            // A walk that ended by itself may only have reached libical's search end, so only a
            // full list counts as complete.
            walk.complete = walk.accepted && walked->size() >= CACHED_INSTANTS;
            walk.instants = std::move(walked);
            found = g_walks.insert_or_assign(std::string(text), std::move(walk)).first;
        }
        if (!found->second.accepted)
            return false;
        instants = found->second.instants;
    }
    for (auto t : *instants)
        if (!visit(t))
            break;
    return true;
}

} // namespace tovelin::calendar
