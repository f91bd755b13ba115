#pragma once

#include "core/expected.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

// The thin RAII layer over the SQLCipher C API. It is the only code that calls sqlite3_*.
namespace tovelin::sql {

struct ConnectionDeleter {
    void operator()(sqlite3*) const;
};
struct StatementDeleter {
    void operator()(sqlite3_stmt*) const;
};

enum class ColumnType { Integer, Float, Text, Blob, Null };

class Statement {
public:
    Statement() = default;

    // Binding: 1-based parameter index, as in SQL "?1".
    Result<void> bind(int index, std::nullptr_t);
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Result<void> bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Result<void> bind(int index, double value);
    Result<void> bind(int index, std::string_view value);
    Result<void> bind(int index, char const* value) { return bind(index, std::string_view(value)); }
    Result<void> bind(int index, std::string const& value) { return bind(index, std::string_view(value)); }
    Result<void> bind_blob(int index, std::vector<std::uint8_t> const& value);
    template<typename T>
    Result<void> bind(int index, std::optional<T> const& value)
    {
        if (!value)
            return bind(index, nullptr);
        return bind(index, *value);
    }

    template<typename... Args>
    Result<void> bind_all(Args const&... args)
    {
        int index = 0;
        Result<void> result {};
        ((result.has_value() ? (result = bind(++index, args), 0) : 0), ...);
        return result;
    }

    // True when a row is ready, false when the statement is done.
    [[nodiscard]] Result<bool> step();
    void reset();

    [[nodiscard]] int column_count() const;
    [[nodiscard]] std::string column_name(int column) const;
    [[nodiscard]] ColumnType column_type(int column) const;
    [[nodiscard]] bool column_is_null(int column) const { return column_type(column) == ColumnType::Null; }
    [[nodiscard]] std::int64_t column_i64(int column) const;
    [[nodiscard]] double column_double(int column) const;
    [[nodiscard]] std::string column_text(int column) const;
    [[nodiscard]] std::optional<std::string> column_optional_text(int column) const;
    [[nodiscard]] std::optional<std::int64_t> column_optional_i64(int column) const;
    [[nodiscard]] std::vector<std::uint8_t> column_blob(int column) const;
    // "Invalid column type {type} at index: {column}, name: {name}", for a value of the wrong type.
    [[nodiscard]] std::string column_type_error(int column) const;

private:
    friend class Connection;
    Statement(std::unique_ptr<sqlite3_stmt, StatementDeleter> handle, sqlite3* db)
        : m_handle(std::move(handle))
        , m_db(db)
    {
    }
    std::unique_ptr<sqlite3_stmt, StatementDeleter> m_handle;
    sqlite3* m_db { nullptr };
};

enum class OpenFlags { ReadWriteCreate, ReadOnly };

class Connection {
public:
    Connection() = default;

    // Opens read-write, creating the file, with URI names and without SQLite's own mutex:
    // callers serialise through TrackedDb.
    [[nodiscard]] static Result<Connection> open(std::filesystem::path const& path, OpenFlags = OpenFlags::ReadWriteCreate);
    [[nodiscard]] static Result<Connection> open_memory();

    [[nodiscard]] bool is_open() const { return m_handle != nullptr; }
    void close() { m_handle.reset(); }

    // Runs a batch of statements without parameters.
    Result<void> exec(std::string_view sql);
    [[nodiscard]] Result<Statement> prepare(std::string_view sql);

    // Prepares, binds and runs one statement to its end.
    template<typename... Args>
    Result<void> execute(std::string_view sql, Args const&... args)
    {
        auto statement = TV_TRY(prepare(sql));
        TV_TRY_VOID(statement.bind_all(args...));
        while (TV_TRY(statement.step())) { }
        return {};
    }

    // Column 0 of the first row as text; none when there is no row.
    template<typename... Args>
    Result<std::optional<std::string>> query_text(std::string_view sql, Args const&... args)
    {
        auto statement = TV_TRY(prepare(sql));
        TV_TRY_VOID(statement.bind_all(args...));
        if (!TV_TRY(statement.step()))
            return std::optional<std::string> {};
        return statement.column_optional_text(0);
    }

    template<typename... Args>
    Result<std::optional<std::int64_t>> query_i64(std::string_view sql, Args const&... args)
    {
        auto statement = TV_TRY(prepare(sql));
        TV_TRY_VOID(statement.bind_all(args...));
        if (!TV_TRY(statement.step()))
            return std::optional<std::int64_t> {};
        return statement.column_optional_i64(0);
    }

    [[nodiscard]] std::int64_t last_insert_rowid() const;
    [[nodiscard]] int changes() const;
    // Rows written or deleted on this connection since it was opened, triggers' writes included.
    [[nodiscard]] std::int64_t total_changes() const;
    [[nodiscard]] std::string last_error() const;
    // Bytes of database pages this connection's cache holds.
    [[nodiscard]] std::int64_t cached_bytes() const;
    // Gives back the cache's pages no statement is using; later reads fetch what they need again.
    void release_cache();
    [[nodiscard]] bool table_exists(std::string_view table);
    [[nodiscard]] bool column_exists(std::string_view table, std::string_view column);
    // Makes trigger `name` from `create_sql` (one CREATE TRIGGER statement) unless the database
    // holds it already as written; one of that name written otherwise is dropped first. Making
    // every trigger again at each open rewrote the schema each time, which the open then paid for.
    Result<void> ensure_trigger(std::string_view name, std::string_view create_sql);
    // Makes `fold` callable from this connection's SQL as `name(text)`: deterministic, so
    // triggers and indexes may use it; NULL gives NULL. It lives as long as the connection, so a
    // schema step defines it at every open before any statement that needs it runs.
    Result<void> define_text_function(std::string const& name, std::string (*fold)(std::string_view));

    // Work a table's triggers can put off while one transaction writes many of its rows (an
    // index written once instead of a row at a time): `begin` tells them a batch is open,
    // `finish` does what they put off. Both run inside the transaction, so a rollback takes
    // back all of it. Kept by the connection as its functions are, so a schema step adds it at
    // every open; one of the same name is replaced.
    struct BatchStep {
        std::string name;
        Result<void> (*begin)(Connection&);
        Result<void> (*finish)(Connection&);
    };
    void add_batch_step(BatchStep step);

private:
    friend class Batch;

    explicit Connection(std::unique_ptr<sqlite3, ConnectionDeleter> handle)
        : m_handle(std::move(handle))
    {
    }
    std::unique_ptr<sqlite3, ConnectionDeleter> m_handle;
    std::vector<BatchStep> m_batch_steps;
};

// The triggers a database holds, read once, for a step that ensures many of them: a look-up by
// name reads the whole schema table, which has no index.
class StoredTriggers {
public:
    [[nodiscard]] static Result<StoredTriggers> read(Connection&);
    // As Connection::ensure_trigger, against the triggers read.
    Result<void> ensure(Connection&, std::string_view name, std::string_view create_sql);

private:
    std::map<std::string, std::string, std::less<>> m_sql;
};

// Rolls back unless committed.
class Transaction {
public:
    [[nodiscard]] static Result<Transaction> begin(Connection&);
    Transaction(Transaction&& other) noexcept
        : m_connection(std::exchange(other.m_connection, nullptr))
    {
    }
    Transaction& operator=(Transaction&&) = delete;
    ~Transaction();
    Result<void> commit();

private:
    explicit Transaction(Connection& connection)
        : m_connection(&connection)
    {
    }
    Connection* m_connection { nullptr };
};

// One transaction's writing of many rows (an import, a pulled page): begun after the
// transaction and finished just before its commit, so the connection's batch steps do their
// put-off work once, in that transaction. A transaction that writes in slices, each committed
// apart, begins and finishes one for each. Unfinished, the transaction must not commit: what
// was put off would wait for the next batch or open.
class Batch {
public:
    [[nodiscard]] static Result<Batch> begin(Connection&);
    Result<void> finish();

private:
    explicit Batch(Connection& connection)
        : m_connection(&connection)
    {
    }
    Connection* m_connection;
};

// What a batch's finish costs for each row the batch wrote, as the batch before measured it: a
// writer that holds the lock for a bounded time stops its rows early enough that they and the
// finish keep to the bound together.
struct DeferredCost {
    using Duration = std::chrono::steady_clock::duration;
    std::optional<std::chrono::nanoseconds> per_row;

    // The time the finish of `rows` is expected to take. Before any batch has measured it, taken
    // as long as the rows themselves (`so_far`): the finish redoes in one statement what the rows'
    // triggers noted.
    [[nodiscard]] Duration expected(std::size_t rows, Duration so_far) const
    {
        if (!per_row)
            return so_far;
        return std::chrono::duration_cast<Duration>(*per_row * static_cast<std::int64_t>(rows));
    }
    void measured(std::size_t rows, Duration took)
    {
        per_row = std::chrono::duration_cast<std::chrono::nanoseconds>(took) / static_cast<std::int64_t>(std::max<std::size_t>(rows, 1));
    }
};

} // namespace tovelin::sql
