#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading a pull reply too large to hold. A record the service keeps may be larger than any reply
// this device takes in; to step past it the pull needs only a few small members of the reply,
// so this reads the text piece by piece and keeps nothing else.
namespace tovelin::sync {

class PullSkim {
public:
    void feed(std::string_view piece);

    // The reply's top-level "cursor" and "hasMore", once read.
    [[nodiscard]] std::optional<std::int64_t> cursor() const { return m_cursor; }
    [[nodiscard]] bool has_more() const { return m_has_more; }
    // "collection" and "id" of the first member of "changes", empty when not read.
    [[nodiscard]] std::string const& collection() const { return m_collection; }
    [[nodiscard]] std::string const& id() const { return m_id; }
    [[nodiscard]] std::uint64_t bytes() const { return m_bytes; }

private:
    struct Level {
        bool object { false };
        bool expect_key { false };
        std::string key;
        std::int64_t index { 0 };
    };
    void take(char c);
    void value(std::string const& text, bool quoted);

    std::vector<Level> m_levels;
    bool m_in_string { false };
    bool m_escaped { false };
    bool m_string_is_key { false };
    bool m_in_scalar { false };
    std::string m_text;
    std::optional<std::int64_t> m_cursor;
    bool m_has_more { false };
    std::string m_collection;
    std::string m_id;
    std::uint64_t m_bytes { 0 };
};

} // namespace tovelin::sync
