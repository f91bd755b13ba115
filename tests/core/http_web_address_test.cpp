#include "core/http_client.h"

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

} // namespace
} // namespace tovelin::http
