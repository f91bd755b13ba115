#include "time/time_entry_list.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "sync/cloud_runtime.h"
#include "sync/sync_session.h"
#include "time/timer_billing.h"

#include <algorithm>
#include <map>
#include <utility>

namespace tovelin::time::timesheet {

namespace {

    using Ordered = nlohmann::ordered_json;

    template<typename T>
    Ordered or_null(std::optional<T> const& value)
    {
        return value ? Ordered(*value) : Ordered(nullptr);
    }

} // namespace

Result<std::vector<TimeEntry>> list_time_entries(
    App& app, timer::TimerManager& manager, std::string const& workspace_id, std::int64_t from_unix, std::int64_t to_unix)
{
    // The timer lock is taken and released inside, before the database lock below.
    auto segments = TV_TRY(timer::read_segments(manager, workspace_id, from_unix, to_unix));
    if (auto role = sync::member_role_of(app, workspace_id); role && *role != "owner" && *role != "admin") {
        // A member sees their own time and time that records nobody, never a teammate's.
        auto me = sync::current_account(app);
        std::erase_if(segments, [&](timer_core::Segment const& s) { return s.account && s.account != me; });
    }
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("database is not open");
    // Every category, deleted ones included, so that past time keeps its category's name.
    std::map<std::string, std::pair<std::string, bool>> categories;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto statement = TV_TRY(guard->prepare("SELECT id, name, chargeable FROM categories"));
        while (TV_TRY(statement.step())) {
            if (statement.column_is_null(0) || statement.column_is_null(1) || statement.column_type(2) != sql::ColumnType::Integer)
                continue;
            categories[statement.column_text(0)] = { statement.column_text(1), statement.column_i64(2) != 0 };
        }
    }
    std::vector<TimeEntry> out;
    out.reserve(segments.size());
    for (auto& s : segments) {
        auto found = categories.find(s.category_id);
        bool known = found != categories.end();
        TimeEntry entry { std::move(s.id), s.category_id, known ? found->second.first : std::string(UNCATEGORISED), known && found->second.second,
            s.started_at_unix, s.duration_seconds, s.closed, std::move(s.note), std::move(s.account), std::move(s.invoice_id),
            std::move(s.project_id) };
        out.push_back(std::move(entry));
    }
    return out;
}

nlohmann::ordered_json to_json(TimeEntry const& entry)
{
    Ordered out;
    out["id"] = entry.id;
    out["categoryId"] = entry.category_id;
    out["categoryName"] = entry.category_name;
    out["chargeable"] = entry.chargeable;
    out["startedAtUnix"] = entry.started_at_unix;
    out["durationSeconds"] = entry.duration_seconds;
    out["closed"] = entry.closed;
    out["note"] = or_null(entry.note);
    out["account"] = or_null(entry.account);
    out["invoiceId"] = or_null(entry.invoice_id);
    out["projectId"] = or_null(entry.project_id);
    return out;
}

void register_entry_list_commands(commands::Registry& registry)
{
    registry.add_text("list_time_entries", [](commands::Call& call) -> Result<commands::JsonText> {
        auto* manager = TV_TRY(call.state<timer::TimerManager>("timer"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto start = TV_TRY(call.required<std::int64_t>("startUnix"));
        auto end = TV_TRY(call.required<std::int64_t>("endUnix"));
        // Without a limit every entry, oldest first, as always; with one, a page of them newest first.
        auto limit = TV_TRY(call.optional<std::int64_t>("limit"));
        auto offset = TV_TRY(call.optional<std::int64_t>("offset")).value_or(0);
        if (limit && (*limit < 1 || offset < 0))
            return fail(call.shape_message("limit", "a page needs a limit above 0 and an offset of 0 or more"));
        auto entries = TV_TRY(list_time_entries(call.app(), *manager, workspace, start, end));
        auto answer = Ordered::array();
        if (!limit) {
            for (auto const& entry : entries)
                answer.push_back(to_json(entry));
            return commands::JsonText { answer.dump(-1, ' ', false, Ordered::error_handler_t::replace) };
        }
        // Entries that start together by id, so that the pages of one list never overlap.
        std::ranges::sort(entries, [](TimeEntry const& a, TimeEntry const& b) {
            return a.started_at_unix != b.started_at_unix ? a.started_at_unix > b.started_at_unix : a.id < b.id;
        });
        std::int64_t worked = 0;
        for (auto const& entry : entries)
            worked += std::max<std::int64_t>(0, entry.duration_seconds);
        auto total = static_cast<std::int64_t>(entries.size());
        for (auto i = std::min(offset, total); i < std::min(total, std::min(offset, total) + *limit); ++i)
            answer.push_back(to_json(entries[static_cast<std::size_t>(i)]));
        Ordered page;
        page["rows"] = std::move(answer);
        page["total"] = total;
        page["workedSeconds"] = worked;
        return commands::JsonText { page.dump(-1, ' ', false, Ordered::error_handler_t::replace) };
    });
}

} // namespace tovelin::time::timesheet
