#include "vault/vault_store.h"

#include "core/clock.h"

#include <algorithm>
#include <array>
#include <limits>

namespace tovelin::vault {

namespace {

constexpr char const* FIRST_BATCH = R"sql(
CREATE TABLE IF NOT EXISTS vault_identity (
    user_id TEXT PRIMARY KEY,
    kdf_salt BLOB NOT NULL,
    recovery_salt BLOB NOT NULL,
    enc_usk_master BLOB NOT NULL,
    enc_usk_recovery BLOB NOT NULL,
    public_key BLOB NOT NULL,
    enc_private_key BLOB NOT NULL,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS vaults (
    vault_id TEXT PRIMARY KEY,
    owner_user_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    workspace_id TEXT,
    inherit_parent INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS vault_keys (
    vault_id TEXT NOT NULL,
    recipient_user_id TEXT NOT NULL,
    wrapped_vk BLOB NOT NULL,
    created_at INTEGER NOT NULL,
    PRIMARY KEY (vault_id, recipient_user_id)
);
CREATE TABLE IF NOT EXISTS vault_entries (
    entry_id TEXT PRIMARY KEY,
    vault_id TEXT NOT NULL,
    enc_blob BLOB NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS vault_ignored (
    user_id TEXT NOT NULL,
    workspace_id TEXT NOT NULL,
    origin TEXT NOT NULL,
    PRIMARY KEY (user_id, workspace_id, origin)
);
CREATE TABLE IF NOT EXISTS vault_device (
    user_id TEXT PRIMARY KEY,
    protected_usk BLOB NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_vault_entries_vault ON vault_entries (vault_id);
CREATE INDEX IF NOT EXISTS idx_vaults_scope ON vaults (owner_user_id, kind, workspace_id);
CREATE TABLE IF NOT EXISTS ws_member_counts (
    workspace_id TEXT PRIMARY KEY,
    member_count INTEGER NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS vault_sync_state (
    k TEXT PRIMARY KEY,
    v TEXT NOT NULL
);
)sql";

// Columns the sync bookkeeping added later; on every open but the first they exist already, and
// that error (like any other here) is no reason to stop.
constexpr std::array<char const*, 14> ADDED_COLUMNS = {
    "ALTER TABLE vault_identity ADD COLUMN updated_at INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE vault_identity ADD COLUMN dirty INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE vaults ADD COLUMN updated_at INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE vaults ADD COLUMN dirty INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE vaults ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE vault_keys ADD COLUMN updated_at INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE vault_keys ADD COLUMN dirty INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE vault_keys ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE vault_entries ADD COLUMN dirty INTEGER NOT NULL DEFAULT 1",
    "ALTER TABLE vault_entries ADD COLUMN deleted INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE vault_keys ADD COLUMN wrap_kind TEXT NOT NULL DEFAULT 'usk'",
    "ALTER TABLE vaults ADD COLUMN origin TEXT NOT NULL DEFAULT 'mine'",
    "ALTER TABLE vault_keys ADD COLUMN generation INTEGER NOT NULL DEFAULT 0",
    "ALTER TABLE vault_entries ADD COLUMN revision INTEGER NOT NULL DEFAULT 0",
};

// Every change this device makes (a row marked dirty) counts on: an entry's revision, a key copy's
// generation when it holds another key. Rows written from a pull arrive clean with their counters
// set, and a cleared mark changes nothing. A pulled record with a lower counter than the row here
// is a replay and is refused.
constexpr char const* COUNTERS_BATCH = R"sql(
CREATE TRIGGER IF NOT EXISTS vault_entries_revision AFTER UPDATE OF enc_blob, vault_id, deleted, updated_at ON vault_entries
WHEN NEW.dirty = 1 AND NEW.revision = OLD.revision
BEGIN UPDATE vault_entries SET revision = OLD.revision + 1 WHERE entry_id = NEW.entry_id; END;
CREATE TRIGGER IF NOT EXISTS vault_keys_generation AFTER UPDATE OF wrapped_vk ON vault_keys
WHEN NEW.dirty = 1 AND NEW.generation = OLD.generation AND NEW.wrapped_vk IS NOT OLD.wrapped_vk
BEGIN UPDATE vault_keys SET generation = OLD.generation + 1 WHERE vault_id = NEW.vault_id AND recipient_user_id = NEW.recipient_user_id; END;
)sql";

// Rows of the account's own vaults written before records carried authenticators go up once more,
// a moment newer, now with them: other devices take them as they take any authenticated change.
constexpr char const* REAUTHENTICATE = R"sql(
UPDATE vaults SET dirty = 1, updated_at = updated_at + 1 WHERE origin = 'mine';
UPDATE vault_keys SET dirty = 1, updated_at = updated_at + 1
    WHERE recipient_user_id = 'local' AND vault_id IN (SELECT vault_id FROM vaults WHERE origin = 'mine');
UPDATE vault_entries SET dirty = 1, updated_at = updated_at + 1 WHERE vault_id IN (SELECT vault_id FROM vaults WHERE origin = 'mine');
INSERT INTO vault_sync_state (k, v) VALUES ('records_authenticated', '1') ON CONFLICT(k) DO UPDATE SET v = excluded.v;
)sql";

// A team vault's row and the copies of its key written for members, from before they carried the
// owner's signature, go up once more, a moment newer, signed: members take them as any signed change.
constexpr char const* SIGN_TEAM_RECORDS = R"sql(
UPDATE vaults SET dirty = 1, updated_at = updated_at + 1 WHERE origin = 'mine' AND kind = 'team';
UPDATE vault_keys SET dirty = 1, updated_at = updated_at + 1
    WHERE recipient_user_id <> 'local' AND vault_id IN (SELECT vault_id FROM vaults WHERE origin = 'mine' AND kind = 'team');
INSERT INTO vault_sync_state (k, v) VALUES ('team_records_signed', '1') ON CONFLICT(k) DO UPDATE SET v = excluded.v;
)sql";

constexpr std::array<char const*, 3> STAMP_REPAIRS = {
    "UPDATE vault_identity SET updated_at = created_at WHERE updated_at = 0",
    "UPDATE vaults SET updated_at = created_at WHERE updated_at = 0",
    "UPDATE vault_keys SET updated_at = created_at WHERE updated_at = 0",
};

constexpr char const* SHARING_BATCH = R"sql(
CREATE TABLE IF NOT EXISTS vault_member_pins (
    account_id TEXT PRIMARY KEY,
    public_key BLOB NOT NULL,
    pending_key BLOB,
    label TEXT NOT NULL DEFAULT '',
    pinned_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS pwshare_cards (
    id TEXT PRIMARY KEY,
    workspace_id TEXT NOT NULL,
    member_label TEXT NOT NULL,
    items_json TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    dismissed INTEGER NOT NULL DEFAULT 0
);
)sql";

// Decodes one UTF-8 sequence at `at` (input is valid UTF-8: it came through JSON); advances `at`.
char32_t next_code_point(std::string_view text, std::size_t& at)
{
    auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    at += length;
    return value;
}

// The White_Space property of Unicode.
bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028
        || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Runs `batch` unless `mark` is set; the batch sets it. All or nothing: the mark is set with the
// rows it speaks of.
Result<void> once(sql::Connection& connection, std::string_view mark, char const* batch)
{
    if (vstate(connection, mark))
        return {};
    TV_TRY_VOID(connection.exec("SAVEPOINT once_batch"));
    if (auto done = connection.exec(batch); !done) {
        // The error that matters is the one returned; a failed rollback leaves the savepoint to the
        // connection's own rollback when the caller's transaction ends.
        (void)connection.exec("ROLLBACK TO once_batch; RELEASE once_batch");
        return fail(done.error());
    }
    return connection.exec("RELEASE once_batch");
}

} // namespace

Result<void> init_passwords(sql::Connection& connection)
{
    TV_TRY_VOID(connection.exec(FIRST_BATCH));
    for (auto const* statement : ADDED_COLUMNS)
        (void)connection.exec(statement); // an existing column is the usual outcome
    for (auto const* statement : STAMP_REPAIRS)
        (void)connection.exec(statement); // a failed repair is tried again at the next open
    TV_TRY_VOID(connection.exec(SHARING_BATCH));
    TV_TRY_VOID(connection.exec(COUNTERS_BATCH));
    TV_TRY_VOID(once(connection, "records_authenticated", REAUTHENTICATE));
    TV_TRY_VOID(once(connection, "team_records_signed", SIGN_TEAM_RECORDS));
    return {};
}

std::optional<std::string> vstate(sql::Connection& connection, std::string_view key)
{
    auto value = connection.query_text("SELECT v FROM vault_sync_state WHERE k = ?1", key);
    if (!value || !*value)
        return std::nullopt;
    return std::move(**value);
}

std::int64_t vstate_i64(sql::Connection& connection, std::string_view key)
{
    auto value = vstate(connection, key);
    if (!value)
        return 0;
    return parse_i64(*value).value_or(0);
}

void set_vstate(sql::Connection& connection, std::string_view key, std::string_view value)
{
    constexpr char const* UPSERT = "INSERT INTO vault_sync_state (k, v) VALUES (?1, ?2) ON CONFLICT(k) DO UPDATE SET v = excluded.v";
    (void)connection.execute(UPSERT, key, value); // the store's writes are best effort by contract
}

void del_vstate(sql::Connection& connection, std::string_view key)
{
    (void)connection.execute("DELETE FROM vault_sync_state WHERE k = ?1", key); // best effort by contract
}

std::int64_t now_ms(Clock const& clock) { return std::max<std::int64_t>(clock.wall_ms(), 0); }

std::optional<std::int64_t> parse_i64(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    // Accumulated as a negative number, whose range includes the 64-bit minimum.
    std::int64_t value = 0;
    constexpr auto LOWEST = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        int digit = c - '0';
        if (value < (LOWEST + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        if (value == LOWEST)
            return std::nullopt;
        value = -value;
    }
    return value;
}

std::optional<std::string> setting(sql::Connection& connection, std::string_view key)
{
    auto value = connection.query_text("SELECT value FROM app_settings WHERE key = ?1", key);
    if (!value || !*value)
        return std::nullopt;
    return std::move(**value);
}

Result<void> set_setting(sql::Connection& connection, std::string_view key, std::string_view value)
{
    return connection.execute("INSERT INTO app_settings (key, value) VALUES (?1, ?2)\nON CONFLICT(key) DO UPDATE SET value = ?2", key, value);
}

std::chrono::seconds autolock_timeout(sql::Connection& connection)
{
    if (setting(connection, SETTING_LOCK_BY_DEFAULT) != "1")
        return NO_AUTOLOCK;
    auto stored = setting(connection, SETTING_AUTOLOCK_MINS);
    auto minutes = stored ? parse_i64(*stored) : std::nullopt;
    if (!minutes)
        return DEFAULT_AUTOLOCK;
    return std::chrono::minutes(std::clamp<std::int64_t>(*minutes, 1, MAX_AUTOLOCK_MINS));
}

Result<void> check_master_password(std::string_view password)
{
    std::size_t at = 0;
    std::size_t count = 0;
    std::size_t trailing_space = 0;
    bool started = false;
    while (at < password.size()) {
        char32_t c = next_code_point(password, at);
        if (is_white_space(c)) {
            if (started)
                ++trailing_space;
            continue;
        }
        started = true;
        count += trailing_space + 1;
        trailing_space = 0;
    }
    if (count < 10)
        return fail("master password must be at least 10 characters");
    return {};
}

} // namespace tovelin::vault
