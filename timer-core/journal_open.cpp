#include "active_timer.h"
#include "journal_internal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <limits>

namespace tovelin::timer_core {

namespace {

constexpr char const* SCHEMA = R"(
CREATE TABLE IF NOT EXISTS time_segments (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  category_id TEXT NOT NULL,
  started_at_unix INTEGER NOT NULL,
  duration_seconds INTEGER NOT NULL DEFAULT 0,
  closed INTEGER NOT NULL DEFAULT 0,
  close_reason TEXT,
  synced INTEGER NOT NULL DEFAULT 0,
  note TEXT,
  account TEXT,
  invoice_id TEXT,
  project_id TEXT
);
CREATE INDEX IF NOT EXISTS idx_segments_open ON time_segments (closed) WHERE closed = 0;
CREATE INDEX IF NOT EXISTS idx_segments_unsynced ON time_segments (synced) WHERE synced = 0;
CREATE TABLE IF NOT EXISTS deleted_segments (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  deleted_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS integrity_events (
  id TEXT PRIMARY KEY,
  at_unix INTEGER NOT NULL,
  kind TEXT NOT NULL,
  cause TEXT NOT NULL DEFAULT '',
  workspace_id TEXT,
  from_unix INTEGER NOT NULL DEFAULT 0,
  to_unix INTEGER NOT NULL DEFAULT 0,
  seconds INTEGER NOT NULL DEFAULT 0,
  detail TEXT,
  account TEXT,
  prompt TEXT,
  synced INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_integrity_unsynced ON integrity_events (synced) WHERE synced = 0;
CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS live_inbox (device TEXT PRIMARY KEY, payload TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS provisional_segments (id TEXT PRIMARY KEY, stamp_ms INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS pushed_stamps (id TEXT PRIMARY KEY, stamp_ms INTEGER NOT NULL);
)";

constexpr char const* MIGRATIONS[] = {
    "ALTER TABLE time_segments ADD COLUMN note TEXT",
    "ALTER TABLE time_segments ADD COLUMN account TEXT",
    "ALTER TABLE time_segments ADD COLUMN invoice_id TEXT",
    "ALTER TABLE time_segments ADD COLUMN project_id TEXT",
    "ALTER TABLE time_segments ADD COLUMN pusher TEXT",
    "ALTER TABLE time_segments ADD COLUMN push_attempts INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE time_segments ADD COLUMN push_last_unix INTEGER",
};

// Today's figure sums a workspace's entries that end after the day start; this index answers it
// without reading the workspace's older entries.
constexpr char const* TODAY_INDEX =
    "CREATE INDEX IF NOT EXISTS idx_segments_ws_end ON time_segments (workspace_id, started_at_unix + duration_seconds)";

// A page of a workspace's entries, newest first and then by id, walks this index instead of
// sorting the span's entries (the timesheet's list of entries reads one page at a time).
constexpr char const* PAGE_INDEX = "CREATE INDEX IF NOT EXISTS idx_segments_ws_start ON time_segments (workspace_id, started_at_unix DESC, id)";

// A new entry never starts before the end of the last one the timer recorded; this index finds
// that end without a scan (the start's query names the same expression and condition).
constexpr char const* RECORDED_END_INDEX = "CREATE INDEX IF NOT EXISTS idx_segments_recorded_end ON time_segments "
                                           "(started_at_unix + MAX(duration_seconds, 0)) WHERE account IS NULL AND close_reason IN (";

constexpr char const* TRIGGERS = R"(
CREATE TRIGGER IF NOT EXISTS seg_pusher_insert AFTER INSERT ON time_segments WHEN NEW.synced = 0
BEGIN
  UPDATE time_segments SET pusher = (SELECT value FROM meta WHERE key = 'current_account') WHERE id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS seg_pusher_dirty AFTER UPDATE OF synced ON time_segments WHEN NEW.synced = 0
BEGIN
  UPDATE time_segments SET pusher = (SELECT value FROM meta WHERE key = 'current_account') WHERE id = NEW.id;
END;
)";

// What an entry's texts may hold, whoever writes them (a command, a pulled entry, another
// device's live record): ids of at most 128 characters without control characters and a note of a short
// paragraph. The refusal names the field as the account database's bounds do.
Result<void> exec_on(sqlite3* db, std::string const& sql);

struct JournalBound {
    char const* column;
    char const* label;
    bool id;         // an id: besides the length, no control character
    std::size_t most; // characters
};
constexpr JournalBound JOURNAL_BOUNDS[] = {
    { "id", "Entry id", true, 128 },
    { "workspace_id", "Workspace id", true, 128 },
    { "category_id", "Category id", true, 128 },
    { "project_id", "Project id", true, 128 },
    { "invoice_id", "Invoice id", true, 128 },
    { "account", "Account", false, 128 },
    { "close_reason", "Close reason", false, 64 },
    { "note", "Note", false, 2000 },
};

// Makes the trigger unless the journal holds it already as written (the schema keeps the
// statement's text as given): making every bound again at each open rewrote the schema each time.
Result<void> ensure_trigger(sqlite3* db, std::string const& name, std::string const& create_sql)
{
    {
        auto statement = TC_TRY(detail::prepare(db, "SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = ?1"));
        TC_TRY_VOID(statement.bind_all(name));
        if (TC_TRY(statement.step()) && TC_TRY(statement.text(0)) == create_sql)
            return {};
    }
    TC_TRY_VOID(exec_on(db, "DROP TRIGGER IF EXISTS \"" + name + "\""));
    return exec_on(db, create_sql);
}

Result<void> install_bounds(sqlite3* db)
{
    for (auto const& bound : JOURNAL_BOUNDS) {
        auto column = std::string("NEW.\"") + bound.column + "\"";
        auto broken = "length(" + column + ") > " + std::to_string(bound.most);
        std::string message;
        if (bound.id) {
            broken += " OR " + column + " GLOB ('*[' || char(1) || '-' || char(31) || char(127) || ']*')";
            message = std::string(bound.label) + " is not an id (at most " + std::to_string(bound.most)
                + " characters, none of them a control character)";
        } else {
            message = std::string(bound.label) + " is longer than " + std::to_string(bound.most) + " characters";
        }
        for (auto const* when : { "insert", "update" }) {
            std::string name = std::string("bound_time_segments_") + bound.column + "_" + when;
            std::string event = std::string(when) == "insert" ? "INSERT" : std::string("UPDATE OF \"") + bound.column + "\"";
            TC_TRY_VOID(ensure_trigger(db, name, "CREATE TRIGGER \"" + name + "\" BEFORE " + event + " ON time_segments WHEN typeof(" + column
                    + ") = 'text' AND (" + broken + ") BEGIN SELECT RAISE(ABORT, '" + message + "'); END"));
        }
    }
    return {};
}

bool is_hex_key(std::string const& key)
{
    return key.size() == 64 && std::ranges::all_of(key, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

std::int64_t saturating_mul_1000(std::int64_t value)
{
    std::int64_t out = 0;
    if (__builtin_mul_overflow(value, std::int64_t { 1000 }, &out))
        return value < 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return out;
}

Result<void> exec_on(sqlite3* db, std::string const& sql)
{
    char* message = nullptr;
    int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK)
        return {};
    std::string error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return std::unexpected(error);
}

// One process records into a journal at a time: a lock file beside it, held while it is open.
// (A lock on the database file itself would share the process's POSIX locks with SQLite's.)
Result<int> take_lock(std::filesystem::path const& path)
{
    auto lock_path = path;
    lock_path += ".lock";
    int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return std::unexpected(std::string("could not open the journal's lock file: ") + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(fd);
        if (error == EWOULDBLOCK)
            return std::unexpected(std::string("the timer journal is in use by another Tovelin process"));
        return std::unexpected(std::string("could not lock the timer journal: ") + std::strerror(error));
    }
    return fd;
}

} // namespace

std::int64_t push_stamp_ms(std::int64_t started_at_unix, std::int64_t now_ms, std::optional<std::int64_t> last_accepted_ms)
{
    std::int64_t stamp = std::max(now_ms, saturating_mul_1000(started_at_unix));
    if (last_accepted_ms) {
        auto above = *last_accepted_ms == std::numeric_limits<std::int64_t>::max() ? *last_accepted_ms : *last_accepted_ms + 1;
        stamp = std::max(stamp, above);
    }
    return stamp;
}

std::string new_id()
{
    uuid_t raw;
    uuid_generate_random(raw);
    char text[37];
    uuid_unparse_lower(raw, text);
    return text;
}

void Journal::ConnectionDeleter::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Journal::Journal(std::unique_ptr<sqlite3, ConnectionDeleter> db, int lock_fd, Clock& clock)
    : m_db(std::move(db))
    , m_lock_fd(lock_fd)
    , m_clock(&clock)
{
}

Journal::Journal(Journal&& other) noexcept
    : m_db(std::move(other.m_db))
    , m_lock_fd(std::exchange(other.m_lock_fd, -1))
    , m_clock(other.m_clock)
    , m_transaction_depth(other.m_transaction_depth)
    , m_wall_lead_ms(other.m_wall_lead_ms)
{
}

Journal& Journal::operator=(Journal&& other) noexcept
{
    if (this != &other) {
        m_db = std::move(other.m_db);
        if (m_lock_fd >= 0)
            ::close(m_lock_fd);
        m_lock_fd = std::exchange(other.m_lock_fd, -1);
        m_clock = other.m_clock;
        m_transaction_depth = other.m_transaction_depth;
        m_wall_lead_ms = other.m_wall_lead_ms;
    }
    return *this;
}

Journal::~Journal()
{
    m_db.reset(); // the connection first, then the lock that kept other processes out
    if (m_lock_fd >= 0)
        ::close(m_lock_fd);
}

Result<Journal> Journal::open_keyed(std::filesystem::path const& path, std::optional<std::string> const& key_hex, Clock& clock)
{
    // The key text goes into a pragma: only the raw-key form of exactly 64 hex digits is accepted.
    if (key_hex && !is_hex_key(*key_hex))
        return std::unexpected(std::string("the journal key must be 64 hexadecimal digits"));
    int lock_fd = TC_TRY(take_lock(path));
    auto release = [&] { ::close(lock_fd); };

    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    std::unique_ptr<sqlite3, ConnectionDeleter> db(raw);
    if (rc != SQLITE_OK) {
        std::string error = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        release();
        return std::unexpected(error);
    }
    auto steps = [&]() -> Result<void> {
        if (key_hex)
            TC_TRY_VOID(exec_on(raw, "PRAGMA key = \"x'" + *key_hex + "'\";"));
        TC_TRY_VOID(exec_on(raw, "PRAGMA journal_mode = WAL"));
        TC_TRY_VOID(exec_on(raw, "PRAGMA synchronous = FULL"));
        // The schema, its migrations and bounds in one transaction: a step that fails leaves
        // nothing half-made, and what a step changes is one durable write.
        TC_TRY_VOID(exec_on(raw, "BEGIN IMMEDIATE"));
        auto schema = [&]() -> Result<void> {
            TC_TRY_VOID(exec_on(raw, SCHEMA));
            for (auto const* migration : MIGRATIONS)
                (void)exec_on(raw, migration); // fails when the column exists already
            TC_TRY_VOID(exec_on(raw, TODAY_INDEX));
            TC_TRY_VOID(exec_on(raw, PAGE_INDEX));
            TC_TRY_VOID(exec_on(raw, std::string(RECORDED_END_INDEX) + detail::recorded_reasons_sql() + ")"));
            TC_TRY_VOID(exec_on(raw, TRIGGERS));
            TC_TRY_VOID(install_bounds(raw));
            return exec_on(raw, "COMMIT");
        }();
        if (!schema)
            (void)exec_on(raw, "ROLLBACK"); // the step's error is the one to answer
        return schema;
    }();
    if (!steps) {
        db.reset();
        release();
        return std::unexpected(steps.error());
    }
    return Journal(std::move(db), lock_fd, clock);
}

Result<void> Journal::exec(std::string const& sql) { return exec_on(m_db.get(), sql); }

Result<void> Journal::in_transaction(std::function<Result<void>(Journal&)> const& body)
{
    // Nested calls join the outer transaction.
    if (m_transaction_depth > 0) {
        ++m_transaction_depth;
        auto result = body(*this);
        --m_transaction_depth;
        return result;
    }
    TC_TRY_VOID(exec("BEGIN IMMEDIATE"));
    m_transaction_depth = 1;
    auto result = body(*this);
    m_transaction_depth = 0;
    if (!result) {
        (void)exec("ROLLBACK"); // the body's error is the one to answer; a failed rollback ends with the connection
        return result;
    }
    if (auto committed = exec("COMMIT"); !committed) {
        (void)exec("ROLLBACK"); // the commit's error is the one to answer
        return committed;
    }
    return {};
}

Result<std::string> Journal::device_id()
{
    auto read = [&]() -> Result<std::optional<std::string>> {
        auto statement = TC_TRY(detail::prepare(m_db.get(), "SELECT value FROM meta WHERE key = 'device_id'"));
        if (!TC_TRY(statement.step()))
            return std::optional<std::string> {};
        return std::optional<std::string>(TC_TRY(statement.text(0)));
    };
    if (auto found = TC_TRY(read()))
        return *found;
    TC_TRY_VOID(run("INSERT OR IGNORE INTO meta (key, value) VALUES ('device_id', ?1)", new_id()));
    auto stored = TC_TRY(read());
    if (!stored)
        return std::unexpected(std::string("the device id could not be stored"));
    return *stored;
}

Result<void> Journal::set_current_account(std::optional<std::string> const& account)
{
    if (account)
        TC_TRY_VOID(run("INSERT OR REPLACE INTO meta (key, value) VALUES ('current_account', ?1)", *account));
    else
        TC_TRY_VOID(run("DELETE FROM meta WHERE key = 'current_account'"));
    return {};
}

} // namespace tovelin::timer_core
