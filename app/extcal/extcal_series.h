#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>

// Changing or deleting a whole Outlook series from the calendar page: the checks that the entry
// is an Outlook series this user may change here, the shift of the series master when one of its
// dates moved, and the commands `extcal_series_change` and `extcal_series_delete`, which write
// to Outlook first and touch the rows here only once Outlook accepted.
namespace tovelin::extcal {

struct SeriesTarget {
    std::optional<std::int64_t> start_unix; // the entry's stored start
    std::string workspace_id;
    std::string calendar_id; // the calendar bound in the workspace's link
    std::string series_id;   // the Graph id of the series master (`prov_series`)
};

// Whether a stored guest list names anybody but the user (placeholders "(...)" are nobody).
[[nodiscard]] bool series_has_guests(std::optional<std::string> const& emails, std::string const& own_address);

// The series of the entry, or the message that tells the user why not. Guard held; only reads.
[[nodiscard]] std::variant<SeriesTarget, std::string> series_target(
    sql::Connection&, std::string const& entry_id, std::optional<std::string> const& account);

// The master's new "start" and "end" when a date of the series moved from `stored_start` to
// [new_start, new_end], in the master's own zone; or the message. Pure.
[[nodiscard]] std::variant<std::pair<nlohmann::json, nlohmann::json>, std::string> series_shifted(
    nlohmann::json const& master, std::int64_t stored_start, std::int64_t new_start, std::int64_t new_end);

struct SeriesChange {
    std::string entry_id;
    std::optional<std::string> title;
    std::optional<std::string> notes;
    std::optional<std::int64_t> start_unix;
    std::optional<std::int64_t> end_unix;
};
// Blocking; never with the database guard held. Fails with the message for the user.
Result<void> series_change(App&, SeriesChange const& change);

// A whole-series rename reaches the master only: a date Outlook keeps as an exception keeps its
// own title there, while the rename here went onto every row of the series. The series waits in
// the link setting "msretitle" ({series id: the title written here}) until a pull has read its
// dates; then each row that still shows that title takes the title Outlook gave it (its version
// tag did not change, so the pull itself leaves the row alone). Guard held by the caller.
void note_series_retitled(sql::Connection&, std::string const& workspace_id, std::string const& series_id, std::string const& title);
// Called by the Outlook pull inside its guarded write, with the series whose dates it read.
// Rows given their title back.
std::uint64_t mend_retitled_series(sql::Connection&, std::string const& workspace_id, std::set<std::string> const& read_series, std::int64_t now);
Result<void> series_delete(App&, std::string const& entry_id);

void register_series_commands(commands::Registry&);

} // namespace tovelin::extcal
