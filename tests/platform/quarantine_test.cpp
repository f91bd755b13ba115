/*
 * Checks that a downloaded file is marked with its origin and, if known, its referrer as extended
 * attributes, and that a failed mark only leaves a log line. The fixture creates a small file, and
 * the tests stamp it and read the attributes back from the file system.
 */
#include "core/debug_log.h"
#include "platform/quarantine.h"

#include "support/log_lines.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <cerrno>
#include <fstream>
#include <sstream>

namespace tovelin {
namespace {

using ::testing::ElementsAre;

using testing::log_lines;

// Returns nothing both for a missing attribute and for a value over 4096 bytes. The size comes
// from the call, since the value has no closing zero.
std::optional<std::string> attribute(std::filesystem::path const& file, char const* name)
{
    char value[4096];
    auto size = ::getxattr(file.c_str(), name, value, sizeof value);
    if (size < 0)
        return std::nullopt;
    return std::string(value, static_cast<std::size_t>(size));
}

class QuarantineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        std::ofstream(file) << "downloaded";
        // A trial write finds out whether the file system supports user attributes. Without them
        // the tests are skipped, not failed.
        if (::setxattr(file.c_str(), "user.probe", "1", 1, 0) != 0 && errno == ENOTSUP)
            GTEST_SKIP() << "the temp folder's file system keeps no user attributes";
    }

    testing::TempDir dir;
    std::filesystem::path file = dir / "report.pdf";
};

TEST_F(QuarantineTest, StampsTheOriginAndTheReferrerWhenKnown)
{
    struct Case {
        char const* url;
        std::optional<std::string_view> referrer;
    };
    Case const cases[] = { { "https://x/y", std::nullopt }, { "", std::nullopt }, { "https://cdn/a.pdf", "https://x/page" } };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.url);
        ::removexattr(file.c_str(), platform::quarantine::REFERRER_ATTRIBUTE);
        platform::quarantine::stamp(file, test.url, test.referrer);
        // An empty URL must read back as an empty string, which differs from no attribute at all.
        EXPECT_EQ(attribute(file, platform::quarantine::ORIGIN_ATTRIBUTE), test.url) << "an empty address is still an attribute";
        EXPECT_EQ(attribute(file, platform::quarantine::REFERRER_ATTRIBUTE), test.referrer ? std::optional<std::string>(*test.referrer) : std::nullopt);
    }
    EXPECT_EQ(log_lines("QUARANTINE").back(), "QUARANTINE stamped as Tovelin: " + file.string());
}

TEST_F(QuarantineTest, AMissingFileIsOnlyLogged)
{
    auto gone = dir / "moved-away.zip";
    // stamp must not create the file it was asked to mark.
    platform::quarantine::stamp(gone, "https://x/y");
    EXPECT_FALSE(std::filesystem::exists(gone));
    EXPECT_THAT(log_lines("QUARANTINE"), ElementsAre("QUARANTINE stamp failed for " + gone.string() + ": No such file or directory"));
}

} // namespace
} // namespace tovelin
