/*
 * Turns the text of one pull reply into a PullResp, reading forward through the text by recursive
 * descent. Control passes from the page's named fields to its changes array, and from there to the
 * fields of each change, whose payload is kept as a free JSON value. The methods share one
 * position in the text, along with the line and column that messages report, so each successful
 * read must leave the position right after what it consumed. A fault in a page field ends the
 * whole read, while a change that is readable JSON but has wrong fields is set aside and named in
 * `passed_over`.
 */
#include "sync/cloud_replies.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <functional>
#include <tuple>
#include <limits>

namespace tovelin::sync {

namespace {

    using Json = nlohmann::json;

    // Containers are numbered from depth 0, so 127 nested ones pass and the 128th is refused. The
    // page takes depth 0, its changes array 1 and a change 2, which leaves a payload 124 levels of
    // its own (depths 3 to 126).
    constexpr int MAX_DEPTH = 127;

    // A hand-written reader: the page's acceptance rules (duplicate fields, positional form, the
    // depth limit, exact messages) are stricter than a general JSON parser gives.
    class Reader {
    public:
        // Keeps a view, so the text must outlive the reader. The results own their strings and do
        // not refer back to it.
        explicit Reader(std::string_view text) : m_text(text) { }

        // Meant for one call per reader: it reads from the current position and moves the skipped
        // list out at the end. On an error the half-filled response is dropped, so a caller gets a
        // whole page or a message.
        Result<PullResp> page()
        {
            PullResp resp;
            TV_TRY_VOID(read_page(resp, 0));
            // Only whitespace may follow the page; a second value after the closing bracket fails
            // the page even though the first one was read in full.
            skip_ws();
            if (!at_end()) {
                // The offending character is consumed before the message is built, because the
                // column counts consumed characters. A stray character at the very start of a line
                // is thus reported at column 1, not 0. Other error paths bump for the same reason.
                bump();
                return error("trailing characters");
            }
            resp.passed_over = std::move(m_skipped);
            return resp;
        }

    private:
        // One expected member and how to store it. The list is built anew for each object, so
        // `seen` covers just that object. `read` gets the depth its value stands at and writes
        // straight into the target through captured references, so the target must live as long as
        // the list is in use.
        struct Field {
            char const* name;
            bool required;
            std::function<Result<void>(int depth)> read;
            bool seen { false };
        };

        // The order of the entries matters: in the positional form the first array element goes to
        // the first entry, and so on. Optional entries must stay last, since an array may only
        // stop short where no required field remains. A reader that fails here fails the whole
        // page.
        Result<void> read_page(PullResp& resp, int depth)
        {
            std::vector<Field> fields;
            fields.push_back({ "changes", true, [&](int d) -> Result<void> {
                                  resp.changes.clear();
                                  return read_changes(resp.changes, d);
                              } });
            // Must be a whole number within the signed 64-bit range; 5.0 or "5" is an error, not
            // converted.
            fields.push_back({ "cursor", true, [&](int) -> Result<void> {
                                  resp.cursor = TV_TRY(read_i64());
                                  return {};
                              } });
            fields.push_back({ "hasMore", true, [&](int) -> Result<void> {
                                  resp.has_more = TV_TRY(read_bool());
                                  return {};
                              } });
            // May be absent or null. In the positional form the page array therefore has three or
            // four elements.
            fields.push_back({ "serverMaxSeq", false, [&](int) -> Result<void> {
                                  resp.server_max_seq = TV_TRY(read_optional_i64());
                                  return {};
                              } });
            return read_struct("struct PullResp", fields, depth);
        }

        // Fields of one change, in positional order: four required ones, then three that may be
        // left off, so an array form has 4 to 7 elements. The change may be partly filled when
        // this fails, so the caller must discard it then.
        Result<void> read_change(PullChange& change, int depth)
        {
            std::vector<Field> fields;
            fields.push_back({ "collection", true, [&](int) -> Result<void> {
                                  change.collection = TV_TRY(read_string_field());
                                  return {};
                              } });
            fields.push_back({ "id", true, [&](int) -> Result<void> {
                                  change.id = TV_TRY(read_string_field());
                                  return {};
                              } });
            fields.push_back({ "deleted", true, [&](int) -> Result<void> {
                                  change.deleted = TV_TRY(read_bool());
                                  return {};
                              } });
            // The member must be present even for a deleted record, but null is accepted as its
            // value. The depth is passed on so that nesting inside the payload counts together
            // with the levels around it.
            fields.push_back({ "payload", true, [&](int d) -> Result<void> {
                                  change.payload = TV_TRY(read_value(d));
                                  return {};
                              } });
            fields.push_back({ "updatedAt", false, [&](int) -> Result<void> {
                                  change.updated_at = TV_TRY(read_optional_i64());
                                  return {};
                              } });
            fields.push_back({ "workspaceId", false, [&](int) -> Result<void> {
                                  change.workspace_id = TV_TRY(read_optional_string());
                                  return {};
                              } });
            fields.push_back({ "authorId", false, [&](int) -> Result<void> {
                                  change.author_id = TV_TRY(read_optional_string());
                                  return {};
                              } });
            return read_struct("struct PullChange", fields, depth);
        }

        // Appends the changes in reply order. A value that is not an array is a fault of the page
        // itself, not of a single change, and so is not passed over.
        Result<void> read_changes(std::vector<PullChange>& changes, int depth)
        {
            skip_ws();
            if (peek() != '[') {
                auto found = TV_TRY(describe_next(depth));
                return error(fmt::format("invalid type: {}, expected a sequence", found));
            }
            TV_TRY_VOID(enter(depth));
            bump();
            bool first = true;
            while (!TV_TRY(at_close(']', first))) {
                // Taken after at_close has consumed any comma, so it points at the first character
                // of the element. Line and column are saved with the offset, or positions reported
                // after a rewind would be wrong.
                auto const mark = std::tuple { m_pos, m_line, m_column };
                PullChange change;
                auto read = read_change(change, depth + 1);
                if (read) {
                    changes.push_back(std::move(change));
                    continue;
                }
                // A change of the wrong shape that is still well-formed text costs only itself:
                // read again as a plain value, it is passed over and named, and the page goes on.
                // Text that is not even a value ends the page as before.
                std::tie(m_pos, m_line, m_column) = mark;
                // Uses the same depth as the first attempt, so a payload nested too deeply fails
                // here too and ends the page. An `updatedAt` of 1.5, by contrast, is a valid value
                // of the wrong type and costs only its change. When this read fails, the message
                // returned is the one from the first attempt.
                auto value = read_value(depth + 1);
                if (!value)
                    return std::unexpected(read.error());
                // The entry reads "collection id: message", with the position where the typed read
                // failed rather than where the change ended.
                m_skipped.push_back(fmt::format("{} {}: {}", text_member(*value, "collection"), text_member(*value, "id"), read.error()));
            }
            return {};
        }

        // A member of a passed-over change as the log shows it; "?" when it is not a text.
        static std::string text_member(Json const& value, char const* name)
        {
            // The `contains` test must come before the lookup: indexing a const object by a
            // missing key is undefined in nlohmann::json. The cut is at 64 bytes, which keeps a
            // long id from swelling the log entry.
            if (value.is_object() && value.contains(name) && value[name].is_string())
                return value[name].get<std::string>().substr(0, 64);
            return "?";
        }

        // An object with the named fields, or the positional array of them.
        Result<void> read_struct(char const* what, std::vector<Field>& fields, int depth)
        {
            // `what` is used only in messages, as in "invalid type: null, expected struct
            // PullChange".
            skip_ws();
            if (at_end())
                return error("EOF while parsing a value");
            if (peek() == '[')
                return read_positional(what, fields, depth);
            if (peek() != '{') {
                auto found = TV_TRY(describe_next(depth));
                return error(fmt::format("invalid type: {}, expected {}", found, what));
            }
            TV_TRY_VOID(enter(depth));
            bump();
            bool first = true;
            while (!TV_TRY(at_close('}', first))) {
                auto key = TV_TRY(read_key());
                Field* field = nullptr;
                for (auto& candidate : fields) {
                    if (key == candidate.name)
                        field = &candidate;
                }
                // An unknown member is read in full and dropped, so new members in a reply do no
                // harm, but its value must still be well formed and within the depth limit.
                if (!field) {
                    TV_TRY_VOID(read_value(depth + 1));
                    continue;
                }
                // Checked before the value is read, so a repeated known field fails even when both
                // values are equal. Unknown members may repeat, as they are not tracked.
                if (field->seen)
                    return error(fmt::format("duplicate field `{}`", field->name));
                field->seen = true;
                skip_ws();
                TV_TRY_VOID(field->read(depth + 1));
            }
            // Done after the closing brace, because members may come in any order. The first
            // missing one in list order is reported.
            for (auto const& field : fields) {
                if (field.required && !field.seen)
                    return error(fmt::format("missing field `{}`", field.name));
            }
            return {};
        }

        // Takes the array form, matching elements to fields by place. For a page, `[[],5]` fills
        // changes and cursor, then meets `]` where hasMore is required and fails with "invalid
        // length 2, expected struct PullResp with 4 elements". `[[],5,false]` is accepted, because
        // serverMaxSeq is optional.
        Result<void> read_positional(char const* what, std::vector<Field>& fields, int depth)
        {
            TV_TRY_VOID(enter(depth));
            bump();
            std::size_t given = 0;
            for (auto& field : fields) {
                skip_ws();
                if (at_end())
                    return error("EOF while parsing a list");
                if (peek() == ']') {
                    if (field.required) {
                        bump();
                        return error(fmt::format("invalid length {}, expected {} with {} elements", given, what, fields.size()));
                    }
                    // The bracket is left unread, so the check after the loop consumes it for
                    // short and full arrays alike.
                    break;
                }
                // The first element has no comma before it. Later ones go through the shared comma
                // check, so `[[],5,false,]` fails as a trailing comma instead of passing as a
                // short array.
                if (given > 0)
                    TV_TRY_VOID(comma_before_next(']'));
                TV_TRY_VOID(field.read(depth + 1));
                field.seen = true;
                ++given;
            }
            skip_ws();
            if (at_end())
                return error("EOF while parsing a list");
            // With every field filled, something other than the close means surplus elements,
            // which are refused rather than ignored.
            if (peek() != ']') {
                bump();
                return error("trailing characters");
            }
            bump();
            return {};
        }

        // Before each element of an array (`close` ']') or an object ('}'): true when the close
        // comes here (consumed); after the first element a comma must come first. Every array and
        // object of a reply, page and records and payloads alike, is read through this one place,
        // so a fault is reported with the same text and position wherever it occurs.
        Result<bool> at_close(char close, bool& first)
        {
            skip_ws();
            if (at_end())
                return error(close == ']' ? "EOF while parsing a list" : "EOF while parsing an object");
            // An empty container closes here on the first call, before a comma is ever asked for.
            // `first` belongs to the caller's loop and must start out true.
            if (peek() == close) {
                bump();
                return true;
            }
            if (!first)
                TV_TRY_VOID(comma_before_next(close));
            first = false;
            return false;
        }

        // The comma between two elements; a close right after it is a trailing comma.
        Result<void> comma_before_next(char close)
        {
            // Callers have already ruled out the end of the text, so a mismatch here is a real
            // character. On success the position is at the start of the next element, with
            // whitespace skipped.
            if (peek() != ',') {
                bump();
                return error(close == ']' ? "expected `,` or `]`" : "expected `,` or `}`");
            }
            bump();
            skip_ws();
            if (at_end())
                return error("EOF while parsing a value");
            if (peek() == close) {
                bump();
                return error("trailing comma");
            }
            return {};
        }

        // An object member's key and the colon after it.
        Result<std::string> read_key()
        {
            // Does not skip whitespace itself; it relies on at_close having stopped at the first
            // character of the key.
            if (peek() != '"') {
                bump();
                return error("key must be a string");
            }
            auto key = TV_TRY(read_string());
            skip_ws();
            if (at_end())
                return error("EOF while parsing an object");
            if (peek() != ':') {
                bump();
                return error("expected `:`");
            }
            bump();
            return key;
        }

        // Numbers of a typed field: the token is read whole before it is judged.
        struct Number {
            // Tells which of the three members below holds the value. Negative means a token with
            // a minus sign that fits 64 signed bits. Integers too large for their type arrive as
            // Float.
            enum class Kind { Unsigned, Negative, Float } kind;
            std::uint64_t u { 0 };
            std::int64_t i { 0 };
            double f { 0 };
        };

        Result<std::int64_t> read_i64()
        {
            skip_ws();
            if (at_end())
                return error("EOF while parsing a value");
            // Only a digit or a minus sign can start a number; other input goes to describe_next,
            // so the message names what was found.
            if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
                auto number = TV_TRY(read_number());
                switch (number.kind) {
                case Number::Kind::Negative:
                    return number.i;
                case Number::Kind::Unsigned:
                    // The largest accepted value is 9223372036854775807. One more still reads as
                    // Unsigned, but the cast below would turn it negative, so it is refused.
                    if (number.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                        return error(fmt::format("invalid value: integer `{}`, expected i64", number.u));
                    return static_cast<std::int64_t>(number.u);
                // Numbers written with a fraction or an exponent are refused even when whole: 1e3
                // gives "invalid type: floating point `1000.0`, expected i64".
                case Number::Kind::Float:
                    return error(fmt::format("invalid type: floating point `{}`, expected i64", float_text(number.f)));
                }
            }
            auto found = TV_TRY(describe_next(0));
            return error(fmt::format("invalid type: {}, expected i64", found));
        }

        // A leading `n` can only be null, which yields an empty optional; other input follows the
        // strict integer rules. At the end of the text peek gives no `n`, so read_i64 reports it.
        Result<std::optional<std::int64_t>> read_optional_i64()
        {
            skip_ws();
            if (peek() == 'n') {
                TV_TRY_VOID(read_literal("null"));
                return std::optional<std::int64_t> {};
            }
            return std::optional<std::int64_t>(TV_TRY(read_i64()));
        }

        Result<std::optional<std::string>> read_optional_string()
        {
            skip_ws();
            if (peek() == 'n') {
                TV_TRY_VOID(read_literal("null"));
                return std::optional<std::string> {};
            }
            return std::optional<std::string>(TV_TRY(read_string_field()));
        }

        Result<bool> read_bool()
        {
            skip_ws();
            if (at_end())
                return error("EOF while parsing a value");
            // One letter picks the literal and read_literal checks the rest, so `tru` at the end
            // of the text reports an EOF and not a type error.
            if (peek() == 't') {
                TV_TRY_VOID(read_literal("true"));
                return true;
            }
            if (peek() == 'f') {
                TV_TRY_VOID(read_literal("false"));
                return false;
            }
            auto found = TV_TRY(describe_next(0));
            return error(fmt::format("invalid type: {}, expected a boolean", found));
        }

        Result<std::string> read_string_field()
        {
            skip_ws();
            if (at_end())
                return error("EOF while parsing a value");
            if (peek() == '"')
                return read_string();
            auto found = TV_TRY(describe_next(0));
            return error(fmt::format("invalid type: {}, expected a string", found));
        }

        // Reads the next value whole and names it as a type failure does.
        Result<std::string> describe_next(int depth)
        {
            skip_ws();
            if (at_end())
                return error("EOF while parsing a value");
            // The value is consumed before it is named, so the position in the caller's message
            // lies after it. If the value is itself malformed, that syntax fault is returned
            // instead of a type failure.
            auto value = TV_TRY(read_value(depth));
            if (value.is_null())
                return std::string("null");
            if (value.is_object())
                return std::string("map");
            if (value.is_array())
                return std::string("sequence");
            if (value.is_string())
                return fmt::format("string \"{}\"", value.get<std::string>());
            if (value.is_boolean())
                return fmt::format("boolean `{}`", value.get<bool>());
            // The unsigned test has to come first, because nlohmann::json answers true to
            // is_number_integer for unsigned values as well.
            if (value.is_number_unsigned())
                return fmt::format("integer `{}`", value.get<std::uint64_t>());
            if (value.is_number_integer())
                return fmt::format("integer `{}`", value.get<std::int64_t>());
            return fmt::format("floating point `{}`", float_text(value.get<double>()));
        }

        // Makes a float recognisable in a message: fmt prints 1000.0 as "1000", which would look
        // like an integer, so ".0" is added. Text that already has a point or an exponent, such as
        // "1.5" or "1e+20", is left alone.
        static std::string float_text(double value)
        {
            auto text = fmt::format("{}", value);
            if (std::isfinite(value) && text.find_first_of(".eE") == std::string::npos)
                text += ".0";
            return text;
        }

        // Any JSON value, for payloads and dropped members.
        Result<Json> read_value(int depth)
        {
            skip_ws();
            if (at_end())
                return error("EOF while parsing a value");
            char c = peek();
            switch (c) {
            case 'n':
                TV_TRY_VOID(read_literal("null"));
                return Json(nullptr);
            case 't':
                TV_TRY_VOID(read_literal("true"));
                return Json(true);
            case 'f':
                TV_TRY_VOID(read_literal("false"));
                return Json(false);
            case '"':
                return Json(TV_TRY(read_string()));
            case '[': {
                // Checked before going deeper: each nested container is one more recursive call,
                // so the limit also bounds the stack a reply can use.
                TV_TRY_VOID(enter(depth));
                bump();
                auto list = Json::array();
                bool first = true;
                while (!TV_TRY(at_close(']', first)))
                    list.push_back(TV_TRY(read_value(depth + 1)));
                return list;
            }
            case '{': {
                TV_TRY_VOID(enter(depth));
                bump();
                auto object = Json::object();
                bool first = true;
                while (!TV_TRY(at_close('}', first))) {
                    // The key is taken before the value is read, so the later of two equal keys
                    // overwrites the earlier one.
                    auto key = TV_TRY(read_key());
                    // A repeated key inside a payload keeps the later value.
                    object[key] = TV_TRY(read_value(depth + 1));
                }
                return object;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    auto number = TV_TRY(read_number());
                    switch (number.kind) {
                    case Number::Kind::Unsigned:
                        return Json(number.u);
                    case Number::Kind::Negative:
                        return Json(number.i);
                    case Number::Kind::Float:
                        return Json(number.f);
                    }
                }
                // Reached by a character that cannot start a value, such as the `]` or `}` of
                // another container.
                bump();
                return error("expected value");
            }
        }

        // Scans the token by the JSON grammar first and converts it afterwards, so forms the
        // conversion functions might accept, such as hexadecimal or "inf", never reach them. The
        // caller must have seen a digit or a minus sign.
        Result<Number> read_number()
        {
            auto start = m_pos;
            bool negative = peek() == '-';
            if (negative)
                bump();
            if (at_end())
                return error("EOF while parsing a value");
            if (peek() < '0' || peek() > '9') {
                bump();
                return error("invalid number");
            }
            // A leading zero must stand alone: 0, -0 and 0.5 are taken, 01 is refused.
            if (peek() == '0') {
                bump();
                if (!at_end() && peek() >= '0' && peek() <= '9') {
                    bump();
                    return error("invalid number");
                }
            } else {
                while (!at_end() && peek() >= '0' && peek() <= '9')
                    bump();
            }
            bool fractional = false;
            if (!at_end() && peek() == '.') {
                fractional = true;
                bump();
                if (at_end() || peek() < '0' || peek() > '9')
                    return error(at_end() ? "EOF while parsing a value" : "invalid number");
                while (!at_end() && peek() >= '0' && peek() <= '9')
                    bump();
            }
            // An exponent marks the number as a float even without a decimal point, so 1e3 is not
            // an integer. At least one digit must follow the optional sign.
            if (!at_end() && (peek() == 'e' || peek() == 'E')) {
                fractional = true;
                bump();
                if (!at_end() && (peek() == '+' || peek() == '-'))
                    bump();
                if (at_end() || peek() < '0' || peek() > '9')
                    return error(at_end() ? "EOF while parsing a value" : "invalid number");
                while (!at_end() && peek() >= '0' && peek() <= '9')
                    bump();
            }
            // Copied because strtod needs a terminated string, which a view into the body does not
            // give.
            std::string token(m_text.substr(start, m_pos - start));
            Number number { Number::Kind::Float };
            if (!fractional) {
                if (negative) {
                    std::int64_t value = 0;
                    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
                    if (ec == std::errc() && end == token.data() + token.size()) {
                        number.kind = Number::Kind::Negative;
                        number.i = value;
                        return number;
                    }
                } else {
                    std::uint64_t value = 0;
                    auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
                    // Fails for an integer beyond 64 bits, which then falls through to the float
                    // conversion: 18446744073709551615 stays exact, while 18446744073709551616
                    // becomes a double and may lose digits.
                    if (ec == std::errc() && end == token.data() + token.size()) {
                        number.kind = Number::Kind::Unsigned;
                        number.u = value;
                        return number;
                    }
                }
            }
            number.f = std::strtod(token.c_str(), nullptr);
            // strtod gives infinity for a token such as 1e400, which JSON cannot hold, so it is an
            // error.
            if (!std::isfinite(number.f))
                return error("number out of range");
            return number;
        }

        // Stops right after the word without looking further. `nullx` therefore passes here and
        // fails at the `x`, where the container expects a comma or a close.
        Result<void> read_literal(std::string_view word)
        {
            for (char expected : word) {
                if (at_end())
                    return error("EOF while parsing a value");
                if (peek() != expected) {
                    bump();
                    return error("expected ident");
                }
                bump();
            }
            return {};
        }

        // Appends one code point as one to four bytes: U+00E9 becomes C3 A9 (0xC0 | 3, then 0x80 |
        // 0x29). Surrogates must be replaced beforehand, as this would encode them like ordinary
        // three-byte characters.
        static void put_utf8(std::string& out, std::uint32_t code)
        {
            if (code < 0x80) {
                out.push_back(static_cast<char>(code));
            } else if (code < 0x800) {
                out.push_back(static_cast<char>(0xC0 | (code >> 6)));
                out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            } else if (code < 0x10000) {
                out.push_back(static_cast<char>(0xE0 | (code >> 12)));
                out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            } else {
                out.push_back(static_cast<char>(0xF0 | (code >> 18)));
                out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            }
        }

        // Reads exactly four digits, most significant first, shifting four bits for each: `00E9`
        // gives 0, 0, 0xE, 0xE9. The backslash and the `u` must already be consumed.
        Result<std::uint32_t> read_hex4()
        {
            std::uint32_t code = 0;
            for (int i = 0; i < 4; ++i) {
                if (at_end())
                    return error("EOF while parsing a string");
                char h = peek();
                bump();
                code <<= 4;
                if (h >= '0' && h <= '9')
                    code |= static_cast<std::uint32_t>(h - '0');
                else if (h >= 'a' && h <= 'f')
                    code |= static_cast<std::uint32_t>(h - 'a' + 10);
                else if (h >= 'A' && h <= 'F')
                    code |= static_cast<std::uint32_t>(h - 'A' + 10);
                else
                    return error("invalid escape");
            }
            return code;
        }

        // The position must be on the opening quote, which is consumed unchecked.
        Result<std::string> read_string()
        {
            bump(); // the opening quote
            std::string out;
            while (true) {
                if (at_end())
                    return error("EOF while parsing a string");
                char c = peek();
                bump();
                if (c == '"')
                    break;
                // The cast matters where char is signed: bytes from 0x80 up would be negative, and
                // text beyond ASCII would be refused as control characters.
                if (static_cast<unsigned char>(c) < 0x20)
                    return error("control character (\\u0000-\\u001F) found while parsing a string");
                if (c != '\\') {
                    out.push_back(c);
                    continue;
                }
                if (at_end())
                    return error("EOF while parsing a string");
                char e = peek();
                bump();
                switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    auto code = TV_TRY(read_hex4());
                    if (code >= 0xD800 && code <= 0xDBFF && m_pos + 1 < m_text.size() && m_text[m_pos] == '\\'
                        && m_text[m_pos + 1] == 'u') {
                        bump();
                        bump();
                        auto low = TV_TRY(read_hex4());
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D <<
                            // 10) + 0x200 = 0x1F600.
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            put_utf8(out, 0xFFFD);
                            code = low;
                        }
                    }
                    // A surrogate still unpaired here has no UTF-8 form, so it becomes U+FFFD. The
                    // string is kept instead of failing.
                    if (code >= 0xD800 && code <= 0xDFFF)
                        code = 0xFFFD;
                    put_utf8(out, code);
                    break;
                }
                default:
                    return error("invalid escape");
                }
            }
            // Text that is not UTF-8 is refused rather than carried into the database.
            if (!valid_utf8(out))
                return error("invalid unicode code point");
            return out;
        }

        // Works on lead bytes, sequence length and continuation bytes.
        static bool valid_utf8(std::string_view text)
        {
            std::size_t i = 0;
            while (i < text.size()) {
                auto c = static_cast<unsigned char>(text[i]);
                // Number of bytes that follow, read from the top bits of the lead byte: 0xC3 >> 5
                // is 6, so one more. The 4 is no length but the mark of a byte that cannot lead,
                // such as a lone continuation byte.
                std::size_t extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 4;
                // C0 and C1 could only encode ASCII in two bytes, so they are refused. `i + extra`
                // is the index of the sequence's last byte and must lie inside the text, or the
                // loop below would read past its end.
                if (extra == 4 || (extra == 1 && c < 0xC2) || i + extra >= text.size())
                    return false;
                for (std::size_t k = 1; k <= extra; ++k) {
                    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                        return false;
                }
                i += extra + 1;
            }
            return true;
        }

        // Called with the position still on the opening bracket, so that a refusal counts the
        // bracket in its column. It changes no state on success; depth travels in the arguments
        // and needs no undoing on the way out.
        Result<void> enter(int depth)
        {
            if (depth + 1 > MAX_DEPTH) {
                bump();
                return error("recursion limit exceeded");
            }
            return {};
        }

        void skip_ws()
        {
            // Just the four whitespace characters JSON allows, whatever the locale says.
            while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
                bump();
        }
        [[nodiscard]] bool at_end() const { return m_pos >= m_text.size(); }
        // Returns a NUL at the end, so comparing with a real character is valid there and simply
        // fails. A NUL byte in the text looks the same, which is why at_end is asked first where
        // an EOF gets its own message.
        [[nodiscard]] char peek() const { return at_end() ? '\0' : m_text[m_pos]; }
        void bump()
        {
            // Moving past the end does nothing, so error paths may bump without checking first.
            if (at_end())
                return;
            // Line and column follow from the consumed characters, so the position should advance
            // only through here. The column counts bytes, not characters.
            if (m_text[m_pos] == '\n') {
                ++m_line;
                m_column = 0;
            } else {
                ++m_column;
            }
            ++m_pos;
        }

        // Uses the position at the moment of the call, so bumps meant to count must come before
        // it.
        Error error(std::string message) const { return fail(fmt::format("{} at line {} column {}", message, m_line, m_column)); }

        std::string_view m_text;
        std::vector<std::string> m_skipped;
        std::size_t m_pos { 0 };
        std::size_t m_line { 1 };
        std::size_t m_column { 0 };
    };

} // namespace

// Makes a fresh reader for each body, since position and skipped changes belong to one page.
Result<PullResp> read_pull_reply(std::string_view body)
{
    Reader reader(body);
    return reader.page();
}

} // namespace tovelin::sync
