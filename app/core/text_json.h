#pragma once

#include "core/expected.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

// Compact JSON text written value by value, for answers too large to build as a JSON tree first.
// The text is byte for byte what nlohmann's dump(-1, ' ', false, error_handler_t::replace) writes
// for the same tree, so a command may switch between the two without its callers noticing:
// quotes, backslashes and control characters escaped, valid UTF-8 kept as it is, and every
// invalid or cut-off sequence one U+FFFD.
namespace tovelin::text {

// Reads a JSON document that came from outside the program (a service's reply body) with the
// bounds a command line has: a document nested deeper than the command lines allow is refused
// before anything is built, since the tree of "[[[[..." costs hundreds of bytes a level. Answers
// the document, or the reason ("nested deeper than 128 levels" or the parser's message).
[[nodiscard]] Result<nlohmann::json> read_json(std::string_view text);

// The same, with a discarded value for a refused or malformed document, for callers that test
// `is_discarded()`.
[[nodiscard]] nlohmann::json parse_json(std::string_view text);

// Readers of a reply's members. A value that is not an object and a missing member read as none,
// and so does a member of another type where text is asked for.
[[nodiscard]] nlohmann::json const* member(nlohmann::json const& object, char const* key);
[[nodiscard]] std::optional<std::string> string_member(nlohmann::json const& object, char const* key);

// A key written into the program: checked when the program is built to need no escaping, and
// written in one copy.
class JsonKey {
public:
    static constexpr std::size_t MAX_LENGTH = 28;

    // Not explicit: a literal is a key where one is wanted. A key that needs escaping, or a longer
    // one, does not compile.
    consteval JsonKey(char const* name) // NOLINT(google-explicit-constructor)
    {
        std::size_t length = 0;
        while (name[length] != '\0') {
            auto byte = static_cast<unsigned char>(name[length]);
            if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\')
                throw "a JSON key written into the program must need no escaping";
            ++length;
        }
        if (length > MAX_LENGTH)
            throw "a JSON key written into the program is too long";
        m_bytes[0] = '"';
        for (std::size_t at = 0; at < length; ++at)
            m_bytes[at + 1] = name[at];
        m_bytes[length + 1] = '"';
        m_bytes[length + 2] = ':';
        m_size = length + 3;
    }

    [[nodiscard]] constexpr std::string_view name() const { return { m_bytes.data() + 1, m_size - 3 }; }

private:
    friend class JsonWriter;
    std::array<char, 32> m_bytes {}; // "name": and padding, copied whole
    std::size_t m_size { 0 };
};

class JsonWriter {
public:
    void reserve(std::size_t bytes);

    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }
    // The next member's key; its value follows. A key made while the program runs is escaped.
    void runtime_key(std::string_view name);
    void key(JsonKey const& name)
    {
        char* at = room(1 + sizeof name.m_bytes);
        if (m_comma)
            *at++ = ',';
        std::memcpy(at, name.m_bytes.data(), sizeof name.m_bytes);
        m_size = std::size_t(at - m_out.data()) + name.m_size;
        m_comma = false;
    }

    void write_null() { put_word("null", 4); }
    void write_bool(bool value) { value ? put_word("true", 4) : put_word("false", 5); }
    void write_int(std::int64_t value);
    // Not finite -> null, as the tree writes it.
    void write_double(double value);
    void write_string(std::string_view value);

    // The text so far, and the whole text once written.
    [[nodiscard]] std::string_view text() const { return { m_out.data(), m_size }; }
    [[nodiscard]] std::string take();

private:
    // At least `bytes` writable bytes after the text; where they start.
    char* room(std::size_t bytes)
    {
        if (m_out.size() - m_size < bytes)
            grow(bytes);
        return m_out.data() + m_size;
    }
    void grow(std::size_t bytes);
    char* separate(std::size_t bytes)
    {
        char* at = room(bytes + 1);
        if (m_comma)
            *at++ = ',';
        m_comma = true;
        return at;
    }
    void put_word(char const* word, std::size_t length)
    {
        char* at = separate(length);
        std::memcpy(at, word, length);
        m_size = std::size_t(at - m_out.data()) + length;
    }
    void open(char bracket)
    {
        char* at = separate(1);
        *at = bracket;
        m_size = std::size_t(at - m_out.data()) + 1;
        m_comma = false;
    }
    void close(char bracket)
    {
        *room(1) = bracket;
        ++m_size;
        m_comma = true;
    }

    std::string m_out;    // its size is the room made; the text is the first m_size bytes
    std::size_t m_size { 0 };
    bool m_comma { false }; // a value was written at this level: the next one needs a comma
};

} // namespace tovelin::text
