#include "time/time_entry_list.h"

#include "core/db_handle.h"
#include "sync/cloud_runtime.h"
#include "sync/sync_session.h"

#include <map>
#include <utility>

namespace tovelin::timesheet {

Result<std::vector<TimeEntry>> list_time_entries(
    App& app, timer::TimerManager& manager, std::string const& workspace_id, std::int64_t from_unix, std::int64_t to_unix)
{
    std::vector<timer_core::Segment> segments;
    {
        auto inner = timer::guard(manager);
        timer::tick_locked(*inner);
        segments = TV_TRY(inner->journal.segments_in_range(workspace_id, from_unix, to_unix));
    }
    if (auto role = sync::member_role_of(app, workspace_id); role && *role != "owner" && *role != "admin") {
        auto me = sync::current_account(app);
        std::erase_if(segments, [&](timer_core::Segment const& s) { return !me || s.account != me; });
    }
    auto* state = app.try_state<workspace_store::DbState>();
    if (!state)
        return fail("database is not open");
    std::map<std::string, std::pair<std::string, bool>> categories;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto statement = TV_TRY(guard->prepare("SELECT id, name, chargeable FROM categories"));
        while (TV_TRY(statement.step()))
            categories[statement.column_text(0)] = { statement.column_text(1), statement.column_i64(2) != 0 };
    }
    std::vector<TimeEntry> out;
    out.reserve(segments.size());
    for (auto& s : segments) {
        auto found = categories.find(s.category_id);
        TimeEntry entry { std::move(s.id), s.category_id, found != categories.end() ? found->second.first : std::string(),
            found != categories.end() && found->second.second, s.started_at_unix, s.duration_seconds, s.closed, std::move(s.note),
            std::move(s.account), std::move(s.invoice_id), std::move(s.project_id) };
        out.push_back(std::move(entry));
    }
    return out;
}

} // namespace tovelin::timesheet
