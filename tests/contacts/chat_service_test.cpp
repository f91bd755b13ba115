#include "chat_fixture.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    // This App is Ann; Bob talks to the stand-in directly. Both belong to workspace w1 ("Acme").
    class ChatBothWays : public ChatFixture {
    protected:
        // The base set-up runs first because signing in needs the app it prepares. Both accounts
        // are created before their memberships are set, and register_account gives the token first
        // and the account id second.
        void SetUp() override
        {
            ChatFixture::SetUp();
            ann = sign_in_as("ann@x.test");
            std::tie(bob_token, bob) = register_account("bob@x.test");
            set_memberships("ann@x.test", Json::array({ { { "workspaceId", "w1" }, { "role", "owner" } } }));
            set_memberships("bob@x.test", Json::array({ { { "workspaceId", "w1" }, { "role", "member" } } }));
        }
        std::string ann, bob, bob_token;
    };

    TEST_F(ChatBothWays, ADirectConversationCarriesTextBothWaysAndAlertsTheOtherSide)
    {
        auto contacts = ok("chat_contacts", Json::object())["contacts"];
        // Sharing the workspace is enough to make Bob a contact; no invitation or earlier
        // conversation is needed.
        ASSERT_EQ(contacts.size(), 1u) << contacts.dump();
        EXPECT_EQ(contacts[0]["accountId"], bob);
        EXPECT_EQ(contacts[0]["former"], false);
        EXPECT_EQ(contacts[0]["sharedWorkspaceIds"], Json::array({ "w1" }));

        auto dm = ok("chat_create", { { "input", { { "kind", "dm" }, { "otherAccountId", bob } } } })["id"].get<std::string>();
        // Markup and links are stored and answered as the text they are.
        std::string text = "<b>hi</b> see https://example.test/?a=1&b=<2> ✓";
        auto sent = ok("chat_send", { { "id", dm }, { "body", text } })["message"];
        EXPECT_GT(sent["seq"].get<std::int64_t>(), 0);
        EXPECT_EQ(sent["body"], text);
        auto bobs_feed = get_as(bob_token, "/v1/chat/updates?since=0&limit=500");
        ASSERT_EQ(bobs_feed["messages"].size(), 1u);
        EXPECT_EQ(bobs_feed["messages"][0]["body"], text);

        // Ann's first poll only learns where the feed stands.
        EXPECT_EQ(ok("chat_poll_now", Json::object()), 1);
        // Runs what the first poll left waiting before the notifications are counted, so that a
        // late one is not mistaken for the alert about Bob's reply.
        shell.run_until_idle();
        auto notes_before = shell.notifications().size();
        post_as(bob_token, "/v1/chat/conversations/" + dm + "/messages", { { "body", "hello back" }, { "kind", nullptr } });
        EXPECT_EQ(ok("chat_poll_now", Json::object()), 1);
        shell.run_until_idle();
        auto notes = shell.notifications();
        // Exactly one alert for one incoming message, titled with the sender's address and
        // carrying the message text.
        ASSERT_EQ(notes.size(), notes_before + 1);
        EXPECT_EQ(notes.back().title, "bob@x.test");
        EXPECT_EQ(notes.back().body, "hello back");

        auto page = ok("chat_messages", { { "id", dm } });
        ASSERT_EQ(page["messages"].size(), 2u);
        // The page holds Ann's message and then Bob's reply, so index 1 is the newest and its seq
        // marks the whole conversation as read.
        auto last_seq = page["messages"][1]["seq"].get<std::int64_t>();
        ok("chat_read", { { "id", dm }, { "seq", last_seq } });
        auto receipts = get_as(bob_token, "/v1/chat/conversations/" + dm + "/receipts")["receipts"];
        for (auto const& receipt : receipts) {
            if (receipt["accountId"] == ann) {
                EXPECT_EQ(receipt["lastReadSeq"], last_seq);
            }
        }
        auto unread = ok("chat_conversations", Json::object())["conversations"];
        for (auto const& conversation : unread)
            EXPECT_EQ(conversation["unread"], 0) << conversation.dump();

        // "hello b" ends inside the word "back", so the search has to match part of a word. Ann's
        // own message does not contain it, which leaves one hit.
        auto found = ok("chat_search", { { "q", "hello b" } })["messages"];
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0]["conversationId"], dm);
    }

    TEST_F(ChatBothWays, AMemberWhoLeftCannotBeWrittenToAndNothingIsQueued)
    {
        // The conversation has to be opened while Bob is still a contact; the last step of this
        // test shows that opening it later is refused, even though it already exists.
        auto dm = ok("chat_create", { { "input", { { "kind", "dm" }, { "otherAccountId", bob } } } })["id"].get<std::string>();
        ok("chat_send", { { "id", dm }, { "body", "before" } });
        set_memberships("bob@x.test", Json::array());

        auto refused = call("chat_send", { { "id", dm }, { "body", "after" } });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "not_a_contact");
        // The service did answer, so there is nothing to retry: a queued copy would only be
        // refused again.
        EXPECT_EQ(count("SELECT count(*) FROM chat_outbox"), 0);
        auto contacts = ok("chat_contacts", Json::object())["contacts"];
        ASSERT_EQ(contacts.size(), 1u);
        // Bob stays in the list after losing his only membership, now marked as former instead of
        // being dropped.
        EXPECT_EQ(contacts[0]["former"], true);
        // Nor can he write into the team's conversation any more.
        auto answer = post_as(bob_token, "/v1/chat/conversations/team-w1/messages", { { "body", "x" }, { "kind", nullptr } });
        EXPECT_EQ(answer["error"], "no_access");
        auto again = call("chat_create", { { "input", { { "kind", "dm" }, { "otherAccountId", bob } } } });
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), "not_a_contact");
    }

    TEST_F(ChatBothWays, AMessageOfAMegabyteIsRefusedAndNotQueued)
    {
        auto team = std::string("team-w1");
        ASSERT_FALSE(ok("chat_conversations", Json::object())["conversations"].empty());
        // The body is 1,048,576 bytes of plain letters, so only its size can be the reason for
        // "invalid_body".
        auto refused = call("chat_send", { { "id", team }, { "body", std::string(1024 * 1024, 'a') } });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "invalid_body");
        EXPECT_EQ(count("SELECT count(*) FROM chat_outbox"), 0);
        // The team's page must still be empty, which shows that the message was not stored in part
        // or cut to a shorter length.
        auto page = ok("chat_messages", { { "id", team } });
        EXPECT_TRUE(page["messages"].empty());
    }

} // namespace
} // namespace tovelin::testing
