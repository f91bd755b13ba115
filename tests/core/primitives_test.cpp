#include "core/base64.h"
#include "core/percent.h"
#include "core/trash.h"
#include "core/window_labels.h"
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

    TEST(Base64, KnownAnswersBothWays)
    {
        // RFC 4648, section 10, and bytes outside ASCII.
        std::pair<std::string, std::string> const cases[] = {
            { "", "" },
            { "f", "Zg==" },
            { "fo", "Zm8=" },
            { "foo", "Zm9v" },
            { "foob", "Zm9vYg==" },
            { "fooba", "Zm9vYmE=" },
            { "foobar", "Zm9vYmFy" },
            { std::string("\xFB\xFF\x00", 3), "+/8A" },
        };
        for (auto const& [plain, encoded] : cases) {
            SCOPED_TRACE(encoded);
            EXPECT_EQ(base64::encode(plain), encoded);
            EXPECT_EQ(base64::decode(encoded).value(), plain);
        }
    }

    TEST(Base64, RefusesAnythingButCanonicalPaddedText)
    {
        for (std::string_view text : { "Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm9v!", "Zm9vYg==Zg==", "Zh==", "-_8A" }) {
            SCOPED_TRACE(text);
            auto decoded = base64::decode(text);
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error(), "not valid base64");
        }
    }

    TEST(Percent, EachVariantKeepsItsOwnSet)
    {
        std::string_view const input = "aZ09-._~ /*+%&=\xE2\x82\xAC";
        struct Case {
            percent::Keep keep;
            char const* expected;
        } const cases[] = {
            { percent::Keep::Unreserved, "aZ09-._~%20%2F%2A%2B%25%26%3D%E2%82%AC" },
            { percent::Keep::UnreservedAndSlash, "aZ09-._~%20/%2A%2B%25%26%3D%E2%82%AC" },
            { percent::Keep::UnreservedSpaceAsPlus, "aZ09-._~+%2F%2A%2B%25%26%3D%E2%82%AC" },
            { percent::Keep::FormSet, "aZ09-._%7E+%2F*%2B%25%26%3D%E2%82%AC" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.expected);
            EXPECT_EQ(percent::encode(input, c.keep), c.expected);
        }
        EXPECT_EQ(percent::encode(std::string_view("\0", 1), percent::Keep::Unreserved), "%00");
    }

    TEST(Percent, DecodesEscapesAndLeavesMalformedOnesAsWritten)
    {
        EXPECT_EQ(percent::decode("a%20b+c%2f", true), "a b c/");
        EXPECT_EQ(percent::decode("a+b", false), "a+b");
        EXPECT_EQ(percent::decode("100%", true), "100%");
        EXPECT_EQ(percent::decode("%zz%4", true), "%zz%4");
        EXPECT_EQ(percent::decode("%E2%82%AC", false), "\xE2\x82\xAC");
    }

    TEST(WindowLabels, MainWindowAndChromeFromTheSafeId)
    {
        EXPECT_EQ(window_labels::safe_id("a1-b2-c3"), "a1_b2_c3");
        EXPECT_EQ(window_labels::main_window("a1-b2"), "ws_a1_b2");
        EXPECT_EQ(window_labels::toolbar_for("a1_b2"), "toolbar_a1_b2");
        EXPECT_EQ(window_labels::rail_for("a1_b2"), "rail_a1_b2");
        EXPECT_EQ(window_labels::safe_id_of_window("ws_a1_b2"), "a1_b2");
        EXPECT_EQ(window_labels::safe_id_of_window("ws_"), "");
        EXPECT_FALSE(window_labels::safe_id_of_window("torn_ws_a1"));
        EXPECT_FALSE(window_labels::safe_id_of_window("toolbar_a1"));
    }

    class Trash : public ::testing::Test {
    protected:
        fs::path put(std::string const& name, std::string const& content)
        {
            auto path = m_dir / name;
            std::ofstream(path, std::ios::binary) << content;
            return path;
        }
        trash::NameFor numbered = [](std::uint64_t attempt) { return attempt == 1 ? std::string("a.txt") : "a " + std::to_string(attempt) + ".txt"; };
        testing::TempDir m_dir;
        fs::path m_trash { m_dir / "Trash" };
    };

    TEST_F(Trash, MovesTheItemWithARecordUnderTheFirstFreeName)
    {
        auto first = trash::move_to(put("a.txt", "one"), m_trash, numbered);
        ASSERT_TRUE(first.has_value()) << first.error();
        EXPECT_EQ(*first, m_trash / "files" / "a.txt");
        auto record = read_file(m_trash / "info" / "a.txt.trashinfo");
        EXPECT_TRUE(record.starts_with("[Trash Info]\nPath=" + (m_dir / "a.txt").string() + "\nDeletionDate=")) << record;

        // A name taken in files/ or claimed in info/ is passed over.
        std::ofstream(m_trash / "info" / "a 2.txt.trashinfo") << "claimed";
        auto third = trash::move_to(put("a.txt", "two"), m_trash, numbered);
        ASSERT_TRUE(third.has_value()) << third.error();
        EXPECT_EQ(*third, m_trash / "files" / "a 3.txt");
        EXPECT_EQ(read_file(*third), "two");
        EXPECT_FALSE(fs::exists(m_dir / "a.txt"));
    }

    TEST_F(Trash, RecordsThePathPercentEncoded)
    {
        auto moved = trash::move_to(put("b c%.txt", "x"), m_trash, [](std::uint64_t) { return std::string("b c%.txt"); });
        ASSERT_TRUE(moved.has_value()) << moved.error();
        auto record = read_file(m_trash / "info" / "b c%.txt.trashinfo");
        EXPECT_NE(record.find("/b%20c%25.txt\n"), std::string::npos) << record;
    }

    TEST_F(Trash, AFailedMoveLeavesTheItemAndNoRecord)
    {
        auto missing = trash::move_to(m_dir / "gone.txt", m_trash, [](std::uint64_t) { return std::string("gone.txt"); });
        ASSERT_FALSE(missing.has_value());
        EXPECT_FALSE(fs::exists(m_trash / "info" / "gone.txt.trashinfo"));

        auto item = put("a.txt", "kept");
        std::ofstream(m_dir / "not-a-folder") << "";
        auto refused = trash::move_to(item, m_dir / "not-a-folder", numbered);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(read_file(item), "kept");
    }

} // namespace
} // namespace tovelin
