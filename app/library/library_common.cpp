#include "library/library_common.h"

#include "sync/member_writes.h"
#include "workspaces/workspace_store_text.h"

#include <array>

namespace tovelin::library {

namespace {

    // The code points with the Unicode White_Space property.
    constexpr std::array<char32_t, 25> WHITE_SPACE { 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003,
        0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000 };

    bool is_space(char32_t code)
    {
        for (auto space : WHITE_SPACE)
            if (space == code)
                return true;
        return false;
    }

    // The code point starting at `at` and its length in bytes; an invalid byte reads as itself
    // with length 1, which is never white space above 0x7F.
    std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t at)
    {
        auto byte = static_cast<unsigned char>(text[at]);
        std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        if (length <= 1 || at + length > text.size())
            return { length == 1 ? byte : 0xFFFD, 1 };
        char32_t code = byte & (0x7F >> length);
        for (std::size_t i = 1; i < length; ++i) {
            auto next = static_cast<unsigned char>(text[at + i]);
            if ((next & 0xC0) != 0x80)
                return { 0xFFFD, 1 };
            code = (code << 6) | (next & 0x3F);
        }
        return { code, length };
    }

    // The start of the last code point that ends at `end`.
    std::size_t start_before(std::string_view text, std::size_t end)
    {
        std::size_t at = end - 1;
        while (at > 0 && end - at < 4 && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80)
            --at;
        return at;
    }

} // namespace

std::int64_t now_ms(Clock const& clock)
{
    auto millis = clock.wall_ms();
    return millis < 0 ? 0 : millis;
}

std::string new_id() { return workspaces::new_uuid(); }

std::string_view trim_unicode(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto [code, length] = decode_at(text, begin);
        if (!is_space(code))
            break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        auto start = start_before(text, end);
        auto [code, length] = decode_at(text, start);
        if (start + length != end || !is_space(code))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_web_address(std::string_view url) { return url.starts_with("http://") || url.starts_with("https://"); }

void emit_changed(App& app, std::string_view prefix, std::string_view workspace_id)
{
    app.emit(std::string(prefix) + std::string(workspace_id), nullptr);
}

Result<void> check_links_write(App& app, sql::Connection& connection, std::string_view workspace_id)
{
    return sync::check_shared_write(app, connection, workspace_id, sync::SharedArea::Links);
}

Result<void> check_row_write(App& app, sql::Connection& connection, std::string_view table, std::string const& id)
{
    // The table name is one of the library's own constants, never the caller's text.
    auto workspace = TV_TRY(connection.query_text("SELECT workspace_id FROM " + std::string(table) + " WHERE id = ?1", id));
    if (!workspace)
        return {};
    return check_links_write(app, connection, *workspace);
}

} // namespace tovelin::library
