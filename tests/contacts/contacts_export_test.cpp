/*
 * Runs the CSV export command against the headless shell, whose file chooser is answered from a
 * queue filled before the call. The file on disk is then read back and compared with the text that
 * was sent. A list with a path stands for a chosen file and an empty list for a cancel.
 */
#include "contacts_fixture.h"

#include <fstream>
#include <sstream>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class ContactsExport : public ContactsFixture {
    protected:
        // Binary mode keeps CRLF as it is on every platform; text mode could hide a changed line
        // ending.
        std::string read(std::filesystem::path const& path)
        {
            std::ifstream in(path, std::ios::binary);
            std::stringstream all;
            all << in.rdbuf();
            return all.str();
        }
    };

    TEST_F(ContactsExport, WritesTheTextUnchangedOverAnOldFileAndACancelWritesNothing)
    {
        auto target = dir / "out.csv";
        {
            std::ofstream old(target, std::ios::binary);
            old << "an older and much longer content that must go away entirely";
        }
        // Any script and currency sign survives byte for byte, CRLF and all, with no byte-order mark.
        std::string const csv = "First name,Last name\r\n\"Пётр\",\"李\"\r\n\"'=SUM(A1)\",\"€ ¥ £ 🎉\"";
        // The answers are used in order: the first call gets the target, the second the cancel.
        shell.queue_file_answers({ { target }, {} });
        auto written = call("contacts_export_csv", { { "suggested", "tovelin-contacts.csv" }, { "csv", csv } });
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(*written, true);
        EXPECT_EQ(read(target), csv);
        ASSERT_EQ(shell.file_choosers().size(), 1u);

        auto cancelled = call("contacts_export_csv", { { "suggested", "tovelin-contacts.csv" }, { "csv", "x" } });
        ASSERT_TRUE(cancelled);
        // A cancel is a successful answer of false, not an error.
        EXPECT_EQ(*cancelled, false);
        EXPECT_EQ(read(target), csv);
    }

    TEST_F(ContactsExport, AFolderThatCannotBeWrittenFailsWithTheSystemsText)
    {
        // The parent folder does not exist, so the file cannot be created there.
        shell.queue_file_answers({ { dir / "missing-folder" / "out.csv" } });
        auto answer = call("contacts_export_csv", { { "suggested", "tovelin-contacts.csv" }, { "csv", "x" } });
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "No such file or directory");
    }

} // namespace
} // namespace tovelin::testing
