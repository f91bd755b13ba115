#include "sync/cloud_push.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/text_json.h"
#include "sync/cloud_backfill.h"
#include "sync/cloud_replies.h"
#include "sync/cloud_runtime.h"
#include "sync/cloud_tables.h"
#include "sync/sync.h"
#include "sync/sync_api.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <vector>

namespace tovelin::sync {

namespace {

    using Json = nlohmann::json;

    constexpr char const* BATCH_QUERY
        = "SELECT collection, id, updated_at, CAST(strftime('%s', updated_at) AS INTEGER), deleted, workspace_id, revision "
          "FROM sync_outbox WHERE push_last_unix IS NULL OR push_last_unix <= CAST(strftime('%s', 'now') AS INTEGER) - "
          "CASE WHEN push_attempts < 20 THEN 60 ELSE 3600 END ORDER BY updated_at LIMIT 500";
    constexpr std::size_t SAMPLE_LIMIT = 8;

    struct Outbox {
        std::string collection;
        std::string id;
        std::string updated_at;
        std::int64_t change_ms { 0 };
        bool deleted { false };
        std::optional<std::string> workspace_id;
        std::int64_t revision { 0 };
    };

    struct SentRow {
        std::string collection;
        std::string id;
        std::string updated_at;
        std::int64_t revision { 0 };
    };

    struct Batch {
        Json changes = Json::array();
        std::vector<SentRow> sent;
        std::size_t read { 0 };
    };

    RefusalsReported& notified_of(App& app) { return of(app).refusals_reported(); }

    Result<Outbox> read_outbox(sql::Statement const& row)
    {
        Outbox record;
        if (row.column_type(0) != sql::ColumnType::Text)
            return fail(row.column_type_error(0));
        if (row.column_type(1) != sql::ColumnType::Text)
            return fail(row.column_type_error(1));
        if (row.column_type(2) != sql::ColumnType::Text)
            return fail(row.column_type_error(2));
        if (row.column_type(3) != sql::ColumnType::Integer)
            return fail(row.column_type_error(3));
        record.collection = row.column_text(0);
        record.id = row.column_text(1);
        record.updated_at = row.column_text(2);
        record.change_ms = row.column_i64(3) * 1000;
        record.deleted = row.column_i64(4) != 0;
        record.workspace_id = row.column_optional_text(5);
        record.revision = row.column_i64(6);
        return record;
    }

    Json column_value(sql::Statement const& row, int column)
    {
        switch (row.column_type(column)) {
        case sql::ColumnType::Null:
        case sql::ColumnType::Blob:
            return nullptr;
        case sql::ColumnType::Integer:
            return row.column_i64(column);
        case sql::ColumnType::Float: {
            double value = row.column_double(column);
            return std::isinf(value) ? Json(nullptr) : Json(value);
        }
        case sql::ColumnType::Text:
            return row.column_text(column);
        }
        return nullptr;
    }

    Result<sql::Statement> prepare_payload(sql::Connection& connection, std::string_view table, std::string_view key_column)
    {
        // Names come from the fixed collection list, never from outside.
        return connection.prepare(fmt::format("SELECT * FROM \"{}\" WHERE \"{}\" = ?1", table, key_column));
    }

    Result<std::optional<Json>> read_payload(sql::Statement& query, std::string_view table, std::string_view id)
    {
        query.reset();
        TV_TRY_VOID(query.bind(1, id));
        if (!TV_TRY(query.step()))
            return std::optional<Json> {};
        Json payload = Json::object();
        bool calendar = table == "calendar_entries";
        for (int column = 0; column < query.column_count(); ++column) {
            auto name = query.column_name(column);
            if (calendar && name.starts_with("prov_"))
                continue;
            payload[name] = column_value(query, column);
        }
        query.reset();
        return std::optional<Json>(std::move(payload));
    }

    Result<Batch> build_batch(DbState& db)
    {
        auto guard = TV_TRY(db.db.lock_or_error());
        auto& connection = guard.connection();
        // A backfill part way has queued some of the rows older than syncing here, stamped now. A
        // row of the rest, written meanwhile and sent, would be queued again by a later slice and
        // stamped after an edit another device made of it since: that device would take this
        // device's older copy over its own. So none of it goes before all is queued.
        if (TV_TRY(backfill_part_way(connection))) {
            debug::log("sync: push held - the upload backfill is part way");
            return Batch {};
        }
        std::vector<Outbox> records;
        {
            auto query = TV_TRY(connection.prepare(BATCH_QUERY));
            while (TV_TRY(query.step()))
                records.push_back(TV_TRY(read_outbox(query)));
        }
        Batch batch;
        batch.read = records.size();
        // One statement a table for the whole batch: preparing one a row cost more than reading it.
        std::map<std::string, sql::Statement, std::less<>> payload_queries;
        for (auto& record : records) {
            std::optional<Json> payload;
            bool deleted = record.deleted;
            if (!deleted) {
                auto entry = table_for(record.collection);
                if (!entry)
                    continue; // a collection this build does not know stays queued
                auto query = payload_queries.find(entry->table);
                if (query == payload_queries.end())
                    query = payload_queries.emplace(entry->table, TV_TRY(prepare_payload(connection, entry->table, entry->key))).first;
                payload = TV_TRY(read_payload(query->second, entry->table, record.id));
                if (!payload)
                    deleted = true; // the row is gone: the server learns it as a deletion
            }
            Json workspace = record.workspace_id ? Json(*record.workspace_id) : Json(nullptr);
            if (record.collection == "workspaces") {
                workspace = record.id;
            } else if (!deleted) {
                auto found = payload->find("workspace_id");
                if (found != payload->end() && found->is_string())
                    workspace = *found;
            }
            Json change = Json::object();
            change["collection"] = record.collection;
            change["deleted"] = deleted;
            change["id"] = record.id;
            change["payload"] = deleted ? Json(nullptr) : std::move(*payload);
            change["updatedAt"] = record.change_ms;
            change["workspaceId"] = std::move(workspace);
            batch.changes.push_back(std::move(change));
            batch.sent.push_back({ record.collection, record.id, record.updated_at, record.revision });
        }
        return batch;
    }

    void log_summary(Json const& changes)
    {
        if (changes.size() <= 24)
            return;
        std::map<std::string, std::size_t> counts;
        for (auto const& change : changes)
            ++counts[change["collection"].get<std::string>()];
        std::vector<std::string> parts;
        for (auto const& [collection, count] : counts)
            parts.push_back(fmt::format("{} {}", collection, count));
        debug::logf("sync: pushing {} records in one batch ({})", changes.size(), fmt::join(parts, ", "));
    }

    std::string member_text(Json const& element, char const* key)
    {
        if (element.is_object()) {
            auto found = element.find(key);
            if (found != element.end() && found->is_string())
                return found->get<std::string>();
        }
        return "?";
    }

    std::string rate_sample(DbState& db, std::string const& id)
    {
        auto guard = db.db.lock_or_error();
        if (!guard)
            return id;
        auto query = guard->connection().prepare(
            "SELECT workspace_id, COALESCE(person_id, 'local'), effective_from FROM billing_rates WHERE id = ?1");
        if (query && query->bind(1, id) &&
            [&] {
                auto row = query->step();
                return row && *row;
            }()
            && query->column_type(0) == sql::ColumnType::Text && query->column_type(1) == sql::ColumnType::Text
            && query->column_type(2) == sql::ColumnType::Text)
            return fmt::format("{} ws={} person={} from={}", id, query->column_text(0), query->column_text(1), query->column_text(2));
        return fmt::format("{} (no local row)", id);
    }

    // Logs every refusal, and reports to the front end the ones not reported before in this run.
    void report_refusals(App& app, DbState& db, Json const& reply)
    {
        if (!reply.is_object())
            return;
        auto rejected = reply.find("rejected");
        if (rejected == reply.end() || !rejected->is_array() || rejected->empty())
            return;
        std::map<std::pair<std::string, std::string>, std::pair<std::size_t, std::vector<std::string>>> report;
        for (auto const& element : *rejected) {
            auto collection = member_text(element, "collection");
            auto id = member_text(element, "id");
            auto reason = member_text(element, "reason");
            debug::logf("sync: REJECTED {} {} — {}", collection, id, reason);
            auto key = collection + ":" + id;
            {
                auto& notified = notified_of(app);
                std::lock_guard lock(notified.mutex);
                if (std::find(notified.keys.begin(), notified.keys.end(), key) != notified.keys.end())
                    continue;
                notified.keys.push_back(key);
            }
            auto& [count, samples] = report[{ collection, reason }];
            ++count;
            if (samples.size() < SAMPLE_LIMIT)
                samples.push_back(collection == "billing_rates" ? rate_sample(db, id) : id);
        }
        if (!report.empty()) {
            auto items = Json::array();
            for (auto const& [pair, entry] : report)
                items.push_back(
                    Json { { "collection", pair.first }, { "count", entry.first }, { "ids", entry.second }, { "reason", pair.second } });
            app.emit("sync-rejected-telemetry", Json { { "items", items } });
        }
        app.emit("sync-rejected", rejected->size());
    }

    // The row's attempts after counting this one, or none when it is no longer queued (or the
    // write failed, which leaves it as it was).
    std::optional<std::int64_t> counted_attempts(sql::Statement& statement, SentRow const& row)
    {
        statement.reset();
        std::optional<std::int64_t> attempts;
        if (statement.bind_all(row.collection, row.id)) {
            if (auto stepped = statement.step(); stepped && *stepped)
                attempts = statement.column_i64(0);
        }
        // Finished now, so the transaction can commit with the statement kept for the next row.
        statement.reset();
        return attempts;
    }

    // Removes the sent rows that did not change meanwhile; the rows the reply says may go through
    // later are kept with their attempt counted.
    Result<void> settle(DbState& db, std::vector<SentRow> const& sent, Json const& reply)
    {
        std::set<std::pair<std::string, std::string>> retry;
        for (auto const& [id, reason] : refused_for_retry(reply))
            retry.insert({ "time_segments", id });
        // A row refused because its workspace or the membership has not reached the cloud yet
        // would be lost if it left the queue: it stays, tried again after a pause.
        if (reply.is_object()) {
            if (auto rejected = reply.find("rejected"); rejected != reply.end() && rejected->is_array()) {
                for (auto const& element : *rejected) {
                    auto reason = member_text(element, "reason");
                    if (reason == "no_write_permission" || reason == "not_a_member")
                        retry.insert({ member_text(element, "collection"), member_text(element, "id") });
                }
            }
        }
        auto guard = TV_TRY(db.db.lock_or_error());
        auto& connection = guard.connection();
        // One transaction with two statements prepared once: a commit and a prepare a row held the
        // lock for a quarter of a second a batch. The statements are made after the transaction,
        // so they are finished before a rollback.
        auto transaction = TV_TRY(sql::Transaction::begin(connection));
        auto count_attempt = TV_TRY(connection.prepare("UPDATE sync_outbox SET push_attempts = push_attempts + 1, "
                                                       "push_last_unix = CAST(strftime('%s', 'now') AS INTEGER) WHERE collection = ?1 AND id = ?2 "
                                                       "RETURNING push_attempts"));
        auto remove_sent = TV_TRY(connection.prepare("DELETE FROM sync_outbox WHERE collection = ?1 AND id = ?2 AND updated_at = ?3 AND revision = ?4"));
        for (auto const& row : sent) {
            if (retry.contains({ row.collection, row.id })) {
                auto attempts = counted_attempts(count_attempt, row);
                if (attempts == 1)
                    debug::logf("sync: {} {} refused by the cloud - kept for another try (the Workspace or membership may not have reached "
                                "the cloud yet)",
                        row.collection, row.id);
                else if (attempts == 20)
                    debug::logf("sync: {} {} refused 20 times - kept, now tried once an hour", row.collection, row.id);
                continue;
            }
            remove_sent.reset();
            // An accepted row left in the queue is only sent again, with the same revision, next round.
            if (remove_sent.bind_all(row.collection, row.id, row.updated_at, row.revision))
                (void)remove_sent.step();
        }
        return transaction.commit();
    }

} // namespace

Result<std::optional<nlohmann::json>> row_payload(
    sql::Connection& connection, std::string_view table, std::string_view key_column, std::string_view id)
{
    auto query = TV_TRY(prepare_payload(connection, table, key_column));
    return read_payload(query, table, id);
}

Result<std::uint64_t> sync_push(App& app, DbState& db, SyncSession& session)
{
    auto token = current_token(session);
    if (!token)
        return 0;
    std::uint64_t total = 0;
    auto url = base_url(app, Service::Api) + "/v1/sync/push";
    while (true) {
        auto batch = TV_TRY(build_batch(db));
        if (batch.changes.empty())
            return total;
        log_summary(batch.changes);
        http::Request request;
        request.method = "POST";
        add_session_token(request, *token);
        request.stop = round_stop(app);
        // Text that is not UTF-8 goes out with U+FFFD in its place.
        request.body = Json { { "changes", batch.changes } }.dump(-1, ' ', false, Json::error_handler_t::replace);
        auto reply = send(app, Service::Api, "/v1/sync/push", std::move(request));
        if (!reply) {
            debug::logf("sync: push transport failure — {}", reply.error().text);
            return fail(fmt::format("error sending request for url ({})", url));
        }
        if (reply->status == 426)
            return fail("upgrade426: push rejected (version below server minimum)");
        if (reply->status == 401)
            return fail("auth401: push rejected (session expired)");
        if (reply->status < 200 || reply->status > 299)
            return fail(fmt::format("push failed: HTTP {}", reply->status));
        auto parsed = text::parse_json(reply->body);
        if (parsed.is_discarded())
            parsed = nullptr;
        report_refusals(app, db, parsed);
        TV_TRY_VOID(settle(db, batch.sent, parsed));
        total += batch.changes.size();
        if (batch.read != static_cast<std::size_t>(PUSH_BATCH))
            return total;
    }
}

} // namespace tovelin::sync
