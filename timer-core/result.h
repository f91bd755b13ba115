#pragma once

#include <expected>
#include <string>
#include <utility>

namespace tovelin::timer_core {

// What every journal operation returns: the value, or the database error's text. A result must be
// looked at: dropping one fails the build unless it is cast to void with the reason beside it.
template<typename T>
class [[nodiscard]] Result : public std::expected<T, std::string> {
    using Base = std::expected<T, std::string>;

public:
    using Base::Base;
    Result() = default;
    Result(Base const& other)
        : Base(other)
    {
    }
    Result(Base&& other)
        : Base(std::move(other))
    {
    }
};

} // namespace tovelin::timer_core
