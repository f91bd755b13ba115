/*
 * Finds tabs that have been hidden long enough and releases their web views in two stages. The
 * sweep gathers ids under the parked lock, drops web-mail tabs with database reads made after that
 * lock is gone, and posts the rest to the main thread. There the tabs are tested again, since one
 * may have been shown or started playing in between. A tab that passes loses its view, is recorded
 * as asleep and has its window's list sent again. The locks taken here follow one another and are
 * not nested.
 */
#include "tabs/tabs_sleep.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "tabs/tabs_addresses.h"
#include "tabs/tabs_groups.h"
#include "tabs/tabs_guards.h"
#include "tabs/tabs_records.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace tovelin::tabs {

namespace {

constexpr std::string_view GMAIL_PREFIX = "https://mail.google.com";
// The host names Outlook on the web is served from.
constexpr std::array<std::string_view, 3> OUTLOOK_HOSTS { "outlook.office.com", "outlook.office365.com", "outlook.live.com" };

// Folds ASCII letters alone, 'A' (65) becoming 'a' (97); other bytes, those of UTF-8 sequences
// included, pass unchanged, so the length stays the same.
std::string lower(std::string_view text)
{
    std::string out(text);
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

std::optional<std::string> read_text(App& app, std::string_view sql, std::string_view tab_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return std::nullopt;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return std::nullopt;
    auto found = (*guard)->query_text(sql, tab_id);
    if (!found || !*found)
        return std::nullopt;
    return **found;
}

bool is_audible(App& app, std::string const& tab_id)
{
    auto& audible = AUDIBLE(app);
    std::lock_guard lock(audible.mutex);
    return std::ranges::find(audible.ids, tab_id) != audible.ids.end();
}

void forget_parked(App& app, std::string const& tab_id)
{
    auto& parked = PARKED_AT(app);
    std::lock_guard lock(parked.mutex);
    parked.at.erase(tab_id);
}

// The main-thread step: every condition is checked again here, where views are shown and hidden.
void put_to_sleep(App& app, std::vector<std::string> const& candidates)
{
    for (auto const& tab_id : candidates) {
        if (!tab_is_live(app, tab_id) || tab_is_internal(app, tab_id) || is_audible(app, tab_id))
            continue;
        auto label = tab_label(tab_id);
        if (view_is_capturing(app, label))
            continue;
        auto window = read_text(app, "SELECT window_id FROM tabs WHERE id = ?1", tab_id);
        if (!window) {
            // Not considered again until the tab is hidden again.
            forget_parked(app, tab_id);
            continue;
        }
        if (auto group = group_info(app, *window); group && group->active_tab == tab_id)
            continue;
        drop_live(app, tab_id);
        if (app.shell().has_webview(label))
            (void)app.shell().close_webview(label); // fails only when the view closed meanwhile
        {
            // The id must be in the set before the list is sent, because the listing takes
            // is_asleep from memory. The block ends first because sending takes the database lock,
            // which must not be awaited under this mutex.
            auto& slept = SLEPT(app);
            std::lock_guard lock(slept.mutex);
            slept.ids.insert(tab_id);
        }
        debug::logf("tab sleep {} (idle 30m+) - webview released", tab_id);
        (void)emit_tabs_changed(app, *window); // the tab list is sent again on the next change
    }
}

} // namespace

// The Outlook test cuts path, user info and port, so a secure address on Outlook.Office.com:443
// matches after lower-casing. These hosts are compared whole: a sub-domain of one does not match.
std::optional<WebMail> webmail_provider(std::string_view address)
{
    auto text = lower(address);
    if (text.starts_with(GMAIL_PREFIX))
        return WebMail::Gmail;
    constexpr std::string_view SECURE = "https://";
    if (!text.starts_with(SECURE))
        return std::nullopt;
    auto rest = std::string_view(text).substr(SECURE.size());
    auto host = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = host.rfind('@'); at != std::string_view::npos)
        host = host.substr(at + 1);
    host = host.substr(0, host.find(':'));
    if (std::ranges::find(OUTLOOK_HOSTS, host) != OUTLOOK_HOSTS.end())
        return WebMail::Outlook;
    return std::nullopt;
}

void sweep_idle_tabs(App& app)
{
    std::vector<std::string> candidates;
    {
        auto& parked = PARKED_AT(app);
        std::lock_guard lock(parked.mutex);
        auto now = app.clock().steady_now();
        for (auto const& [tab_id, since] : parked.at) {
            // The cast drops fractions: 1799.9 seconds count as 1799 and wait for a later sweep,
            // while 1800 qualify.
            if (std::chrono::duration_cast<std::chrono::seconds>(now - since) >= SLEEP_AFTER)
                candidates.push_back(tab_id);
        }
    }
    std::erase_if(candidates, [&app](std::string const& tab_id) {
        auto url = read_text(app, "SELECT url FROM tabs WHERE id = ?1", tab_id);
        // A tab whose address cannot be read stays a candidate; the main-thread step looks at its
        // row again and decides.
        if (!url || !webmail_provider(*url))
            return false;
        if (mail_exempt_changed(app, tab_id))
            debug::logf("sweep: mail tab {} kept alive for unread badges", tab_id);
        return true;
    });
    if (candidates.empty())
        return;
    // False only when the loop is gone at shutdown.
    (void)app.shell().post_to_main([&app, candidates = std::move(candidates)] { put_to_sleep(app, candidates); });
}

} // namespace tovelin::tabs
