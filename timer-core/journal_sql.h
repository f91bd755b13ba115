#pragma once

#include "result.h"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

// The journal's own thin layer over the SQLCipher C API. The library sits below the application,
// so it cannot use the application's database layer; only the journal's sources include this.
namespace tovelin::timer_core::detail {

struct StatementDeleter {
    void operator()(sqlite3_stmt*) const;
};

class Statement {
public:
    Statement(std::unique_ptr<sqlite3_stmt, StatementDeleter> handle, sqlite3* db)
        : m_handle(std::move(handle))
        , m_db(db)
    {
    }

    Result<void> bind(int index, std::nullptr_t);
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Result<void> bind(int index, std::string_view value);
    Result<void> bind(int index, std::string const& value) { return bind(index, std::string_view(value)); }
    Result<void> bind(int index, char const* value) { return bind(index, std::string_view(value)); }
    template<typename T>
    Result<void> bind(int index, std::optional<T> const& value)
    {
        return value ? bind(index, *value) : bind(index, nullptr);
    }
    template<typename... Args>
    Result<void> bind_all(Args const&... args)
    {
        int index = 0;
        Result<void> result {};
        ((result = result ? bind(++index, args) : result), ...);
        return result;
    }

    // True when a row is ready.
    Result<bool> step();
    void reset();

    // Typed readers that refuse a stored value of another type, as a whole-query failure.
    Result<std::string> text(int column) const;
    Result<std::optional<std::string>> optional_text(int column) const;
    Result<std::int64_t> integer(int column) const;
    Result<std::optional<std::int64_t>> optional_integer(int column) const;

private:
    std::string type_error(int column) const;
    std::unique_ptr<sqlite3_stmt, StatementDeleter> m_handle;
    sqlite3* m_db { nullptr };
};

} // namespace tovelin::timer_core::detail

// Gives the value of a std::expected, or returns its error from the enclosing function.
#define TC_TRY(expression)                                                   \
    __extension__({                                                          \
        auto&& _tc_value = (expression);                                     \
        if (!_tc_value.has_value())                                          \
            return std::unexpected(std::move(_tc_value).error());            \
        std::move(_tc_value).value();                                        \
    })

#define TC_TRY_VOID(expression)                                              \
    do {                                                                     \
        auto&& _tc_value = (expression);                                     \
        if (!_tc_value.has_value())                                          \
            return std::unexpected(std::move(_tc_value).error());            \
    } while (0)
