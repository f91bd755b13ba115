#include "sync/cloud_apply.h"

#include "core/debug_log.h"
#include "sync/cloud_tables.h"

#include <fmt/format.h>

#include <limits>
#include <map>
#include <set>
#include <vector>

namespace tovelin::sync {

namespace {

    using Json = nlohmann::json;

    Result<void> bind_value(sql::Statement& statement, int index, SqlValue const& value)
    {
        return std::visit([&](auto const& v) -> Result<void> { return statement.bind(index, v); }, value);
    }

    Json member(Json const& payload, char const* key)
    {
        auto found = payload.find(key);
        return found == payload.end() ? Json(nullptr) : *found;
    }

    // An entry imported from an external calendar, or one with guests, is the provider's copy:
    // it arrives as already written back.
    bool imported_entry(std::string_view table, Json const& payload)
    {
        if (table != "calendar_entries")
            return false;
        auto external_id = member(payload, "external_id");
        if (external_id.is_null())
            return false;
        auto guests = member(payload, "attendee_emails");
        if (guests.is_string() && !guests.get<std::string>().empty() && guests.get<std::string>() != "[]")
            return true;
        auto origin = member(payload, "external_origin");
        return !origin.is_string() || origin.get<std::string>() == "provider";
    }

    // Two bands of one cell with different ids: the newer one stays. Answers false when the
    // pulled band is dropped.
    Result<bool> settle_cell_twin(sql::Connection& connection, Json const& payload)
    {
        auto query = connection.prepare("SELECT id, updated_at FROM billing_rates\n"
                                        "WHERE user_id = ?1 AND workspace_id = ?2 AND person_id = ?3\n"
                                        "AND category_id = ?4 AND effective_from = ?5 AND id <> ?6");
        if (!query)
            return true;
        bool bound = query->bind(1, "local").has_value();
        int index = 2;
        for (auto const* key : { "workspace_id", "person_id", "category_id", "effective_from", "id" })
            bound = bound && bind_value(*query, index++, json_to_sql(member(payload, key))).has_value();
        if (!bound)
            return true;
        auto row = query->step();
        if (!row || !*row || query->column_type(0) != sql::ColumnType::Text)
            return true;
        auto twin = query->column_text(0);
        auto twin_time = query->column_i64(1);
        std::int64_t pulled_time = 0;
        auto time = member(payload, "updated_at");
        if (time.is_number_integer()
            && !(time.is_number_unsigned()
                && time.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
            pulled_time = time.get<std::int64_t>();
        if (twin_time > pulled_time) {
            debug::logf("sync: billing_rates cell twin kept - the local band {} is newer", twin);
            return false;
        }
        TV_TRY_VOID(connection.execute("DELETE FROM billing_rates WHERE id = ?1", twin));
        debug::logf("sync: billing_rates cell twin {} replaced by the pulled band", twin);
        return true;
    }

} // namespace

SqlValue json_to_sql(nlohmann::json const& value)
{
    if (value.is_null())
        return nullptr;
    if (value.is_boolean())
        return std::int64_t(value.get<bool>() ? 1 : 0);
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        // Beyond SQLite's integers: kept as the nearest double rather than wrapped round.
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<double>(number);
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float())
        return value.get<double>();
    if (value.is_string())
        return value.get<std::string>();
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

    Result<std::set<std::string>> columns_of(sql::Connection& connection, std::string_view table)
    {
        std::set<std::string> columns;
        auto query = TV_TRY(connection.prepare(fmt::format("SELECT name FROM pragma_table_info('{}')", table)));
        while (TV_TRY(query.step()))
            columns.insert(query.column_text(0));
        return columns;
    }

    using StatementCache = std::map<std::string, sql::Statement, std::less<>>;

    // `statements`, when given, keeps prepared statements for the rest of a page.
    Result<void> upsert_with(sql::Connection& connection, std::string_view table, std::string_view key_column,
        nlohmann::json const& payload, std::set<std::string> const& columns, StatementCache* statements = nullptr)
    {
        bool imported = imported_entry(table, payload);
        bool calendar = table == "calendar_entries";
        std::vector<std::string> names;
        std::vector<SqlValue> values;
        for (auto const& [name, value] : payload.items()) {
            if (!columns.contains(name))
                continue;
            if (calendar && name.starts_with("prov_"))
                continue;
            names.push_back(name);
            values.push_back(imported && name == "sync_state" ? SqlValue(std::string("synced")) : json_to_sql(value));
        }
        if (names.empty())
            return {};
        if (table == "billing_rates" && !TV_TRY(settle_cell_twin(connection, payload)))
            return {};
        std::vector<std::string> quoted;
        std::vector<std::string> placeholders;
        std::vector<std::string> assignments;
        for (std::size_t i = 0; i < names.size(); ++i) {
            quoted.push_back(fmt::format("\"{}\"", names[i]));
            placeholders.push_back(fmt::format("?{}", i + 1));
            if (names[i] != key_column)
                assignments.push_back(fmt::format("\"{0}\" = excluded.\"{0}\"", names[i]));
        }
        auto sql = fmt::format("INSERT INTO \"{}\" ({}) VALUES ({}) ON CONFLICT(\"{}\") ", table, fmt::join(quoted, ", "),
            fmt::join(placeholders, ", "), key_column);
        sql += assignments.empty() ? std::string("DO NOTHING") : fmt::format("DO UPDATE SET {}", fmt::join(assignments, ", "));
        sql::Statement fresh;
        sql::Statement* statement = &fresh;
        if (statements) {
            auto found = statements->find(sql);
            if (found == statements->end())
                found = statements->emplace(sql, TV_TRY(connection.prepare(sql))).first;
            statement = &found->second;
            statement->reset();
        } else {
            fresh = TV_TRY(connection.prepare(sql));
        }
        for (std::size_t i = 0; i < values.size(); ++i)
            TV_TRY_VOID(bind_value(*statement, static_cast<int>(i + 1), values[i]));
        while (TV_TRY(statement->step())) { }
        return {};
    }

} // namespace

Result<void> apply_upsert(sql::Connection& connection, std::string_view table, std::string_view key_column, nlohmann::json const& payload)
{
    if (!payload.is_object())
        return {};
    return upsert_with(connection, table, key_column, payload, TV_TRY(columns_of(connection, table)));
}

bool local_edit_is_newer(
    sql::Connection& connection, std::string_view collection, std::string_view id, std::optional<std::int64_t> updated_at_ms)
{
    if (!updated_at_ms)
        return false;
    auto local = connection.query_i64(
        "SELECT CAST(strftime('%s', updated_at) AS INTEGER) FROM sync_outbox WHERE collection = ?1 AND id = ?2", collection, id);
    if (!local || !*local)
        return false;
    return **local * 1000 >= *updated_at_ms;
}

Result<PageOutcome> apply_page(sql::Connection& connection, PullResp const& page, KeptLocalLine line)
{
    PageOutcome outcome;
    // The schema cannot change inside the page's transaction, so each table's columns are read,
    // and each statement shape prepared, once per page.
    std::map<std::string, std::set<std::string>, std::less<>> columns;
    StatementCache statements;
    auto transaction = TV_TRY(sql::Transaction::begin(connection));
    {
        ApplyingScope quiet(connection);
        for (auto const& change : page.changes) {
            auto entry = table_for(change.collection);
            if (!entry) {
                ++outcome.unknown;
                continue;
            }
            if (local_edit_is_newer(connection, change.collection, change.id, change.updated_at)) {
                if (line == KeptLocalLine::Pull)
                    debug::logf("sync: kept local {}:{} - an unsynced edit here is newer than the pulled copy", change.collection, change.id);
                else
                    debug::logf("sync: backfill kept local {}:{} - an unsynced edit here is newer", change.collection, change.id);
                ++outcome.kept_local;
                continue;
            }
            Result<void> written = change.deleted
                ? connection.execute(fmt::format("DELETE FROM \"{}\" WHERE \"{}\" = ?1", entry->table, entry->key), change.id)
                : [&]() -> Result<void> {
                if (!change.payload.is_object())
                    return {};
                auto found = columns.find(entry->table);
                if (found == columns.end())
                    found = columns.emplace(std::string(entry->table), TV_TRY(columns_of(connection, entry->table))).first;
                return upsert_with(connection, entry->table, entry->key, change.payload, found->second, &statements);
            }();
            if (!written)
                return fail(fmt::format("{}:{} could not be applied - {}", change.collection, change.id, written.error()));
            ++outcome.applied;
        }
    }
    TV_TRY_VOID(transaction.commit());
    return outcome;
}

} // namespace tovelin::sync
