/*
 * Decides whether a workspace's calendar link is due a reconnect mail and, if so, posts the
 * request for it. The link's stored fields hold the whole state: its status, when that began, the
 * last attempt and the episode already mailed. One hold of the database guard covers the checks,
 * the stamp of the attempt and the building of the body. The guard is let go before the token is
 * fetched and the request sent, and a second short hold records an accepted request.
 */
#include "extcal/extcal_reconnect.h"

#include "core/db_handle.h"
#include "core/debug_log.h"
#include "extcal/extcal_links.h"
#include "sync/sync_api.h"
#include "sync/sync_session.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <limits>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    constexpr std::int64_t FIRST_MAIL_AFTER = 172'800; // two days in "needs_reauth"
    constexpr std::int64_t RETRY_AFTER = 86'400;       // one attempt a day

    // An optional sign, then decimal digits, within 64 bits; nothing else.
    std::optional<std::int64_t> integer(std::optional<std::string> const& text)
    {
        if (!text || text->empty())
            return std::nullopt;
        std::string_view digits = *text;
        bool negative = digits.front() == '-';
        if (digits.front() == '+' || digits.front() == '-')
            digits.remove_prefix(1);
        if (digits.empty())
            return std::nullopt;
        std::uint64_t value = 0;
        // The magnitude of a negative number may be one larger: -9223372036854775808 fits,
        // +9223372036854775808 does not.
        std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                       : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        for (char c : digits) {
            if (c < '0' || c > '9')
                return std::nullopt;
            auto digit = static_cast<std::uint64_t>(c - '0');
            // Tested before multiplying, so the value cannot wrap. With value 922337203685477580
            // and the positive limit, digit 7 gives a bound of 922337203685477580 and passes;
            // digit 8 gives 922337203685477579 and is refused.
            if (value > (limit - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
        }
        // The minimum has no positive counterpart in 64 bits, so it is returned directly instead
        // of being negated.
        if (negative)
            return value == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value);
        return static_cast<std::int64_t>(value);
    }

    // "YYYY-MM-DDTHH:MM:SS+00:00"; none outside the years 1 to 9999.
    json rfc3339(std::int64_t seconds)
    {
        constexpr std::int64_t FIRST = -62'135'596'800; // 0001-01-01T00:00:00Z
        constexpr std::int64_t LAST = 253'402'300'799;  // 9999-12-31T23:59:59Z
        // Outside this range the year would not fit the four-digit form, so the caller gets a JSON
        // null.
        if (seconds < FIRST || seconds > LAST)
            return nullptr;
        auto instant = std::chrono::sys_seconds(std::chrono::seconds(seconds));
        // Floor, not truncation, keeps the time of day from going negative before 1970: second -1
        // becomes 1969-12-31 at 23:59:59.
        auto day = std::chrono::floor<std::chrono::days>(instant);
        std::chrono::year_month_day date(day);
        std::chrono::hh_mm_ss time(instant - day);
        return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}+00:00", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
            static_cast<unsigned>(date.day()), time.hours().count(), time.minutes().count(), time.seconds().count());
    }

    Result<commands::Answer> reconnect_command(commands::Call& call)
    {
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        return TV_TRY(reconnect_mail(call.app(), workspace_id));
    }

} // namespace

Result<bool> reconnect_mail(App& app, std::string const& workspace_id)
{
    auto now = app.clock().wall_seconds();
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    // These two outlive the guarded block, because the request and the final stamp need them after
    // the guard is gone.
    std::int64_t status_at = 0;
    json body;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        auto& connection = guard.connection();
        if (field(connection, workspace_id, "status") != "needs_reauth")
            return false;
        // An absent stamp and one that is not a plain integer are treated alike: both are replaced
        // below.
        auto stamped = integer(field(connection, workspace_id, "status_at"));
        if (!stamped) {
            // The two days are counted from now.
            kv_set(connection, k(workspace_id, "status_at"), std::to_string(now));
            return false;
        }
        status_at = *stamped;
        if (now - status_at < FIRST_MAIL_AFTER)
            return false;
        // The start time identifies the episode. A link that breaks again with a new stamp no
        // longer matches the mailed one, so it can be mailed again.
        if (field(connection, workspace_id, "reconnect_mailed") == std::to_string(status_at))
            return false;
        // A missing or unreadable attempt time does not hold the mail back.
        if (auto tried = integer(field(connection, workspace_id, "reconnect_try")); tried && now - *tried < RETRY_AFTER)
            return false;
        // Written before the request, so an attempt that ends without a token, a workspace name or
        // a good answer still uses up the day. It also stops a second call that gets the guard
        // while the request is running.
        kv_set(connection, k(workspace_id, "reconnect_try"), std::to_string(now));
        auto name = connection.query_text("SELECT name FROM workspaces WHERE id = ?1 AND archived_at IS NULL", workspace_id);
        // The outer test is for a failed query, the inner one for no name found, as with an
        // archived workspace.
        if (!name || !*name)
            return false;
        auto calendar = field(connection, workspace_id, "calendar_name");
        auto provider = field(connection, workspace_id, "provider");
        body = json {
            { "calendarName", calendar ? json(*calendar) : json(nullptr) },
            { "provider", provider_label(provider ? std::optional<std::string_view>(*provider) : std::nullopt) },
            { "since", rfc3339(status_at) },
            { "workspaceId", workspace_id },
            { "workspaceName", **name },
        };
    }
    auto token = sync::current_token(app);
    if (!token)
        return false;
    http::Request request;
    request.method = "POST";
    request.body = body.dump();
    sync::add_session_token(request, *token);
    auto reply = sync::send(app, sync::Service::Api, "/v1/me/cal-reconnect", std::move(request));
    debug::logf("extcal: reconnect email for {} - {}", workspace_id, reply ? fmt::format("http {}", reply->status) : "failed - " + reply.error().text);
    // Any other answer leaves the episode unmailed, so a later call tries again once the day has
    // passed.
    if (!reply || reply->status != 200)
        return false;
    {
        auto guard = TV_TRY(state->db.lock_or_error());
        // Stores the start time read before the request, so an episode that began meanwhile is not
        // marked as mailed.
        kv_set(guard.connection(), k(workspace_id, "reconnect_mailed"), std::to_string(status_at));
    }
    return true;
}

void register_reconnect_commands(commands::Registry& registry) { registry.add("extcal_reconnect_mail", reconnect_command); }

} // namespace tovelin::extcal
