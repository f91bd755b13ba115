#include "sync/cloud_apply.h"

#include "core/alerts.h"
#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/field_bounds.h"
#include "core/http_client.h"
#include "core/text_json.h"
#include "sync/cloud_tables.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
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

    // What the table says of one of its columns.
    struct Column {
        enum class Kind { Integer, Real, Text, Other } kind { Kind::Other };
        bool required { false }; // NOT NULL without a default: a new row must carry it
    };
    using Columns = std::map<std::string, Column, std::less<>>;

    // SQLite's rules for the affinity of a declared type.
    Column::Kind kind_of(std::string declared)
    {
        for (auto& c : declared)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        if (declared.find("INT") != std::string::npos)
            return Column::Kind::Integer;
        if (declared.find("CHAR") != std::string::npos || declared.find("CLOB") != std::string::npos
            || declared.find("TEXT") != std::string::npos)
            return Column::Kind::Text;
        if (declared.find("REAL") != std::string::npos || declared.find("FLOA") != std::string::npos
            || declared.find("DOUB") != std::string::npos)
            return Column::Kind::Real;
        return Column::Kind::Other;
    }

    Result<Columns> columns_of(sql::Connection& connection, std::string_view table)
    {
        Columns columns;
        auto query = TV_TRY(connection.prepare(
            fmt::format("SELECT name, type, \"notnull\", dflt_value IS NOT NULL FROM pragma_table_info('{}')", table)));
        while (TV_TRY(query.step()))
            columns[query.column_text(0)] = Column { kind_of(query.column_text(1)), query.column_i64(2) != 0 && query.column_i64(3) == 0 };
        return columns;
    }

    constexpr auto I64_MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

    // A whole number written as text ("12", "-3"), exactly as it would be written back.
    std::optional<std::int64_t> integer_text(std::string const& text)
    {
        std::int64_t number = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        if (error != std::errc() || end != text.data() + text.size() || std::to_string(number) != text)
            return std::nullopt;
        return number;
    }

    // The value a column of this kind gets, converted only where nothing is lost; anything else is
    // refused, so that no row holds a value its readers cannot take.
    Result<SqlValue> value_for(nlohmann::json const& value, Column::Kind kind, std::string_view name)
    {
        // Names the kind of value only: the value itself may be a customer's text.
        auto refuse = [&] {
            auto what = value.is_number_unsigned() ? "an integer beyond 64 bits"
                : value.is_number_float()          ? "this number"
                : value.is_string()                ? "this text"
                : value.is_array()                 ? "a list"
                : value.is_object()                ? "an object"
                                                   : "this value";
            return fail(fmt::format("`{}` cannot hold {}", name, what));
        };
        if (value.is_null())
            return SqlValue(nullptr);
        switch (kind) {
        case Column::Kind::Integer:
            if (value.is_boolean())
                return SqlValue(std::int64_t(value.get<bool>() ? 1 : 0));
            if (value.is_number_unsigned()) {
                if (value.get<std::uint64_t>() > I64_MAX)
                    return refuse();
                return SqlValue(static_cast<std::int64_t>(value.get<std::uint64_t>()));
            }
            if (value.is_number_integer())
                return SqlValue(value.get<std::int64_t>());
            if (value.is_number_float()) {
                auto number = value.get<double>();
                // Doubles from -2^63 up to (not including) 2^63 convert exactly when they are whole.
                if (std::isfinite(number) && std::trunc(number) == number && number >= -9223372036854775808.0 && number < 9223372036854775808.0)
                    return SqlValue(static_cast<std::int64_t>(number));
                return refuse();
            }
            if (value.is_string()) {
                if (auto number = integer_text(value.get<std::string>()))
                    return SqlValue(*number);
            }
            return refuse();
        case Column::Kind::Real:
            if (value.is_number() || value.is_boolean())
                return json_to_sql(value);
            if (value.is_string()) {
                auto const& text = value.get_ref<std::string const&>();
                double number = 0;
                auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
                if (!text.empty() && error == std::errc() && end == text.data() + text.size() && std::isfinite(number))
                    return SqlValue(number);
            }
            return refuse();
        case Column::Kind::Text:
            // Beyond SQLite's integers: the digits as sent, not a rounded double.
            if (value.is_number_unsigned() && value.get<std::uint64_t>() > I64_MAX)
                return SqlValue(std::to_string(value.get<std::uint64_t>()));
            return json_to_sql(value);
        case Column::Kind::Other:
            break;
        }
        return json_to_sql(value);
    }

    // Columns whose value a person opens as a web page: only http and https addresses are kept.
    struct AddressColumn {
        std::string_view table;
        std::string_view column;
    };
    constexpr AddressColumn ADDRESS_COLUMNS[] = { { "bookmarks", "url" }, { "stickies", "url" } };

    bool holds_address(std::string_view table, std::string_view column)
    {
        return std::ranges::any_of(ADDRESS_COLUMNS, [&](auto const& entry) { return entry.table == table && entry.column == column; });
    }

    using StatementCache = std::map<std::string, sql::Statement, std::less<>>;

    // The statement for `sql`, bound to `values` and ready to step: from `statements` when given
    // (prepared once per page), else prepared into `fresh`.
    Result<sql::Statement*> bound_statement(sql::Connection& connection, std::string const& sql, std::vector<SqlValue> const& values,
        StatementCache* statements, sql::Statement& fresh)
    {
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
        return statement;
    }

    Result<void> run(sql::Connection& connection, std::string const& sql, std::vector<SqlValue> const& values, StatementCache* statements)
    {
        sql::Statement fresh;
        auto* statement = TV_TRY(bound_statement(connection, sql, values, statements, fresh));
        while (TV_TRY(statement->step())) { }
        return {};
    }

    Result<bool> row_exists(sql::Connection& connection, std::string_view table, std::string_view key_column, SqlValue const& key,
        StatementCache* statements)
    {
        sql::Statement fresh;
        auto* statement = TV_TRY(bound_statement(
            connection, fmt::format("SELECT 1 FROM \"{}\" WHERE \"{}\" = ?1", table, key_column), { key }, statements, fresh));
        auto found = TV_TRY(statement->step());
        statement->reset();
        return found;
    }

    // `statements`, when given, keeps prepared statements for the rest of a page. A payload for a
    // row that exists updates the members it carries, so the service can mend one field of a row;
    // a new row must carry every column the table cannot fill itself.
    Result<void> upsert_with(sql::Connection& connection, std::string_view table, std::string_view key_column,
        nlohmann::json const& payload, Columns const& columns, StatementCache* statements = nullptr)
    {
        bool imported = imported_entry(table, payload);
        bool calendar = table == "calendar_entries";
        std::vector<std::string> names;
        std::vector<SqlValue> values;
        std::optional<SqlValue> key;
        for (auto const& [name, value] : payload.items()) {
            auto column = columns.find(name);
            if (column == columns.end())
                continue;
            if (calendar && name.starts_with("prov_"))
                continue;
            // The mark that this device reminded of the entry: a copy from a device that has not
            // reminded (or a mark kept on a member's device only) must not make it remind again,
            // and nothing here ever clears the mark.
            if (calendar && name == "notified_at" && value.is_null())
                continue;
            SqlValue converted;
            if (imported && name == "sync_state") {
                converted = std::string("synced");
            } else if (holds_address(table, name) && value.is_string()) {
                auto address = http::web_address(value.get_ref<std::string const&>());
                if (!address)
                    return fail(fmt::format("`{}` refused - {}", name, address.error()));
                converted = std::move(*address);
            } else {
                converted = TV_TRY(value_for(value, column->second.kind, name));
            }
            // A contact of a workspace not here would be shown by no list: it waits (as a skipped
            // record, tried again) until its workspace has arrived.
            if (table == "contacts" && name == "workspace_id") {
                auto const* workspace = std::get_if<std::string>(&converted);
                if (!workspace)
                    return fail("`workspace_id` names no workspace");
                TV_TRY_VOID(bounds::names_workspace(connection, "workspace_id", *workspace));
            }
            if (name == key_column)
                key = converted;
            names.push_back(name);
            values.push_back(std::move(converted));
        }
        if (names.empty())
            return {};
        if (!key || std::holds_alternative<std::nullptr_t>(*key))
            return fail(fmt::format("the payload has no `{}`", key_column));
        if (table == "billing_rates" && !TV_TRY(settle_cell_twin(connection, payload)))
            return {};

        if (TV_TRY(row_exists(connection, table, key_column, *key, statements))) {
            std::vector<std::string> assignments;
            std::vector<std::string_view> assigned_names;
            std::vector<SqlValue> assigned;
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (names[i] == key_column)
                    continue;
                assignments.push_back(fmt::format("\"{}\" = ?{}", names[i], assigned.size() + 1));
                assigned_names.push_back(names[i]);
                assigned.push_back(values[i]);
            }
            if (assignments.empty())
                return {};
            // A row that already holds what the record carries is left alone: most pulled records
            // are this device's own pushes coming back, and rewriting one runs every trigger of
            // the table (search indexes, counts) for nothing, under the lock.
            std::vector<std::string> differs;
            for (std::size_t i = 0; i < assigned.size(); ++i)
                differs.push_back(fmt::format("\"{}\" IS NOT ?{}", assigned_names[i], i + 1));
            assigned.push_back(*key);
            return run(connection,
                fmt::format("UPDATE \"{}\" SET {} WHERE \"{}\" = ?{} AND ({})", table, fmt::join(assignments, ", "), key_column,
                    assigned.size(), fmt::join(differs, " OR ")),
                assigned, statements);
        }

        std::vector<std::string_view> missing;
        for (auto const& [name, column] : columns) {
            if (column.required && std::ranges::find(names, name) == names.end())
                missing.push_back(name);
        }
        if (!missing.empty())
            return fail(fmt::format("a new row needs `{}`", fmt::join(missing, "`, `")));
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
        return run(connection, sql, values, statements);
    }

    // One record of a page, written or deleted; a failure leaves nothing of it behind.
    Result<void> apply_one(sql::Connection& connection, SyncedTable const& entry, bool deleted, std::string const& id,
        nlohmann::json const& payload, std::map<std::string, Columns, std::less<>>& columns, StatementCache& statements)
    {
        TV_TRY_VOID(connection.exec("SAVEPOINT pulled_record"));
        Result<void> written = deleted
            ? connection.execute(fmt::format("DELETE FROM \"{}\" WHERE \"{}\" = ?1", entry.table, entry.key), id)
            : [&]() -> Result<void> {
            if (!payload.is_object())
                return {};
            auto found = columns.find(entry.table);
            if (found == columns.end())
                found = columns.emplace(std::string(entry.table), TV_TRY(columns_of(connection, entry.table))).first;
            return upsert_with(connection, entry.table, entry.key, payload, found->second, &statements);
        }();
        if (!written)
            (void)connection.exec("ROLLBACK TO pulled_record"); // the record's own error is what is kept and retried
        (void)connection.exec("RELEASE pulled_record");
        return written;
    }

    // A record that could not be applied waits in `sync_skipped` for later rounds, unless as many
    // wait already as are kept.
    void keep_for_retry(sql::Connection& connection, PullChange const& change, std::string const& error)
    {
        auto waiting = connection.query_i64("SELECT count(*) FROM sync_skipped");
        auto known = connection.query_i64("SELECT count(*) FROM sync_skipped WHERE collection = ?1 AND id = ?2", change.collection, change.id);
        if (!waiting || !known) {
            debug::logf("sync: {}:{} not kept for a retry - {}", change.collection, change.id, !waiting ? waiting.error() : known.error());
            return;
        }
        if (known->value_or(0) == 0 && waiting->value_or(0) >= static_cast<std::int64_t>(MAX_SKIPPED_KEPT)) {
            debug::logf("sync: {}:{} not kept for a retry - {} skipped records wait already", change.collection, change.id, MAX_SKIPPED_KEPT);
            return;
        }
        auto kept = [&]() -> Result<void> {
            auto statement = TV_TRY(connection.prepare(
                "INSERT INTO sync_skipped (collection, id, deleted, payload, updated_at, error) VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
                "ON CONFLICT(collection, id) DO UPDATE SET deleted = excluded.deleted, payload = excluded.payload, "
                "updated_at = excluded.updated_at, error = excluded.error"));
            TV_TRY_VOID(statement.bind_all(change.collection, change.id, change.deleted ? 1 : 0,
                change.payload.dump(-1, ' ', false, Json::error_handler_t::replace)));
            TV_TRY_VOID(change.updated_at ? statement.bind(5, *change.updated_at) : statement.bind(5, nullptr));
            TV_TRY_VOID(statement.bind(6, error));
            while (TV_TRY(statement.step())) { }
            return {};
        }();
        if (!kept)
            debug::logf("sync: {}:{} not kept for a retry - {}", change.collection, change.id, kept.error());
    }

    // A newer copy of the record arrived (or a local edit wins): the one waiting is out of date.
    void forget_skipped(sql::Connection& connection, std::string_view collection, std::string_view id)
    {
        // A stale skipped record is checked against the newer row when it is retried.
        (void)connection.execute("DELETE FROM sync_skipped WHERE collection = ?1 AND id = ?2", collection, id);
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

namespace {

    // An id as the person reads it: it came from outside and may be of any length.
    std::string shown_id(std::string_view id)
    {
        constexpr std::size_t SHOWN = 40;
        if (id.size() <= SHOWN)
            return std::string(id);
        auto cut = SHOWN;
        while (cut > 0 && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80)
            --cut;
        return std::string(id.substr(0, cut)) + "...";
    }

} // namespace

void report_refused(App& app, std::vector<std::string> const& refused)
{
    if (refused.empty())
        return;
    constexpr std::size_t LISTED = 3;
    std::string body;
    for (std::size_t i = 0; i < refused.size() && i < LISTED; ++i)
        body += (body.empty() ? "" : "\n") + refused[i];
    if (refused.size() > LISTED)
        body += fmt::format("\nand {} more", refused.size() - LISTED);
    auto title = refused.size() == 1 ? std::string("A change from another device was not taken")
                                     : fmt::format("{} changes from another device were not taken", refused.size());
    debug::logf("sync: told the person of {} refused record(s)", refused.size());
    app.emit("sync-refused", nlohmann::json { { "title", title }, { "records", refused } });
    alerts::alert(app, title, body, "alert");
}

namespace {

    // The schema cannot change inside one transaction, so each table's columns are read, and each
    // statement shape prepared, once per transaction; the next one (after the lock was given back,
    // perhaps to a sign-in that swapped the connection) prepares its own.
    struct PageStatements {
        std::map<std::string, Columns, std::less<>> columns;
        StatementCache statements;
    };

    // One record of a page, inside the caller's transaction with the change triggers quiet.
    void apply_change(sql::Connection& connection, PullChange const& change, KeptLocalLine line, PageStatements& prepared, PageOutcome& outcome)
    {
        auto entry = table_for(change.collection);
        if (!entry) {
            ++outcome.unknown;
            return;
        }
        if (local_edit_is_newer(connection, change.collection, change.id, change.updated_at)) {
            if (line == KeptLocalLine::Pull)
                debug::logf("sync: kept local {}:{} - an unsynced edit here is newer than the pulled copy", change.collection, change.id);
            else
                debug::logf("sync: backfill kept local {}:{} - an unsynced edit here is newer", change.collection, change.id);
            forget_skipped(connection, change.collection, change.id);
            ++outcome.kept_local;
            return;
        }
        auto rows_before = connection.total_changes();
        auto written = apply_one(connection, *entry, change.deleted, change.id, change.payload, prepared.columns, prepared.statements);
        if (!written) {
            debug::logf("sync: skipped {}:{} — {}", change.collection, change.id, written.error());
            keep_for_retry(connection, change, written.error());
            ++outcome.skipped;
            if (written.error().find("there is no workspace") == std::string::npos)
                outcome.refused.push_back(fmt::format("{} {}: {}", change.collection, shown_id(change.id), written.error()));
            return;
        }
        if (connection.total_changes() != rows_before)
            outcome.changed.insert(change.collection);
        forget_skipped(connection, change.collection, change.id);
        ++outcome.applied;
    }

    // A waiting reader woken as a slice ends runs within microseconds; this bounds the page's wait
    // for one that never comes to run.
    constexpr auto LET_IN_AT_MOST = std::chrono::milliseconds(100);

} // namespace

Result<PageOutcome> apply_page(sql::Connection& connection, PullResp const& page, KeptLocalLine line)
{
    PageOutcome outcome;
    PageStatements prepared;
    auto transaction = TV_TRY(sql::Transaction::begin(connection));
    // The tables' indexes written once for the page, not at each of its records.
    auto batch = TV_TRY(sql::Batch::begin(connection));
    {
        ApplyingScope quiet(connection);
        for (auto const& change : page.changes)
            apply_change(connection, change, line, prepared, outcome);
    }
    TV_TRY_VOID(batch.finish());
    TV_TRY_VOID(transaction.commit());
    return outcome;
}

namespace {

    // The records of a page from `next` on, up to a slice's bound, as one transaction under one
    // take of the lock; `next` moves past the records applied.
    Result<void> apply_slice(Clock const& clock, TrackedDb& db, PullResp const& page, PageTarget const& target, KeptLocalLine line,
        std::function<Result<void>(sql::Connection&)> const& finish, std::size_t& next, PageOutcome& outcome, sql::DeferredCost& deferred)
    {
        auto guard = TV_TRY(db.lock_or_error());
        // Checked under the lock, so no sign-in or sign-out comes between the check and the writes.
        if (guard.generation() != target.generation || (target.still_signed_in && !target.still_signed_in()))
            return fail(PAGE_TARGET_CHANGED);
        auto started = clock.steady_now();
        auto& connection = guard.connection();
        auto transaction = TV_TRY(sql::Transaction::begin(connection));
        // The tables' indexes written once for the slice, not at each of its records.
        auto batch = TV_TRY(sql::Batch::begin(connection));
        auto at = next;
        PageOutcome slice;
        {
            ApplyingScope quiet(connection);
            PageStatements prepared;
            while (at < page.changes.size() && at - next < PAGE_SLICE_ROWS) {
                apply_change(connection, page.changes[at++], line, prepared, slice);
                auto so_far = clock.steady_now() - started;
                if (so_far + deferred.expected(at - next, so_far) >= PAGE_SLICE_HOLD)
                    break;
            }
        }
        auto finishing = clock.steady_now();
        TV_TRY_VOID(batch.finish());
        deferred.measured(at - next, clock.steady_now() - finishing);
        if (at == page.changes.size() && finish)
            TV_TRY_VOID(finish(connection));
        TV_TRY_VOID(transaction.commit());
        // Counted once committed: a slice that failed is applied again by the next pull.
        next = at;
        outcome.applied += slice.applied;
        outcome.kept_local += slice.kept_local;
        outcome.unknown += slice.unknown;
        outcome.skipped += slice.skipped;
        std::ranges::move(slice.refused, std::back_inserter(outcome.refused));
        outcome.changed.merge(slice.changed);
        outcome.longest_hold = std::max(outcome.longest_hold, std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started));
        return {};
    }

} // namespace

Result<PageOutcome> apply_page_in_slices(Clock const& clock, TrackedDb& db, PullResp const& page, PageTarget const& target,
    KeptLocalLine line, std::function<Result<void>(sql::Connection&)> const& finish)
{
    PageOutcome outcome;
    std::size_t next = 0;
    sql::DeferredCost deferred;
    while (true) {
        // An empty page still has its one slice: its position is stored all the same.
        TV_TRY_VOID(apply_slice(clock, db, page, target, line, finish, next, outcome, deferred));
        if (next == page.changes.size())
            return outcome;
        db.let_waiters_in(LET_IN_AT_MOST);
    }
}

Result<RetryOutcome> retry_skipped(sql::Connection& connection)
{
    struct Waiting {
        std::string collection;
        std::string id;
        bool deleted;
        std::string payload;
        std::optional<std::int64_t> updated_at;
        std::int64_t attempts;
    };
    std::vector<Waiting> waiting;
    {
        auto query = TV_TRY(connection.prepare(
            "SELECT collection, id, deleted, payload, updated_at, attempts FROM sync_skipped ORDER BY rowid LIMIT ?1"));
        TV_TRY_VOID(query.bind(1, static_cast<std::int64_t>(RETRY_BATCH)));
        while (TV_TRY(query.step()))
            waiting.push_back({ query.column_text(0), query.column_text(1), query.column_i64(2) != 0, query.column_text(3),
                query.column_optional_i64(4), query.column_i64(5) });
    }
    RetryOutcome outcome;
    if (waiting.empty())
        return outcome;
    std::map<std::string, Columns, std::less<>> columns;
    StatementCache statements;
    auto transaction = TV_TRY(sql::Transaction::begin(connection));
    auto batch = TV_TRY(sql::Batch::begin(connection));
    {
        ApplyingScope quiet(connection);
        for (auto const& record : waiting) {
            auto entry = table_for(record.collection);
            if (!entry || local_edit_is_newer(connection, record.collection, record.id, record.updated_at)) {
                forget_skipped(connection, record.collection, record.id);
                continue;
            }
            auto payload = text::parse_json(record.payload);
            auto written = apply_one(connection, *entry, record.deleted, record.id, payload, columns, statements);
            if (written) {
                debug::logf("sync: applied {}:{} on a later try", record.collection, record.id);
                forget_skipped(connection, record.collection, record.id);
                ++outcome.applied;
                continue;
            }
            if (record.attempts + 1 >= static_cast<std::int64_t>(MAX_RETRIES)) {
                debug::logf("sync: gave up on {}:{} after {} tries — {}", record.collection, record.id, MAX_RETRIES, written.error());
                forget_skipped(connection, record.collection, record.id);
                ++outcome.given_up;
                continue;
            }
            // Not counted, the record is only tried once more than the limit says.
            (void)connection.execute("UPDATE sync_skipped SET attempts = attempts + 1, error = ?3 WHERE collection = ?1 AND id = ?2",
                record.collection, record.id, written.error());
            ++outcome.waiting;
        }
    }
    TV_TRY_VOID(batch.finish());
    TV_TRY_VOID(transaction.commit());
    return outcome;
}

} // namespace tovelin::sync
