/*
 * Checks the decisions behind an update: whether a release is offered to the running build, how
 * versions are parsed and ordered, how a build stamp is cut out of a download address, and how
 * publication times and feed documents are read. In the comparator the version order comes first;
 * equal versions go on to the stamp in the address and then to the publication time, measured
 * against BUILD_TIME. The tests run tables of cases, with SCOPED_TRACE naming the row that failed.
 * The comparator cases also read the debug log, which is shared state and has to be cleared before
 * each row.
 */
#include "core/debug_log.h"
#include "updater/updater.h"
#include "updater/version_compare.h"

#include <gtest/gtest.h>

namespace tovelin {
namespace {

    using updater::Release;
    using updater::Semver;

    // Text that does not parse fails the test without stopping it: a fatal ASSERT cannot be used
    // in a function that returns a value, so the caller goes on with a default Semver.
    Semver version(std::string_view text)
    {
        auto parsed = Semver::parse(text);
        EXPECT_TRUE(parsed.has_value()) << text;
        return parsed.value_or(Semver {});
    }

    // 2026-11-13 11:02:04 UTC is this build's moment.
    constexpr std::int64_t BUILD_TIME = 1794567724;
    // Carries the stamp the expected log lines give for the running build, so version 2.1.12 at
    // this address is the build already installed.
    constexpr std::string_view SAME_STAMP_URL = "https://r.example/tovelin_2.1.12_linux-release-1113-1102_x86_64.tar";
    constexpr std::string_view OTHER_STAMP_URL = "https://r.example/tovelin_2.1.12_linux-release-1114-0900_x86_64.tar";

    // One feed entry and the expected answer. log_part is looked for as a substring, so a row may
    // quote only the piece of the log line it is about.
    struct ComparatorCase {
        char const* name;
        char const* feed_version;
        std::optional<std::string_view> url; // none: no entry for the platform key
        std::optional<std::int64_t> pub_date;
        bool offered;
        char const* log_part; // "" when the comparator must stay silent
    };

    // A higher or lower version is settled by order alone and logs nothing, even when a lower one
    // was published later. For an equal version with another stamp the publication time must be
    // strictly later: BUILD_TIME + 86400 = 1794654124 is offered, while BUILD_TIME itself is kept.
    // A missing time counts as 0 and so is kept too.
    TEST(ReleaseComparator, DecidesWhichReleasesAreOffered)
    {
        // With no entry or no marker the stamp is logged as ? and the time decides: BUILD_TIME + 5
        // = 1794567729 is offered. In the last row this build's stamp is only the second marker,
        // so the log must name 1114-0900 and not say that the feed serves this build.
        ComparatorCase const cases[] = {
            { "higher patch", "2.1.13", OTHER_STAMP_URL, std::nullopt, true, "" },
            { "lower patch", "2.1.11", OTHER_STAMP_URL, BUILD_TIME + 86400, false, "" },
            { "pre-release of this version", "2.1.12-beta.1", OTHER_STAMP_URL, BUILD_TIME + 86400, false, "" },
            { "higher minor beats lower patch", "2.2.0", OTHER_STAMP_URL, std::nullopt, true, "" },
            { "feed serves this build", "2.1.12", SAME_STAMP_URL, BUILD_TIME + 86400, false,
                "updater: same version 2.1.12 - feed serves this build (linux-release-1113-1102) -> keep" },
            { "rebuild published a day later", "2.1.12", OTHER_STAMP_URL, BUILD_TIME + 86400, true,
                "updater: same version 2.1.12 - remote stamp linux-release-1114-0900 published 1794654124 vs this build "
                "linux-release-1113-1102 (1794567724) -> offer" },
            { "rebuild published at the build second", "2.1.12", OTHER_STAMP_URL, BUILD_TIME, false,
                "published 1794567724 vs this build linux-release-1113-1102 (1794567724) -> keep" },
            { "rebuild published earlier", "2.1.12", OTHER_STAMP_URL, BUILD_TIME - 1, false, "-> keep" },
            { "no publication time", "2.1.12", OTHER_STAMP_URL, std::nullopt, false,
                "remote stamp linux-release-1114-0900 published 0 vs" },
            { "no platform entry", "2.1.12", std::nullopt, BUILD_TIME + 5, true,
                "remote stamp ? published 1794567729 vs this build linux-release-1113-1102 (1794567724) -> offer" },
            { "address without the marker", "2.1.12", "https://r.example/tovelin-2.1.12.tar", BUILD_TIME + 5, true,
                "remote stamp ? published 1794567729" },
            { "only the first marker counts", "2.1.12", "https://r.example/a_linux-release-1114-0900_b_linux-release-1113-1102_c.tar",
                BUILD_TIME - 5, false, "remote stamp linux-release-1114-0900 published" },
        };
        auto running = version("2.1.12");
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // The whole log is searched below, so a line left from the previous row could satisfy
            // or break this row's check.
            debug::testing::reset();
            Release release;
            release.version = version(c.feed_version);
            release.pub_date = c.pub_date;
            // Without an address the key stays out of the map altogether, which is a different
            // case from an entry with an empty address.
            if (c.url)
                release.platforms["linux-x86_64"] = { std::string(*c.url), "sig" };
            // A decoy: a comparator that read this entry would find its own stamp and wrongly keep
            // the running build in the rows that expect an offer.
            release.platforms["darwin-x86_64"] = { std::string(SAME_STAMP_URL), "sig" };
            EXPECT_EQ(updater::newer(running, release), c.offered);
            auto log = debug::debug_dump();
            // Searching for an empty text succeeds in any log, so silence needs its own check that
            // no updater line was written.
            if (std::string_view(c.log_part).empty())
                EXPECT_EQ(log.find("updater:"), std::string::npos) << log;
            else
                EXPECT_NE(log.find(c.log_part), std::string::npos) << log;
        }
    }

    // The marker's leading underscore is dropped and the rest kept, so _linux-a_linux-b_ gives
    // linux-a. Without a closing underscore there is no stamp, but an empty remainder still gives
    // linux-.
    TEST(ReleaseComparator, BuildStampRunsFromTheMarkerToTheNextUnderscore)
    {
        struct Case {
            char const* url;
            std::optional<std::string> stamp;
        } const cases[] = {
            { "https://h/t_linux-release-1113-1102_x86.tar", "linux-release-1113-1102" },
            { "https://h/t_linux-release-1113-1102.tar", std::nullopt },
            { "https://h/t-linux-release_x.tar", std::nullopt },
            { "https://h/t_linux-_x.tar", "linux-" },
            { "_linux-a_linux-b_", "linux-a" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.url);
            EXPECT_EQ(updater::build_stamp(c.url, "_linux-"), c.stamp);
        }
    }

    // Numbers are compared as numbers: beta.2 is below beta.11, build.2 below build.10 and 1.2.0
    // below 1.10.0, all of which plain text order would reverse.
    TEST(SemverOrder, FollowsSemanticVersioningPrecedence)
    {
        // Each row is strictly lower than the next (the Semantic Versioning 2.0.0 section 11 example
        // list, with build metadata as the last tie-break).
        char const* ascending[] = {
            "1.0.0-alpha",
            "1.0.0-alpha.1",
            "1.0.0-alpha.beta",
            "1.0.0-beta",
            "1.0.0-beta.2",
            "1.0.0-beta.11",
            "1.0.0-rc.1",
            "1.0.0",
            "1.0.0+build.1",
            "1.0.0+build.2",
            "1.0.0+build.10",
            "1.0.1",
            "1.2.0",
            "1.10.0",
            "2.0.0",
        };
        // Fifteen rows give fourteen neighbouring pairs. Each is compared both ways, so an order
        // that is not symmetric fails.
        for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
            SCOPED_TRACE(fmt::format("{} < {}", ascending[i], ascending[i + 1]));
            EXPECT_TRUE(updater::compare(version(ascending[i]), version(ascending[i + 1])) < 0);
            EXPECT_TRUE(updater::compare(version(ascending[i + 1]), version(ascending[i])) > 0);
        }
        // Build metadata takes part in the order here, so a result of 0 needs it to be equal as
        // well.
        EXPECT_TRUE(updater::compare(version("1.0.0-rc.1+x"), version("1.0.0-rc.1+x")) == 0);
    }

    // Leading zeros are refused in the core numbers and in numeric pre-release parts, as are empty
    // parts, a v prefix, surrounding space and a number too large for 64 bits.
    TEST(SemverParse, RefusesWhatIsNotASemanticVersion)
    {
        char const* refused[] = { "", "2.1", "2.1.12.4", "v2.1.12", "02.1.12", "2.1.x", "2.1.12-", "2.1.12-01", "2.1.12+", "2.1.12-a..b",
            "2.1.12-a_b", "99999999999999999999.0.0", " 2.1.12" };
        for (auto text : refused) {
            SCOPED_TRACE(text);
            EXPECT_FALSE(Semver::parse(text).has_value());
        }
        // Build metadata may have leading zeros, and 007 has to come back as text, not as 7.
        EXPECT_EQ(version("2.1.12-rc.1+build.007").to_string(), "2.1.12-rc.1+build.007");
    }

    // The offset is taken off the local time: 12:02:04+01:00 and 06:02:04-05:00 are both 11:02:04
    // UTC. Fractions are cut, not rounded, so .999 stays in the same second. A missing offset, an
    // offset without its colon and a day the year does not have give no time.
    TEST(Rfc3339, HonoursTheOffset)
    {
        struct Case {
            char const* text;
            std::optional<std::int64_t> seconds;
        } const cases[] = {
            { "2026-11-13T11:02:04Z", BUILD_TIME },
            { "2026-11-13T12:02:04+01:00", BUILD_TIME },
            { "2026-11-13T06:02:04.999-05:00", BUILD_TIME },
            { "1970-01-01T00:00:00Z", 0 },
            { "2024-02-29T00:00:00Z", 1709164800 },
            { "2023-02-29T00:00:00Z", std::nullopt },
            { "2026-11-13 11:02:04Z", std::nullopt },
            { "2026-11-13T11:02:04", std::nullopt },
            { "2026-13-01T00:00:00Z", std::nullopt },
            { "2026-11-13T11:02:04+0100", std::nullopt },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.text);
            auto parsed = updater::parse_rfc3339(c.text);
            // Comparing optionals keeps the epoch, which is a valid 0, apart from text that did
            // not parse.
            EXPECT_EQ(parsed ? std::optional<std::int64_t>(*parsed) : std::nullopt, c.seconds);
        }
    }

    // Within one major and minor the result is the patch difference, 15 - 12 = 3, and 0 when the
    // running version is ahead, with no unsigned wrap. Another major or minor gives 99 whatever
    // the distance. The reading is looser than Semver::parse: spaces, a plus sign and a fourth
    // part are tolerated, so +20 gives 20 - 12 = 8.
    TEST(ReleasesBehind, CountsPatchStepsWithinAMinorLine)
    {
        struct Case {
            char const* running;
            char const* latest;
            std::uint64_t behind;
        } const cases[] = {
            { "2.1.12", "2.1.15", 3 },
            { "2.1.12", "2.1.12", 0 },
            { "2.1.12", "2.1.11", 0 },
            { "2.1.12", "2.2.0", 99 },
            { "2.1.12", "3.1.12", 99 },
            { "2.1.12", "2.1", 0 },
            { "2.1.12", " 2 . 1 . +20 .7", 8 },
            { "2.1.12", "2.1.13-beta", 0 },
            { "2.1.12", "2.1.+", 0 },
            { "2.1.12", "2.1.99999999999999999999", 0 },
            { "junk", "2.1.15", 0 },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(fmt::format("{} vs {}", c.running, c.latest));
            EXPECT_EQ(updater::releases_behind(c.running, c.latest), c.behind);
        }
    }

    TEST(FeedDocument, ReadsTheStaticFormatAndRefusesBrokenFeeds)
    {
        auto release = updater::parse_feed(R"({"version":"2.1.13","notes":"Fixes","pub_date":"2026-11-14T11:02:04Z",
        "platforms":{"linux-x86_64":{"url":"https://h/p.tar","signature":"c2ln"}}})");
        // Stops the test on a refused feed, since the lines below dereference the release.
        ASSERT_TRUE(release.has_value()) << release.error();
        EXPECT_EQ(release->version.to_string(), "2.1.13");
        EXPECT_EQ(release->notes, "Fixes");
        EXPECT_EQ(release->pub_date, BUILD_TIME + 86400);
        EXPECT_EQ(release->platforms.at("linux-x86_64").url, "https://h/p.tar");

        // The rows cover a wrong top-level type, a missing or incomplete version, missing
        // platforms, an entry without a signature, and optional fields that are present but
        // malformed.
        char const* broken[] = {
            "not json",
            "[]",
            R"({"notes":"x","platforms":{}})",
            R"({"version":"2.1","platforms":{}})",
            R"({"version":"2.1.13"})",
            R"({"version":"2.1.13","platforms":{"linux-x86_64":{"url":"u"}}})",
            R"({"version":"2.1.13","pub_date":"yesterday","platforms":{}})",
            R"({"version":"2.1.13","notes":5,"platforms":{}})",
        };
        for (auto text : broken) {
            SCOPED_TRACE(text);
            EXPECT_FALSE(updater::parse_feed(text).has_value());
        }
    }

} // namespace
} // namespace tovelin
