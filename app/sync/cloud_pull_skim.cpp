/*
 * Scans JSON one character at a time, keeping two page members and the first change's collection
 * and id. feed hands each character to take, which tracks the open objects and arrays in m_levels
 * and passes finished values to value, where their place in that stack decides whether they are
 * kept. All state lives in members, so a piece may end inside a string or number, and pieces must
 * come in order.
 */
#include "sync/cloud_pull_skim.h"

#include <charconv>

namespace tovelin::sync {

namespace {

    // Keys and the values kept are short; anything longer is a payload and is not kept.
    constexpr std::size_t KEPT_TEXT = 512;
    // Deeper than any reply the pull reads; a reply nesting further is read as text only.
    constexpr std::size_t MAX_DEPTH = 256;

} // namespace

void PullSkim::feed(std::string_view piece)
{
    m_bytes += piece.size();
    for (char c : piece)
        take(c);
}

void PullSkim::take(char c)
{
    if (m_in_string) {
        // Goes on to the append below, so an escaped quote joins the text instead of closing it.
        if (m_escaped) {
            m_escaped = false;
        } else if (c == '\\') {
            m_escaped = true;
            return;
        } else if (c == '"') {
            m_in_string = false;
            if (m_string_is_key) {
                if (!m_levels.empty())
                    m_levels.back().key = m_text;
            } else {
                value(m_text, true);
            }
            return;
        }
        if (m_text.size() < KEPT_TEXT)
            m_text.push_back(c);
        return;
    }
    if (m_in_scalar) {
        if (c != ',' && c != '}' && c != ']' && c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            if (m_text.size() < KEPT_TEXT)
                m_text.push_back(c);
            return;
        }
        // The character ending a scalar is also structure, so it goes on to the switch. The value
        // is reported first, while its level is still open: in {"cursor":7} the brace then pops
        // that level.
        m_in_scalar = false;
        value(m_text, false);
    }
    switch (c) {
    case '{':
    case '[':
        if (m_levels.size() < MAX_DEPTH)
            m_levels.push_back({ .object = c == '{', .expect_key = c == '{' });
        break;
    case '}':
    case ']':
        if (!m_levels.empty())
            m_levels.pop_back();
        break;
    case ',':
        if (!m_levels.empty()) {
            if (m_levels.back().object)
                m_levels.back().expect_key = true;
            else
                ++m_levels.back().index;
        }
        break;
    case ':':
        if (!m_levels.empty())
            m_levels.back().expect_key = false;
        break;
    case '"':
        m_in_string = true;
        m_string_is_key = !m_levels.empty() && m_levels.back().object && m_levels.back().expect_key;
        m_text.clear();
        break;
    case ' ':
    case '\t':
    case '\r':
    case '\n':
        break;
    default:
        m_in_scalar = true;
        m_text.assign(1, c);
        break;
    }
}

void PullSkim::value(std::string const& text, bool quoted)
{
    if (m_levels.size() == 1 && m_levels[0].object) {
        auto const& key = m_levels[0].key;
        if (key == "cursor" && !quoted) {
            std::int64_t number = 0;
            // The whole text must be an integer: for 12.5 parsing stops at the point and m_cursor
            // stays as it was.
            auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
            if (error == std::errc() && end == text.data() + text.size())
                m_cursor = number;
        } else if (key == "hasMore" && !quoted) {
            m_has_more = text == "true";
        }
        return;
    }
    // In {"changes":[{"id":"a"},{"id":"b"}]} a arrives at index 0 and is kept; the comma between
    // the objects makes it 1, so b is passed over.
    if (m_levels.size() == 3 && m_levels[0].object && m_levels[0].key == "changes" && !m_levels[1].object
        && m_levels[1].index == 0 && m_levels[2].object && quoted) {
        if (m_levels[2].key == "collection")
            m_collection = text;
        else if (m_levels[2].key == "id")
            m_id = text;
    }
}

} // namespace tovelin::sync
