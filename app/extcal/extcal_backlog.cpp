#include "extcal/extcal_backlog.h"

#include "extcal/extcal_links.h"

namespace tovelin::extcal {

namespace {

    // The rows the write-back counts as authored here; also the export reader's condition, so
    // that settling and exporting agree on which rows are "ours". ?2 account, ?3 own-workspace
    // flag, ?4 link provider, ?5 bound calendar.
    constexpr char const* AUTHORED_ROW = "((external_id IS NULL"
                                         " AND (created_by = ?2 OR (created_by IS NULL AND ?3 = 1)))"
                                         " OR (external_origin IS 'local' AND external_provider IS ?4"
                                         " AND external_calendar_id IS ?5"
                                         " AND (attendee_emails IS NULL OR attendee_emails = '[]')))";

    // Runs one statement; the rows it changed, 0 when it failed.
    template<typename... Args>
    std::uint64_t changed_rows(sql::Connection& connection, std::string const& sql, Args const&... args)
    {
        if (!connection.execute(sql, args...))
            return 0;
        return static_cast<std::uint64_t>(connection.changes());
    }

    // Keeps the calendar's own triggers from marking rows dirty again or queuing tombstones while
    // the engine writes.
    class Applying {
    public:
        explicit Applying(sql::Connection& connection)
            : m_connection(connection)
        {
            // Without the flag the backlog's writes would be queued for the calendar again, as before the flag existed.
            (void)m_connection.exec("UPDATE extcal_ctl SET applying = 1 WHERE id = 1");
        }
        // A flag left set is reset by the next applying scope.
        ~Applying() { (void)m_connection.exec("UPDATE extcal_ctl SET applying = 0 WHERE id = 1"); }
        Applying(Applying const&) = delete;
        Applying& operator=(Applying const&) = delete;

    private:
        sql::Connection& m_connection;
    };

} // namespace

std::uint64_t settle_authored_backlog(sql::Connection& connection, std::string const& workspace_id, std::optional<std::string> const& account,
    bool workspace_is_own)
{
    auto provider = field(connection, workspace_id, "provider");
    auto calendar = field(connection, workspace_id, "calendar_id");
    Applying applying(connection);
    auto settled = changed_rows(connection,
        std::string("UPDATE calendar_entries SET sync_state = 'synced' WHERE workspace_id = ?1 AND sync_state = 'dirty' AND ") + AUTHORED_ROW,
        workspace_id, account, workspace_is_own ? 1 : 0, provider, calendar);
    auto dropped = changed_rows(connection, "DELETE FROM extcal_tombstones WHERE workspace_id = ?1 AND origin IS 'local'", workspace_id);
    return settled + dropped;
}

std::uint64_t drop_consented_queue(sql::Connection& connection, std::string const& workspace_id)
{
    Applying applying(connection);
    auto changes = changed_rows(connection, "DELETE FROM extcal_writeback WHERE workspace_id = ?1", workspace_id);
    auto deletes = changed_rows(connection, "DELETE FROM extcal_tombstones WHERE workspace_id = ?1 AND origin IS 'provider'", workspace_id);
    return changes + deletes;
}

} // namespace tovelin::extcal
