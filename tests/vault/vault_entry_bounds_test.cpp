#include "vault/credential_fixture.h"

#include "vault/vault_sync_store.h"

#include <string>

// A login that is kept is one that can reach the account's other devices: what would not go in a
// push is refused when it is saved, changed or imported, naming the member and its bound.
namespace tovelin::vault {
namespace {

using namespace testing_support;

std::string repeated_piece(std::string_view piece, std::size_t times)
{
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

class EntryBounds : public CredentialFixture {
protected:
    nlohmann::json login(std::string const& origin, std::string const& username, std::string const& password, std::string const& notes)
    {
        return { { "scope", "personal" }, { "workspaceId", nullptr }, { "origin", origin }, { "username", username }, { "password", password },
                 { "notes", notes } };
    }
    // Every dirty entry goes in the next push: none is left behind as too large.
    void expect_every_entry_pushed()
    {
        auto held = std::stoul(cell("SELECT count(*) FROM vault_entries WHERE dirty = 1"));
        // Gathered as the round does while unlocked: entries go up with their authenticators.
        std::optional<VaultDirty> dirty;
        with_keys([&](sql::Connection& connection, Unlocked& keys) { dirty = vault_collect_dirty(connection, &keys); });
        ASSERT_TRUE(dirty.has_value());
        EXPECT_EQ(dirty->body.entries.size(), held);
    }
};

TEST_F(EntryBounds, WhatCouldNotSyncIsRefusedNamingTheMember)
{
    auto const too_wide = "Notes is too long to reach your other devices: a login holds at most 12248 bytes of text in all";
    std::string const wide_notes = repeated_piece("\xD0\x96", 7000); // 7,000 characters in 14,000 bytes
    struct Case {
        char const* what;
        nlohmann::json args;
        std::string error;
    };
    Case const cases[] = {
        { "notes", login("https://a.example", "u", "p", std::string(12'500, 'n')), "Notes is longer than 8000 characters" },
        { "password", login("https://a.example", "u", std::string(1001, 'p'), ""), "Password is longer than 1000 characters" },
        { "username", login("https://a.example", std::string(1001, 'u'), "p", ""), "Username is longer than 1000 characters" },
        { "address", login("https://a.example/" + std::string(2048, 'a'), "u", "p", ""), "Site address is longer than 2048 characters" },
        { "wide letters", login("https://a.example", "u", "p", wide_notes), too_wide },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto saved = call("save_credential", c.args);
        ASSERT_FALSE(saved);
        EXPECT_TRUE(saved.error().starts_with(c.error)) << saved.error();
        auto imported = call("import_credentials", { { "scope", "personal" }, { "workspaceId", nullptr },
                                                     { "items", { { { "origin", c.args["origin"] }, { "username", c.args["username"] },
                                                                    { "password", c.args["password"] }, { "notes", c.args["notes"] } } } } });
        ASSERT_FALSE(imported);
        EXPECT_TRUE(imported.error().starts_with(c.error)) << imported.error();
    }
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries"), "0");

    // A change meets the same bound; the login stays as it was.
    save("personal", nullptr, "https://a.example", "u", "p", "short");
    auto id = cell("SELECT entry_id FROM vault_entries");
    auto before = cell("SELECT hex(enc_blob) FROM vault_entries");
    auto changed = call("update_credential", { { "id", id }, { "username", "u" }, { "password", "p" }, { "notes", wide_notes } });
    ASSERT_FALSE(changed);
    EXPECT_TRUE(changed.error().starts_with(too_wide)) << changed.error();
    EXPECT_EQ(cell("SELECT hex(enc_blob) FROM vault_entries"), before);

    // Every member at its bound still goes in one push.
    save("personal", nullptr, "https://b.example/" + std::string(2048 - 18, 'b'), std::string(1000, 'u'), std::string(1000, 'p'),
         std::string(8000, 'n'));
    expect_every_entry_pushed();
}

} // namespace
} // namespace tovelin::vault
