#include "gtk_bridge.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include <string>

// Runs the page-side bridge script in a bare JavaScriptCore context (no display, no web process)
// against a stand-in for WebKit's message handler, to check what the front end sees.
namespace {

namespace bridge = tovelin::gtk::bridge;
using Json = nlohmann::json;

constexpr char const* TOKEN = "5f0c1a9e7b3d4c2a8e6f0b1d3c5a7e9f";

// The stand-in reads a message as the shell does ("kind\ntoken\nname\njson") and answers as the
// shell does ("1" and JSON, or "0" and the error); `replies` holds answers made by the shell's own
// functions, by command name.
constexpr char const* HARNESS = R"JS(
var window = globalThis;
window.top = window;
var posted = [];
var results = {};
var events = [];
var deferred = [];
var replies = {};
var hstringify = JSON.stringify, hparse = JSON.parse;
window.setTimeout = function (f) { deferred.push(f); };
var windowListeners = [];
window.addEventListener = function (type, listener, capture) { windowListeners.push({ type: type, listener: listener, capture: capture }); };
function fire(type, event) {
  windowListeners.forEach(function (entry) { if (entry.type === type) entry.listener(event); });
}
function read(text) {
  var parts = text.split('\n');
  var json = parts.slice(3).join('\n');
  var m = { k: parts[0], t: parts[1], name: parts[2], json: json };
  if (m.k === 'invoke') { m.cmd = m.name; m.args = json === '' ? undefined : hparse(json); }
  if (m.k === 'emit') { m.event = m.name; m.payload = json === '' ? undefined : hparse(json); }
  return m;
}
window.webkit = { messageHandlers: { tovelinipc: { postMessage: function (text) {
  var m = read(text);
  posted.push({ text: text, message: m });
  if (m.k === 'invoke' && Object.prototype.hasOwnProperty.call(replies, m.cmd)) return Promise.resolve(replies[m.cmd]);
  if (m.k === 'invoke' && m.cmd === 'good') return Promise.resolve('1' + hstringify({ echoed: m.args }));
  if (m.k === 'invoke') return Promise.resolve(undefined);
  return Promise.resolve('1null');
} } } };
)JS";

class GtkPageScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_context = jsc_context_new();
        run(HARNESS);
        run(bridge::page_script(TOKEN, "main", "main"));
    }
    void TearDown() override { g_object_unref(m_context); }

    std::string run(std::string const& script)
    {
        JSCValue* value = jsc_context_evaluate(m_context, script.c_str(), static_cast<gssize>(script.size()));
        if (JSCException* exception = jsc_context_get_exception(m_context)) {
            ADD_FAILURE() << "script threw: " << jsc_exception_get_message(exception);
            jsc_context_clear_exception(m_context);
        }
        char* text = jsc_value_to_string(value);
        std::string out = text ? text : "";
        g_free(text);
        g_object_unref(value);
        return out;
    }
    Json json(char const* expression) { return Json::parse(run(std::string("JSON.stringify(") + expression + ")")); }

    JSCContext* m_context { nullptr };
};

TEST_F(GtkPageScript, InvokeResolvesWithTheValueAndRejectsWithThePlainString)
{
    // Answers made by the shell's own functions.
    struct Reply {
        char const* command;
        std::string text;
    };
    Reply const replies[] = {
        { "falsy", bridge::reply_ok("0") },
        { "record", bridge::reply_ok(R"({"name":"zo\u00eb \u20ac","n":[1,2]})") },
        { "bad", bridge::reply_error("Command bad not found") },
        { "broken", bridge::reply_ok("{oops") },
        { "empty_error", bridge::reply_error("") },
    };
    for (auto const& reply : replies)
        run("replies[" + Json(reply.command).dump() + "] = " + Json(reply.text).dump() + ";");
    run(R"JS(
      __TOVELIN__.invoke('good', { workspaceId: 3 }).then(function (v) { results.good = v; });
      __TOVELIN__.invoke('falsy').then(function (v) { results.falsy = v; });
      __TOVELIN__.invoke('record').then(function (v) { results.record = v; });
      __TOVELIN__.invoke('bad', {}).catch(function (e) { results.bad = e; results.badIsString = typeof e === 'string'; });
      __TOVELIN__.invoke('broken', {}).catch(function (e) { results.broken = e; });
      __TOVELIN__.invoke('empty_error', {}).catch(function (e) { results.emptyError = e; });
      __TOVELIN__.invoke('garbled', {}).catch(function (e) { results.garbled = e; });
      var cyclic = {}; cyclic.self = cyclic;
      __TOVELIN__.invoke('good', cyclic).catch(function (e) { results.unprintable = typeof e; });
    )JS");
    auto results = json("results");
    EXPECT_EQ(results["good"], Json({ { "echoed", { { "workspaceId", 3 } } } }));
    EXPECT_EQ(results["falsy"], 0);
    EXPECT_EQ(results["record"], Json({ { "name", "zo\u00eb \u20ac" }, { "n", { 1, 2 } } }));
    EXPECT_EQ(results["bad"], "Command bad not found");
    EXPECT_EQ(results["badIsString"], true);
    // A command answering broken JSON rejects instead of resolving with garbage.
    EXPECT_EQ(results["broken"], "the command answered with invalid JSON");
    EXPECT_EQ(results["emptyError"], "");
    EXPECT_EQ(results["garbled"], "IPC failure");
    // Arguments the page cannot print reject the call; nothing is posted for it.
    EXPECT_EQ(results["unprintable"], "string");

    auto posted = json("posted");
    ASSERT_EQ(posted.size(), 7u);
    EXPECT_EQ(posted[0]["text"], "invoke\n" + std::string(TOKEN) + "\ngood\n{\"workspaceId\":3}");
    // Leaving the arguments out sends an empty object.
    EXPECT_EQ(posted[1]["message"]["args"], Json::object());
    // Every invocation decodes on the native side with this view's token.
    for (auto const& message : posted) {
        auto decoded = bridge::parse_message(message["text"].get<std::string>(), TOKEN);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(decoded->command, message["message"]["cmd"]);
    }
    // The token never shows on the page's object.
    EXPECT_EQ(run("JSON.stringify(__TOVELIN__).indexOf('" + std::string(TOKEN) + "')"), "-1");
}

TEST_F(GtkPageScript, ThePagesOwnJsonFunctionsAreNotUsed)
{
    // A page script that swaps JSON's functions after the bridge came in sees none of the traffic.
    run(R"JS(
      var seen = [];
      JSON.stringify = function (v) { seen.push(v); return '{"swapped":true}'; };
      JSON.parse = function (t) { seen.push(t); return 'swapped'; };
      __TOVELIN__.invoke('good', { workspaceId: 4 }).then(function (v) { results.good = v; });
    )JS");
    EXPECT_EQ(run("seen.length"), "0");
    EXPECT_EQ(run("results.good.echoed.workspaceId"), "4");
}

TEST_F(GtkPageScript, ListenersGetEventIdAndPayloadUntilUnlistened)
{
    run(R"JS(
      __TOVELIN__.listen('theme-changed', function (e) { events.push(e); }).then(function (u) { results.unlisten = u; });
      __TOVELIN__.listen('theme-changed', function () { throw 'a failing listener'; });
      __TOVELIN__.listen('chat-read', function (e) { events.push(e); });
    )JS");
    run(*bridge::event_script("theme-changed", "true"));
    run(*bridge::event_script("update-available", R"({"version":"2.1.13"})"));
    run(*bridge::event_script("chat-read", "null"));
    run("results.unlisten();");
    run(*bridge::event_script("theme-changed", "false"));

    auto events = json("events");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], Json({ { "event", "theme-changed" }, { "id", 1 }, { "payload", true } }));
    EXPECT_EQ(events[1], Json({ { "event", "chat-read" }, { "id", 3 }, { "payload", nullptr } }));
    // The failing listener (still registered for both "theme-changed" events) has its error
    // rethrown later each time instead of stopping the delivery to the others.
    EXPECT_EQ(run("deferred.length"), "2");
}

TEST_F(GtkPageScript, EventNamesAndPayloadsArriveExactly)
{
    std::string const name = "x\"); alert(1); (\"";
    run("__TOVELIN__.listen(" + Json(name).dump() + ", function (e) { events.push(e); });");
    auto payload = Json({ { "note", "</script><script>alert(1)</script>" }, { "line", "a\u2028b" }, { "n", -1.5 } });
    run(*bridge::event_script(name, payload.dump()));
    auto events = json("events");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], name);
    EXPECT_EQ(events[0]["payload"], payload);
}

TEST_F(GtkPageScript, EmitAndCloseAreSentAsTheirOwnKinds)
{
    run("__TOVELIN__.emit('theme-changed', true); __TOVELIN__.emit('chat-read'); __TOVELIN__.close();");
    auto posted = json("posted");
    ASSERT_EQ(posted.size(), 3u);
    std::string const token(TOKEN);
    EXPECT_EQ(posted[0]["text"], "emit\n" + token + "\ntheme-changed\ntrue");
    EXPECT_EQ(posted[1]["text"], "emit\n" + token + "\nchat-read\nnull");
    EXPECT_EQ(posted[2]["text"], "close\n" + token + "\n\n");
    // Every posted message decodes on the native side with this view's token.
    using Kind = bridge::Message::Kind;
    Kind const kinds[] = { Kind::Emit, Kind::Emit, Kind::Close };
    for (std::size_t i = 0; i < posted.size(); ++i) {
        auto decoded = bridge::parse_message(posted[i]["text"].get<std::string>(), TOKEN);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(decoded->kind, kinds[i]);
    }
}

TEST_F(GtkPageScript, InterfaceIsFixedLabelledAndFollowsReparenting)
{
    EXPECT_EQ(run("__TOVELIN__.label"), "main");
    EXPECT_EQ(run("__TOVELIN__.windowLabel"), "main");
    run(bridge::window_changed_script("torn_7"));
    EXPECT_EQ(run("__TOVELIN__.windowLabel"), "torn_7");

    // A page script cannot swap the interface or its methods, and a second injection keeps the first.
    run("try { window.__TOVELIN__ = {}; } catch (e) {} try { __TOVELIN__.invoke = null; } catch (e) {}");
    run(bridge::page_script("another-token", "other", "other"));
    EXPECT_EQ(run("typeof __TOVELIN__.invoke"), "function");
    EXPECT_EQ(run("__TOVELIN__.label"), "main");
    EXPECT_EQ(run("Object.keys(__TOVELIN__).sort().join(',')"), "close,emit,invoke,label,listen,windowLabel");
}

// The page's own count of key presses, which a submit compares with the number the window gives
// with each press: only real presses count, and it listens before anything else can stop them.
TEST_F(GtkPageScript, OnlyRealKeyPressesAreCounted)
{
    EXPECT_EQ(run("String(window.__tovelinKeysSeen)"), "0");
    run(R"JS(
      fire('keydown', { isTrusted: true, key: 'a' });
      fire('keydown', { isTrusted: false, key: 'b' });
      fire('keyup', { isTrusted: true, key: 'a' });
      fire('keydown', { isTrusted: true, key: 'Shift' });
    )JS");
    EXPECT_EQ(run("String(window.__tovelinKeysSeen)"), "2");
    EXPECT_EQ(run("String(windowListeners.some(function (e) { return e.type === 'keydown' && e.capture === true; }))"), "true");
}

TEST(GtkPageScriptLabels, QuotesInLabelsStayInsideTheirStrings)
{
    JSCContext* context = jsc_context_new();
    std::string harness = std::string(HARNESS);
    g_object_unref(jsc_context_evaluate(context, harness.c_str(), -1));
    auto script = bridge::page_script(TOKEN, "x'\"</script>\\", "w");
    g_object_unref(jsc_context_evaluate(context, script.c_str(), -1));
    EXPECT_EQ(jsc_context_get_exception(context), nullptr);
    JSCValue* label = jsc_context_evaluate(context, "__TOVELIN__.label", -1);
    char* text = jsc_value_to_string(label);
    EXPECT_STREQ(text, "x'\"</script>\\");
    g_free(text);
    g_object_unref(label);
    g_object_unref(context);
}

} // namespace
