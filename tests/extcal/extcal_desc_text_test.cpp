/*
 * Checks the text functions that turn provider calendar data into a plain description: markup to
 * text, link extraction, address and entity reading, and the choice of a video call link. Most
 * tests run a table of rows through one function and compare whole strings, so spaces and line
 * ends count. The Google and Graph entry points differ in how they recognise markup and in what a
 * source line feed means. No fixture, database or network is involved.
 */
#include "extcal/extcal_desc_text.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace tovelin::testing {
namespace {

using nlohmann::json;

// One table row for the two converter tests. The loops share their EXPECT lines, so name is what
// tells a failing row from the others.
struct TextCase {
    char const* name;
    std::string source;
    std::string text;
};

// A tag or an entity is enough to make the source markup. Without either, only trailing spaces,
// carriage returns and surplus blank lines are removed.
TEST(ExtcalDescText, AGoogleDescriptionIsConvertedOnlyWhenItHoldsMarkup)
{
    // Breaks, paragraph ends and source line feeds merge instead of adding up: a break followed by
    // a line feed ends the line once, and four breaks give the same single blank line as two.
    // Entities are decoded in one pass, so a doubly escaped less-than sign comes out escaped once.
    // No-break spaces survive at the start of a line, but a line holding nothing else is blank.
    TextCase const cases[] = {
        { "plain text is only tidied", "first  \r\nsecond\r\r\n\n\nthird\n\n", "first\nsecond\n\nthird" },
        { "a lone entity is markup", "Tom &amp; Jerry", "Tom & Jerry" },
        { "a break and a source line feed end the line once", "a<br>\nb", "a\nb" },
        { "two source line feeds give one blank line", "a\n\nb<br>", "a\n\nb" },
        { "paragraphs follow each other without a blank line", "<p>one</p><p>two</p>", "one\ntwo" },
        { "two breaks give one blank line", "a<br><br>b", "a\n\nb" },
        { "four breaks still give one", "a<br><br><br><br>b", "a\n\nb" },
        { "list items begin with a dash; a paragraph stays on its item", "<ul><li>x</li><li><p>y</p></li></ul>", "- x\n- y" },
        { "link text differs from its address", "<a href=\"https://example.com/a\">Read</a>", "Read <https://example.com/a>" },
        { "link text is the same address", "<a href=\"https://www.example.com/\">Example.com</a>", "https://www.example.com/" },
        { "link without text", "see <a href=\"https://example.com\"></a>", "see https://example.com" },
        { "mail link keeps its text only", "<a href=\"mailto:x@y.example\">Mail me</a>", "Mail me" },
        { "relative link keeps its text only", "<a href=\"/docs\">Docs</a>", "Docs" },
        { "text already holding the address", "<a href=\"https://x.example\">go to https://x.example now</a>", "go to https://x.example now" },
        { "entities in an address are decoded", "<a href=\" https://x.example/?a=1&amp;b=2 \">q</a>", "q <https://x.example/?a=1&b=2>" },
        { "table cells", "<table><tr><td>a</td><td>b</td></tr></table>", "a b" },
        { "inline tags add nothing", "<b>bold</b>text", "boldtext" },
        { "entities decode in one pass", "&amp;lt;", "&lt;" },
        { "upper-case, unterminated and long entities stay", "&AMP; &amp &verylongname; <br>", "&AMP; &amp &verylongname;" },
        { "numeric forms of one code point", "&#65;&#x41;&#X41;&#+65;&#x+41;", "AAAAA" },
        { "a surrogate stays as written", "&#xD800;&lt;", "&#xD800;<" },
        { "leading no-break spaces are kept as spaces", "&nbsp;&nbsp;indented", "  indented" },
        { "a line of no-break spaces is blank", "a<br>&nbsp;&nbsp;<br><br>b", "a\n\nb" },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(extcal::description_text("google", each.source), each.text);
        // A row without a provider is read the same way.
        EXPECT_EQ(extcal::description_text("", each.source), each.text);
    }
}

// Calls html_to_text directly, without the markup check of description_text. The converter itself
// must therefore leave a less-than sign alone when it opens no tag, as in 1<2.
TEST(ExtcalDescText, TheConverterDropsWhatIsNotTextAndKeepsWhatIsNotMarkup)
{
    // Style, script, head and title lose their content with their tags, so an unclosed script
    // takes everything after it. The search for a comment's end starts after its four opening
    // characters: in the row with b and c the first --> overlaps them, so the comment runs on past
    // b and leaves ac.
    TextCase const cases[] = {
        { "style, script, head and title whatever their case", "<STYLE>p{}</style>x<script>var a;</SCRIPT>y<head><title>t</title></head>z", "xyz" },
        { "an unclosed script drops the rest", "a<script>never closed", "a" },
        { "a self-closing script drops nothing", "a<script/>b", "ab" },
        { "a comment", "a<!-- hidden -->b", "ab" },
        { "the comment's end must come after its start", "a<!-->b-->c", "ac" },
        { "an unterminated comment", "a<!-- never b", "a" },
        { "a declaration", "<!DOCTYPE html>x", "x" },
        { "less-than before a space, a digit or the end", "a < b, 1<2, x<", "a < b, 1<2, x<" },
        { "a tag that never ends", "a <b c", "a <b c" },
        { "a name ending in a colon", "a<x:>b", "a<x:>b" },
        { "an address in angle brackets gets its space", "see<https://x.example> and <mailto:a@b.example>", "see <https://x.example> and <mailto:a@b.example>" },
        { "the last href counts, quoted or not", "<a href=/x href='https://a.example'>A</a>", "A <https://a.example>" },
        { "an open anchor closes at the end", "<a href=\"https://a.example\">A", "A <https://a.example>" },
        { "a new anchor closes the open one", "<a href=\"https://a.example\">A<a href=\"https://b.example\">B</a>", "A <https://a.example>B <https://b.example>" },
        { "a quoted value may hold >", "<a title=\"x > y\" href=\"https://a.example\">A</a>", "A <https://a.example>" },
        { "control characters go, other scripts stay", "caf\xC3\xA9\x01 \xE2\x80\x83 \xE6\x97\xA5\xE6\x9C\xAC", "caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC" },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(extcal::html_to_text(each.source, true), each.text);
    }
    // Graph markup: source line feeds are spaces.
    EXPECT_EQ(extcal::html_to_text("one\ntwo", false), "one two");
    EXPECT_EQ(extcal::html_to_text("one\ntwo", true), "one\ntwo");
}

// Nothing is guessed from the content here: contentType must equal html, case aside, or the
// content is only tidied. That is why the paragraph tags survive under text and htm. A missing
// body or a content that is no string gives an empty text, not an exception.
TEST(ExtcalDescText, AGraphBodyIsMarkupOnlyWhenItsTypeSaysSo)
{
    struct Case {
        char const* name;
        json event;
        std::string text;
    };
    Case const cases[] = {
        { "html in any case", { { "body", { { "contentType", "HTML" }, { "content", "<p>a</p>\n<p>b</p>" } } } }, "a\nb" },
        { "text", { { "body", { { "contentType", "text" }, { "content", "<p>a</p>  \r\n\r\n\r\nb" } } } }, "<p>a</p>\n\nb" },
        { "a type that is not exactly html", { { "body", { { "contentType", "htm" }, { "content", "<p>a</p>" } } } }, "<p>a</p>" },
        { "no body", json::object(), "" },
        { "content not text", { { "body", { { "contentType", "html" }, { "content", 5 } } } }, "" },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(extcal::ms_body_text(each.event), each.text);
    }
    EXPECT_EQ(extcal::google_description_text(json { { "description", "a<br>b" } }), "a\nb");
    EXPECT_EQ(extcal::google_description_text(json { { "description", 7 } }), "");
}

// Punctuation is taken off the end of a link, a closing bracket only if the link has no opening
// one to match. In the first row the full stop and the bracket both go, while Foo_(bar) keeps its
// pair.
TEST(ExtcalDescText, LinksAreFoundWithoutTheirSentencePunctuation)
{
    struct Case {
        char const* name;
        std::string text;
        std::vector<std::string> links;
    };
    // A scheme counts only if no letter or digit stands right before it and something other than
    // punctuation follows it.
    Case const cases[] = {
        { "closing bracket and full stop of the sentence", "(see https://a.example/x).", { "https://a.example/x" } },
        { "a bracket the link opened", "https://en.example.org/wiki/Foo_(bar) end", { "https://en.example.org/wiki/Foo_(bar)" } },
        { "a scheme right after a letter or digit", "xhttps://a.example 1http://b.example", {} },
        { "a scheme followed only by punctuation", "https://... http://", {} },
        { "a repeated link is listed once", "https://a.example and https://a.example", { "https://a.example" } },
        { "an upper-case scheme, listed as written", "HTTPS://A.example/Path", { "HTTPS://A.example/Path" } },
        { "quotes and guillemets stop a link", "\xC2\xABhttps://a.example\xC2\xBB \"http://b.example\"", { "https://a.example", "http://b.example" } },
        { "a letter of another script after the scheme", "https://\xE6\x97\xA5\xE6\x9C\xAC.example", { "https://\xE6\x97\xA5\xE6\x9C\xAC.example" } },
        { "an ellipsis ends a link", "https://a.example/long\xE2\x80\xA6", { "https://a.example/long" } },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        EXPECT_EQ(extcal::extract_links(each.text), each.links);
    }
}

TEST(ExtcalDescText, AddressesAndEntitiesAreReadAsWritten)
{
    struct Case {
        char const* text;
        bool http;
    };
    // Leading spaces and the scheme's case do not matter, but both slashes do, and schemes other
    // than http and https are refused.
    Case const addresses[] = {
        { "  HTTP://x.example", true }, { "https://x", true }, { "ftp://x.example", false }, { "https:/x.example", false }, { "mailto:a@b", false },
    };
    for (auto const& each : addresses) {
        SCOPED_TRACE(each.text);
        EXPECT_EQ(extcal::is_http(each.text), each.http);
    }
    EXPECT_TRUE(extcal::same_address(" HTTPS://www.Example.com// ", "http://example.com"));
    EXPECT_FALSE(extcal::same_address("https://example.com/a", "https://example.com/b"));

    // second is the number of input bytes used up: the entity is 4 long with its semicolon, so a
    // caller can go on at rest.
    auto lt = extcal::decode_entity("&lt;rest");
    ASSERT_TRUE(lt);
    EXPECT_EQ(lt->first, "<");
    EXPECT_EQ(lt->second, 4u);
    EXPECT_EQ(extcal::decode_entity("&hellip;")->first, "\xE2\x80\xA6");
    // These fail for different reasons: no semicolon, no digits, a sign without digits, a negative
    // number, a number far too large, a value one past the last Unicode code point 10FFFF, and
    // names in the wrong case or unknown.
    for (auto const* none : { "&lt", "&#;", "&#x;", "&#+;", "&#-5;", "&#99999999999;", "&#x110000;", "&Lt;", "&a;" }) {
        SCOPED_TRACE(none);
        EXPECT_FALSE(extcal::decode_entity(none));
    }
    EXPECT_EQ(extcal::decode_entities("a&amp;b & c&quot;"), "a&b & c\"");
}

// hangoutLink wins if it is an http address once trimmed; otherwise the first entry of type video
// is taken, and no other. In the third row the phone entry is skipped, the next entry is video but
// has no uri, and the usable one after it is not tried.
TEST(ExtcalDescText, TheJoinLineComesFromTheMeetLinkOrTheFirstVideoEntry)
{
    struct Case {
        char const* name;
        json event;
        // Empty means that no link is expected; url is then not compared.
        std::optional<std::string> label;
        std::string url;
    };
    Case const cases[] = {
        { "Meet link", { { "hangoutLink", " https://meet.example.com/abc " } }, "Join with Google Meet", "https://meet.example.com/abc" },
        { "Meet link without a scheme falls through",
            { { "hangoutLink", "meet.example.com/abc" },
                { "conferenceData", { { "entryPoints", { { { "entryPointType", "video" }, { "uri", "https://v.example/1" } } } } } } },
            "Join the video call", "https://v.example/1" },
        { "the first video entry decides",
            { { "conferenceData",
                { { "entryPoints",
                    { { { "entryPointType", "phone" }, { "uri", "tel:+1" } }, { { "entryPointType", "video" } },
                        { { "entryPointType", "video" }, { "uri", "https://v.example/2" } } } } } } },
            std::nullopt, "" },
        { "nothing", json::object(), std::nullopt, "" },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        auto link = extcal::google_join_link(each.event);
        ASSERT_EQ(link.has_value(), each.label.has_value());
        if (link) {
            EXPECT_EQ(link->label, *each.label);
            EXPECT_EQ(link->url, each.url);
        }
    }
    // This url has a scheme and a final slash. The first text below has neither and differs in
    // case, yet it counts as holding the link, so no join line is added to it.
    extcal::JoinLink const meet { "Join with Google Meet", "https://meet.example.com/abc/" };
    EXPECT_EQ(extcal::with_join_line("Call on MEET.example.com/abc today", meet), "Call on MEET.example.com/abc today");
    EXPECT_EQ(extcal::with_join_line("", meet), "Join with Google Meet <https://meet.example.com/abc/>");
    EXPECT_EQ(extcal::with_join_line("Agenda", meet), "Agenda\n\nJoin with Google Meet <https://meet.example.com/abc/>");
    EXPECT_EQ(extcal::with_join_line("Agenda", std::nullopt), "Agenda");
}

} // namespace
} // namespace tovelin::testing
