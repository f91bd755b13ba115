#include "sync/cloud_pull.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/sync_state.h"
#include "core/text_json.h"
#include "core/watchdog.h"
#include "sync/cloud_apply.h"
#include "sync/cloud_first_round.h"
#include "sync/cloud_pull_skim.h"
#include "sync/cloud_purge.h"
#include "sync/cloud_replies.h"
#include "sync/cloud_runtime.h"
#include "sync/cloud_tables.h"
#include "sync/sync.h"
#include "sync/sync_api.h"
#include "sync/sync_session.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <map>
#include <set>

namespace tovelin::sync {

namespace {

    using Json = nlohmann::json;

    constexpr char const* PULL_PATH = "/v1/sync/pull";
    constexpr std::int64_t SLOW_APPLY_MS = 500;
    constexpr std::int64_t FULL_PAGE = 1000;
    // The most of one reply held in memory, the shared client's own limit for any reply.
    constexpr std::uint64_t PAGE_BYTES = 16u << 20;

    // The resources of a shared workspace that a permission level can close, in the order they are
    // visited, with the tables whose rows of the workspace go at level "none".
    struct Resource {
        char const* name;
        std::string_view table;
    };
    constexpr Resource RESOURCES[] = {
        { "calendar", "calendar_entries" },
        { "projects", "calendar_projects" },
        { "emails", "contact_emails" },
    };

    enum class Refusals { Named, Plain };

    Result<http::Response> get(App& app, std::string const& token, std::string const& path_and_query, std::string_view path)
    {
        http::Request request;
        add_session_token(request, token);
        request.stop = round_stop(app);
        auto reply = send(app, Service::Api, path_and_query, std::move(request));
        if (!reply) {
            debug::logf("sync: {} transport failure — {}", path, reply.error().text);
            return fail(fmt::format("error sending request for url ({}{})", base_url(app, Service::Api), path));
        }
        return std::move(*reply);
    }

    // A record the reply could not hold: what the pull read of it while letting it pass.
    struct TooLarge {
        PullSkim skim;
    };

    // One page of a pull: the reply read strictly, a record too large to take in (only when one
    // record was asked for), or the message for what went wrong. None when the page of `limit`
    // records is too large and a smaller page must be asked for.
    struct Fetched {
        std::optional<PullResp> page;
        std::optional<TooLarge> too_large;
    };
    Result<Fetched> fetch_page(App& app, std::string const& token, std::string const& path_and_query, std::int64_t limit, Refusals refusals)
    {
        // The body is read here rather than by the client, so that a reply over the limit is told
        // apart from a broken connection, and a single record over it can be let pass.
        std::string body;
        std::optional<PullSkim> skim;
        bool cut = false;
        http::Request request;
        add_session_token(request, token);
        request.stop = round_stop(app);
        request.on_body = [&](std::string_view piece, int, std::optional<std::uint64_t>) {
            if (!skim && body.size() + piece.size() <= PAGE_BYTES) {
                body.append(piece);
                return true;
            }
            if (limit > 1) {
                cut = true;
                return false;
            }
            if (!skim) {
                skim.emplace();
                skim->feed(body);
                std::string().swap(body);
            }
            skim->feed(piece);
            return true;
        };
        auto query = fmt::format("{}&limit={}", path_and_query, limit);
        auto reply = send(app, Service::Api, query, std::move(request));
        if (cut)
            return Fetched {};
        if (!reply) {
            debug::logf("sync: {} transport failure — {}", PULL_PATH, reply.error().text);
            return fail(fmt::format("error sending request for url ({}{})", base_url(app, Service::Api), PULL_PATH));
        }
        if (refusals == Refusals::Named && reply->status == 426)
            return fail("upgrade426: pull rejected (version below server minimum)");
        if (refusals == Refusals::Named && reply->status == 401)
            return fail("auth401: pull rejected (session expired)");
        if (reply->status < 200 || reply->status > 299)
            return fail(fmt::format("pull failed: HTTP {}", reply->status));
        if (skim)
            return Fetched { .too_large = TooLarge { std::move(*skim) } };
        auto page = read_pull_reply(body);
        if (!page)
            return fail(fmt::format("error decoding response body: {}", page.error()));
        return Fetched { .page = std::move(*page) };
    }

    // How many records the next page asks for: fewer after a page too large to take in, down to
    // one, and more again, step by step, after pages that fit.
    class PageSize {
    public:
        [[nodiscard]] std::int64_t limit() const { return m_limit; }
        // Only a page of more than one record is ever cut short (fetch_page).
        void shrink() { m_limit = std::max<std::int64_t>(1, m_limit / 10); }
        void fitted() { m_limit = std::min(FULL_PAGE, m_limit * 2); }

    private:
        std::int64_t m_limit { FULL_PAGE };
    };

    // The records a page too large to take in was passed over for; the message for a reply that
    // did not say where to go on from.
    Result<std::int64_t> step_past(TooLarge const& too_large, std::int64_t since, std::string_view where)
    {
        auto const& skim = too_large.skim;
        if (!skim.cursor() || *skim.cursor() <= since)
            return fail(fmt::format("a record after position {}{} is larger than {} bytes, the most one reply may hold, "
                                    "and the service did not say where the next one starts",
                since, where, PAGE_BYTES));
        debug::logf("sync: skipped record {}:{}{} - it is {} bytes, larger than the {} bytes one reply may hold; "
                    "the records after it go on",
            skim.collection().empty() ? "?" : skim.collection(), skim.id().empty() ? "?" : skim.id(), where, skim.bytes(), PAGE_BYTES);
        return *skim.cursor();
    }

    std::int64_t stored_cursor(sql::Connection& connection)
    {
        auto text = sync_state::get_state(connection, "cursor");
        if (!text || !*text)
            return 0;
        std::int64_t value = 0;
        auto const& digits = **text;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        // Positions are never negative: one stored by an older build is read as a full re-pull.
        return error == std::errc() && end == digits.data() + digits.size() && value >= 0 ? value : 0;
    }

    std::string text_member(Json const& object, char const* key, std::string fallback)
    {
        if (object.is_object()) {
            auto found = object.find(key);
            if (found != object.end() && found->is_string())
                return found->get<std::string>();
        }
        return fallback;
    }

    bool bool_member(Json const& object, char const* key)
    {
        if (!object.is_object())
            return false;
        auto found = object.find(key);
        return found != object.end() && found->is_boolean() && found->get<bool>();
    }

    Json permissions_of(Json const& membership)
    {
        auto found = membership.find("permissions");
        return found != membership.end() && found->is_object() ? *found : Json::object();
    }

    // Workspace id -> {"calendar","emails","projects"} levels, for every membership that is not
    // an owner's or an admin's; ordered by id.
    std::map<std::string, Json> levels_of(Json const& memberships)
    {
        std::map<std::string, Json> levels;
        for (auto const& membership : memberships) {
            if (!membership.is_object() || !membership.contains("workspaceId") || !membership["workspaceId"].is_string())
                continue;
            auto role = text_member(membership, "role", "");
            if (role == "owner" || role == "admin")
                continue;
            auto permissions = permissions_of(membership);
            levels[membership["workspaceId"].get<std::string>()] = Json {
                { "calendar", text_member(permissions, "calendar", "rw") },
                { "emails", bool_member(permissions, "emails") ? "rw" : "none" },
                { "projects", text_member(permissions, "projects", "rw") },
            };
        }
        return levels;
    }

    // Keeps the local copies of shared workspaces in line with what the user may see now. A
    // failed memberships fetch changes nothing.
    // The workspaces whose data it removed are added to lost, for their windows to be closed
    // once the database lock is let go.
    Result<std::uint64_t> access_step(App& app, DbState& db, std::string const& token, std::vector<std::string>& lost)
    {
        auto memberships = fetch_memberships(app, token);
        if (!memberships)
            return 0;
        std::vector<std::string> ids;
        for (auto const& membership : *memberships) {
            if (membership.is_object() && membership.contains("workspaceId") && membership["workspaceId"].is_string())
                ids.push_back(membership["workspaceId"].get<std::string>());
        }
        std::set<std::string> now(ids.begin(), ids.end());
        std::uint64_t count = 0;
        auto guard = TV_TRY(db.db.lock_or_error());
        auto& connection = guard.connection();
        std::set<std::string> before;
        if (auto stored = sync_state::get_state(connection, "memberships"); stored && *stored) {
            std::string_view rest = **stored;
            while (!rest.empty()) {
                auto comma = rest.find(',');
                auto piece = rest.substr(0, comma);
                if (!piece.empty())
                    before.emplace(piece);
                rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
        }
        bool gained = std::ranges::any_of(ids, [&](auto const& id) { return !before.contains(id); });
        if (!ids.empty() && (before.empty() || gained))
            (void)sync_state::set_state(connection, "cursor", "0"); // not reset, the gained workspace arrives with the next full pull
        for (auto const& id : before) {
            if (now.contains(id))
                continue;
            debug::logf("sync: purging local workspace {} (access lost)", id);
            purge_workspace_local(connection, id);
            (void)sync_state::delete_state(connection, "grant_backfill:" + id); // a leftover backfill marker names a workspace that is gone
            lost.push_back(id);
            ++count;
        }
        // Not stored, the memberships are compared again next round.
        (void)sync_state::set_state(connection, "memberships", fmt::format("{}", fmt::join(ids, ",")));
        (void)sync_state::set_state(connection, MEMBERSHIPS_SEEN_STATE, memberships->dump()); // not stored, offline answers the older list
        auto levels = levels_of(*memberships);
        auto earlier = Json::parse(sync_state::get_state(connection, "perm_levels").value_or(std::nullopt).value_or(""), nullptr, false);
        for (auto const& [workspace, level] : levels) {
            for (auto const& resource : RESOURCES) {
                if (level[resource.name] == "none") {
                    std::string_view tables[] = { resource.table };
                    auto purged = purge_resource_local(connection, workspace, tables);
                    if (purged > 0) {
                        debug::logf("sync: purged {} cached {} rows in {} (level none)", purged, resource.name, workspace);
                        ++count;
                    }
                    continue;
                }
                if (earlier.is_object() && earlier.contains(workspace) && earlier[workspace].is_object()
                    && text_member(earlier[workspace], resource.name, "") == "none") {
                    debug::logf("sync: {} re-granted in {} — re-hydrating", resource.name, workspace);
                    (void)sync_state::set_state(connection, "cursor", "0"); // not reset, the re-granted rows arrive with the next full pull
                }
            }
        }
        Json stored_levels = Json::object();
        for (auto const& [workspace, level] : levels)
            stored_levels[workspace] = level;
        (void)sync_state::set_state(connection, "perm_levels", stored_levels.dump()); // not stored, the levels are compared again next round
        return count;
    }

    // The records of a page that go to a table; the others are collected or logged here.
    struct Sorted {
        PullResp page;
        std::vector<std::pair<std::optional<Json>, std::string>> live;
        std::vector<std::pair<std::string, bool>> roaming;
        std::uint64_t rate_rows { 0 };
    };

    // A workspace the user owns here: none the user belongs to as anything but its owner.
    bool owned_here(App& app, std::optional<std::string> const& workspace)
    {
        if (!workspace)
            return false;
        auto role = member_role_of(app, *workspace);
        return !role || *role == "owner";
    }

    // Why a pulled record is not taken, or nothing. A record belongs where the service stores it
    // (a workspace record under its own id); only the user's own devices delete a workspace the
    // user owns or put a new workspace under one. What another account stored there (a planted
    // sub-workspace, an admin's deletion) is refused whatever the service let through.
    std::optional<std::string> pulled_claim_refusal(App& app, PullChange const& change, std::optional<std::string> const& reader)
    {
        auto named = [&](char const* key) -> std::optional<std::string> {
            if (!change.payload.is_object())
                return std::nullopt;
            auto found = change.payload.find(key);
            return found != change.payload.end() && found->is_string() ? std::optional<std::string>(found->get<std::string>()) : std::nullopt;
        };
        if (change.collection == "workspaces") {
            if (change.workspace_id && *change.workspace_id != change.id)
                return "it is stored under another workspace";
        } else if (auto workspace = named("workspace_id"); change.workspace_id && workspace && workspace != change.workspace_id) {
            return "it names another workspace than the one it is stored under";
        }
        if (change.collection != "workspaces" || !reader || !change.author_id || *change.author_id == *reader || !member_roles_loaded(app))
            return std::nullopt;
        if (change.deleted && owned_here(app, change.id))
            return "another account deleted a workspace you own";
        auto parent = named("parent_id");
        if (!change.deleted && !member_role_of(app, change.id) && parent && *parent != change.id && owned_here(app, parent))
            return "another account put a workspace under one you own";
        return std::nullopt;
    }

    Sorted sort_page(App& app, PullResp&& page, bool live_to_timer)
    {
        auto reader = current_account(app);
        Sorted sorted;
        sorted.page.cursor = page.cursor;
        sorted.page.has_more = page.has_more;
        sorted.page.server_max_seq = page.server_max_seq;
        for (auto& change : page.changes) {
            if (change.collection == "time_segments_live" && live_to_timer) {
                sorted.live.emplace_back(change.deleted ? std::nullopt : std::optional<Json>(change.payload), change.id);
                continue;
            }
            if (!table_for(change.collection)) {
                if (change.collection != "time_segments" && change.collection != "time_segments_live"
                    && note_unknown_collection(app, change.collection))
                    debug::logf("sync: ignoring records of collection {} - this build predates it (a newer build will apply them)",
                        change.collection);
                continue;
            }
            if (auto refused = pulled_claim_refusal(app, change, reader)) {
                debug::logf("sync: refused the pulled {}:{} - {}", change.collection, change.id, *refused);
                continue;
            }
            if (change.collection == "roaming_secrets")
                sorted.roaming.emplace_back(change.id, change.deleted);
            if (change.collection == "billing_rates" && !change.deleted)
                ++sorted.rate_rows;
            sorted.page.changes.push_back(std::move(change));
        }
        return sorted;
    }

    // The changes of a page left out for their shape, each named in the log.
    std::vector<std::string> passed_over(PullResp const& page)
    {
        for (auto const& line : page.passed_over)
            debug::logf("sync: passed over {}", line);
        return page.passed_over;
    }

} // namespace

Result<nlohmann::json> fetch_memberships(App& app, std::string const& token)
{
    auto reply = TV_TRY(get(app, token, "/v1/teams/memberships", "/v1/teams/memberships"));
    if (reply.status < 200 || reply.status > 299)
        return fail(fmt::format("memberships fetch failed: HTTP {}", reply.status));
    auto body = text::parse_json(reply.body);
    if (body.is_discarded())
        return fail("error decoding response body");
    if (!body.is_object() || !body.contains("memberships") || !body["memberships"].is_array())
        return fail("the memberships reply holds no list of memberships");
    return body["memberships"];
}

Result<std::vector<MemberWs>> member_workspaces_with_roles(App& app, std::string const& token)
{
    auto memberships = TV_TRY(fetch_memberships(app, token));
    std::vector<MemberWs> list;
    for (auto const& membership : memberships) {
        if (!membership.is_object() || !membership.contains("workspaceId") || !membership["workspaceId"].is_string())
            continue;
        auto permissions = permissions_of(membership);
        list.push_back({ membership["workspaceId"].get<std::string>(), text_member(membership, "role", "member"),
            bool_member(permissions, "contacts"), bool_member(permissions, "funnel"), text_member(permissions, "calendar", "rw"),
            bool_member(permissions, "emails"), text_member(permissions, "projects", "rw"), text_member(permissions, "files", "rw") });
    }
    return list;
}

Result<std::vector<std::string>> member_workspace_ids(App& app, std::string const& token)
{
    std::vector<std::string> ids;
    for (auto const& membership : TV_TRY(member_workspaces_with_roles(app, token)))
        ids.push_back(membership.workspace_id);
    return ids;
}

bool AppliedKinds::touches(std::span<std::string_view const> drawn) const
{
    return unnamed || std::ranges::any_of(drawn, [this](std::string_view collection) { return collections.contains(collection); });
}

namespace {
    // The pages after the stored position, applied one by one; answers how many records came and
    // adds the collections of those that changed a stored row to `kinds`.
    Result<std::uint64_t> pull_pages(App& app, DbState& db, std::string const& token, AppliedKinds& kinds);
} // namespace

Result<std::uint64_t> sync_pull(App& app, DbState& db, SyncSession& session)
{
    return TV_TRY(sync_pull_by_kind(app, db, session)).records;
}

Result<PullCount> sync_pull_by_kind(App& app, DbState& db, SyncSession& session)
{
    auto token = current_token(session);
    if (!token)
        return PullCount {};
    std::vector<std::string> lost;
    PullCount count;
    count.records = TV_TRY(access_step(app, db, *token, lost));
    count.kinds.unnamed = count.records > 0;
    if (!lost.empty())
        of(app).workspace_windows().close_workspace_windows(lost); // a window left open would show, and time, a workspace that is gone
    // Records kept back (one naming a workspace not here yet among them) are tried again after
    // the pages, so that a parent arriving on a later page lets its rows in within the round.
    auto pulled = pull_pages(app, db, *token, count.kinds);
    {
        auto guard = TV_TRY(db.db.lock_or_error());
        if (auto retried = retry_skipped(guard.connection()); !retried)
            debug::logf("sync: skipped records not tried again — {}", retried.error());
    }
    if (!pulled)
        return fail(pulled.error());
    count.records += *pulled;
    return count;
}

namespace {

Result<std::uint64_t> pull_pages(App& app, DbState& db, std::string const& token, AppliedKinds& kinds)
{
    std::uint64_t count = 0;
    auto& steps = of(app).round_steps();
    PageSize size;
    // A page is written only into the database whose position it was fetched from, and only while
    // the account it was fetched for is signed in: nothing reaches an account switched to since.
    auto account = current_account(app);
    auto still_signed_in = [&app, account] { return current_account(app) == account; };
    // The lock for what the pull writes besides a page's records, on the same terms.
    auto lock_target = [&](std::uint64_t generation) -> Result<DbGuard> {
        auto guard = TV_TRY(db.db.lock_or_error());
        if (guard.generation() != generation || !still_signed_in())
            return fail(PAGE_TARGET_CHANGED);
        return guard;
    };
    while (true) {
        std::int64_t since = 0;
        std::uint64_t generation = 0;
        {
            auto guard = TV_TRY(db.db.lock_or_error());
            since = stored_cursor(guard.connection());
            generation = guard.generation();
        }
        auto fetched = TV_TRY(fetch_page(app, token, fmt::format("{}?since={}", PULL_PATH, since), size.limit(), Refusals::Named));
        if (!fetched.page && !fetched.too_large) {
            size.shrink();
            debug::logf("sync: a page of the pull after {} is larger than {} bytes - asking for {} records", since, PAGE_BYTES, size.limit());
            continue;
        }
        if (fetched.too_large) {
            auto next = TV_TRY(step_past(*fetched.too_large, since, ""));
            size.fitted();
            auto guard = TV_TRY(lock_target(generation));
            TV_TRY_VOID(sync_state::set_state(guard.connection(), "cursor", std::to_string(next)));
            if (!fetched.too_large->skim.has_more())
                return count;
            continue;
        }
        size.fitted();
        auto page = std::move(*fetched.page);
        if (page.server_max_seq && since > 0 && since > *page.server_max_seq) {
            debug::logf("sync: cursor {} is AHEAD of the server's {} - resetting to 0 for a full re-pull", since, *page.server_max_seq);
            auto guard = TV_TRY(lock_target(generation));
            TV_TRY_VOID(sync_state::set_state(guard.connection(), "cursor", "0"));
            continue;
        }
        if (since == 0) {
            auto guard = TV_TRY(lock_target(generation));
            note_first_pull(guard.connection(), !page.changes.empty());
        }
        if (page.changes.empty() && page.passed_over.empty())
            return count;
        auto received = page.changes.size();
        watchdog::note(app, fmt::format("sync apply {} changes", received));
        auto refused = passed_over(page);
        auto sorted = sort_page(app, std::move(page), true);
        // The page is written a slice at a time, so a screen waits for one slice and not for the
        // page; its position is stored with the last slice, so a pull that stops half-way fetches
        // the page again, and the slices written already change nothing the second time.
        auto outcome = TV_TRY(apply_page_in_slices(app.clock(), db.db, sorted.page, PageTarget { generation, still_signed_in },
            KeptLocalLine::Pull, [&](sql::Connection& connection) -> Result<void> {
                // A negative position is never valid: stored, every later request would be refused.
                if (sorted.page.cursor >= 0)
                    return sync_state::set_state(connection, "cursor", std::to_string(sorted.page.cursor));
                debug::logf("sync: refused the service's position {} - the cursor stays at {}", sorted.page.cursor, since);
                return {};
            }));
        refused.insert(refused.end(), outcome.refused.begin(), outcome.refused.end());
        kinds.collections.merge(outcome.changed);
        if (outcome.longest_hold.count() > SLOW_APPLY_MS)
            debug::logf("sync: pull apply held the DB for {}ms (a slice of a page of {} records) - UI was queued behind this",
                outcome.longest_hold.count(), received);
        report_refused(app, refused);
        if (!sorted.roaming.empty())
            steps.roaming_after_pull(sorted.roaming);
        for (auto const& [payload, id] : sorted.live)
            steps.live_inbox_apply(payload, id);
        count += received - sorted.live.size();
        app.emit("sync-pulling", received);
        if (!sorted.page.has_more)
            return count;
        // A server that answers the same position again would keep this round busy for ever.
        if (sorted.page.cursor <= since) {
            debug::logf("sync: the server's position did not move past {} - the rest waits for the next round", since);
            return count;
        }
    }
}

} // namespace

Result<std::uint64_t> pull_workspace_backfill(App& app, std::string const& token, std::string const& workspace_id)
{
    watchdog::note(app, "workspace backfill " + workspace_id);
    auto* db = app.try_state<DbState>();
    if (!db)
        return fail("the account database is not open");
    std::int64_t since = 0;
    std::uint64_t total = 0;
    std::uint64_t rate_rows = 0;
    PageSize size;
    // The history is written only into the database open now, while the account asking for it
    // is signed in.
    auto account = current_account(app);
    PageTarget target { TV_TRY(db->db.lock_or_error()).generation(), [&app, account] { return current_account(app) == account; } };
    while (true) {
        auto path = fmt::format("{}?workspaceId={}&since={}", PULL_PATH, http::encode_query_value(workspace_id), since);
        auto fetched = TV_TRY(fetch_page(app, token, path, size.limit(), Refusals::Plain));
        if (!fetched.page && !fetched.too_large) {
            size.shrink();
            continue;
        }
        if (fetched.too_large) {
            since = TV_TRY(step_past(*fetched.too_large, since, fmt::format(" of workspace {}", workspace_id)));
            size.fitted();
            if (!fetched.too_large->skim.has_more())
                break;
            continue;
        }
        size.fitted();
        auto page = std::move(*fetched.page);
        if (page.changes.empty() && page.passed_over.empty())
            break;
        auto received = page.changes.size();
        auto refused = passed_over(page);
        auto sorted = sort_page(app, std::move(page), false);
        rate_rows += sorted.rate_rows;
        auto outcome = TV_TRY(apply_page_in_slices(app.clock(), db->db, sorted.page, target, KeptLocalLine::Backfill));
        refused.insert(refused.end(), outcome.refused.begin(), outcome.refused.end());
        report_refused(app, refused);
        total += received;
        auto previous = since;
        since = sorted.page.cursor;
        if (!sorted.page.has_more)
            break;
        if (since <= previous) {
            debug::logf("sync: workspace backfill {} - the server's position did not move past {}, stopping", workspace_id, previous);
            break;
        }
    }
    if (total == 0)
        return 0;
    app.emit("sync-applied", total);
    app.emit("calendar-changed", nullptr);
    debug::logf("sync: workspace backfill {} — {} records ({} rate rows)", workspace_id, total, rate_rows);
    return total;
}

} // namespace tovelin::sync
