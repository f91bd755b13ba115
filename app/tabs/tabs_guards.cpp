/*
 * Decides whether a new tab may open, and brings a tab back to its invoice link when the load
 * ended elsewhere. The limits count by address or by source tab, in tables that of(app).books()
 * holds, each under its own mutex; log lines are written after that mutex is released. For invoice
 * links, note_follow_through stores the link, take_follow_through judges each finished load
 * against it, and follow_through hands a returned link to start_reissue.
 */
#include "tabs/tabs_guards.h"

#include "core/debug_log.h"
#include "tabs/tabs.h"
#include "tabs/tabs_state.h"
#include "workspaces/workspace_store_urls.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tovelin::tabs {

namespace {

constexpr auto STORM_WINDOW = std::chrono::seconds(30);
constexpr std::uint32_t AUTO_OPENS_PER_RUN = 2;
constexpr auto REISSUE_DELAY = std::chrono::milliseconds(400);
constexpr std::size_t TAB_OPENS_PER_WINDOW = 5;
constexpr auto TAB_OPEN_WINDOW = std::chrono::seconds(10);

// Compared exactly with the loaded path. "/app/invoice" belongs here because take_follow_through
// tests for a txnId first, so it matches only when the invoice's id is absent.
constexpr std::array<std::string_view, 4> OVERVIEW_PATHS = { "/app/sales", "/app/invoice", "/app/homepage", "/app/invoices" };

RecentOpens& RECENT(App& app) { return of(app).books().recent; }

AutoOpenCounts& COUNTS(App& app) { return of(app).books().counts; }

FollowThrough& FOLLOW_THROUGH(App& app) { return of(app).books().follow_through; }

MailExemptLogged& MAIL_EXEMPT_LOGGED(App& app) { return of(app).books().mail_exempt_logged; }

// Accepts the suffix itself or a name that ends in a dot and the suffix. With "app." in front the
// size is 18 and the suffix 14, so index 3 must be the dot; "myqbo.intuit.com" has "y" there and
// is refused. The size test keeps that index from underflowing.
bool is_qbo_host(std::string_view host)
{
    std::string lower(host);
    for (auto& c : lower) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == QBO_HOST_SUFFIX || (lower.size() > QBO_HOST_SUFFIX.size() && lower.ends_with(QBO_HOST_SUFFIX)
                                        && lower[lower.size() - QBO_HOST_SUFFIX.size() - 1] == '.');
}

// Only the parameter's name counts, in this exact case; its value is not looked at.
bool has_txn_id(workspaces::UrlParts const& url)
{
    if (!url.query)
        return false;
    auto pairs = workspaces::parse_form_query(*url.query);
    return std::any_of(pairs.begin(), pairs.end(), [](auto const& pair) { return pair.first == "txnId"; });
}

void forget_follow_through(App& app, std::string_view tab_id)
{
    auto& follow = FOLLOW_THROUGH(app);
    std::lock_guard lock(follow.mutex);
    std::erase_if(follow.links, [&](auto const& pair) { return pair.first == tab_id; });
}

// Both lambdas own copies of the strings, since they run after the caller has returned.
void start_reissue(App& app, std::string label, std::string link)
{
    // The scheduler's task only posts: navigating is the main thread's.
    (void)app.scheduler().after(REISSUE_DELAY, "follow-through", [&app, label = std::move(label), link = std::move(link)] {
        (void)app.shell().post_to_main([&app, label, link] {
            if (workspaces::parse_url(link))
                (void)app.shell().navigate(label, link); // fails only when the view closed meanwhile
        });
    });
}

TabOpens& tab_opens(App& app) { return of(app).books().tab_opens; }

} // namespace

bool newtab_storm_guard(App& app, std::string_view url) { return newtab_storm_guard(app, url, app.clock().steady_now()); }

// Example for one address: opens at 0 s and 5 s pass, a try at 10 s finds two and gets strike 1, a
// try at 12 s gets strike 2 and the blacklist. Refused tries are not added to the opens, but
// strikes do not expire, so a second storm much later also blacklists.
bool newtab_storm_guard(App& app, std::string_view url, GuardClock::time_point now)
{
    auto& recent = RECENT(app);
    std::unique_lock lock(recent.mutex);
    std::string key(url);
    if (recent.blacklist.contains(key))
        return false;
    // Ages count in whole seconds: 29.9 s still counts, 30.0 s does not.
    std::erase_if(recent.opens, [&](auto const& open) {
        return std::chrono::duration_cast<std::chrono::seconds>(now - open.second) >= STORM_WINDOW;
    });
    auto n = std::count_if(recent.opens.begin(), recent.opens.end(), [&](auto const& open) { return open.first == key; });
    if (n >= 2) {
        auto strikes = ++recent.strikes[key];
        if (strikes >= 2)
            recent.blacklist.insert(key);
        lock.unlock();
        if (strikes == 1)
            debug::logf("newtab STORM suppressed url={} ({} recent opens)", key, n);
        else
            debug::logf("newtab STORM blacklisted for session url={}", key);
        return false;
    }
    recent.opens.emplace_back(std::move(key), now);
    return true;
}

// Example: opens at 0, 1, 2, 3 and 4 s pass and a try at 5 s is refused; at 10 s the first has
// aged out, four remain and the next passes.
bool newtab_tab_guard(App& app, std::string_view source_tab_id)
{
    auto now = app.clock().steady_now();
    auto& opens = tab_opens(app);
    std::unique_lock lock(opens.mutex);
    auto& times = opens.by_tab[std::string(source_tab_id)];
    std::erase_if(times, [&](Clock::Steady at) { return now - at >= TAB_OPEN_WINDOW; });
    if (times.size() >= TAB_OPENS_PER_WINDOW) {
        // The size is copied because the vector may be read only under the lock.
        auto recent = times.size();
        lock.unlock();
        debug::logf("newtab STORM suppressed for tab {} ({} new tabs in the last {} s)", source_tab_id, recent, TAB_OPEN_WINDOW.count());
        return false;
    }
    times.push_back(now);
    return true;
}

bool auto_open_session_guard(App& app, std::string_view url)
{
    std::uint32_t count = 0;
    {
        auto& counts = COUNTS(app);
        std::lock_guard lock(counts.mutex);
        // Counted before the comparison, so opens 1 and 2 pass, 3 is refused, and refused requests
        // raise the count too. Nothing here ages out.
        count = ++counts.by_url[std::string(url)];
    }
    if (count > AUTO_OPENS_PER_RUN) {
        debug::logf("newtab AUTO-OPEN suppressed url={} (open #{} this session)", url, count);
        return false;
    }
    return true;
}

bool is_invoice_deep_link(std::string_view address)
{
    auto url = workspaces::parse_url(address);
    return url && url->host && is_qbo_host(*url->host) && url->path == "/app/invoice" && has_txn_id(*url);
}

void note_follow_through(App& app, std::string_view tab_id, std::string_view address)
{
    if (!is_invoice_deep_link(address))
        return;
    auto& follow = FOLLOW_THROUGH(app);
    std::lock_guard lock(follow.mutex);
    // Keeps at most one link per tab, so the search in take_follow_through finds the latest.
    std::erase_if(follow.links, [&](auto const& pair) { return pair.first == tab_id; });
    follow.links.emplace_back(std::string(tab_id), std::string(address));
}

std::optional<std::string> take_follow_through(App& app, std::string_view tab_id, std::string_view loaded_address)
{
    std::string link;
    {
        auto& follow = FOLLOW_THROUGH(app);
        std::lock_guard lock(follow.mutex);
        auto found = std::find_if(follow.links.begin(), follow.links.end(), [&](auto const& pair) { return pair.first == tab_id; });
        if (found == follow.links.end())
            return std::nullopt;
        // Copied so that the lock ends here; forget_follow_through locks the same non-recursive
        // mutex again.
        link = found->second;
    }
    auto loaded = workspaces::parse_url(loaded_address);
    // A load on another host, or one that does not parse, leaves the note waiting for a later
    // load.
    if (!loaded || !loaded->host || loaded->host->empty() || !is_qbo_host(*loaded->host))
        return std::nullopt;
    if (has_txn_id(*loaded)) {
        forget_follow_through(app, tab_id);
        return std::nullopt;
    }
    if (std::find(OVERVIEW_PATHS.begin(), OVERVIEW_PATHS.end(), loaded->path) == OVERVIEW_PATHS.end())
        return std::nullopt;
    // Forgotten before the link is returned, so a second landing on an overview page finds no note
    // and cannot start a loop.
    forget_follow_through(app, tab_id);
    debug::logf("FOLLOW-THROUGH {}: landed on {} without the invoice - reissuing the link once", tab_id, loaded->path);
    return link;
}

void follow_through(App& app, std::string_view view_label, std::string_view tab_id, std::string_view loaded_address)
{
    if (auto link = take_follow_through(app, tab_id, loaded_address))
        start_reissue(app, std::string(view_label), std::move(*link));
}

bool mail_exempt_changed(App& app, std::string_view tab_id)
{
    auto& logged = MAIL_EXEMPT_LOGGED(app);
    std::lock_guard lock(logged.mutex);
    // insert reports true only when the id was not in the set yet.
    return logged.tabs.insert(std::string(tab_id)).second;
}

} // namespace tovelin::tabs
