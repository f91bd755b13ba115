#include "core/text_json.h"

#include "message_limits.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>

namespace tovelin::text {

namespace {

    constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";
    // The most one byte of a string becomes: a control character as \u00XX.
    constexpr std::size_t MOST_PER_BYTE = 6;
    // From this size on the text is backed by huge pages where the system allows it.
    constexpr std::size_t LARGE_TEXT = std::size_t(8) << 20;

    // A text of tens of megabytes is written into fresh memory, page by page: with 4 KiB pages
    // each first write is a page fault, and those cost more than writing the text (on a loaded
    // or virtual machine many times more). Advice only: refused advice changes nothing.
    void prefer_huge_pages([[maybe_unused]] char* data, [[maybe_unused]] std::size_t size)
    {
#ifdef MADV_HUGEPAGE
        constexpr std::uintptr_t PAGE = 4096;
        auto first = (reinterpret_cast<std::uintptr_t>(data) + PAGE - 1) & ~(PAGE - 1);
        auto last = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(PAGE - 1);
        if (last > first)
            (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE); // advice only
#endif
    }

    // How many bytes follow a sequence's first byte and the accepted range of the second one; no
    // following bytes for a byte that starts nothing. Later bytes are 80..BF. Overlong forms,
    // surrogates and code points past U+10FFFF are refused at the second byte.
    struct Lead {
        int following { 0 };
        unsigned char low { 0x80 };
        unsigned char high { 0xBF };
    };

    Lead lead_of(unsigned char byte)
    {
        if (byte >= 0xC2 && byte <= 0xDF)
            return { 1, 0x80, 0xBF };
        if (byte == 0xE0)
            return { 2, 0xA0, 0xBF };
        if (byte == 0xED)
            return { 2, 0x80, 0x9F };
        if (byte >= 0xE1 && byte <= 0xEF)
            return { 2, 0x80, 0xBF };
        if (byte == 0xF0)
            return { 3, 0x90, 0xBF };
        if (byte >= 0xF1 && byte <= 0xF3)
            return { 3, 0x80, 0xBF };
        if (byte == 0xF4)
            return { 3, 0x80, 0x8F };
        return {};
    }

    bool plain(unsigned char byte) { return byte >= 0x20 && byte < 0x80 && byte != '"' && byte != '\\'; }

    // Writes the string literal of `text` at `out`, which has room for MOST_PER_BYTE bytes a byte
    // and the quotes; where it ends. A sequence the UTF-8 decoder refuses becomes one U+FFFD at
    // the byte that breaks it, which is read again as the start of what follows.
    char* escape(char* out, std::string_view text)
    {
        *out++ = '"';
        std::size_t const size = text.size();
        char const* data = text.data();
        std::size_t at = 0;
        std::size_t run = 0; // start of the bytes not yet copied, all written as they are
        auto flush = [&](std::size_t end) {
            std::memcpy(out, data + run, end - run);
            out += end - run;
        };
        while (at < size) {
            auto byte = static_cast<unsigned char>(data[at]);
            if (plain(byte)) {
                ++at;
                continue;
            }
            if (byte < 0x80) {
                flush(at);
                *out++ = '\\';
                switch (byte) {
                case '"': *out++ = '"'; break;
                case '\\': *out++ = '\\'; break;
                case '\b': *out++ = 'b'; break;
                case '\t': *out++ = 't'; break;
                case '\n': *out++ = 'n'; break;
                case '\f': *out++ = 'f'; break;
                case '\r': *out++ = 'r'; break;
                default: {
                    constexpr char HEX[] = "0123456789abcdef";
                    char const escaped[] = { 'u', '0', '0', HEX[byte >> 4], HEX[byte & 0xF] };
                    std::memcpy(out, escaped, sizeof escaped);
                    out += sizeof escaped;
                }
                }
                run = ++at;
                continue;
            }
            auto lead = lead_of(byte);
            std::size_t next = at + 1;
            bool whole = lead.following > 0;
            for (int taken = 0; whole && taken < lead.following; ++taken, ++next) {
                auto low = taken == 0 ? lead.low : static_cast<unsigned char>(0x80);
                auto high = taken == 0 ? lead.high : static_cast<unsigned char>(0xBF);
                if (next == size || static_cast<unsigned char>(data[next]) < low || static_cast<unsigned char>(data[next]) > high)
                    whole = false;
            }
            if (whole) {
                at = next;
                continue;
            }
            // A byte that starts nothing is replaced on its own; a sequence cut short is replaced
            // up to the byte that broke it.
            if (lead.following == 0)
                next = at + 1;
            else
                --next;
            flush(at);
            std::memcpy(out, REPLACEMENT, 3);
            out += 3;
            run = at = next;
        }
        flush(size);
        *out++ = '"';
        return out;
    }

} // namespace

void JsonWriter::reserve(std::size_t bytes)
{
    if (m_out.size() - m_size < bytes)
        grow(bytes);
}

void JsonWriter::grow(std::size_t bytes)
{
    auto wanted = std::max({ m_size + bytes, m_out.size() * 2, std::size_t(256) });
    // The new bytes are left as they are: each is written before the text reaches it.
    m_out.resize_and_overwrite(wanted, [](char*, std::size_t size) { return size; });
    if (wanted >= LARGE_TEXT)
        prefer_huge_pages(m_out.data(), m_out.size());
}

void JsonWriter::runtime_key(std::string_view name)
{
    char* at = room(1 + MOST_PER_BYTE * name.size() + 3);
    if (m_comma)
        *at++ = ',';
    at = escape(at, name);
    *at++ = ':';
    m_size = std::size_t(at - m_out.data());
    m_comma = false;
}

void JsonWriter::write_int(std::int64_t value)
{
    char* at = separate(24);
    auto written = std::to_chars(at, at + 24, value);
    m_size = std::size_t(written.ptr - m_out.data());
}

void JsonWriter::write_double(double value)
{
    if (!std::isfinite(value)) {
        write_null();
        return;
    }
    // The tree writer's own shortest form (Grisu2, with ".0" on whole numbers): a standard
    // shortest form differs from it in the last digit now and then.
    char* at = separate(64);
    auto* end = nlohmann::detail::to_chars(at, at + 64, value);
    m_size = std::size_t(end - m_out.data());
}

void JsonWriter::write_string(std::string_view value)
{
    char* at = separate(MOST_PER_BYTE * value.size() + 2);
    m_size = std::size_t(escape(at, value) - m_out.data());
}

std::string JsonWriter::take()
{
    m_out.resize(m_size);
    std::string text = std::move(m_out);
    m_out.clear();
    m_size = 0;
    m_comma = false;
    return text;
}

Result<nlohmann::json> read_json(std::string_view text)
{
    if (!shell::json_depth_within(text))
        return fail(fmt::format("nested deeper than {} levels", shell::MAX_JSON_DEPTH));
    try {
        return nlohmann::json::parse(text);
    } catch (nlohmann::json::exception const& error) {
        return fail(error.what());
    }
}

nlohmann::json parse_json(std::string_view text)
{
    if (!shell::json_depth_within(text))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return nlohmann::json::parse(text, nullptr, false);
}

nlohmann::json const* member(nlohmann::json const& object, char const* key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> string_member(nlohmann::json const& object, char const* key)
{
    auto const* found = member(object, key);
    if (!found || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

} // namespace tovelin::text
