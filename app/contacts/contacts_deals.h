#pragma once

#include "contacts/contacts_store.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The deals pipeline of a workspace, with the follow-up task each open deal keeps in the calendar.
namespace tovelin::contacts {

struct Deal {
    std::string id;
    std::string workspace_id;
    std::string title;
    OptText contact_id, company;
    std::optional<std::int64_t> value_minor;
    OptText currency;
    std::string stage;
    std::int64_t stage_changed_at { 0 };
    OptText next_step, next_step_date, source, notes, lost_reason, client_workspace_id;
    std::int64_t updated_at { 0 };
    OptText assignee, value_cadence;
};

struct DealInput {
    OptText id;
    std::string workspace_id;
    std::string title;
    OptText contact_id, company;
    std::optional<std::int64_t> value_minor;
    OptText currency;
    std::string stage;
    OptText next_step, next_step_date, source, notes, lost_reason, client_workspace_id, assignee, value_cadence;
};

// The 18 columns every read of a deal selects, in the order row_deal reads them.
inline constexpr char const* DEAL_COLUMNS = "id, workspace_id, title, contact_id, company, value_minor, currency, stage, stage_changed_at, "
                                            "next_step, next_step_date, source, notes, lost_reason, client_workspace_id, updated_at, assignee, "
                                            "value_cadence";

[[nodiscard]] Result<Deal> row_deal(sql::Statement const& row);
[[nodiscard]] nlohmann::ordered_json to_json(Deal const&);
// The reader's description of a bad shape, as the command layer words it.
[[nodiscard]] Result<DealInput> parse_deal_input(nlohmann::json const& value);

[[nodiscard]] bool is_open_stage(std::string_view stage);
[[nodiscard]] Result<std::vector<Deal>> deals_list(DbState&, std::string const& workspace_id);

// One stage's column of the board: how many deals it holds, its one-off and monthly totals over
// all of them (in minor units), and one page of its cards, newest in the stage first.
struct DealColumn {
    std::string stage;
    std::int64_t total { 0 };
    std::int64_t once_minor { 0 };
    std::int64_t monthly_minor { 0 };
    std::int64_t offset { 0 };
    std::vector<Deal> deals;
};

// What the pipeline screen shows without every deal: the columns (every stage, or the one asked
// for), the currencies the workspace's deals use (for the totals' currency) and the next action.
struct DealBoard {
    std::vector<DealColumn> columns;
    std::vector<OptText> currencies;
    std::optional<Deal> next;
};

inline constexpr std::int64_t DEAL_PAGE_MAX = 1000;
// The last card of the page before, in the column's order (latest moved first, then by id): the
// next page starts right after it instead of stepping over every card before it.
struct DealKey {
    std::int64_t stage_changed_at { 0 };
    std::string id;
};
// `stage` empty: every stage's first `limit` cards; else that stage's cards from `offset`, or
// after `after` when given (`offset` then only says where the page is).
[[nodiscard]] Result<DealBoard> deals_board(DbState&, std::string const& workspace_id, std::optional<std::string> const& stage, std::int64_t offset,
    std::int64_t limit, std::optional<DealKey> const& after = std::nullopt);
[[nodiscard]] nlohmann::ordered_json to_json(DealBoard const&);
[[nodiscard]] Result<Deal> deal_save(App&, DealInput const&);
[[nodiscard]] Result<void> deal_delete(App&, std::string const& id);

} // namespace tovelin::contacts
