/*
 * Pulls a workspace's linked calendar into the database. sync_workspace takes the round gate,
 * reads the link, gets a token and hands an Outlook link to ms_sync_workspace. For Google it reads
 * the pages of events, writes them through apply_google_pull, then fetches and writes the
 * instances of the series collected by that write. The new sync cursor is stored after these
 * writes, and only when no series was left unread, so a round that breaks off is repeated from the
 * old state. The requests made here run with no database guard held.
 */
#include "extcal/extcal_pull.h"

#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/text_json.h"
#include "core/watchdog.h"
#include "extcal/extcal.h"
#include "extcal/extcal_google_apply.h"
#include "extcal/extcal_links.h"
#include "extcal/extcal_ms_pull.h"
#include "extcal/extcal_status.h"
#include "extcal/extcal_tokens.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;
    using Query = std::vector<std::pair<std::string, std::string>>;

    constexpr std::int64_t WINDOW_BACK = 7'776'000;    // 90 days
    constexpr std::int64_t WINDOW_AHEAD = 31'536'000;  // 365 days
    constexpr int MAX_INSTANCE_PAGES = 20;
    // sync_workspace searches the error text for permission and rate limit words, so this length
    // also limits how much of an answer that search sees.
    constexpr std::size_t BODY_IN_ERRORS = 300;

    std::string first_chars(std::string const& text, std::size_t count)
    {
        // Cut at a character boundary, so that the text stays valid UTF-8.
        std::size_t chars = 0;
        for (std::size_t at = 0; at < text.size(); ++at) {
            // A byte of the form 10xxxxxx continues a character, and any other byte starts one.
            // The cut falls in front of the first character that is too many: a two-byte character
            // followed by "ab" keeps 3 bytes with a count of 2.
            if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
                if (chars == count)
                    return text.substr(0, at);
                ++chars;
            }
        }
        return text;
    }

    std::string last_chars(std::string const& text, std::size_t count)
    {
        std::size_t chars = 0;
        for (std::size_t at = text.size(); at > 0; --at) {
            if ((static_cast<unsigned char>(text[at - 1]) & 0xC0) != 0x80) {
                if (++chars == count)
                    return text.substr(at - 1);
            }
        }
        return text;
    }

    std::size_t char_count(std::string const& text)
    {
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    }

    // An empty query gives an empty text without "?". The values need encoding because the offset
    // written by rfc3339_utc contains a plus, which a server may read as a space in a query.
    std::string query_string(Query const& query)
    {
        std::string out;
        for (auto const& [name, value] : query) {
            out += out.empty() ? "?" : "&";
            out += urlenc(name) + "=" + urlenc(value);
        }
        return out;
    }

    struct Reply {
        int status { 0 };
        std::string body;
    };

    // Fails only when the request brought no answer. An HTTP error status comes back as a normal
    // Reply, so callers must judge the status themselves.
    Result<Reply> get(std::string const& url, std::string const& token)
    {
        auto client = http_client();
        http::Request request;
        request.url = url;
        add_bearer(request, token);
        auto reply = client->send(request);
        if (!reply)
            return fail(reply.error().text);
        return Reply { reply->status, std::move(reply->body) };
    }

    std::string trim(std::string text)
    {
        auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
        while (!text.empty() && blank(static_cast<unsigned char>(text.back())))
            text.pop_back();
        std::size_t from = 0;
        while (from < text.size() && blank(static_cast<unsigned char>(text[from])))
            ++from;
        return text.substr(from);
    }

    std::string trim_lower(std::string text)
    {
        auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
        while (!text.empty() && blank(static_cast<unsigned char>(text.back())))
            text.pop_back();
        std::size_t from = 0;
        while (from < text.size() && blank(static_cast<unsigned char>(text[from])))
            ++from;
        text.erase(0, from);
        std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
        return text;
    }

    // What one series' instances came to.
    enum class SeriesRead { Read, Unread };

} // namespace

// Searches the raw text without parsing it, so it serves bodies and error texts alike.
// "userRateLimitExceeded" is lowered to "userratelimitexceeded" and matches "ratelimit".
bool is_rate_limit_body(std::string_view body)
{
    std::string lower(body);
    std::ranges::transform(lower, lower.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    for (auto const* needle : { "ratelimit", "rate limit", "quota", "usagelimits", "limitexceeded" })
        if (lower.find(needle) != std::string::npos)
            return true;
    return false;
}

std::string rfc3339_utc(std::int64_t instant)
{
    // Integer division rounds toward zero, so times before 1970 are shifted first to make it round
    // down and keep the seconds between 0 and 86399. For -1 the day is -1 and the seconds are
    // 86399, which gives 1969-12-31T23:59:59+00:00.
    auto day = instant >= 0 ? instant / 86'400 : (instant - 86'399) / 86'400;
    auto seconds = instant - day * 86'400;
    std::chrono::year_month_day date { std::chrono::sys_days(std::chrono::days(day)) };
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
        static_cast<unsigned>(date.day()), seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

Result<json> google_events_page(App& app, std::string const& token, std::string const& calendar_id, Query const& query)
{
    auto url = of(app).endpoints().google_api + "/calendar/v3/calendars/" + urlenc(calendar_id) + "/events" + query_string(query);
    auto reply = TV_TRY(get(url, token));
    // The leading "410" is a signal: sync_workspace looks for it to tell a refused sync token from
    // other failures, so the two places must change together.
    if (reply.status == 410)
        return fail("410:" + first_chars(reply.body, BODY_IN_ERRORS));
    if (reply.status < 200 || reply.status > 299)
        return fail(fmt::format("events HTTP {}: {}", reply.status, first_chars(reply.body, BODY_IN_ERRORS)));
    auto page = json::parse(reply.body, nullptr, false);
    if (page.is_discarded())
        return fail("error decoding response body");
    return page;
}

// Best effort: a failed lookup only leaves the address missing, and the next pull asks again until
// a value with an @ is stored. The HTTP status is not checked, since an error body lacks the
// member looked for.
void ensure_account_email(App& app, std::string const& workspace_id, std::string const& provider, std::string const& token)
{
    auto stored = kv_get_via_app(app, k(workspace_id, "account_email"));
    if (stored && stored->find('@') != std::string::npos)
        return;
    auto endpoints = of(app).endpoints();
    std::optional<std::string> address;
    // Google uses the account's address as the id of its primary calendar; Graph names it as the
    // address of the calendar's owner.
    auto url = provider == "ms" ? endpoints.ms_graph + "/v1.0/me/calendar?$select=owner" : endpoints.google_api + "/calendar/v3/calendars/primary";
    if (auto reply = get(url, token)) {
        auto body = json::parse(reply->body, nullptr, false);
        json const* value = nullptr;
        if (body.is_object()) {
            if (provider == "ms") {
                if (auto owner = body.find("owner"); owner != body.end() && owner->is_object()) {
                    if (auto found = owner->find("address"); found != owner->end())
                        value = &*found;
                }
            } else if (auto found = body.find("id"); found != body.end()) {
                value = &*found;
            }
        }
        if (value && value->is_string())
            address = trim_lower(value->get<std::string>());
    }
    if (address && address->find('@') != std::string::npos) {
        kv_set_via_app(app, k(workspace_id, "account_email"), *address);
        debug::logf("extcal: {} - connected account address recorded (was missing)", workspace_id);
        return;
    }
    if (of(app).first_unknown_address(workspace_id))
        debug::logf("extcal: {} - connected account address unknown (provider did not say) - prompts use the stronger wording", workspace_id);
}

namespace {

    // A slice's items are written a few at a time, the time it has held the lock checked between.
    constexpr std::size_t APPLY_STEP_ITEMS = 5;
    constexpr char const* APPLY_STOPPED = "the calendar link or the account changed while the pull was written; the rest was not written";

} // namespace

// Writes the items in slices, each under its own lock and transaction, so other users of the
// database get in between. Slices already committed stay when a later one fails, and applied
// counts just those, as it is raised after the commit. A partial write can be repeated because
// sync_workspace has not stored the new cursor yet, so the next round reads the same items again.
Result<void> apply_google_pull(
    App& app, std::string const& workspace_id, std::string const& calendar_id, json const& items, std::uint64_t& applied, std::vector<std::string>& series)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    if (!items.is_array())
        return {};
    // The occurrences name their series, so every event and series is written before any of them.
    json events = json::array();
    json occurrences = json::array();
    for (auto const& item : items)
        (text::member(item, "recurringEventId") ? occurrences : events).push_back(item);
    std::optional<std::uint64_t> generation;
    // One account and one time for the whole round, as one apply had.
    auto account = sync::current_account(app);
    auto now = app.clock().wall_seconds();
    bool first = true;
    for (auto const* part : { &events, &occurrences }) {
        for (std::size_t at = 0; at < part->size();) {
            if (!first)
                state->db.let_waiters_in(APPLY_LET_IN_AT_MOST);
            first = false;
            auto guard = TV_TRY(state->db.lock_or_error());
            auto& connection = guard.connection();
            // The lock was free between slices, so the link is checked again each time: still
            // connected, still the same calendar, and the same generation as the slice before. A
            // missing field compares unequal and stops the write too. The first slice has no
            // generation to compare with yet.
            if ((generation && guard.generation() != *generation) || field(connection, workspace_id, "status") != "connected"
                || field(connection, workspace_id, "calendar_id") != calendar_id)
                return fail(APPLY_STOPPED);
            generation = guard.generation();
            // Timing starts once the lock is held, so waiting for it does not use up the slice's
            // time.
            auto started = app.clock().steady_now();
            // Declared after the guard, the transaction is destroyed before it, so a slice that
            // fails ends its transaction with the lock still held.
            auto transaction = TV_TRY(sql::Transaction::begin(connection));
            // A few items at a time, until the slice has written its share or held the lock long enough.
            auto slice_end = std::min(part->size(), at + APPLY_SLICE_ITEMS);
            std::uint64_t written = 0;
            while (at < slice_end) {
                auto step_end = std::min(slice_end, at + APPLY_STEP_ITEMS);
                json step(part->begin() + static_cast<std::ptrdiff_t>(at), part->begin() + static_cast<std::ptrdiff_t>(step_end));
                apply_google_events(connection, workspace_id, step, account, now, written, series);
                at = step_end;
                // The time is checked after a step is written, so each slice moves on by at least
                // one step and even a slow database reaches the end.
                if (app.clock().steady_now() - started >= APPLY_SLICE_HOLD)
                    break;
            }
            TV_TRY_VOID(transaction.commit());
            applied += written;
        }
    }
    return {};
}

Result<std::uint64_t> sync_workspace(App& app, std::string const& workspace_id)
{
    auto& owner = of(app);
    // The gate lives until the function returns, so it covers the Outlook path as well.
    auto gate = owner.round_begin(workspace_id);
    if (!gate) {
        debug::logf("extcal: pull {} skipped - round already in flight", workspace_id);
        return std::uint64_t { 0 };
    }
    watchdog::note(app, "extcal pull " + workspace_id);

    auto* state = app.try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    std::string calendar_id;
    std::optional<std::string> cursor;
    std::string provider;
    {
        // The fields are copied out under one guard, so they describe the same state of the link,
        // and the guard ends before the network is used.
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& connection = guard.connection();
        if (field(connection, workspace_id, "status") != "connected")
            return std::uint64_t { 0 };
        auto calendar = field(connection, workspace_id, "calendar_id");
        if (!calendar)
            return fail("no calendar bound");
        calendar_id = *calendar;
        cursor = field(connection, workspace_id, "sync_cursor");
        provider = field(connection, workspace_id, "provider").value_or("google");
    }

    auto token = TV_TRY(access_token(app, workspace_id));
    ensure_account_email(app, workspace_id, provider, token);
    if (provider == "ms")
        return ms_sync_workspace(app, workspace_id, calendar_id, cursor, token);

    // Read once here, because the flag may be written further down. Without it a stored cursor is
    // ignored and the full window is read again.
    bool dupfix_at_start = kv_get_via_app(app, k(workspace_id, "dupfix")).has_value();
    std::optional<std::string> in_use;
    if (cursor && dupfix_at_start) {
        in_use = cursor;
        if (owner.first_incremental(workspace_id)) {
            auto at = calendar_id.find('@');
            debug::logf("extcal: pull {} incremental (cursor set, dupfix set) - first of this run; request: syncToken {} chars {}..{}, "
                        "singleEvents false, maxResults 250, calendar {}",
                workspace_id, char_count(*cursor), first_chars(*cursor, 6), last_chars(*cursor, 6),
                at == std::string::npos ? std::string("(no domain part)") : calendar_id.substr(at + 1));
        }
    } else {
        // While full pulls are held back, the round ends here and leaves even synced_at as it was.
        if (owner.full_pull_held(workspace_id))
            return std::uint64_t { 0 };
        debug::logf("extcal: pull {} start - full window (cursor {}, dupfix {})", workspace_id, cursor ? "set" : "none", dupfix_at_start ? "set" : "none");
    }

    // Everything is read before anything is written.
    json items = json::array();
    std::optional<std::string> new_token;
    std::optional<std::string> page_token;
    std::uint32_t refusals = 0;
    for (;;) {
        // Google does not accept timeMin together with a syncToken, so a query carries one or the
        // other. With singleEvents false a series arrives as its master and its changed
        // occurrences, which is why the instances are read separately below.
        Query query { { "maxResults", "250" }, { "singleEvents", "false" } };
        if (in_use)
            query.emplace_back("syncToken", *in_use);
        else
            query.emplace_back("timeMin", rfc3339_utc(app.clock().wall_seconds() - WINDOW_BACK));
        if (page_token)
            query.emplace_back("pageToken", *page_token);
        auto page = google_events_page(app, token, calendar_id, query);
        if (!page) {
            auto const& error = page.error();
            // Only a request that carried a sync token gets a second chance. Clearing in_use makes
            // the next turn ask for the full window and turns a further 410 into an ordinary
            // failure, so this cannot loop. Items and page token of the refused read are dropped,
            // as they belong to another query.
            if (error.starts_with("410") && in_use) {
                auto said = std::string_view(error).substr(3);
                while (!said.empty() && said.front() == ':')
                    said.remove_prefix(1);
                auto remainder = trim(std::string(said));
                refusals = owner.note_token_refused(workspace_id);
                debug::logf("extcal: pull {} sync token refused (410) - full window instead; google said: {}", workspace_id,
                    remainder.empty() ? std::string("(empty body)") : remainder);
                // From the second refusal on, the full read is also subject to the floor armed
                // near the end of this function; otherwise a token refused every time would cost a
                // full window in every round.
                if (refusals >= 2 && owner.full_pull_held(workspace_id))
                    return std::uint64_t { 0 };
                in_use.reset();
                page_token.reset();
                new_token.reset();
                items = json::array();
                continue;
            }
            // Google can refuse a request for an exhausted quota too, which a new sign-in would
            // not cure, so a text with rate limit words leaves the link's status alone. The round
            // fails in either case.
            bool permission = error.find("insufficient") != std::string::npos || error.find("PERMISSION_DENIED") != std::string::npos;
            if (permission && !is_rate_limit_body(error)) {
                set_status_via_app(app, workspace_id, "needs_reauth",
                    error.find("PERMISSION_DENIED") != std::string::npos ? "Google pull PERMISSION_DENIED" : "Google pull insufficient permission");
            }
            return fail(error);
        }
        if (auto found = page->find("items"); found != page->end() && found->is_array()) {
            for (auto& item : *found)
                items.push_back(std::move(item));
        }
        // The sync token comes with the last page, the one without a nextPageToken, so the loop
        // has to run to its end to get one.
        if (auto found = page->find("nextSyncToken"); found != page->end() && found->is_string())
            new_token = found->get<std::string>();
        if (auto found = page->find("nextPageToken"); found != page->end() && found->is_string()) {
            page_token = found->get<std::string>();
            continue;
        }
        break;
    }

    std::uint64_t applied = 0;
    std::vector<std::string> series;
    TV_TRY_VOID(apply_google_pull(app, workspace_id, calendar_id, items, applied, series));

    bool series_unread = false;
    auto endpoints = owner.endpoints();
    for (auto const& series_id : series) {
        auto now = app.clock().wall_seconds();
        // The range is fixed once per series, so all its pages ask for the same window.
        auto time_min = rfc3339_utc(now - WINDOW_BACK);
        auto time_max = rfc3339_utc(now + WINDOW_AHEAD);
        json instances = json::array();
        std::optional<std::string> instance_page;
        int pages = 0;
        auto read = SeriesRead::Read;
        for (;;) {
            // Counted before the request, so at most 20 pages are asked for, which at 2500 each is
            // up to 50000 instances.
            if (++pages > MAX_INSTANCE_PAGES) {
                debug::logf("extcal: google instances for {} ran past {} pages - master kept", series_id, MAX_INSTANCE_PAGES);
                read = SeriesRead::Unread;
                break;
            }
            Query query { { "maxResults", "2500" }, { "timeMin", time_min }, { "timeMax", time_max }, { "showDeleted", "true" } };
            if (instance_page)
                query.emplace_back("pageToken", *instance_page);
            auto url = endpoints.google_api + "/calendar/v3/calendars/" + urlenc(calendar_id) + "/events/" + urlenc(series_id) + "/instances"
                + query_string(query);
            auto reply = get(url, token);
            if (!reply || reply->status >= 400) {
                debug::logf("extcal: google instances not read for {} - master kept ({})", series_id,
                    reply ? fmt::format("HTTP status {}", reply->status) : reply.error());
                read = SeriesRead::Unread;
                break;
            }
            auto page = json::parse(reply->body, nullptr, false);
            if (page.is_discarded() || !page.is_object()) {
                debug::logf("extcal: google instances unreadable for {} - master kept", series_id);
                read = SeriesRead::Unread;
                break;
            }
            if (auto found = page.find("items"); found != page.end() && found->is_array()) {
                for (auto& item : *found)
                    instances.push_back(std::move(item));
            }
            if (auto found = page.find("nextPageToken"); found != page.end() && found->is_string()) {
                instance_page = found->get<std::string>();
                continue;
            }
            break;
        }
        // An incomplete list is not applied, because an instance on an unread page could not be
        // told from one that is gone. The other series still go on.
        if (read == SeriesRead::Unread) {
            series_unread = true;
            continue;
        }
        auto account = sync::current_account(app);
        auto guard = TV_TRY(state->db.lock_or_error());
        apply_google_series(guard.connection(), workspace_id, series_id, instances, account, app.clock().wall_seconds(), applied);
    }

    // With the old cursor left in place, the next round hears of the same changes and tries the
    // series again. If none was stored, the next round is a full one.
    if (series_unread) {
        debug::logf("extcal: pull {} - a series was not read; cursor held for a retry", workspace_id);
    } else {
        if (new_token)
            kv_set_via_app(app, k(workspace_id, "sync_cursor"), *new_token);
        if (!dupfix_at_start)
            kv_set_via_app(app, k(workspace_id, "dupfix"), "1");
    }

    // in_use is also empty after a refused token, so that fallback counts as a full pull. The two
    // settings are read back because full pulls repeat for as long as either is missing.
    if (!in_use) {
        bool cursor_persisted = kv_get_via_app(app, k(workspace_id, "sync_cursor")).has_value();
        bool dupfix_persisted = kv_get_via_app(app, k(workspace_id, "dupfix")).has_value();
        debug::logf("extcal: pull {} full window done - {} items, sync token {}, cursor persisted {}, dupfix persisted {}", workspace_id,
            items.size(), new_token ? "received" : "MISSING", cursor_persisted ? "yes" : "NO", dupfix_persisted ? "yes" : "NO");
        bool bad = !new_token || series_unread || !cursor_persisted;
        std::string reason;
        if (series_unread)
            reason = "held its cursor for a retry (a series was not read)";
        else if (!new_token)
            reason = "left no incremental cursor (Google sent no sync token)";
        else if (!cursor_persisted)
            reason = "left no incremental cursor (the cursor did not persist in app_settings)";
        else
            reason = "left no incremental cursor (the dupfix flag did not persist in app_settings)";
        // With a token refused every time, the first round has 1 refusal, stores a new token and
        // clears the floor. The second has 2, reads the full window again and arms the floor. A
        // third then stops at the full_pull_held test for as long as the floor holds.
        if (bad || !dupfix_persisted)
            owner.arm_full_pull_floor(workspace_id, reason);
        else if (refusals >= 2)
            owner.arm_full_pull_floor(workspace_id,
                "followed a refused sync token (410) two ticks running - the token Google issues is refused at once (CAL-410-LOOP)");
        else
            owner.clear_full_pull_floor(workspace_id);
    } else {
        // Only an incremental round that got this far clears the refusals, so their count survives
        // the full pull that follows a refusal.
        owner.clear_token_refused(workspace_id);
    }

    if (!items.empty() || applied > 0)
        debug::logf("extcal: pull {} — {} items from provider, {} applied, cursor {}", workspace_id, items.size(), applied, in_use ? "incremental" : "full");
    // Written even when a series was left unread; rounds that were skipped, held back or failed
    // leave the old time.
    kv_set_via_app(app, k(workspace_id, "synced_at"), std::to_string(app.clock().wall_seconds()));
    return applied;
}

} // namespace tovelin::extcal
