/*
 * Keeps identities, sessions and flows in SQLite, with libsodium supplying the random values and
 * hashes. Store::open comes first, since it creates the tables that the other public methods query
 * through the one connection, m_db. Those methods take m_mutex, build a Statement, bind values to
 * it and step it. Passwords and session tokens are stored only in hashed form: check_password
 * verifies the first, while identity_by_token hashes the token it is given and looks up the
 * digest.
 */
#include "service_store.h"

#include <fmt/format.h>
#include <sodium.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace tovelin::service {

namespace {

    constexpr std::int64_t FLOW_LIFETIME_SECONDS = 3600;

    // Owns one prepared statement and finalizes it on scope exit, which is why copying is deleted:
    // two owners would finalize the same handle. If preparing fails the handle stays null, and
    // step_row and run then answer false. Bind indexes count from 1, but column indexes count from
    // 0.
    struct Statement {
        sqlite3_stmt* handle { nullptr };
        Statement(sqlite3* db, char const* sql) { sqlite3_prepare_v2(db, sql, -1, &handle, nullptr); }
        ~Statement() { sqlite3_finalize(handle); }
        Statement(Statement const&) = delete;
        Statement& operator=(Statement const&) = delete;
        Statement& bind(int index, std::string const& text)
        {
            // SQLITE_TRANSIENT makes SQLite copy the text during the call. identity_by_token needs
            // this, because the temporary string it binds is gone before the statement is stepped.
            sqlite3_bind_text(handle, index, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
            return *this;
        }
        Statement& bind(int index, std::int64_t value)
        {
            sqlite3_bind_int64(handle, index, value);
            return *this;
        }
        bool step_row() { return handle && sqlite3_step(handle) == SQLITE_ROW; }
        // True means the statement ran to its end, not that a row changed: an UPDATE matching
        // nothing also ends in SQLITE_DONE.
        bool run() { return handle && sqlite3_step(handle) == SQLITE_DONE; }
        std::string text(int column)
        {
            // SQLite's pointer lasts only until the next step or finalize, so the text is copied
            // out. A NULL column becomes an empty string.
            auto const* raw = sqlite3_column_text(handle, column);
            return raw ? std::string(reinterpret_cast<char const*>(raw)) : std::string();
        }
        std::int64_t integer(int column) { return sqlite3_column_int64(handle, column); }
    };

    std::string hex(unsigned char const* data, std::size_t length)
    {
        // sodium_bin2hex also writes a terminating zero, hence the extra byte that pop_back
        // removes: 16 bytes need 33 characters here and give 32 digits.
        std::string out(length * 2 + 1, '\0');
        sodium_bin2hex(out.data(), out.size(), data, length);
        out.pop_back();
        return out;
    }

    // Tokens are kept only as their hash, as a real service would.
    std::string token_hash(std::string const& token)
    {
        // The digest has no key and no salt, so the same token gives the same 64 hex digits each
        // time. Looking a session up by equality depends on that.
        unsigned char digest[32];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<unsigned char const*>(token.data()), token.size(), nullptr, 0);
        return hex(digest, sizeof digest);
    }

    // Reads by position, so a query passed here must select id, email, verified and display_name
    // in that order.
    Identity read_identity(Statement& row)
    {
        return Identity { row.text(0), row.text(1), row.integer(2) != 0, row.text(3) };
    }

} // namespace

std::string random_uuid()
{
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    // These two lines set the version 4 and variant bits of a random UUID. For example 0xAB
    // becomes 0x4B in byte 6, and 0xFF becomes 0xBF in byte 8.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    auto text = hex(bytes, sizeof bytes);
    return fmt::format("{}-{}-{}-{}-{}", text.substr(0, 8), text.substr(8, 4), text.substr(12, 4), text.substr(16, 4), text.substr(20));
}

std::string random_token()
{
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    return "ory_st_" + hex(bytes, sizeof bytes);
}

// Draws evenly from 0 to 999999 and pads with zeros, so 42 becomes "000042".
std::string random_code() { return fmt::format("{:06}", randombytes_uniform(1000000)); }

std::int64_t now_seconds()
{
    // Uses the wall clock because the stamps are stored and must still compare correctly after a
    // restart.
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::unique_ptr<Store> Store::open(std::filesystem::path const& folder)
{
    // The constructor is private, so std::make_unique could not call it. Holding the Store from
    // here on also means the early returns below close the connection.
    std::unique_ptr<Store> store(new Store());
    auto path = (folder / "service.db").string();
    if (sqlite3_open(path.c_str(), &store->m_db) != SQLITE_OK) {
        std::fprintf(stderr, "tovelin-service: cannot open %s: %s\n", path.c_str(), sqlite3_errmsg(store->m_db));
        return nullptr;
    }
    // IF NOT EXISTS lets an existing file open unchanged. The UNIQUE on email is what makes a
    // second identity with the same address fail.
    bool ready = store->exec("PRAGMA journal_mode=WAL;"
                             "CREATE TABLE IF NOT EXISTS identities (id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, password_hash TEXT NOT NULL,"
                             " verified INTEGER NOT NULL DEFAULT 0, display_name TEXT NOT NULL DEFAULT '', created_at INTEGER NOT NULL);"
                             "CREATE TABLE IF NOT EXISTS sessions (token_hash TEXT PRIMARY KEY, identity_id TEXT NOT NULL,"
                             " created_at INTEGER NOT NULL, active INTEGER NOT NULL DEFAULT 1);"
                             "CREATE TABLE IF NOT EXISTS flows (id TEXT PRIMARY KEY, kind TEXT NOT NULL, email TEXT NOT NULL DEFAULT '',"
                             " code TEXT NOT NULL DEFAULT '', state TEXT NOT NULL DEFAULT '', expires_at INTEGER NOT NULL);");
    if (!ready)
        return nullptr;
    return store;
}

Store::~Store() { sqlite3_close(m_db); }

bool Store::exec(std::string const& sql)
{
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK)
        return true;
    std::fprintf(stderr, "tovelin-service: storage error: %s\n", error ? error : "unknown");
    sqlite3_free(error);
    return false;
}

std::optional<Identity> Store::create_identity(std::string const& email, std::string const& password)
{
    // Hashing is slow by design, so it is done before the lock is taken. The resulting string
    // carries its own salt and cost settings, so verifying needs no other column.
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return std::nullopt;
    Identity identity { random_uuid(), email, false, "" };
    std::lock_guard lock(m_mutex);
    Statement insert(m_db, "INSERT INTO identities (id, email, password_hash, created_at) VALUES (?1, ?2, ?3, ?4)");
    // A taken address breaks the UNIQUE rule, so the step does not end in SQLITE_DONE and the
    // caller gets nothing. The columns left out take their defaults, which match the identity
    // returned.
    if (!insert.bind(1, identity.id).bind(2, email).bind(3, std::string(hash)).bind(4, now_seconds()).run())
        return std::nullopt;
    return identity;
}

std::optional<Identity> Store::identity_by_email(std::string const& email)
{
    // Declared before the statement so that it is destroyed after it: the finalize still runs
    // under the lock.
    std::lock_guard lock(m_mutex);
    Statement row(m_db, "SELECT id, email, verified, display_name FROM identities WHERE email = ?1");
    row.bind(1, email);
    if (!row.step_row())
        return std::nullopt;
    return read_identity(row);
}

std::optional<Identity> Store::identity_by_id(std::string const& id)
{
    std::lock_guard lock(m_mutex);
    Statement row(m_db, "SELECT id, email, verified, display_name FROM identities WHERE id = ?1");
    row.bind(1, id);
    if (!row.step_row())
        return std::nullopt;
    return read_identity(row);
}

bool Store::check_password(std::string const& email, std::string const& password)
{
    // The hash is copied out in an inner scope so that the slow verification runs without holding
    // up other threads.
    std::string hash;
    {
        std::lock_guard lock(m_mutex);
        Statement row(m_db, "SELECT password_hash FROM identities WHERE email = ?1");
        row.bind(1, email);
        if (!row.step_row())
            return false;
        hash = row.text(0);
    }
    return crypto_pwhash_str_verify(hash.c_str(), password.c_str(), password.size()) == 0;
}

void Store::mark_verified(std::string const& email)
{
    std::lock_guard lock(m_mutex);
    Statement update(m_db, "UPDATE identities SET verified = 1 WHERE email = ?1");
    update.bind(1, email).run();
}

void Store::set_display_name(std::string const& identity_id, std::string const& name)
{
    std::lock_guard lock(m_mutex);
    Statement update(m_db, "UPDATE identities SET display_name = ?2 WHERE id = ?1");
    update.bind(1, identity_id).bind(2, name).run();
}

std::string Store::create_session(std::string const& identity_id)
{
    // The caller gets the only plain copy of the token, since the table receives just its hash.
    auto token = random_token();
    std::lock_guard lock(m_mutex);
    Statement insert(m_db, "INSERT INTO sessions (token_hash, identity_id, created_at) VALUES (?1, ?2, ?3)");
    insert.bind(1, token_hash(token)).bind(2, identity_id).bind(3, now_seconds()).run();
    return token;
}

std::optional<Identity> Store::identity_by_token(std::string const& token)
{
    std::lock_guard lock(m_mutex);
    // The join also drops a session whose identity no longer exists.
    Statement row(m_db, "SELECT i.id, i.email, i.verified, i.display_name FROM sessions s JOIN identities i ON i.id = s.identity_id"
                        " WHERE s.token_hash = ?1 AND s.active = 1");
    row.bind(1, token_hash(token));
    if (!row.step_row())
        return std::nullopt;
    return read_identity(row);
}

int Store::revoke_others(std::string const& token)
{
    auto hash = token_hash(token);
    std::lock_guard lock(m_mutex);
    // For an unknown token the subquery gives NULL, which equals nothing, so no session is ended.
    // With three active sessions, passing the token of one ends the other two.
    Statement update(m_db, "UPDATE sessions SET active = 0 WHERE active = 1 AND token_hash <> ?1"
                           " AND identity_id = (SELECT identity_id FROM sessions WHERE token_hash = ?1)");
    update.bind(1, hash).run();
    // Read while the lock is held, because the count belongs to the connection's latest change,
    // whichever thread made it.
    return sqlite3_changes(m_db);
}

Flow Store::create_flow(std::string const& kind)
{
    Flow flow { random_uuid(), kind, "", "", kind == "verification" ? "choose_method" : "", now_seconds() + FLOW_LIFETIME_SECONDS };
    std::lock_guard lock(m_mutex);
    Statement insert(m_db, "INSERT INTO flows (id, kind, state, expires_at) VALUES (?1, ?2, ?3, ?4)");
    insert.bind(1, flow.id).bind(2, kind).bind(3, flow.state).bind(4, flow.expires_at).run();
    return flow;
}

std::optional<Flow> Store::live_flow(std::string const& id, std::string const& kind)
{
    std::lock_guard lock(m_mutex);
    // Expiry is strict: a flow created at second 1000 expires at 4600, is found at 4599 and not at
    // 4600.
    Statement row(m_db, "SELECT id, kind, email, code, state, expires_at FROM flows WHERE id = ?1 AND kind = ?2 AND expires_at > ?3");
    row.bind(1, id).bind(2, kind).bind(3, now_seconds());
    if (!row.step_row())
        return std::nullopt;
    return Flow { row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.integer(5) };
}

void Store::update_flow(Flow const& flow)
{
    std::lock_guard lock(m_mutex);
    // Overwrites all four columns, so pass a complete flow, such as one from live_flow with some
    // fields changed. The kind is not written.
    Statement update(m_db, "UPDATE flows SET email = ?2, code = ?3, state = ?4, expires_at = ?5 WHERE id = ?1");
    update.bind(1, flow.id).bind(2, flow.email).bind(3, flow.code).bind(4, flow.state).bind(5, flow.expires_at).run();
}

} // namespace tovelin::service
