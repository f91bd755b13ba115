#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "platform/device_key.h"
#include "vault/vault.h"
#include "vault/vault_crypto.h"
#include "vault/vault_maintenance.h"
#include "vault/vault_records.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"
#include "vault/vault_auth.h"
#include "vault/vault_sync_wire.h"
#include "core/base64.h"

#include "support/app_teardown.h"
#include "support/command_call.h"
#include "support/db_queries.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "support/vault_object.h"
#include "support/startup_objects.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tovelin::vault::testing_support {

// What the account's other devices put on the records they send: the authenticators.
inline void sign_vault(Unlocked const& keys, wire::Vault& vault)
{
    vault.auth = auth::tag(auth::records_key(keys.account_key.span())->span(), auth::vault_message(vault));
}
inline void sign_key(Unlocked const& keys, wire::Key& key)
{
    auto wrapped = base64::decode(key.wrapped_vk);
    ASSERT_TRUE(wrapped);
    key.auth = auth::tag(auth::records_key(keys.account_key.span())->span(),
                         auth::key_message(key, std::span(reinterpret_cast<std::uint8_t const*>(wrapped->data()), wrapped->size())));
}
// As a team vault's owner signs its row and the copies of its key written for members.
inline void owner_sign_vault(auth::SigningKey const& owner, wire::Vault& vault)
{
    vault.sig = auth::signature(owner, auth::vault_message(vault));
    vault.signer = base64::encode(std::span<std::uint8_t const>(owner.public_key));
}
inline void owner_sign_key(auth::SigningKey const& owner, wire::Key& key)
{
    auto wrapped = base64::decode(key.wrapped_vk);
    ASSERT_TRUE(wrapped);
    key.sig = auth::signature(owner, auth::key_message(key, std::span(reinterpret_cast<std::uint8_t const*>(wrapped->data()), wrapped->size())));
    key.signer = base64::encode(std::span<std::uint8_t const>(owner.public_key));
}
inline void sign_entry(std::span<std::uint8_t const> vault_key, wire::Entry& entry)
{
    auto sealed = base64::decode(entry.enc_blob);
    ASSERT_TRUE(sealed);
    entry.auth = auth::tag(auth::entries_key(vault_key)->span(),
                           auth::entry_message(entry, std::span(reinterpret_cast<std::uint8_t const*>(sealed->data()), sealed->size())));
}

inline constexpr char const* MASTER = "correct horse battery";

// A step of a long command held until the test lets it go: `hold` runs on the command's worker,
// the rest on the test's thread.
class HeldGate {
public:
    // Holds the caller until the test lets it go, or twenty seconds: held to the deadline only
    // when the test could not get its answers.
    void hold()
    {
        std::unique_lock lock(m_gate);
        m_reached = true;
        m_changed.notify_all();
        m_held_to_the_end = !m_changed.wait_for(lock, std::chrono::seconds(20), [&] { return m_let_go; });
    }
    [[nodiscard]] bool reached()
    {
        std::lock_guard lock(m_gate);
        return m_reached;
    }
    void let_go()
    {
        {
            std::lock_guard lock(m_gate);
            m_let_go = true;
        }
        m_changed.notify_all();
    }
    // Read once the command has finished.
    [[nodiscard]] bool held_to_the_end() const { return m_held_to_the_end; }

private:
    std::mutex m_gate;
    std::condition_variable m_changed;
    bool m_reached = false;
    bool m_let_go = false;
    bool m_held_to_the_end = false;
};

// Runs vault maintenance after every unlock, as start-up does.
class MaintenanceAfterUnlock final : public AfterUnlock {
public:
    explicit MaintenanceAfterUnlock(Clock const& clock)
        : m_clock(clock)
    {
    }
    void after_unlock(sql::Connection& connection, Unlocked& keys) override { vault_maintenance(connection, keys, m_clock); }
    void identity_changed(sql::Connection&, std::string_view) override { }

private:
    Clock const& m_clock;
};

// An App with the vault and its commands on an in-memory account database that has the columns
// of `workspaces` the vault reads, a set-up (unlocked) vault, and the vault's neighbours doubled.
class CredentialFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        app = std::make_unique<App>(shell, dir.path(), 1, &clock);
        testing::add_startup_objects(*app);
        add_schema_steps(app->schema());
        register_module(app->commands());
        auto connection = connection_to_use();
        ASSERT_TRUE(connection) << connection.error();
        auto created = init_all_tables(app->schema(), *connection);
        ASSERT_TRUE(created) << created.error();
        ASSERT_TRUE(connection->exec("CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL, "
                                     "colour TEXT NOT NULL DEFAULT '#534AB7', parent_id TEXT, archived_at TEXT)"));
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
        app->states().manage(std::make_unique<Vault>(*app, after, neighbours), "Vault");
        auto recovery = call("vault_setup", { { "masterPassword", MASTER } });
        ASSERT_TRUE(recovery) << recovery.error();
    }

    void TearDown() override
    {
        testing::stop_app_work(*app, shell);
        debug::testing::reset();
    }

    // The account database the App works on; a test may keep it in a file.
    virtual Result<sql::Connection> connection_to_use() { return sql::Connection::open_memory(); }

    // Task commands answer from the worker pool while the loop turns.
    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        return testing::call_command(*app, shell, command, args, std::chrono::seconds(30));
    }
    // The answer's text as sent, for records whose key order is promised.
    std::string text_of(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        auto text = std::make_shared<std::optional<std::string>>();
        shell::Invocation invocation;
        invocation.command = command;
        invocation.args_json = args.dump();
        invocation.from = "main";
        invocation.respond = [text](bool ok, std::string answer) { *text = ok ? answer : "<error: " + answer + ">"; };
        commands::dispatch(*app, std::move(invocation));
        shell.run_until([&] { return text->has_value(); }, std::chrono::seconds(30));
        return text->value_or("<no answer>");
    }
    // The command's error text, or "<ok>".
    std::string error_of(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        auto answer = call(command, args);
        return answer ? "<ok>" : answer.error();
    }
    nlohmann::json ok(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        auto answer = call(command, args);
        EXPECT_TRUE(answer) << command << ": " << answer.error();
        return answer ? *answer : nlohmann::json();
    }

    void save(std::string const& scope, nlohmann::json workspace, std::string const& origin, std::string const& username,
              std::string const& password, nlohmann::json notes = nullptr)
    {
        auto answer = call("save_credential", { { "scope", scope }, { "workspaceId", std::move(workspace) }, { "origin", origin },
                                                { "username", username }, { "password", password }, { "notes", std::move(notes) } });
        ASSERT_TRUE(answer) << answer.error();
    }

    // Runs `work` on the live keys under the database guard; fails the test when locked.
    template<typename Work>
    void with_keys(Work&& work)
    {
        auto done = with_unlocked(vault(), [&](sql::Connection& connection, Unlocked& keys) -> Result<void> {
            work(connection, keys);
            return {};
        });
        ASSERT_TRUE(done) << done.error();
    }
    // Writes a login straight into the vault `vault_id`, sealed with its key, as a save or a pull
    // does.
    void put_login(std::string const& vault_id, std::string const& origin, std::string const& username, std::string const& password)
    {
        with_keys([&](sql::Connection& connection, Unlocked& keys) {
            EntryBlob entry;
            entry.origin = origin;
            entry.username = username;
            entry.password = password;
            auto sealed = seal_entry(keys.vault_keys.at(vault_id).span(), entry);
            auto statement = connection.prepare("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) VALUES (?1, ?2, ?3, 1)");
            ASSERT_TRUE(sealed && statement && statement->bind(1, new_uuid()) && statement->bind(2, vault_id) && statement->bind_blob(3, *sealed)
                        && statement->step());
        });
    }
    // Something that happens while a long vault command works without the lock, with the error
    // the command answers then.
    struct Meanwhile {
        char const* name;
        std::function<void()> meanwhile;
        char const* error;
    };
    // The vault locked, locked and unlocked again, or the key of `vault_id` replaced (the case
    // `key_replaced` names): `locked` and `keys_changed` are the command's answers.
    std::vector<Meanwhile> lock_or_key_changes(char const* key_replaced, std::string vault_id, char const* locked, char const* keys_changed)
    {
        return {
            { "locked", [this] { vault().lock(); }, locked },
            { "locked and unlocked again",
              [this] {
                  vault().lock();
                  EXPECT_TRUE(vault().unlock(MASTER));
              },
              locked },
            { key_replaced,
              [this, vault_id] {
                  EXPECT_TRUE(with_unlocked(vault(), [&](sql::Connection&, Unlocked& keys) -> Result<void> {
                      keys.vault_keys.insert_or_assign(vault_id, crypto::random_key());
                      return {};
                  }));
              },
              keys_changed },
        };
    }
    std::string make_vault(std::string_view kind, std::optional<std::string> workspace = std::nullopt)
    {
        std::string id;
        with_keys([&](sql::Connection& connection, Unlocked& keys) {
            auto made = get_or_create_vault(connection, keys, clock, kind, workspace ? std::optional<std::string_view>(*workspace) : std::nullopt);
            ASSERT_TRUE(made) << made.error();
            id = *made;
        });
        return id;
    }
    // The live entries of a vault, opened.
    std::vector<EntryBlob> entries_of(std::string const& vault_id)
    {
        std::vector<EntryBlob> out;
        with_keys([&](sql::Connection& connection, Unlocked& keys) {
            auto key = keys.vault_keys.find(vault_id);
            ASSERT_NE(key, keys.vault_keys.end()) << vault_id;
            auto statement = connection.prepare("SELECT enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0 ORDER BY rowid");
            ASSERT_TRUE(statement && statement->bind(1, vault_id));
            while (statement->step().value_or(false)) {
                auto entry = open_entry(key->second.span(), statement->column_blob(0));
                ASSERT_TRUE(entry) << entry.error();
                out.push_back(std::move(*entry));
            }
        });
        return out;
    }
    void add_workspace(std::string const& id, std::string const& name, std::optional<std::string> parent = std::nullopt)
    {
        exec("INSERT INTO workspaces (id, name, parent_id) VALUES ('" + id + "', '" + name + "', " + (parent ? "'" + *parent + "'" : "NULL") + ")");
    }

    std::vector<std::string> scope_chain_of(std::string const& workspace_id)
    {
        auto guard = db().db.lock_or_error();
        return scope_chain(guard->connection(), workspace_id);
    }

    DbState& db() { return app->state<DbState>(); }
    Vault& vault() { return app->state<Vault>(); }
    std::string cell(std::string const& sql) { return testing::cell_text(db(), sql); }
    void exec(std::string const& sql) { testing::exec_sql(db(), sql); }

    testing::TempDir dir;
    ManualClock clock;
    headless::HeadlessShell shell;
    MaintenanceAfterUnlock after { clock };
    testing::VaultNeighboursDouble neighbours;
    std::unique_ptr<App> app;
};

} // namespace tovelin::vault::testing_support
