/*
 * Checks the small text helpers on fixed inputs: base64 in both directions, percent encoding and
 * decoding, and the labels built from a workspace id. Decoders differ in strictness: base64
 * refuses whatever is not in its one canonical form, while percent decoding leaves a malformed
 * escape as it stands.
 */
#include "core/base64.h"
#include "core/percent.h"
#include "core/window_labels.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace tovelin {
namespace {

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
        // In the last case FB FF 00 splits into the values 62, 63, 60 and 0, written "+/8A". Its
        // length is given because of the zero byte.
        for (auto const& [plain, encoded] : cases) {
            SCOPED_TRACE(encoded);
            EXPECT_EQ(base64::encode(plain), encoded);
            EXPECT_EQ(base64::decode(encoded).value(), plain);
        }
    }

    TEST(Base64, RefusesAnythingButCanonicalPaddedText)
    {
        // "Zh==" has the right length and padding, but sets bits that the single byte "f" leaves
        // unused; "Zg==" is the form accepted. The last text uses the URL alphabet.
        for (std::string_view text : { "Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm9v!", "Zm9vYg==Zg==", "Zh==", "-_8A" }) {
            SCOPED_TRACE(text);
            auto decoded = base64::decode(text);
            ASSERT_FALSE(decoded.has_value());
            EXPECT_EQ(decoded.error(), "not valid base64");
        }
    }

    TEST(Percent, EachVariantKeepsItsOwnSet)
    {
        // Where a blank is written as a plus, a real plus must become %2B to stay distinct.
        // FormSet also keeps the star and escapes the tilde.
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
        // The flag turns a plus into a blank.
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
        // The bare prefix gives an empty id, which differs from no value: that is for labels not
        // beginning with "ws_".
        EXPECT_EQ(window_labels::safe_id_of_window("ws_"), "");
        EXPECT_FALSE(window_labels::safe_id_of_window("torn_ws_a1"));
        EXPECT_FALSE(window_labels::safe_id_of_window("toolbar_a1"));
    }

} // namespace
} // namespace tovelin
