#include "gtk_bridge.h"

#include "message_limits.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace {

namespace bridge = tovelin::gtk::bridge;
using tovelin::shell::ViewKind;

TEST(GtkBridge, OnlyApplicationViewsOnTheAppOriginMayCall)
{
    struct Case {
        ViewKind kind;
        char const* uri;
        bool allowed;
    };
    Case const cases[] = {
        { ViewKind::App, "tovelin-app://localhost/index.html", true },
        { ViewKind::App, "tovelin-app://localhost/index.html?view=billingload&note=x", true },
        { ViewKind::App, "tovelin-app://localhost/", true },
        // The connection window after it navigated away, and look-alike addresses.
        { ViewKind::App, "https://login.example.com/authorize", false },
        { ViewKind::App, "http://127.0.0.1:8080/index.html", false },
        { ViewKind::App, "tovelin-app://localhost.evil.example/index.html", false },
        { ViewKind::App, "tovelin-app://localhost@evil.example/index.html", false },
        { ViewKind::App, "tovelin-app://localhost:8080/index.html", false },
        { ViewKind::App, "tovelin-app://other/index.html", false },
        { ViewKind::App, "TOVELIN-APP://localhost/index.html", false },
        { ViewKind::App, "tovelin://calendar", false },
        { ViewKind::App, "about:blank", false },
        { ViewKind::App, "data:text/html,<p>x</p>", false },
        { ViewKind::App, "", false },
        // Tabs never reach the command table, even on an internal page.
        { ViewKind::Tab, "tovelin-app://localhost/index.html?view=calendar", false },
        { ViewKind::Tab, "https://example.com/", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(bridge::sender_allowed(c.kind, c.uri), c.allowed);
    }
}

// One message as the page script posts it.
std::string wire(std::string_view kind, std::string_view token, std::string_view name, std::string_view json)
{
    return fmt::format("{}\n{}\n{}\n{}", kind, token, name, json);
}

TEST(GtkBridge, MessagesAreDecodedOnlyWithTheViewToken)
{
    std::string const token = "0123456789abcdef0123456789abcdef";
    struct Case {
        char const* name;
        std::string text;
        char const* error; // nullptr: accepted
    };
    auto with = [&](std::string_view kind, std::string_view name, std::string_view json) { return wire(kind, token, name, json); };
    Case const cases[] = {
        { "invoke", with("invoke", "core_version", R"({"a":1})"), nullptr },
        { "invoke with null args", with("invoke", "core_version", "null"), nullptr },
        { "invoke with spaced args", with("invoke", "core_version", R"( {"a":[1, 2]} )"), nullptr },
        { "emit", with("emit", "theme-changed", "true"), nullptr },
        { "emit without payload", with("emit", "chat-read", ""), nullptr },
        { "close", with("close", "", ""), nullptr },
        { "no token", wire("invoke", "", "core_version", "{}"), "missing or wrong token" },
        { "wrong token", wire("invoke", "0123456789abcdef0123456789abcdee", "x", "{}"), "missing or wrong token" },
        { "token with a prefix", wire("invoke", "x" + token, "x", "{}"), "missing or wrong token" },
        { "too few lines", "invoke\n" + token + "\ncore_version", "not a message" },
        { "empty", "", "not a message" },
        { "args as a list", with("invoke", "x", "[1]"), "args is not an object" },
        { "args as text", with("invoke", "x", R"("{}")"), "args is not an object" },
        { "args the page could not print", with("invoke", "x", ""), "args is not an object" },
        { "args not JSON", with("invoke", "x", R"({"a":1)"), "args is not an object" },
        { "args with trailing text", with("invoke", "x", R"({"a":1} {"b":2})"), "args is not an object" },
        // A line break in a name ends it: the rest cannot pass for the arguments.
        { "command with a line break", with("invoke", "core_version\n{}", "{}"), "args is not an object" },
        { "no command", with("invoke", "", "{}"), "missing cmd" },
        { "huge command", with("invoke", std::string(300, 'x'), "{}"), "bad cmd" },
        { "unknown kind", with("eval", "x", "{}"), "unknown kind" },
        { "emit without name", with("emit", "", "1"), "missing event" },
        { "payload not JSON", with("emit", "e", "alert(1)"), "payload is not JSON" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = bridge::parse_message(c.text, token);
        if (c.error) {
            ASSERT_FALSE(message.has_value());
            EXPECT_EQ(message.error(), c.error);
        } else {
            EXPECT_TRUE(message.has_value()) << message.error();
        }
    }
    // An empty token (no random source) refuses everything.
    EXPECT_FALSE(bridge::parse_message(wire("close", "", "", ""), "").has_value());
}

// `depth` nested arrays around `inner`.
std::string nested(std::size_t depth, std::string_view inner = "")
{
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

TEST(GtkBridge, DeepAndHugeMessagesAreRefusedBeforeTheyAreRead)
{
    using tovelin::shell::MAX_JSON_DEPTH;
    std::string const token = "tok";
    auto invoke_with = [&](std::string const& value) { return wire("invoke", token, "x", R"({"v":)" + value + "}"); };
    auto emit_with = [&](std::string const& value) { return wire("emit", token, "e", value); };
    auto const huge = invoke_with("\"" + std::string(tovelin::shell::MAX_MESSAGE_BYTES, 'a') + "\"");
    std::string const too_deep = fmt::format("message nested deeper than {} levels", MAX_JSON_DEPTH);
    struct Case {
        char const* name;
        std::string json;
        std::string error; // empty: accepted
    };
    Case const cases[] = {
        // The argument object takes one level.
        { "arguments at the limit", invoke_with(nested(MAX_JSON_DEPTH - 1)), "" },
        { "arguments one level past it", invoke_with(nested(MAX_JSON_DEPTH)), too_deep },
        { "arguments 90,000 deep", invoke_with(nested(90'000)), too_deep },
        { "payload 90,000 deep", emit_with(nested(90'000)), too_deep },
        { "unclosed and deep", wire("invoke", token, "x", std::string(90'000, '{')), too_deep },
        { "brackets inside a string", invoke_with("\"" + std::string(90'000, '[') + "\\\"]\""), "" },
        { "too large", huge, fmt::format("message too large: {} bytes, at most {}", huge.size(), tovelin::shell::MAX_MESSAGE_BYTES) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = bridge::parse_message(c.json, token);
        if (c.error.empty()) {
            EXPECT_TRUE(message.has_value()) << message.error();
        } else {
            ASSERT_FALSE(message.has_value());
            EXPECT_EQ(message.error(), c.error);
        }
    }
    auto deep_event = bridge::event_script("e", nested(90'000));
    ASSERT_FALSE(deep_event.has_value());
    EXPECT_EQ(deep_event.error(), fmt::format("event payload is nested deeper than {} levels", MAX_JSON_DEPTH));
}

TEST(GtkBridge, DecodedMessagesCarryTheirJson)
{
    std::string const token = "tok";
    auto invoke = bridge::parse_message(wire("invoke", token, "list_x", R"({"workspaceId":7,"name":"a\"b\nc"})"), token);
    ASSERT_TRUE(invoke.has_value());
    EXPECT_EQ(invoke->kind, bridge::Message::Kind::Invoke);
    EXPECT_EQ(invoke->command, "list_x");
    EXPECT_EQ(nlohmann::json::parse(invoke->args_json), nlohmann::json({ { "workspaceId", 7 }, { "name", "a\"b\nc" } }));

    auto bare = bridge::parse_message(wire("invoke", token, "core_version", "null"), token);
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->args_json, "{}");

    auto emit = bridge::parse_message(wire("emit", token, "chat-read", ""), token);
    ASSERT_TRUE(emit.has_value());
    EXPECT_EQ(emit->kind, bridge::Message::Kind::Emit);
    EXPECT_EQ(emit->event, "chat-read");
    EXPECT_EQ(emit->payload_json, "null");

    auto close = bridge::parse_message(wire("close", token, "", ""), token);
    ASSERT_TRUE(close.has_value());
    EXPECT_EQ(close->kind, bridge::Message::Kind::Close);
}

TEST(GtkBridge, EventScriptsCarryOnlyEncodedJson)
{
    auto script = bridge::event_script("x\"); alert(1); (\"", R"({"line":"a\u2028b","name":"ZoÃ«"})");
    ASSERT_TRUE(script.has_value());
    EXPECT_TRUE(script->starts_with("window.__TOVELIN__&&window.__TOVELIN__._dispatch("));
    // ASCII only: no raw line separators or other characters a script parser could trip on.
    for (unsigned char c : *script)
        EXPECT_LT(c, 0x80);
    EXPECT_NE(script->find(R"("x\"); alert(1); (\"")"), std::string::npos);

    // Anything that is not one JSON value is refused, so nothing else can reach the page.
    for (char const* payload : { "true; alert(1)", "", "{\"a\":1", "alert(1)", "1 2" }) {
        SCOPED_TRACE(payload);
        auto invalid = bridge::event_script("theme-changed", payload);
        ASSERT_FALSE(invalid.has_value());
        EXPECT_EQ(invalid.error(), "event payload is not JSON");
    }
}

TEST(GtkBridge, AnswersEventsAndArgumentsKeepTheirKeyOrder)
{
    // A record whose readers were promised a field order: the bridge parses what passes through it
    // and must write the keys back as they came, not sorted.
    constexpr char const* record = R"({"tracking":true,"paused":false,"workspaceId":"w1","atMs":5})";
    EXPECT_EQ(bridge::reply_ok(record), std::string("1") + record);
    auto script = bridge::event_script("timer-status", record);
    ASSERT_TRUE(script.has_value()) << script.error();
    EXPECT_NE(script->find(record), std::string::npos) << *script;
    auto invoke = bridge::parse_message(wire("invoke", "tok", "create_entry", R"({"type":"task","title":"T","allDay":false})"), "tok");
    ASSERT_TRUE(invoke.has_value()) << invoke.error();
    EXPECT_EQ(invoke->args_json, R"({"type":"task","title":"T","allDay":false})");
}

TEST(GtkBridge, AddressesForPagesAndLogs)
{
    EXPECT_EQ(bridge::app_url("index.html?view=history&ws=1"), "tovelin-app://localhost/index.html?view=history&ws=1");
    EXPECT_EQ(bridge::app_url("/index.html"), "tovelin-app://localhost/index.html");
    EXPECT_EQ(bridge::app_url("tovelin-app://localhost/index.html"), "tovelin-app://localhost/index.html");

    struct Case {
        char const* uri;
        char const* logged;
    };
    Case const cases[] = {
        { "https://example.com/path?token=secret", "https://example.com" },
        { "https://user:pass@example.com/x", "https://example.com" },
        { "tovelin-app://localhost/index.html?view=x", "tovelin-app://localhost" },
        { "data:text/html,<p>secret</p>", "data" },
        { "about:blank", "about" },
        { "", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.uri);
        EXPECT_EQ(bridge::origin_for_log(c.uri), c.logged);
    }
}

} // namespace

TEST(GtkBridge, AnAnswerWithAFewLettersPastAsciiCrossesAsAsciiAndReadsTheSame)
{
    // 48 letters of ASCII around each case, so the case is a few letters in a long answer.
    std::string const pad(48, 'a');
    struct Case {
        char const* name;
        std::string value; // inside a JSON string
        std::string sent;  // what the reply holds there
    };
    Case const cases[] = {
        { "ASCII alone", "Ada Lovelace", "Ada Lovelace" },
        { "two-byte letters", "Chlo\u00e9 J\u00falia", "Chlo\\u00e9 J\\u00falia" },
        { "a three-byte letter", "5 \u20ac", "5 \\u20ac" },
        { "a letter past U+FFFF", "party \U0001F389", "party \\ud83c\\udf89" },
        { "the last letter there is", "\U0010FFFF", "\\udbff\\udfff" },
        { "a stray byte, left for the check of the whole text", "x\xff" "y", "x\xff" "y" },
        { "a cut sequence", "x\xe2\x82", "x\xe2\x82" },
        { "an overlong form", "x\xc0\xaf", "x\xc0\xaf" },
        { "an encoded surrogate", "x\xed\xa0\x80", "x\xed\xa0\x80" },
        { "a lead byte past U+10FFFF", "x\xf8\x80\x80\x80", "x\xf8\x80\x80\x80" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = "{\"name\":\"" + pad + c.value + pad + "\"}";
        auto reply = bridge::reply_ok(json);
        EXPECT_EQ(reply, "1{\"name\":\"" + pad + c.sent + pad + "\"}");
        if (nlohmann::json::accept(json)) {
            EXPECT_EQ(nlohmann::json::parse(reply.substr(1)), nlohmann::json::parse(json));
        }
    }
    // Text mostly in a script of its own stays as it came: escapes would make it three times longer.
    std::string const dense = "{\"name\":\"\u4f1a\u8b70\u306e\u8b70\u4e8b\u9332 \u0421\u0447\u0451\u0442 \u2116 12\"}";
    EXPECT_EQ(bridge::reply_ok(dense), "1" + dense);
}
