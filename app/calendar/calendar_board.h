#pragma once

#include "calendar/calendar_projects.h"

// A project's board: its columns (rows of `calendar_statuses`), the board listing and card moves.
namespace tovelin::calendar {

struct Status {
    std::string id;
    std::string project_id;
    std::string name;
    std::int64_t sort_order { 0 };
    bool is_done { false };
    OptText colour;
};

[[nodiscard]] nlohmann::json to_json(Status const&);

// Reads id, project_id, name, sort_order, is_done, colour in that order.
[[nodiscard]] Result<Status> row_to_status(sql::Statement&);

// Whether the name, lower-cased, holds one of the words that mark a done column.
[[nodiscard]] bool names_done(std::string_view name);
// Whether the name, lower-cased, holds one of the words that mark work in progress.
[[nodiscard]] bool names_in_progress(std::string_view name);

struct StatusRef {
    std::string id;
    std::string name;
};
// The column a task moves into when work on it starts: the first not-done column of its project
// named as in progress, else the second not-done column; none when there is neither. Never fails.
[[nodiscard]] std::optional<StatusRef> in_progress_status_for(sql::Connection&, std::string_view entry_id);

[[nodiscard]] Result<Status> create_status(App&, std::string const& project_id, std::string const& name);
[[nodiscard]] Result<void> update_status(
    App&, std::string const& id, OptText const& name, std::optional<bool> const& is_done, OptText const& colour);
[[nodiscard]] Result<void> delete_status(App&, std::string const& id, OptText const& reassign_to);
[[nodiscard]] Result<void> reorder_statuses(App&, std::vector<std::string> const& ordered_ids);

struct BoardData {
    Project project;
    std::vector<Status> statuses;
    std::vector<CalendarEntry> cards;
};
[[nodiscard]] nlohmann::ordered_json to_json(BoardData const&);

[[nodiscard]] Result<BoardData> list_board(App&, std::string const& project_id);
[[nodiscard]] Result<void> move_card(App&, std::string const& entry_id, std::string const& status_id, std::optional<double> const& sort_order);

} // namespace tovelin::calendar
