/*
 * Wraps SQLite handles in owning types and turns its result codes into Result values carrying
 * SQLite's own message. Work flows from an opened Connection to a prepared Statement, which is
 * bound, stepped and read column by column, then reset for reuse. Triggers are rewritten only when
 * their stored text differs. Batch runs the steps registered on the connection, and Transaction
 * rolls back unless it was committed. Connections open without SQLite's own mutex, so callers must
 * keep two threads from using one connection or its statements at the same time.
 */
#include "core/sql.h"

#include <sqlite3.h>

#include <algorithm>
#include <new>

namespace tovelin::sql {

// The v2 close defers the real closing until the last statement is finalized, so a Statement may
// be destroyed after its Connection.
void ConnectionDeleter::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void StatementDeleter::operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }

namespace {

// The message belongs to the connection's most recent call, so it has to be read before anything
// else runs on `db`.
Result<void> check_bind(int rc, sqlite3* db)
{
    if (rc == SQLITE_OK)
        return {};
    return fail(sqlite3_errmsg(db));
}

} // namespace

Result<Connection> Connection::open(std::filesystem::path const& path, OpenFlags open_flags)
{
    // With the URI flag, a path that starts with "file:" is parsed as a URI and may carry
    // parameters.
    int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    // Read-only mode fails on a missing file; the other mode creates it.
    flags |= open_flags == OpenFlags::ReadOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // SQLite usually hands out a handle even when opening fails, and that handle must be closed
    // too, so it is owned before rc is checked. It is null when memory ran out, which is why the
    // error text then comes from rc.
    std::unique_ptr<sqlite3, ConnectionDeleter> handle(raw);
    if (rc != SQLITE_OK)
        return fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return Connection(std::move(handle));
}

// Each call makes a separate, empty database that vanishes when its connection closes.
Result<Connection> Connection::open_memory()
{
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, ConnectionDeleter> handle(raw);
    if (rc != SQLITE_OK)
        return fail(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc));
    return Connection(std::move(handle));
}

// Runs all statements in the text and drops any rows. It stops at the first error, and outside a
// transaction the statements before it stay applied.
Result<void> Connection::exec(std::string_view sql)
{
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(m_handle.get(), text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return {};
    std::string error = message ? message : sqlite3_errmsg(m_handle.get());
    sqlite3_free(message);
    return fail(error);
}

Result<Statement> Connection::prepare(std::string_view sql)
{
    if (!m_handle)
        return fail("database connection is closed");
    sqlite3_stmt* raw = nullptr;
    // The length is passed, so no terminator is needed. Only the first statement in the text is
    // compiled; whatever follows it is ignored.
    int rc = sqlite3_prepare_v2(m_handle.get(), sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, StatementDeleter> handle(raw);
    if (rc != SQLITE_OK)
        return fail(sqlite3_errmsg(m_handle.get()));
    return Statement(std::move(handle), m_handle.get());
}

// Registers a one-argument SQL function. The fold pointer itself travels as user data, so there is
// nothing to free later. NULL input gives NULL without calling fold.
Result<void> Connection::define_text_function(std::string const& name, std::string (*fold)(std::string_view))
{
    auto call = [](sqlite3_context* context, int, sqlite3_value** values) {
        if (sqlite3_value_type(values[0]) == SQLITE_NULL) {
            sqlite3_result_null(context);
            return;
        }
        auto const* text = reinterpret_cast<char const*>(sqlite3_value_text(values[0]));
        // Read after the text, because fetching the text may convert the value and change its
        // length.
        auto size = static_cast<std::size_t>(sqlite3_value_bytes(values[0]));
        auto* fold = reinterpret_cast<std::string (*)(std::string_view)>(sqlite3_user_data(context));
        // An exception must not unwind through SQLite's C code, so fold may throw nothing but
        // std::bad_alloc.
        try {
            auto out = fold(std::string_view(text ? text : "", text ? size : 0));
            // SQLITE_TRANSIENT makes SQLite copy the text, as `out` dies at the end of this block.
            sqlite3_result_text64(context, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } catch (std::bad_alloc const&) {
            sqlite3_result_error_nomem(context);
        }
    };
    // Declared deterministic, so SQLite may use it in indexes: fold must give the same output for
    // the same input, and changing its rules would leave existing indexes out of step.
    int rc = sqlite3_create_function_v2(m_handle.get(), name.c_str(), 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
        reinterpret_cast<void*>(fold), call, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
        return fail(sqlite3_errmsg(m_handle.get()));
    return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_handle.get()); }
int Connection::changes() const { return sqlite3_changes(m_handle.get()); }
std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(m_handle.get()); }

std::int64_t Connection::cached_bytes() const
{
    int current = 0;
    int highest = 0;
    if (sqlite3_db_status(m_handle.get(), SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0) != SQLITE_OK)
        return 0;
    return current;
}

void Connection::release_cache()
{
    // It only fails when given no connection; the pages a statement still holds stay, as asked.
    (void)sqlite3_db_release_memory(m_handle.get());
}
std::string Connection::last_error() const { return m_handle ? sqlite3_errmsg(m_handle.get()) : "database connection is closed"; }

// A failed query also answers false. Views are not counted.
bool Connection::table_exists(std::string_view table)
{
    auto found = query_i64("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
    return found && found->value_or(0) > 0;
}

bool Connection::column_exists(std::string_view table, std::string_view column)
{
    auto found = query_i64("SELECT count(*) FROM pragma_table_info(?1) WHERE name = ?2", table, column);
    return found && found->value_or(0) > 0;
}

namespace {

// The schema keeps a statement's text as given, without the closing semicolon.
std::string_view as_stored(std::string_view create_sql)
{
    while (!create_sql.empty() && (create_sql.back() == ';' || create_sql.back() == ' ' || create_sql.back() == '\n'))
        create_sql.remove_suffix(1);
    return create_sql;
}

// Drops and recreates in two steps, so a failing create leaves no trigger unless the caller holds
// a transaction. `name` must be the name that create_sql uses.
Result<void> make_trigger(Connection& connection, std::string_view name, std::string_view create_sql)
{
    std::string quoted;
    for (char c : name) {
        // Doubles each quote inside the identifier: a"b becomes a""b.
        quoted.push_back(c);
        if (c == '"')
            quoted.push_back('"');
    }
    TV_TRY_VOID(connection.exec("DROP TRIGGER IF EXISTS \"" + quoted + "\""));
    return connection.exec(create_sql);
}

} // namespace

Result<void> Connection::ensure_trigger(std::string_view name, std::string_view create_sql)
{
    auto stored = TV_TRY(query_text("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1", name));
    // The comparison is exact, so even a change of spacing inside create_sql rebuilds the trigger.
    if (stored && *stored == as_stored(create_sql))
        return {};
    return make_trigger(*this, name, create_sql);
}

// Loads the text of all triggers with one query, so that many ensure calls can compare in memory.
// It is a snapshot: triggers changed by other means afterwards are not noticed.
Result<StoredTriggers> StoredTriggers::read(Connection& connection)
{
    StoredTriggers triggers;
    auto statement = TV_TRY(connection.prepare("SELECT name, sql FROM sqlite_master WHERE type = 'trigger'"));
    while (TV_TRY(statement.step()))
        triggers.m_sql.emplace(statement.column_text(0), statement.column_text(1));
    return triggers;
}

Result<void> StoredTriggers::ensure(Connection& connection, std::string_view name, std::string_view create_sql)
{
    auto found = m_sql.find(name);
    if (found != m_sql.end() && found->second == as_stored(create_sql))
        return {};
    TV_TRY_VOID(make_trigger(connection, name, create_sql));
    // Recorded only after the trigger was made, so a failed attempt is not taken for done.
    m_sql.insert_or_assign(std::string(name), std::string(as_stored(create_sql)));
    return {};
}

Result<void> Statement::bind(int index, std::nullptr_t) { return check_bind(sqlite3_bind_null(m_handle.get(), index), m_db); }
Result<void> Statement::bind(int index, std::int64_t value) { return check_bind(sqlite3_bind_int64(m_handle.get(), index, value), m_db); }
Result<void> Statement::bind(int index, double value) { return check_bind(sqlite3_bind_double(m_handle.get(), index, value), m_db); }
Result<void> Statement::bind(int index, std::string_view value)
{
    // SQLite keeps its own copy, so the caller's text may go away before step. Parameter indexes
    // start at 1, while column indexes start at 0.
    return check_bind(sqlite3_bind_text64(m_handle.get(), index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8), m_db);
}
Result<void> Statement::bind_blob(int index, std::vector<std::uint8_t> const& value)
{
    return check_bind(sqlite3_bind_blob64(m_handle.get(), index, value.data(), value.size(), SQLITE_TRANSIENT), m_db);
}

// True means a row is ready for the column getters, false that the statement has finished.
Result<bool> Statement::step()
{
    int rc = sqlite3_step(m_handle.get());
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    return fail(sqlite3_errmsg(m_db));
}

void Statement::reset()
{
    sqlite3_reset(m_handle.get());
    // sqlite3_reset keeps the old values; clearing them makes a parameter that is not bound again
    // read as NULL.
    sqlite3_clear_bindings(m_handle.get());
}

int Statement::column_count() const { return sqlite3_column_count(m_handle.get()); }
std::string Statement::column_name(int column) const
{
    char const* name = sqlite3_column_name(m_handle.get(), column);
    return name ? name : "";
}

ColumnType Statement::column_type(int column) const
{
    switch (sqlite3_column_type(m_handle.get(), column)) {
    case SQLITE_INTEGER:
        return ColumnType::Integer;
    case SQLITE_FLOAT:
        return ColumnType::Float;
    case SQLITE_TEXT:
        return ColumnType::Text;
    case SQLITE_BLOB:
        return ColumnType::Blob;
    default:
        return ColumnType::Null;
    }
}

std::int64_t Statement::column_i64(int column) const { return sqlite3_column_int64(m_handle.get(), column); }
double Statement::column_double(int column) const { return sqlite3_column_double(m_handle.get(), column); }

// NULL reads as an empty string; column_optional_text tells the two apart. The length is asked for
// after the text, since conversion may change it, and it preserves embedded zero bytes.
std::string Statement::column_text(int column) const
{
    auto const* text = sqlite3_column_text(m_handle.get(), column);
    if (!text)
        return {};
    return std::string(reinterpret_cast<char const*>(text), static_cast<std::size_t>(sqlite3_column_bytes(m_handle.get(), column)));
}

std::optional<std::string> Statement::column_optional_text(int column) const
{
    if (column_is_null(column))
        return std::nullopt;
    return column_text(column);
}

std::optional<std::int64_t> Statement::column_optional_i64(int column) const
{
    if (column_is_null(column))
        return std::nullopt;
    return column_i64(column);
}

std::vector<std::uint8_t> Statement::column_blob(int column) const
{
    auto const* data = static_cast<std::uint8_t const*>(sqlite3_column_blob(m_handle.get(), column));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_handle.get(), column));
    // SQLite gives a null pointer for a zero-length blob as well as for NULL, so both come back
    // empty.
    if (!data)
        return {};
    return std::vector<std::uint8_t>(data, data + size);
}

std::string Statement::column_type_error(int column) const
{
    // Indexed by the numeric value of ColumnType, so the order here must match that enum. A text
    // column "amount" at index 2 gives "Invalid column type Text at index: 2, name: amount".
    static constexpr char const* NAMES[] = { "Integer", "Real", "Text", "Blob", "Null" };
    return "Invalid column type " + std::string(NAMES[static_cast<int>(column_type(column))]) + " at index: " + std::to_string(column)
        + ", name: " + column_name(column);
}

// A step with a known name replaces the old one in its place, so registering twice neither runs it
// twice nor changes the order.
void Connection::add_batch_step(BatchStep step)
{
    auto same = std::ranges::find(m_batch_steps, step.name, &BatchStep::name);
    if (same != m_batch_steps.end())
        *same = std::move(step);
    else
        m_batch_steps.push_back(std::move(step));
}

// Runs the begin hooks in registration order; the first failure is returned and later steps are
// not begun.
Result<Batch> Batch::begin(Connection& connection)
{
    for (auto const& step : connection.m_batch_steps)
        TV_TRY_VOID(step.begin(connection));
    return Batch(connection);
}

// Uses the same order as begin, not the reverse, and stops at the first error.
Result<void> Batch::finish()
{
    for (auto const& step : m_connection->m_batch_steps)
        TV_TRY_VOID(step.finish(*m_connection));
    return {};
}

Result<Transaction> Transaction::begin(Connection& connection)
{
    // IMMEDIATE takes the write lock at once, so a competing writer shows up here and not midway
    // through the work. SQLite refuses a BEGIN inside an open transaction.
    TV_TRY_VOID(connection.exec("BEGIN IMMEDIATE"));
    return Transaction(connection);
}

Transaction::~Transaction()
{
    // An unfinished transaction ends with the connection's next BEGIN failing, which is reported there.
    if (m_connection)
        (void)m_connection->exec("ROLLBACK");
}

Result<void> Transaction::commit()
{
    // Clearing m_connection first keeps the destructor from rolling back again, and it means
    // commit may be called only once. A failed COMMIT can leave the transaction open, hence the
    // explicit ROLLBACK below.
    auto* connection = std::exchange(m_connection, nullptr);
    auto result = connection->exec("COMMIT");
    if (!result)
        (void)connection->exec("ROLLBACK"); // the commit's error is the one to answer
    return result;
}

} // namespace tovelin::sql
