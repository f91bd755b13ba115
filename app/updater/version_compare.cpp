/*
 * Decides whether a published release should be offered to the running build, and holds the
 * parsing and ordering this rests on. Semver::parse turns text into numbers and identifier lists,
 * and compare ranks two such versions. newer offers a higher-ranked release at once and refuses a
 * lower one. On a tie it compares the stamp that build_stamp cuts from the download address with
 * this build's label, and without a match falls back to publish time against build time.
 * parse_rfc3339 turns a date-time into seconds since 1970 in UTC.
 */
#include "updater/version_compare.h"

#include "core/debug_log.h"

#include <fmt/format.h>

#include <charconv>

namespace tovelin::updater {

namespace {

    // Empty text is not a number, so a missing part such as the middle one in "1..3" is refused.
    bool is_digits(std::string_view text)
    {
        if (text.empty())
            return false;
        for (char c : text) {
            if (c < '0' || c > '9')
                return false;
        }
        return true;
    }

    bool is_identifier(std::string_view text)
    {
        if (text.empty())
            return false;
        for (char c : text) {
            bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
            if (!ok)
                return false;
        }
        return true;
    }

    Result<std::uint64_t> parse_number(std::string_view text, std::string_view what)
    {
        if (!is_digits(text))
            return fail(fmt::format("{} is not a number", what));
        if (text.size() > 1 && text.front() == '0')
            return fail(fmt::format("{} has a leading zero", what));
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        // With digits already checked, only overflow can fail here: 18446744073709551615 fits, one
        // more does not.
        if (error != std::errc() || end != text.data() + text.size())
            return fail(fmt::format("{} is too large", what));
        return value;
    }

    // Splits at dots and refuses empty parts, so "rc..1", "rc." and an empty text all fail. The
    // flag is set for pre-release lists, where "01" is refused; build metadata may keep its
    // padding, as in "007".
    Result<std::vector<std::string>> parse_identifiers(std::string_view text, bool numeric_without_leading_zero)
    {
        std::vector<std::string> out;
        std::size_t start = 0;
        while (true) {
            auto dot = text.find('.', start);
            auto part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
            if (!is_identifier(part))
                return fail(fmt::format("bad identifier \"{}\"", part));
            if (numeric_without_leading_zero && is_digits(part) && part.size() > 1 && part.front() == '0')
                return fail(fmt::format("identifier \"{}\" has a leading zero", part));
            out.emplace_back(part);
            if (dot == std::string_view::npos)
                break;
            start = dot + 1;
        }
        return out;
    }

    std::string join(std::vector<std::string> const& parts)
    {
        std::string out;
        for (auto const& part : parts) {
            // An empty `out` marks the first part reliably only because parsed identifiers are
            // never empty.
            if (!out.empty())
                out += '.';
            out += part;
        }
        return out;
    }

    // Numeric identifiers order numerically and below alphanumeric ones, which order as ASCII text.
    std::strong_ordering compare_identifier(std::string const& a, std::string const& b)
    {
        bool a_num = is_digits(a);
        bool b_num = is_digits(b);
        if (a_num && b_num) {
            // Numbers are compared as text, so their length cannot overflow an integer. Without
            // leading zeros the longer one is larger: "9" against "10" is settled by 1 < 2 digits.
            // Equal lengths then order digit by digit, and all zeros become "0".
            auto strip = [](std::string const& s) {
                auto first = s.find_first_not_of('0');
                return first == std::string::npos ? std::string_view("0") : std::string_view(s).substr(first);
            };
            auto sa = strip(a);
            auto sb = strip(b);
            if (sa.size() != sb.size())
                return sa.size() <=> sb.size();
            if (auto by_value = sa.compare(sb); by_value != 0)
                return by_value <=> 0;
            return a.compare(b) <=> 0; // same value, different zero padding (build metadata only)
        }
        if (a_num != b_num)
            return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
        return a.compare(b) <=> 0;
    }

    std::strong_ordering compare_lists(std::vector<std::string> const& a, std::vector<std::string> const& b)
    {
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
            if (auto order = compare_identifier(a[i], b[i]); order != 0)
                return order;
        }
        // When all shared positions are equal, the longer list ranks higher: "alpha" comes before
        // "alpha.1".
        return a.size() <=> b.size();
    }

} // namespace

Result<Semver> Semver::parse(std::string_view text)
{
    auto bad = [&](std::string const& why) { return fail(fmt::format("invalid version \"{}\": {}", text, why)); };
    std::string_view rest = text;
    std::string_view build_text;
    bool has_build = false;
    // The plus sign is split off first because build metadata may itself contain hyphens: in
    // "1.2.3+a-b" a search for the hyphen first would take "b" for a pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build_text = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        has_build = true;
    }
    std::string_view pre_text;
    // Remembers that the hyphen was there even if nothing follows it, so "1.2.3-" fails instead of
    // passing as "1.2.3".
    bool has_pre = false;
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre_text = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        has_pre = true;
    }
    Semver out;
    std::uint64_t* fields[] = { &out.major, &out.minor, &out.patch };
    char const* names[] = { "major", "minor", "patch" };
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        auto dot = rest.find('.', start);
        if (i < 2 && dot == std::string_view::npos)
            return bad("expected MAJOR.MINOR.PATCH");
        if (i == 2 && dot != std::string_view::npos)
            return bad("expected MAJOR.MINOR.PATCH");
        auto part = rest.substr(start, i == 2 ? std::string_view::npos : dot - start);
        auto number = parse_number(part, names[i]);
        if (!number)
            return bad(number.error());
        *fields[i] = *number;
        start = dot + 1;
    }
    if (has_pre) {
        auto pre = parse_identifiers(pre_text, true);
        if (!pre)
            return bad(pre.error());
        out.pre = std::move(*pre);
    }
    if (has_build) {
        auto build = parse_identifiers(build_text, false);
        if (!build)
            return bad(build.error());
        out.build = std::move(*build);
    }
    return out;
}

std::string Semver::to_string() const
{
    auto text = fmt::format("{}.{}.{}", major, minor, patch);
    if (!pre.empty())
        text += "-" + join(pre);
    if (!build.empty())
        text += "+" + join(build);
    return text;
}

// A total order over every field. Semantic Versioning ignores build metadata when ranking, but
// here it breaks the last tie, so 1.0.0+2 ranks above 1.0.0+1, and both rank above plain 1.0.0.
std::strong_ordering compare(Semver const& a, Semver const& b)
{
    if (auto order = a.major <=> b.major; order != 0)
        return order;
    if (auto order = a.minor <=> b.minor; order != 0)
        return order;
    if (auto order = a.patch <=> b.patch; order != 0)
        return order;
    // A release ranks above its own pre-releases, so 1.0.0-rc.1 comes before 1.0.0. This has to be
    // settled before compare_lists, which would put the empty list first.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto order = compare_lists(a.pre, b.pre); order != 0)
        return order;
    return compare_lists(a.build, b.build);
}

namespace {

    // Days from 1970-01-01 to the given civil date (proleptic Gregorian).
    std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d)
    {
        // Years are counted from March, which puts the leap day at the end. For 1970-01-01 this
        // gives y = 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 is
        // 0.
        y -= m <= 2 ? 1 : 0;
        // Division rounds toward zero, so negative years are shifted first: January of year 0
        // gives y = -1, era -1 and yoe 399.
        std::int64_t const era = (y >= 0 ? y : y - 399) / 400;
        auto const yoe = static_cast<unsigned>(y - era * 400);
        unsigned const doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        unsigned const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
    }

    // Reads exactly `count` digits and checks the bounds itself; `out` is written only on success.
    bool fixed_digits(std::string_view text, std::size_t at, std::size_t count, int& out)
    {
        if (at + count > text.size())
            return false;
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            char c = text[i];
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        out = value;
        return true;
    }

} // namespace

Result<std::int64_t> parse_rfc3339(std::string_view text)
{
    auto bad = [&] { return fail(fmt::format("invalid date-time \"{}\"", text)); };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // The length test stands before the first direct index, so the separators at 4, 7, 10, 13 and
    // 16 are in range.
    if (!fixed_digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' || !fixed_digits(text, 5, 2, month) || text[7] != '-'
        || !fixed_digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !fixed_digits(text, 11, 2, hour) || text[13] != ':'
        || !fixed_digits(text, 14, 2, minute) || text[16] != ':' || !fixed_digits(text, 17, 2, second))
        return bad();
    static constexpr int month_days[] = { 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month is checked before it indexes the table. February has 29 there, and the leap test
    // then refuses that day in common years. Second 60 is accepted for leap seconds and counts as
    // the first second of the next minute.
    if (month < 1 || month > 12 || day < 1 || day > month_days[month - 1] || (month == 2 && day == 29 && !leap) || hour > 23 || minute > 59
        || second > 60)
        return bad();
    std::size_t at = 19;
    // A fraction needs at least one digit and is then dropped, so the result is in whole seconds.
    if (at < text.size() && text[at] == '.') {
        ++at;
        std::size_t digits = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
            ++digits;
        }
        if (digits == 0)
            return bad();
    }
    std::int64_t offset = 0;
    if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
        ++at;
    } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
        int oh = 0, om = 0;
        if (!fixed_digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' || !fixed_digits(text, at + 4, 2, om)
            || oh > 23 || om > 59)
            return bad();
        // The offset is local time minus UTC, hence subtracted at the end: 02:00:00+02:00 has
        // offset 7200 and gives 00:00:00 UTC.
        offset = (oh * 3600 + om * 60) * (text[at] == '-' ? -1 : 1);
        at += 6;
    } else {
        return bad();
    }
    // Anything left after the zone makes the whole text invalid.
    if (at != text.size())
        return bad();
    std::int64_t days = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::optional<std::string> build_stamp(std::string_view url, std::string_view marker)
{
    if (marker.empty())
        return std::nullopt;
    auto at = url.find(marker);
    if (at == std::string_view::npos)
        return std::nullopt;
    // The marker starts with the underscore that separates the stamp from what precedes it.
    auto start = at + 1;
    // The search starts behind the marker, so underscores within it do not end the stamp. With
    // marker "_linux-", the address part "app_linux-7_x64" has the marker at 3 and the closing
    // underscore at 11, which gives "linux-7".
    auto end = url.find('_', at + marker.size());
    if (end == std::string_view::npos)
        return std::nullopt;
    return std::string(url.substr(start, end - start));
}

// The release's build metadata takes part in this comparison, so the steps after it run only when
// the versions match in full.
bool newer(Semver const& running, Release const& release, BuildIdentity const& build)
{
    auto order = compare(release.version, running);
    if (order != 0)
        return order > 0;

    auto version = release.version.to_string();
    // Stays empty when the feed has no entry for this platform or its address holds no stamp; the
    // dates alone then decide.
    std::optional<std::string> stamp;
    if (auto entry = release.platforms.find(std::string(build.platform_key)); entry != release.platforms.end())
        stamp = updater::build_stamp(entry->second.url, build.stamp_marker);

    // A matching stamp wins over the dates, so a build published after it was made is not offered
    // to itself again.
    if (stamp && *stamp == build.label) {
        debug::logf("updater: same version {} - feed serves this build ({}) -> keep", version, build.label);
        return false;
    }
    // A release without a date counts as 1970 and so loses to any build time from then on. Equal
    // times also keep the running build.
    std::int64_t published = release.pub_date.value_or(0);
    bool offer = published > build.time;
    debug::logf("updater: same version {} - remote stamp {} published {} vs this build {} ({}) -> {}", version, stamp.value_or("?"),
        published, build.label, build.time, offer ? "offer" : "keep");
    return offer;
}

} // namespace tovelin::updater
