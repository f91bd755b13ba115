/*
 * Pins down how the text of a pull reply becomes a page of changes, and which entries of a push
 * reply are handed back for another try. read_pull_reply returns either a page or an error text
 * with a position, so the tests look at one or the other. Damage has two levels: ill-formed JSON
 * or a bad field of the page fails the whole reply, while a well-formed change of the wrong shape
 * only lands in passed_over. refused_for_retry works on JSON that is already parsed and picks out
 * pairs of id and reason. The tests share no state and need no database or service.
 */
#include "sync/cloud_replies.h"

#include <gtest/gtest.h>

#include <string>

namespace tovelin::sync {
namespace {

    TEST(PullReply, AcceptedPagesReadAsSent)
    {
        // Without serverMaxSeq in the body the field stays unset rather than becoming 0, which
        // keeps "not told" apart from a real sequence number.
        auto empty = read_pull_reply(R"({"changes":[],"cursor":0,"hasMore":false})");
        ASSERT_TRUE(empty) << empty.error();
        EXPECT_TRUE(empty->changes.empty());
        EXPECT_FALSE(empty->server_max_seq);

        // This page gathers what must be tolerated: blanks around the document, unknown keys at
        // page level (extra) and in a change (who), and null for the optional updatedAt and
        // serverMaxSeq, which reads the same as leaving them out.
        auto page = read_pull_reply(R"( {"extra":{"deep":[1,2]},"changes":[{"collection":"tags","id":"t1","deleted":false,
        "payload":{"title":"T","id":"t1","amount_minor":-5,"n":1.5,"big":18446744073709551615,"same":1,"same":2},"updatedAt":null,"who":"x"},
        {"collection":"tags","id":"t2","deleted":true,"payload":null,"updatedAt":1714557600000}],
        "cursor":17,"hasMore":true,"serverMaxSeq":null}
)");
        ASSERT_TRUE(page) << page.error();
        EXPECT_EQ(page->cursor, 17);
        EXPECT_TRUE(page->has_more);
        EXPECT_FALSE(page->server_max_seq);
        ASSERT_EQ(page->changes.size(), 2u);
        auto const& first = page->changes[0];
        EXPECT_FALSE(first.updated_at);
        // The dump comes out in key order because nlohmann::json keeps objects sorted. Of the two
        // values for `same` the later one, 2, wins, unlike a repeated page field, which is an
        // error. 18446744073709551615 is the largest unsigned 64-bit number and must not turn into
        // a floating point value.
        EXPECT_EQ(first.payload.dump(), R"({"amount_minor":-5,"big":18446744073709551615,"id":"t1","n":1.5,"same":2,"title":"T"})");
        // is_number_integer is true for unsigned numbers as well, so the second check is what
        // shows that -5 is held as a signed number.
        EXPECT_TRUE(first.payload["amount_minor"].is_number_integer() && !first.payload["amount_minor"].is_number_unsigned());
        EXPECT_TRUE(page->changes[1].deleted);
        EXPECT_TRUE(page->changes[1].payload.is_null());
        EXPECT_EQ(page->changes[1].updated_at, 1714557600000);

        // Structs may also arrive as arrays, with the fields taken by position: changes, cursor,
        // hasMore for the page, and collection, id, deleted, payload for a change. The optional
        // last field of each, serverMaxSeq and updatedAt, may be left off the end.
        auto positional = read_pull_reply(R"([[["tags","t3",false,{"id":"t3"}]],5,false])");
        ASSERT_TRUE(positional) << positional.error();
        EXPECT_EQ(positional->cursor, 5);
        EXPECT_FALSE(positional->server_max_seq);
        ASSERT_EQ(positional->changes.size(), 1u);
        EXPECT_EQ(positional->changes[0].id, "t3");
        EXPECT_FALSE(positional->changes[0].updated_at);
    }

    TEST(PullReply, FaultyPagesFailWholeWithTheirTexts)
    {
        struct Case {
            char const* body;
            char const* starts;
        };
        Case const cases[] = {
            { R"({"changes":[],"cursor":"5","hasMore":false})", "invalid type: string \"5\", expected i64 at line 1 column 26" },
            { R"({"changes":[],"cursor":1.5,"hasMore":false})", "invalid type: floating point `1.5`, expected i64" },
            { R"({"changes":[],"cursor":9223372036854775808,"hasMore":false})",
                "invalid value: integer `9223372036854775808`, expected i64" },
            { R"({"changes":[],"cursor":0,"hasMore":1})", "invalid type: integer `1`, expected a boolean" },
            { R"({"changes":{},"cursor":0,"hasMore":false})", "invalid type: map, expected a sequence" },
            { R"({"changes":[],"cursor":0,"cursor":1,"hasMore":false})", "duplicate field `cursor`" },
            { R"({"changes":[],"cursor":0,"hasMore":false,"serverMaxSeq":1,"serverMaxSeq":2})", "duplicate field `serverMaxSeq`" },
            { R"({"changes":[],"cursor":0,"hasMore":false}{})", "trailing characters at line 1 column 42" },
            { R"([[],0])", "invalid length 2, expected struct PullResp with 4 elements" },
            { R"([[],0,false,1,2])", "trailing characters" },
            { R"("page")", "invalid type: string \"page\", expected struct PullResp" },
            { R"({"changes":[],"cursor":0)", "EOF while parsing an object" },
            { R"({"changes":[],"cursor":0,"hasMore":false,})", "trailing comma" },
            { R"({"changes":[],"cursor" 0})", "expected `:`" },
            { "{\"changes\":[],\n\"cursor\":0}", "missing field `hasMore` at line 2 column 11" },
        };
        for (auto const& c : cases) {
            auto read = read_pull_reply(c.body);
            ASSERT_FALSE(read) << c.body;
            // Only the start of the text is compared, as most cases leave out the position; the
            // next check still demands that there is one.
            EXPECT_TRUE(read.error().starts_with(c.starts)) << c.body << "\n -> " << read.error();
            EXPECT_NE(read.error().find(" at line "), std::string::npos) << read.error();
        }
    }

    // A change of the wrong shape that is still well-formed costs only itself: it is passed over
    // with its text and position, and the changes around it and the page's cursor stand.
    TEST(PullReply, AChangeOfTheWrongShapeIsPassedOverAndNamed)
    {
        struct Case {
            char const* change;
            char const* named;
        };
        // The expected text begins with the collection and id of the change, with `?` for one that
        // could not be read as a string. The id is found even when the faulty collection stands
        // before it, as in `? 1`. A change sent as an array has no keys to look up, so it is named
        // `? ?` although its first two elements are strings.
        Case const cases[] = {
            { R"({"collection":"t","id":"1","payload":null})", "t 1: missing field `deleted`" },
            { R"({"collection":"t","id":"1","deleted":true})", "t 1: missing field `payload`" },
            { R"({"collection":null,"id":"1","deleted":true,"payload":null})", "? 1: invalid type: null, expected a string" },
            { R"({"collection":5,"id":"1","deleted":false,"payload":{}})", "? 1: invalid type: integer `5`, expected a string" },
            { R"(["t","1","yes",null])", "? ?: invalid type: string \"yes\", expected a boolean" },
        };
        auto const good = R"({"collection":"tags","id":"g","deleted":false,"payload":{"id":"g"}})";
        for (auto const& c : cases) {
            // The faulty change comes first, so the good one is only read if the reader resumes at
            // the right place after skipping. The cursor follows the list and proves the same for
            // the rest of the page.
            auto body = std::string(R"({"changes":[)") + c.change + "," + good + R"(],"cursor":7,"hasMore":false})";
            auto read = read_pull_reply(body);
            ASSERT_TRUE(read) << body << " -> " << read.error();
            ASSERT_EQ(read->changes.size(), 1u) << body;
            EXPECT_EQ(read->changes[0].id, "g");
            EXPECT_EQ(read->cursor, 7);
            ASSERT_EQ(read->passed_over.size(), 1u) << body;
            EXPECT_TRUE(read->passed_over[0].starts_with(std::string(c.named) + " at line 1 column ")) << read->passed_over[0];
        }
        // Text that is not even a value still ends the page.
        EXPECT_FALSE(read_pull_reply(R"({"changes":[{"collection":5,"id":},{}],"cursor":7,"hasMore":false})"));
    }

    // Malformed arrays and objects at every level of a reply (the page, its list of records, a
    // record, a payload) fail with one text and the position of the offending character.
    TEST(PullReply, MalformedArraysAndObjectsFailAlikeAtEveryLevel)
    {
        // This prefix is 65 characters long, so a payload appended to it starts at column 66. In
        // `[1 2]` the 2 is therefore at column 69, which is the position expected below. A change
        // to the prefix shifts the columns of the cases built on it.
        std::string const record = R"({"changes":[{"collection":"t","id":"1","deleted":false,"payload":)";
        std::string const tail = "}],\"cursor\":0,\"hasMore\":false}";
        // The body is a std::string because many cases are joined from pieces; a pointer into such
        // a temporary would dangle once the array is built.
        struct Case {
            std::string body;
            char const* message;
        };
        // Faults inside a payload fail the page here instead of being passed over, since the end
        // of a malformed change cannot be relied on. When the text runs out, the column is that of
        // the last character: `[1` after the prefix ends at 67.
        Case const cases[] = {
            { R"({"changes":[{"collection":"t","id":"1","deleted":true,"payload":null} {}],"cursor":0,"hasMore":false})",
                "expected `,` or `]` at line 1 column 71" },
            { record + "[1 2]" + tail, "expected `,` or `]` at line 1 column 69" },
            { R"({"changes":[] "cursor":0,"hasMore":false})", "expected `,` or `}` at line 1 column 15" },
            { record + R"({"a":1 "b":2})" + tail, "expected `,` or `}` at line 1 column 73" },
            { R"([[] 0,false])", "expected `,` or `]` at line 1 column 5" },
            { R"({"changes":[{"collection":"t","id":"1","deleted":true,"payload":null},],"cursor":0,"hasMore":false})",
                "trailing comma at line 1 column 71" },
            { record + "[1,]" + tail, "trailing comma at line 1 column 69" },
            { record + R"({"a":1,})" + tail, "trailing comma at line 1 column 73" },
            { R"([[],0,])", "trailing comma at line 1 column 7" },
            { R"({"changes":[],)", "EOF while parsing a value at line 1 column 14" },
            { record + R"({"a":1,)", "EOF while parsing a value at line 1 column 72" },
            { record + "[1,", "EOF while parsing a value at line 1 column 68" },
            { R"({"changes":[)", "EOF while parsing a list at line 1 column 12" },
            { record + "[1", "EOF while parsing a list at line 1 column 67" },
            { R"({"changes":[],"cursor":0,"hasMore":false)", "EOF while parsing an object at line 1 column 40" },
            { record + R"({"a":1)", "EOF while parsing an object at line 1 column 71" },
            { R"({1:2})", "key must be a string at line 1 column 2" },
            { record + "{1:2}}]}", "key must be a string at line 1 column 67" },
            { R"({"changes" [],"cursor":0,"hasMore":false})", "expected `:` at line 1 column 12" },
            { record + R"({"a" 1}}]})", "expected `:` at line 1 column 71" },
        };
        for (auto const& c : cases) {
            auto read = read_pull_reply(c.body);
            ASSERT_FALSE(read) << c.body;
            // The whole text is compared, position included, not just its start.
            EXPECT_EQ(read.error(), c.message) << c.body;
        }
    }

    TEST(PullReply, NestingStopsAtLevel128)
    {
        // levels has to be at least 4 for the payload to be an array. With 3 it would be empty,
        // and a smaller number would wrap to a huge length in the cast.
        auto nested = [](int levels) {
            // The page object is level 1, `changes` 2, the record 3, the payload array 4 and so on.
            std::string payload(static_cast<std::size_t>(levels - 3), '[');
            payload += std::string(static_cast<std::size_t>(levels - 3), ']');
            return R"({"changes":[{"collection":"t","id":"1","deleted":false,"payload":)" + payload + R"(}],"cursor":0,"hasMore":false})";
        };
        // 127 levels mean 124 nested arrays below the three outer levels and are still read; one
        // more array reaches level 128 and fails the whole page.
        EXPECT_TRUE(read_pull_reply(nested(127)));
        auto too_deep = read_pull_reply(nested(128));
        ASSERT_FALSE(too_deep);
        EXPECT_TRUE(too_deep.error().starts_with("recursion limit exceeded")) << too_deep.error();
    }

    TEST(PushRefusals, OnlySegmentRefusalsThatMayClearAndStaleRowsAreKept)
    {
        // Entries are dropped for another collection, for a reason outside the kept ones
        // (too_old), for an id that is not a string (7) and for not being an object ("bare",
        // "s4"). An entry that names no collection counts as a time segment, as s3 shows.
        auto reply = nlohmann::json::parse(R"({
      "rejected":[{"collection":"contacts","id":"c1","reason":"not_a_member"},
                  {"id":"c1","reason":"not_a_member"},
                  {"collection":"time_segments","id":"s0","reason":"too_old"},
                  {"collection":"time_segments","id":"s1","reason":"no_write_permission"},
                  {"collection":"time_segments","id":"s1","reason":"no_write_permission"},
                  {"collection":"time_segments","id":7,"reason":"not_a_member"},
                  "bare"],
      "stale":[{"collection":"time_segments","id":"s2"},{"id":"s3"},{"collection":"tags","id":"t"},"s4"]})");
        // Rejected entries come before stale ones, each in reply order. The repeated s1 is kept
        // twice, so callers must cope with duplicates. Stale rows carry no reason of their own and
        // get the word stale.
        std::vector<std::pair<std::string, std::string>> expected { { "c1", "not_a_member" }, { "s1", "no_write_permission" },
            { "s1", "no_write_permission" }, { "s2", "stale" }, { "s3", "stale" } };
        // A `rejected` that is not a list is ignored without losing the stale rows beside it.
        EXPECT_EQ(refused_for_retry(reply), expected);
        EXPECT_EQ(refused_for_retry(nlohmann::json::parse(R"({"rejected":"x","stale":[{"id":"s9"}]})")),
            (std::vector<std::pair<std::string, std::string>> { { "s9", "stale" } }));
        EXPECT_TRUE(refused_for_retry(nullptr).empty());
    }

} // namespace
} // namespace tovelin::sync
