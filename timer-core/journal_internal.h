#pragma once

#include "journal.h"
#include "journal_sql.h"

#include <sqlite3.h>

// What the journal's sources share: preparing statements on its connection and reading rows.
namespace tovelin::timer_core {

namespace detail {

inline Result<Statement> prepare(sqlite3* db, std::string const& sql)
{
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    std::unique_ptr<sqlite3_stmt, StatementDeleter> handle(raw);
    if (rc != SQLITE_OK)
        return std::unexpected(std::string(sqlite3_errmsg(db)));
    return Statement(std::move(handle), db);
}

// The twelve Segment columns, in the order row_to_segment reads them.
inline constexpr char const* SEGMENT_COLUMNS = "id, workspace_id, category_id, started_at_unix, duration_seconds, closed, close_reason, "
                                                "synced, note, account, invoice_id, project_id";
// The eleven IntegrityEvent columns, held once and inserted into each SELECT.
inline constexpr char const* EVENT_COLUMNS = "id, at_unix, kind, cause, workspace_id, from_unix, to_unix, seconds, detail, account, prompt";

inline Result<Segment> row_to_segment(Statement const& row)
{
    Segment segment;
    segment.id = TC_TRY(row.text(0));
    segment.workspace_id = TC_TRY(row.text(1));
    segment.category_id = TC_TRY(row.text(2));
    segment.started_at_unix = TC_TRY(row.integer(3));
    segment.duration_seconds = TC_TRY(row.integer(4));
    segment.closed = TC_TRY(row.integer(5)) != 0;
    segment.close_reason = TC_TRY(row.optional_text(6));
    segment.synced = TC_TRY(row.integer(7)) != 0;
    segment.note = TC_TRY(row.optional_text(8));
    segment.account = TC_TRY(row.optional_text(9));
    segment.invoice_id = TC_TRY(row.optional_text(10));
    segment.project_id = TC_TRY(row.optional_text(11));
    return segment;
}

inline Result<IntegrityEvent> row_to_event(Statement const& row)
{
    IntegrityEvent event;
    event.id = TC_TRY(row.text(0));
    event.at_unix = TC_TRY(row.integer(1));
    event.kind = TC_TRY(row.text(2));
    event.cause = TC_TRY(row.text(3));
    event.workspace_id = TC_TRY(row.optional_text(4));
    event.from_unix = TC_TRY(row.integer(5));
    event.to_unix = TC_TRY(row.integer(6));
    event.seconds = TC_TRY(row.integer(7));
    event.detail = TC_TRY(row.optional_text(8));
    event.account = TC_TRY(row.optional_text(9));
    event.prompt = TC_TRY(row.optional_text(10));
    return event;
}

// "?,?,?" with one placeholder per value, numbered from `first`.
inline std::string placeholders(std::size_t count, int first)
{
    std::string list;
    for (std::size_t i = 0; i < count; ++i)
        list += (i ? ",?" : "?") + std::to_string(first + static_cast<int>(i));
    return list;
}

// The close reasons of entries the timer itself recorded, as an SQL list: 'user','displaced',...
// Where a new entry may start is decided over those entries; the index that answers it carries
// the same list, so both are built from here.
std::string const& recorded_reasons_sql();

} // namespace detail

template<typename... Args>
Result<int> Journal::run(std::string const& sql, Args const&... args)
{
    auto statement = TC_TRY(detail::prepare(m_db.get(), sql));
    TC_TRY_VOID(statement.bind_all(args...));
    while (TC_TRY(statement.step())) { }
    return sqlite3_changes(m_db.get());
}

template<typename... Args>
Result<std::vector<Segment>> Journal::select_segments(std::string const& sql, Args const&... args)
{
    auto statement = TC_TRY(detail::prepare(m_db.get(), sql));
    TC_TRY_VOID(statement.bind_all(args...));
    std::vector<Segment> rows;
    while (TC_TRY(statement.step()))
        rows.push_back(TC_TRY(detail::row_to_segment(statement)));
    return rows;
}

template<typename... Args>
Result<std::vector<IntegrityEvent>> Journal::select_events(std::string const& sql, Args const&... args)
{
    auto statement = TC_TRY(detail::prepare(m_db.get(), sql));
    TC_TRY_VOID(statement.bind_all(args...));
    std::vector<IntegrityEvent> rows;
    while (TC_TRY(statement.step()))
        rows.push_back(TC_TRY(detail::row_to_event(statement)));
    return rows;
}

} // namespace tovelin::timer_core
