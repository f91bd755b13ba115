/*
 * Checks which path is proposed for a download when the folder may already hold files of that
 * name. Each case fills a fresh temporary folder with the files it lists, then compares the
 * proposal.
 */
#include "web/web_downloads.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace tovelin;

TEST(WebDownloads, ProposedNamesCountFromOneAndSplitAtTheFirstDot)
{
    struct Case {
        char const* name;
        std::vector<std::string> present;
        std::string suggested;
        std::string expected;
    };
    // With "a.pdf" and "a (1).pdf" present, the next free name is "a (2).pdf". Nothing stands
    // before the first dot of ".hidden", so there the counter comes first.
    Case const cases[] = {
        { "free name kept", {}, "a.pdf", "a.pdf" },
        { "next free counter", { "a.pdf", "a (1).pdf" }, "a.pdf", "a (2).pdf" },
        { "dot file", { ".hidden" }, ".hidden", " (1).hidden" },
        { "double extension", { "report.tar.gz" }, "report.tar.gz", "report (1).tar.gz" },
        { "no extension", { "notes" }, "notes", "notes (1)" },
        { "path parts dropped", {}, "../../etc/passwd", "passwd" },
        { "dots only", {}, "..", "download" },
        { "empty", {}, "", "download" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        tovelin::testing::TempDir dir;
        for (auto const& name : c.present)
            std::ofstream(dir.path() / name) << "x";
        auto proposed = web::propose_destination(dir.path(), c.suggested);
        EXPECT_EQ(proposed, dir.path() / c.expected);
        EXPECT_EQ(proposed.parent_path(), dir.path());
    }
}

} // namespace
