/*
 * Checks the helpers that read replies of the sign-in service: merging cookies, picking a message
 * for the user, mapping a status to a text, and finding session and CSRF tokens. The inputs are
 * hand-built JSON and headers, so no server or App takes part. Cookies and messages run through
 * tables of cases, while the status test also reads the debug log and therefore clears it first.
 */
#include "sync/sync_kratos.h"

#include "core/debug_log.h"

#include <gtest/gtest.h>

namespace tovelin::testing {
namespace {

using Json = nlohmann::json;

// The merged cookie string holds one pair per name, sorted by byte value, and a later pair
// replaces an earlier one. So "b=1; B=2; b=3" becomes "B=2; b=3": the last b wins, and B (0x42)
// sorts before b (0x62).
TEST(SyncKratos, MergeCookiesKeepsOnePairPerNameInByteOrder)
{
    struct Case {
        char const* name;
        std::string cookie;
        http::Headers headers;
        std::string merged;
    };
    // Only the part of a Set-Cookie value before the first semicolon counts, and spaces around the
    // name go while inner ones stay. Max-Age is not acted on, so a deleted cookie stays in the
    // string as "a=". A refused header leaves the old pair alone: the control byte case keeps a=1.
    std::vector<Case> cases = {
        { "attributes dropped, replaced, added", "a=1; b=2", { { "set-cookie", "b=3; Path=/" }, { "set-cookie", "c=4; HttpOnly" } }, "a=1; b=3; c=4" },
        { "empty", "", {}, "" },
        { "name trimmed", "", { { "set-cookie", "  x y =5; Path=/" } }, "x y=5" },
        { "no equals sign changes nothing", "a=1", { { "set-cookie", "junk; Path=/" } }, "a=1" },
        { "other headers ignored", "a=1", { { "content-type", "b=2" } }, "a=1" },
        { "header name in any case", "", { { "Set-Cookie", "s=1" } }, "s=1" },
        { "byte order and last wins in the text", "b=1; B=2; b=3", {}, "B=2; b=3" },
        { "a control byte skips the header", "a=1", { { "set-cookie", "a=\x01" } }, "a=1" },
        { "deleted cookie kept with its sent value", "a=1", { { "set-cookie", "a=; Max-Age=0" } }, "a=" },
        { "piece without equals dropped", "a=1; junk; c=2", {}, "a=1; c=2" },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        EXPECT_EQ(sync::merge_cookies(test_case.cookie, test_case.headers), test_case.merged);
    }
}

// Texts are looked for in a fixed order: the flow's own messages, error messages of the nodes,
// other messages of the nodes, then the error object's reason, then its message.
TEST(SyncKratos, UiMessageTakesTheFirstUsableTextInItsOrder)
{
    auto error = [](std::string text) { return Json { { "type", "error" }, { "text", std::move(text) } }; };
    auto info = [](std::string text) { return Json { { "type", "info" }, { "text", std::move(text) } }; };
    struct Case {
        char const* name;
        Json body;
        std::optional<std::string> message;
    };
    // Texts with internal fragments such as "context deadline" are passed over, and the search
    // moves on to the next place. The error object differs: its message is read only when there is
    // no reason, so an unusable reason ends the search with no text at all.
    std::vector<Case> cases = {
        { "first ui message", { { "ui", { { "messages", { info("first"), error("second") } } } } }, "first" },
        { "an internal first message falls through to the nodes",
          { { "ui", { { "messages", { error("context deadline exceeded") } }, { "nodes", { { { "messages", { error("weak password") } } } } } } } },
          "weak password" },
        { "errors of the nodes before other messages",
          { { "ui", { { "nodes", { { { "messages", { info("hint") } } }, { { "nodes", 1 } }, { { "messages", { error("bad") } } } } } } } }, "bad" },
        { "a message without type counts as not an error", { { "ui", { { "nodes", { { { "messages", { { { "text", "plain" } } } } } } } } } }, "plain" },
        { "every internal fragment is skipped",
          { { "ui", { { "nodes", { { { "messages", { error("net/http: x"), error("request canceled"), error("Unable to initialize"),
                                                   error("context cancellation"), info("usable") } } } } } } } },
          "usable" },
        { "error reason", { { "error", { { "reason", "why" }, { "message", "what" } } } }, "why" },
        { "error message without reason", { { "error", { { "message", "what" } } } }, "what" },
        { "an unusable reason does not fall back", { { "error", { { "reason", "context deadline" }, { "message", "what" } } } }, std::nullopt },
        { "nothing", Json::object(), std::nullopt },
        { "not an object", nullptr, std::nullopt },
    };
    for (auto const& test_case : cases) {
        SCOPED_TRACE(test_case.name);
        EXPECT_EQ(sync::kratos_ui_message(test_case.body), test_case.message);
    }
}

// For 429 and 503 the status decides, even though the body carries a usable message. The same body
// under 422 yields its own text, "Nope.", and a null body leaves the generic sentence.
TEST(SyncKratos, StatusErrorsMapToTheirTexts)
{
    // The checks below search the whole dump, so lines from earlier tests must be gone.
    debug::testing::reset();
    Json with_message { { "ui", { { "messages", { { { "type", "error" }, { "text", "Nope." } } } } } } };
    EXPECT_EQ(sync::kratos_status_err("signing you in", 429, with_message), "Too many attempts. Wait a minute, then try again.");
    EXPECT_EQ(sync::kratos_status_err("signing you in", 503, with_message),
              "Tovelin's sign-in service hit a problem. It's not you - please try again in a moment.");
    EXPECT_EQ(sync::kratos_status_err("signing you in", 422, with_message), "Nope.");
    EXPECT_EQ(sync::kratos_status_err("sending the code", 404, nullptr), "Something went wrong. Please try again.");
    // The status and the step go to the log only; the user sees the general text.
    EXPECT_NE(debug::debug_dump().find("kratos HTTP 404 while sending the code"), std::string::npos);
    EXPECT_EQ(sync::kratos_shape_err("sending the code", "no verification flow id"),
              "Tovelin's sign-in service isn't responding normally. Please try again in a moment.");
    EXPECT_NE(debug::debug_dump().find("kratos bad response while sending the code: no verification flow id"), std::string::npos);
}

TEST(SyncKratos, TokensAndCsrfAreFoundWhereTheFlowsPutThem)
{
    // A token at the top level is preferred to one inside continue_with.
    EXPECT_EQ(sync::kratos_continue_token({ { "session_token", "direct" }, { "continue_with", { { { "ory_session_token", "later" } } } } }), "direct");
    // Entries of continue_with that carry no token are stepped over, not taken as the end of the
    // search.
    EXPECT_EQ(sync::kratos_continue_token({ { "continue_with", { { { "action", "x" } }, { { "ory_session_token", "second" } } } } }), "second");
    EXPECT_EQ(sync::kratos_continue_token(Json::object()), std::nullopt);
    EXPECT_EQ(sync::kratos_continue_token({ { "continue_with", Json::array() } }), std::nullopt);

    // The first csrf_token node holds a number instead of a string, so the search has to go on to
    // the second node and answer "tok".
    Json flow { { "ui", { { "nodes", { { { "attributes", { { "name", "csrf_token" }, { "value", 5 } } } },
                                      { { "attributes", { { "name", "csrf_token" }, { "value", "tok" } } } } } } } } };
    EXPECT_EQ(sync::csrf_from_flow(flow), "tok");
    // A missing CSRF token is an empty string, unlike the session token above, which is an empty
    // optional.
    EXPECT_EQ(sync::csrf_from_flow({ { "ui", { { "nodes", Json::array() } } } }), "");
    EXPECT_EQ(sync::csrf_from_flow(nullptr), "");
}

} // namespace
} // namespace tovelin::testing
