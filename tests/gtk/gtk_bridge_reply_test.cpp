#include "gtk_shell.h"

#include "gtk/child_process.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

// Answers reach the page through the engine's reply to the script message, on a real WebKitGTK:
// a value resolves the page's promise as sent, an error rejects it with the plain string, an
// answer that is not JSON rejects, an answer from another thread arrives, a second answer is
// ignored, a byte that is not UTF-8 becomes U+FFFD, and arguments that are not an object are
// refused before any command runs.
namespace {

using Json = nlohmann::json;
namespace shell = tovelin::shell;
using tovelin::gtk::testing::run_child;

constexpr char const* PAGE = R"JS(
var ipc = window.__TOVELIN__;
function settle(p) { return p.then(function (v) { return { value: v }; }, function (e) { return { rejected: typeof e === 'string' ? e : 'not a string' }; }); }
Promise.all([
  settle(ipc.invoke('answer', { big: 'x'.repeat(200000), word: 'zo\u00eb' })),
  settle(ipc.invoke('fail', {})),
  settle(ipc.invoke('broken', {})),
  settle(ipc.invoke('later', {})),
  settle(ipc.invoke('twice', {})),
  settle(ipc.invoke('stray', {})),
  settle(ipc.invoke('stray_error', {})),
  ipc.invoke('answer', 5).then(function () { return 'resolved'; }, function () { return 'refused'; })
]).then(function (all) { ipc.invoke('done', { all: all }); });
)JS";

struct Seen {
    Json done;
    std::vector<std::string> commands;
    std::size_t answer_args_bytes { 0 };
    std::string answer_word;
};

TEST(GtkBridgeReplyChild, Replies)
{
    if (!std::getenv("TOVELIN_TEST_CHILD"))
        GTEST_SKIP() << "run by GtkBridgeReply.AnswersReachThePageThroughTheEnginesReply";
    Seen seen;
    std::vector<std::jthread> workers;
    std::filesystem::path data_dir = ::testing::TempDir() + "gtk-bridge-reply-" + std::to_string(getpid());
    tovelin::gtk::RunOptions options;
    options.app_id = "com.tovelin.test.reply" + std::to_string(getpid());
    options.data_dir = data_dir;
    options.main_window.label = "main";
    options.main_window.app_page = "index.html";
    options.log = [](std::string const&) {};
    char arg0[] = "tovelin_gtk_tests";
    char* argv[] = { arg0, nullptr };
    int status = tovelin::gtk::run(1, argv, options, [&](shell::Shell& s) -> shell::Expected<void> {
        s.set_command_handler([&](shell::Invocation&& call) {
            // The front end's own start-up calls go unanswered here (false: not found).
            if (call.command == "answer") {
                seen.commands.push_back(call.command);
                auto args = Json::parse(call.args_json);
                seen.answer_args_bytes = args.value("big", std::string()).size();
                seen.answer_word = args.value("word", std::string());
                call.respond(true, R"({"n":1,"text":"zo\u00eb","list":[1,2,3]})");
            } else if (call.command == "fail") {
                call.respond(false, "Command fail not found");
            } else if (call.command == "broken") {
                call.respond(true, "{oops");
            } else if (call.command == "later") {
                workers.emplace_back([respond = call.respond] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    respond(true, "42");
                });
            } else if (call.command == "stray") {
                call.respond(true, "{\"word\":\"zo\xff\u00eb\"}");
            } else if (call.command == "stray_error") {
                call.respond(false, "cannot read \xfe.txt");
            } else if (call.command == "twice") {
                call.respond(true, "1");
                call.respond(true, "2");
            } else if (call.command == "done") {
                seen.done = Json::parse(call.args_json);
                call.respond(true, "null");
                s.exit(0);
            } else {
                return false;
            }
            return true;
        });
        struct Poll {
            shell::Shell* shell;
            std::string script;
        };
        auto* poll = new Poll { &s, std::string("if (window.__TOVELIN__ && !window.__asked) { window.__asked = true; ") + PAGE + " }" };
        g_timeout_add_full(G_PRIORITY_DEFAULT, 100, [](gpointer data) -> gboolean {
            auto* p = static_cast<Poll*>(data);
            (void)p->shell->evaluate_script("main", p->script);
            return G_SOURCE_CONTINUE;
        }, poll, [](gpointer data) { delete static_cast<Poll*>(data); });
        g_timeout_add_seconds(60, [](gpointer data) -> gboolean {
            static_cast<shell::Shell*>(data)->exit(2);
            return G_SOURCE_REMOVE;
        }, &s);
        return {};
    });
    workers.clear();
    std::error_code ec;
    std::filesystem::remove_all(data_dir, ec);

    ASSERT_EQ(status, 0);
    EXPECT_EQ(seen.answer_args_bytes, 200000U) << "large arguments arrive whole";
    EXPECT_EQ(seen.answer_word, "zo\u00eb");
    // The refused call never reached the command handler.
    EXPECT_EQ(seen.commands, std::vector<std::string> { "answer" });
    auto const& all = seen.done["all"];
    ASSERT_EQ(all.size(), 8U) << seen.done.dump();
    EXPECT_EQ(all[0], Json({ { "value", { { "n", 1 }, { "text", "zo\u00eb" }, { "list", { 1, 2, 3 } } } } }));
    EXPECT_EQ(all[1], Json({ { "rejected", "Command fail not found" } }));
    EXPECT_EQ(all[2], Json({ { "rejected", "the command answered with invalid JSON" } }));
    EXPECT_EQ(all[3], Json({ { "value", 42 } }));
    EXPECT_EQ(all[4], Json({ { "value", 1 } }));
    // A stray byte that is not UTF-8 costs only itself, in an answer and in an error.
    EXPECT_EQ(all[5], Json({ { "value", { { "word", "zo\ufffd\u00eb" } } } }));
    EXPECT_EQ(all[6], Json({ { "rejected", "cannot read \ufffd.txt" } }));
    EXPECT_EQ(all[7], "refused");
}

TEST(GtkBridgeReply, AnswersReachThePageThroughTheEnginesReply)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    auto failure = run_child("GtkBridgeReplyChild.Replies");
    EXPECT_FALSE(failure.has_value()) << *failure;
}

} // namespace
