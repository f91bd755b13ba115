/*
 * Carries calendar links between a user's devices. The settings of a link are packed into a JSON
 * record, encrypted with the vault's account key and kept as a row of roaming_secrets, and rows
 * that arrive by sync are opened and written back into app_settings. Two markers steer this:
 * roam_dirty says that a local change still waits to be sealed, and roam_stamp holds the time of
 * the row the local settings agree with. Local changes enter through seal_extcal and pulled rows
 * through after_pull, while on_unlock makes up for what a locked vault held back, restoring first
 * and sealing second. Functions that are given a connection take no database lock themselves.
 */
#include "extcal/roaming_links.h"

#include "core/app.h"
#include "core/base64.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "extcal/extcal_consent.h"
#include "extcal/extcal_links.h"
#include "extcal/extcal_status.h"
#include "vault/vault.h"
#include "vault/vault_crypto.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>

namespace tovelin::extcal::roaming {

namespace {

    // Rows use a colon where settings keys use a dot: the link of workspace "w1" has the row
    // "extcal:w1" and settings such as "extcal.w1.provider".
    constexpr std::string_view ROW_PREFIX = "extcal:";
    constexpr char const* KIND = "extcal";

    std::string row_id(std::string_view workspace_id) { return std::string(ROW_PREFIX) + std::string(workspace_id); }

    // The settings keys of one link as a LIKE pattern that matches the id literally, so that an id
    // holding "%" or "_" (ids also arrive by sync) reaches no other link.
    std::string link_pattern(std::string_view workspace_id)
    {
        // The id "a_b" gives "extcal.a\_b.%", which leaves "extcal.axb.provider" alone. The dot
        // before the final "%" keeps "w1" from matching the settings of "w10". The backslashes
        // work only in a query that names them with ESCAPE.
        std::string out = "extcal.";
        for (char c : workspace_id) {
            if (c == '%' || c == '_' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + ".%";
    }

    // The account key of the live vault, copied into a buffer that wipes itself; none while the
    // vault is locked, timed out or absent. The database lock (for the auto-lock timeout) and the
    // vault lock are taken one after the other, never together.
    std::optional<platform::SecretBytes> live_account_key(App& app)
    {
        auto* owner = app.try_state<vault::Vault>();
        if (!owner)
            return std::nullopt;
        auto copied = owner->with_account_key([](platform::SecretBytes const& key) { return platform::SecretBytes(key.span()); });
        // A key of the wrong length counts as no key, so callers act as they do for a locked
        // vault.
        if (!copied || copied->size() != vault::crypto::KEY_BYTES)
            return std::nullopt;
        return copied;
    }

    // A signed decimal with an optional sign; none for anything else.
    std::optional<std::int64_t> parse_stamp(std::string_view text)
    {
        bool negative = false;
        if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
            negative = text.front() == '-';
            text.remove_prefix(1);
        }
        // A second sign is refused here, because from_chars would take the minus of "+-5" and
        // return -5.
        if (text.empty() || text.front() == '+' || text.front() == '-')
            return std::nullopt;
        // The minus is put back before parsing, not applied afterwards: the lowest 64-bit value
        // has no positive counterpart and would overflow as bare digits.
        std::string digits = negative ? "-" + std::string(text) : std::string(text);
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size())
            return std::nullopt;
        return value;
    }

    // The sealed record as read back: a member given twice anywhere makes the whole record unreadable.
    struct Blob {
        std::string workspace_id;
        std::vector<std::pair<std::string, std::string>> fields; // ascending by name
    };

    // Parses the decrypted text and checks its shape before anything is handed on. The JSON
    // library keeps just one of two members with the same name and reports nothing, so a callback
    // watches the names while the text is being parsed.
    Result<Blob> read_blob(std::string_view text)
    {
        bool repeated = false;
        // One set of names for each object that is open at the moment, innermost last. In
        // {"a":1,"b":{"a":2}} the second "a" goes into the inner set and is no repeat.
        std::vector<std::set<std::string>> seen;
        nlohmann::json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            switch (event) {
            case nlohmann::json::parse_event_t::object_start:
                seen.emplace_back();
                break;
            case nlohmann::json::parse_event_t::object_end:
                if (!seen.empty())
                    seen.pop_back();
                break;
            case nlohmann::json::parse_event_t::key:
                if (!seen.empty() && parsed.is_string() && !seen.back().insert(parsed.get<std::string>()).second)
                    repeated = true;
                break;
            default:
                break;
            }
            // Returning false would make the parser drop the element from the result.
            return true;
        };
        nlohmann::json record;
        // This call leaves exceptions on, so malformed text throws and is turned into an ordinary
        // failure here.
        try {
            record = nlohmann::json::parse(text, watch);
        } catch (nlohmann::json::exception const& error) {
            return fail(error.what());
        }
        if (repeated)
            return fail("the sealed link names a member twice");
        if (!record.is_object())
            return fail("the sealed link is not an object");
        auto v = record.find("v");
        // Only the presence and the 32-bit range of the version are checked; its value is not
        // compared with anything.
        if (v == record.end() || !v->is_number_unsigned() || v->get<std::uint64_t>() > 0xFFFF'FFFFULL)
            return fail("the sealed link lacks its version");
        auto workspace = record.find("workspace_id");
        if (workspace == record.end() || !workspace->is_string())
            return fail("the sealed link lacks its Workspace");
        auto sealed_at = record.find("sealed_at");
        // Checked for its type and range but not kept. Which copy is newer is decided by the
        // updated_at of the row.
        if (sealed_at == record.end() || !sealed_at->is_number_integer()
            || (sealed_at->is_number_unsigned() && sealed_at->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
            return fail("the sealed link lacks its sealing time");
        auto fields = record.find("fields");
        if (fields == record.end() || !fields->is_object())
            return fail("the sealed link lacks its settings");
        Blob blob;
        blob.workspace_id = workspace->get<std::string>();
        // The library's default object type sorts its members by name, which gives the ascending
        // order that Blob promises.
        for (auto const& [name, value] : fields->items()) {
            if (!value.is_string())
                return fail("the sealed setting " + name + " is not text");
            blob.fields.emplace_back(name, value.get<std::string>());
        }
        return blob;
    }

    void emit_changed(App& app, std::vector<std::string> const& workspace_ids)
    {
        if (workspace_ids.empty())
            return;
        for (auto const& workspace : workspace_ids)
            app.emit("calendar-changed-" + workspace, nullptr);
        app.emit("calendar-changed", nullptr);
    }

    // A link disconnected on another device: its settings, markers and queues go; the imported
    // entries stay (they are the calendar's, and the cloud sync decides about them).
    bool drop_link(App& app, sql::Connection& connection, std::string const& workspace_id)
    {
        // The provider setting stands for the link as a whole. Without it there is nothing to
        // drop, and the false keeps after_pull from announcing a change.
        if (!kv_get(connection, key(workspace_id, "provider")))
            return false;
        // Done while the link's settings still exist, since the next statement deletes them. That
        // delete covers roam_dirty and roam_stamp too, so a local change still waiting to be
        // sealed goes with the link.
        note_status_removed(app, connection, workspace_id, "disconnected on another device");
        (void)connection.execute("DELETE FROM app_settings WHERE key LIKE ?1 ESCAPE '\\'", link_pattern(workspace_id)); // best effort
        (void)connection.execute("DELETE FROM extcal_tombstones WHERE workspace_id = ?1", workspace_id); // best effort
        (void)connection.execute("DELETE FROM extcal_writeback WHERE workspace_id = ?1", workspace_id); // best effort
        debug::logf("ROAM extcal {}: disconnected elsewhere - link dropped here", workspace_id);
        return true;
    }

    void log_skipped(std::string const& workspace_id, std::string const& reason, std::int64_t updated_at)
    {
        debug::logf("ROAM extcal {}: restore skipped - {} (row sealed {})", workspace_id, reason, seal_time(updated_at));
    }

} // namespace

std::string key(std::string_view workspace_id, std::string_view name) { return fmt::format("extcal.{}.{}", workspace_id, name); }

// A read that fails gives none, just like an absent setting, so callers cannot tell the two apart.
std::optional<std::string> kv_get(sql::Connection& connection, std::string const& setting)
{
    auto value = connection.query_text("SELECT value FROM app_settings WHERE key = ?1", setting);
    if (!value)
        return std::nullopt;
    return *value;
}

Result<void> kv_set(sql::Connection& connection, std::string const& setting, std::string const& value)
{
    return connection.execute("INSERT INTO app_settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = ?2", setting, value);
}

Result<void> kv_del(sql::Connection& connection, std::string const& setting)
{
    return connection.execute("DELETE FROM app_settings WHERE key = ?1", setting);
}

bool pending_extcal(sql::Connection& connection, std::string const& workspace_id)
{
    auto found = connection.query_i64("SELECT 1 FROM roaming_secrets WHERE id = ?1 AND kind = ?2", row_id(workspace_id), KIND);
    // The outer test is for a failed query, the inner one for no matching row. Both read as
    // "nothing pending".
    return found && found->has_value();
}

// Finds links by their provider setting and cuts the workspace id out of the key. If the query
// cannot be prepared the list is empty, and if a step fails it holds what was found until then.
std::vector<std::string> local_links(sql::Connection& connection)
{
    std::vector<std::string> out;
    auto statement = connection.prepare("SELECT key FROM app_settings WHERE key LIKE 'extcal.%.provider'");
    if (!statement)
        return out;
    constexpr std::string_view PREFIX = "extcal.";
    constexpr std::string_view SUFFIX = ".provider";
    while (true) {
        auto row = statement->step();
        if (!row || !*row)
            break;
        if (statement->column_type(0) != sql::ColumnType::Text)
            continue;
        auto setting = statement->column_text(0);
        // LIKE may ignore letter case, as SQLite's does by default, so prefix and suffix are
        // compared again exactly. The length test keeps the subtraction from wrapping. For
        // "extcal.w1.provider" it is 18 - 7 - 9 = 2 characters from position 7, which is "w1".
        if (setting.size() >= PREFIX.size() + SUFFIX.size() && setting.starts_with(PREFIX) && setting.ends_with(SUFFIX))
            out.push_back(setting.substr(PREFIX.size(), setting.size() - PREFIX.size() - SUFFIX.size()));
    }
    return out;
}

// Sets markers and encrypts nothing. The sealing itself happens in on_unlock, and until then the
// marker also keeps restore_link_with from overwriting these links.
void mark_all_links_dirty(sql::Connection& connection, std::string_view reason)
{
    auto links = local_links(connection);
    for (auto const& workspace : links)
        (void)kv_set(connection, key(workspace, "roam_dirty"), "1"); // a failed mark leaves the old seal, still readable with the old key
    if (!links.empty())
        debug::logf("ROAM: {} calendar link(s) marked for re-sealing ({})", links.size(), reason);
}

// Builds the record from the current settings, encrypts it and replaces the link's row. The caller
// supplies both the connection and the key. Success is also returned when there was nothing to
// seal and the row was removed instead.
Result<void> seal_link_with(App& app, sql::Connection& connection, std::span<std::uint8_t const> account_key, std::string const& workspace_id)
{
    std::map<std::string, std::string> present; // the record lists them in byte order of the name
    for (auto name : SEALED_SETTINGS) {
        if (auto value = kv_get(connection, key(workspace_id, name)))
            present.emplace(name, *value);
    }
    // Another device could not connect with a record that lacks either of these, so an existing
    // row is deleted and the link no longer counts as waiting.
    if (!present.contains("provider") || !present.contains("refresh_token")) {
        (void)connection.execute("DELETE FROM roaming_secrets WHERE id = ?1", row_id(workspace_id)); // nothing to roam
        (void)kv_del(connection, key(workspace_id, "roam_dirty"));
        return {};
    }
    // This one value becomes sealed_at, the row's updated_at and roam_stamp. Since stamp and row
    // are equal, restore_link_with recognises the device's own row and leaves it alone. Taking the
    // time twice could make that row look newer than the settings it came from.
    auto now = std::max<std::int64_t>(app.clock().wall_ms(), 0);
    nlohmann::ordered_json fields = nlohmann::ordered_json::object();
    for (auto const& [name, value] : present)
        fields[name] = value;
    nlohmann::ordered_json record { { "v", 1U }, { "workspace_id", workspace_id }, { "fields", fields }, { "sealed_at", now } };
    std::string plain;
    // dump throws when a setting is not valid UTF-8.
    try {
        plain = record.dump();
    } catch (nlohmann::json::exception const& error) {
        return fail(error.what());
    }
    auto sealed = vault::crypto::seal(account_key, std::span(reinterpret_cast<std::uint8_t const*>(plain.data()), plain.size()));
    // The plaintext holds the refresh token: it goes as soon as it is sealed.
    std::fill(plain.begin(), plain.end(), '\0');
    // Tested only after the wipe, so that a failed seal passes through it as well.
    if (!sealed)
        return fail(sealed.error());
    // If this write fails the function ends before it touches the markers, so a roam_dirty that
    // was set stays and the next unlock tries again.
    TV_TRY_VOID(connection.execute("INSERT INTO roaming_secrets (id, kind, enc_blob, updated_at) VALUES (?1, ?2, ?3, ?4) "
                                   "ON CONFLICT(id) DO UPDATE SET kind = ?2, enc_blob = ?3, updated_at = ?4",
        row_id(workspace_id), KIND, base64::encode(*sealed), now));
    (void)kv_set(connection, key(workspace_id, "roam_stamp"), std::to_string(now)); // a stamp not kept makes the next pull's copy win, which holds the same link
    (void)kv_del(connection, key(workspace_id, "roam_dirty")); // a marker left makes the next unlock seal the same link again
    return {};
}

// Seals the link right away when the vault is open and otherwise leaves a marker for on_unlock.
// The caller must not hold the database guard, which is taken here. A failure is only logged, as
// nothing is returned.
void seal_extcal(App& app, std::string const& workspace_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    // Fetched before the guard is taken, because live_account_key needs the database lock for a
    // moment itself.
    auto account_key = live_account_key(app);
    auto guard = state->db.lock_or_error();
    if (!guard)
        return;
    auto& connection = guard->connection();
    if (account_key) {
        if (auto sealed = seal_link_with(app, connection, account_key->span(), workspace_id); !sealed)
            debug::logf("ROAM extcal {}: seal failed - {}", workspace_id, sealed.error());
        return;
    }
    (void)kv_set(connection, key(workspace_id, "roam_dirty"), "1"); // without the marker the link is sealed at its next change instead
    debug::logf("ROAM extcal {}: vault locked - sealed at next unlock", workspace_id);
}

// Deletes the sealed row and both markers but leaves the link's own settings to the caller. Where
// a row is reported as deleted, after_pull answers by dropping the link.
void remove_extcal_with(sql::Connection& connection, std::string const& workspace_id)
{
    (void)connection.execute("DELETE FROM roaming_secrets WHERE id = ?1", row_id(workspace_id)); // best effort, as the markers below
    (void)kv_del(connection, key(workspace_id, "roam_stamp"));
    (void)kv_del(connection, key(workspace_id, "roam_dirty"));
}

void remove_extcal(App& app, std::string const& workspace_id)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    auto guard = state->db.lock_or_error();
    if (!guard)
        return;
    remove_extcal_with(guard->connection(), workspace_id);
}

// Returns true when the row was applied, false when the local state wins, and an error when the
// row cannot be opened or read. The first write comes after all checks, so a refused row leaves
// the settings untouched.
Result<bool> restore_link_with(App& app, sql::Connection& connection, std::span<std::uint8_t const> account_key, std::string const& workspace_id,
    std::string const& enc_blob, std::int64_t updated_at)
{
    if (kv_get(connection, key(workspace_id, "roam_dirty")) == "1")
        return false; // a change made here waits to be sealed and wins
    // A missing or unreadable stamp counts as 0, so a row with a later time than that wins over
    // it.
    std::int64_t stamp = 0;
    if (auto stored = kv_get(connection, key(workspace_id, "roam_stamp")))
        stamp = parse_stamp(*stored).value_or(0);
    // With a stamp of 5000, a row of 5000 is skipped and one of 5001 is applied. Without a
    // provider there is no local link to protect, so the stamp does not count and even an old row
    // is restored.
    if (kv_get(connection, key(workspace_id, "provider")) && stamp >= updated_at)
        return false;
    auto sealed = TV_TRY(base64::decode(enc_blob));
    auto opened = TV_TRY(vault::crypto::open(account_key, std::span(reinterpret_cast<std::uint8_t const*>(sealed.data()), sealed.size())));
    auto blob = TV_TRY(read_blob(opened.view()));
    // The id inside the encrypted record has to agree with the id of the row, or one workspace
    // would receive the calendar link of another.
    if (blob.workspace_id != workspace_id)
        return fail("roaming row names a different Workspace");
    // The loop only adds and overwrites: a setting that the record does not mention keeps its
    // local value.
    for (auto const& [name, value] : blob.fields) {
        if (name == "status") {
            // The status goes through set_status and not through a plain write, and only when it
            // differs, so that an unchanged status is not set again.
            if (kv_get(connection, key(workspace_id, "status")) != value)
                (void)set_status(app, connection, workspace_id, value, "roamed link restored from the account"); // the status is shown again from the next read either way
            continue;
        }
        // Names outside SEALED_SETTINGS are passed over without an error, so a record with
        // additional settings can still be restored.
        bool sealed_name = false;
        for (auto known : SEALED_SETTINGS)
            sealed_name = sealed_name || known == name;
        if (sealed_name)
            (void)kv_set(connection, key(workspace_id, name), value); // a failed setting is not retried: the stamp below is set anyway
    }
    // The restored link starts afresh: a new access token from the restored refresh token, and a
    // pull of the whole window.
    for (auto const* name : { "sync_cursor", "access_token", "expires_at" })
        (void)kv_del(connection, key(workspace_id, name));
    (void)kv_set(connection, key(workspace_id, "roam_stamp"), std::to_string(updated_at));
    drop_unconsented_backlog(connection, workspace_id);
    return true;
}

// Applies the rows a sync has just changed, each given as its row id and whether it was deleted.
// One row that fails is logged and does not stop the others. The key is fetched before the guard
// is taken, because fetching it uses the database lock too.
void after_pull(App& app, std::vector<std::pair<std::string, bool>> const& changes)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return;
    auto account_key = live_account_key(app);
    std::vector<std::string> touched;
    {
        auto guard = state->db.lock_or_error();
        if (!guard)
            return;
        auto& connection = guard->connection();
        for (auto const& [id, deleted] : changes) {
            if (!id.starts_with(ROW_PREFIX))
                continue;
            auto workspace = id.substr(ROW_PREFIX.size());
            // Handled before the key is asked for: dropping a link decrypts nothing, so it works
            // with a locked vault as well.
            if (deleted) {
                if (drop_link(app, connection, workspace))
                    touched.push_back(workspace);
                continue;
            }
            if (!account_key)
                continue; // the next unlock restores it
            auto statement = connection.prepare("SELECT enc_blob, updated_at FROM roaming_secrets WHERE id = ?1");
            if (!statement || !statement->bind_all(id))
                continue;
            auto row = statement->step();
            if (!row || !*row || statement->column_type(0) != sql::ColumnType::Text || statement->column_type(1) != sql::ColumnType::Integer)
                continue;
            auto enc_blob = statement->column_text(0);
            auto updated_at = statement->column_i64(1);
            // Ends the read before restore_link_with writes through the same connection.
            statement->reset();
            auto restored = restore_link_with(app, connection, account_key->span(), workspace, enc_blob, updated_at);
            if (!restored) {
                log_skipped(workspace, restored.error(), updated_at);
            } else if (*restored) {
                debug::logf("ROAM extcal {}: link restored from the account", workspace);
                touched.push_back(workspace);
            }
        }
    }
    // Sent after the block has released the guard, so that a listener which reads the database
    // does not run into it.
    emit_changed(app, touched);
}

// Runs in two passes: first the stored rows are applied, then the links that need it are sealed.
// It sends no events itself but returns the restored ids, which announce_restored can turn into
// events.
std::vector<std::string> on_unlock(App& app, sql::Connection& connection, vault::Unlocked const& keys)
{
    std::vector<std::string> restored;
    if (keys.account_key.size() != vault::crypto::KEY_BYTES)
        return restored;
    auto account_key = keys.account_key.span();
    struct Row {
        std::string id;
        std::string enc_blob;
        std::int64_t updated_at { 0 };
    };
    // All rows are collected before the first is applied. The statement is closed by then, so the
    // writes below do not run alongside an open read of the same database.
    std::vector<Row> rows;
    if (auto statement = connection.prepare("SELECT id, enc_blob, updated_at FROM roaming_secrets WHERE kind = ?1"); statement && statement->bind_all(KIND)) {
        while (true) {
            auto row = statement->step();
            if (!row || !*row)
                break;
            if (statement->column_type(0) != sql::ColumnType::Text || statement->column_type(1) != sql::ColumnType::Text
                || statement->column_type(2) != sql::ColumnType::Integer)
                continue;
            rows.push_back(Row { statement->column_text(0), statement->column_text(1), statement->column_i64(2) });
        }
    }
    for (auto const& row : rows) {
        if (!row.id.starts_with(ROW_PREFIX))
            continue;
        auto workspace = row.id.substr(ROW_PREFIX.size());
        auto applied = restore_link_with(app, connection, account_key, workspace, row.enc_blob, row.updated_at);
        if (!applied)
            log_skipped(workspace, applied.error(), row.updated_at);
        else if (*applied)
            restored.push_back(workspace);
    }
    std::size_t sealed = 0;
    for (auto const& workspace : local_links(connection)) {
        // A link is passed over only if it has a stamp and no dirty marker. Links restored just
        // above meet both conditions. A link with a waiting local change was refused by the first
        // pass and is sealed here, replacing the row it did not accept. A link without a stamp is
        // sealed as well.
        if (kv_get(connection, key(workspace, "roam_dirty")) != "1" && kv_get(connection, key(workspace, "roam_stamp")))
            continue;
        // Links for which seal_link_with merely removed the row are counted too, as it reports
        // success for them.
        if (auto done = seal_link_with(app, connection, account_key, workspace); done)
            ++sealed;
        else
            debug::logf("ROAM extcal {}: seal failed - {}", workspace, done.error());
    }
    if (!restored.empty() || sealed > 0)
        debug::logf("ROAM unlock: restored {} calendar link(s), sealed {}", restored.size(), sealed);
    return restored;
}

void announce_restored(App& app, std::vector<std::string> const& workspace_ids) { emit_changed(app, workspace_ids); }

std::string seal_time(std::int64_t milliseconds)
{
    // Rounds down also before 1970, where integer division would round towards zero: -1500 ms
    // gives -1 - 1 = -2 seconds, while 1999 ms gives 1.
    auto seconds = milliseconds / 1000 - (milliseconds % 1000 < 0 ? 1 : 0);
    std::tm parts {};
    auto at = static_cast<std::time_t>(seconds);
    // The first test catches a time_t too narrow for the value. tm_year counts from 1900, so 124
    // stands for 2024. Whatever cannot be shown as a year from 0 to 9999 is returned as the plain
    // number of milliseconds.
    if (static_cast<std::int64_t>(at) != seconds || !gmtime_r(&at, &parts) || parts.tm_year + 1900 > 9999 || parts.tm_year + 1900 < 0)
        return std::to_string(milliseconds);
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts) == 0)
        return std::to_string(milliseconds);
    return text;
}

} // namespace tovelin::extcal::roaming
