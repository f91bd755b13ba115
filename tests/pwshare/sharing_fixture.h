#pragma once

#include "core/base64.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "platform/device_key.h"
#include "pwshare/pwshare.h"
#include "startup/startup.h"
#include "startup/upward.h"
#include "sync/sync_fixture.h"
#include "vault/vault_crypto.h"
#include "vault/vault_records.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"

#include "support/app_teardown.h"
#include "support/command_call.h"
#include "support/db_queries.h"
#include "support/log_lines.h"
#include "support/startup_objects.h"
#include "support/vault_object.h"
#include "support/view_objects.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace tovelin::testing {

inline constexpr char const* MASTER = "correct horse battery";

// Whether a debug log line starts with `prefix`.
inline bool log_contains(std::string_view prefix) { return !log_lines(prefix).empty(); }

// Counts the pushes a run asks for.
class PushDouble final : public pwshare::VaultPush {
public:
    void push_dirty() override { ++pushes; }
    int pushes { 0 };
};

class NoWorkAfterUnlock final : public vault::AfterUnlock {
public:
    void after_unlock(sql::Connection&, vault::Unlocked&) override { }
    void identity_changed(sql::Connection&, std::string_view) override { }
};

// One installation: an App with sync, teams, an unlocked vault and password sharing on an
// in-memory account database, signed out until `sign_in`, its vault set up by `setup_vault`. With a clock, the App runs on it.
class Device {
public:
    using Bytes_ = std::vector<std::uint8_t>;

    // How the vault and sharing reach the rest of the program: test doubles, or start-up's own
    // neighbours (the product API, the round's sharing turn, the on-demand push) for tests that run
    // whole vault sync rounds against the stand-in.
    enum class Wiring { Doubles, Program };

    explicit Device(Clock* clock = nullptr, Wiring wiring = Wiring::Doubles)
    {
        app = std::make_unique<App>(shell, data.path(), 2, clock);
        add_startup_objects(*app);
        startup::register_all(*app);
        auto connection = sql::Connection::open_memory();
        EXPECT_TRUE(connection && init_all_tables(app->schema(), *connection));
        app->states().manage(std::make_unique<vault::DbKeyState>(vault::DbKeyState { std::string(TEST_KEY) }), "DbKeyState");
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        add_sync(*app);
        add_tabs_and_workspaces(*app);
        app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
        auto& session = app->state<sync::SyncSession>();
        app->states().manage(std::make_unique<teams::Teams>(*app, app->state<sync::Sync>(), session), "Teams");
        platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
        if (wiring == Wiring::Program) {
            app->states().manage(std::make_unique<startup::VaultUpward>(*app), "VaultUpward");
            app->states().manage(std::make_unique<startup::SharingUpward>(*app), "SharingUpward");
            auto& upward = app->state<startup::VaultUpward>();
            app->states().manage(std::make_unique<vault::Vault>(*app, upward, upward), "Vault");
            app->states().manage(std::make_unique<pwshare::Sharing>(*app, app->state<vault::Vault>(), app->state<teams::Teams>(), session,
                                     app->state<startup::SharingUpward>()),
                "Sharing");
            return;
        }
        app->states().manage(std::make_unique<vault::Vault>(*app, after, neighbours), "Vault");
        app->states().manage(std::make_unique<pwshare::Sharing>(*app, app->state<vault::Vault>(), app->state<teams::Teams>(), session, push), "Sharing");
    }
    ~Device() { stop_app_work(*app, shell); }
    Device(Device const&) = delete;
    Device& operator=(Device const&) = delete;

    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        return call_command(*app, shell, command, args, std::chrono::seconds(30));
    }
    // The answer's text as the front end receives it (keys in the order written).
    std::string text_of(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        auto answer = std::make_shared<std::optional<std::string>>();
        shell::Invocation invocation;
        invocation.command = command;
        invocation.args_json = args.dump();
        invocation.from = "main";
        invocation.respond = [answer](bool ok, std::string text) { *answer = ok ? text : "<error: " + text + ">"; };
        commands::dispatch(*app, std::move(invocation));
        shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(30));
        return answer->value_or("<no answer>");
    }
    std::string error_of(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        auto answer = call(command, args);
        return answer ? "<ok>" : answer.error();
    }

    void sign_in(std::string const& email, std::string const& password)
    {
        auto signed_in = call("sync_sign_in", { { "email", email }, { "password", password }, { "remember", false } });
        ASSERT_TRUE(signed_in) << signed_in.error();
    }
    // Sets the vault up, which leaves it unlocked. A sign-in changes the account database, so a
    // signed-in device sets its vault up after signing in.
    void setup_vault()
    {
        auto recovery = call("vault_setup", { { "masterPassword", MASTER } });
        ASSERT_TRUE(recovery) << recovery.error();
    }
    std::string account_id() { return sync::current_account(app->state<sync::SyncSession>()).value_or(""); }

    pwshare::Sharing& sharing() { return app->state<pwshare::Sharing>(); }
    vault::Vault& vault() { return app->state<vault::Vault>(); }
    std::string cell(std::string const& sql) { return cell_text(app->state<DbState>(), sql); }
    void exec(std::string const& sql) { exec_sql(app->state<DbState>(), sql); }

    // Runs `work` on the live keys under the database guard; fails the test when locked.
    template<typename Work>
    void with_keys(Work&& work)
    {
        auto done = vault::with_unlocked(vault(), [&](sql::Connection& connection, vault::Unlocked& keys) -> Result<void> {
            work(connection, keys);
            return {};
        });
        ASSERT_TRUE(done) << done.error();
    }
    std::string make_vault(std::string_view kind, std::string const& workspace)
    {
        std::string id;
        with_keys([&](sql::Connection& connection, vault::Unlocked& keys) {
            auto made = vault::get_or_create_vault(connection, keys, app->clock(), kind, workspace);
            ASSERT_TRUE(made) << made.error();
            id = *made;
        });
        return id;
    }
    // Stores one entry sealed with the vault's current key.
    std::string put_entry(std::string const& vault_id, std::string const& origin, std::string const& username, std::string const& password)
    {
        std::string id = vault::new_uuid();
        with_keys([&](sql::Connection& connection, vault::Unlocked& keys) {
            vault::EntryBlob entry;
            entry.origin = origin;
            entry.username = username;
            entry.password = password;
            auto sealed = vault::seal_entry(keys.vault_keys.at(vault_id).span(), entry);
            ASSERT_TRUE(sealed) << sealed.error();
            put_blob(connection, id, vault_id, *sealed);
        });
        return id;
    }
    static void put_blob(sql::Connection& connection, std::string const& id, std::string const& vault_id, std::vector<std::uint8_t> const& blob)
    {
        auto statement = connection.prepare("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, dirty, deleted) "
                                            "VALUES (?1, ?2, ?3, 1, 1, 0)");
        ASSERT_TRUE(statement && statement->bind(1, id) && statement->bind(2, vault_id) && statement->bind_blob(3, blob));
        auto stepped = statement->step();
        ASSERT_TRUE(stepped) << stepped.error();
    }
    // The current key of a vault among the unlocked keys.
    Bytes_ key_of(std::string const& vault_id)
    {
        Bytes_ key;
        with_keys([&](sql::Connection&, vault::Unlocked& keys) {
            auto found = keys.vault_keys.find(vault_id);
            ASSERT_NE(found, keys.vault_keys.end());
            key.assign(found->second.span().begin(), found->second.span().end());
        });
        return key;
    }
    // (origin, username, password) of every live entry of a vault opened with `key`; entries that
    // do not open are counted in `unopened`.
    struct Opened {
        std::vector<std::tuple<std::string, std::string, std::string>> entries;
        int unopened { 0 };
    };
    Opened open_all(std::string const& vault_id, std::span<std::uint8_t const> key)
    {
        Opened out;
        auto guard = app->state<DbState>().db.lock_or_error();
        EXPECT_TRUE(guard);
        if (!guard)
            return out;
        auto statement = guard->connection().prepare("SELECT enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0 ORDER BY rowid");
        EXPECT_TRUE(statement && statement->bind(1, vault_id));
        while (statement && *statement->step()) {
            auto entry = vault::open_entry(key, statement->column_blob(0));
            if (entry)
                out.entries.emplace_back(entry->origin, entry->username, entry->password);
            else
                ++out.unopened;
        }
        return out;
    }
    std::vector<std::uint8_t> blob(std::string const& sql)
    {
        auto guard = app->state<DbState>().db.lock_or_error();
        EXPECT_TRUE(guard);
        auto statement = guard->connection().prepare(sql);
        EXPECT_TRUE(statement);
        auto row = statement->step();
        EXPECT_TRUE(row && *row) << sql;
        return row && *row ? statement->column_blob(0) : std::vector<std::uint8_t> {};
    }

    TempDir data;
    headless::HeadlessShell shell;
    VaultNeighboursDouble neighbours;
    NoWorkAfterUnlock after;
    PushDouble push;
    std::unique_ptr<App> app;
};

// A member's device as far as sharing needs it: the X25519 key pair its vault would publish.
struct MemberKeys {
    vault::crypto::KeyPair pair = vault::crypto::gen_keypair();
    [[nodiscard]] std::string public_text() const { return base64::encode(pair.public_key); }
};

} // namespace tovelin::testing
