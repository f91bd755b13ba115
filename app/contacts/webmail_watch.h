#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/sql.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The unread watch of web-mail tabs: the number in parentheses of a Gmail tab's title is its
// unread count; the part the user has seen (the baseline, stored per tab in `app_settings` as
// "mail.baseline.<tab>") is taken off, and the rest is reported per tab and per workspace.
namespace tovelin::contacts::mailwatch {

enum class MailProvider { Gmail, Outlook };

// Gmail only as "https://mail.google.com/…"; Outlook on the web by its exact host, any port.
[[nodiscard]] std::optional<MailProvider> provider_for(std::string_view url);

// The unread count of a Gmail title ("Inbox (1,234) - a@b - Gmail" gives 1234); none for a title
// without the word gmail, without a number in parentheses, or with "+" or other text in them.
[[nodiscard]] std::optional<std::uint32_t> count_in_title(std::string_view title);

// A title report of a tab (database lock held by the caller, its connection given). True when
// the tab's unread mail above its baseline changed.
bool on_title(App&, sql::Connection&, std::string const& workspace_id, std::string const& tab_id, std::string_view url, std::string_view title);
// The tab was shown: its current count counts as seen. True when that moved the baseline.
bool on_focus(App&, sql::Connection&, std::string const& tab_id);
// A closed tab no longer counts for its workspace.
bool forget_tab(App&, std::string const& tab_id);

[[nodiscard]] std::optional<std::uint32_t> load_baseline(sql::Connection&, std::string const& tab_id);
void save_baseline(sql::Connection&, std::string const& tab_id, std::uint32_t baseline);

[[nodiscard]] std::map<std::string, std::uint32_t> mail_unread_tabs(App&);
[[nodiscard]] std::map<std::string, std::uint64_t> unread_by_workspace(App&);
// Workspaces whose unread mail first showed since the last choice that found none there.
[[nodiscard]] std::vector<std::pair<std::string, std::uint64_t>> workspaces_needing_alert(App&);

// After a title changed a tab's unread mail (database lock held, its connection given): emits
// "mail-unread-changed" and answers the (workspace name, unread) pairs to announce; a name that
// cannot be read is "A workspace".
[[nodiscard]] std::vector<std::pair<std::string, std::uint64_t>> pending_alerts(App&, sql::Connection&);
// With the database lock free: one alert per pair, "New email" / "{name} - {n} new email{s}".
void announce(App&, std::vector<std::pair<std::string, std::uint64_t>> const& alerts);

// "mail_unread_tabs" and "mail_unread_workspaces".
void register_commands(commands::Registry& registry);

} // namespace tovelin::contacts::mailwatch
