/*
 * Checks moving a file into a trash folder that keeps items in files/ and a matching .trashinfo
 * record in info/. Each test puts a file in a temporary folder, calls move_to with a function that
 * proposes names, and then looks at both folders and the source.
 */
#include "platform/trash.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tovelin {
namespace {

    namespace fs = std::filesystem;

    std::string read_file(fs::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    class Trash : public ::testing::Test {
    protected:
        fs::path put(std::string const& name, std::string const& content)
        {
            auto path = m_dir / name;
            std::ofstream(path, std::ios::binary) << content;
            return path;
        }
        // Attempts count from 1: the first gives "a.txt", the second "a 2.txt". move_to asks again
        // with the next number while a name is taken.
        platform::trash::NameFor numbered = [](std::uint64_t attempt) { return attempt == 1 ? std::string("a.txt") : "a " + std::to_string(attempt) + ".txt"; };
        testing::TempDir m_dir;
        fs::path m_trash { m_dir / "Trash" };
    };

    TEST_F(Trash, MovesTheItemWithARecordUnderTheFirstFreeName)
    {
        auto first = platform::trash::move_to(put("a.txt", "one"), m_trash, numbered);
        ASSERT_TRUE(first.has_value()) << first.error();
        EXPECT_EQ(*first, m_trash / "files" / "a.txt");
        auto record = read_file(m_trash / "info" / "a.txt.trashinfo");
        // Only the beginning is compared, because the deletion date changes with each run.
        EXPECT_TRUE(record.starts_with("[Trash Info]\nPath=" + (m_dir / "a.txt").string() + "\nDeletionDate=")) << record;

        // A name taken in files/ or claimed in info/ is passed over.
        std::ofstream(m_trash / "info" / "a 2.txt.trashinfo") << "claimed";
        auto third = platform::trash::move_to(put("a.txt", "two"), m_trash, numbered);
        ASSERT_TRUE(third.has_value()) << third.error();
        // "a.txt" is in files/ and "a 2.txt" has a record in info/, so attempt 3 is the first free
        // one.
        EXPECT_EQ(*third, m_trash / "files" / "a 3.txt");
        EXPECT_EQ(read_file(*third), "two");
        EXPECT_FALSE(fs::exists(m_dir / "a.txt"));
    }

    TEST_F(Trash, RecordsThePathPercentEncoded)
    {
        auto moved = platform::trash::move_to(put("b c%.txt", "x"), m_trash, [](std::uint64_t) { return std::string("b c%.txt"); });
        ASSERT_TRUE(moved.has_value()) << moved.error();
        auto record = read_file(m_trash / "info" / "b c%.txt.trashinfo");
        // In the record the space becomes %20 and the percent sign %25, while the file names keep
        // them unchanged.
        EXPECT_NE(record.find("/b%20c%25.txt\n"), std::string::npos) << record;
    }

    TEST_F(Trash, AFailedMoveLeavesTheItemAndNoRecord)
    {
        auto missing = platform::trash::move_to(m_dir / "gone.txt", m_trash, [](std::uint64_t) { return std::string("gone.txt"); });
        ASSERT_FALSE(missing.has_value());
        EXPECT_FALSE(fs::exists(m_trash / "info" / "gone.txt.trashinfo"));

        auto item = put("a.txt", "kept");
        // A plain file stands where the trash folder should be, so its subfolders cannot be
        // created and the source must keep its content.
        std::ofstream(m_dir / "not-a-folder") << "";
        auto refused = platform::trash::move_to(item, m_dir / "not-a-folder", numbered);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(read_file(item), "kept");
    }

} // namespace
} // namespace tovelin
