/*
 * Checks how a poll fetches chat updates page by page, moves the stored cursor, emits its event
 * and decides on a notification. The service's replies are scripted, so each test feeds the pages,
 * runs chat_poll_now and looks at the returned count, the cursor in sync_state, the chat-updates
 * events and the notifications shown. A stored cursor marks the first poll as done; without one, a
 * poll stays silent. Further tests cover polls that overlap, a server that accepts connections but
 * never replies, and alerts held back during focus.
 */
#include "chat_fixture.h"

#include "contacts/chat_poll.h"
#include "core/alerts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    namespace chat = contacts::chat;

    // The id is left out unless given. Cases that test repeated delivery pass one, because the
    // same id twice must count as one message.
    Json message(std::string const& conversation, std::string const& sender, std::string const& body, bool deleted = false, std::string const& id = "")
    {
        Json out { { "conversationId", conversation }, { "senderId", sender }, { "body", body }, { "deleted", deleted } };
        if (!id.empty())
            out["id"] = id;
        return out;
    }
    // Builds one reply of the updates feed. The cursor is where the next request continues, and
    // hasMore tells the poll to ask again at once.
    Json page(Json messages, std::int64_t cursor, bool more = false)
    {
        return Json { { "messages", std::move(messages) }, { "cursor", cursor }, { "hasMore", more } };
    }

    // The feed, the conversations and the contacts are scripted; this App is account "me".
    class ChatPoll : public ChatFixture {
    protected:
        void SetUp() override
        {
            ChatFixture::SetUp();
            sign_in("me");
            script_lookups();
        }

        // The conversations and contacts from which alert titles are made. It is separate from
        // SetUp because a test that resets the service has to script them again.
        void script_lookups()
        {
            script("GET", "/v1/chat/conversations", 200,
                { { "conversations",
                    Json::array({ { { "id", "g1" }, { "kind", "group" }, { "title", nullptr } }, { { "id", "g2" }, { "kind", "group" }, { "title", "Launch crew" } },
                        { { "id", "t1" }, { "kind", "team" }, { "workspaceId", "w1" } }, { { "id", "t9" }, { "kind", "team" }, { "workspaceId", "w-none" } },
                        { { "id", "d1" }, { "kind", "dm" } } }) } });
            script("GET", "/v1/chat/contacts", 200,
                { { "contacts", Json::array({ { { "accountId", "bob" }, { "name", "" }, { "email", "bob@x.test" } },
                                    { { "accountId", "cat" }, { "name", "Cat Ng" }, { "email", "cat@x.test" } } }) } });
        }

        // Each reply serves one request by default, so several calls in a row line up as
        // successive pages.
        void feed(Json const& reply, int times = 1) { script("GET", "/v1/chat/updates", 200, reply, times); }
        // Stores cursor 10, so the next poll is not taken for the first one and may alert. It also
        // sets the cursor back when a table of cases polls repeatedly.
        void first_poll_done() { exec("INSERT OR REPLACE INTO sync_state (key, value) VALUES ('chat.cursor', '10')"); }
        std::size_t updates_requests() { return requests("/v1/chat/updates").size(); }
        // The notifications shown since the last call.
        std::vector<headless::NotificationRecord> notifications()
        {
            // Lets pending work finish first, so that a notification still on its way is not
            // missed here and counted for the next case.
            shell.run_until_idle();
            auto all = shell.notifications();
            // Returns only the records after the last seen position: with 2 seen and 3 recorded,
            // the third alone. The min keeps the start inside the list should it ever be shorter
            // than that position.
            std::vector<headless::NotificationRecord> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(m_notes_seen, all.size())), all.end());
            m_notes_seen = all.size();
            return fresh;
        }

    private:
        std::size_t m_notes_seen { 0 };
    };

    TEST_F(ChatPoll, TheFirstPollStoresTheCursorAndStaysSilent)
    {
        // No cursor is stored, so the request starts at since=0. The three messages are counted in
        // the answer, but they are old news and raise neither event nor notification.
        feed(page(Json::array({ message("d1", "bob", "a"), message("d1", "bob", "b"), message("d1", "bob", "c") }), 33));
        EXPECT_EQ(ok("chat_poll_now", Json::object()), 3);
        EXPECT_EQ(cell("SELECT value FROM sync_state WHERE key = 'chat.cursor'"), "33");
        EXPECT_TRUE(events_named("chat-updates").empty());
        EXPECT_TRUE(notifications().empty());
        EXPECT_EQ(requests("/v1/chat/updates")[0]["target"], "/v1/chat/updates?since=0&limit=500");
    }

    TEST_F(ChatPoll, OneAlertNamesTheLatestPassingMessage)
    {
        struct Case {
            std::string name;
            Json messages;
            std::optional<std::string> title; // none: no alert
            std::string body;
        };
        std::string long_body(300, 'x');
        std::string wide_body;
        // This letter takes two bytes in UTF-8, so a body cut at 120 characters must be 240 bytes
        // long. A cut at 120 bytes would fail the multi-byte case.
        for (int i = 0; i < 200; ++i)
            wide_body += "ж";
        // The title comes from the conversation: its own title, the workspace for a team, the
        // other person's name for a direct chat, or the email when that name is empty. The suffix
        // counts the other messages that pass, so three give "(+2 more)". Own and deleted messages
        // do not pass, and a repeated id counts once, so the last case shows "a" without a suffix.
        std::vector<Case> cases {
            { "untitled group", Json::array({ message("g1", "bob", "one"), message("g1", "cat", "two"), message("g1", "bob", "three") }), "Group chat (+2 more)",
                "three" },
            { "titled group", Json::array({ message("g2", "cat", "hi") }), "Launch crew", "hi" },
            { "team", Json::array({ message("t1", "cat", "standup?") }), "Acme", "standup?" },
            { "team of an unknown workspace", Json::array({ message("t9", "cat", "x") }), "New message", "x" },
            { "direct, name empty", Json::array({ message("d1", "bob", "yo") }), "bob@x.test", "yo" },
            { "direct, named", Json::array({ message("d1", "cat", "hey") }), "Cat Ng", "hey" },
            { "unknown conversation", Json::array({ message("zz", "cat", "?") }), "New message", "?" },
            { "long body", Json::array({ message("d1", "cat", long_body) }), "Cat Ng", std::string(120, 'x') },
            { "multi-byte body", Json::array({ message("d1", "cat", wide_body) }), "Cat Ng", wide_body.substr(0, 240) },
            { "markup stays text", Json::array({ message("d1", "cat", "<img src=x onerror=alert(1)>") }), "Cat Ng", "<img src=x onerror=alert(1)>" },
            { "own messages", Json::array({ message("d1", "me", "mine") }), std::nullopt, "" },
            { "deleted", Json::array({ message("d1", "cat", "gone", true) }), std::nullopt, "" },
            { "delivered twice", Json::array({ message("g2", "cat", "once", false, "m7"), message("g2", "cat", "once", false, "m7") }), "Launch crew", "once" },
            { "two with their ids", Json::array({ message("g2", "cat", "a", false, "m8"), message("g2", "cat", "b", false, "m9") }), "Launch crew (+1 more)", "b" },
            { "last passing wins", Json::array({ message("g2", "cat", "a"), message("d1", "me", "b"), message("d1", "cat", "c", true) }), "Launch crew", "a" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            (void)notifications();
            first_poll_done();
            feed(page(c.messages, 11));
            auto before = events_named("chat-updates").size();
            // The answer counts what the feed delivered, including own, deleted and repeated
            // messages that do not alert.
            EXPECT_EQ(ok("chat_poll_now", Json::object()), c.messages.size());
            // The event goes out whether or not anything alerted.
            auto events = events_named("chat-updates");
            // Events pile up over the cases, so each one checks for exactly one more than before.
            ASSERT_EQ(events.size(), before + 1);
            EXPECT_EQ(events.back().payload, std::to_string(c.messages.size()));
            auto shown = notifications();
            if (!c.title) {
                EXPECT_TRUE(shown.empty());
                continue;
            }
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].title, *c.title);
            EXPECT_EQ(shown[0].body, c.body);
        }
    }

    TEST_F(ChatPoll, MutedOpenOrSwitchedOffConversationsDoNotAlert)
    {
        struct Case {
            std::string name;
            std::function<void()> arrange;
            bool alerts;
        };
        // The cases run in order on the same App and each second one undoes the first. Moving or
        // removing one changes the state in which the later ones start.
        std::vector<Case> cases {
            { "muted", [&] { ok("chat_set_mute", { { "id", "d1" }, { "muted", true } }); }, false },
            { "unmuted again", [&] { ok("chat_set_mute", { { "id", "d1" }, { "muted", false } }); }, true },
            { "open on screen", [&] { ok("chat_set_active", { { "id", "d1" } }); }, false },
            { "closed again", [&] { ok("chat_set_active", { { "id", nullptr } }); }, true },
            { "notifications off", [&] { ok("chat_set_notifications", { { "on", false } }); }, false },
            { "notifications on", [&] { ok("chat_set_notifications", { { "on", true } }); }, true },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            (void)notifications();
            c.arrange();
            first_poll_done();
            feed(page(Json::array({ message("d1", "cat", "ping") }), 12));
            auto before = events_named("chat-updates").size();
            ok("chat_poll_now", Json::object());
            // A silenced conversation still gets its event; only the notification is held back.
            EXPECT_EQ(events_named("chat-updates").size(), before + 1);
            EXPECT_EQ(notifications().size(), c.alerts ? 1u : 0u);
        }
    }

    TEST_F(ChatPoll, PagesStopAtFiveAndAFailedPageKeepsWhatCameBefore)
    {
        first_poll_done();
        // Every page says there is more.
        for (int i = 1; i <= 6; ++i)
            feed(page(Json::array({ message("d1", "cat", fmt::format("p{}", i)) }), 10 + i, true));
        // The pages carry the cursors 11 to 16. The poll stops after the fifth although it
        // promises more, so five messages are counted, the cursor is 15 and the sixth page stays
        // unread.
        EXPECT_EQ(ok("chat_poll_now", Json::object()), 5);
        EXPECT_EQ(updates_requests(), 5u);
        EXPECT_EQ(cell("SELECT value FROM sync_state WHERE key = 'chat.cursor'"), "15");
        auto targets = requests("/v1/chat/updates");
        EXPECT_EQ(targets[1]["target"], "/v1/chat/updates?since=11&limit=500");

        // The reset removes the sixth page, which would otherwise answer the next poll. It takes
        // the lookups with it, so they are scripted again.
        reset_service();
        script_lookups();
        (void)notifications();
        auto events_before = events_named("chat-updates").size();
        // The first page arrives and moves the cursor to 16, then the second request fails. The
        // message counts and the cursor stays, but this poll raises no event and no notification.
        feed(page(Json::array({ message("d1", "cat", "a") }), 16, true));
        script("GET", "/v1/chat/updates", 500, Json { { "error", "" } }, 1);
        EXPECT_EQ(ok("chat_poll_now", Json::object()), 1);
        EXPECT_EQ(cell("SELECT value FROM sync_state WHERE key = 'chat.cursor'"), "16");
        EXPECT_EQ(events_named("chat-updates").size(), events_before);
        EXPECT_TRUE(notifications().empty());

        // A cursor equal to `since` is not written again.
        exec("UPDATE sync_state SET value = '16' WHERE key = 'chat.cursor'");
        // From here an UPDATE of the cursor row aborts, so a needless write would show up as an
        // error. The trigger is created after the line above, which performs such an update
        // itself.
        exec("CREATE TRIGGER cursor_written AFTER UPDATE ON sync_state WHEN new.key = 'chat.cursor' BEGIN SELECT RAISE(ABORT, 'written'); END");
        feed(page(Json::array(), 16));
        EXPECT_EQ(ok("chat_poll_now", Json::object()), 0);
        EXPECT_EQ(cell("SELECT value FROM sync_state WHERE key = 'chat.cursor'"), "16");
    }

    TEST_F(ChatPoll, APollAlreadyRunningMakesTheSecondAnswerZeroWithoutRequests)
    {
        first_poll_done();
        feed(page(Json::array({ message("d1", "cat", "x") }), 20));
        // Setting the flag by hand stands in for a poll in progress, without the timing of a
        // second thread.
        contacts::of(*app).chat().polling.store(true);
        EXPECT_EQ(ok("chat_poll_now", Json::object()), 0);
        EXPECT_EQ(updates_requests(), 0u);
        contacts::of(*app).chat().polling.store(false);
        // The page scripted at the start is still there, because the refused poll made no request
        // that could use it up.
        EXPECT_EQ(ok("chat_poll_now", Json::object()), 1);
        // The flag is cleared after every poll, a failed one too.
        script("GET", "/v1/chat/updates", 500, Json::object(), 1);
        EXPECT_EQ(ok("chat_poll_now", Json::object()), 0);
        EXPECT_FALSE(contacts::of(*app).chat().polling.load());
    }

    // A server that takes every connection and never says a word.
    class SilentServer {
    public:
        SilentServer()
        {
            m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            EXPECT_EQ(::listen(m_listener, 8), 0);
            socklen_t size = sizeof address;
            // The port was left at 0 for bind, so the system picked a free one. It has to be read
            // back before the base address can be built.
            EXPECT_EQ(::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
            m_base = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
            m_thread = std::jthread([this](std::stop_token stop) {
                while (!stop.stop_requested()) {
                    // Waiting at most 100 ms at a time lets the loop notice a stop request. A
                    // plain accept would block until another client connected, and the join in the
                    // destructor would hang.
                    pollfd ready { m_listener, POLLIN, 0 };
                    if (::poll(&ready, 1, 100) <= 0)
                        continue;
                    int peer = ::accept(m_listener, nullptr, nullptr);
                    if (peer >= 0) {
                        std::lock_guard lock(m_mutex);
                        // The connection is kept open on purpose. Closing it would end the
                        // client's wait early, and the test needs a client that gets no sign at
                        // all.
                        m_peers.push_back(peer);
                    }
                }
            });
        }
        // The thread is joined before anything is closed, as it still uses the listener and adds
        // to m_peers until then. After the join no lock is needed to walk the list.
        ~SilentServer()
        {
            m_thread.request_stop();
            m_thread.join();
            for (int peer : m_peers)
                ::close(peer);
            ::close(m_listener);
        }
        // Not copyable, since the object owns its sockets and the running thread holds a pointer
        // to it.
        SilentServer(SilentServer const&) = delete;
        SilentServer& operator=(SilentServer const&) = delete;
        [[nodiscard]] std::string const& base() const { return m_base; }
        [[nodiscard]] std::size_t connections()
        {
            std::lock_guard lock(m_mutex);
            return m_peers.size();
        }

    private:
        int m_listener { -1 };
        std::string m_base;
        std::mutex m_mutex; // guards m_peers
        std::vector<int> m_peers;
        std::jthread m_thread;
    };

    TEST_F(ChatPoll, AServerThatNeverAnswersIsGivenUpAndThePollEnds)
    {
        first_poll_done();
        {
            SilentServer silent;
            ::setenv(sync::API_BASE_ENV, silent.base().c_str(), 1);
            // Shared with the callback, so the result still has a place to go if the wait below
            // runs out and the test returns before the answer comes.
            auto answer = std::make_shared<std::optional<std::string>>();
            shell.invoke("main", "chat_poll_now", "{}", [answer](bool, std::string text) { *answer = std::move(text); });
            // Well inside the client's whole-request limit (90 s), which would hold the sync round as long.
            ASSERT_TRUE(shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(45)));
            // Giving up counts as a poll with no messages rather than as an error text.
            EXPECT_EQ(**answer, "0");
            // A single connection shows that the poll did not try the silent server again after
            // giving up.
            EXPECT_EQ(silent.connections(), 1u);
            ::setenv(sync::API_BASE_ENV, base.c_str(), 1);
        }
        // The poll let go of its flag: the next one, with the service answering, goes through.
        feed(page(Json::array({ message("d1", "cat", "back") }), 20));
        EXPECT_EQ(ok("chat_poll_now", Json::object()), 1);
        EXPECT_EQ(cell("SELECT value FROM sync_state WHERE key = 'chat.cursor'"), "20");
    }

    TEST_F(ChatPoll, AnAlertDuringFocusIsHeldAndShownWhenFocusEnds)
    {
        bool focus = true;
        // The probe refers to the local variable, so changing focus below changes what the App
        // sees without setting a new probe.
        alerts::set_focus_active_probe(*app, [&focus] { return focus; });
        first_poll_done();
        feed(page(Json::array({ message("g2", "cat", "during focus") }), 21));
        ok("chat_poll_now", Json::object());
        EXPECT_TRUE(notifications().empty());
        // The flag changes before the end is announced, so that the probe no longer reports focus
        // when the held alerts are released.
        focus = false;
        alerts::focus_ended(*app);
        // The held list goes to the home window as one event when the phase ends.
        auto held = events_named("focus-held-alerts");
        ASSERT_EQ(held.size(), 1u);
        auto list = Json::parse(held[0].payload);
        // The payload may be the list itself or a JSON string that contains it, and the second
        // case needs another parse.
        if (list.is_string())
            list = Json::parse(list.get<std::string>());
        ASSERT_EQ(list.size(), 1u) << list.dump();
        EXPECT_EQ(list[0]["title"], "Launch crew");
        EXPECT_EQ(list[0]["body"], "during focus");
        // The probe must go before the test returns, because it refers to a local variable that
        // ends here while the App lives on until teardown.
        alerts::set_focus_active_probe(*app, nullptr);
    }

} // namespace
} // namespace tovelin::testing
