#pragma once

#include <expected>
#include <string>
#include <utility>

// What every part of the shell interface shares: the result type and a rectangle in logical units.
namespace tovelin::shell {

// A result must be looked at: dropping one fails the build unless it is cast to void with the
// reason beside it.
template<typename T>
class [[nodiscard]] Expected : public std::expected<T, std::string> {
    using Base = std::expected<T, std::string>;

public:
    using Base::Base;
    Expected() = default;
    Expected(Base const& other)
        : Base(other)
    {
    }
    Expected(Base&& other)
        : Base(std::move(other))
    {
    }
};

struct Rect {
    int x { 0 };
    int y { 0 };
    int width { 0 };
    int height { 0 };
    bool operator==(Rect const&) const = default;
};

} // namespace tovelin::shell
