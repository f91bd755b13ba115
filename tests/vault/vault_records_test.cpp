/*
 * Checks how a credential record is written and read, which vaults a workspace sees, and what the
 * credential commands answer. The two record tests work on text alone; the rest run on
 * CredentialFixture, which hands them a database, a clock the test moves, the roles in neighbours
 * and, through with_keys, the unlocked keys. Those tests begin unlocked and without vaults, so one
 * that needs a locked vault calls vault_lock first. Results are read back with SQL as well as
 * through the commands, so column values and exact error texts are part of what is fixed here.
 */
#include "vault/credential_fixture.h"

#include "vault/vault_crypto.h"

#include <gmock/gmock.h>

namespace tovelin::vault {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;

// Records as another device or an older build may have written them.
TEST(EntryRecord, ReadsWhatTheRecordAllowsAndRefusesTheRest)
{
    // Rows with an error leave notes and totp empty, since only the error text is compared for
    // them. Rows that read must use origin o, username u and password p, because the loop checks
    // those three against fixed values.
    struct Case {
        char const* name;
        std::string json;
        std::string error; // empty: reads
        std::string notes;
        std::string totp;
    };
    // Close neighbours fix where the reader draws its lines: missing notes read as an empty string
    // but null notes are a type error, an unknown member is skipped but a known one given twice is
    // refused, and white space may follow the closing brace but other text may not.
    Case const cases[] = {
        { "members in any order", R"({"totp":"T","notes":"n","password":"p","username":"u","origin":"o"})", "", "n", "T" },
        { "without notes and totp", R"({"origin":"o","username":"u","password":"p"})", "", "", "" },
        { "unknown members ignored", R"({"origin":"o","username":"u","password":"p","extra":5})", "", "", "" },
        { "trailing white space", "{\"origin\":\"o\",\"username\":\"u\",\"password\":\"p\"} \n", "", "", "" },
        { "missing password", R"({"origin":"o","username":"u"})", "missing field `password`", "", "" },
        { "missing origin", R"({"username":"u","password":"p"})", "missing field `origin`", "", "" },
        { "a member twice", R"({"origin":"o","username":"u","password":"p","username":"v"})", "duplicate field `username`", "", "" },
        { "not a string", R"({"origin":"o","username":"u","password":5})", "invalid type: integer `5`, expected a string", "", "" },
        { "null notes", R"({"origin":"o","username":"u","password":"p","notes":null})", "invalid type: null, expected a string", "", "" },
        { "text after the object", R"({"origin":"o","username":"u","password":"p"} x)", "the record is not valid JSON", "", "" },
        { "not an object", R"(["o","u","p"])", "invalid type: sequence, expected struct EntryBlob", "", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto entry = read_entry(c.json);
        if (!c.error.empty()) {
            // Asserted rather than expected because error() below has a meaning only when there is
            // no entry. A failed assertion ends the whole test, so the rows after it are not run.
            ASSERT_FALSE(entry);
            EXPECT_EQ(entry.error(), c.error);
            continue;
        }
        ASSERT_TRUE(entry) << entry.error();
        EXPECT_EQ(entry->origin, "o");
        EXPECT_EQ(entry->username, "u");
        EXPECT_EQ(entry->password, "p");
        EXPECT_EQ(entry->notes, c.notes);
        EXPECT_EQ(entry->totp, c.totp);
    }
}

TEST(EntryRecord, WritesCompactJsonInItsOrderAndReadsItBack)
{
    EntryBlob entry;
    entry.origin = "https://a.example";
    entry.username = "ünïcode 🙂";
    // Holds the characters JSON has to escape. The \x01 stands last in the literal because a hex
    // escape swallows any hex digits that follow it.
    entry.password = "quo\"te\\back\nline\x01";
    entry.notes = "<b>bold</b> & 'x'";
    auto written = write_entry(entry);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->view(), "{\"origin\":\"https://a.example\",\"username\":\"ünïcode 🙂\",\"password\":\"quo\\\"te\\\\back\\nline\\u0001\","
                               "\"notes\":\"<b>bold</b> & 'x'\",\"totp\":\"\"}");
    auto back = read_entry(written->view());
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->username, entry.username);
    EXPECT_EQ(back->password, entry.password);
    EXPECT_EQ(back->notes, entry.notes);

    // A title is written last, and only when there is one.
    entry.name = "Müller – admin";
    auto named = write_entry(entry);
    ASSERT_TRUE(named);
    EXPECT_TRUE(named->view().ends_with(",\"totp\":\"\",\"name\":\"Müller – admin\"}")) << named->view();
    EXPECT_EQ(read_entry(named->view())->name, "Müller – admin");
}

using VaultScopes = CredentialFixture;

// The vaults are made in a different order from the one expected, parent's before child's and
// xteam before personal, so a chain that merely followed creation order for the workspace's own
// vaults would fail. ElementsAre checks both order and completeness.
TEST_F(VaultScopes, TheChainHoldsTheWorkspacesOwnVaultsThenTheParentsTreeThenThePersonalOnes)
{
    EXPECT_TRUE(scope_chain_of("child").empty()) << "no vaults at all";
    add_workspace("parent", "Parent");
    add_workspace("child", "Child", "parent");
    add_workspace("other", "Other");
    auto parent_tree = make_vault(KIND_TREE, "parent");
    auto parent_workspace = make_vault(KIND_WORKSPACE, "parent");
    auto child_workspace = make_vault(KIND_WORKSPACE, "child");
    auto child_team = make_vault(KIND_TEAM, "child");
    auto child_tree = make_vault(KIND_TREE, "child");
    auto xteam = make_vault(KIND_PERSONAL_XTEAM);
    auto personal = make_vault(KIND_PERSONAL);

    // Of the parent's two vaults only the tree reaches the child; the parent's workspace vault
    // stays with the parent.
    EXPECT_THAT(scope_chain_of("child"), ElementsAre(child_workspace, child_team, child_tree, parent_tree, xteam, personal));
    EXPECT_THAT(scope_chain_of("parent"), ElementsAre(parent_workspace, parent_tree, xteam, personal)) << "a parent does not see a child's tree";
    EXPECT_THAT(scope_chain_of("other"), ElementsAre(xteam, personal));
    // An id without a workspace row is not an error: it gets the same chain as a workspace that
    // has neither vaults nor a parent.
    EXPECT_THAT(scope_chain_of("unknown"), ElementsAre(xteam, personal));

    // Two members make the child a team workspace, which takes the xteam vault out of its chain
    // and leaves the rest in place.
    exec("INSERT INTO ws_member_counts (workspace_id, member_count, updated_at) VALUES ('child', 2, 1)");
    EXPECT_THAT(scope_chain_of("child"), ElementsAre(child_workspace, child_team, child_tree, parent_tree, personal)) << "a team workspace";
    // The parent's tree must stay in the child's chain even when the parent itself is archived.
    exec("UPDATE workspaces SET archived_at = '2026-01-01' WHERE id = 'parent'");
    EXPECT_THAT(scope_chain_of("child"), ElementsAre(child_workspace, child_team, child_tree, parent_tree, personal)) << "archiving changes nothing";
}

// Asking twice for the same kind gives the same id and a single row. The two row checks then fix
// the defaults of a new vault and of the key row written with it, both marked dirty.
TEST_F(VaultScopes, AVaultIsMadeOnceWithItsKeyRowAndADeletedOneIsNeverFound)
{
    auto first = make_vault(KIND_PERSONAL);
    EXPECT_EQ(make_vault(KIND_PERSONAL), first);
    EXPECT_EQ(cell("SELECT count(*) FROM vaults"), "1");
    // A comparison in SQLite yields 1 or 0, so the second value says that workspace_id is NULL, as
    // it must be for a personal vault.
    EXPECT_EQ(cell("SELECT kind || ',' || (workspace_id IS NULL) || ',' || dirty || ',' || deleted || ',' || origin || ',' || inherit_parent FROM vaults"),
              "personal,1,1,0,mine,0");
    EXPECT_EQ(cell("SELECT recipient_user_id || ',' || wrap_kind || ',' || length(wrapped_vk) || ',' || dirty FROM vault_keys WHERE vault_id = '" + first + "'"),
              "local,usk,72,1");

    // The row stays in the table with its flag set, so the lookup has to skip it and make a new
    // vault under a new id.
    exec("UPDATE vaults SET deleted = 1");
    auto second = make_vault(KIND_PERSONAL);
    EXPECT_NE(second, first);
    EXPECT_EQ(cell("SELECT count(*) FROM vaults WHERE deleted = 0"), "1");

    // The new key is usable at once and after the next unlock.
    save("personal", nullptr, "https://a.example", "u", "p1");
    // The save above used the key while it was fresh in memory. Locking and unlocking before the
    // entry is read shows that the stored key row gives back a key that still opens it.
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    EXPECT_EQ(entries_of(second).size(), 1u);
}

TEST_F(VaultScopes, AVaultWhoseKeyRowCannotBeWrittenIsNotLeftBehind)
{
    // Lets the vault row be inserted but makes the key row fail, which is the point where a
    // half-made vault could remain.
    exec("CREATE TRIGGER refuse_keys BEFORE INSERT ON vault_keys BEGIN SELECT RAISE(ABORT, 'key rows refused'); END");
    // An ASSERT inside the lambda returns from the lambda only, so the checks after with_keys run
    // even when one in here fails.
    with_keys([&](sql::Connection& connection, Unlocked& keys) {
        auto held = keys.vault_keys.size();
        auto made = get_or_create_vault(connection, keys, clock, KIND_PERSONAL, std::nullopt);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), "key rows refused");
        // The keys in memory must not grow either, or they would hold a key for a vault that the
        // database does not have.
        EXPECT_EQ(keys.vault_keys.size(), held);
    });
    EXPECT_EQ(cell("SELECT count(*) FROM vaults"), "0") << "a vault without its key row would be found forever";
    // With the trigger gone the same kind of vault can be made, so the failed attempt left nothing
    // that blocks a retry.
    exec("DROP TRIGGER refuse_keys");
    save("personal", nullptr, "https://a.example", "u", "p");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries"), "1");
}

TEST_F(VaultScopes, TeamWorkspacesCountFromTwoMembers)
{
    struct Case {
        char const* workspace;
        char const* row; // member count, or nullptr for no row
        bool team;
    };
    // The limit lies between one and two members, so both sides of it are tried. A workspace
    // without a count row is treated as no team.
    Case const cases[] = { { "none", nullptr, false }, { "one", "1", false }, { "two", "2", true }, { "many", "7", true } };
    for (auto const& c : cases) {
        if (c.row)
            exec(std::string("INSERT INTO ws_member_counts (workspace_id, member_count, updated_at) VALUES ('") + c.workspace + "', " + c.row + ", 1)");
    }
    auto guard = db().db.lock_or_error();
    for (auto const& c : cases)
        EXPECT_EQ(is_team_workspace(guard->connection(), c.workspace), c.team) << c.workspace;
}

// Whether a secret may be shown depends on kind, then origin, then role. Vaults that are not team
// vaults, and team vaults of origin mine, need no role; the others need owner or admin in the
// vault's workspace, so a missing role or a missing workspace means no.
TEST_F(VaultScopes, OnlyTeamVaultsSharedByOthersHideTheirSecretsFromMembers)
{
    struct Case {
        char const* name;
        char const* kind;
        char const* workspace; // nullptr: NULL
        char const* origin;
        std::optional<std::string> role;
        bool reveal;
    };
    Case const cases[] = {
        { "workspace vault", "workspace", "w", "shared", std::nullopt, true },
        { "personal vault", "personal", nullptr, "mine", std::nullopt, true },
        { "own team vault", "team", "w", "mine", std::nullopt, true },
        { "shared team vault, owner", "team", "w", "shared", "owner", true },
        { "shared team vault, admin", "team", "w", "shared", "admin", true },
        { "shared team vault, member", "team", "w", "shared", "member", false },
        { "shared team vault, no role known", "team", "w", "shared", std::nullopt, false },
        { "team vault of unknown origin", "team", "w", "", "member", false },
        { "shared team vault without workspace", "team", nullptr, "shared", "owner", false },
    };
    int index = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto vault_id = "v" + std::to_string(index);
        // Each row gets its own workspace id, so that a role set for one row cannot decide
        // another. The row with no role known has index 6 and asks about w6, which has none,
        // although w3 is already an owner's workspace.
        auto workspace = c.workspace ? std::string(c.workspace) + std::to_string(index) : std::string();
        exec("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, origin) VALUES ('" + vault_id + "', 'local', '" + c.kind
             + "', " + (c.workspace ? "'" + workspace + "'" : "NULL") + ", 1, '" + c.origin + "')");
        if (c.role)
            neighbours.roles[workspace] = *c.role;
        // Taken after the insert and dropped at the end of the pass, so no exec in this test runs
        // while the guard is held.
        auto guard = db().db.lock_or_error();
        EXPECT_EQ(can_reveal_in_vault(guard->connection(), neighbours, vault_id), c.reveal);
        ++index;
    }
    auto guard = db().db.lock_or_error();
    // A vault id without a row answers false rather than failing.
    EXPECT_FALSE(can_reveal_in_vault(guard->connection(), neighbours, "no-such-vault"));
}

using CredentialCommands = CredentialFixture;

TEST_F(CredentialCommands, SavingChecksTheScopeBeforeAnythingElse)
{
    struct Case {
        nlohmann::json scope;
        nlohmann::json workspace;
        std::string error;
    };
    // A null workspace is refused for the three scopes that need one. Scope names are matched by
    // case, so Personal is unknown, and a scope that is not a string is refused with a message
    // naming both argument and command.
    Case const cases[] = {
        { "tree", nullptr, "This scope needs a workspace." },
        { "workspace", nullptr, "This scope needs a workspace." },
        { "team", nullptr, "This scope needs a workspace." },
        { "Personal", nullptr, "Unknown credential scope 'Personal'." },
        { "", "w", "Unknown credential scope ''." },
        { "<script>", "w", "Unknown credential scope '<script>'." },
        { 5, nullptr, "invalid args `scope` for command `save_credential`: invalid type: integer `5`, expected a string" },
    };
    // Locked on purpose: each row would otherwise be able to fail with the lock error, so getting
    // the scope error shows which check comes first.
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    for (auto const& c : cases) {
        EXPECT_EQ(error_of("save_credential", { { "scope", c.scope }, { "workspaceId", c.workspace }, { "origin", "https://a.example" },
                                                { "username", "u" }, { "password", "p" }, { "notes", nullptr } }),
                  c.error)
            << c.scope;
    }
    // With a valid scope the same call gets as far as the lock.
    EXPECT_EQ(error_of("save_credential", { { "scope", "personal" }, { "workspaceId", nullptr }, { "origin", "o" }, { "username", "u" },
                                            { "password", "p" }, { "notes", nullptr } }),
              "vault is locked");
    // The two counts are joined as text, so 00 means no vaults and no entries.
    EXPECT_EQ(cell("SELECT count(*) FROM vaults") + cell("SELECT count(*) FROM vault_entries"), "00");
}

// A credential of a workspace this device does not hold would be shown by no list: saving,
// moving and importing into one are refused, naming the field, and leave no vault behind.
TEST_F(CredentialCommands, AWorkspaceThatIsNotHereTakesNoCredential)
{
    // The one workspace that exists gets an entry, which gives the move below a real id to work
    // on. The move can then fail only because of its target.
    add_workspace("here", "Here");
    save("workspace", "here", "https://kept.example", "u", "p");
    auto kept = cell("SELECT entry_id FROM vault_entries");
    auto before = cell("SELECT group_concat(kind || ':' || ifnull(workspace_id, '-')) FROM vaults");
    struct Case {
        char const* command;
        nlohmann::json args;
    };
    // Covers each way a workspace id comes in. In the last row the import as a whole names a valid
    // personal scope and one item names its own, so the check has to look at items too.
    Case const cases[] = {
        { "save_credential", { { "scope", "workspace" }, { "workspaceId", "nowhere" }, { "origin", "https://a.example" }, { "username", "u" },
                               { "password", "p" }, { "notes", nullptr } } },
        { "save_credential", { { "scope", "tree" }, { "workspaceId", "nowhere" }, { "origin", "https://a.example" }, { "username", "u" },
                               { "password", "p" }, { "notes", nullptr } } },
        { "move_credentials", { { "ids", { kept } }, { "scope", "workspace" }, { "workspaceId", "nowhere" } } },
        { "import_credentials", { { "scope", "workspace" }, { "workspaceId", "nowhere" },
                                  { "items", { { { "origin", "https://b.example" }, { "username", "u" }, { "password", "p" } } } } } },
        { "import_credentials", { { "scope", "personal" }, { "workspaceId", nullptr },
                                  { "items", { { { "origin", "https://b.example" }, { "username", "u" }, { "password", "p" }, { "scope", "workspace" },
                                                 { "workspaceId", "nowhere" } } } } } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(error_of(c.command, c.args), R"(workspaceId: there is no workspace "nowhere")") << c.command << " " << c.args.dump();
    // The list still holds only workspace:here. A personal vault made before the last import was
    // refused would add personal:- to it.
    EXPECT_EQ(cell("SELECT group_concat(kind || ':' || ifnull(workspace_id, '-')) FROM vaults"), before);
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries"), "1");
}

// Saving does not look for duplicates, so the two equal personal saves give two entries in one
// vault. The tree save goes to a vault of its own.
TEST_F(CredentialCommands, TwoIdenticalSavesStoreTwoEntriesInTheScopesVault)
{
    add_workspace("w", "W");
    save("personal", "w", "https://a.example", "u", "p"); // the workspace id of a personal scope is ignored
    save("personal", nullptr, "https://a.example", "u", "p");
    save("tree", "w", "", "", ""); // the commands do not check their strings
    EXPECT_EQ(cell("SELECT count(*) FROM vaults WHERE kind = 'personal' AND workspace_id IS NULL"), "1");
    auto personal = cell("SELECT vault_id FROM vaults WHERE kind = 'personal'");
    EXPECT_EQ(entries_of(personal).size(), 2u);
    auto tree = cell("SELECT vault_id FROM vaults WHERE kind = 'tree' AND workspace_id = 'w'");
    ASSERT_EQ(entries_of(tree).size(), 1u);
    // The minimum and maximum speak for the whole table: a smallest dirty of 1 means every entry
    // is dirty, a largest deleted of 0 means none is deleted, and no id is shorter than 36
    // characters.
    EXPECT_EQ(cell("SELECT count(*) || ',' || min(dirty) || ',' || max(deleted) || ',' || min(length(entry_id)) FROM vault_entries"), "3,1,0,36");
}

TEST_F(CredentialCommands, TextOfAnyKindSurvivesSavingUpdatingListingAndRevealing)
{
    // Long, though short enough to be a password too: the edit below swaps the two.
    std::string const notes = std::string(900, 'n') + " 🙂 <img src=x onerror=alert(1)>";
    std::string const password = "pä$$ 🔑 <b>\"'&";
    std::string const origin = "https://bücher.example/<script>";
    std::string const username = "名前 <i>x</i>";
    save("personal", nullptr, origin, username, password, notes);
    auto listed = ok("list_credentials", { { "workspaceId", "" } });
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["origin"], origin);
    EXPECT_EQ(listed[0]["username"], username);
    auto id = listed[0]["id"].get<std::string>();
    EXPECT_EQ(ok("reveal_credential", { { "id", id } }), password);
    // There is just one vault here, so the query needs no condition. The notes are checked through
    // entries_of because the listing is only asked for origin, username and id.
    auto stored = entries_of(cell("SELECT vault_id FROM vaults"));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].notes, notes);

    // Password and notes change places, so each of the two fields has to carry both texts
    // unharmed.
    EXPECT_EQ(error_of("update_credential", { { "id", id }, { "username", "🙂" }, { "password", notes }, { "notes", password } }), "<ok>");
    EXPECT_EQ(ok("reveal_credential", { { "id", id } }), notes);
    stored = entries_of(cell("SELECT vault_id FROM vaults"));
    EXPECT_EQ(stored[0].notes, password);
    EXPECT_EQ(stored[0].username, "🙂");
}

TEST_F(CredentialCommands, UpdatingKeepsTheOriginTheOneTimeSecretTheIdAndTheVault)
{
    auto vault_id = make_vault(KIND_PERSONAL);
    // The entry is sealed and inserted by hand because the test needs a one-time secret, a title
    // and a known id, and a row that starts with dirty 0 and time 5 so that the update's changes
    // to both can be seen. It must be sealed with this vault's own key for the update to open it.
    with_keys([&](sql::Connection& connection, Unlocked& keys) {
        EntryBlob entry;
        entry.origin = "https://a.example";
        entry.username = "old";
        entry.password = "old password";
        entry.notes = "old notes";
        entry.totp = "JBSWY3DPEHPK3PXP";
        entry.name = "Staging admin";
        auto sealed = seal_entry(keys.vault_keys.at(vault_id).span(), entry);
        ASSERT_TRUE(sealed);
        auto statement = connection.prepare("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at, dirty) VALUES ('e1', ?1, ?2, 5, 0)");
        ASSERT_TRUE(statement && statement->bind(1, vault_id) && statement->bind_blob(2, *sealed) && statement->step());
    });
    clock.advance(std::chrono::seconds(3));
    // The edit dialog sends no notes: the stored ones stay.
    EXPECT_EQ(error_of("update_credential", { { "id", "e1" }, { "username", "kept" }, { "password", "kept password" } }), "<ok>");
    auto kept = entries_of(vault_id);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].username, "kept");
    EXPECT_EQ(kept[0].notes, "old notes") << "an edit without notes keeps them";
    // Null differs from leaving the member out: the call above kept the old notes, this one
    // empties them.
    EXPECT_EQ(error_of("update_credential", { { "id", "e1" }, { "username", "new" }, { "password", "new password" }, { "notes", nullptr } }), "<ok>");
    auto stored = entries_of(vault_id);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].origin, "https://a.example");
    EXPECT_EQ(stored[0].username, "new");
    EXPECT_EQ(stored[0].password, "new password");
    EXPECT_EQ(stored[0].notes, "") << "null notes clear them";
    EXPECT_EQ(stored[0].totp, "JBSWY3DPEHPK3PXP");
    EXPECT_EQ(stored[0].name, "Staging admin");
    // The query would return more than one row's worth of data only if the update had added an
    // entry, which the size check above excludes. Here e1 has gone from dirty 0 to 1 and from time
    // 5 to the clock's time.
    EXPECT_EQ(cell("SELECT entry_id || ',' || dirty || ',' || updated_at FROM vault_entries"), "e1,1," + std::to_string(clock.wall_ms()));
}

// The steps build on one another: unknown id, missing key, missing right, damaged blob, locked
// vault, deletion. Changes made to the row or the role in one step still hold in the next.
TEST_F(CredentialCommands, RevealUpdateAndDeleteAnswerTheirErrors)
{
    add_workspace("w", "W");
    save("workspace", "w", "https://a.example", "u", "secret");
    auto id = cell("SELECT entry_id FROM vault_entries");
    auto update = [&](std::string const& entry) {
        return error_of("update_credential", { { "id", entry }, { "username", "x" }, { "password", "y" }, { "notes", "z" } });
    };
    EXPECT_EQ(error_of("reveal_credential", { { "id", "nope" } }), "not found");
    EXPECT_EQ(update("nope"), "not found");

    // An entry of a vault whose key is not held (a team vault whose key has not arrived yet).
    exec("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at) VALUES ('keyless', 'local', 'workspace', 'x', 1)");
    // The blob is not a sealed entry, yet the answer is about the key, so the key is looked up
    // before the blob is opened. The text "vault locked" means this one key is missing; "vault is
    // locked" further down means that nothing is unlocked.
    exec("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) VALUES ('k1', 'keyless', x'00', 1)");
    EXPECT_EQ(error_of("reveal_credential", { { "id", "k1" } }), "vault locked");
    EXPECT_EQ(update("k1"), "vault locked");

    // A team vault another member shared: it fills but is not shown, and is not changed.
    exec("UPDATE vaults SET kind = 'team', origin = 'shared' WHERE workspace_id = 'w'");
    neighbours.roles["w"] = "member";
    EXPECT_EQ(error_of("reveal_credential", { { "id", id } }), "Shared passwords fill for you but are not shown.");
    // Comparing the stored bytes before and after shows that the refused update wrote nothing.
    auto before = cell("SELECT hex(enc_blob) FROM vault_entries WHERE entry_id = '" + id + "'");
    EXPECT_EQ(update(id), "Shared passwords fill for you but are not shown.");
    EXPECT_EQ(cell("SELECT hex(enc_blob) FROM vault_entries WHERE entry_id = '" + id + "'"), before);
    // The role is read again on each call, so the change takes effect without another unlock.
    neighbours.roles["w"] = "admin";
    EXPECT_EQ(ok("reveal_credential", { { "id", id } }), "secret");

    // A blob that does not open.
    exec("UPDATE vault_entries SET enc_blob = zeroblob(60) WHERE entry_id = '" + id + "'");
    EXPECT_EQ(error_of("reveal_credential", { { "id", id } }), "open failed (wrong key or corrupt data)");

    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_EQ(error_of("reveal_credential", { { "id", id } }), "vault is locked");
    EXPECT_EQ(update(id), "vault is locked");
    EXPECT_EQ(error_of("delete_credential", { { "id", "nope" } }), "<ok>") << "an unknown id is no error";
    // Moves the time on, so that the value checked below can come only from the deletion.
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(error_of("delete_credential", { { "id", id } }), "<ok>") << "deleting needs no unlocked vault";
    // Deleting keeps the row and its 60-byte blob, and sets the flag, dirty and the time.
    EXPECT_EQ(cell("SELECT deleted || ',' || dirty || ',' || updated_at || ',' || length(enc_blob) FROM vault_entries WHERE entry_id = '" + id + "'"),
              "1,1," + std::to_string(clock.wall_ms()) + ",60");
    ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    // The blob is still the damaged one, so "not found" instead of the open error shows that
    // deleted entries are passed over before anything is opened.
    EXPECT_EQ(error_of("reveal_credential", { { "id", id } }), "not found");
}

// The chain for w is its workspace vault, then the personal one. An exact origin wins wherever it
// stands; only without one does the first entry of the same registrable domain count.
TEST_F(CredentialCommands, FindingPrefersAnExactOriginAnywhereThenTheFirstSameDomainInChainOrder)
{
    add_workspace("w", "W");
    save("workspace", "w", "https://login.example.com", "in-workspace", "p1");
    save("personal", nullptr, "https://www.example.com", "in-personal", "p2");
    save("personal", nullptr, "https://other.test", "other", "p3");
    with_keys([&](sql::Connection& connection, Unlocked& keys) {
        auto exact = find_credential(connection, keys, "w", "https://www.example.com");
        ASSERT_TRUE(exact);
        EXPECT_EQ(exact->username, "in-personal") << "exact beats an earlier same-domain entry";
        auto same_domain = find_credential(connection, keys, "w", "https://shop.example.com");
        ASSERT_TRUE(same_domain);
        EXPECT_EQ(same_domain->username, "in-workspace") << "the workspace's vault comes first in the chain";
        EXPECT_FALSE(find_credential(connection, keys, "w", "https://example.org"));
        EXPECT_FALSE(find_credential(connection, keys, "w", "tovelin://calendar")) << "no registrable domain: exact only";

        struct Case {
            char const* origin;
            char const* username;
            char const* password;
            bool same;
        };
        // An empty username matches any user, but the password must match to the letter. The
        // second row finds p2 in the personal vault although find_credential would stop at the
        // workspace's p1 for that origin, so each matching entry has to be compared and not just
        // the first.
        Case const cases[] = {
            { "https://www.example.com", "", "p2", true },
            { "https://a.example.com", "in-personal", "p2", true },
            { "https://a.example.com", "someone-else", "p2", false },
            { "https://a.example.com", "", "P2", false },
            { "https://example.org", "", "p2", false },
        };
        for (auto const& c : cases)
            EXPECT_EQ(have_same_secret(connection, keys, "w", c.origin, c.username, c.password), c.same) << c.origin << " " << c.username << " " << c.password;
    });
}

} // namespace
} // namespace tovelin::vault
