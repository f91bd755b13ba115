#include "chat_fixture.h"

#include "contacts/chat_prefs.h"
#include "contacts/chat_request.h"
#include "contacts/mailin_address.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    namespace chat = contacts::chat;

    // Escaping works on bytes, not characters: "é" is two bytes in UTF-8 and so becomes "%C3%A9".
    // A space becomes "%20" and never "+", while a "+" in the input becomes "%2B". A percent sign
    // is escaped as well, so a text must pass through urlenc exactly once; a second pass would
    // turn "%20" into "%2520".
    TEST(ChatText, PercentEncodesEveryByteOutsideTheUnreservedSet)
    {
        struct Case {
            std::string in;
            std::string out;
        };
        for (auto const& [in, out] : std::vector<Case> { { "a b&c", "a%20b%26c" }, { "é", "%C3%A9" }, { "-._~", "-._~" }, { "", "" },
                 { "c/1?x=2", "c%2F1%3Fx%3D2" }, { "AZaz09", "AZaz09" }, { "+%", "%2B%25" } })
            EXPECT_EQ(chat::urlenc(in), out) << in;
    }

    // The rule looks at the text alone and matches it exactly: "no_access" is a server answer, but
    // "no_access " with a trailing space is not, and neither is lower-case "http 500". A code the
    // rule does not know, such as "not_found", falls on the transport side, as does the empty
    // text. Bare "HTTP" without a status counts as transport too.
    TEST(ChatText, TellsAServerAnswerFromATransportFailure)
    {
        struct Case {
            std::string text;
            bool transport;
        };
        for (auto const& [text, transport] : std::vector<Case> { { "HTTP 500", false }, { "HTTP 404", false }, { "no_access", false },
                 { "read_only", false }, { "invalid_body", false }, { "not_a_contact", false }, { "db_unavailable", false }, { "HTTP", true },
                 { "http 500", true }, { "not_found", true }, { "", true }, { "error sending request: refused", true }, { "no_access ", true } })
            EXPECT_EQ(chat::is_transport_error(text), transport) << '"' << text << '"';
    }

    class ChatRequests : public ChatFixture { };

    TEST_F(ChatRequests, MapsEveryKindOfReplyToTheAnswerOrOneText)
    {
        sign_in_as("req@x.test");
        struct Case {
            int status;
            std::string body;
            bool json;
            std::optional<std::string> failure; // none: success with the body
            // Compared only when failure is set; in the success rows the value is a filler that
            // the loop never reads.
            chat::Outcome outcome;
        };
        // An error text is taken from the body only if it is a non-empty string; {"error":""} with
        // 500 and {"error":7} with 502 fall back to "HTTP 500" and "HTTP 502". The status picks
        // the outcome: 401, 429 and the 5xx rows are Busy, 403 and 404 are Refused. On a 200 an
        // "error" member means nothing and the body is handed over whole. A 2xx whose body is not
        // JSON, the empty 204 included, is Unreadable.
        std::vector<Case> cases {
            { 401, R"({"error":"unauthorized"})", true, "unauthorized", chat::Outcome::Busy },
            { 500, R"({"error":""})", true, "HTTP 500", chat::Outcome::Busy },
            { 502, R"({"error":7})", true, "HTTP 502", chat::Outcome::Busy },
            { 404, "<html>gone</html>", false, "HTTP 404", chat::Outcome::Refused },
            { 403, R"({"error":"no_access"})", true, "no_access", chat::Outcome::Refused },
            { 429, R"({"error":"slow_down"})", true, "slow_down", chat::Outcome::Busy },
            { 200, R"({"error":"x","id":"c1"})", true, std::nullopt, chat::Outcome::Refused },
            { 200, "[1,2]", true, std::nullopt, chat::Outcome::Refused },
            { 204, "", false, "error decoding response body", chat::Outcome::Unreadable },
            { 200, "not json", false, "error decoding response body", chat::Outcome::Unreadable },
        };
        // Read once and passed to each direct request, while the command further down finds its
        // own token. The 401 row runs first and the later rows still reach the service through the
        // command, so this also shows that an "unauthorized" answer does not sign the account out.
        auto token = *sync::current_token(*app);
        for (auto const& c : cases) {
            reset_service();
            // Bodies that are not JSON must go through script_text, because Json::parse would
            // throw on "<html>gone</html>" or on the empty 204 body. The scripted reply has to
            // last for two requests, the direct one and the one made by the command.
            if (c.json)
                script("GET", "/v1/chat/conversations", c.status, Json::parse(c.body));
            else
                script_text("GET", "/v1/chat/conversations", c.status, c.body);
            auto answer = chat::request(*app, token, chat::Send { "GET", "/v1/chat/conversations", std::nullopt, std::nullopt });
            if (!c.failure) {
                ASSERT_TRUE(answer) << c.status << ": " << answer.error().text;
                EXPECT_EQ(*answer, Json::parse(c.body));
                continue;
            }
            ASSERT_FALSE(answer) << c.status;
            // Only the beginning is compared, since a decoding failure may carry the parser's own
            // details after the fixed words.
            EXPECT_TRUE(answer.error().text.starts_with(*c.failure)) << c.status << ": " << answer.error().text;
            EXPECT_EQ(answer.error().outcome, c.outcome) << c.status;
            // The command gives the same text.
            auto through_command = call("chat_conversations", Json::object());
            ASSERT_FALSE(through_command);
            EXPECT_EQ(through_command.error(), answer.error().text);
        }
        // The decoding failure of a 2xx is classed as a transport failure by the text rule.
        EXPECT_TRUE(chat::is_transport_error("error decoding response body: x"));
    }

    // A failure to connect has an outcome of its own, Unreached, apart from Busy and Unreadable,
    // which both need a reply. Its text must also land on the transport side of
    // is_transport_error, because code that holds only the text has nothing else to tell the two
    // apart.
    TEST_F(ChatRequests, AnUnreachableServiceFailsWithATextThatNeverLooksLikeAStatus)
    {
        sign_in_as("down@x.test");
        stop_service();
        // The token is dereferenced without a check, so the account must be signed in before this
        // line.
        auto answer = chat::request(*app, *sync::current_token(*app), chat::Send { "GET", "/v1/chat/contacts", std::nullopt, std::nullopt });
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().outcome, chat::Outcome::Unreached);
        EXPECT_TRUE(answer.error().text.starts_with("error sending request: ")) << answer.error().text;
        EXPECT_TRUE(chat::is_transport_error(answer.error().text));
    }

    // No account is signed in here, and each command in the table must answer with the same fixed
    // text before any request leaves. The table is kept by hand: a new command that needs an
    // account is covered only once it has a row.
    TEST_F(ChatRequests, SignedOutEveryCommandRefusesAndSendsNothing)
    {
        std::vector<std::pair<std::string, Json>> commands {
            { "chat_conversations", Json::object() },
            { "chat_contacts", Json::object() },
            { "chat_create", { { "input", { { "kind", "dm" }, { "otherAccountId", "a" } } } } },
            { "chat_rename", { { "id", "c" }, { "title", "t" } } },
            { "chat_leave", { { "id", "c" } } },
            { "chat_add_members", { { "id", "c" }, { "accountIds", Json::array() } } },
            { "chat_messages", { { "id", "c" } } },
            { "chat_send", { { "id", "c" }, { "body", "hi" } } },
            { "chat_edit_message", { { "id", "m" }, { "delete", true } } },
            { "chat_read", { { "id", "c" }, { "seq", 1 } } },
            { "chat_receipts", { { "id", "c" } } },
            { "chat_search", { { "q", "hi" } } },
            { "mail_address", Json::object() },
            { "mail_address_rotate", Json::object() },
            { "mail_senders_set", { { "senders", Json::array() } } },
        };
        for (auto const& [command, args] : commands) {
            auto answer = call(command, args);
            ASSERT_FALSE(answer) << command;
            EXPECT_EQ(answer.error(), "Not signed in.") << command;
        }
        // Polling is the exception: signed out, it succeeds with 0 instead of failing, so a poll
        // without an account is not an error.
        EXPECT_EQ(ok("chat_poll_now", Json::object()), 0);
        EXPECT_TRUE(requests().empty()) << requests().size();
        // The chat_send above must not leave its message in the outbox either, where it would wait
        // for whichever account signs in next.
        EXPECT_EQ(count("SELECT count(*) FROM chat_outbox"), 0);
    }

    TEST_F(ChatRequests, BuildsEachCommandsMethodPathAndBody)
    {
        sign_in_as("shapes@x.test");
        struct Case {
            std::string command;
            Json args;
            std::string method;
            // Path and query as they went over the wire, escapes included.
            std::string target;
            std::optional<std::string> body; // none: no body sent
        };
        // The id "c/1?x" shows why ids are escaped: as "c%2F1%3Fx" it stays one path segment and
        // cannot start a query. The input of chat_create goes out untouched, even null or a bare
        // string, so judging it is left to the service. chat_edit_message sends only the fields it
        // was given, which makes "{}" for none and keeps an explicit false. chat_send differs: it
        // writes "kind" every time, as null when the caller gave none.
        std::vector<Case> cases {
            { "chat_search", { { "q", "a b&c" } }, "GET", "/v1/chat/search?q=a%20b%26c", std::nullopt },
            { "chat_search", { { "q", "привет" } }, "GET", "/v1/chat/search?q=%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82", std::nullopt },
            { "chat_messages", { { "id", "c/1?x" } }, "GET", "/v1/chat/conversations/c%2F1%3Fx/messages", std::nullopt },
            { "chat_messages", { { "id", "c1" }, { "beforeSeq", 40 } }, "GET", "/v1/chat/conversations/c1/messages?beforeSeq=40", std::nullopt },
            { "chat_create", { { "input", nullptr } }, "POST", "/v1/chat/conversations", "null" },
            { "chat_create", { { "input", "just text" } }, "POST", "/v1/chat/conversations", R"("just text")" },
            { "chat_rename", { { "id", "g 1" }, { "title", "" } }, "PATCH", "/v1/chat/conversations/g%201", R"({"title":""})" },
            { "chat_leave", { { "id", "g1" } }, "POST", "/v1/chat/conversations/g1/leave", std::nullopt },
            { "chat_add_members", { { "id", "g1" }, { "accountIds", Json::array() } }, "POST", "/v1/chat/conversations/g1/members", R"({"accountIds":[]})" },
            { "chat_edit_message", { { "id", "m1" } }, "PATCH", "/v1/chat/messages/m1", "{}" },
            { "chat_edit_message", { { "id", "m1" }, { "delete", false } }, "PATCH", "/v1/chat/messages/m1", R"({"delete":false})" },
            { "chat_edit_message", { { "id", "m1" }, { "body", "new" }, { "delete", true } }, "PATCH", "/v1/chat/messages/m1", R"({"body":"new","delete":true})" },
            { "chat_read", { { "id", "c1" }, { "seq", 7 } }, "POST", "/v1/chat/conversations/c1/read", R"({"seq":7})" },
            { "chat_receipts", { { "id", "c1" } }, "GET", "/v1/chat/conversations/c1/receipts", std::nullopt },
            { "chat_send", { { "id", "c1" }, { "body", "<b>hi</b> https://x.test" } }, "POST", "/v1/chat/conversations/c1/messages",
                R"({"body":"<b>hi</b> https://x.test","kind":null})" },
            { "chat_send", { { "id", "c1" }, { "body", "" }, { "kind", "card:file:f1" } }, "POST", "/v1/chat/conversations/c1/messages",
                R"({"body":"","kind":"card:file:f1"})" },
        };
        for (auto const& c : cases) {
            reset_service();
            // Every path answers the same object, so only what was sent is looked at.
            auto path = c.target.substr(0, c.target.find('?'));
            // Replies are scripted under the decoded path, while the recorded target keeps its
            // escapes. For "c/1?x" the target holds "c%2F1%3Fx" and the script needs "c/1?x". The
            // query was cut off first, so only escapes that occur in the paths of this table are
            // undone; an id with another escaped character needs its pair added here.
            auto decoded = path;
            for (auto [from, to] : std::vector<std::pair<std::string, std::string>> { { "%2F", "/" }, { "%3F", "?" }, { "%20", " " } })
                for (auto at = decoded.find(from); at != std::string::npos; at = decoded.find(from))
                    decoded.replace(at, from.size(), to);
            script(c.method, decoded, 200, Json { { "ok", true } });
            auto answer = call(c.command, c.args);
            ASSERT_TRUE(answer) << c.command << ": " << answer.error();
            // The extra parentheses keep the macro from splitting the braced value at its comma.
            EXPECT_EQ(*answer, (Json { { "ok", true } })) << c.command;
            auto seen = requests();
            ASSERT_EQ(seen.size(), 1u) << c.command;
            EXPECT_EQ(seen[0]["method"], c.method) << c.command;
            EXPECT_EQ(seen[0]["target"], c.target) << c.command;
            // A request without a body is recorded as an empty string, so the rows with no body
            // compare against "".
            EXPECT_EQ(seen[0]["body"], c.body.value_or("")) << c.command;
            // Header names are case-insensitive in HTTP, so either spelling is accepted.
            EXPECT_TRUE(seen[0]["headers"].contains("X-Session-Token") || seen[0]["headers"].contains("x-session-token")) << c.command;
        }
    }

    // Preferences are read and written without signing in; they are rows of app_settings, keyed
    // "chat.notifications" and "chat.mute." followed by the conversation id.
    TEST_F(ChatRequests, PreferencesDefaultOnAndMuteFlagsAreKept)
    {
        EXPECT_EQ(ok("chat_prefs", Json::object()), (Json { { "notificationsOn", true }, { "muted", Json::array() } }));
        ok("chat_set_notifications", { { "on", false } });
        EXPECT_EQ(ok("chat_prefs", Json::object())["notificationsOn"], false);
        // Only "0" turns them off.
        for (auto const* value : { "false", "", "no", "1" }) {
            // The UPDATE needs a row to work on, which chat_set_notifications wrote above. The
            // value before the first round is off, so reading true proves that the new text was
            // read.
            exec(fmt::format("UPDATE app_settings SET value = '{}' WHERE key = 'chat.notifications'", value));
            EXPECT_EQ(ok("chat_prefs", Json::object())["notificationsOn"], true) << value;
        }
        // Ids that LIKE would read as wildcards stay literal.
        for (auto const* id : { "c1", "c_%2", "chat.mute.x" })
            ok("chat_set_mute", { { "id", id }, { "muted", true } });
        // Unmuting keeps the row and sets it to "0", as the cell check below confirms, so a reader
        // of mutes must look at the value and not just at the key.
        ok("chat_set_mute", { { "id", "c1" }, { "muted", false } });
        // This key differs from the mute prefix in one character, the "X" in place of the dot, and
        // must not be listed as a mute.
        exec("INSERT INTO app_settings (key, value) VALUES ('chatXmute.y', '1')");
        auto muted = ok("chat_prefs", Json::object())["muted"];
        // Collected into a set because the order of the muted ids is not part of the check.
        std::set<std::string> ids;
        for (auto const& id : muted)
            ids.insert(id.get<std::string>());
        EXPECT_EQ(ids, (std::set<std::string> { "c_%2", "x" }));
        EXPECT_EQ(cell("SELECT value FROM app_settings WHERE key = 'chat.mute.c1'"), "0");

        ok("chat_set_active", { { "id", "c9" } });
        EXPECT_EQ(chat::active_conversation(*app), "c9");
        // Leaving out the id clears the active conversation.
        ok("chat_set_active", Json::object());
        EXPECT_EQ(chat::active_conversation(*app), std::nullopt);
    }

    // A setting the database did not take is an error, never a success that forgets it.
    TEST_F(ChatRequests, APreferenceThatCannotBeStoredIsAnErrorAndChangesNothing)
    {
        // Must run before the triggers exist, since they would refuse it. It gives "c1" a stored
        // row while "c2" has none, so the cases below cover both a save over an existing setting
        // and a first save.
        ok("chat_set_mute", { { "id", "c1" }, { "muted", false } });
        // RAISE(ABORT) fails the statement and undoes what it changed, which stands in for a full
        // disk. Both INSERT and UPDATE are blocked so that the test does not depend on how a
        // setting is written, and the key pattern leaves other settings writable.
        exec("CREATE TRIGGER settings_full BEFORE INSERT ON app_settings WHEN NEW.key LIKE 'chat.%' BEGIN SELECT RAISE(ABORT, 'disk "
             "full'); END;"
             "CREATE TRIGGER settings_full_update BEFORE UPDATE ON app_settings WHEN NEW.key LIKE 'chat.%' BEGIN SELECT RAISE(ABORT, 'disk "
             "full'); END");
        struct Case {
            char const* command;
            Json args;
        };
        for (auto const& [command, args] : std::vector<Case> {
                 { "chat_set_notifications", { { "on", false } } },
                 { "chat_set_mute", { { "id", "c1" }, { "muted", true } } },
                 { "chat_set_mute", { { "id", "c2" }, { "muted", true } } },
             }) {
            auto answer = call(command, args);
            ASSERT_FALSE(answer) << command << " " << args.dump();
            EXPECT_NE(answer.error().find("Could not save the chat setting"), std::string::npos) << answer.error();
        }
        // Reading back must show the state from before the loop: notifications still on, and
        // neither "c1" nor "c2" muted.
        EXPECT_EQ(ok("chat_prefs", Json::object()), (Json { { "notificationsOn", true }, { "muted", Json::array() } }));
    }

    TEST_F(ChatRequests, MailAddressShapesTheAnswerAndSendsNoIdentificationHeaders)
    {
        sign_in_as("mailin@x.test");
        struct Case {
            std::string command;
            Json args;
            std::string method;
            std::string path;
            int status;
            Json reply;
            // Exactly one of answer and failure is set in each row; the loop picks its checks by
            // failure and then dereferences answer.
            std::optional<Json> answer;
            std::optional<std::string> failure;
        };
        // A 503 is not an error here but means the feature is off: the answer is {"enabled":false}
        // and the reply's own address is dropped. On a 200 object "enabled" is set to true even
        // where the service said false, and a reply that is an array passes through unchanged.
        // Other statuses give "Server error (404)." rather than the "HTTP 404" of the chat
        // commands.
        std::vector<Case> cases {
            { "mail_address", Json::object(), "GET", "/v1/mail/address", 503, Json { { "address", "ignored" } }, Json { { "enabled", false } }, std::nullopt },
            { "mail_address_rotate", Json::object(), "POST", "/v1/mail/address/rotate", 503, Json::object(), Json { { "enabled", false } }, std::nullopt },
            { "mail_address", Json::object(), "GET", "/v1/mail/address", 404, Json::object(), std::nullopt, "Server error (404)." },
            { "mail_address", Json::object(), "GET", "/v1/mail/address", 200, Json { { "address", "x@in.example" }, { "enabled", false } },
                Json { { "address", "x@in.example" }, { "enabled", true } }, std::nullopt },
            { "mail_senders_set", { { "senders", Json::array() } }, "POST", "/v1/mail/address/senders", 200, Json::array({ 1, 2 }), Json::array({ 1, 2 }),
                std::nullopt },
        };
        for (auto const& c : cases) {
            reset_service();
            script(c.method, c.path, c.status, c.reply);
            auto answer = call(c.command, c.args);
            if (c.failure) {
                ASSERT_FALSE(answer) << c.command;
                EXPECT_EQ(answer.error(), *c.failure);
            } else {
                ASSERT_TRUE(answer) << c.command << ": " << answer.error();
                EXPECT_EQ(*answer, *c.answer) << c.command;
            }
            auto seen = requests();
            ASSERT_EQ(seen.size(), 1u);
            // Names are lowered first because the check for an absent header would otherwise pass
            // merely because the header was spelled with capitals.
            Json lowered = Json::object();
            for (auto const& [name, value] : seen[0]["headers"].items()) {
                std::string key = name;
                // The parameter is an unsigned char because std::tolower is undefined for negative
                // values other than EOF.
                std::ranges::transform(key, key.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
                lowered[key] = value;
            }
            EXPECT_TRUE(lowered.contains("x-session-token")) << c.command;
            EXPECT_FALSE(lowered.contains("x-tovelin-version")) << c.command;
        }
        reset_service();
        ok("mail_address_rotate", Json::object());
        // A rotation carries an empty JSON object as its body, not an empty body.
        EXPECT_EQ(requests()[0]["body"], "{}");
    }

    TEST_F(ChatRequests, MailAddressRotatesAndKeepsTheSendersOnTheService)
    {
        sign_in_as("owner@x.test");
        auto first = ok("mail_address", Json::object());
        ASSERT_TRUE(first["address"].is_string());
        EXPECT_EQ(first["enabled"], true);
        EXPECT_EQ(first["senders"], Json::array());
        auto rotated = ok("mail_address_rotate", Json::object());
        EXPECT_NE(rotated["address"], first["address"]);
        auto senders = ok("mail_senders_set", { { "senders", { "me@home.test", "Ünï@x.test" } } });
        // A braced list of two plain strings becomes a JSON array here, not a key with its value,
        // so this compares two senders in order, with the non-ASCII one unchanged.
        EXPECT_EQ(senders["senders"], (Json { "me@home.test", "Ünï@x.test" }));
        auto again = ok("mail_address", Json::object());
        EXPECT_EQ(again["address"], rotated["address"]);
        EXPECT_EQ(again["senders"], senders["senders"]);
    }

} // namespace
} // namespace tovelin::testing
