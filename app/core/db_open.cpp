#include "core/db_open.h"

#include "core/debug_log.h"
#include "core/field_bounds.h"
#include "core/private_file.h"
#include "core/settings_store.h"
#include "core/sync_state.h"
#include "core/text_index.h"
#include "core/text.h"

#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

namespace tovelin {

namespace {

// FULL: every commit syncs the write-ahead log before it returns, so what a command acknowledged
// (a saved login, a finalised invoice) survives a power cut; NORMAL would only survive a crash of
// the program. The cost is measured in bench/db_durability_bench.cpp.
constexpr char const* TUNING = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA busy_timeout=5000; PRAGMA cache_size=-32768;";

constexpr char const* WORKSPACE_USER_PREFS = "CREATE TABLE IF NOT EXISTS workspace_user_prefs ("
                                             "user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, default_category_id TEXT, "
                                             "PRIMARY KEY (user_id, workspace_id));";
constexpr char const* TORN_WINDOWS = "CREATE TABLE IF NOT EXISTS torn_windows ("
                                     "label TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, win_x INTEGER, win_y INTEGER, win_w INTEGER, "
                                     "win_h INTEGER, seq INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now')));";
constexpr char const* BROWSING_HISTORY = "CREATE TABLE IF NOT EXISTS browsing_history ("
                                         "id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, url TEXT NOT NULL, "
                                         "title TEXT NOT NULL DEFAULT '', visited_at INTEGER NOT NULL);"
                                         "CREATE INDEX IF NOT EXISTS idx_history_scope ON browsing_history (user_id, workspace_id, visited_at DESC);"
                                         "CREATE INDEX IF NOT EXISTS idx_history_url ON browsing_history (user_id, workspace_id, url, visited_at DESC);"
                                         // The history page's order (newest, then the newest row): walked
                                         // backwards it hands rows in that order, where the index above
                                         // leaves equal times in rowid order and each page sorts them again.
                                         "CREATE INDEX IF NOT EXISTS idx_history_page ON browsing_history (user_id, workspace_id, visited_at);";
constexpr char const* DOWNLOADS = "CREATE TABLE IF NOT EXISTS downloads ("
                                  "id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, url TEXT NOT NULL, "
                                  "filename TEXT NOT NULL, path TEXT NOT NULL, total_bytes INTEGER NOT NULL DEFAULT 0, "
                                  "received_bytes INTEGER NOT NULL DEFAULT 0, state TEXT NOT NULL, started_at INTEGER NOT NULL);"
                                  "CREATE INDEX IF NOT EXISTS idx_downloads_scope ON downloads (user_id, workspace_id, started_at DESC);";
constexpr char const* CLOSED_TABS = "CREATE TABLE IF NOT EXISTS closed_tabs ("
                                    "id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, group_key TEXT NOT NULL, "
                                    "url TEXT NOT NULL, closed_at INTEGER NOT NULL);";
constexpr char const* ZOOM_LEVELS = "CREATE TABLE IF NOT EXISTS zoom_levels ("
                                    "user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, origin TEXT NOT NULL, factor REAL NOT NULL, "
                                    "PRIMARY KEY (user_id, workspace_id, origin));";
constexpr char const* STICKIES = "CREATE TABLE IF NOT EXISTS stickies ("
                                 "id TEXT PRIMARY KEY, workspace_id TEXT NOT NULL, name TEXT NOT NULL, url TEXT NOT NULL, icon TEXT, "
                                 "position INTEGER NOT NULL DEFAULT 0, created_at TEXT NOT NULL DEFAULT (datetime('now')));";
constexpr char const* APP_SETTINGS = "CREATE TABLE IF NOT EXISTS app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL);";
constexpr char const* SITE_PERMISSIONS = "CREATE TABLE IF NOT EXISTS site_permissions ("
                                         "user_id TEXT NOT NULL, workspace_id TEXT NOT NULL, origin TEXT NOT NULL, kind INTEGER NOT NULL, "
                                         "allow INTEGER NOT NULL, PRIMARY KEY (user_id, workspace_id, origin, kind));";
constexpr char const* EXPENSES = "CREATE TABLE IF NOT EXISTS expenses ("
                                 "id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', workspace_id TEXT NOT NULL, project_id TEXT, "
                                 "category_id TEXT, date_unix INTEGER NOT NULL, description TEXT NOT NULL DEFAULT '', "
                                 "amount_minor INTEGER NOT NULL DEFAULT 0, billable INTEGER NOT NULL DEFAULT 0, bill_amount_minor INTEGER, "
                                 "currency TEXT NOT NULL DEFAULT 'GBP', invoice_id TEXT, created_at TEXT NOT NULL DEFAULT (datetime('now')));"
                                 "CREATE INDEX IF NOT EXISTS idx_expenses_ws ON expenses (workspace_id, date_unix);";
constexpr char const* CONTACT_EMAILS = "CREATE TABLE IF NOT EXISTS contact_emails ("
                                       "id TEXT PRIMARY KEY, user_id TEXT NOT NULL DEFAULT 'local', workspace_id TEXT, contact_id TEXT, "
                                       "server_mail_id TEXT, direction TEXT NOT NULL DEFAULT 'out', from_addr TEXT NOT NULL DEFAULT '', "
                                       "to_addrs TEXT, cc_addrs TEXT, subject TEXT, body_text TEXT, attachments TEXT, sent_at INTEGER, "
                                       "created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0);"
                                       "CREATE INDEX IF NOT EXISTS idx_cem_contact ON contact_emails (contact_id);"
                                       "CREATE INDEX IF NOT EXISTS idx_cem_ws ON contact_emails (workspace_id);";
constexpr char const* ACCOUNT_PREFS = "CREATE TABLE IF NOT EXISTS account_prefs ("
                                      "key TEXT PRIMARY KEY, value TEXT NOT NULL, updated_at INTEGER NOT NULL DEFAULT 0);";
constexpr char const* MEMBER_ROLES = "CREATE TABLE IF NOT EXISTS member_roles ("
                                     "id TEXT PRIMARY KEY, user_id TEXT NOT NULL, workspace_id TEXT, account_id TEXT NOT NULL, "
                                     "role TEXT NOT NULL, updated_at INTEGER NOT NULL DEFAULT 0);";
constexpr char const* ROAMING_SECRETS = "CREATE TABLE IF NOT EXISTS roaming_secrets ("
                                        "id TEXT PRIMARY KEY, kind TEXT NOT NULL, enc_blob TEXT NOT NULL, updated_at INTEGER NOT NULL);";
constexpr char const* CHAT_OUTBOX = "CREATE TABLE IF NOT EXISTS chat_outbox ("
                                    "id INTEGER PRIMARY KEY AUTOINCREMENT, conversation_id TEXT NOT NULL, kind TEXT, body TEXT NOT NULL, "
                                    "queued_at INTEGER NOT NULL, client_key TEXT);";

bool is_hex_key(std::string const& key)
{
    if (key.size() != 64)
        return false;
    for (char c : key) {
        bool digit = c >= '0' && c <= '9';
        bool lower = c >= 'a' && c <= 'f';
        bool upper = c >= 'A' && c <= 'F';
        if (!digit && !lower && !upper)
            return false;
    }
    return true;
}

} // namespace

void Schema::add_step(SchemaSlot slot, SchemaStep step)
{
    m_steps[slot] = std::move(step);
}

void Schema::add_open_repair(std::function<void(sql::Connection&)> repair)
{
    m_repairs.push_back(std::move(repair));
}

Result<void> Schema::run(SchemaSlot slot, sql::Connection& connection) const
{
    auto found = m_steps.find(slot);
    if (found == m_steps.end())
        return {};
    return found->second(connection);
}

void Schema::repair(sql::Connection& connection) const
{
    for (auto const& step : m_repairs)
        step(connection);
}

Result<void> add_column(sql::Connection& connection, std::string_view alter_statement)
{
    auto added = connection.exec(alter_statement);
    if (!added && added.error().starts_with("duplicate column name"))
        return {};
    return added;
}

Result<void> apply_key(sql::Connection& connection, std::string const& key_hex)
{
    // The key is spliced into the statement text, so nothing but 64 hex digits may reach it.
    if (!is_hex_key(key_hex))
        return fail("the database key is not 64 hexadecimal digits");
    return connection.exec(fmt::format("PRAGMA key = \"x'{}'\";", key_hex));
}

namespace {

Result<void> create_tables(Schema const& schema, sql::Connection& connection)
{
    TV_TRY_VOID(schema.run(SchemaSlot::Workspaces, connection));
    TV_TRY_VOID(connection.exec(WORKSPACE_USER_PREFS));
    TV_TRY_VOID(schema.run(SchemaSlot::Tabs, connection));
    TV_TRY_VOID(connection.exec(TORN_WINDOWS));
    TV_TRY_VOID(schema.run(SchemaSlot::Categories, connection));
    TV_TRY_VOID(connection.exec(BROWSING_HISTORY));
    TV_TRY_VOID(connection.exec(DOWNLOADS));
    TV_TRY_VOID(connection.exec(CLOSED_TABS));
    TV_TRY_VOID(connection.exec(ZOOM_LEVELS));
    TV_TRY_VOID(schema.run(SchemaSlot::Bookmarks, connection));
    TV_TRY_VOID(schema.run(SchemaSlot::BillingSettings, connection));
    TV_TRY_VOID(connection.exec(STICKIES));
    TV_TRY_VOID(connection.exec(APP_SETTINGS));
    TV_TRY_VOID(schema.run(SchemaSlot::Passwords, connection));
    TV_TRY_VOID(connection.exec(SITE_PERMISSIONS));
    TV_TRY_VOID(schema.run(SchemaSlot::Calendar, connection));
    TV_TRY_VOID(schema.run(SchemaSlot::Billing, connection));
    TV_TRY_VOID(connection.exec(EXPENSES));
    TV_TRY_VOID(schema.run(SchemaSlot::Invoicing, connection));
    TV_TRY_VOID(schema.run(SchemaSlot::Contacts, connection));
    TV_TRY_VOID(schema.run(SchemaSlot::Deals, connection));
    TV_TRY_VOID(connection.exec(CONTACT_EMAILS));
    TV_TRY_VOID(schema.run(SchemaSlot::ContactEmails, connection));
    TV_TRY_VOID(connection.exec(ACCOUNT_PREFS));
    TV_TRY_VOID(connection.exec(MEMBER_ROLES));
    TV_TRY_VOID(connection.exec(ROAMING_SECRETS));
    // The key/value store exists even before the cloud-sync module adds its tables and triggers.
    TV_TRY_VOID(sync_state::init_sync_state(connection));
    TV_TRY_VOID(schema.run(SchemaSlot::Sync, connection));
    settings::roam_seed(connection);
    TV_TRY_VOID(connection.exec(CHAT_OUTBOX));
    // The key a queued message is sent with on every attempt; fails harmlessly once present.
    (void)connection.exec("ALTER TABLE chat_outbox ADD COLUMN client_key TEXT");
    // Last, once every table and column exists.
    return bounds::install(connection);
}

} // namespace

Result<void> init_all_tables(Schema const& schema, sql::Connection& connection)
{
    // Every step in one transaction: on their own, each statement is a transaction that reads
    // the encrypted schema again, and the steps ran at every start for about three times as
    // long. A step that fails leaves nothing half-made.
    // The search indexes' triggers call this: defined on every connection that gets the schema,
    // before any step can write a row (and before an index is read: the database then refuses
    // to define a function until the transaction ends).
    TV_TRY_VOID(connection.define_text_function("pair_words", &text_index::pair_words));
    auto transaction = TV_TRY(sql::Transaction::begin(connection));
    TV_TRY_VOID(create_tables(schema, connection));
    return transaction.commit();
}

bool is_safe_account_id(std::string_view account_id)
{
    if (account_id.empty() || account_id == "." || account_id == "..")
        return false;
    for (char c : account_id) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' || c == '@'
            || c == '+';
        if (!plain)
            return false;
    }
    return true;
}

Result<sql::Connection> open_account_db(Schema const& schema, std::filesystem::path const& data_dir, std::string const& account_id,
                                        std::optional<std::string> const& key_hex)
{
    if (!is_safe_account_id(account_id))
        return fail("invalid account id: it may hold only letters, digits and - _ . @ +");
    if (key_hex && !is_hex_key(*key_hex))
        return fail("the database key is not 64 hexadecimal digits");

    auto path = data_dir / fmt::format("tovelin-{}.db", account_id);
    auto legacy = data_dir / "tovelin.db";
    std::error_code ec;
    // Account data is never written in plaintext: without a key only an existing file opens.
    if (!key_hex && !std::filesystem::exists(path, ec))
        return fail("the account database cannot be created: there is no database encryption key on this device");
    if (!std::filesystem::exists(path, ec) && std::filesystem::exists(legacy, ec)) {
        bool belongs = false;
        if (auto old = sql::Connection::open(legacy)) {
            if (key_hex)
                (void)apply_key(*old, *key_hex); // a wrong key makes the read below fail, which answers "not this account"
            auto stored = sync_state::get_state(*old, "account_id");
            belongs = stored && *stored && **stored == account_id;
        }
        if (belongs) {
            std::error_code copy_error;
            std::filesystem::copy_file(legacy, path, std::filesystem::copy_options::none, copy_error);
            if (copy_error)
                return fail(copy_error.message());
            debug::logf("db: copied the earlier tovelin.db for account {}", account_id);
        }
    }

    auto connection = TV_TRY(sql::Connection::open(path));
    if (key_hex)
        TV_TRY_VOID(apply_key(connection, *key_hex));
    if (auto tuned = connection.exec(TUNING); !tuned)
        debug::logf("db: tune_connection pragmas failed — {}", tuned.error());
    TV_TRY_VOID(init_all_tables(schema, connection));
    schema.repair(connection);
    // What the open's steps read (a search index made again from its table, a back-fill of older
    // rows, the checks of the bookmarks' order) is of no use to what follows; kept, those pages
    // stayed in the cache for the program's life, up to its limit with a person's data.
    auto held = connection.cached_bytes();
    connection.release_cache();
    debug::logf("db: the open's reads gave back {} of {} KiB of cached pages", (held - connection.cached_bytes()) / 1024, held / 1024);
    return connection;
}

void set_last_account(std::filesystem::path const& data_dir, std::string const& account_id)
{
    // Replaced whole: a kill during the write must leave the account that was there, never an
    // empty file that starts the next run signed out.
    auto const* bytes = reinterpret_cast<std::uint8_t const*>(account_id.data());
    if (int error = replace_private_file(data_dir / "last_account.txt", std::span(bytes, account_id.size())); error != 0)
        debug::logf("db: could not write last_account.txt - {}", std::strerror(error));
}

void clear_last_account(std::filesystem::path const& data_dir)
{
    std::error_code ignored;
    std::filesystem::remove(data_dir / "last_account.txt", ignored);
}

std::string read_last_account(std::filesystem::path const& data_dir)
{
    std::ifstream in(data_dir / "last_account.txt", std::ios::binary);
    if (!in)
        return {};
    std::stringstream buffer;
    buffer << in.rdbuf();
    return std::string(text::trim(buffer.str()));
}

} // namespace tovelin
