/*
 * Compares JsonWriter's text with what nlohmann's tree writes for the same values, then checks the
 * functions that read JSON replies. Strings and doubles run through tables of literals, and
 * through random input from fixed seeds so that a failure can be repeated. Nesting is checked by
 * one long sequence of writer calls, where each begin needs its matching end before the text is
 * taken. The reading tests cover the depth limit, malformed text and member lookup.
 */
#include "core/text_json.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <random>

// The writer must answer exactly what the JSON tree writes for the same values (invalid UTF-8
// replaced), since commands switch between the two without their callers noticing.
namespace tovelin::text {
namespace {

    using Json = nlohmann::json;

    // No indent and no ASCII escaping; the replace handler puts U+FFFD for bad bytes where the
    // default handler would throw.
    std::string tree_text(Json const& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

    std::string written(std::string_view value)
    {
        JsonWriter out;
        out.write_string(value);
        return out.take();
    }

    TEST(JsonText, StringsAreEscapedAsTheTreeWritesThem)
    {
        using namespace std::string_literals;
        // std::string rather than char const*, so the case with a NUL keeps the bytes after it.
        struct Case {
            std::string value;
            std::string expected;
        };
        // A broken sequence gives one U+FFFD for its longest valid start: f0 9f 98 gives one, but
        // f4 90 80 80 gives four, since 90 cannot follow f4 and neither 90 nor 80 can start a
        // character.
        Case const cases[] = {
            { "", R"("")" },
            { "plain text", R"("plain text")" },
            { "say \"hi\" \\ there", R"("say \"hi\" \\ there")" },
            { "\b\t\n\f\r", R"("\b\t\n\f\r")" },
            { "a\0b"s, R"("a\u0000b")" },
            { "\x01\x1f\x7f", "\"\\u0001\\u001f\x7f\"" },
            { "\u00e9\u4e2d\U0001F600", "\"\u00e9\u4e2d\U0001F600\"" },
            // Invalid UTF-8: a byte that starts nothing, a cut-off sequence (the byte that broke
            // it read again), one cut off by the end, overlong forms, a surrogate, past U+10FFFF.
            { "Ok \xff c\xc3", "\"Ok \xEF\xBF\xBD c\xEF\xBF\xBD\"" },
            { "\x80x", "\"\xEF\xBF\xBDx\"" },
            { "\xc3(", "\"\xEF\xBF\xBD(\"" },
            { "\xe4\xb8\"", "\"\xEF\xBF\xBD\\\"\"" },
            { "\xe4\xb8\xe4\xb8\xad", "\"\xEF\xBF\xBD\u4e2d\"" },
            { "\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\"" },
            { "\xe0\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"" },
            { "\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"" },
            { "\xf4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"" },
            { "\xf0\x9f\x98", "\"\xEF\xBF\xBD\"" },
        };
        for (auto const& [value, expected] : cases) {
            SCOPED_TRACE(testing::PrintToString(value));
            EXPECT_EQ(written(value), expected);
            // The literal above pins the tree's own output too; this comparison alone would pass
            // if both sides changed together.
            EXPECT_EQ(written(value), tree_text(Json(value)));
        }
    }

    TEST(JsonText, RandomBytesAreWrittenAsTheTreeWritesThem)
    {
        // Bytes at every edge of the escaping and of each UTF-8 lead's ranges.
        constexpr unsigned char BYTES[] = { 0x00, 0x08, 0x1f, 0x20, '"', '\\', 'a', 0x7f, 0x80, 0x8f, 0x90, 0x9f, 0xa0, 0xbf, 0xc0, 0xc1,
            0xc2, 0xdf, 0xe0, 0xe1, 0xec, 0xed, 0xee, 0xef, 0xf0, 0xf1, 0xf3, 0xf4, 0xf5, 0xff };
        std::mt19937 random(20270101);
        std::uniform_int_distribution<std::size_t> pick(0, std::size(BYTES) - 1);
        std::uniform_int_distribution<int> length(0, 10);
        // Also all of them in one array, written into one growing text.
        JsonWriter all;
        Json tree = Json::array();
        all.begin_array();
        for (int round = 0; round < 50'000; ++round) {
            std::string value;
            for (int at = length(random); at > 0; --at)
                value.push_back(char(BYTES[pick(random)]));
            // ASSERT stops at the first mismatch instead of printing up to 50,000 of them.
            ASSERT_EQ(written(value), tree_text(Json(value))) << testing::PrintToString(value);
            all.write_string(value);
            tree.push_back(value);
        }
        all.end_array();
        EXPECT_EQ(all.take(), tree_text(tree));
    }

    TEST(JsonText, NumbersAreWrittenAsTheTreeWritesThem)
    {
        // The minimum has no positive counterpart in 64 bits, so a writer cannot just negate it
        // and write the digits.
        std::int64_t const integers[] = { 0, -1, 7, 1'805'529'600, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max() };
        for (auto value : integers) {
            JsonWriter out;
            out.write_int(value);
            EXPECT_EQ(out.text(), tree_text(Json(value)));
        }
        struct Case {
            double value;
            char const* expected;
        };
        // Whole values keep a decimal point or an exponent, zero keeps its sign, exponents have at
        // least two digits (1e-7 gives 1e-07), and NaN and infinity, which JSON lacks, become
        // null.
        Case const doubles[] = {
            { 0.0, "0.0" },
            { -0.0, "-0.0" },
            { 2.5, "2.5" },
            { 0.1, "0.1" },
            { 1e20, "1e+20" },
            { 123456789012345.0, "123456789012345.0" },
            { -1e300, "-1e+300" },
            { 1e-7, "1e-07" },
            { std::numeric_limits<double>::quiet_NaN(), "null" },
            { -std::numeric_limits<double>::infinity(), "null" },
        };
        for (auto const& [value, expected] : doubles) {
            JsonWriter out;
            out.write_double(value);
            EXPECT_EQ(out.text(), expected);
            EXPECT_EQ(out.text(), tree_text(Json(value)));
        }
        std::mt19937_64 random(7);
        for (int round = 0; round < 20'000; ++round) {
            // Random bit patterns spread over the whole exponent range; about one in 2048 has all
            // exponent bits set, so some ten of the 20,000 are NaN or infinite.
            auto value = std::bit_cast<double>(random());
            JsonWriter out;
            out.write_double(value);
            ASSERT_EQ(out.text(), tree_text(Json(value))) << value;
        }
    }

    TEST(JsonText, NestedValuesAreSeparatedAsTheTreeWritesThem)
    {
        JsonWriter out;
        out.begin_array();
        out.begin_object();
        out.end_object();
        out.begin_array();
        out.end_array();
        // The tree sorts an object's keys, so the writer must be given the a, c and d names in
        // that order; another order would be equal JSON but different text.
        out.begin_object();
        out.key("a");
        out.begin_array();
        out.write_int(1);
        out.begin_object();
        out.runtime_key(std::string_view("b\n"));
        out.write_null();
        out.end_object();
        out.end_array();
        out.runtime_key(std::string_view("c\"\xff"));
        out.write_bool(true);
        out.key("d");
        out.write_string("x");
        out.end_object();
        out.write_bool(false);
        out.begin_array();
        out.begin_array();
        out.end_array();
        out.end_array();
        out.end_array();
        // Braces whose elements are all pairs led by a string become an object; { 1, ... } has an
        // element that is no such pair, so it becomes an array.
        Json tree = Json::array({ Json::object(), Json::array(), Json { { "a", { 1, { { "b\n", nullptr } } } }, { "c\"\xff", true }, { "d", "x" } }, false,
            Json::array({ Json::array() }) });
        EXPECT_EQ(out.take(), tree_text(tree));
    }

    // A service's reply is read with the depth limit of a command line: the tree of a deep
    // document costs hundreds of bytes a level, so ten megabytes of "[" would cost gigabytes.
    TEST(JsonText, RepliesNestedBeyondTheCommandLineLimitAreRefusedUnread)
    {
        auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
        struct Case {
            std::string text;
            bool read;
        };
        // 128 levels is the last depth accepted. Malformed and empty texts are refused as well, so
        // a refusal alone does not tell the reason; the depth message is checked after the loop.
        Case const cases[] = {
            { nested(128), true },
            { R"({"a":")" + std::string(500, '[') + R"("})", true }, // brackets inside a string do not count
            { nested(129), false },
            { std::string(10u << 20, '['), false },
            { R"({"a":1,})", false },
            { "", false },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.text.substr(0, 40));
            auto read = read_json(c.text);
            EXPECT_EQ(read.has_value(), c.read) << (read ? "" : read.error());
            // Both readers must agree: read_json fails with a message, parse_json with a discarded
            // value.
            EXPECT_EQ(!parse_json(c.text).is_discarded(), c.read);
        }
        EXPECT_EQ(read_json(nested(129)).error(), "nested deeper than 128 levels");
        auto simple = read_json(R"( {"k":["v",2]} )");
        ASSERT_TRUE(simple) << simple.error();
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ(*simple, (Json { { "k", { "v", 2 } } }));
    }

    TEST(JsonText, MembersOfARepliedObjectReadAsNoneWhenAbsentOrOfAnotherKind)
    {
        // A member can be found and still have no text: null and 5 are present, yet string_member
        // gives nullopt and converts neither.
        struct Case {
            char const* name;
            Json value;
            bool found;
            std::optional<std::string> text;
        };
        Case const cases[] = {
            { "text", { { "k", "v\u00e9 \u20ac" } }, true, "v\u00e9 \u20ac" },
            { "empty text", { { "k", "" } }, true, "" },
            { "a number", { { "k", 5 } }, true, std::nullopt },
            { "null", { { "k", nullptr } }, true, std::nullopt },
            { "an object", { { "k", { { "inner", "v" } } } }, true, std::nullopt },
            { "another key", { { "K", "v" } }, false, std::nullopt },
            { "an array", Json::array({ "k", "v" }), false, std::nullopt },
            { "a string", "k", false, std::nullopt },
            { "nothing", Json(), false, std::nullopt },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto const* found = member(c.value, "k");
            EXPECT_EQ(found != nullptr, c.found);
            if (found) {
                // The pointer leads into c.value, so it is valid no longer than that value.
                EXPECT_EQ(found, &c.value.at("k")) << "the member itself, not a copy";
            }
            EXPECT_EQ(string_member(c.value, "k"), c.text);
        }
    }

} // namespace
} // namespace tovelin::text
