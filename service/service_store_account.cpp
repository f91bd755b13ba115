/*
 * Changes or removes an existing identity by its id. Each method takes m_mutex and hands its SQL
 * to run, then reads success from the count: 1 means the identity was found and changed, 0 that it
 * is unknown.
 */
#include "service_store.h"

#include <sodium.h>
#include <sqlite3.h>

namespace tovelin::service {

namespace {

    // Runs one statement binding text parameters in order; answers the rows changed, -1 on error.
    int run(sqlite3* db, char const* sql, std::initializer_list<std::string> values)
    {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) != SQLITE_OK)
            return -1;
        int index = 1;
        for (auto const& value : values)
            sqlite3_bind_text(statement, index++, value.c_str(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        // SQLite counts the rows matched, even if the new value equals the old one, so setting the
        // same e-mail again still succeeds.
        int result = sqlite3_step(statement) == SQLITE_DONE ? sqlite3_changes(db) : -1;
        sqlite3_finalize(statement);
        return result;
    }

} // namespace

bool Store::set_password(std::string const& identity_id, std::string const& password)
{
    char hash[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(hash, password.c_str(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return false;
    std::lock_guard lock(m_mutex);
    return run(m_db, "UPDATE identities SET password_hash = ?2 WHERE id = ?1", { identity_id, std::string(hash) }) == 1;
}

bool Store::set_email(std::string const& identity_id, std::string const& email)
{
    std::lock_guard lock(m_mutex);
    // An address held by another identity breaks the UNIQUE rule and gives -1, hence false.
    return run(m_db, "UPDATE identities SET email = ?2 WHERE id = ?1", { identity_id, email }) == 1;
}

bool Store::delete_identity(std::string const& identity_id)
{
    std::lock_guard lock(m_mutex);
    // The count is ignored here, since an identity may have no sessions.
    run(m_db, "DELETE FROM sessions WHERE identity_id = ?1", { identity_id });
    return run(m_db, "DELETE FROM identities WHERE id = ?1", { identity_id }) == 1;
}

} // namespace tovelin::service
