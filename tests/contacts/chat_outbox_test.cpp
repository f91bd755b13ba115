/*
 * Checks the queue that holds chat messages the service could not take, from the failed send to
 * the poll that drains it. Each test fills the chat_outbox table, through chat_send or by direct
 * inserts, and then mostly runs chat_poll_now to drain it. The result is read from two sides: the
 * service's stored messages and the rows left in the table. Together they show that messages keep
 * their order, are not stored twice, and leave the queue only when sent or refused for good.
 */
#include "chat_fixture.h"

#include "contacts/chat_outbox.h"
#include "contacts/chat_poll.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    namespace chat = contacts::chat;

    // Two accounts of one workspace on the stand-in; this App is signed in as the first.
    class ChatOutbox : public ChatFixture {
    protected:
        void SetUp() override
        {
            ChatFixture::SetUp();
            me = sign_in_as("ann@x.test");
            auto [token, id] = register_account("bob@x.test");
            bob_token = token;
            bob = id;
            set_memberships("ann@x.test", Json::array({ { { "workspaceId", "w1" }, { "role", "owner" } } }));
            set_memberships("bob@x.test", Json::array({ { { "workspaceId", "w1" }, { "role", "member" } } }));
            // The conversation is created last because it needs the id of the second account,
            // which exists only after registration.
            conversation = ok("chat_create", { { "input", { { "kind", "dm" }, { "otherAccountId", bob } } } })["id"].get<std::string>();
        }

        // The conversation's bodies as the stand-in holds them, oldest first.
        std::vector<std::string> stored_bodies()
        {
            // Reads as the second account straight from the service. The App's own chat_messages
            // would not do here, because it appends queued rows to the page.
            std::vector<std::string> out;
            auto page = get_as(bob_token, "/v1/chat/conversations/" + conversation + "/messages");
            for (auto const& message : page["messages"])
                out.push_back(message["body"].get<std::string>());
            return out;
        }

        // Joins the bodies in id order with a bar and splits them again, so a test body must not
        // contain a bar itself. With the rows m1 and m2 the text is "m1|m2": the first bar is at
        // 2, m1 is taken, three characters are removed, and m2 is taken when no further bar is
        // found. An empty table gives an empty text and so an empty list.
        std::vector<std::string> queued_bodies()
        {
            std::vector<std::string> out;
            auto rows = cell("SELECT COALESCE(group_concat(body, '|'), '') FROM (SELECT body FROM chat_outbox ORDER BY id)");
            std::string_view rest = rows;
            while (!rest.empty()) {
                auto bar = rest.find('|');
                out.emplace_back(rest.substr(0, bar));
                if (bar == std::string_view::npos)
                    break;
                rest.remove_prefix(bar + 1);
            }
            return out;
        }

        std::string me;
        std::string bob;
        std::string bob_token;
        std::string conversation;
    };

    TEST_F(ChatOutbox, AMessageSentWhileTheServiceIsDownWaitsAndGoesOutOnceItIsBack)
    {
        stop_service();
        std::vector<std::string> bodies { "first", "<script>alert(1)</script> second", "third 🌼" };
        for (std::size_t i = 0; i < bodies.size(); ++i) {
            auto answer = ok("chat_send", { { "id", conversation }, { "body", bodies[i] } });
            auto const& message = answer["message"];
            // The id is built from the row's id in the outbox, which counts from 1 in this test's
            // new table, so the loop index 0 gives outbox-1.
            EXPECT_EQ(message["id"], fmt::format("outbox-{}", i + 1));
            // A queued message has no place in the conversation yet, which the sequence number 0
            // shows.
            EXPECT_EQ(message["seq"], 0);
            EXPECT_EQ(message["kind"], "text");
            EXPECT_EQ(message["senderId"], me);
            EXPECT_EQ(message["body"], bodies[i]);
            // The message carries milliseconds while now() counts seconds.
            EXPECT_EQ(message["createdAt"], now() * 1000);
            EXPECT_EQ(message["editedAt"], nullptr);
            EXPECT_EQ(message["deleted"], false);
        }
        EXPECT_EQ(queued_bodies(), bodies);
        // A poll while it is still down keeps every row.
        EXPECT_EQ(ok("chat_poll_now", Json::object()), 0);
        EXPECT_EQ(queued_bodies(), bodies);

        start_service();
        ok("chat_poll_now", Json::object());
        EXPECT_EQ(stored_bodies(), bodies);
        EXPECT_TRUE(queued_bodies().empty());
        // One line covers the whole drain, and the earlier poll against the stopped service logged
        // no outbox line.
        EXPECT_EQ(log_lines("chat: outbox"), std::vector<std::string> { "chat: outbox drained 3 queued message(s)" });
        // A second poll sends nothing again.
        ok("chat_poll_now", Json::object());
        EXPECT_EQ(stored_bodies(), bodies);
    }

    TEST_F(ChatOutbox, AServiceThatDiesAfterStoringAMessageGetsItOnceAfterItsRestart)
    {
        // The short limit lets the stalled send give up after 1.5 seconds instead of holding up
        // the test for the usual time.
        sync::testing::set_default_timeout(*app, std::chrono::milliseconds(1500));
        ASSERT_TRUE(client().Post("/__test/chat-stall", R"({"count":1})", "application/json"));
        // The stand-in stores the message and never answers: the send gives up and queues it.
        auto answer = ok("chat_send", { { "id", conversation }, { "body", "only once" } });
        // Back to the usual limit, so that the drain below is not cut short by the value meant for
        // the stalled send.
        sync::testing::set_default_timeout(*app, std::nullopt);
        EXPECT_EQ(answer["message"]["seq"], 0);
        EXPECT_EQ(queued_bodies(), std::vector<std::string> { "only once" });

        stop_service();
        start_service();
        EXPECT_EQ(stored_bodies(), std::vector<std::string> { "only once" }); // it was stored before the stand-in died
        // The drain sends the queued row a second time. The row must go, yet the service must
        // still hold a single copy.
        ok("chat_poll_now", Json::object());
        EXPECT_TRUE(queued_bodies().empty());
        EXPECT_EQ(stored_bodies(), std::vector<std::string> { "only once" });
    }

    TEST_F(ChatOutbox, TheDrainDropsOnlyWhatTheServerRefusesForItself)
    {
        // One reply to the third of five messages, with the state expected after one poll. The
        // json flag picks the helper: script parses the reply first, which would throw on an HTML
        // page or an empty text.
        struct Case {
            std::string name;
            int status;
            std::string reply; // for the third row, which goes to a conversation answered by a script
            bool json;
            std::vector<std::string> stored; // in the real conversation after one poll
            std::vector<std::string> queued;
            std::vector<std::string> logged;
        };
        std::vector<Case> cases {
            { "refused", 403, R"({"error":"no_access"})", true, { "m1", "m2", "m4", "m5" }, {},
                { "chat: outbox message dropped (no_access)", "chat: outbox drained 5 queued message(s)" } },
            { "unlisted refusal", 410, R"({"error":"conversation_gone"})", true, { "m1", "m2", "m4", "m5" }, {},
                { "chat: outbox message dropped (conversation_gone)", "chat: outbox drained 5 queued message(s)" } },
            // A busy or failing server says nothing against the message: it waits, and so do the later ones.
            { "server error", 500, R"({"error":""})", true, { "m1", "m2" }, { "m3", "m4", "m5" }, { "chat: outbox drained 2 queued message(s)" } },
            { "bad gateway page", 502, "<html>bad gateway</html>", false, { "m1", "m2" }, { "m3", "m4", "m5" },
                { "chat: outbox drained 2 queued message(s)" } },
            { "rate limit", 429, R"({"error":"slow_down"})", true, { "m1", "m2" }, { "m3", "m4", "m5" }, { "chat: outbox drained 2 queued message(s)" } },
            // Taken but answered without JSON: sending it again would double it.
            { "no content", 204, "", false, { "m1", "m2", "m4", "m5" }, {}, { "chat: outbox drained 5 queued message(s)" } },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // A new conversation for each case keeps the messages stored by earlier cases out of
            // stored_bodies.
            conversation = ok("chat_create", { { "input", { { "kind", "group" }, { "accountIds", { bob } } } } })["id"].get<std::string>();
            reset_service();
            if (c.json)
                script("POST", "/v1/chat/conversations/scripted/messages", c.status, Json::parse(c.reply));
            else
                script_text("POST", "/v1/chat/conversations/scripted/messages", c.status, c.reply);
            exec("DELETE FROM chat_outbox");
            // Only m3 goes to the conversation with the scripted reply, so it never shows up among
            // the stored bodies, whatever the status. What tells the cases apart is whether m4 and
            // m5 were still sent. After a 403 they are, and the log counts all five rows, the
            // dropped one included; after a 500 the drain ends at m3 and counts two.
            for (auto const* body : { "m1", "m2", "m3", "m4", "m5" })
                exec(fmt::format("INSERT INTO chat_outbox (conversation_id, kind, body, queued_at) VALUES ('{}', NULL, '{}', 1)",
                    std::string_view(body) == "m3" ? std::string("scripted") : conversation, body));
            // Clears the captured log so that the lines compared below come from this case's poll
            // alone.
            debug::testing::reset();
            ok("chat_poll_now", Json::object());
            EXPECT_EQ(stored_bodies(), c.stored);
            EXPECT_EQ(queued_bodies(), c.queued);
            EXPECT_EQ(log_lines("chat: outbox"), c.logged);
        }
    }

    TEST_F(ChatOutbox, ALongQueueEmptiesFiftyAPoll)
    {
        for (int i = 1; i <= 120; ++i)
            exec(fmt::format("INSERT INTO chat_outbox (conversation_id, kind, body, queued_at) VALUES ('{}', NULL, 'n{}', 5)", conversation, i));
        // A poll takes at most 50 rows, so 120 rows need 50, 50 and 20. The fourth poll finds an
        // empty queue and must log nothing.
        for (auto expected : { 50, 50, 20, 0 }) {
            debug::testing::reset();
            ok("chat_poll_now", Json::object());
            auto expected_lines = expected > 0 ? std::vector<std::string> { fmt::format("chat: outbox drained {} queued message(s)", expected) }
                                               : std::vector<std::string> {};
            EXPECT_EQ(log_lines("chat: outbox"), expected_lines) << expected;
        }
        auto bodies = stored_bodies();
        ASSERT_EQ(bodies.size(), 50u); // the newest page
        // Of 120 messages the newest 50 are n71 to n120, which also shows that the order held
        // across the three polls.
        EXPECT_EQ(bodies.front(), "n71");
        EXPECT_EQ(bodies.back(), "n120");
        EXPECT_EQ(count("SELECT count(*) FROM chat_outbox"), 0);
    }

    // A row queued without a key gets one before it is sent; when the key cannot be stored, the
    // next attempt would carry another and a message whose reply was lost would be kept twice, so
    // that row and the ones after it wait.
    TEST_F(ChatOutbox, ARowWhoseKeyCannotBeStoredWaitsWithTheRowsAfterIt)
    {
        // The first row already has its key and needs no update before sending, so the trigger
        // below cannot hold it back.
        exec(fmt::format(
            "INSERT INTO chat_outbox (conversation_id, kind, body, queued_at, client_key) VALUES ('{0}', NULL, 'keyed', 1, 'k-1');"
            "INSERT INTO chat_outbox (conversation_id, kind, body, queued_at) VALUES ('{0}', NULL, 'unkeyed', 2), ('{0}', NULL, 'later', "
            "3)",
            conversation));
        // Only updates that name client_key abort. Deleting a sent row still works, so the keyed
        // message can leave the queue.
        exec("CREATE TRIGGER keys_refused BEFORE UPDATE OF client_key ON chat_outbox BEGIN SELECT RAISE(ABORT, 'disk full'); END");
        ok("chat_poll_now", Json::object());
        EXPECT_EQ(stored_bodies(), (std::vector<std::string> { "keyed" }));
        EXPECT_EQ(queued_bodies(), (std::vector<std::string> { "unkeyed", "later" }));

        exec("DROP TRIGGER keys_refused");
        ok("chat_poll_now", Json::object());
        EXPECT_EQ(stored_bodies(), (std::vector<std::string> { "keyed", "unkeyed", "later" }));
        EXPECT_EQ(queued_bodies(), (std::vector<std::string> {}));
    }

    TEST_F(ChatOutbox, QueuedMessagesFollowTheNewestPageOnly)
    {
        ok("chat_send", { { "id", conversation }, { "body", "delivered" } });
        // The rows get the ids 1, 2 and 3 in a new table. The middle one belongs to another
        // conversation and must not appear, which leaves one delivered and two queued messages on
        // the page.
        exec(fmt::format("INSERT INTO chat_outbox (conversation_id, kind, body, queued_at) VALUES ('{0}', NULL, 'q1', 100), ('other', NULL, 'x', 1), "
                         "('{0}', 'card:file:f9', 'q2', 200)",
            conversation));
        // Read without a poll: the drain would send them.
        auto page = ok("chat_messages", { { "id", conversation } });
        ASSERT_EQ(page["messages"].size(), 3u);
        EXPECT_EQ(page["messages"][0]["body"], "delivered");
        EXPECT_EQ(page["messages"][1], (chat::pending_message(1, conversation, me, std::nullopt, "q1", 100)));
        EXPECT_EQ(page["messages"][1]["id"], "outbox-1");
        // queued_at is in seconds and createdAt in milliseconds, so 100 becomes 100000.
        EXPECT_EQ(page["messages"][1]["createdAt"], 100000);
        EXPECT_EQ(page["messages"][2]["kind"], "card:file:f9");
        // Asking for messages before a sequence number means paging back. The delivered message is
        // still found, but the queued ones are left out, or they would show up again on each older
        // page.
        auto older = ok("chat_messages", { { "id", conversation }, { "beforeSeq", 5 } });
        ASSERT_EQ(older["messages"].size(), 1u);
        EXPECT_EQ(older["messages"][0]["body"], "delivered");
    }

} // namespace
} // namespace tovelin::testing
