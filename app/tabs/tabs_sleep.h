#pragma once

#include "core/app.h"

#include <chrono>
#include <optional>
#include <string_view>

// The idle sweep: tabs hidden for 30 minutes give their web view back (their page's process goes
// with it) and sleep until they are shown again, when their view is built anew from the stored
// address.
namespace tovelin::tabs {

inline constexpr std::chrono::seconds SLEEP_AFTER { 1800 };

enum class WebMail { Gmail, Outlook };
// The web-mail service an address belongs to, compared without regard to letter case: Google
// Mail's secure address, or a secure address on one of Outlook on the web's hosts.
[[nodiscard]] std::optional<WebMail> webmail_provider(std::string_view address);

// One tick of the sweep; the due scanner calls it every 30 seconds, from its own thread. Collects
// the tabs hidden for SLEEP_AFTER or longer (on the App's clock) that are not web-mail tabs and,
// when there are any, posts one main-thread task that checks each again and puts it to sleep
// unless it shows an internal page, plays sound, captures camera or microphone, or is its window's
// active tab. Never fails; takes neither the tab-operation permit nor the database lock while it
// holds another lock.
void sweep_idle_tabs(App&);

} // namespace tovelin::tabs
