#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "headless/headless_shell.h"
#include "platform/device_key.h"
#include "vault/vault.h"
#include "vault/vault_crypto.h"
#include "vault/vault_store.h"

#include "support/app_teardown.h"
#include "support/command_call.h"
#include "support/db_queries.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "support/vault_object.h"
#include "support/startup_objects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <regex>
#include <thread>

#include <signal.h>
#include <unistd.h>

namespace tovelin::vault {
namespace {

using namespace std::chrono_literals;
using crypto::Bytes;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr char const* MASTER = "correct horse";
constexpr char const* NEW_MASTER = "new master 123";

// Counts the post-unlock runs and what key material each one saw.
class RecordingAfterUnlock final : public AfterUnlock {
public:
    void after_unlock(sql::Connection&, Unlocked& keys) override
    {
        ++runs;
        saw_account_key = keys.account_key.size() == 32;
    }
    void identity_changed(sql::Connection&, std::string_view reason) override { identity_changes.emplace_back(reason); }
    int runs { 0 };
    bool saw_account_key { false };
    std::vector<std::string> identity_changes;
};

class VaultTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        app = std::make_unique<App>(shell, dir.path(), 1, &clock);
        testing::add_startup_objects(*app);
        add_schema_steps(app->schema());
        register_module(app->commands());
        auto connection = sql::Connection::open_memory();
        ASSERT_TRUE(connection) << connection.error();
        auto created = init_all_tables(app->schema(), *connection);
        ASSERT_TRUE(created) << created.error();
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        keys = std::make_shared<platform::MemoryDeviceKeyStore>();
        platform::set_device_key_store(*app, keys);
        app->states().manage(std::make_unique<Vault>(*app, after, neighbours), "Vault");
    }

    void TearDown() override
    {
        testing::stop_app_work(*app, shell);
        debug::testing::reset();
    }

    // The device settings as sent, without the signing key's fingerprint an unlocked vault adds at the end.
    std::string device_settings()
    {
        auto text = text_of("get_vault_settings");
        auto at = text.find(R"(,"signingKeyFingerprint":)");
        return at == std::string::npos ? text : text.substr(0, at) + "}";
    }
    // The answer's text as sent, for records whose key order is promised.
    std::string text_of(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        std::string text = "<no answer>";
        shell::Invocation invocation;
        invocation.command = command;
        invocation.args_json = args.dump();
        invocation.from = "main";
        invocation.respond = [&](bool ok, std::string answer) { text = ok ? answer : "<error: " + answer + ">"; };
        commands::dispatch(*app, std::move(invocation));
        return text;
    }
    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        Result<nlohmann::json> answer = fail("no answer");
        shell::Invocation invocation;
        invocation.command = command;
        invocation.args_json = args.dump();
        invocation.from = "main";
        invocation.respond = [&](bool ok, std::string text) {
            answer = ok ? Result<nlohmann::json>(nlohmann::json::parse(text.empty() ? "null" : text)) : fail(text);
        };
        commands::dispatch(*app, std::move(invocation));
        return answer;
    }
    // The command's error text, or "<ok>".
    std::string error_of(std::string const& command, nlohmann::json const& args = nlohmann::json::object())
    {
        auto answer = call(command, args);
        return answer ? "<ok>" : answer.error();
    }
    std::string status() { return call("vault_status").value_or("<error>").get<std::string>(); }
    std::string setup(std::string const& password = MASTER)
    {
        auto answer = call("vault_setup", { { "masterPassword", password } });
        EXPECT_TRUE(answer) << answer.error();
        return answer ? answer->get<std::string>() : "";
    }

    DbState& db() { return app->state<DbState>(); }
    Vault& vault() { return app->state<Vault>(); }
    std::string cell(std::string const& sql) { return testing::cell_text(db(), sql); }
    void exec(std::string const& sql) { testing::exec_sql(db(), sql); }
    Bytes blob(std::string const& sql)
    {
        auto guard = db().db.lock_or_error();
        auto statement = (*guard)->prepare(sql);
        EXPECT_TRUE(statement);
        EXPECT_TRUE(statement->step().value_or(false)) << sql;
        return statement->column_blob(0);
    }
    void put_blob(std::string const& sql, Bytes const& value)
    {
        auto guard = db().db.lock_or_error();
        // An empty vector would bind as NULL; a value truncated to nothing is an empty blob.
        auto text = value.empty() ? std::regex_replace(sql, std::regex("\\?1"), "x''") : sql;
        auto statement = (*guard)->prepare(text);
        ASSERT_TRUE(statement);
        if (!value.empty()) {
            ASSERT_TRUE(statement->bind_blob(1, value));
        }
        ASSERT_TRUE(statement->step());
    }
    // A copy of the live account key (tests only: it builds key rows as another device would).
    Bytes account_key()
    {
        auto key = vault().with_account_key([](SecretBytes const& k) { return Bytes(k.span().begin(), k.span().end()); });
        EXPECT_TRUE(key.has_value());
        return key.value_or(Bytes());
    }
    std::string identity_row() { return cell("SELECT hex(kdf_salt) || hex(enc_usk_master) || hex(recovery_salt) || hex(enc_usk_recovery) FROM vault_identity"); }

    testing::TempDir dir;
    ManualClock clock;
    headless::HeadlessShell shell;
    RecordingAfterUnlock after;
    testing::VaultNeighboursDouble neighbours;
    std::shared_ptr<platform::MemoryDeviceKeyStore> keys;
    std::unique_ptr<App> app;
};

std::regex const RECOVERY_SHAPE("^([0-9A-HJKMNP-TV-Z]{4}-){7}[0-9A-HJKMNP-TV-Z]{4}$");

TEST_F(VaultTest, SetUpLockAndUnlockWithTheMasterPassword)
{
    EXPECT_EQ(status(), "unset");
    EXPECT_EQ(error_of("vault_setup", { { "masterPassword", "  abcdefghi   " } }), "master password must be at least 10 characters");
    EXPECT_EQ(status(), "unset");

    auto recovery = setup();
    EXPECT_TRUE(std::regex_match(recovery, RECOVERY_SHAPE)) << recovery;
    EXPECT_EQ(status(), "unlocked");
    EXPECT_EQ(after.runs, 0) << "a new identity has nothing waiting for it";
    EXPECT_EQ(cell("SELECT length(kdf_salt) || ',' || length(recovery_salt) || ',' || length(enc_usk_master) || ',' || length(enc_usk_recovery)"
                   " || ',' || length(public_key) || ',' || length(enc_private_key) || ',' || dirty || ',' || (created_at = updated_at)"
                   " || ',' || created_at FROM vault_identity WHERE user_id = 'local'"),
              "16,16,72,72,32,72,1,1," + std::to_string(clock.wall_ms()));
    EXPECT_EQ(cell("SELECT length(protected_usk) FROM vault_device WHERE user_id = 'local'"), "72");

    EXPECT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_EQ(status(), "locked");
    EXPECT_EQ(error_of("vault_lock"), "<ok>") << "locking a locked vault changes nothing";
    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", "wrong" } }), "wrong password");
    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", "correct horsE" } }), "wrong password");
    EXPECT_EQ(status(), "locked");

    debug::testing::reset();
    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    EXPECT_EQ(status(), "unlocked");
    EXPECT_EQ(after.runs, 1);
    EXPECT_TRUE(after.saw_account_key);
    auto print = crypto::fingerprint(blob("SELECT public_key FROM vault_identity"));
    EXPECT_THAT(testing::log_lines("VAULT"), ElementsAre(HasSubstr("VAULT unlock: identity " + print + " opened 0 of 0 key rows (usk 0, x25519 0)")));
    for (auto const& line : testing::log_lines())
        EXPECT_THAT(line, ::testing::Not(HasSubstr(MASTER)));
}

// What is sealed with the account key elsewhere (the roaming calendar links) is sealed again when
// a pulled page changed the identity: new wrappings of the same key pair are a re-wrap made on
// another device, another key pair an adopted identity, and an unchanged row changes nothing.
TEST_F(VaultTest, APulledPageThatChangesTheIdentityIsToldUpward)
{
    setup();
    auto apply = [&](std::string const& sql) {
        auto guard = db().db.lock_or_error();
        ASSERT_TRUE(guard);
        auto& connection = guard->connection();
        (void)vault().apply_from_service(connection, [&](Unlocked const*) -> std::uint32_t { // the count is not what is checked here
            if (!sql.empty()) {
                EXPECT_TRUE(connection.exec(sql));
            }
            return sql.empty() ? 0 : 1;
        });
    };
    apply("");
    apply("UPDATE vault_keys SET updated_at = updated_at + 1");
    EXPECT_TRUE(after.identity_changes.empty());
    apply("UPDATE vault_identity SET enc_usk_master = randomblob(72)");
    EXPECT_EQ(after.identity_changes, (std::vector<std::string> { "the vault identity was re-wrapped on another device" }));
    apply("UPDATE vault_identity SET public_key = randomblob(32), enc_usk_master = randomblob(72)");
    EXPECT_EQ(after.identity_changes,
        (std::vector<std::string> { "the vault identity was re-wrapped on another device", "the adopted vault identity" }));
}

TEST_F(VaultTest, ASecondSetUpIsRefusedAndChangesNothing)
{
    setup();
    auto before = identity_row();
    EXPECT_EQ(error_of("vault_setup", { { "masterPassword", "another good password" } }), "vault already set up");
    EXPECT_EQ(error_of("vault_setup", { { "masterPassword", "short" } }), "vault already set up");
    EXPECT_EQ(identity_row(), before);
    EXPECT_EQ(cell("SELECT count(*) FROM vault_identity"), "1");
}

TEST_F(VaultTest, SurroundingSpacesCountForTheLengthRuleOnlyAfterTrimmingButArePartOfThePassword)
{
    setup("  abcdefghij  ");
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", "abcdefghij" } }), "wrong password");
    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", "  abcdefghij  " } }), "<ok>");
}

TEST_F(VaultTest, EveryKeyCommandOnAnAccountWithoutAVaultSaysSo)
{
    struct Case {
        std::string command;
        nlohmann::json args;
        std::string error;
    };
    Case const cases[] = {
        { "vault_unlock", { { "masterPassword", MASTER } }, "vault is not set up" },
        { "vault_change_master", { { "oldPassword", MASTER }, { "newPassword", NEW_MASTER } }, "vault is not set up" },
        { "regenerate_recovery_key", { { "masterPassword", MASTER } }, "vault is not set up" },
        { "vault_unlock_with_recovery", { { "recoveryKey", "0000-0000" }, { "newMasterPassword", NEW_MASTER } }, "vault is not set up" },
        // Argument shapes are the command layer's to refuse.
        { "vault_unlock", nlohmann::json::object(),
          "invalid args `masterPassword` for command `vault_unlock`: command vault_unlock missing required key masterPassword" },
        { "set_autolock", { { "mins", "30" } }, "invalid args `mins` for command `set_autolock`: invalid type: string \"30\", expected an integer" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(error_of(c.command, c.args), c.error) << c.command;
    EXPECT_EQ(status(), "unset");
}

TEST_F(VaultTest, ChangingTheMasterPasswordRewrapsTheSameAccountKey)
{
    auto recovery = setup();
    auto key = account_key();
    exec("UPDATE vault_identity SET dirty = 0"); // as after a push
    clock.advance(5s);
    // The new password's rule comes before the old password is even tried.
    EXPECT_EQ(error_of("vault_change_master", { { "oldPassword", "wrong" }, { "newPassword", "  123456789  " } }),
              "master password must be at least 10 characters");
    EXPECT_EQ(error_of("vault_change_master", { { "oldPassword", "wrong password!" }, { "newPassword", NEW_MASTER } }), "wrong password");
    EXPECT_EQ(error_of("vault_change_master", { { "oldPassword", MASTER }, { "newPassword", NEW_MASTER } }), "<ok>");
    EXPECT_EQ(status(), "unlocked") << "an unlocked vault stays unlocked";
    EXPECT_EQ(cell("SELECT dirty || ',' || (updated_at - created_at) FROM vault_identity"), "1,5000");

    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "wrong password");
    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", NEW_MASTER } }), "<ok>");
    EXPECT_EQ(account_key(), key);

    // The recovery key and the device copy still open the same account key.
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    device_unlock(*app);
    EXPECT_EQ(status(), "unlocked");
    EXPECT_EQ(account_key(), key);
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_EQ(error_of("vault_unlock_with_recovery", { { "recoveryKey", recovery }, { "newMasterPassword", "third password" } }), "<ok>");
    EXPECT_EQ(account_key(), key);
}

TEST_F(VaultTest, ChangingTheMasterPasswordWorksOnALockedVaultAndLeavesItLocked)
{
    setup();
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_EQ(error_of("vault_change_master", { { "oldPassword", MASTER }, { "newPassword", NEW_MASTER } }), "<ok>");
    EXPECT_EQ(status(), "locked");
}

TEST_F(VaultTest, RecoveryKeyUnlocksInEveryTypedFormAndWrongKeysAreRefused)
{
    auto recovery = setup();
    ASSERT_EQ(recovery.size(), 39u);
    std::string lower;
    for (char c : recovery)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    std::string spaced = recovery;
    std::replace(spaced.begin(), spaced.end(), '-', ' ');
    std::string bare;
    std::copy_if(recovery.begin(), recovery.end(), std::back_inserter(bare), [](char c) { return c != '-'; });
    // One character changed to another of the alphabet: the "check" of the key is the seal itself.
    std::string wrong_char = recovery;
    wrong_char[0] = wrong_char[0] == '0' ? '1' : '0';
    // A letter the alphabet lacks in place of a look-alike (0 -> O, 1 -> I) never matches.
    std::string look_alike = recovery;
    for (char& c : look_alike)
        c = c == '0' ? 'O' : c == '1' ? 'I' : c;
    bool has_look_alike = look_alike != recovery;

    struct Case {
        std::string typed;
        std::string error;
    };
    std::vector<Case> cases = {
        { recovery, "<ok>" },
        { lower, "<ok>" },
        { spaced, "<ok>" },
        { bare, "<ok>" },
        { "  " + lower + "\n", "<ok>" },
        { wrong_char, "invalid recovery key" },
        { recovery.substr(0, 34), "invalid recovery key" },
        { "", "invalid recovery key" },
    };
    if (has_look_alike)
        cases.push_back({ look_alike, "invalid recovery key" });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.typed);
        ASSERT_EQ(error_of("vault_lock"), "<ok>");
        EXPECT_EQ(error_of("vault_unlock_with_recovery", { { "recoveryKey", c.typed }, { "newMasterPassword", NEW_MASTER } }), c.error);
        EXPECT_EQ(status(), c.error == "<ok>" ? "unlocked" : "locked");
    }
}

TEST_F(VaultTest, RecoveryUnlockSetsTheNewMasterPasswordAndKeepsTheRecoveryKey)
{
    auto recovery = setup();
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    exec("UPDATE vault_identity SET dirty = 0"); // as after a push
    clock.advance(4s);
    after.runs = 0;
    EXPECT_EQ(error_of("vault_unlock_with_recovery", { { "recoveryKey", recovery }, { "newMasterPassword", "short" } }),
              "master password must be at least 10 characters");
    EXPECT_EQ(error_of("vault_unlock_with_recovery", { { "recoveryKey", recovery }, { "newMasterPassword", NEW_MASTER } }), "<ok>");
    EXPECT_EQ(status(), "unlocked");
    EXPECT_EQ(after.runs, 1);
    EXPECT_EQ(cell("SELECT dirty || ',' || (updated_at - created_at) FROM vault_identity"), "1,4000");
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "wrong password");
    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", NEW_MASTER } }), "<ok>");
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_EQ(error_of("vault_unlock_with_recovery", { { "recoveryKey", recovery }, { "newMasterPassword", MASTER } }), "<ok>");
}

TEST_F(VaultTest, ARegeneratedRecoveryKeyReplacesTheOldOne)
{
    auto old_key = setup();
    exec("UPDATE vault_identity SET dirty = 0"); // as after a push
    clock.advance(2s);
    EXPECT_EQ(error_of("regenerate_recovery_key", { { "masterPassword", "not the password" } }), "wrong password");
    auto fresh = call("regenerate_recovery_key", { { "masterPassword", MASTER } });
    ASSERT_TRUE(fresh) << fresh.error();
    auto new_key = fresh->get<std::string>();
    EXPECT_TRUE(std::regex_match(new_key, RECOVERY_SHAPE)) << new_key;
    EXPECT_NE(new_key, old_key);
    EXPECT_EQ(cell("SELECT dirty || ',' || (updated_at - created_at) FROM vault_identity"), "1,2000");
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_EQ(error_of("vault_unlock_with_recovery", { { "recoveryKey", old_key }, { "newMasterPassword", NEW_MASTER } }), "invalid recovery key");
    EXPECT_EQ(error_of("vault_unlock_with_recovery", { { "recoveryKey", new_key }, { "newMasterPassword", NEW_MASTER } }), "<ok>");
}

// A set-up stopped after its vault was written and before the page drew its recovery key (the
// state that kill leaves: the identity with its mark still set, whether or not the answer left the
// program) left a key nobody saw: the locked vault says so, the unlock names it in the log, and a
// new recovery key replaces the unseen one. A key counts as seen only once the page says it drew it.
TEST_F(VaultTest, ASetUpCutShortBeforeItsKeyWasShownOffersANewKeyAtTheNextUnlock)
{
    auto unseen = [&] { return call("get_vault_settings").value_or(nlohmann::json())["recoveryKeyUnseen"]; };

    // The mark goes in with the identity or not at all.
    exec("CREATE TRIGGER refuse_mark BEFORE INSERT ON app_settings WHEN NEW.key = 'vault_recovery_key_unseen' "
         "BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    EXPECT_EQ(error_of("vault_setup", { { "masterPassword", MASTER } }), "disk I/O error");
    EXPECT_EQ(status(), "unset");
    exec("DROP TRIGGER refuse_mark");

    // The answer left the program; the program stops before the page draws it.
    auto never_seen = setup();
    EXPECT_EQ(unseen(), true) << "a key handed back is not yet a key anybody saw";
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_EQ(unseen(), true);
    EXPECT_EQ(error_of("vault_recovery_key_shown"), "vault is locked");
    EXPECT_EQ(unseen(), true);
    ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    EXPECT_NE(debug::debug_dump().find("vault: the set-up of this vault stopped before its recovery key was shown"), std::string::npos);
    EXPECT_EQ(unseen(), true) << "unlocking alone does not make a key anybody saw";

    // The new key, too, counts as seen once drawn, and then stays so.
    auto fresh = call("regenerate_recovery_key", { { "masterPassword", MASTER } });
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(unseen(), true);
    ASSERT_EQ(error_of("vault_recovery_key_shown"), "<ok>");
    EXPECT_EQ(unseen(), false);
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_EQ(error_of("vault_unlock_with_recovery", { { "recoveryKey", never_seen }, { "newMasterPassword", NEW_MASTER } }), "invalid recovery key");
    EXPECT_EQ(error_of("vault_unlock_with_recovery", { { "recoveryKey", fresh->get<std::string>() }, { "newMasterPassword", NEW_MASTER } }), "<ok>");
    EXPECT_EQ(unseen(), false);

    // A key made from the settings of a vault whose key was seen leaves it seen (a database
    // without the mark's row, as older versions wrote, had its key shown).
    ASSERT_TRUE(call("regenerate_recovery_key", { { "masterPassword", NEW_MASTER } }));
    EXPECT_EQ(unseen(), false);
    exec("DELETE FROM app_settings WHERE key = 'vault_recovery_key_unseen'");
    EXPECT_EQ(unseen(), false);
    EXPECT_EQ(error_of("vault_recovery_key_shown"), "<ok>");
    EXPECT_EQ(unseen(), false);
}

// A write that fails half-way (the disk full, the process killed before the commit) must leave the
// old secret working: every change of the identity is one statement.
TEST_F(VaultTest, AFailedIdentityWriteLeavesTheOldSecretsWorking)
{
    // Set-up: the identity insert fails, nothing is left behind and nothing is unlocked.
    exec("CREATE TRIGGER refuse_insert BEFORE INSERT ON vault_identity BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    EXPECT_EQ(error_of("vault_setup", { { "masterPassword", MASTER } }), "disk I/O error");
    EXPECT_EQ(status(), "unset");
    EXPECT_FALSE(vault().is_unlocked());
    EXPECT_EQ(cell("SELECT count(*) FROM vault_device"), "0");
    exec("DROP TRIGGER refuse_insert");

    auto recovery = setup();
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    auto before = identity_row();
    exec("CREATE TRIGGER refuse_update BEFORE UPDATE ON vault_identity BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
    EXPECT_EQ(error_of("vault_change_master", { { "oldPassword", MASTER }, { "newPassword", NEW_MASTER } }), "disk I/O error");
    EXPECT_EQ(error_of("regenerate_recovery_key", { { "masterPassword", MASTER } }), "disk I/O error");
    EXPECT_EQ(error_of("vault_unlock_with_recovery", { { "recoveryKey", recovery }, { "newMasterPassword", NEW_MASTER } }), "disk I/O error");
    EXPECT_EQ(status(), "locked");
    EXPECT_EQ(identity_row(), before);
    exec("DROP TRIGGER refuse_update");

    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", NEW_MASTER } }), "wrong password");
    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_EQ(error_of("vault_unlock_with_recovery", { { "recoveryKey", recovery }, { "newMasterPassword", NEW_MASTER } }), "<ok>");
}

TEST_F(VaultTest, TamperedIdentityRowsAreRefusedWithoutUnlocking)
{
    setup();
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    auto master = blob("SELECT enc_usk_master FROM vault_identity");
    auto salt = blob("SELECT kdf_salt FROM vault_identity");
    auto secret = blob("SELECT enc_private_key FROM vault_identity");

    // Every length of the sealed account key short of the whole, and a flipped byte.
    for (std::size_t length : { 0u, 23u, 24u, 39u, 40u, 71u }) {
        put_blob("UPDATE vault_identity SET enc_usk_master = ?1", Bytes(master.begin(), master.begin() + static_cast<long>(length)));
        EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "wrong password") << length;
    }
    auto flipped = master;
    flipped[30] ^= 1;
    put_blob("UPDATE vault_identity SET enc_usk_master = ?1", flipped);
    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "wrong password");
    put_blob("UPDATE vault_identity SET enc_usk_master = ?1", master);

    // A salt of the wrong length must not be read past its end.
    put_blob("UPDATE vault_identity SET kdf_salt = ?1", Bytes(salt.begin(), salt.begin() + 15));
    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "salt is not 16 bytes long");
    put_blob("UPDATE vault_identity SET kdf_salt = ?1", salt);

    // The account key opens but the sealed X25519 secret does not: no half-unlocked vault.
    auto bad_secret = secret;
    bad_secret.back() ^= 1;
    put_blob("UPDATE vault_identity SET enc_private_key = ?1", bad_secret);
    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "open failed (wrong key or corrupt data)");
    EXPECT_EQ(status(), "locked");
    put_blob("UPDATE vault_identity SET enc_private_key = ?1", secret);
    EXPECT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
}

TEST_F(VaultTest, UnlockOpensEveryKeyRowItCanAndNamesTheRestInTheLog)
{
    setup();
    auto usk = account_key();
    auto public_key = blob("SELECT public_key FROM vault_identity");
    auto vk_a = crypto::random_key();
    auto vk_b = crypto::random_key();
    auto vk_c = crypto::random_key();
    auto other_member = crypto::gen_keypair();
    exec("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at) VALUES "
         "('aaaaaaaa-1111', 'local', 'workspace', 'w1', 1), ('bbbbbbbb-2222', 'local', 'team', 'w2', 1), "
         "('cccccccc-3333', 'local', 'personal', NULL, 1)");
    auto insert = [&](std::string const& vault_id, std::string const& recipient, std::string const& kind, Bytes const& wrapped, int deleted) {
        put_blob("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, wrap_kind, deleted) VALUES ('" + vault_id + "', '"
                     + recipient + "', ?1, 1, '" + kind + "', " + std::to_string(deleted) + ")",
                 wrapped);
    };
    insert("aaaaaaaa-1111", "local", "usk", *crypto::seal(usk, vk_a.span()), 0);
    insert("bbbbbbbb-2222", "local", "x25519", *crypto::seal_to(public_key, vk_b.span()), 0);
    // A sealed box stored under the default label.
    insert("cccccccc-3333", "local", "usk", *crypto::seal_to(public_key, vk_c.span()), 0);
    // Opens with neither key, and its vault row is missing.
    insert("dddddddd-4444-rest", "local", "usk", Bytes(50, 7), 0);
    // Not this account's, or deleted: never read.
    insert("aaaaaaaa-1111", "member-2", "x25519", *crypto::seal_to(other_member.public_key, vk_a.span()), 0);
    insert("eeeeeeee-5555", "local", "usk", *crypto::seal(usk, vk_a.span()), 1);

    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    debug::testing::reset();
    ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    EXPECT_THAT(testing::log_lines("VAULT"),
                ElementsAre("VAULT unlock: identity " + crypto::fingerprint(public_key)
                            + " opened 3 of 4 key rows (usk 1, x25519 2) - failed: ?:dddddddd:50B"));
    EXPECT_EQ(cell("SELECT wrap_kind FROM vault_keys WHERE vault_id = 'cccccccc-3333'"), "x25519");

    auto guard = db().db.lock_or_error();
    ASSERT_TRUE(guard);
    auto opened = vault().with_live(guard->connection(), [&](Unlocked& keys) {
        std::map<std::string, Bytes> out;
        for (auto const& [id, key] : keys.vault_keys)
            out[id] = Bytes(key.span().begin(), key.span().end());
        return out;
    });
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->size(), 3u);
    EXPECT_TRUE(vk_a.equals(opened->at("aaaaaaaa-1111")));
    EXPECT_TRUE(vk_b.equals(opened->at("bbbbbbbb-2222")));
    EXPECT_TRUE(vk_c.equals(opened->at("cccccccc-3333")));

    // Opening with a given account key takes the 'usk' rows only.
    auto with_usk = vks_for_usk(guard->connection(), usk);
    ASSERT_EQ(with_usk.size(), 1u);
    EXPECT_TRUE(vk_a.equals(with_usk.begin()->second.span()));
    EXPECT_TRUE(vks_for_usk(guard->connection(), Bytes(32, 1)).empty());
}

TEST_F(VaultTest, DeviceUnlockFollowsTheSettingsAndStalenessAndAlwaysStoresTheAttempt)
{
    setup();
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    auto now = clock.wall_ms();
    struct Case {
        std::string name;
        std::optional<std::string> last_used;
        std::optional<std::string> lock_by_default;
        bool device_key_present;
        bool unlocks;
    };
    Case const cases[] = {
        { "never used", std::nullopt, std::nullopt, true, true },
        { "not a number", "soon", std::nullopt, true, true },
        { "used a day ago", std::to_string(now - 86'400'000), std::nullopt, true, true },
        { "exactly seven days", std::to_string(now - 604'800'000), std::nullopt, true, true },
        { "over seven days", std::to_string(now - 604'800'001), std::nullopt, true, false },
        { "locks by default", std::nullopt, "1", true, false },
        { "lock-by-default off", std::nullopt, "0", true, true },
        { "no device key", std::nullopt, std::nullopt, false, false },
    };
    auto device_key = keys->item();
    ASSERT_TRUE(device_key.has_value());
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        vault().lock();
        exec("DELETE FROM app_settings WHERE key IN ('vault_last_used', 'vault_lock_by_default')");
        if (c.last_used)
            exec("INSERT INTO app_settings VALUES ('vault_last_used', '" + *c.last_used + "')");
        if (c.lock_by_default)
            exec("INSERT INTO app_settings VALUES ('vault_lock_by_default', '" + *c.lock_by_default + "')");
        if (!c.device_key_present)
            keys->fail_with(platform::StoreFailure { 1, "no secret service" });
        after.runs = 0;
        device_unlock(*app);
        keys->fail_with(std::nullopt);
        EXPECT_EQ(vault().is_unlocked(), c.unlocks);
        EXPECT_EQ(after.runs, c.unlocks ? 1 : 0);
        EXPECT_EQ(cell("SELECT value FROM app_settings WHERE key = 'vault_last_used'"), std::to_string(now));
    }
    // After a stale attempt the stored time is fresh again, so the next start unlocks.
    vault().lock();
    device_unlock(*app);
    EXPECT_TRUE(vault().is_unlocked());
}

TEST_F(VaultTest, TheVaultLocksItselfOnTheSchedulerOnceItsIdleTimeHasPassed)
{
    setup();
    ASSERT_EQ(error_of("set_lock_by_default", { { "enabled", true } }), "<ok>");
    ASSERT_EQ(error_of("set_autolock", { { "mins", 1 } }), "<ok>");
    // The unlock warms the site index on a worker, which uses the vault; once that is over only
    // the scheduler and this test touch it.
    ASSERT_TRUE(app->pool().wait_idle());

    clock.advance(59s);
    ASSERT_TRUE(app->scheduler().wait_idle());
    EXPECT_EQ(status(), "unlocked") << "a use before the timeout restarts it";
    clock.advance(60s);
    ASSERT_TRUE(app->scheduler().wait_idle());
    EXPECT_TRUE(vault().is_unlocked()) << "exactly the timeout still counts as live";
    EXPECT_EQ(status(), "unlocked");

    clock.advance(60s + 1ms);
    ASSERT_TRUE(app->scheduler().wait_idle());
    EXPECT_FALSE(vault().is_unlocked()) << "the scheduler dropped the key material without a caller";
    EXPECT_EQ(status(), "locked");
    EXPECT_THAT(testing::log_lines("VAULT auto-locked"), ::testing::SizeIs(1));
}

TEST_F(VaultTest, AnExpiredVaultIsLockedAtItsNextUseEvenBeforeTheSchedulerRuns)
{
    setup();
    ASSERT_EQ(error_of("set_lock_by_default", { { "enabled", true } }), "<ok>");
    ASSERT_EQ(error_of("set_autolock", { { "mins", 2 } }), "<ok>");
    // Holding the database lock keeps the auto-lock task waiting, so the use itself finds the expiry.
    auto guard = db().db.lock_or_error();
    ASSERT_TRUE(guard);
    clock.advance(121s);
    auto used = vault().with_live(guard->connection(), [](Unlocked&) { });
    ASSERT_FALSE(used);
    EXPECT_EQ(used.error(), "vault is locked");
    EXPECT_FALSE(vault().is_unlocked());
    EXPECT_THAT(testing::log_lines("VAULT auto-locked"), ::testing::SizeIs(1)) << "the use that found the expiry says why the vault locked";
}

TEST_F(VaultTest, WithoutLockByDefaultTheVaultNeverLocksOnATimer)
{
    setup();
    clock.advance(std::chrono::hours(24 * 30));
    ASSERT_TRUE(app->scheduler().wait_idle());
    EXPECT_EQ(status(), "unlocked");
    EXPECT_TRUE(vault_is_unlocked(*app));
}

TEST_F(VaultTest, AutoLockMinutesAreClampedWhenStoredAndReadAsStored)
{
    struct Case {
        std::int64_t minutes;
        std::string stored;
    };
    Case const cases[] = { { 0, "1" }, { -5, "1" }, { 2000, "1440" }, { 30, "30" }, { 1440, "1440" } };
    for (auto const& c : cases) {
        ASSERT_EQ(error_of("set_autolock", { { "mins", c.minutes } }), "<ok>");
        EXPECT_EQ(cell("SELECT value FROM app_settings WHERE key = 'vault_autolock_mins'"), c.stored) << c.minutes;
    }

    exec("DELETE FROM app_settings");
    EXPECT_EQ(device_settings(), R"({"lockByDefault":false,"autolockMins":15,"deviceUnlock":false,"deviceKeyInKeyring":true,"recoveryKeyUnseen":false})");
    struct Stored {
        std::string minutes;
        std::string lock_by_default;
        std::string answer;
    };
    Stored const stored[] = {
        { "abc", "1", R"({"lockByDefault":true,"autolockMins":15,"deviceUnlock":false,"deviceKeyInKeyring":true,"recoveryKeyUnseen":false})" },
        { "+20", "true", R"({"lockByDefault":false,"autolockMins":20,"deviceUnlock":false,"deviceKeyInKeyring":true,"recoveryKeyUnseen":false})" },
        { "99999", "11", R"({"lockByDefault":false,"autolockMins":99999,"deviceUnlock":false,"deviceKeyInKeyring":true,"recoveryKeyUnseen":false})" },
        { "", "", R"({"lockByDefault":false,"autolockMins":15,"deviceUnlock":false,"deviceKeyInKeyring":true,"recoveryKeyUnseen":false})" },
    };
    for (auto const& s : stored) {
        exec("INSERT OR REPLACE INTO app_settings VALUES ('vault_autolock_mins', '" + s.minutes + "'), ('vault_lock_by_default', '"
             + s.lock_by_default + "')");
        EXPECT_EQ(device_settings(), s.answer);
    }
}

TEST_F(VaultTest, LockByDefaultRemovesTheDeviceCopyAndTurningItOffNeedsAnUnlockedVault)
{
    setup();
    ASSERT_EQ(error_of("vault_recovery_key_shown"), "<ok>"); // as the page says once it drew the key
    EXPECT_EQ(device_settings(), R"({"lockByDefault":false,"autolockMins":15,"deviceUnlock":true,"deviceKeyInKeyring":true,"recoveryKeyUnseen":false})");
    ASSERT_EQ(error_of("set_lock_by_default", { { "enabled", true } }), "<ok>");
    EXPECT_EQ(device_settings(), R"({"lockByDefault":true,"autolockMins":15,"deviceUnlock":false,"deviceKeyInKeyring":true,"recoveryKeyUnseen":false})");

    // With lock-by-default an unlock stores no copy.
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_device"), "0");

    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_EQ(error_of("set_lock_by_default", { { "enabled", false } }), "unlock the vault first");
    EXPECT_EQ(device_settings(), R"({"lockByDefault":false,"autolockMins":15,"deviceUnlock":false,"deviceKeyInKeyring":true,"recoveryKeyUnseen":false})");

    ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_device"), "1") << "the next unlock stores the copy";
    exec("DELETE FROM vault_device");
    EXPECT_EQ(error_of("set_lock_by_default", { { "enabled", false } }), "<ok>");
    EXPECT_EQ(device_settings(), R"({"lockByDefault":false,"autolockMins":15,"deviceUnlock":true,"deviceKeyInKeyring":true,"recoveryKeyUnseen":false})");

    // Turning it on while locked removes the copy as well.
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    ASSERT_EQ(error_of("set_lock_by_default", { { "enabled", true } }), "<ok>");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_device"), "0");
}

// A device key in a file beside the database would let a copy of the data folder open the vault.
TEST_F(VaultTest, WithoutAKeyringTheVaultKeepsNoDeviceCopyAndAsksForTheMasterPassword)
{
    keys->set_secret_service(false);
    setup();
    ASSERT_EQ(error_of("vault_recovery_key_shown"), "<ok>");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_device"), "0");
    EXPECT_EQ(device_settings(), R"({"lockByDefault":false,"autolockMins":15,"deviceUnlock":false,"deviceKeyInKeyring":false,"recoveryKeyUnseen":false})");
    EXPECT_EQ(error_of("set_lock_by_default", { { "enabled", false } }), "<ok>");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_device"), "0");
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    device_unlock(*app);
    EXPECT_FALSE(vault().is_unlocked());

    // A copy made while a keyring held the key is dropped, unused, once the key lives in a file.
    keys->set_secret_service(true);
    ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_device"), "1");
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    keys->set_secret_service(false);
    device_unlock(*app);
    EXPECT_FALSE(vault().is_unlocked());
    EXPECT_EQ(cell("SELECT count(*) FROM vault_device"), "0");
    EXPECT_EQ(testing::log_lines("VAULT device unlock off: no secret service holds the device key").size(), 1u);

    // With the keyring back, device unlock works again as before.
    keys->set_secret_service(true);
    ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    device_unlock(*app);
    EXPECT_TRUE(vault().is_unlocked());
}

// The master password reaches the program in the message text, and the command layer parses it
// into the argument object: both are wiped once the command is done with them, before the answer
// goes back, whether the password was right or not.
TEST_F(VaultTest, TheUnlockMessageAndItsParsedArgumentsAreWipedBeforeTheAnswer)
{
    setup();
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    auto index = commands::find("vault_unlock");
    ASSERT_TRUE(index);
    auto unlock = app->commands().body(*index);
    std::string_view message;
    std::string_view parsed;
    app->commands().add("vault_unlock", [&, unlock](commands::Call& call) -> Result<commands::Answer> {
        message = call.args_text();
        parsed = call.args().at("masterPassword").get_ref<std::string const&>();
        auto text = TV_TRY(unlock(call));
        return commands::Answer::parse(text);
    });
    for (std::string const& password : { std::string("a wrong master password"), std::string(MASTER) }) {
        SCOPED_TRACE(password);
        std::optional<bool> answered;
        std::string left_in_message;
        std::string left_parsed;
        shell::Invocation invocation;
        invocation.command = "vault_unlock";
        invocation.args_json = nlohmann::json({ { "masterPassword", password } }).dump();
        invocation.from = "main";
        invocation.respond = [&](bool ok, std::string) {
            answered = ok;
            // The buffers are still there (the call is not gone yet), their bytes cleared.
            left_in_message.assign(message.data(), message.size());
            left_parsed.assign(parsed.data(), parsed.size());
        };
        commands::dispatch(*app, std::move(invocation));
        ASSERT_TRUE(answered.has_value());
        EXPECT_EQ(*answered, password == MASTER);
        EXPECT_EQ(left_in_message.find(password), std::string::npos);
        EXPECT_EQ(left_in_message.find_first_not_of('\0'), std::string::npos);
        EXPECT_EQ(left_parsed.find_first_not_of('\0'), std::string::npos);
    }
    EXPECT_TRUE(vault().is_unlocked());
}

// The recovery key resets the master password: its file goes only where the person chose in the
// save dialog, readable by its owner alone, also over an older file that others could read.
TEST_F(VaultTest, TheRecoveryKeyFileIsSavedWhereChosenForItsOwnerOnly)
{
    std::string const text = "Tovelin vault recovery key\r\n\r\nABCD-EFGH-JKMN-PQRS-TVWX-YZ23-4567-89AB\r\n";
    auto target = dir / "my-key.txt";
    { std::ofstream(target) << "an older, longer file that others could read"; }
    ASSERT_EQ(::chmod(target.c_str(), 0644), 0);

    shell.queue_file_answers({ {}, { target } });
    auto cancelled = testing::call_command(*app, shell, "vault_save_recovery_key", { { "text", text } }, std::chrono::seconds(30));
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(*cancelled, false);
    auto saved = testing::call_command(*app, shell, "vault_save_recovery_key", { { "text", text } }, std::chrono::seconds(30));
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, true);

    std::ifstream in(target, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), text);
    struct stat info { };
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto choosers = shell.file_choosers();
    ASSERT_EQ(choosers.size(), 2u);
    EXPECT_EQ(choosers[0].spec.mode, shell::FileChooserSpec::Mode::Save);
    EXPECT_EQ(choosers[0].spec.title, "Save your recovery key");
    EXPECT_EQ(choosers[0].spec.suggested_name, "tovelin-recovery-key.txt");
}

TEST_F(VaultTest, ASetUpWithLockByDefaultKeepsNoDeviceCopy)
{
    exec("INSERT INTO app_settings VALUES ('vault_lock_by_default', '1')");
    setup();
    EXPECT_EQ(cell("SELECT count(*) FROM vault_device"), "0");
}

TEST_F(VaultTest, ResetTombstonesEveryVaultRowAndForgetsTheIdentity)
{
    setup();
    clock.advance(3s);
    exec("INSERT INTO vaults (vault_id, owner_user_id, kind, created_at, dirty) VALUES ('v1', 'local', 'personal', 1, 0)");
    exec("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, dirty) VALUES ('v1', 'local', x'00', 1, 0)");
    exec("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, dirty) VALUES ('e1', 'v1', x'00', 1, 0), ('e2', 'v1', x'00', 1, 0)");
    // Another member's team vault shared with this account, with its entry and this account's key copy.
    exec("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, dirty, origin) VALUES ('t1', 'local', 'team', 'ws', 1, 0, 'shared')");
    exec("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, dirty, wrap_kind) VALUES ('t1', 'local', x'00', 1, 0, 'x25519')");
    exec("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, dirty) VALUES ('s1', 't1', x'00', 1, 0)");
    exec("INSERT INTO vault_sync_state VALUES ('pending_cloud_identity', '{}'), ('bak_identity', '{}'), ('merge_pending', '1'), ('cur_entries', '9')");

    debug::testing::reset();
    EXPECT_EQ(error_of("vault_reset"), "<ok>");
    auto now = std::to_string(clock.wall_ms());
    EXPECT_EQ(status(), "unset");
    EXPECT_FALSE(vault().is_unlocked());
    EXPECT_EQ(cell("SELECT count(*) FROM vault_identity"), "0");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_device"), "0");
    // The account's own rows become deletions for its other devices; so do both key copies, which
    // leaves the service nothing locked to the old identity.
    for (auto const& [table, count] : { std::pair { "vaults", "1" }, std::pair { "vault_keys", "2" }, std::pair { "vault_entries", "2" } })
        EXPECT_EQ(cell(std::string("SELECT count(*) || ',' || min(deleted) || ',' || min(dirty) || ',' || (max(updated_at) = min(updated_at)) "
                                   "|| ',' || min(updated_at) FROM ")
                       + table),
                  std::string(count) + ",1,1,1," + now)
            << table;
    // The shared vault's copy leaves this device only: its owner's rows are not deleted for everybody,
    // and a later share to the new vault brings them back whole.
    EXPECT_EQ(cell("SELECT (SELECT count(*) FROM vaults WHERE vault_id = 't1') || ',' || (SELECT count(*) FROM vault_entries WHERE entry_id = 's1')"),
              "0,0");
    EXPECT_EQ(cell("SELECT group_concat(k || '=' || v, ' ') FROM (SELECT * FROM vault_sync_state ORDER BY k)"), "cur_entries=9 merge_pending=0 records_authenticated=1 team_records_signed=1");
    EXPECT_THAT(testing::log_lines("VAULTSYNC"), ElementsAre("VAULTSYNC vault RESET by user"));

    // A new vault with a new account key can be set up afterwards; a reset without a vault still logs.
    setup("another password");
    EXPECT_EQ(error_of("vault_reset"), "<ok>");
    EXPECT_EQ(error_of("vault_reset"), "<ok>");
    EXPECT_THAT(testing::log_lines("VAULTSYNC"), ::testing::SizeIs(3));
}

// A reset stopped half-way must not leave the old identity over a vault whose rows are all deleted,
// which would open with the old password and hold nothing: it is all or nothing.
TEST_F(VaultTest, AResetThatCannotFinishChangesNothing)
{
    setup();
    exec("INSERT INTO vaults (vault_id, owner_user_id, kind, created_at, dirty) VALUES ('v1', 'local', 'personal', 1, 0)");
    exec("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, dirty) VALUES ('v1', 'local', x'00', 1, 0)");
    exec("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, dirty) VALUES ('e1', 'v1', x'00', 1, 0)");
    exec("INSERT INTO vault_sync_state VALUES ('merge_pending', '1')");
    auto rows = [&] {
        return cell("SELECT (SELECT group_concat(deleted || dirty || updated_at) FROM vault_entries) || '/' || (SELECT group_concat(deleted || dirty) FROM vaults) "
                    "|| '/' || (SELECT group_concat(deleted || dirty) FROM vault_keys) || '/' || (SELECT count(*) FROM vault_identity) || '/' || "
                    "(SELECT count(*) FROM vault_device) || '/' || (SELECT v FROM vault_sync_state WHERE k = 'merge_pending')");
    };
    auto before = rows();
    ASSERT_EQ(before, "001/00/00/1/1/1");
    // Each step of the reset in turn fails, as a full disk or a killed program would stop it there.
    for (auto const& [table, change] : { std::pair { "vault_keys", "UPDATE" }, std::pair { "vault_identity", "DELETE" },
                                         std::pair { "vault_device", "DELETE" }, std::pair { "vault_sync_state", "UPDATE" } }) {
        exec(std::string("CREATE TRIGGER reset_stops BEFORE ") + change + " ON " + table + " BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
        debug::testing::reset();
        EXPECT_THAT(error_of("vault_reset"), HasSubstr("disk is full")) << table;
        EXPECT_EQ(rows(), before) << table;
        EXPECT_TRUE(vault().is_unlocked()) << table;
        EXPECT_TRUE(testing::log_lines("VAULTSYNC").empty()) << table;
        exec("DROP TRIGGER reset_stops");
    }
    // The vault still opens with its password and holds what it held.
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE deleted = 0"), "1");
}

TEST_F(VaultTest, ThePoisonedDatabaseLockIsReportedByEveryCommand)
{
    setup();
    // A holder that fails while holding the lock poisons it.
    try {
        auto guard = db().db.lock_or_error();
        throw std::runtime_error("boom");
    } catch (std::runtime_error const&) {
    }
    ASSERT_TRUE(db().db.poisoned());
    for (auto const& [command, args] : std::vector<std::pair<std::string, nlohmann::json>> {
             { "vault_status", {} },
             { "vault_setup", { { "masterPassword", MASTER } } },
             { "vault_unlock", { { "masterPassword", MASTER } } },
             { "vault_change_master", { { "oldPassword", MASTER }, { "newPassword", NEW_MASTER } } },
             { "regenerate_recovery_key", { { "masterPassword", MASTER } } },
             { "vault_unlock_with_recovery", { { "recoveryKey", "x" }, { "newMasterPassword", NEW_MASTER } } },
             { "vault_reset", {} },
             { "set_autolock", { { "mins", 5 } } },
             { "set_lock_by_default", { { "enabled", true } } },
             { "get_vault_settings", {} },
         })
        EXPECT_EQ(error_of(command, args.is_null() ? nlohmann::json::object() : args), "poisoned lock: another task failed inside") << command;
    EXPECT_EQ(error_of("vault_lock"), "<ok>") << "locking needs no database";
    EXPECT_FALSE(vault().with_account_key([](SecretBytes const&) { return 1; }).has_value());
}

TEST_F(VaultTest, TwoSetUpsAtOnceCreateOneIdentity)
{
    std::array<std::optional<Result<std::string>>, 2> results;
    std::thread first([&] { results[0] = vault().setup("first password"); });
    std::thread second([&] { results[1] = vault().setup("second password"); });
    first.join();
    second.join();
    ASSERT_TRUE(results[0] && results[1]);
    EXPECT_NE(results[0]->has_value(), results[1]->has_value());
    auto const& refused = results[0]->has_value() ? *results[1] : *results[0];
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "vault already set up");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_identity"), "1");
}

// The account database of a killed process, opened again as the next start opens it.
struct Reopened {
    Reopened(std::filesystem::path const& data_dir, std::filesystem::path const& file)
    {
        app = std::make_unique<App>(shell, data_dir, 1, &clock);
        testing::add_startup_objects(*app);
        add_schema_steps(app->schema());
        auto connection = sql::Connection::open(file);
        EXPECT_TRUE(connection) << connection.error();
        EXPECT_TRUE(init_all_tables(app->schema(), *connection));
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
        platform::set_device_key_store(*app, std::make_shared<platform::MemoryDeviceKeyStore>());
        app->states().manage(std::make_unique<Vault>(*app, after, neighbours), "Vault");
    }
    ~Reopened() { testing::stop_app_work(*app, shell); }
    Vault& vault() { return app->state<Vault>(); }

    ManualClock clock;
    headless::HeadlessShell shell;
    RecordingAfterUnlock after;
    testing::VaultNeighboursDouble neighbours;
    std::unique_ptr<App> app;
};

enum class KillFrom { Start, SetUpDone };

// Sets the vault up and changes its master password back and forth until the process is killed
// `after` from the start or from the end of the set-up, wherever it then is: in a derivation, a
// seal or a write.
[[noreturn]] void change_until_killed(std::filesystem::path const& data_dir, std::filesystem::path const& file, KillFrom from,
                                      std::chrono::milliseconds after)
{
    // This function never returns, so the thread is never joined: the kill ends the process with it.
    std::optional<std::thread> killer;
    auto kill_after = [&killer, after] {
        killer.emplace([after] {
            std::this_thread::sleep_for(after); // the moment of the kill, not a wait for anything
            ::kill(::getpid(), SIGKILL);
        });
    };
    if (from == KillFrom::Start)
        kill_after();
    Reopened opened(data_dir, file);
    auto recovery = opened.vault().setup("first password");
    if (!recovery)
        std::abort(); // the parent then sees no SIGKILL
    if (from == KillFrom::SetUpDone)
        kill_after();
    for (int round = 0; round < 1000; ++round) {
        (void)opened.vault().change_master("first password", "second password"); // checked by the parent
        (void)opened.vault().change_master("second password", "first password");
    }
    ::kill(::getpid(), SIGKILL);
    std::abort();
}

TEST(VaultKilled, AKillDuringSetUpOrAPasswordChangeLeavesExactlyOnePasswordWorking)
{
    testing::TempDir dir;
    struct Case {
        KillFrom from;
        int offset_ms;
    };
    std::vector<Case> cases;
    for (int offset = 0; offset < 60; offset += 20)
        cases.push_back({ KillFrom::Start, offset });
    for (int offset = 5; offset < 100; offset += 19)
        cases.push_back({ KillFrom::SetUpDone, offset });
    int serial = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.from == KillFrom::Start ? "from the start, " : "after the set-up, ") + std::to_string(c.offset_ms) + " ms");
        auto file = dir / ("account-" + std::to_string(++serial) + ".db");
        EXPECT_EXIT(change_until_killed(dir.path(), file, c.from, std::chrono::milliseconds(c.offset_ms)), ::testing::KilledBySignal(SIGKILL), "");
        Reopened opened(dir.path(), file);
        auto status = opened.vault().status();
        ASSERT_TRUE(status) << status.error();
        if (c.from == KillFrom::Start && *status == "unset")
            continue; // killed before the identity was written: nothing to lock anyone out of
        EXPECT_EQ(*status, "locked");
        bool first = opened.vault().unlock("first password").has_value();
        bool second = opened.vault().unlock("second password").has_value();
        EXPECT_NE(first, second) << "exactly one of the two passwords opens the vault";
    }
}

} // namespace
} // namespace tovelin::vault
