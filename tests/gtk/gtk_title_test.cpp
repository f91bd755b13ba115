/*
 * Checks, with tables of titles and expected results, how a page's title becomes the text a window
 * shows and the name and URI of its PDF.
 */
#include "gtk_title.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(GtkWindowTitle, ShowsBidiOverridesAndKeepsEveryScript)
{
    struct Case {
        std::string title;
        std::string shown;
    };
    // Embedding, override and isolate controls are spelled out, the marks U+200E, U+200F and
    // U+061C vanish, and a cut-off UTF-8 sequence stays unchanged.
    for (auto const& [title, shown] : std::vector<Case> {
             { "invoice\u202Egnp.exe - Files", "invoice[U+202E]gnp.exe - Files" },
             { "\u202A\u202B\u202C\u202D", "[U+202A][U+202B][U+202C][U+202D]" },
             { "\u2066a\u2067b\u2068c\u2069", "[U+2066]a[U+2067]b[U+2068]c[U+2069]" },
             { "\u200Fabc\u200E\u061C", "abc" },
             { "שלום – Zoë’s 👩‍💻 page", "שלום – Zoë’s 👩‍💻 page" },
             { "مريم", "مريم" },
             { "trailing \xE2\x80", "trailing \xE2\x80" },
             { "", "" },
         })
        EXPECT_EQ(tovelin::gtk::shown_title(title), shown) << title;
}

TEST(GtkPrintFile, TheOfferedNameIsThePagesTitleMadeSafeForAFile)
{
    struct Case {
        std::string title;
        std::string name;
    };
    // Slashes and the line break become dashes and outer dots go, so "..." leaves nothing and
    // takes the fallback name. With the two-byte é, 119 letters make 121 bytes; it is dropped
    // whole, never split.
    for (auto const& [title, name] : std::vector<Case> {
             { "INV-0001 · Acme/Ltd", "INV-0001 · Acme-Ltd.pdf" },
             { "..\\etc\npasswd. ", "-etc-passwd.pdf" },
             { "Zoë’s 👩‍💻 invoice", "Zoë’s 👩‍💻 invoice.pdf" },
             { "report\u202Egnp.exe", "report[U+202E]gnp.exe.pdf" },
             { std::string(119, 'a') + "é", std::string(119, 'a') + ".pdf" },
             { "...", "document.pdf" },
             { "", "document.pdf" },
         })
        EXPECT_EQ(tovelin::gtk::print_file_name(title), name) << title;
    // The file lies in a folder of the user, never in the program's working folder.
    auto uri = tovelin::gtk::print_file_uri("Invoice");
    // The third slash begins an absolute path after an empty host.
    ASSERT_TRUE(uri.starts_with("file:///")) << uri;
    EXPECT_TRUE(uri.ends_with("/Invoice.pdf")) << uri;
}

} // namespace
