#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

// Waiting and looking in tests that run the real GTK main loop: the loop is turned by hand until
// what the test waits for has happened, and the answers and rows are read from the running App.
namespace tovelin::testing {

// How long a test on the real engine waits for something before calling it a hang. Generous on
// purpose: on a loaded machine a page load or a first paint can take tens of seconds, and a wait
// that succeeds returns as soon as its condition holds, so only a broken test pays for it.
inline constexpr std::chrono::seconds engine_deadline { 120 };

// Turns the default main context until done() holds or `limit` has passed; answers done().
inline bool spin_until(std::function<bool()> const& done, std::chrono::milliseconds limit = engine_deadline)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < deadline)
        g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
    return done();
}

// Turns the main loop for `span`, whatever happens in it.
inline void spin_for(std::chrono::milliseconds span)
{
    auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until)
        g_main_context_iteration(nullptr, FALSE) || (g_usleep(1000), true);
}

// One command's answer: ok and its text (JSON on success, the message on failure).
struct CommandAnswer {
    bool ok { false };
    std::string text;
};

// Calls a command through the dispatcher as the view `from` would and waits for its answer:
// none when no command has that name or no answer came within `limit`.
inline std::optional<CommandAnswer> call_command(App& app, std::string const& from, std::string const& command, nlohmann::json const& args,
    std::chrono::milliseconds limit = engine_deadline)
{
    std::optional<CommandAnswer> answer;
    shell::Invocation invocation { command, args.dump(), from, [&](bool ok, std::string text) { answer = CommandAnswer { ok, std::move(text) }; } };
    if (!commands::dispatch(app, std::move(invocation)) || !spin_until([&] { return answer.has_value(); }, limit))
        return std::nullopt;
    return answer;
}

// The first cell of a query on the App's database, or `none` when there is no row or it is NULL;
// "<poisoned>" or "<error: …>" when it cannot be read.
inline std::string db_text(App& app, std::string const& sql, std::string const& none = "<none>")
{
    auto guard = app.state<DbState>().db.lock_or_error();
    if (!guard)
        return "<poisoned>";
    auto value = (*guard)->query_text(sql);
    if (!value)
        return "<error: " + value.error() + ">";
    return *value ? **value : none;
}

} // namespace tovelin::testing
