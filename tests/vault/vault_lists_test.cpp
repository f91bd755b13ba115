#include "vault/credential_fixture.h"

#include "vault/vault_lists.h"
#include "vault/vault_moves.h"

#include <gmock/gmock.h>

namespace tovelin::vault {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(PasswordStrength, ScoresLengthCaseDigitsAndSymbols)
{
    struct Case {
        char const* password;
        int strength;
        std::uint32_t length;
    };
    Case const cases[] = {
        { "Abcdefgh1!x", 4, 11 },
        { "aaaaaaaaaa", 1, 10 },
        { "AAAAAAAAA1", 2, 10 }, // no lower case letter: no point for mixed case
        { "Aa1!Aa1!A", 0, 9 },    // nine characters score nothing
        { "éééééééééé", 1, 10 },  // ten characters, twenty bytes
        { "ÉéÉéÉéÉéÉé", 2, 10 },  // accented letters count as upper and lower case
        { "aaaaaaaaa٣", 1, 10 },  // an Arabic-Indic digit is no ASCII digit, and it is a number
        { "aaaaaaaaa ", 2, 10 },  // a space is neither a letter nor a number
        { "🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂", 2, 10 },
        { "", 0, 0 },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(password_strength(c.password), c.strength) << c.password;
        EXPECT_EQ(character_count(c.password), c.length) << c.password;
    }
}

using CredentialLists = CredentialFixture;

TEST_F(CredentialLists, AWorkspacesListHoldsItsOwnAndItsParentsTreeEntriesButNoPersonalOnes)
{
    add_workspace("P", "Parent");
    add_workspace("C", "Child", "P");
    save("tree", "P", "https://parent.example", "p-user", "pw1");
    save("workspace", "C", "https://child.example", "c-user", "pw2");
    save("personal", nullptr, "https://personal.example", "me", "pw3");
    save("personal_xteam", nullptr, "https://xteam.example", "me-x", "pw4");
    exec("INSERT INTO ws_member_counts (workspace_id, member_count, updated_at) VALUES ('C', 2, 1)");

    auto listed = ok("list_credentials", { { "workspaceId", "C" } });
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["username"], "c-user");
    EXPECT_EQ(listed[0]["scope"], "workspace");
    EXPECT_EQ(listed[1]["username"], "p-user");
    EXPECT_EQ(listed[1]["scope"], "tree");
    auto personal = ok("list_credentials", { { "workspaceId", "" } });
    ASSERT_EQ(personal.size(), 2u);
    EXPECT_EQ(personal[0]["username"], "me-x") << "personal_xteam comes before personal";
    EXPECT_EQ(personal[1]["username"], "me");
    auto id = personal[1]["id"].get<std::string>();
    EXPECT_EQ(text_of("list_credentials", { { "workspaceId", "" } }).find("{\"id\":\"" + id + "\",\"origin\":\"https://personal.example\","
                                                                          "\"username\":\"me\",\"scope\":\"personal\"}") != std::string::npos,
              true);

    // What fills in a workspace: its own rows, then the personal ones its chain offers.
    auto users = [&](char const* workspace) {
        std::vector<std::string> out;
        for (auto const& row : ok("list_credentials", { { "workspaceId", workspace }, { "fillsHere", true } }))
            out.push_back(row["username"].get<std::string>() + " " + row["scope"].get<std::string>());
        return out;
    };
    EXPECT_THAT(users("C"), ElementsAre("c-user workspace", "p-user tree", "me personal")) << "a team workspace: never the one kept from teams";
    EXPECT_THAT(users("P"), ElementsAre("p-user tree", "me-x personal_xteam", "me personal"));
    EXPECT_THAT(users(""), ElementsAre("me-x personal_xteam", "me personal"));
    EXPECT_EQ(ok("list_credentials", { { "workspaceId", "C" }, { "fillsHere", false } }).size(), 2u);

    EXPECT_EQ(ok("personal_fill_count", { { "workspaceId", "C" } }), 1) << "a team workspace is offered only personal";
    EXPECT_EQ(ok("personal_fill_count", { { "workspaceId", "P" } }), 2);
    EXPECT_EQ(ok("personal_fill_count", { { "workspaceId", "no row" } }), 2);
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_EQ(ok("personal_fill_count", { { "workspaceId", "P" } }), 2) << "the count needs no unlocked vault";
    EXPECT_EQ(error_of("list_credentials", { { "workspaceId", "C" } }), "vault is locked");
    EXPECT_EQ(error_of("list_all_credentials"), "vault is locked");
}

TEST_F(CredentialLists, UnreadableEntriesAndKindsAreLeftOutOrDefaulted)
{
    add_workspace("W", "W");
    save("workspace", "W", "https://a.example", "a", "pw1");
    save("workspace", "W", "https://b.example", "b", "pw2");
    exec("UPDATE vault_entries SET enc_blob = zeroblob(64) WHERE entry_id = (SELECT entry_id FROM vault_entries ORDER BY rowid LIMIT 1)");
    auto listed = ok("list_credentials", { { "workspaceId", "W" } });
    ASSERT_EQ(listed.size(), 1u) << "the corrupt entry is left out, the other stays";
    EXPECT_EQ(listed[0]["username"], "b");
    EXPECT_EQ(ok("list_all_credentials").size(), 1u);

    exec("UPDATE vaults SET kind = 'old-kind'");
    // The chain finds no "workspace" vault any more, so the list is empty; an odd kind never fails it.
    EXPECT_EQ(ok("list_credentials", { { "workspaceId", "W" } }).size(), 0u);
    EXPECT_EQ(ok("list_all_credentials")[0]["scope"], "old-kind");
}

TEST_F(CredentialLists, TheFullListScoresMarksReuseAndNamesTheWorkspace)
{
    add_workspace("W", "Work");
    exec("UPDATE workspaces SET colour = '#112233'");
    save("workspace", "W", "https://a.example", "a", "Abcdefgh1!x");
    save("personal", nullptr, "https://b.example", "b", "aaaaaaaaaa");
    save("personal", nullptr, "https://c.example", "c", "AAAAAAAAA1");
    save("personal_xteam", nullptr, "https://d.example", "d", "Abcdefgh1!x"); // the same password in another vault
    save("personal", nullptr, "https://e.example", "e", "");
    save("personal", nullptr, "https://f.example", "f", "");
    auto rows = ok("list_all_credentials");
    ASSERT_EQ(rows.size(), 6u);
    std::map<std::string, nlohmann::json> by_user;
    for (auto const& row : rows)
        by_user[row["username"].get<std::string>()] = row;
    EXPECT_EQ(by_user["a"]["strength"], 4);
    EXPECT_EQ(by_user["b"]["strength"], 1);
    EXPECT_EQ(by_user["c"]["strength"], 2);
    for (auto const& [user, reused] : std::map<std::string, bool> { { "a", true }, { "d", true }, { "b", false }, { "c", false }, { "e", true }, { "f", true } })
        EXPECT_EQ(by_user[user]["reused"], reused) << user;
    EXPECT_EQ(by_user["a"]["workspaceName"], "Work");
    EXPECT_EQ(by_user["a"]["workspaceColour"], "#112233");
    EXPECT_EQ(by_user["b"]["workspaceId"], nullptr);
    EXPECT_EQ(by_user["b"]["workspaceName"], nullptr);
    EXPECT_EQ(by_user["a"]["updatedAt"], clock.wall_ms());
    EXPECT_EQ(by_user["a"]["canReveal"], true);

    exec("DELETE FROM workspaces");
    auto text = text_of("list_all_credentials");
    auto id = by_user["a"]["id"].get<std::string>();
    EXPECT_THAT(text, HasSubstr("{\"id\":\"" + id + "\",\"origin\":\"https://a.example\",\"username\":\"a\",\"scope\":\"workspace\",\"workspaceId\":\"W\","
                                "\"workspaceName\":null,\"workspaceColour\":null,\"strength\":4,\"length\":11,\"reused\":true,\"updatedAt\":"
                                + std::to_string(clock.wall_ms()) + ",\"canReveal\":true,\"name\":\"\"}"));
}

using CredentialMoves = CredentialFixture;

TEST_F(CredentialMoves, AMoveReSealsIntoTheTargetUnderANewIdAndLeavesADeletionMarker)
{
    add_workspace("W", "W");
    save("personal", nullptr, "https://a.example", "mover", "pw");
    auto old_id = cell("SELECT entry_id FROM vault_entries");
    clock.advance(std::chrono::seconds(2));
    debug::testing::reset();
    EXPECT_EQ(text_of("move_credentials", { { "ids", { old_id, old_id } }, { "scope", "workspace" }, { "workspaceId", "W" } }),
              "{\"moved\":1,\"skipped\":1}");
    EXPECT_THAT(testing::log_lines("PW-ORG"), ElementsAre("PW-ORG moved 1 entries to workspace (1 skipped)"));
    auto now = std::to_string(clock.wall_ms());
    EXPECT_EQ(cell("SELECT deleted || ',' || dirty || ',' || updated_at FROM vault_entries WHERE entry_id = '" + old_id + "'"), "1,1," + now);
    auto target = cell("SELECT vault_id FROM vaults WHERE kind = 'workspace' AND workspace_id = 'W'");
    EXPECT_EQ(cell("SELECT count(*) || ',' || min(dirty) || ',' || max(updated_at) FROM vault_entries WHERE vault_id = '" + target
                   + "' AND deleted = 0 AND entry_id <> '" + old_id + "'"),
              "1,1," + now);
    auto moved = entries_of(target);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].username, "mover");
    EXPECT_EQ(ok("list_credentials", { { "workspaceId", "" } }).size(), 0u);
    auto listed = ok("list_credentials", { { "workspaceId", "W" } });
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_NE(listed[0]["id"], old_id);
}

TEST_F(CredentialMoves, EntriesThatCannotOrNeedNotMoveAreSkipped)
{
    add_workspace("W", "W");
    save("workspace", "W", "https://a.example", "already-there", "pw");
    auto there = cell("SELECT entry_id FROM vault_entries");
    auto team = make_vault(KIND_TEAM, "W");
    with_keys([&](sql::Connection& connection, Unlocked& keys) {
        EntryBlob entry;
        entry.origin = "https://t.example";
        entry.username = "team";
        entry.password = "pw";
        auto sealed = seal_entry(keys.vault_keys.at(team).span(), entry);
        auto statement = connection.prepare("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) VALUES ('team-entry', ?1, ?2, 1)");
        ASSERT_TRUE(statement && statement->bind(1, team) && statement->bind_blob(2, *sealed) && statement->step());
    });
    debug::testing::reset();
    EXPECT_EQ(ok("move_credentials", { { "ids", { there, "team-entry", "nothing" } }, { "scope", "workspace" }, { "workspaceId", "W" } }),
              (nlohmann::json { { "moved", 0 }, { "skipped", 3 } }));
    EXPECT_TRUE(testing::log_lines("PW-ORG").empty());
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE deleted = 1"), "0");
    EXPECT_EQ(ok("move_credentials", { { "ids", nlohmann::json::array() }, { "scope", "personal" }, { "workspaceId", nullptr } }),
              (nlohmann::json { { "moved", 0 }, { "skipped", 0 } }));
}

TEST_F(CredentialMoves, ScopesAUserMayNotMoveToAreRefusedBeforeAnythingChanges)
{
    add_workspace("P", "Parent");
    add_workspace("C", "Child", "P");
    save("personal", nullptr, "https://a.example", "u", "pw");
    auto id = cell("SELECT entry_id FROM vault_entries");
    struct Case {
        nlohmann::json scope;
        nlohmann::json workspace;
        std::string error;
    };
    Case const refused_locked[] = {
        { "team", "C", "Use Share with the team for that." },
        { "tree", nullptr, "This scope needs a workspace." },
        { "workspace", nullptr, "This scope needs a workspace." },
        { "Personal", nullptr, "Unknown credential scope 'Personal'." },
        { "tree", "C", "Only a top-level Workspace has sub-workspaces." },
        { "tree", "P", "vault is locked" },
    };
    auto vaults_before = cell("SELECT count(*) FROM vaults");
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    for (auto const& c : refused_locked)
        EXPECT_EQ(error_of("move_credentials", { { "ids", { id } }, { "scope", c.scope }, { "workspaceId", c.workspace } }), c.error) << c.scope;
    EXPECT_EQ(cell("SELECT count(*) FROM vaults"), vaults_before);
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE deleted = 0"), "1");

    ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    EXPECT_EQ(ok("move_credentials", { { "ids", { id } }, { "scope", "tree" }, { "workspaceId", "P" } })["moved"], 1);
    EXPECT_EQ(entries_of(cell("SELECT vault_id FROM vaults WHERE kind = 'tree' AND workspace_id = 'P'")).size(), 1u);
}

TEST_F(CredentialMoves, MovingOneEntryInsideAnotherTransactionFailsAndChangesNothing)
{
    save("personal", nullptr, "https://a.example", "u", "pw");
    auto id = cell("SELECT entry_id FROM vault_entries");
    auto target = make_vault(KIND_PERSONAL_XTEAM);
    with_keys([&](sql::Connection& connection, Unlocked& keys) {
        ASSERT_TRUE(connection.exec("BEGIN"));
        auto moved = move_entry_between_vaults(connection, keys, clock, id, target);
        EXPECT_FALSE(moved);
        ASSERT_TRUE(connection.exec("ROLLBACK"));
        auto missing = move_entry_between_vaults(connection, keys, clock, "nothing", target);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), "Query returned no rows");
    });
    EXPECT_EQ(cell("SELECT count(*) || ',' || sum(deleted) FROM vault_entries"), "1,0");
}

} // namespace
} // namespace tovelin::vault
