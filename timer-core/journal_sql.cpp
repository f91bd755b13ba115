/*
 * Binds parameters to a prepared SQLite statement, steps it and reads its columns, turning
 * SQLite's result codes into Result errors that carry message text. Parameters count from 1 and
 * columns from 0. A column may be read only while the last step returned true, and a statement is
 * reset before it is bound and run again. The readers check the stored type first because SQLite's
 * own column functions would silently convert.
 */
#include "journal_sql.h"

#include <sqlite3.h>

#include <fmt/format.h>

namespace tovelin::timer_core::detail {

void StatementDeleter::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

namespace {

// Call this straight after the SQLite call that gave rc: the message belongs to the connection,
// and a later call on it may replace it. That is also why the text is copied.
Result<void> checked(int rc, sqlite3* db)
{
    if (rc == SQLITE_OK)
        return {};
    return std::unexpected(std::string(sqlite3_errmsg(db)));
}

char const* type_name(int type)
{
    switch (type) {
    case SQLITE_INTEGER:
        return "Integer";
    case SQLITE_FLOAT:
        return "Real";
    case SQLITE_TEXT:
        return "Text";
    case SQLITE_BLOB:
        return "Blob";
    default:
        return "Null";
    }
}

} // namespace

Result<void> Statement::bind(int index, std::nullptr_t) { return checked(sqlite3_bind_null(m_handle.get(), index), m_db); }

Result<void> Statement::bind(int index, std::int64_t value)
{
    return checked(sqlite3_bind_int64(m_handle.get(), index, value), m_db);
}

Result<void> Statement::bind(int index, std::string_view value)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the view need not outlive
    // this call. A view whose data() is null binds SQL NULL, not empty text.
    return checked(sqlite3_bind_text64(m_handle.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8), m_db);
}

Result<bool> Statement::step()
{
    int rc = sqlite3_step(m_handle.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Every code other than a row or the end lands here, a busy database included.
    return std::unexpected(std::string(sqlite3_errmsg(m_db)));
}

void Statement::reset()
{
    sqlite3_reset(m_handle.get());
    // Resetting alone keeps the old bindings; clearing makes a parameter left unbound in the next
    // run NULL instead of the previous run's value.
    sqlite3_clear_bindings(m_handle.get());
}

std::string Statement::type_error(int column) const
{
    char const* name = sqlite3_column_name(m_handle.get(), column);
    return fmt::format("Invalid column type {} at index: {}, name: {}", type_name(sqlite3_column_type(m_handle.get(), column)), column,
        name ? name : "?");
}

Result<std::string> Statement::text(int column) const
{
    if (sqlite3_column_type(m_handle.get(), column) != SQLITE_TEXT)
        return std::unexpected(type_error(column));
    // The text is fetched before its byte count, the order SQLite advises, and the explicit length
    // keeps embedded zero bytes.
    auto const* bytes = reinterpret_cast<char const*>(sqlite3_column_text(m_handle.get(), column));
    return std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(m_handle.get(), column)));
}

Result<std::optional<std::string>> Statement::optional_text(int column) const
{
    if (sqlite3_column_type(m_handle.get(), column) == SQLITE_NULL)
        return std::optional<std::string> {};
    // Only NULL means absent; an Integer here still fails with text()'s error.
    return TC_TRY(text(column));
}

Result<std::int64_t> Statement::integer(int column) const
{
    // A Real is refused even when whole: 3.0 is an error, not 3.
    if (sqlite3_column_type(m_handle.get(), column) != SQLITE_INTEGER)
        return std::unexpected(type_error(column));
    return sqlite3_column_int64(m_handle.get(), column);
}

Result<std::optional<std::int64_t>> Statement::optional_integer(int column) const
{
    if (sqlite3_column_type(m_handle.get(), column) == SQLITE_NULL)
        return std::optional<std::int64_t> {};
    return TC_TRY(integer(column));
}

} // namespace tovelin::timer_core::detail
