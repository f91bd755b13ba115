/*
 * Checks how vault sync messages turn from JSON text into records and back. The readers get
 * literal texts and return either a filled value or an error whose wording the tests search for.
 * The writers get filled records, and their output is compared as exact text, whole or by its
 * start, so field order and spacing count. The tests keep no state between them and can run in any
 * order.
 */
#include "vault/vault_sync_wire.h"

#include <gtest/gtest.h>

#include <string>

namespace tovelin::vault::wire {
namespace {

// A bare member without outer braces or commas, so a case can place it anywhere in a reply, or
// twice to get a duplicate field.
constexpr char const* CURSORS = R"("cursors":{"identity":1,"vaults":2,"keys":3,"entries":4})";

std::string reply(std::string const& middle) { return std::string("{") + middle + "}"; }

TEST(VaultSyncWire, PullRepliesReadStrictlyAsAWhole)
{
    struct Case {
        std::string text;
        std::string error; // empty: reads
    };
    // Ends in a comma, so another member has to follow it or the reply is not valid JSON.
    std::string const lists = R"("vaults":[],"keys":[],"entries":[],)";
    // Leaves out workspaceId. The case that uses it expects only the second vault's missing
    // `deleted` to be reported, so an absent workspaceId has to be accepted, and one bad record
    // fails the whole reply.
    std::string const vault = R"({"vaultId":"v","kind":"team","inheritParent":false,"updatedAt":5,"deleted":false})";
    // Absent and null are different things here: `more` may be absent but not null, while
    // `identity` may be null. 9223372036854775808 is one above the largest signed 64-bit number,
    // 9223372036854775807, so it is an integer with a bad value, whereas 1.5 has the wrong type.
    Case const cases[] = {
        { reply(lists + CURSORS), "" },
        { reply(lists + CURSORS + R"(,"more":true,"serverSeq":9,"identity":null)"), "" },
        { reply(R"("vaults":[],"keys":[],)" + std::string(CURSORS)), "missing field `entries`" },
        { reply(R"("vaults":[],"keys":[],"entries":[])"), "missing field `cursors`" },
        { reply(lists + R"("cursors":{"identity":1,"vaults":2,"keys":3})"), "missing field `entries`" },
        { reply(lists + CURSORS + R"(,"more":null)"), "invalid type: null, expected a boolean" },
        { reply(lists + CURSORS + R"(,"more":1)"), "invalid type: integer `1`, expected a boolean" },
        { reply(R"("vaults":null,"keys":[],"entries":[],)" + std::string(CURSORS)), "invalid type: null, expected a sequence" },
        { reply(lists + R"("cursors":{"identity":1.5,"vaults":2,"keys":3,"entries":4})"), "invalid type: floating point `1.5`, expected i64" },
        { reply(lists + R"("cursors":{"identity":9223372036854775808,"vaults":2,"keys":3,"entries":4})"),
          "invalid value: integer `9223372036854775808`, expected i64" },
        { reply(lists + CURSORS + "," + CURSORS), "duplicate field `cursors`" },
        { reply(lists + CURSORS) + " x", "" /* any message */ },
        { reply(R"("vaults":[)" + vault + "," + R"({"vaultId":"w","kind":"team","inheritParent":false,"updatedAt":5}],"keys":[],"entries":[],)" + CURSORS),
          "missing field `deleted`" },
        { reply(R"("vaults":[{"vaultId":"w","kind":"team","inheritParent":false,"updatedAt":5,"deleted":1}],"keys":[],"entries":[],)" + std::string(CURSORS)),
          "invalid type: integer `1`, expected a boolean" },
        { reply(R"("vaults":[["w","team",null,false,5,false]],"keys":[],"entries":[],)" + std::string(CURSORS)), "expected struct WireVault" },
        { reply(R"("identity":{"kdfSalt":"AA=="},)" + lists + CURSORS), "missing field `recoverySalt`" },
    };
    for (auto const& c : cases) {
        auto read = read_pull_resp(c.text);
        // The row ending in " x" has an empty error too, which would otherwise mean that it reads.
        // The suffix marks it as one that must fail with whatever message.
        bool garbage_after = c.text.ends_with(" x");
        if (c.error.empty() && !garbage_after) {
            EXPECT_TRUE(read) << c.text << " -> " << read.error();
        } else {
            // Stops the test here, because the check below asks for an error that a successful
            // read does not have.
            ASSERT_FALSE(read) << c.text;
            if (!garbage_after) {
                EXPECT_NE(read.error().find(c.error), std::string::npos) << c.text << " -> " << read.error();
            }
        }
    }
}

TEST(VaultSyncWire, AReadReplyKeepsWhatItSays)
{
    // Leaves out `identity` and `more`, and the first key has no recipientAccountId. The negative
    // numbers show that times and cursors are signed.
    auto read = read_pull_resp(R"({"vaults":[{"vaultId":"v","kind":"personal","workspaceId":null,"inheritParent":true,"updatedAt":-3,"deleted":false}],)"
                               R"("keys":[{"vaultId":"v","wrappedVk":"AQ==","updatedAt":4,"deleted":true},)"
                               R"({"vaultId":"v","recipientAccountId":"m","wrappedVk":"not base64","updatedAt":4,"deleted":false}],)"
                               R"("entries":[{"entryId":"e","vaultId":"v","encBlob":"qw","updatedAt":7,"deleted":false}],)"
                               R"("cursors":{"identity":0,"vaults":-1,"keys":3,"entries":4}})");
    ASSERT_TRUE(read) << read.error();
    EXPECT_FALSE(read->identity);
    EXPECT_FALSE(read->more);
    // The size must hold before the elements are indexed, since [] does not check its range.
    ASSERT_EQ(read->vaults.size(), 1u);
    EXPECT_EQ(read->vaults[0].workspace_id, std::nullopt);
    EXPECT_TRUE(read->vaults[0].inherit_parent);
    EXPECT_EQ(read->vaults[0].updated_at, -3);
    ASSERT_EQ(read->keys.size(), 2u);
    EXPECT_TRUE(read->keys[0].deleted);
    EXPECT_EQ(read->keys[1].recipient_account_id, "m");
    EXPECT_EQ(read->keys[1].wrapped_vk, "not base64") << "base64 is the applying step's business";
    EXPECT_EQ(read->entries.at(0).enc_blob, "qw");
    EXPECT_EQ(read->cursors.vaults, -1);
}

TEST(VaultSyncWire, WrittenRecordsAreCompactInWireOrder)
{
    PushBody body;
    body.vaults.push_back({ "v1", "personal", std::nullopt, false, 10, false });
    body.vaults.push_back({ "v2", "workspace", std::string("w-ü"), true, 11, true });
    body.keys.push_back({ "v1", std::nullopt, "AQ==", 12, false });
    body.keys.push_back({ "v2", std::string("acct-m"), "Ag==", 13, true });
    // Absent values are not all written alike: a vault without a workspace gets an explicit null,
    // a key without a recipient loses the field, an unset identity is left out and an empty list
    // stays as []. The ü goes out as it is, not as an escape.
    EXPECT_EQ(write_push_body(body),
              R"({"vaults":[{"vaultId":"v1","kind":"personal","workspaceId":null,"inheritParent":false,"updatedAt":10,"deleted":false},)"
              R"({"vaultId":"v2","kind":"workspace","workspaceId":"w-ü","inheritParent":true,"updatedAt":11,"deleted":true}],)"
              R"("keys":[{"vaultId":"v1","wrappedVk":"AQ==","updatedAt":12,"deleted":false},)"
              R"({"vaultId":"v2","recipientAccountId":"acct-m","wrappedVk":"Ag==","updatedAt":13,"deleted":true}],"entries":[]})");

    // Each text field gets its own letter, so two swapped fields would show in the output.
    Identity identity { "a", "b", "c", "d", "e", "f", 42 };
    auto text = write_identity(identity);
    EXPECT_EQ(text, R"({"kdfSalt":"a","recoverySalt":"b","encUskMaster":"c","encUskRecovery":"d","publicKey":"e","encPrivateKey":"f","updatedAt":42})");
    auto back = read_identity(text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->enc_private_key, "f");
    EXPECT_EQ(back->updated_at, 42);
    body.identity = identity;
    // A set identity comes before the vaults. The start is enough here, as the rest was compared
    // above.
    EXPECT_TRUE(write_push_body(body).starts_with(R"({"identity":{"kdfSalt":"a",)"));
}

TEST(VaultSyncWire, StoredIdentitiesAndServiceRecordsNameWhatIsWrong)
{
    struct Case {
        std::string error;
        Result<void> read;
    };
    // Drops the value and keeps the error, so readers with different result types fit into one
    // table.
    auto as_void = [](auto const& read) -> Result<void> {
        if (!read)
            return fail(read.error());
        return {};
    };
    // The reads run while the table is built. The duplicate case also lacks the other identity
    // fields, yet the duplicate must be the one reported, so it has to be noticed before missing
    // fields are.
    Case const cases[] = {
        { "missing field `publicKey`",
          as_void(read_identity(R"({"kdfSalt":"a","recoverySalt":"b","encUskMaster":"c","encUskRecovery":"d","encPrivateKey":"f","updatedAt":1})")) },
        { "duplicate field `kdfSalt`", as_void(read_identity(R"({"kdfSalt":"a","kdfSalt":"a"})")) },
        { "missing field `nextSince`",
          as_void(read_backfill(R"({"vault":{"vaultId":"v","kind":"team","inheritParent":false,"updatedAt":1,"deleted":false},"entries":[],"more":false})")) },
        { "missing field `members`", as_void(read_members(R"({"member":[]})")) },
        { "missing field `accountId`", as_void(read_members(R"({"members":[{"publicKey":"AA=="}]})")) },
    };
    for (auto const& c : cases) {
        ASSERT_FALSE(c.read) << c.error;
        EXPECT_NE(c.read.error().find(c.error), std::string::npos) << c.read.error();
    }
    // Covers a key that is absent, null and present; the unknown `x` must not make the read fail.
    auto members = read_members(R"({"members":[{"accountId":"a"},{"accountId":"b","publicKey":null},{"accountId":"c","publicKey":"AA==","x":1}]})");
    ASSERT_TRUE(members) << members.error();
    ASSERT_EQ(members->size(), 3u);
    EXPECT_FALSE((*members)[1].public_key);
    EXPECT_EQ((*members)[2].public_key, "AA==");
    // An empty list is a valid answer, unlike a reply without `members`, which is refused above.
    auto empty = read_members(R"({"members":[]})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

} // namespace
} // namespace tovelin::vault::wire
