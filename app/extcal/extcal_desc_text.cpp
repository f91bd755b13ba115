/*
 * Turns an event description from a provider, HTML or plain, into tidy plain text, and picks out
 * web links and the link to join a call. description_text chooses the path: HTML goes through a
 * Converter, plain text straight to tidy_text, which is also the Converter's last step. The
 * Converter makes one pass from left to right, with tags handled in markup and act and characters
 * in put, which append to one output string. Tag searches use a lowered copy whose byte offsets
 * equal the source's. No state outlives a call, and malformed markup becomes text or is dropped.
 */
#include "extcal/extcal_desc_text.h"

#include "core/text_json.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    constexpr gunichar NBSP = 0xA0;

    // The Unicode White_Space property.
    bool white_space(gunichar c)
    {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
            || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
    }

    char lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

    // Changes only A to Z and keeps the byte length, so an offset found in the lowered copy can be
    // used on the original; a full Unicode lowering could shift offsets.
    std::string lower_ascii(std::string_view text)
    {
        std::string out(text);
        std::ranges::transform(out, out.begin(), lower_char);
        return out;
    }

    bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
    bool html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

    // One character at `at`: its code point and byte length. A byte that does not start valid
    // UTF-8 reads as U+FFFD, one byte long, so that no scan stops or loops on bad input.
    std::pair<gunichar, std::size_t> char_at(std::string_view text, std::size_t at)
    {
        auto const* start = text.data() + at;
        gunichar c = g_utf8_get_char_validated(start, static_cast<gssize>(text.size() - at));
        if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2))
            return { 0xFFFD, 1 };
        return { c, static_cast<std::size_t>(g_utf8_next_char(start) - start) };
    }

    void append_char(std::string& out, gunichar c)
    {
        char buffer[8];
        auto length = g_unichar_to_utf8(c, buffer);
        out.append(buffer, static_cast<std::size_t>(length));
    }

    // The code point that ends `text`, with its byte length; none for an empty text.
    std::optional<std::pair<gunichar, std::size_t>> last_char(std::string_view text)
    {
        if (text.empty())
            return std::nullopt;
        std::size_t at = text.size() - 1;
        // Steps back over continuation bytes to the lead byte. If the character found there does
        // not reach the end, the last byte is stray: for "a" followed by 0x80 the step lands on
        // "a", one byte long, so 0x80 alone is reported as U+FFFD.
        while (at > 0 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            --at;
        auto [c, length] = char_at(text, at);
        if (at + length != text.size())
            return std::pair<gunichar, std::size_t> { 0xFFFD, 1 };
        return std::pair<gunichar, std::size_t> { c, length };
    }

    std::string_view trim_white(std::string_view text)
    {
        while (!text.empty()) {
            auto [c, length] = char_at(text, 0);
            if (!white_space(c))
                break;
            text.remove_prefix(length);
        }
        while (auto last = last_char(text)) {
            if (!white_space(last->first))
                break;
            text.remove_suffix(last->second);
        }
        return text;
    }

    void drop_trailing_spaces(std::string& out)
    {
        while (!out.empty() && out.back() == ' ')
            out.pop_back();
    }

    bool ends_in_space_or_break(std::string const& out) { return out.empty() || out.back() == ' ' || out.back() == '\n'; }

    void space_unless_ended(std::string& out)
    {
        if (!ends_in_space_or_break(out))
            out += ' ';
    }

    struct NamedEntity {
        std::string_view name;
        gunichar character;
    };
    // Names match by exact case. entity_character turns away names outside 2 to 6 characters
    // before it looks here, so a longer entry needs that limit raised too.
    constexpr std::array<NamedEntity, 22> NAMED_ENTITIES { {
        { "lt", '<' },
        { "gt", '>' },
        { "amp", '&' },
        { "reg", 0xAE },
        { "quot", '"' },
        { "apos", '\'' },
        { "nbsp", 0xA0 },
        { "bull", 0x2022 },
        { "copy", 0xA9 },
        { "euro", 0x20AC },
        { "hellip", 0x2026 },
        { "ndash", 0x2013 },
        { "mdash", 0x2014 },
        { "lsquo", 0x2018 },
        { "rsquo", 0x2019 },
        { "ldquo", 0x201C },
        { "rdquo", 0x201D },
        { "laquo", 0xAB },
        { "raquo", 0xBB },
        { "trade", 0x2122 },
        { "pound", 0xA3 },
        { "middot", 0xB7 },
    } };

    // Takes what follows "&#": "8364" and "x20AC" both give U+20AC. One leading plus sign is
    // accepted; no digits, a foreign character, a surrogate or a value above 0x10FFFF gives none.
    std::optional<gunichar> numeric_entity(std::string_view digits)
    {
        int base = 10;
        if (!digits.empty() && (digits.front() == 'x' || digits.front() == 'X')) {
            base = 16;
            digits.remove_prefix(1);
        }
        if (!digits.empty() && digits.front() == '+')
            digits.remove_prefix(1);
        if (digits.empty())
            return std::nullopt;
        std::uint64_t value = 0;
        for (char c : digits) {
            int digit = -1;
            if (ascii_digit(c))
                digit = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                return std::nullopt;
            value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
            // Checked on each digit, so that a long run of digits cannot wrap the 64-bit value
            // round to a valid code point.
            if (value > 0xFFFF'FFFFULL)
                return std::nullopt;
        }
        if ((value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
            return std::nullopt;
        return static_cast<gunichar>(value);
    }

    // The semicolon must come within 11 bytes after the ampersand. `length` covers ampersand, name
    // and semicolon: in "&amp;" the semicolon is at index 3 of the window, so 3 + 2 = 5. It may be
    // set even when none is returned, so read it only on success.
    std::optional<gunichar> entity_character(std::string_view text, std::size_t& length)
    {
        if (text.empty() || text.front() != '&')
            return std::nullopt;
        auto window = text.substr(1, 11);
        auto semi = window.find(';');
        if (semi == std::string_view::npos)
            return std::nullopt;
        auto name = window.substr(0, semi);
        length = semi + 2;
        if (name.starts_with('#'))
            return numeric_entity(name.substr(1));
        if (name.size() < 2 || name.size() > 6)
            return std::nullopt;
        for (auto const& entity : NAMED_ENTITIES) {
            if (entity.name == name)
                return entity.character;
        }
        return std::nullopt;
    }

    bool starts_with_at(std::string_view text, std::size_t at, std::string_view prefix) { return text.substr(at).starts_with(prefix); }

    // One tag read up to its ">".
    struct HtmlTag {
        std::string name;
        bool closing { false };
        // Holds only when nothing but blanks stands between the slash and the ">"; an attribute
        // after the slash resets it.
        bool self_closing { false };
        std::optional<std::string> href;
        std::size_t after { 0 };
    };

    // Reads the tag at `at` (which holds "<"); none when there is no tag there or it never ends.
    std::optional<HtmlTag> read_tag(std::string_view source, std::string_view lower, std::size_t at)
    {
        HtmlTag tag;
        std::size_t pos = at + 1;
        if (pos < source.size() && source[pos] == '/') {
            tag.closing = true;
            ++pos;
        } else if (pos >= source.size() || !ascii_letter(source[pos])) {
            return std::nullopt;
        }
        auto name_from = pos;
        while (pos < source.size() && (ascii_letter(source[pos]) || ascii_digit(source[pos]) || source[pos] == ':' || source[pos] == '-'))
            ++pos;
        if (pos == name_from)
            return std::nullopt;
        tag.name = std::string(lower.substr(name_from, pos - name_from));
        while (pos < source.size()) {
            char c = source[pos];
            if (c == '>') {
                // A name ending in a colon is taken as written text: "<Room: 12>" is no tag, so
                // its words stay in the output.
                if (tag.name.ends_with(':'))
                    return std::nullopt;
                tag.after = pos + 1;
                return tag;
            }
            if (html_space(c)) {
                ++pos;
                continue;
            }
            if (c == '/') {
                tag.self_closing = true;
                ++pos;
                continue;
            }
            auto attribute_from = pos;
            while (pos < source.size() && !html_space(source[pos]) && source[pos] != '/' && source[pos] != '=' && source[pos] != '>')
                ++pos;
            if (pos == attribute_from) {
                ++pos; // a lone "="
                continue;
            }
            tag.self_closing = false;
            auto attribute = lower.substr(attribute_from, pos - attribute_from);
            auto after_name = pos;
            while (pos < source.size() && html_space(source[pos]))
                ++pos;
            if (pos >= source.size() || source[pos] != '=') {
                pos = after_name;
                continue;
            }
            ++pos;
            while (pos < source.size() && html_space(source[pos]))
                ++pos;
            std::string_view value;
            if (pos < source.size() && (source[pos] == '"' || source[pos] == '\'')) {
                char quote = source[pos++];
                auto end = source.find(quote, pos);
                // A quote that never closes swallows the rest, so no ">" is found and the caller
                // keeps the "<" as text.
                if (end == std::string_view::npos)
                    end = source.size();
                value = source.substr(pos, end - pos);
                pos = end < source.size() ? end + 1 : end;
            } else {
                auto from = pos;
                while (pos < source.size() && !html_space(source[pos]) && source[pos] != '>')
                    ++pos;
                value = source.substr(from, pos - from);
            }
            if (attribute == "href")
                tag.href = decode_entities(trim_white(value));
        }
        return std::nullopt;
    }

    // Both the opening and the closing tag of these break the line; line_break merges breaks that
    // meet, so "<p>a</p><p>b</p>" gives two lines without a blank one between.
    bool is_block(std::string_view name)
    {
        static constexpr std::string_view BLOCKS[] = { "p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "tr", "ul", "ol", "hr", "dd", "dt",
            "table", "pre", "section", "article", "header", "footer", "blockquote" };
        return std::ranges::find(BLOCKS, name) != std::end(BLOCKS);
    }

    bool is_skipped_content(std::string_view name)
    {
        return name == "script" || name == "style" || name == "head" || name == "title" || name == "xml";
    }

    // State of one conversion; build a new one for each text. `lower` must be the lowered copy of
    // the same `source`, because offsets pass freely between the two, and `source` is a view whose
    // text must outlive run.
    struct Converter {
        std::string_view source;
        std::string lower;
        // True keeps a newline in the source as a line break; false folds it into a space, as a
        // browser does with ordinary text.
        bool newlines_significant { true };
        std::string out;
        // Only Linked leads to work when the anchor ends; `href` belongs to the open anchor in
        // that state alone.
        enum class Anchor { None, Unlinked, Linked } anchor { Anchor::None };
        std::string href;
        std::size_t anchor_start { 0 };
        // Set by a break tag so that put drops one source newline right after it: "<br>" and a
        // newline give one break, not two. Spaces leave it set; a visible character clears it.
        bool just_broke { false };

        void put(gunichar c)
        {
            if (c == '\n' && newlines_significant) {
                if (just_broke) {
                    just_broke = false;
                    return;
                }
                drop_trailing_spaces(out);
                out += '\n';
                return;
            }
            if (c == '\r')
                return;
            // White space other than NBSP folds into one space. NBSP is appended as it is, and
            // tidy_text later makes it a plain space, so two in a row survive as two spaces.
            // U+0085 must be tested here, before the control range below that also covers it.
            bool space = c == ' ' || c == '\t' || c == '\n' || c == 0x0B || c == 0x0C || (c >= 0x85 && c != NBSP && white_space(c));
            if (space) {
                space_unless_ended(out);
                return;
            }
            if (c <= 0x1F || (c >= 0x7F && c <= 0x9F))
                return;
            append_char(out, c);
            just_broke = false;
        }

        void close_open_anchor()
        {
            // Runs at the closing tag, at the next opening one and at the end of the source, so an
            // anchor left open still gets its address.
            if (anchor == Anchor::Linked)
                close_anchor(out, anchor_start, href);
        }

        void act(HtmlTag const& tag)
        {
            auto const& name = tag.name;
            if (name == "br") {
                drop_trailing_spaces(out);
                // Unlike a block tag, each "<br>" adds a break of its own, so two in a row leave a
                // blank line.
                out += '\n';
                just_broke = true;
            } else if (is_block(name)) {
                line_break(out);
                just_broke = true;
            } else if (name == "li") {
                line_break(out);
                // The bullet is written for the opening tag only. A block tag right inside the
                // item does not part it from its text, as line_break leaves a fresh "- " alone.
                if (!tag.closing)
                    out += "- ";
                just_broke = true;
            } else if ((name == "td" || name == "th") && tag.closing) {
                space_unless_ended(out);
            } else if (name == "a") {
                close_open_anchor();
                anchor = Anchor::None;
                if (!tag.closing) {
                    anchor_start = out.size();
                    if (tag.href && is_http(*tag.href)) {
                        anchor = Anchor::Linked;
                        href = *tag.href;
                    } else {
                        anchor = Anchor::Unlinked;
                    }
                }
            }
        }

        // Returns where the scan goes on; source.size() ends it.
        std::size_t markup(std::size_t at)
        {
            // Must come before the "<!" test, which would end the comment at the first ">" inside
            // it. An unclosed comment drops the rest of the text.
            if (starts_with_at(lower, at, "<!--")) {
                auto end = lower.find("-->", at + 4);
                return end == std::string::npos ? source.size() : end + 3;
            }
            if (starts_with_at(source, at, "<!") || starts_with_at(source, at, "<?")) {
                auto end = source.find('>', at);
                return end == std::string_view::npos ? source.size() : end + 1;
            }
            // An address in angle brackets is text, not a tag. Without this, "<tel:12>" would read
            // as a tag named "tel:12" and vanish.
            for (auto scheme : { "http://", "https://", "mailto:", "tel:" }) {
                if (starts_with_at(lower, at + 1, scheme)) {
                    literal('<');
                    return at + 1;
                }
            }
            auto tag = read_tag(source, lower, at);
            if (!tag) {
                // A "<" that opens no tag, as in "a < b", is kept and the scan moves by one byte,
                // so what follows is read as normal text.
                literal('<');
                return at + 1;
            }
            act(*tag);
            if (is_skipped_content(tag->name) && !tag->closing && !tag->self_closing) {
                // The content is dropped unread, so a "<" or "&" in a script cannot be taken for
                // markup; with no closing tag the rest of the source goes.
                auto close = lower.find("</" + tag->name, tag->after);
                if (close == std::string::npos)
                    return source.size();
                auto end = lower.find('>', close);
                return end == std::string::npos ? source.size() : end + 1;
            }
            return tag->after;
        }

        // Bypasses put, so it has to clear just_broke itself, or a later newline would be
        // swallowed.
        void literal(char c)
        {
            out += c;
            just_broke = false;
        }

        // Each turn moves `at` on by at least one byte, so the loop ends. Decoded entities go
        // through put, not back through markup, so "&lt;b&gt;" shows as "<b>" instead of becoming
        // a tag.
        std::string run()
        {
            out.reserve(source.size() / 2);
            std::size_t at = 0;
            while (at < source.size()) {
                char c = source[at];
                if (c == '&') {
                    std::size_t length = 0;
                    if (auto decoded = entity_character(source.substr(at), length)) {
                        put(*decoded);
                        at += length;
                    } else {
                        literal('&');
                        ++at;
                    }
                    continue;
                }
                if (c == '<') {
                    at = markup(at);
                    continue;
                }
                auto [character, length] = char_at(source, at);
                put(character);
                at += length;
            }
            close_open_anchor();
            return tidy_text(out);
        }
    };

    std::string strip_scheme(std::string text)
    {
        if (text.starts_with("https://"))
            text.erase(0, 8);
        else if (text.starts_with("http://"))
            text.erase(0, 7);
        return text;
    }

    bool alphanumeric(gunichar c)
    {
        if (g_unichar_isalpha(c))
            return true;
        auto type = g_unichar_type(c);
        return type == G_UNICODE_DECIMAL_NUMBER || type == G_UNICODE_LETTER_NUMBER || type == G_UNICODE_OTHER_NUMBER;
    }

    // Ends a link at blanks, controls, quotes and similar signs. Round and square brackets are
    // left out, since they may belong to the address; trim_link_tail decides on those.
    bool link_stop(gunichar c)
    {
        return white_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' || c == 0xAB
            || c == 0xBB || c == 0x200B || c == 0x2018 || c == 0x2019 || c == 0x201C || c == 0x201D || c == 0x2026 || c == 0xFF0C || c == 0x3002;
    }

    // A closing bracket goes only when the link holds more closing than opening ones: "a_(b)"
    // stays whole, with one of each, while "a.)." loses the full stop, then the bracket with 1
    // against 0, then the full stop that this uncovers. That last step is why the outer loop runs
    // again after a change.
    void trim_link_tail(std::string_view& link)
    {
        static constexpr std::pair<char, char> PAIRS[] = { { '(', ')' }, { '[', ']' }, { '{', '}' } };
        bool changed = true;
        while (changed && !link.empty()) {
            changed = false;
            while (!link.empty() && std::string_view(",.!:;?").find(link.back()) != std::string_view::npos) {
                link.remove_suffix(1);
                changed = true;
            }
            for (auto [open, close] : PAIRS) {
                if (link.empty() || link.back() != close)
                    continue;
                if (std::ranges::count(link, close) > std::ranges::count(link, open)) {
                    link.remove_suffix(1);
                    changed = true;
                }
            }
        }
    }

} // namespace

// Unifies line ends and NBSP first, then cleans line by line: trailing white space goes,
// indentation stays, a run of blank lines shrinks to one, and blank lines at both ends go. Lines
// "", " a ", "", "", "b", "" become " a", "", "b".
std::string tidy_text(std::string_view text)
{
    std::string unified;
    unified.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\r') {
            unified += '\n';
            if (at + 1 < text.size() && text[at + 1] == '\n')
                ++at;
        } else if (text[at] == '\xC2' && at + 1 < text.size() && text[at + 1] == '\xA0') {
            unified += ' ';
            ++at;
        } else {
            unified += text[at];
        }
    }
    std::vector<std::string> lines;
    std::size_t from = 0;
    while (from <= unified.size()) {
        auto end = unified.find('\n', from);
        std::string_view line = std::string_view(unified).substr(from, end == std::string::npos ? std::string::npos : end - from);
        while (auto last = last_char(line)) {
            if (!white_space(last->first))
                break;
            line.remove_suffix(last->second);
        }
        std::string rebuilt;
        rebuilt.reserve(line.size());
        for (std::size_t at = 0; at < line.size();) {
            auto [c, length] = char_at(line, at);
            // Puts a space before a "<http" that touches the word before it, so the address stands
            // apart. More than 4 bytes must remain: the "<" and the four letters.
            if (c == '<' && line.size() - at > 4 && lower_ascii(line.substr(at + 1, 4)) == "http") {
                auto last = last_char(rebuilt);
                if (last && !white_space(last->first))
                    rebuilt += ' ';
            }
            rebuilt.append(line.substr(at, length));
            at += length;
        }
        if (trim_white(rebuilt).empty()) {
            if (!lines.empty() && !lines.back().empty())
                lines.emplace_back();
        } else {
            lines.push_back(std::move(rebuilt));
        }
        if (end == std::string::npos)
            break;
        from = end + 1;
    }
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    std::string out;
    for (std::size_t at = 0; at < lines.size(); ++at) {
        if (at > 0)
            out += '\n';
        out += lines[at];
    }
    return out;
}

std::optional<std::pair<std::string, std::size_t>> decode_entity(std::string_view text)
{
    std::size_t length = 0;
    auto character = entity_character(text, length);
    if (!character)
        return std::nullopt;
    std::string out;
    append_char(out, *character);
    return std::pair { out, length };
}

// One pass only: "&amp;lt;" becomes "&lt;" and is not decoded again, so doubly escaped text loses
// one level.
std::string decode_entities(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (text[at] == '&') {
            if (auto decoded = decode_entity(text.substr(at))) {
                out += decoded->first;
                at += decoded->second;
                continue;
            }
        }
        out += text[at++];
    }
    return out;
}

void line_break(std::string& out)
{
    // A fresh bullet counts as a line start. This test must precede drop_trailing_spaces, which
    // would strip the bullet's space.
    if (out == "- " || out.ends_with("\n- "))
        return;
    drop_trailing_spaces(out);
    if (out.empty() || out.back() == '\n')
        return;
    out += '\n';
}

// Settles how a finished link shows, by what the output holds from `start` on: no text gives the
// bare address, text that is the same address is replaced by it, text that contains it stays as it
// is, and anything else, such as "Agenda", becomes "Agenda <address>".
void close_anchor(std::string& out, std::size_t start, std::string const& href)
{
    start = std::min(start, out.size());
    auto text = trim_white(std::string_view(out).substr(start));
    if (text.empty()) {
        space_unless_ended(out);
        out += href;
        return;
    }
    if (same_address(text, href)) {
        // Read before resize cuts it off; the text is not empty here, so out[start] exists. The
        // space parts the address from the word before.
        bool began_with_space = out[start] == ' ';
        out.resize(start);
        if (began_with_space)
            out += ' ';
        out += href;
        return;
    }
    if (text.find(href) != std::string_view::npos)
        return;
    drop_trailing_spaces(out);
    out += " <" + href + ">";
}

bool same_address(std::string_view a, std::string_view b)
{
    auto bare = [](std::string_view address) {
        auto text = strip_scheme(lower_ascii(trim_white(address)));
        if (text.starts_with("www."))
            text.erase(0, 4);
        while (text.ends_with('/'))
            text.pop_back();
        return text;
    };
    return bare(a) == bare(b);
}

bool is_http(std::string_view text)
{
    while (!text.empty()) {
        auto [c, length] = char_at(text, 0);
        if (!white_space(c))
            break;
        text.remove_prefix(length);
    }
    auto lower = lower_ascii(text.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

std::string html_to_text(std::string_view source, bool newlines_significant)
{
    Converter converter { .source = source, .lower = lower_ascii(source), .newlines_significant = newlines_significant };
    return converter.run();
}

// `is_html` counts only for "ms". For other providers the text itself decides: one marker anywhere
// sends the whole of it to the HTML path, with its newlines still breaking lines. A lone "<" as in
// "a < b" is no marker, so such text stays on the plain path.
std::string description_text(std::string_view provider, std::string_view description, bool is_html)
{
    if (provider == "ms")
        return is_html ? html_to_text(description, false) : tidy_text(description);
    static constexpr std::string_view MARKERS[] = { "<br", "<p>", "<p ", "</p>", "<div", "</div>", "<a ", "</a>", "<b>", "</b>", "<i>", "</i>",
        "<u>", "</u>", "<ul", "<ol", "<li", "<span", "</span>", "<strong", "<em>", "<html", "<body", "<table", "&nbsp;", "&amp;", "&lt;", "&gt;",
        "&quot;", "&#" };
    auto lower = lower_ascii(description);
    for (auto marker : MARKERS) {
        if (lower.find(marker) != std::string::npos)
            return html_to_text(description, true);
    }
    return tidy_text(description);
}

std::string google_description_text(json const& event) { return description_text("google", text::string_member(event, "description").value_or(""), false); }

std::string ms_body_text(json const& event)
{
    json body = event.is_object() && event.contains("body") ? event["body"] : json();
    auto content = text::string_member(body, "content").value_or("");
    auto type = text::string_member(body, "contentType");
    // The type is matched without regard to case, and a missing one counts as plain text.
    bool html = type && type->size() == 4 && lower_ascii(*type) == "html";
    return description_text("ms", content, html);
}

std::vector<std::string> extract_links(std::string_view text)
{
    std::vector<std::string> links;
    auto lower = lower_ascii(text);
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t scheme = 0;
        if (starts_with_at(lower, at, "https://"))
            scheme = 8;
        else if (starts_with_at(lower, at, "http://"))
            scheme = 7;
        // A scheme right after an ASCII letter or digit is part of a longer word, not the start of
        // a link.
        if (scheme == 0 || (at > 0 && (ascii_letter(text[at - 1]) || ascii_digit(text[at - 1])))) {
            ++at;
            continue;
        }
        auto end = at + scheme;
        while (end < text.size()) {
            auto [c, length] = char_at(text, end);
            if (link_stop(c))
                break;
            end += length;
        }
        auto link = text.substr(at, end - at);
        trim_link_tail(link);
        // Drops a bare scheme, and one followed by a sign instead of a host; the size test also
        // keeps char_at inside the link.
        if (link.size() > scheme && alphanumeric(char_at(link, scheme).first)) {
            if (std::ranges::find(links, link) == links.end())
                links.emplace_back(link);
        }
        at = std::max(end, at + 1);
    }
    return links;
}

std::optional<JoinLink> google_join_link(json const& event)
{
    if (auto meet = text::string_member(event, "hangoutLink"); meet && is_http(*meet))
        return JoinLink { "Join with Google Meet", std::string(trim_white(*meet)) };
    if (!event.is_object() || !event.contains("conferenceData") || !event["conferenceData"].is_object())
        return std::nullopt;
    auto const& conference = event["conferenceData"];
    if (!conference.contains("entryPoints") || !conference["entryPoints"].is_array())
        return std::nullopt;
    for (auto const& point : conference["entryPoints"]) {
        if (text::string_member(point, "entryPointType") != "video")
            continue;
        auto uri = text::string_member(point, "uri");
        if (uri && is_http(*uri))
            return JoinLink { "Join the video call", std::string(trim_white(*uri)) };
        // The first video entry decides alone: later ones are not tried when it has no usable web
        // address.
        return std::nullopt;
    }
    return std::nullopt;
}

std::string with_join_line(std::string const& text, std::optional<JoinLink> const& link)
{
    if (!link)
        return text;
    // The link counts as already present when its address, without scheme, trailing slashes and
    // case, occurs anywhere in the text, so a description that gives it with either scheme gets no
    // second line.
    auto bare = strip_scheme(lower_ascii(link->url));
    while (bare.ends_with('/'))
        bare.pop_back();
    if (lower_ascii(text).find(bare) != std::string::npos)
        return text;
    auto line = link->label + " <" + link->url + ">";
    return text.empty() ? line : text + "\n\n" + line;
}

} // namespace tovelin::extcal
