/*
 * Turns a JSON list of drawing items into the bytes of a PDF, or into one PNG per page. The whole
 * model is read into typed items and checked before a surface is made, so a bad item gives an
 * error and no half-drawn output. A Renderer then draws the items in order with Cairo, Pango
 * laying out the text. Vertical positions are offsets from a cursor that moves, rows, paragraphs
 * and page breaks shift, so the order of items matters. Both outputs share this path and differ in
 * the surface and in how a page is ended.
 */
#include "money/pdf_render.h"

#include "core/base64.h"
#include "core/commands.h"
#include "core/debug_log.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>
#include <glib.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace tovelin::money::pdf {

namespace {

    // Bounds that keep a malformed or hostile model from taking the machine with it.
    constexpr std::size_t MAX_ITEMS = 50'000;
    // Counted in UTF-8 bytes, not characters, and small enough for the int length that Pango takes
    // in make_layout.
    constexpr std::size_t MAX_TEXT_BYTES = 100'000;
    constexpr int MAX_PAGES = 500;
    // At four bytes a pixel, a picture at this limit on both sides takes about 400 MB once
    // decoded.
    constexpr int MAX_IMAGE_SIDE = 10'000;
    // Positions and moves may go this far either side of zero; for sizes it is the upper limit
    // alone.
    constexpr double MAX_COORDINATE = 100'000;
    constexpr double MAX_FONT_SIZE = 500;
    // In page units, so it grows with the page scale: at scale 2 a rule is 1.5 pixels wide.
    constexpr double RULE_WIDTH = 0.75;
    // Noto Sans covers Latin, Greek and Cyrillic with the currency signs; fontconfig falls back
    // per glyph to whatever installed font has the rest (CJK, Arabic, Indic).
    constexpr char const* FONT_FAMILIES = "Noto Sans,DejaVu Sans,sans-serif";

    // Says which end of a line of text `x` fixes: the start for Left, the end for Right.
    enum class Align { Left, Right };

    // `y` leads from the cursor to the first baseline. At most one of `wrap` and `fit` is set, and
    // `leading` is read only with `wrap`, staying 0 otherwise.
    struct Text {
        double x { 0 };
        double y { 0 };
        std::string text;
        double size { 0 };
        // Runs from 0 for black to 255 for white.
        double grey { 0 };
        bool bold { false };
        Align align { Align::Left };
        std::optional<double> wrap;
        std::optional<double> fit;
        double leading { 0 };
    };
    struct Line {
        double x1, y1, x2, y2, grey;
    };
    enum class ImageFormat { Png, Jpeg };
    // `bytes` holds the decoded file, and stays empty when the data URL could not be decoded.
    struct Image {
        double x, y, width, height;
        std::string bytes;
        std::optional<ImageFormat> format; // none: unreadable, left out
    };
    // Positive values go down the page, negative ones back up.
    struct Move {
        double by;
    };
    // A page ends here only if the cursor has passed `below`; the next page then starts with the
    // cursor at `to`.
    struct Break {
        double below, to;
    };
    // The cells are all placed from the same cursor position. The cursor then drops by the row's
    // height plus `after`.
    struct Row {
        std::vector<Text> cells;
        double min_height, after;
    };
    // Text that may run over several pages: the `below` and `to` test of a Break is made before
    // each of its lines.
    struct Paragraph {
        Text text;
        double below, to;
    };
    using Item = std::variant<Text, Line, Image, Move, Break, Row, Paragraph>;

    // ---- Reading the model -------------------------------------------------------------------

    // The members of one model object, with the object's place for error messages.
    class Fields {
    public:
        // Keeps a reference to the object, which must outlive this reader; the place text is its
        // own copy.
        Fields(nlohmann::json const& object, std::string where)
            : m_object(object)
            , m_where(std::move(where))
        {
        }

        [[nodiscard]] std::string const& where() const { return m_where; }

        [[nodiscard]] Result<double> number(char const* key, double low, double high) const
        {
            auto found = m_object.find(key);
            if (found == m_object.end() || !found->is_number())
                return fail(fmt::format("{}: `{}` must be a number", m_where, key));
            double value = found->get<double>();
            // Both bounds are allowed values. The finite test is needed because NaN compares false
            // with either bound and would pass.
            if (!std::isfinite(value) || value < low || value > high)
                return fail(fmt::format("{}: `{}` must lie between {} and {}", m_where, key, low, high));
            return value;
        }

        // Absent and null both mean none, but a value that is there must pass the same type and
        // range checks as a required one.
        [[nodiscard]] Result<std::optional<double>> optional_number(char const* key, double low, double high) const
        {
            auto found = m_object.find(key);
            if (found == m_object.end() || found->is_null())
                return std::optional<double> {};
            auto value = TV_TRY(number(key, low, high));
            return std::optional<double>(value);
        }

        [[nodiscard]] Result<std::string> text(char const* key, std::size_t max_bytes) const
        {
            auto found = m_object.find(key);
            if (found == m_object.end() || !found->is_string())
                return fail(fmt::format("{}: `{}` must be a string", m_where, key));
            auto const& value = found->get_ref<std::string const&>();
            if (value.size() > max_bytes)
                return fail(fmt::format("{}: `{}` is longer than {} bytes", m_where, key, max_bytes));
            // Pango needs valid UTF-8. With a length given, this check also refuses a NUL byte
            // inside the text.
            if (!g_utf8_validate(value.data(), static_cast<gssize>(value.size()), nullptr))
                return fail(fmt::format("{}: `{}` is not valid UTF-8", m_where, key));
            return value;
        }

        [[nodiscard]] Result<bool> flag(char const* key) const
        {
            auto found = m_object.find(key);
            if (found == m_object.end() || found->is_null())
                return false;
            if (!found->is_boolean())
                return fail(fmt::format("{}: `{}` must be true or false", m_where, key));
            return found->get<bool>();
        }

        // Answers a null pointer for an absent key, but a real pointer for a member whose value is
        // JSON null, so callers that treat both alike must test for both. The pointer looks into
        // the model and lasts as long as it does.
        [[nodiscard]] nlohmann::json const* member(char const* key) const
        {
            auto found = m_object.find(key);
            return found == m_object.end() ? nullptr : &*found;
        }

    private:
        nlohmann::json const& m_object;
        std::string m_where;
    };

    Result<Text> read_text(Fields const& fields)
    {
        Text text;
        text.x = TV_TRY(fields.number("x", -MAX_COORDINATE, MAX_COORDINATE));
        text.y = TV_TRY(fields.number("y", -MAX_COORDINATE, MAX_COORDINATE));
        text.text = TV_TRY(fields.text("text", MAX_TEXT_BYTES));
        text.size = TV_TRY(fields.number("size", 0.5, MAX_FONT_SIZE));
        text.grey = TV_TRY(fields.number("grey", 0, 255));
        text.bold = TV_TRY(fields.flag("bold"));
        // An absent or null `align` keeps the default, Left.
        if (auto const* align = fields.member("align"); align && !align->is_null()) {
            if (*align == "right")
                text.align = Align::Right;
            else if (*align != "left")
                return fail(fmt::format("{}: `align` must be \"left\" or \"right\"", fields.where()));
        }
        text.wrap = TV_TRY(fields.optional_number("wrap", 1, MAX_COORDINATE));
        text.fit = TV_TRY(fields.optional_number("fit", 1, MAX_COORDINATE));
        // Both would set the one width a Pango layout has, and make_layout would quietly follow
        // `wrap` alone.
        if (text.wrap && text.fit)
            return fail(fmt::format("{}: a text either wraps or fits, not both", fields.where()));
        // Text that does not wrap takes a single row, so it has no use for a distance between
        // rows.
        if (text.wrap)
            text.leading = TV_TRY(fields.number("leading", 0.5, MAX_COORDINATE));
        return text;
    }

    // The image's format when its header is one the renderer draws and its size is sane.
    std::optional<ImageFormat> sniff_image(std::string_view bytes)
    {
        // Plain char may be signed, and then 0xff would read as -1 and match none of the tests
        // below.
        auto byte = [&](std::size_t at) { return static_cast<unsigned char>(bytes[at]); };
        auto side_ok = [](std::uint32_t side) { return side > 0 && side <= MAX_IMAGE_SIDE; };
        constexpr std::string_view PNG_SIGNATURE { "\x89PNG\r\n\x1a\n", 8 };
        // A PNG has its signature in bytes 0 to 7, the first chunk's length in 8 to 11, the name
        // IHDR from 12, the width from 16 and the height from 20. The 24 bytes asked for cover
        // both sides.
        if (bytes.starts_with(PNG_SIGNATURE) && bytes.size() >= 24 && bytes.substr(12, 4) == "IHDR") {
            // Big-endian: the bytes 00 00 02 58 give 600. Widening each byte before the shift
            // keeps the top one from overflowing an int.
            auto u32 = [&](std::size_t at) { return std::uint32_t(byte(at)) << 24 | std::uint32_t(byte(at + 1)) << 16 | std::uint32_t(byte(at + 2)) << 8 | byte(at + 3); };
            // Checked before decoding, so a tiny file cannot ask for gigabytes of pixels.
            if (side_ok(u32(16)) && side_ok(u32(20)))
                return ImageFormat::Png;
            return std::nullopt;
        }
        if (bytes.size() < 4 || byte(0) != 0xff || byte(1) != 0xd8)
            return std::nullopt;
        std::size_t at = 2;
        // A JPEG is a chain of segments, each with 0xff, a marker byte and a two-byte length. The
        // frame header read below reaches to `at + 8`, which this bound keeps inside the data.
        while (at + 9 < bytes.size()) {
            if (byte(at) != 0xff)
                return std::nullopt;
            unsigned marker = byte(at + 1);
            std::size_t length = std::size_t(byte(at + 2)) << 8 | byte(at + 3);
            // The markers from 0xc0 to 0xcf begin a frame and so carry the picture's size, except
            // for these three, which have other uses in the standard.
            bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
            if (frame) {
                // The height comes before the width, after one byte of sample precision at `at +
                // 4`. Both are 16-bit, so a file can claim up to 65535 and the limit on sides has
                // work to do.
                std::uint32_t height = std::uint32_t(byte(at + 5)) << 8 | byte(at + 6);
                std::uint32_t width = std::uint32_t(byte(at + 7)) << 8 | byte(at + 8);
                return side_ok(width) && side_ok(height) ? std::optional(ImageFormat::Jpeg) : std::nullopt;
            }
            // The length counts its own two bytes but not the marker's two: a segment at 2 with
            // length 16 puts the next one at 20. Even a length of 0 moves on by 2, so the walk
            // ends.
            at += 2 + length;
        }
        return std::nullopt;
    }

    // Bad coordinates or a missing `dataUrl` fail the document. A picture that cannot be decoded
    // does not: it leaves `format` empty and is passed over when drawing.
    Result<Image> read_image(Fields const& fields)
    {
        Image image {};
        image.x = TV_TRY(fields.number("x", -MAX_COORDINATE, MAX_COORDINATE));
        image.y = TV_TRY(fields.number("y", -MAX_COORDINATE, MAX_COORDINATE));
        // The lower limit keeps the scale in draw(Image) above zero; Cairo puts its context into
        // an error state for a matrix that cannot be inverted.
        image.width = TV_TRY(fields.number("width", 0.01, MAX_COORDINATE));
        image.height = TV_TRY(fields.number("height", 0.01, MAX_COORDINATE));
        // The limit is on the encoded text: 40 MiB of base64 decode to about 30 MiB.
        auto url = TV_TRY(fields.text("dataUrl", 40 * 1024 * 1024));
        constexpr std::string_view PREFIX = "data:image/";
        auto comma = url.find(',');
        // The picture type named in the URL is not relied on. A PNG labelled as a GIF is still
        // drawn, since sniff_image goes by the bytes.
        if (url.starts_with(PREFIX) && comma != std::string::npos && std::string_view(url).substr(0, comma).ends_with(";base64")) {
            std::string data;
            // Base64 is often wrapped over several lines, and that white space is no part of the
            // data.
            for (char c : std::string_view(url).substr(comma + 1))
                if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                    data += c;
            if (auto bytes = base64::decode(data)) {
                // The format must be read before the next line moves the bytes away.
                image.format = sniff_image(*bytes);
                image.bytes = std::move(*bytes);
            }
        }
        return image;
    }

    Result<Item> read_item(nlohmann::json const& value, std::size_t index)
    {
        // Counted from 0. With what the callers add, a message reads like "document: item 3 cell
        // 0: `x` must be a number".
        std::string where = fmt::format("item {}", index);
        if (!value.is_object())
            return fail(fmt::format("{}: must be an object", where));
        Fields fields(value, where);
        auto kind = TV_TRY(fields.text("kind", 32));
        if (kind == "text")
            return Item(TV_TRY(read_text(fields)));
        if (kind == "line") {
            // Braced values are evaluated from left to right, so the first bad one in this order
            // is reported. They must stay in the order of Line's members.
            return Item(Line {
                TV_TRY(fields.number("x1", -MAX_COORDINATE, MAX_COORDINATE)),
                TV_TRY(fields.number("y1", -MAX_COORDINATE, MAX_COORDINATE)),
                TV_TRY(fields.number("x2", -MAX_COORDINATE, MAX_COORDINATE)),
                TV_TRY(fields.number("y2", -MAX_COORDINATE, MAX_COORDINATE)),
                TV_TRY(fields.number("grey", 0, 255)),
            });
        }
        if (kind == "image")
            return Item(TV_TRY(read_image(fields)));
        if (kind == "move")
            return Item(Move { TV_TRY(fields.number("by", -MAX_COORDINATE, MAX_COORDINATE)) });
        if (kind == "break") {
            return Item(Break {
                TV_TRY(fields.number("below", -MAX_COORDINATE, MAX_COORDINATE)),
                TV_TRY(fields.number("to", -MAX_COORDINATE, MAX_COORDINATE)),
            });
        }
        if (kind == "row") {
            Row row {};
            auto const* cells = fields.member("cells");
            if (!cells || !cells->is_array())
                return fail(fmt::format("{}: `cells` must be a list", where));
            for (std::size_t i = 0; i < cells->size(); ++i) {
                auto const& cell = (*cells)[i];
                if (!cell.is_object())
                    return fail(fmt::format("{} cell {}: must be an object", where, i));
                row.cells.push_back(TV_TRY(read_text(Fields(cell, fmt::format("{} cell {}", where, i)))));
            }
            row.min_height = TV_TRY(fields.number("minHeight", 0, MAX_COORDINATE));
            // May be negative, which pulls the next item up towards this row.
            row.after = TV_TRY(fields.number("after", -MAX_COORDINATE, MAX_COORDINATE));
            return Item(std::move(row));
        }
        if (kind == "paragraph") {
            Paragraph paragraph {};
            paragraph.text = TV_TRY(read_text(fields));
            // A paragraph moves the cursor by its leading after each line, and read_text reads a
            // leading only when `wrap` is there.
            if (!paragraph.text.wrap)
                return fail(fmt::format("{}: a paragraph needs `wrap`", where));
            paragraph.below = TV_TRY(fields.number("below", -MAX_COORDINATE, MAX_COORDINATE));
            paragraph.to = TV_TRY(fields.number("to", -MAX_COORDINATE, MAX_COORDINATE));
            return Item(std::move(paragraph));
        }
        return fail(fmt::format("{}: unknown kind `{}`", where, kind));
    }

    Result<std::vector<Item>> read_model(nlohmann::json const& model)
    {
        if (!model.is_object())
            return fail("document: must be an object with `items`");
        auto found = model.find("items");
        if (found == model.end() || !found->is_array())
            return fail("document: `items` must be a list");
        // Tested before the reserve below, so an oversized list costs no memory for items.
        if (found->size() > MAX_ITEMS)
            return fail(fmt::format("document: more than {} items", MAX_ITEMS));
        std::vector<Item> items;
        items.reserve(found->size());
        for (std::size_t i = 0; i < found->size(); ++i) {
            auto item = read_item((*found)[i], i);
            // Handled by hand, not with TV_TRY, to put "document: " in front of the reason.
            if (!item)
                return fail(fmt::format("document: {}", item.error()));
            items.push_back(std::move(*item));
        }
        return items;
    }

    // ---- Drawing -----------------------------------------------------------------------------

    struct SurfaceDeleter {
        void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
    };
    struct CairoDeleter {
        void operator()(cairo_t* cr) const { cairo_destroy(cr); }
    };
    struct GObjectDeleter {
        // Takes a plain pointer so that one deleter serves both PangoContext and PangoLayout,
        // which are GObjects.
        void operator()(void* object) const { g_object_unref(object); }
    };
    struct FontDescriptionDeleter {
        void operator()(PangoFontDescription* description) const { pango_font_description_free(description); }
    };
    struct LayoutIterDeleter {
        void operator()(PangoLayoutIter* iter) const { pango_layout_iter_free(iter); }
    };
    using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDeleter>;
    using CairoPtr = std::unique_ptr<cairo_t, CairoDeleter>;
    using ContextPtr = std::unique_ptr<PangoContext, GObjectDeleter>;
    using LayoutPtr = std::unique_ptr<PangoLayout, GObjectDeleter>;

    // Cairo hands over its output piece by piece, in order. The closure is the string that
    // collects it, for PDF and PNG alike, and must live as long as Cairo may write.
    cairo_status_t append_bytes(void* closure, unsigned char const* data, unsigned int length)
    {
        static_cast<std::string*>(closure)->append(reinterpret_cast<char const*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    }

    // Only a view with a read position; the image bytes must outlive the decoding.
    struct ByteReader {
        std::string_view bytes;
        std::size_t at { 0 };
    };

    cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length)
    {
        auto* reader = static_cast<ByteReader*>(closure);
        // `at` stays within the size, so the subtraction cannot wrap. A short read is an error and
        // not a partial copy: with 10 bytes, 8 of them read, a request for 4 fails, and a cut-off
        // PNG is rejected.
        if (reader->bytes.size() - reader->at < length)
            return CAIRO_STATUS_READ_ERROR;
        std::memcpy(data, reader->bytes.data() + reader->at, length);
        reader->at += length;
        return CAIRO_STATUS_SUCCESS;
    }

    // The image as a Cairo surface, or none when it cannot be read.
    SurfacePtr image_surface(Image const& image)
    {
        if (image.format == ImageFormat::Png) {
            ByteReader reader { image.bytes };
            SurfacePtr surface(cairo_image_surface_create_from_png_stream(read_bytes, &reader));
            // Cairo answers a failed read with a surface in an error state, not with a null
            // pointer, so the status has to be asked.
            if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
                return nullptr;
            return surface;
        }
        if (image.format != ImageFormat::Jpeg)
            return nullptr;
        // The PDF carries the JPEG as it is; the pixels below only stand in where Cairo cannot
        // pass the file through, so they are plain white rather than a black box.
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        // The same walk as in sniff_image, which has already found a frame with acceptable sides
        // in these bytes, so both sizes are set when it ends.
        for (std::size_t at = 2; at + 9 < image.bytes.size();) {
            auto byte = [&](std::size_t i) { return static_cast<unsigned char>(image.bytes[i]); };
            unsigned marker = byte(at + 1);
            if (marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc) {
                height = std::uint32_t(byte(at + 5)) << 8 | byte(at + 6);
                width = std::uint32_t(byte(at + 7)) << 8 | byte(at + 8);
                break;
            }
            at += 2 + (std::size_t(byte(at + 2)) << 8 | byte(at + 3));
        }
        // Has the JPEG's own pixel size, because draw(Image) works out its scale from the
        // surface's width and height.
        SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(width), static_cast<int>(height)));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            return nullptr;
        {
            CairoPtr cr(cairo_create(surface.get()));
            cairo_set_source_rgb(cr.get(), 1, 1, 1);
            cairo_paint(cr.get());
        }
        // The surface gets its own copy because Cairo may hold on to it after the item has been
        // drawn. Once attached, the copy belongs to Cairo, which calls the lambda to free it.
        auto* copy = new std::string(image.bytes);
        auto status = cairo_surface_set_mime_data(surface.get(), CAIRO_MIME_TYPE_JPEG, reinterpret_cast<unsigned char const*>(copy->data()),
            copy->size(), [](void* data) { delete static_cast<std::string*>(data); }, copy);
        // Cairo has not taken over the copy when attaching fails and will not call the lambda, so
        // it is freed here.
        if (status != CAIRO_STATUS_SUCCESS) {
            delete copy;
            return nullptr;
        }
        return surface;
    }

    // Draws one document on a borrowed context. The cursor and the page count start with the
    // object and are not reset by run, so each document needs a new Renderer.
    class Renderer {
    public:
        // `page_done` ends a full page before the next one starts (by default, the PDF's page).
        Renderer(cairo_t* cr, PangoContext* context, std::function<Result<void>()> page_done = {})
            : m_cr(cr)
            , m_context(context)
            , m_page_done(std::move(page_done))
        {
        }

        [[nodiscard]] Result<void> run(std::vector<Item> const& items)
        {
            for (auto const& item : items) {
                // The item's type picks the draw overload, so a new kind of item needs an overload
                // here as well as a branch in read_item.
                auto done = std::visit([this](auto const& each) { return draw(each); }, item);
                if (!done)
                    return done;
            }
            return {};
        }

    private:
        // Leaves the cursor alone, so several texts can be placed from the same point. It does not
        // break a page either.
        Result<void> draw(Text const& text)
        {
            (void)show_text(text, m_y + text.y); // a free-standing text needs no row count
            return {};
        }

        Result<void> draw(Line const& line)
        {
            set_grey(line.grey);
            cairo_set_line_width(m_cr, RULE_WIDTH);
            cairo_move_to(m_cr, line.x1, m_y + line.y1);
            cairo_line_to(m_cr, line.x2, m_y + line.y2);
            cairo_stroke(m_cr);
            return {};
        }

        Result<void> draw(Image const& image)
        {
            auto surface = image_surface(image);
            if (!surface) {
                debug::logf("pdf: an image of {} bytes could not be read and is left out", image.bytes.size());
                return {};
            }
            double pixels_wide = cairo_image_surface_get_width(surface.get());
            double pixels_high = cairo_image_surface_get_height(surface.get());
            // The save and restore pair keeps this picture's shift and scale from reaching the
            // items after it.
            cairo_save(m_cr);
            cairo_translate(m_cr, image.x, m_y + image.y);
            // A picture 200 pixels wide drawn at width 100 is scaled by 0.5. The two directions
            // are scaled separately, so the picture fills its box even if the proportions differ.
            cairo_scale(m_cr, image.width / pixels_wide, image.height / pixels_high);
            cairo_set_source_surface(m_cr, surface.get(), 0, 0);
            cairo_paint(m_cr);
            cairo_restore(m_cr);
            return {};
        }

        Result<void> draw(Move const& move)
        {
            // No page break is tested here, even when the cursor goes past the foot of the page;
            // that is left to breaks and paragraphs.
            m_y += move.by;
            return {};
        }

        Result<void> draw(Break const& rule) { return break_if(rule.below, rule.to); }

        // A row does not break the page itself, so a Break has to come before it where it might
        // not fit.
        Result<void> draw(Row const& row)
        {
            double height = row.min_height;
            for (auto const& cell : row.cells) {
                int rows = show_text(cell, m_y + cell.y);
                // With `minHeight` 14, a cell wrapped to 3 rows at leading 12 makes the row 36
                // high, and an `after` of 4 then moves the cursor by 40. A cell's own `y` is not
                // counted.
                if (cell.wrap)
                    height = std::max(height, rows * cell.leading);
            }
            m_y += height + row.after;
            return {};
        }

        // Lays out the text once and draws it line by line. With `below` 700 and leading 14, a
        // line at cursor 690 is still drawn; that moves the cursor to 704, so the next line opens
        // a new page at `to`. After the last line no break is made.
        Result<void> draw(Paragraph const& paragraph)
        {
            auto layout = make_layout(paragraph.text);
            Result<void> outcome;
            for_each_line(layout.get(), [&](PangoLayoutLine* line, int) {
                // for_each_line cannot be stopped early, so after a failure the remaining lines
                // are passed over and the first error is kept.
                if (!outcome)
                    return;
                outcome = break_if(paragraph.below, paragraph.to);
                if (!outcome)
                    return;
                show_line(line, paragraph.text, m_y + paragraph.text.y);
                m_y += paragraph.text.leading;
            });
            return outcome;
        }

        Result<void> break_if(double below, double to)
        {
            // A cursor exactly at `below` stays on the page.
            if (m_y <= below)
                return {};
            // The count starts at 1 for the first page, so 500 pages pass and the break that would
            // open page 501 fails.
            if (++m_pages > MAX_PAGES)
                return fail(fmt::format("document: runs past {} pages", MAX_PAGES));
            // The page must be ended before the cursor is reset, and a failure here leaves the
            // cursor where it was.
            if (m_page_done)
                TV_TRY_VOID(m_page_done());
            else
                cairo_show_page(m_cr);
            m_y = to;
            return {};
        }

        void set_grey(double grey)
        {
            double level = grey / 255.0;
            cairo_set_source_rgb(m_cr, level, level, level);
        }

        LayoutPtr make_layout(Text const& text)
        {
            LayoutPtr layout(pango_layout_new(m_context));
            // Plain text: what a person typed is shown as typed, markup characters included.
            pango_layout_set_text(layout.get(), text.text.data(), static_cast<int>(text.text.size()));
            // Pango copies the description into the layout, so this one can be freed on return.
            std::unique_ptr<PangoFontDescription, FontDescriptionDeleter> font(pango_font_description_new());
            pango_font_description_set_family(font.get(), FONT_FAMILIES);
            pango_font_description_set_weight(font.get(), text.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
            // Absolute size is in device units, which on a PDF surface are points.
            pango_font_description_set_absolute_size(font.get(), text.size * PANGO_SCALE);
            pango_layout_set_font_description(layout.get(), font.get());
            if (text.wrap) {
                pango_layout_set_width(layout.get(), pango_units_from_double(*text.wrap));
                // A word wider than the column breaks rather than running into the next one.
                pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
            } else {
                // Line breaks in the text do not start new rows in this mode. Without it, the rows
                // would be drawn over each other, as the leading is 0.
                pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
                // A text too wide for `fit` ends in an ellipsis. With neither `wrap` nor `fit` it
                // runs as wide as it needs.
                if (text.fit) {
                    pango_layout_set_width(layout.get(), pango_units_from_double(*text.fit));
                    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
                }
            }
            return layout;
        }

        static void for_each_line(PangoLayout* layout, std::function<void(PangoLayoutLine*, int)> const& each)
        {
            std::unique_ptr<PangoLayoutIter, LayoutIterDeleter> iter(pango_layout_get_iter(layout));
            int index = 0;
            // A layout has at least one line even for empty text, so the body can run before the
            // test. An empty wrapped cell therefore counts as one row.
            do
                each(pango_layout_iter_get_line_readonly(iter.get()), index++);
            while (pango_layout_iter_next_line(iter.get()));
        }

        void show_line(PangoLayoutLine* line, Text const& text, double baseline)
        {
            PangoRectangle logical;
            pango_layout_line_get_extents(line, nullptr, &logical);
            double x = text.x;
            if (text.align == Align::Right)
                x -= pango_units_to_double(logical.x + logical.width);
            set_grey(text.grey);
            cairo_move_to(m_cr, x, baseline);
            pango_cairo_show_layout_line(m_cr, line);
        }

        // Draws the text's rows from `baseline`, `leading` apart; answers how many rows it took.
        int show_text(Text const& text, double baseline)
        {
            auto layout = make_layout(text);
            int rows = 0;
            for_each_line(layout.get(), [&](PangoLayoutLine* line, int index) {
                show_line(line, text, baseline + index * text.leading);
                rows = index + 1;
            });
            return rows;
        }

        cairo_t* m_cr;
        PangoContext* m_context;
        // The cursor: the distance from the top of the page in page units, growing downwards.
        double m_y { 0 };
        int m_pages { 1 };
        // Empty when drawing a PDF; break_if then ends the page with cairo_show_page.
        std::function<Result<void>()> m_page_done;
    };

    // A Pango context for drawing on `cr` with print metrics: no hinting or rounding, so widths on
    // paper (and in its pictures) are the font's own. The default font map is the calling
    // thread's own, so worker threads never share one.
    ContextPtr print_context(cairo_t* cr)
    {
        ContextPtr context(pango_font_map_create_context(pango_cairo_font_map_get_default()));
        std::unique_ptr<cairo_font_options_t, decltype(&cairo_font_options_destroy)> options(cairo_font_options_create(), cairo_font_options_destroy);
        cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_OFF);
        cairo_font_options_set_hint_style(options.get(), CAIRO_HINT_STYLE_NONE);
        pango_cairo_context_set_font_options(context.get(), options.get());
        pango_context_set_round_glyph_positions(context.get(), FALSE);
        // Takes over the transform and target that `cr` has now, so any scale must be set on `cr`
        // before this is called.
        pango_cairo_update_context(cr, context.get());
        return context;
    }

} // namespace

Result<std::string> render(nlohmann::json const& model)
{
    auto items = TV_TRY(read_model(model));

    // Declared before the surface so that it is destroyed after it: on an early return Cairo may
    // still write here while the surface is being closed.
    std::string bytes;
    SurfacePtr surface(cairo_pdf_surface_create_for_stream(append_bytes, &bytes, PAGE_WIDTH, PAGE_HEIGHT));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return fail(fmt::format("pdf: {}", cairo_status_to_string(cairo_surface_status(surface.get()))));
    CairoPtr cr(cairo_create(surface.get()));
    auto context = print_context(cr.get());

    Renderer renderer(cr.get(), context.get());
    auto drawn = renderer.run(items);
    if (!drawn)
        return fail(drawn.error());
    // The context is let go before the surface is finished. Finishing writes out the last page,
    // which no break has ended, and the end of the file; before that the bytes are not a whole
    // PDF.
    cr.reset();
    cairo_surface_finish(surface.get());
    // Cairo remembers the first error on a surface, so asking once after the finish also covers
    // the writes made before it.
    if (auto status = cairo_surface_status(surface.get()); status != CAIRO_STATUS_SUCCESS)
        return fail(fmt::format("pdf: {}", cairo_status_to_string(status)));
    return bytes;
}

Result<std::vector<std::string>> render_pages(nlohmann::json const& model, double scale)
{
    auto items = TV_TRY(read_model(model));
    // A scale outside the range is brought to the nearest limit without an error: 10 becomes 4.
    scale = std::clamp(scale, 0.25, 4.0);
    // Rounded up so that part of a pixel at the edge is not cut off: 892.5 gives 893.
    auto width = static_cast<int>(std::ceil(PAGE_WIDTH * scale));
    auto height = static_cast<int>(std::ceil(PAGE_HEIGHT * scale));
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return fail(fmt::format("page image: {}", cairo_status_to_string(cairo_surface_status(surface.get()))));
    CairoPtr cr(cairo_create(surface.get()));
    // A new RGB24 surface is black, and the one surface serves all the pages, so it is painted
    // white at the start and again after each page. The restore brings back the page scale.
    auto blank = [&] {
        cairo_save(cr.get());
        cairo_identity_matrix(cr.get());
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_paint(cr.get());
        cairo_restore(cr.get());
    };
    // Lets the items keep the same page units as in the PDF, and has to come before print_context,
    // which reads the transform.
    cairo_scale(cr.get(), scale, scale);
    blank();
    auto context = print_context(cr.get());

    std::vector<std::string> pages;
    auto page_done = [&]() -> Result<void> {
        // Cairo may hold back drawing, so it is flushed before the pixels are read.
        cairo_surface_flush(surface.get());
        std::string png;
        if (auto status = cairo_surface_write_to_png_stream(surface.get(), append_bytes, &png); status != CAIRO_STATUS_SUCCESS)
            return fail(fmt::format("page image: {}", cairo_status_to_string(status)));
        pages.push_back(std::move(png));
        blank();
        return {};
    };
    Renderer renderer(cr.get(), context.get(), page_done);
    TV_TRY_VOID(renderer.run(items));
    // The renderer ends a page only at a break, so the last page is saved here. A document without
    // items still gives one white page.
    TV_TRY_VOID(page_done());
    return pages;
}

void register_commands(commands::Registry& registry)
{
    // {document} -> the PDF; {document, pages: scale} -> each page as a PNG at that many pixels a
    // point, for previews that show the document as it prints.
    registry.add("render_pdf", [](commands::Call& call) -> Result<nlohmann::json> {
        auto document = TV_TRY(call.required<nlohmann::json>("document"));
        // The presence of `pages` decides the form of the answer: a list of base64 strings, one
        // for each page, or else a single base64 string for the PDF.
        if (auto scale = TV_TRY(call.optional<double>("pages"))) {
            auto out = nlohmann::json::array();
            for (auto const& png : TV_TRY(render_pages(document, *scale)))
                out.push_back(base64::encode(png));
            return out;
        }
        auto bytes = TV_TRY(render(document));
        return nlohmann::json(base64::encode(bytes));
    });
}

} // namespace tovelin::money::pdf
