#include "core/http_client.h"
#include "core/http_library.h"

#include <gtest/gtest.h>

#include <string>

namespace tovelin::http {
namespace {

    TEST(HttpWebAddress, KeepsWebAddressesAndRefusesEveryOtherScheme)
    {
        using namespace std::string_literals;
        struct Case {
            std::string given;
            char const* kept; // nullptr: refused
        };
        Case const cases[] = {
            { "https://example.test/a?b=1#c", "https://example.test/a?b=1#c" },
            { "http://example.test", "http://example.test" },
            { "HTTPS://Example.test/Path", "https://Example.test/Path" },
            // Blanks and control characters at either end are cut; tabs and line breaks inside are
            // dropped, a blank inside is encoded.
            { " \t https://example.test/x \n", "https://example.test/x" },
            { "https://exa\nmple.test/a\tb\r", "https://example.test/ab" },
            { "https://example.test/a b", "https://example.test/a%20b" },
            { "https://\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.test/\xe2\x82\xac", "https://\xd0\xbf\xd1\x80\xd0\xb8\xd0\xbc\xd0\xb5\xd1\x80.test/\xe2\x82\xac" },
            { "javascript:alert(1)", nullptr },
            { "JavaScript:alert(1)", nullptr },
            { " javascript:alert(1)", nullptr },
            { "java\tscript:alert(1)", nullptr },
            { "file:///etc/passwd", nullptr },
            { "data:text/html,<script>1</script>", nullptr },
            { "tovelin://calendar", nullptr },
            { "ftp://example.test/", nullptr },
            { "example.test", nullptr },
            { "", nullptr },
            { "https://", nullptr },
            { "http:example.test", nullptr },
            { "https://example.test/\x01x", nullptr },
            { "https://example.test/\x7fx", nullptr },
            { "https://example.test/\x7f", nullptr },
            { "https://example.test/\x01", "https://example.test/" },
            { "https://example.test/\0x"s, nullptr },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.given);
            auto checked = web_address(c.given);
            if (c.kept) {
                ASSERT_TRUE(checked) << checked.error();
                EXPECT_EQ(*checked, c.kept);
            } else {
                EXPECT_FALSE(checked) << *checked;
            }
        }
    }

    // The library is opened by name when the network is first used; what cannot be opened, or is
    // not the library, is refused with a message naming the file and why, never a crash.
    TEST(HttpLibrary, OpensTheLibraryByNameAndRefusesAFileThatIsNotIt)
    {
        struct Case {
            char const* file;
            char const* refused; // the start of the message; nullptr: opened
        };
        Case const cases[] = {
            { "libtovelin-no-such-library.so.4", "the network library libtovelin-no-such-library.so.4 could not be loaded: " },
            { "libc.so.6", "the network library libc.so.6 could not be used: it has no curl_global_init" },
            { CURL_LIBRARY, nullptr },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.file);
            auto opened = open_curl(c.file);
            if (c.refused) {
                ASSERT_FALSE(opened);
                EXPECT_TRUE(opened.error().starts_with(c.refused)) << opened.error();
            } else {
                ASSERT_TRUE(opened) << opened.error();
                EXPECT_NE(opened->url_get, nullptr);
                EXPECT_NE(opened->free, nullptr);
            }
        }
    }

    TEST(HttpLibrary, IsOpenedOnceAndItsAddressParserAnswers)
    {
        auto first = curl();
        ASSERT_TRUE(first) << first.error();
        auto second = curl();
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(*first, *second);
        EXPECT_EQ(&curl_opened(), *first);
        // The address checks reach the parser through it.
        EXPECT_TRUE(check_address("https://example.test/a"));
        auto refused = check_address("http://example.test/a");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "only https addresses are allowed");
    }

} // namespace
} // namespace tovelin::http
