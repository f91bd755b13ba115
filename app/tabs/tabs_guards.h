#pragma once

#include "core/app.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// The App's bookkeeping against pages that open tabs in loops, and the follow-through of invoice
// deep links. All state is in memory, shared by every account, and lives as long as the App.
// Every function may be called from any thread.
namespace tovelin::tabs {

using GuardClock = std::chrono::steady_clock;

// Host names of the accounting web application end in this (production and sandbox).
inline constexpr std::string_view QBO_HOST_SUFFIX = "qbo.intuit.com";

// Allows an address as a new tab at most twice within 30 s; the first storm refuses, the second
// blacklists the address for the rest of the run. Time is the App's clock unless given.
[[nodiscard]] bool newtab_storm_guard(App&, std::string_view url);
[[nodiscard]] bool newtab_storm_guard(App&, std::string_view url, GuardClock::time_point now);

// Allows a source tab at most 5 new tabs within 10 s on the App's clock, whatever their
// addresses; refusals are logged and not counted. Per App.
[[nodiscard]] bool newtab_tab_guard(App&, std::string_view source_tab_id);

// Allows a page's own new-window request for an address at most twice per run.
[[nodiscard]] bool auto_open_session_guard(App&, std::string_view url);

// True for an address of the accounting web application's invoice page with a "txnId".
[[nodiscard]] bool is_invoice_deep_link(std::string_view address);

// Remembers a new tab's invoice deep link (replacing the tab's earlier one); other addresses are
// not noted.
void note_follow_through(App&, std::string_view tab_id, std::string_view address);

// The decision of a finished load: the deep link to issue again when the tab landed on one of
// the application's overview pages without the invoice (the note is then used up); none
// otherwise. Arrival at the invoice also uses the note up; other loads leave it.
[[nodiscard]] std::optional<std::string> take_follow_through(App&, std::string_view tab_id, std::string_view loaded_address);

// Page-load handler step: on a landing without the invoice, navigates the view labelled
// `view_label` to the deep link once, 400 ms later: a task of the App's scheduler that posts to
// the main thread.
void follow_through(App&, std::string_view view_label, std::string_view tab_id, std::string_view loaded_address);

// True the first time for a tab id, false afterwards: the idle sweep logs its mail exemption once.
[[nodiscard]] bool mail_exempt_changed(App&, std::string_view tab_id);


} // namespace tovelin::tabs
