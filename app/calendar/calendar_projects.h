#pragma once

#include "calendar/calendar_entries.h"
#include "core/commands.h"

// Projects: a named group of tasks with billing terms and a board of columns, in one workspace or
// personal (no workspace).
namespace tovelin::calendar {

struct Project {
    std::string id;
    OptText workspace_id;
    std::string name;
    OptText description;
    std::string colour;
    OptText lead_user_id;
    OptText start_date;
    OptText due_date;
    std::string status;
    std::int64_t priority { 1 };
    std::string billing_type;
    std::optional<double> fee_amount;
    std::optional<double> budget_amount;
    OptText currency;
    double sort_order { 0 };
    bool archived { false };
};

[[nodiscard]] nlohmann::json to_json(Project const&);

// What the front end sends to create or edit a project; every key but `name` may be left out.
struct ProjectInput {
    OptText workspace_id;
    std::string name;
    OptText description;
    OptText colour;
    OptText lead_user_id;
    OptText start_date;
    OptText due_date;
    OptText status;
    OptInt priority;
    OptText billing_type;
    std::optional<double> fee_amount;
    std::optional<double> budget_amount;
    OptText currency;
};

// Reads the object (or the positional array of 13); the refusal names the key or the length.
[[nodiscard]] Result<ProjectInput> parse_project_input(nlohmann::json const& input);

// The columns every project read selects, in the order row_to_project maps them.
extern char const* const PROJECT_COLS;

[[nodiscard]] Result<Project> row_to_project(sql::Statement&);
// "Query returned no rows" for an id without a row.
[[nodiscard]] Result<Project> fetch_project(sql::Connection&, std::string_view id);

[[nodiscard]] Result<Project> create_project(App&, ProjectInput const&);
[[nodiscard]] Result<Project> update_project(App&, std::string const& id, ProjectInput const&);
[[nodiscard]] Result<void> archive_project(App&, std::string const& id, bool archived);
[[nodiscard]] Result<void> delete_project(App&, std::string const& id);
[[nodiscard]] Result<std::vector<Project>> list_projects(App&, OptText const& workspace_id, bool include_archived);

// Registers the commands of projects, board columns, the board, colour tags and task time.
void register_project_commands(commands::Registry& registry);

} // namespace tovelin::calendar
