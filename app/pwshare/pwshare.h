#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"
#include "core/sql.h"
#include "sync/sync_session.h"
#include "teams/teams.h"
#include "vault/vault.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Sharing a workspace's passwords with its team: one team vault per shared workspace whose key is
// wrapped to every member entitled to shared passwords. Members' public keys are pinned on first
// sight and a changed key waits for the user; a member who loses access makes the vault key
// rotate and leaves a checklist of what they could read. The product API only ever sees public
// keys and sealed rows.
namespace tovelin::pwshare {

using Bytes = std::vector<std::uint8_t>;

// What a run or a command asks of the vault sync above this subsystem: send the dirty vault rows
// now instead of at the next round. Never fails towards the caller; its outcome is only logged.
class VaultPush {
public:
    virtual ~VaultPush() = default;
    virtual void push_dirty() = 0;
};

// --- Records -----------------------------------------------------------------------------------

// One member's published key; `public_key` is the base64 text as the server sent it.
struct TeamMemberKey {
    std::string account_id;
    std::optional<std::string> public_key;
};

struct RosterMember {
    std::string account_id;
    std::string email;
    std::optional<std::string> name;
    std::string role;
    nlohmann::json permissions; // null when absent
};

struct ReconcileReport {
    std::uint32_t wrapped { 0 };
    std::uint32_t rotated { 0 };
    std::uint32_t waiting { 0 };
    std::uint32_t blocked { 0 };
    std::uint32_t migrated { 0 };
    [[nodiscard]] nlohmann::ordered_json to_json() const;
};

using MemberKey = std::pair<std::string, Bytes>; // account id, 32-byte X25519 public key

struct VaultPlan {
    std::string vault_id;
    std::vector<MemberKey> to_wrap;
    std::vector<std::string> revoke;
    std::vector<MemberKey> entitled;
    bool rotate { false };
};

using SiteUser = std::pair<std::string, std::string>; // site (origin), username

struct RevokedReport {
    std::string workspace_id;
    std::string account_id;
    std::vector<SiteUser> items;
};

struct ExecuteResult {
    std::vector<RevokedReport> reports;
    std::uint32_t wrapped { 0 };
    std::uint32_t rotated { 0 };
};

struct MigrateCandidate {
    std::string workspace_id;
    bool is_owner { false };
};

// "pwshare_pending_key": the fingerprint (`vault::crypto::key_fingerprint`) of the changed key a
// member's pin waits with, for the user to compare with the one the member's own screen shows.
[[nodiscard]] Result<std::string> pending_key_fingerprint(sql::Connection& connection, std::string const& account_id);

// --- The subsystem -----------------------------------------------------------------------------

class Sharing {
public:
    Sharing(App& app, vault::Vault& vault, teams::Teams& teams, sync::SyncSession& session, VaultPush& push);
    Sharing(Sharing const&) = delete;
    Sharing& operator=(Sharing const&) = delete;

    [[nodiscard]] App& app() { return m_app; }
    [[nodiscard]] vault::Vault& vault() { return m_vault; }
    [[nodiscard]] teams::Teams& teams() { return m_teams; }
    [[nodiscard]] std::optional<std::string> token();
    [[nodiscard]] std::optional<std::string> account();

    // One reconcile run. Runs are serialised: two overlapping runs would plan the same wraps and
    // rotations twice and store duplicate checklists.
    [[nodiscard]] Result<ReconcileReport> reconcile();
    // The vault is unlocked and the last run ended more than ten minutes ago (or the stored time
    // lies more than ten minutes ahead, from a clock that was wrong: waiting for it would hold
    // revocations back for as long).
    [[nodiscard]] bool reconcile_due();
    // For the vault sync round: a run when one is due; answers wrapped + rotated + migrated, so the
    // round pushes again when above 0. A failed run is logged (a locked vault quietly) and gives 0.
    [[nodiscard]] std::size_t reconcile_if_due();
    // "pwshare_reconcile_now": a run, then a push when it wrapped, rotated or migrated something.
    [[nodiscard]] Result<ReconcileReport> reconcile_now();
    // "pwshare_confirm_member_key": trusts the member's pending key, retires their key rows and
    // runs a reconcile so the team vault key is wrapped to the confirmed key. With `fingerprint`
    // (the one the user compared, `pending_key_fingerprint`'s answer) only that key is trusted: a
    // key that changed again meanwhile is refused.
    [[nodiscard]] Result<void> confirm_member_key(std::string const& account_id, std::optional<std::string> const& fingerprint = std::nullopt);

private:
    [[nodiscard]] Result<ReconcileReport> reconcile_locked();

    App& m_app;
    vault::Vault& m_vault;
    teams::Teams& m_teams;
    sync::SyncSession& m_session;
    VaultPush& m_push;
    std::mutex m_run_mutex;
};

// One page of a team vault's backfill, as the server sends it; `enc_blob` is still base64 (the
// step that applies the page decodes it).
struct BackfillVault {
    std::string vault_id;
    std::string kind;
    std::optional<std::string> workspace_id;
    bool inherit_parent { false };
    std::int64_t updated_at { 0 };
    bool deleted { false };
};
struct BackfillEntry {
    std::string entry_id;
    std::string vault_id;
    std::string enc_blob;
    std::int64_t updated_at { 0 };
    bool deleted { false };
};
struct BackfillResp {
    BackfillVault vault;
    std::vector<BackfillEntry> entries;
    bool more { false };
    std::int64_t next_since { 0 };
};
// A page, word that the server holds no backfill for the vault (404), or a failure (no message).
struct BackfillAnswer {
    enum class Kind { Page, NoBackfill, Failed };
    Kind kind { Kind::Failed };
    std::optional<BackfillResp> page;
};

// --- Requests (no database, no lock held by the caller) -----------------------------------------

// The member keys of a workspace's team; none when the server answers 403 (the account does not
// manage that team vault); or the failure text.
[[nodiscard]] Result<std::optional<std::vector<TeamMemberKey>>> fetch_team_members(App& app, std::string const& token,
                                                                                 std::string const& workspace_id);
// The active members of a workspace's roster, or the failure text.
[[nodiscard]] Result<std::vector<RosterMember>> fetch_roster(App& app, std::string const& token, std::string const& workspace_id);
// The whole text as one JSON value, refusing a key given twice in one object (the reader would
// keep the last silently) and anything after the value.
[[nodiscard]] std::optional<nlohmann::json> parse_strict(std::string_view text);
// GET /v1/vault/team-backfill/{vault}?since={since}, for the vault sync round.
[[nodiscard]] BackfillAnswer fetch_backfill_page(App& app, std::string const& token, std::string const& vault_id, std::int64_t since);
// Reads a backfill page body strictly; none when it does not read.
[[nodiscard]] std::optional<BackfillResp> read_backfill(std::string_view body);
// Reads a member-key reply body strictly.
[[nodiscard]] Result<std::vector<TeamMemberKey>> read_team_members(std::string_view body);
// "403 Forbidden", "418 <unknown status code>".
[[nodiscard]] std::string status_words(int status);

// Whether a member with this role and permissions may receive the team's passwords: role exactly
// "owner", or permissions an object whose "shareCreds" is the boolean true.
[[nodiscard]] bool effective_share_creds(std::string_view role, nlohmann::json const& permissions);
// A published key as usable 32 bytes; none when missing, not canonical base64 or another length.
[[nodiscard]] std::optional<Bytes> usable_key(std::optional<std::string> const& text);

// --- Team vault keys (database lock, then vault lock, taken inside) -----------------------------

// Wraps the current key to new members and rotates the key away from revoked ones.
[[nodiscard]] Result<ExecuteResult> execute_plans(Sharing& sharing, std::vector<VaultPlan> const& plans);
// Moves the credentials of each candidate workspace into its team vault; answers the number moved.
[[nodiscard]] Result<std::uint32_t> migrate(Sharing& sharing, std::vector<MigrateCandidate> const& candidates);
// Moves one credential between the workspace's own vault and its team vault.
[[nodiscard]] Result<void> set_credential_shared(Sharing& sharing, std::string const& entry_id, bool shared);
// The sites and usernames of the workspace vault's credentials, sorted by site.
[[nodiscard]] Result<nlohmann::ordered_json> shared_preview(Sharing& sharing, std::string const& workspace_id);

// --- Status --------------------------------------------------------------------------------------

[[nodiscard]] Result<nlohmann::ordered_json> share_status(Sharing& sharing, std::string const& workspace_id);

// --- Revocation checklists (the caller holds the database guard) --------------------------------

[[nodiscard]] Result<nlohmann::ordered_json> list_cards(sql::Connection& connection);
[[nodiscard]] Result<std::string> card_csv(sql::Connection& connection, std::string const& card_id);
[[nodiscard]] Result<void> dismiss_card(sql::Connection& connection, std::string const& card_id);
[[nodiscard]] Result<void> ack_consent(sql::Connection& connection);
// The items of a card's stored JSON; empty when it does not read as a list of {site, username}.
[[nodiscard]] std::vector<SiteUser> read_card_items(std::string_view items_json);
// "Site,Username" and one quoted line per item, every line ended by CR LF. A cell that a
// spreadsheet would run as a formula gets a leading apostrophe.
[[nodiscard]] std::string items_csv(std::vector<SiteUser> const& items);

void register_module(commands::Registry& registry);

} // namespace tovelin::pwshare
