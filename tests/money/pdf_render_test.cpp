#include "core/app.h"
#include "core/base64.h"
#include "core/debug_log.h"
#include "money/pdf_render.h"
#include "money/timesheet_export.h"
#include "support/app_teardown.h"
#include "support/command_call.h"
#include "support/temp_dir.h"
#include "support/startup_objects.h"
#include "support/build_paths.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <array>
#include <regex>
#include <set>
#include <sstream>

namespace tovelin::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A 40 x 20 red PNG (palette, one bit per pixel) and a 40 x 20 blue JPEG, made with ImageMagick.
constexpr char const* RED_PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAACgAAAAUAQMAAADFiO34AAAABGdBTUEAALGPC/xhBQAAACBjSFJNAAB6JgAAgIQAAPoAAACA6AAAdTAAAOpgAAA6mAAAF3CculE8AAAABlBMVEX/AAD///9BHTQRAAAAAWJLR0QB/wIt3gAAAAd0SU1FB+oMEQ0VEpqKS7AAAAAMSURBVAjXY2AYGAAAAHgAAdrtolcAAAAldEVYdGRhdGU6Y3JlYXRlADIwMjYtMTItMTdUMTM6MjE6MTgrMDA6MDB9zyNNAAAAJXRFWHRkYXRlOm1vZGlmeQAyMDI2LTEyLTE3VDEzOjIxOjE4KzAwOjAwDJKb8QAAAABJRU5ErkJggg==";
constexpr char const* BLUE_JPEG = "data:image/jpeg;base64,/9j/4AAQSkZJRgABAQAAAQABAAD/2wBDAAMCAgMCAgMDAwMEAwMEBQgFBQQEBQoHBwYIDAoMDAsKCwsNDhIQDQ4RDgsLEBYQERMUFRUVDA8XGBYUGBIUFRT/2wBDAQMEBAUEBQkFBQkUDQsNFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBT/wAARCAAUACgDAREAAhEBAxEB/8QAFQABAQAAAAAAAAAAAAAAAAAAAAn/xAAUEAEAAAAAAAAAAAAAAAAAAAAA/8QAFgEBAQEAAAAAAAAAAAAAAAAAAAYJ/8QAFBEBAAAAAAAAAAAAAAAAAAAAAP/aAAwDAQACEQMRAD8Anu1TQ4AAAAAAAAAAAAAD/9k=";

std::string read_all(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The text without white space and without the direction marks pdftotext puts around right-to-left
// letters (U+200E, U+200F, U+202A to U+202E), so a name reads the same however the tool lines it up.
std::string without_spaces(std::string_view text)
{
    // Spaces of every width count alike (an amount sets a currency code apart with a no-break space).
    static std::regex const ignored("[ \n\t\f\r]|\xC2\xA0|\xE2\x80[\x8E\x8F\xAA-\xAE\xAF]");
    return std::regex_replace(std::string(text), ignored, "");
}

json text(double x, double y, std::string s, double size = 10, std::string align = "left")
{
    return { { "kind", "text" }, { "x", x }, { "y", y }, { "text", std::move(s) }, { "size", size }, { "grey", 40 }, { "align", std::move(align) } };
}

json model(json items) { return { { "items", std::move(items) } }; }

// One word as pdftotext places it: points from the page's top left.
struct Word {
    int page;
    double x_min, y_min, x_max, y_max;
    std::string text;
};

// Renders models and reads the PDFs back with the poppler tools, as a reader of the file would.
class PdfRenderTest : public ::testing::Test {
protected:
    // Writes the PDF of the model and answers its path; fails the test when the model is refused.
    fs::path print(json const& document)
    {
        auto bytes = money::pdf::render(document);
        EXPECT_TRUE(bytes.has_value()) << (bytes ? "" : bytes.error());
        auto path = dir / fmt::format("doc-{}.pdf", ++m_count);
        std::ofstream(path, std::ios::binary) << (bytes ? *bytes : std::string());
        return path;
    }

    static std::string run(std::string const& command)
    {
        std::string out;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
        EXPECT_TRUE(pipe) << command;
        if (!pipe)
            return out;
        char buffer[4096];
        while (auto n = std::fread(buffer, 1, sizeof buffer, pipe.get()))
            out.append(buffer, n);
        return out;
    }

    // The text in drawing order (pdftotext -raw), pages separated by form feeds.
    static std::string raw_text(fs::path const& pdf) { return run(fmt::format("pdftotext -q -enc UTF-8 -raw '{}' -", pdf.string())); }

    static std::vector<Word> words(fs::path const& pdf)
    {
        std::vector<Word> found;
        auto html = run(fmt::format("pdftotext -q -enc UTF-8 -bbox '{}' -", pdf.string()));
        static std::regex const word_or_page(R"re(<page |<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
        int page = 0;
        for (std::sregex_iterator it(html.begin(), html.end(), word_or_page), end; it != end; ++it) {
            if ((*it)[1].length() == 0) {
                ++page;
                continue;
            }
            found.push_back({ page, std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4]), (*it)[5] });
        }
        return found;
    }

    static Word word(std::vector<Word> const& all, std::string_view text)
    {
        for (auto const& each : all)
            if (each.text == text)
                return each;
        ADD_FAILURE() << "no word " << text;
        return {};
    }

    TempDir dir;

private:
    int m_count { 0 };
};

TEST_F(PdfRenderTest, PrintsEveryTextOfTheInvoicesInEveryScriptAndCurrency)
{
    // The front end's own invoice models (its test keeps this file in step with the builder):
    // names in Polish, Cyrillic, Greek, Japanese and Arabic, one invoice per supported currency.
    auto fixture = json::parse(read_all(fs::path(tovelin::testing::built_path(TOVELIN_MONEY_TEST_DATA)) / "invoices_every_script.json"));
    ASSERT_EQ(fixture["documents"].size(), 15u);
    for (auto const& document : fixture["documents"]) {
        auto read_back = raw_text(print(document));
        auto printed = without_spaces(read_back);
        bool shown = false;
        for (auto const& item : document["items"]) {
            std::vector<json> runs = item["kind"] == "row" ? item["cells"].get<std::vector<json>>() : std::vector<json> { item };
            for (auto const& run : runs) {
                if (!run.contains("text"))
                    continue;
                auto sent = run["text"].get<std::string>();
                auto found = printed.find(without_spaces(sent)) != std::string::npos;
                // The first miss of a document shows what the reader took from the page, bytes
                // escaped, so a miss says whether a text was dropped, reordered or spelt apart.
                EXPECT_TRUE(found) << "missing: " << sent << (found || shown ? "" : "\nread back: " + nlohmann::json(read_back).dump(-1, ' ', true));
                shown = shown || !found;
            }
        }
    }
}

TEST_F(PdfRenderTest, KeepsEachInvoiceFactsLabelClearOfItsValue)
{
    // The facts under "INVOICE" are a grey label and a value ending at the right margin; the
    // longest of them, the period, must not run into its label ("Period1 Dec 2026 ...").
    auto fixture = json::parse(read_all(fs::path(tovelin::testing::built_path(TOVELIN_MONEY_TEST_DATA)) / "invoices_every_script.json"));
    int periods = 0;
    for (auto const& document : fixture["documents"]) {
        auto found = words(print(document));
        for (auto const& label : found) {
            if (!label.text.starts_with("Period"))
                continue;
            ++periods;
            // Glyphs drawn into each other read back as one word.
            EXPECT_EQ(label.text, "Period");
            // The value is the next word to the right on the same row.
            Word const* value = nullptr;
            for (auto const& each : found)
                if (each.page == label.page && std::abs(each.y_min - label.y_min) < 1.0 && each.x_min > label.x_min
                    && (!value || each.x_min < value->x_min))
                    value = &each;
            ASSERT_NE(value, nullptr);
            SCOPED_TRACE(value->text);
            EXPECT_GE(value->x_min - label.x_max, 6.0);
        }
    }
    EXPECT_GT(periods, 0);
}

TEST_F(PdfRenderTest, EndsRightAlignedTextAtItsXAndStartsLeftAlignedTextThere)
{
    struct Case {
        std::string text, align;
        double x;
    };
    std::vector<Case> const cases { { "Left£", "left", 48 }, { "zł1,234.50", "right", 365.28 }, { "₹99.00", "right", 547.28 }, { "東京都", "right", 300 } };
    json items = json::array();
    double y = 100;
    for (auto const& c : cases)
        items.push_back(text(c.x, y += 30, c.text, 10, c.align));
    auto found = words(print(model(items)));
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto w = word(found, c.text);
        EXPECT_NEAR(c.align == "right" ? w.x_max : w.x_min, c.x, 0.5);
    }
}

TEST_F(PdfRenderTest, WrapsAtTheWidthAndMovesTheCursorByTheRowsTaken)
{
    struct Case {
        std::string description;
        int rows;
    };
    // "Word" is about 26 points wide at size 10: two fit in a row 80 wide, a third does not.
    std::vector<Case> const cases { { "Word", 1 }, { "Word Word Word Word Word Word Word", 4 } };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.description);
        json cell = text(48, 0, c.description);
        cell["wrap"] = 80;
        cell["leading"] = 12;
        auto found = words(print(model({
            { { "kind", "move" }, { "by", 100 } },
            { { "kind", "row" }, { "cells", { cell, text(300, 0, "£1.00", 10, "right") } }, { "minHeight", 16 }, { "after", 4 } },
            { { "kind", "row" }, { "cells", { text(48, 0, "Next") } }, { "minHeight", 16 }, { "after", 4 } },
        })));
        std::set<double> rows;
        for (auto const& w : found) {
            if (w.text == "Word") {
                rows.insert(w.y_min);
                EXPECT_LE(w.x_max, 48 + 80 + 0.5);
            }
        }
        ASSERT_EQ(static_cast<int>(rows.size()), c.rows);
        // One row moves the next line down by the least height, 16, plus 4; four rows by 4 x 12 + 4.
        double expected = c.rows == 1 ? 16 + 4 : 4 * 12 + 4;
        EXPECT_NEAR(word(found, "Next").y_min - *rows.begin(), expected, 0.01);
    }
}

TEST_F(PdfRenderTest, BreaksToANewPageWhenTheCursorPassesTheLimit)
{
    // Rows 20 apart from 100: row k sits at 100 + 20k and leaves the cursor at 120 + 20k, which
    // first passes 711.89 (page height - 130) at k = 30 (720). So page one ends with row 30 and
    // row 31 opens page two at 56.
    json items = { { { "kind", "move" }, { "by", 100 } } };
    for (int k = 0; k < 40; ++k) {
        items.push_back({ { "kind", "row" }, { "cells", { text(48, 0, fmt::format("Row{}", k)) } }, { "minHeight", 16 }, { "after", 4 } });
        items.push_back({ { "kind", "break" }, { "below", money::pdf::PAGE_HEIGHT - 130 }, { "to", 56 } });
    }
    auto found = words(print(model(items)));
    EXPECT_EQ(word(found, "Row30").page, 1);
    auto first = word(found, "Row31");
    EXPECT_EQ(first.page, 2);
    EXPECT_LT(first.y_min, 56);
    EXPECT_GT(first.y_max, 56);
    EXPECT_EQ(word(found, "Row39").page, 2);
}

TEST_F(PdfRenderTest, BreaksAParagraphRowByRow)
{
    // Rows 12 apart from 780: 780 and 792 stay (the limit is 801.89, page height - 40), then the
    // cursor at 804 has passed it, so the third row opens page two at 56.
    json paragraph = text(48, 0, "One\nTwo\nThree", 9);
    paragraph["kind"] = "paragraph";
    paragraph["wrap"] = 499.28;
    paragraph["leading"] = 12;
    paragraph["below"] = money::pdf::PAGE_HEIGHT - 40;
    paragraph["to"] = 56;
    auto found = words(print(model({ { { "kind", "move" }, { "by", 780 } }, paragraph })));
    EXPECT_EQ(word(found, "One").page, 1);
    EXPECT_EQ(word(found, "Two").page, 1);
    auto third = word(found, "Three");
    EXPECT_EQ(third.page, 2);
    EXPECT_LT(third.y_min, 56);
    EXPECT_GT(third.y_max, 56);
}

TEST_F(PdfRenderTest, ShowsTextAsTypedNeverAsMarkup)
{
    std::vector<std::string> const typed { "<b>bold</b> & <i>x</i>", "a &amp; b", "Thanks (really) \\ cheers", "<span foreground=\"red\">x</span>" };
    json items = json::array();
    double y = 80;
    for (auto const& s : typed)
        items.push_back(text(48, y += 20, s));
    auto printed = raw_text(print(model(items)));
    for (auto const& s : typed)
        EXPECT_NE(printed.find(s), std::string::npos) << s << " in " << printed;
}

TEST_F(PdfRenderTest, ShortensTextThatMustFitWithAnEllipsis)
{
    json long_text = text(48, 100, "An activity with a very long name that would run into the time column");
    long_text["fit"] = 120;
    json short_text = text(48, 140, "Design");
    short_text["fit"] = 120;
    auto path = print(model({ long_text, short_text }));
    // On paper the name stops short of 120 points (it would need about 330); the text layer keeps
    // the whole name behind the ellipsis, so copying it gives what was typed.
    auto printed = raw_text(path);
    EXPECT_NE(printed.find("An activity with a very long name that would run into the time column"), std::string::npos) << printed;
    EXPECT_NE(printed.find("Design\n"), std::string::npos);
    auto found = words(path);
    EXPECT_GT(found.size(), 2u);
    for (auto const& w : found)
        EXPECT_LE(w.x_max, 48 + 120 + 0.5) << w.text;
}

TEST_F(PdfRenderTest, DrawsPngAndJpegLogosOnAWhitePageAndLeavesOutAnUnreadableOne)
{
    auto image = [](char const* url, double x, double y) {
        return json { { "kind", "image" }, { "x", x }, { "y", y }, { "width", 80 }, { "height", 40 }, { "dataUrl", url } };
    };
    auto path = print(model({ image(RED_PNG, 100, 50), image(BLUE_JPEG, 300, 50), image("data:image/png;base64,AAAA", 100, 200), text(48, 300, "After") }));
    EXPECT_NE(raw_text(path).find("After"), std::string::npos);
    // The JPEG goes into the file as it is; the PNG is re-encoded losslessly.
    auto listing = run(fmt::format("pdfimages -list '{}'", path.string()));
    EXPECT_NE(listing.find("jpeg"), std::string::npos) << listing;
    EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2 + 2) << listing;

    // At 72 dots per inch one pixel is one point.
    auto ppm = run(fmt::format("pdftoppm -r 72 -f 1 -l 1 '{}'", path.string()));
    std::istringstream header(ppm);
    std::string magic;
    int width = 0, height = 0, depth = 0;
    header >> magic >> width >> height >> depth;
    ASSERT_EQ(magic, "P6");
    auto pixels = ppm.substr(static_cast<std::size_t>(header.tellg()) + 1);
    auto pixel = [&](int x, int y) {
        auto at = static_cast<std::size_t>((y * width + x) * 3);
        return std::array<int, 3> { static_cast<unsigned char>(pixels[at]), static_cast<unsigned char>(pixels[at + 1]), static_cast<unsigned char>(pixels[at + 2]) };
    };
    struct Case {
        char const* where;
        int x, y;
        std::array<int, 3> colour;
        int tolerance;
    };
    std::vector<Case> const cases {
        { "top left corner", 1, 1, { 255, 255, 255 }, 0 },
        { "bottom right corner", width - 2, height - 2, { 255, 255, 255 }, 0 },
        { "where the unreadable image would be", 140, 220, { 255, 255, 255 }, 0 },
        { "inside the PNG", 140, 70, { 255, 0, 0 }, 0 },
        { "inside the JPEG", 340, 70, { 0, 0, 255 }, 8 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.where);
        auto got = pixel(c.x, c.y);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got[static_cast<std::size_t>(i)], c.colour[static_cast<std::size_t>(i)], c.tolerance);
    }
}

TEST_F(PdfRenderTest, RefusesMalformedModelsWithAClearError)
{
    auto with = [](json item, char const* key, json value) {
        item[key] = std::move(value);
        return model({ item });
    };
    json overflowing = json::array();
    for (int k = 0; k < 600; ++k)
        overflowing.push_back({ { "kind", "break" }, { "below", -1 }, { "to", 0 } });
    struct Case {
        char const* name;
        json document;
        char const* error;
    };
    std::vector<Case> const cases {
        { "no items", json::object(), "document: `items` must be a list" },
        { "not an object", json::array(), "document: must be an object with `items`" },
        { "unknown kind", model({ { { "kind", "circle" } } }), "document: item 0: unknown kind `circle`" },
        { "text not a string", with(text(48, 10, "x"), "text", 5), "document: item 0: `text` must be a string" },
        { "invalid UTF-8", with(text(48, 10, "x"), "text", std::string("\xff\xfe")), "document: item 0: `text` is not valid UTF-8" },
        { "grey out of range", with(text(48, 10, "x"), "grey", 300), "document: item 0: `grey` must lie between 0 and 255" },
        { "bad alignment", with(text(48, 10, "x"), "align", "centre"), "document: item 0: `align` must be \"left\" or \"right\"" },
        { "wrap without leading", with(text(48, 10, "x"), "wrap", 100), "document: item 0: `leading` must be a number" },
        { "wrap and fit", with(with(text(48, 10, "x"), "wrap", 100)["items"][0], "fit", 100), "document: item 0: a text either wraps or fits, not both" },
        { "paragraph without wrap", with(text(48, 10, "x"), "kind", "paragraph"), "document: item 0: a paragraph needs `wrap`" },
        { "row cell not text", model({ { { "kind", "row" }, { "cells", { 1 } }, { "minHeight", 16 }, { "after", 4 } } }), "document: item 0 cell 0: must be an object" },
        { "too many pages", model(overflowing), "document: runs past 500 pages" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = money::pdf::render(c.document);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
}

// The command as the front end calls it, on the headless shell.
class RenderPdfCommandTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        app = std::make_unique<App>(shell, dir.path(), 1);
        ::tovelin::testing::add_startup_objects(*app);
        money::timesheet::register_export_commands(app->commands());
    }

    void TearDown() override
    {
        stop_app_work(*app, shell);
        debug::testing::reset();
    }

    Result<nlohmann::json> call(nlohmann::json const& args)
    {
        return call_command(*app, shell, "render_pdf", args, std::chrono::seconds(30), AfterAnswer::RunUntilIdle);
    }

    TempDir dir;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
};

TEST_F(RenderPdfCommandTest, AnswersThePdfAsBase64OrTheModelsError)
{
    auto answer = call({ { "document", model({ text(48, 100, "Zażółć") }) } });
    ASSERT_TRUE(answer.has_value()) << answer.error();
    auto bytes = base64::decode(answer->get<std::string>());
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(bytes->starts_with("%PDF-"));

    auto refused = call({ { "document", model({ { { "kind", "circle" } } }) } });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "document: item 0: unknown kind `circle`");
    auto missing = call(json::object());
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("missing required key document"), std::string::npos) << missing.error();
}

// Previews show the pages as pictures drawn by the same printer: one PNG a page, at the scale
// asked, white where nothing is printed.
TEST_F(RenderPdfCommandTest, AnswersEachPageAsAPictureAtTheScaleAsked)
{
    auto pictures = [&](json const& items, double scale) {
        std::vector<std::string> out;
        auto answer = call({ { "document", model(items) }, { "pages", scale } });
        EXPECT_TRUE(answer.has_value()) << answer.error();
        if (!answer)
            return out;
        for (auto const& page : *answer) {
            auto bytes = base64::decode(page.get<std::string>());
            EXPECT_TRUE(bytes.has_value());
            out.push_back(bytes.value_or(""));
        }
        return out;
    };
    // The picture's size from its header (big-endian width and height after "IHDR").
    auto size_of = [](std::string const& png) {
        auto be = [&](std::size_t at) {
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < 4; ++i)
                value = value << 8 | static_cast<unsigned char>(png[at + i]);
            return value;
        };
        return png.size() > 24 && png.starts_with("\x89PNG") ? std::pair { be(16), be(20) } : std::pair { 0u, 0u };
    };

    auto blank = pictures(json::array(), 1);
    ASSERT_EQ(blank.size(), 1u);
    EXPECT_EQ(size_of(blank[0]), (std::pair { 596u, 842u }));

    json items = json::array({ text(48, 100, "Zażółć ₺ 1,125.00") });
    items.push_back({ { "kind", "move" }, { "by", 800 } });
    items.push_back({ { "kind", "break" }, { "below", money::pdf::PAGE_HEIGHT - 130 }, { "to", 56 } });
    items.push_back(text(48, 0, "Page two"));
    auto pages = pictures(items, 2);
    ASSERT_EQ(pages.size(), 2u);
    auto blank_large = pictures(json::array(), 2);
    ASSERT_EQ(blank_large.size(), 1u);
    for (auto const& page : pages) {
        EXPECT_EQ(size_of(page), (std::pair { 1191u, 1684u }));
        EXPECT_NE(page, blank_large[0]) << "a page with text looks blank";
    }
    EXPECT_NE(pages[0], pages[1]);

    auto refused = call({ { "document", model({ { { "kind", "circle" } } }) } , { "pages", 2 } });
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "document: item 0: unknown kind `circle`");
}

} // namespace
} // namespace tovelin::testing
