// The pure rules of cloud files: local names, encodings, content types, the open guard, the
// reading of listings and the installation's lock-holder identity.
#include "files/files_base64.h"
#include "files/files_request.h"
#include "files_fixture.h"

#include <gtest/gtest.h>

namespace tovelin::testing {
namespace {

    using files::Json;

    // The expected names fix the order of the steps: control characters become hyphens, then outer
    // spaces are trimmed, then full stops are cut from the end, and an empty rest becomes
    // "untitled". With "x ." the trim finds nothing, the cut leaves "x " and no second trim
    // follows. With " report. " the trim must come first, or the last full stop would hide behind
    // the space.
    TEST(FilesNames, SafeNameKeepsEveryNameInsideOneFolder)
    {
        struct Case {
            std::string name;
            std::string expected;
        };
        // The length is given for "a\0b" because a string built from the literal alone would end
        // at the null byte. The name of 300 letters comes back whole: shortening is left to the
        // download, whose own cases cut such a name to 244 bytes before its extension.
        std::vector<Case> const cases {
            { "a/b:c", "a-b-c" },
            { " report. ", "report" },
            { "...", "untitled" },
            { "", "untitled" },
            { " \t ", "-" }, // the tab is a control character and is replaced before the trim
            { "  \xE3\x80\x80 ", "untitled" },
            { "x .", "x " },
            { "a\tb", "a-b" },
            { "a|b", "a-b" },
            { ".hidden", ".hidden" },
            { "name. .", "name. " },
            { "../x", "..-x" },
            { "..", "untitled" },
            { ".", "untitled" },
            { std::string("a\0b", 3), "a-b" },
            { "<b>bold</b>", "-b-bold--b-" },
            { "\xC2\xA0Zoë\xE3\x80\x80", "Zoë" }, // no-break and ideographic spaces at the ends
            { "€ 5.pdf", "€ 5.pdf" },
            { std::string(300, 'n'), std::string(300, 'n') },
            // Marks that reorder or hide letters are left out, so the name on disk reads as it is.
            { "invoice\u202Efdp.exe", "invoicefdp.exe" },
            { "a\u202Ab\u202Bc\u202Cd\u202De", "abcde" },
            { "\u2066left\u2069 \u2067right\u2069 \u2068first\u2069", "left right first" },
            { "x\u200Ey\u200Fz\u061C!", "xyz!" },
            { "zero\u200Bwidth\u200D\uFEFF.txt", "zerowidth.txt" },
            { "c1\u0085line\x7F", "c1line-" },
            { "\u05E9\u05DC\u05D5\u05DD.pdf", "\u05E9\u05DC\u05D5\u05DD.pdf" }, // right-to-left letters themselves stay
        };
        for (auto const& c : cases) {
            auto made = files::safe_name(c.name);
            EXPECT_EQ(made, c.expected) << "name: " << c.name;
            // Checked besides the exact text, so a wrong expectation added to the table still
            // cannot let through a separator or the parent folder.
            EXPECT_EQ(made.find('/'), std::string::npos);
            EXPECT_NE(made, "..");
        }
    }

    TEST(FilesNames, ContentTypeAndOpenGuardFollowTheExtension)
    {
        // Only the part after the last full stop counts, in either case of letters:
        // "archive.tar.gz" is judged by "gz" and falls back to the general type. A name without a
        // full stop is taken as the extension itself, so a bare "pdf" is still a PDF.
        std::vector<std::pair<std::string, std::string>> const types {
            { "Report.PDF", "application/pdf" }, { "pdf", "application/pdf" }, { "archive.tar.gz", "application/octet-stream" },
            { "name.", "application/octet-stream" }, { "photo.JPEG", "image/jpeg" }, { "notes.md", "text/plain" },
            { "sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" }, { "", "application/octet-stream" },
        };
        for (auto const& [name, type] : types)
            EXPECT_EQ(files::guess_content_type(name), type) << name;

        std::vector<std::pair<std::string, bool>> const unsafe {
            { "setup.EXE", true }, { "run.sh", true }, { "tool.AppImage", true }, { "x.desktop", true }, { "script.py", true },
            { "report.pdf", false }, { "photo.jpeg", false }, { "a.command", true },
            // A name without a full stop is judged whole; one ending in a full stop has no extension.
            { "exe", true }, { "Command", true }, { "Makefile", false }, { "setup.exe.", false },
        };
        for (auto const& [name, expected] : unsafe)
            EXPECT_EQ(files::is_unsafe_to_open(name), expected) << name;
    }

    TEST(FilesNames, QueryValuesArePercentEncodedByteByByte)
    {
        // The two bytes of "ü" give two escapes, %C3%BC, and a space gives %20, not a plus sign.
        EXPECT_EQ(files::urlencoding("a b/\xC3\xBC&=?"), "a%20b%2F%C3%BC%26%3D%3F");
        EXPECT_EQ(files::urlencoding("AZaz09-._~"), "AZaz09-._~");
        EXPECT_EQ(files::urlencoding(""), "");
        // The slash must be escaped in an id, or "x/purge" would add a segment to the path and
        // reach another endpoint. Full stops are unreserved characters and pass through unchanged.
        EXPECT_EQ(files::path_id("x/purge"), "x%2Fpurge");
        EXPECT_EQ(files::path_id(".."), "..");
    }

    // A folder without a text id and a text name is dropped, but a file with a bad size is kept
    // and counted as 0 bytes. Of the five files only "a" has a usable size; a missing, negative,
    // fractional or quoted one reads as 0.
    TEST(FilesListing, ReadsOnlyWellFormedEntries)
    {
        auto listing = Json::parse(R"({
            "folders": [ {"id":"f1","name":"A"}, {"id":2,"name":"B"}, {"name":"C"} ],
            "files": [ {"id":"a","name":"x","size":10}, {"id":"b","name":"y"}, {"id":"c","name":"z","size":-3},
                       {"id":"d","name":"w","size":1.5}, {"id":"e","name":"v","size":"9"} ] })");
        auto read = files::read_children(listing);
        ASSERT_EQ(read.folders.size(), 1u);
        EXPECT_EQ(read.folders[0].id, "f1");
        EXPECT_EQ(read.folders[0].name, "A");
        std::vector<std::uint64_t> sizes;
        for (auto const& file : read.files)
            sizes.push_back(file.size);
        EXPECT_EQ(sizes, (std::vector<std::uint64_t> { 10, 0, 0, 0, 0 }));

        EXPECT_TRUE(files::read_children(Json::object()).folders.empty());
        // An object where a list belongs reads as an empty list, even though its members look like
        // a folder.
        EXPECT_TRUE(files::read_children(Json::parse(R"({"folders":{"id":"f","name":"n"}})")).folders.empty());
    }

    TEST(FilesBase64, DecodesCanonicalPaddingOnly)
    {
        struct Case {
            std::string text;
            std::optional<std::string> decoded;
            std::string error;
        };
        // "QR==" fails because one byte takes only the top two bits of the second symbol: R is 17,
        // binary 010001, and its lowest bit is left over. Q is 16, binary 010000, so "QQ=="
        // passes. Symbols are named by their character code, offsets count from 0.
        std::vector<Case> const cases {
            { "", std::string(), "" },
            { "QQ==", std::string("A"), "" },
            { "QUI=", std::string("AB"), "" },
            { "QUJD", std::string("ABC"), "" },
            { "QQ", std::nullopt, "Invalid padding" },
            { "QR==", std::nullopt, "Invalid last symbol 82, offset 1." },
            { "Q!==", std::nullopt, "Invalid symbol 33, offset 1." },
            { "QUJDR", std::nullopt, "Invalid input length: 5" },
            { "QQ=A", std::nullopt, "Invalid symbol 65, offset 3." },
        };
        for (auto const& c : cases) {
            auto decoded = files::decode_base64(c.text);
            // The optional tells a refusal from an empty result: the empty text decodes, with
            // success, to an empty string.
            if (c.decoded) {
                ASSERT_TRUE(decoded) << c.text << ": " << decoded.error();
                EXPECT_EQ(*decoded, *c.decoded);
            } else {
                ASSERT_FALSE(decoded) << c.text;
                EXPECT_EQ(decoded.error(), c.error) << c.text;
            }
        }
    }

    class FilesHolder : public FilesFixture { };

    TEST_F(FilesHolder, IdentityIsReadTrimmedAndMadeWhenBlank)
    {
        auto file = dir / "data" / "cfm-holder";
        // No file: a new version-4 identity, written as the whole file.
        auto made = ok("cfm_holder", Json::object());
        ASSERT_TRUE(made.is_string());
        auto identity = made.get<std::string>();
        EXPECT_EQ(identity.size(), 36u);
        // The text form has 32 hexadecimal digits and 4 hyphens, 36 characters. The version digit
        // opens the third group, at index 8 + 1 + 4 + 1 = 14.
        EXPECT_EQ(identity[14], '4');
        EXPECT_EQ(read_file(file), identity);
        EXPECT_EQ(ok("cfm_holder", Json::object()), identity);

        write_file(file, "  x-holder\n");
        EXPECT_EQ(ok("cfm_holder", Json::object()), "x-holder");
        // The trim applies to the answer alone; reading the identity leaves the file as it was.
        EXPECT_EQ(read_file(file), "  x-holder\n");

        // A file of nothing but white space counts as no identity, so a new one is made and
        // replaces the blank content.
        write_file(file, " \n\t");
        auto renewed = ok("cfm_holder", Json::object()).get<std::string>();
        EXPECT_EQ(renewed.size(), 36u);
        EXPECT_NE(renewed, identity);
        EXPECT_EQ(read_file(file), renewed);
    }

} // namespace
} // namespace tovelin::testing
