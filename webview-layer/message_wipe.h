#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <string.h>

// Reading a message's JSON without leaving its strings behind. A message may carry a master
// password or a recovery key; the JSON library's parser collects every string it reads in a
// scratch buffer of its own, which grows by reallocation and is freed as it is, so each freed
// buffer would keep the secret (or its first part) in the process's memory. The parser used here
// keeps its scratch in memory that is cleared before it goes back to the allocator; what it
// answers is the ordinary JSON type, whose strings the caller wipes once used.
namespace tovelin::shell {

// Clears the bytes so that the compiler may not leave the store out.
inline void wipe_bytes(void* data, std::size_t size)
{
    if (data && size > 0)
        ::explicit_bzero(data, size);
}

// An allocator whose memory is cleared before it is freed.
template<typename T>
struct WipingAllocator {
    using value_type = T;
    WipingAllocator() noexcept = default;
    template<typename U>
    WipingAllocator(WipingAllocator<U> const&) noexcept
    {
    }
    [[nodiscard]] T* allocate(std::size_t count) { return std::allocator<T>().allocate(count); }
    void deallocate(T* data, std::size_t count) noexcept
    {
        wipe_bytes(data, count * sizeof(T));
        std::allocator<T>().deallocate(data, count);
    }
    template<typename U>
    bool operator==(WipingAllocator<U> const&) const noexcept
    {
        return true;
    }
};

using WipingString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;
// The JSON type whose strings, keys and the parser's scratch buffer are all wiping strings.
using WipingJson = nlohmann::basic_json<std::map, std::vector, WipingString>;

namespace detail {

    // The ordinary JSON value of a wiping one. Each string is copied once at its final size, so no
    // growing buffer leaves a part of it behind. The depth was bounded before the text was parsed.
    inline nlohmann::json plain_copy(WipingJson const& value)
    {
        using Type = WipingJson::value_t;
        switch (value.type()) {
        case Type::object: {
            auto out = nlohmann::json::object();
            for (auto const& [key, member] : value.items())
                out[std::string(key.data(), key.size())] = plain_copy(member);
            return out;
        }
        case Type::array: {
            auto out = nlohmann::json::array();
            for (auto const& element : value)
                out.push_back(plain_copy(element));
            return out;
        }
        case Type::string: {
            // Filled in place: a temporary string handed over could be copied and freed uncleared.
            auto const& text = value.get_ref<WipingString const&>();
            nlohmann::json out(nlohmann::json::value_t::string);
            out.get_ref<std::string&>().assign(text.data(), text.size());
            return out;
        }
        case Type::boolean:
            return value.get<bool>();
        case Type::number_integer:
            return value.get<std::int64_t>();
        case Type::number_unsigned:
            return value.get<std::uint64_t>();
        case Type::number_float:
            return value.get<double>();
        case Type::null:
            return nullptr;
        case Type::binary:
        case Type::discarded:
            break;
        }
        return nlohmann::json(nlohmann::json::value_t::discarded);
    }

} // namespace detail

// Whether the text is one JSON value.
[[nodiscard]] inline bool json_accepts(std::string_view text)
{
    return WipingJson::accept(text.begin(), text.end());
}

// The text parsed into the ordinary JSON type, or a discarded value when it is not JSON.
[[nodiscard]] inline nlohmann::json parse_json_wiping(std::string_view text)
{
    auto parsed = WipingJson::parse(text.begin(), text.end(), nullptr, false);
    if (parsed.is_discarded())
        return nlohmann::json(nlohmann::json::value_t::discarded);
    return detail::plain_copy(parsed);
}

} // namespace tovelin::shell
