#include "vault/vault_held_reads.h"

#include <fmt/format.h>

#include <optional>
#include <string>

namespace tovelin::vault {

namespace {

// Temporary objects: never in the account file, gone with the connection. A rolled-back write
// takes its count back with it, as it takes back what it wrote.
std::string const& write_count_sql()
{
    static std::string const text = [] {
        std::string sql = "CREATE TEMP TABLE IF NOT EXISTS vault_write_count (n INTEGER NOT NULL);"
                          "INSERT INTO vault_write_count (n) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM vault_write_count);";
        for (auto const* table : { "vault_entries", "vaults", "vault_keys", "vault_identity" }) {
            for (auto const* event : { "INSERT", "UPDATE", "DELETE" })
                sql += fmt::format("CREATE TEMP TRIGGER IF NOT EXISTS vault_count_{0}_{1} AFTER {1} ON main.{0} "
                                   "BEGIN UPDATE vault_write_count SET n = n + 1; END;",
                                   table, event);
        }
        return sql;
    }();
    return text;
}

// None when the count is not on this connection.
std::optional<std::int64_t> write_count(sql::Connection& connection)
{
    auto value = connection.query_i64("SELECT n FROM temp.vault_write_count");
    if (!value || !*value)
        return std::nullopt;
    return **value;
}

} // namespace

Result<ReadStamp> stamp_read(DbGuard& guard, Unlocked const& keys)
{
    auto& connection = guard.connection();
    TV_TRY_VOID(connection.exec(write_count_sql()));
    auto count = write_count(connection);
    if (!count)
        return fail("the vault's writes cannot be followed");
    return ReadStamp { guard.generation(), keys.unlock_serial, *count };
}

SinceRead since_read(DbGuard& guard, Unlocked const& keys, ReadStamp const& stamp)
{
    if (guard.generation() != stamp.generation)
        return SinceRead::OtherDatabase;
    if (keys.unlock_serial != stamp.unlock_serial)
        return SinceRead::Relocked;
    return write_count(guard.connection()) == stamp.writes ? SinceRead::Same : SinceRead::Written;
}

} // namespace tovelin::vault
