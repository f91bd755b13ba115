#pragma once

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <string>
#include <utility>

namespace tovelin {

// The one error type of fallible functions: a plain-English message. A result must be looked at:
// dropping one fails the build unless it is cast to void with the reason beside it.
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

using Error = std::unexpected<std::string>;

inline Error fail(std::string message) { return Error(std::move(message)); }

[[noreturn]] void verify_failed(char const* expression, char const* file, int line);

} // namespace tovelin

// Gives the value of a std::expected, or returns its error from the enclosing function.
#define TV_TRY(expression)                                                   \
    __extension__({                                                          \
        auto&& _tv_temporary = (expression);                                 \
        if (!_tv_temporary.has_value())                                      \
            return ::tovelin::Error(std::move(_tv_temporary).error());       \
        std::move(_tv_temporary).value();                                    \
    })

// Same for std::expected<void, ...>.
#define TV_TRY_VOID(expression)                                              \
    do {                                                                     \
        auto&& _tv_temporary = (expression);                                 \
        if (!_tv_temporary.has_value())                                      \
            return ::tovelin::Error(std::move(_tv_temporary).error());       \
    } while (0)

// A broken invariant is a bug: stays on in release builds.
#define TV_VERIFY(expression)                                                \
    do {                                                                     \
        if (!(expression))                                                   \
            ::tovelin::verify_failed(#expression, __FILE__, __LINE__);       \
    } while (0)
