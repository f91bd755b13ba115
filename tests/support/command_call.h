#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"
#include "headless/headless_shell.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace tovelin::testing {

// Whether the loop also runs until idle once the answer is in (or the deadline has passed), so the
// work a command posts after answering (window events, follow-up tasks) is done when the caller looks.
enum class AfterAnswer {
    Return,
    RunUntilIdle,
};

// The answer slot of a command sent with start_command: empty until the command answers.
using AnswerSlot = std::shared_ptr<std::optional<Result<nlohmann::json>>>;

// Sends one command through the dispatcher of `app`, as the main view sends it, without waiting:
// a task command answers into the slot while the caller turns the loop. An answer of empty text
// reads as null. The slot is shared with the responder, so a late answer lands safely.
inline AnswerSlot start_command(App& app, std::string const& command, nlohmann::json const& args)
{
    auto answer = std::make_shared<std::optional<Result<nlohmann::json>>>();
    shell::Invocation invocation;
    invocation.command = command;
    invocation.args_json = args.dump();
    invocation.from = "main";
    invocation.respond = [answer](bool ok, std::string text) {
        if (ok)
            *answer = nlohmann::json::parse(text.empty() ? "null" : text);
        else
            *answer = fail(std::move(text));
    };
    commands::dispatch(app, std::move(invocation));
    return answer;
}

// Turns the loop of `shell` until the slot holds the answer; no answer within `deadline` is an error.
inline Result<nlohmann::json> wait_answer(headless::HeadlessShell& shell, AnswerSlot const& answer, std::string const& command,
    std::chrono::seconds deadline, AfterAnswer after = AfterAnswer::Return)
{
    shell.run_until([&] { return answer->has_value(); }, deadline);
    if (after == AfterAnswer::RunUntilIdle)
        shell.run_until_idle();
    if (!answer->has_value())
        return fail("no answer to " + command + " within " + std::to_string(deadline.count()) + " s");
    return **answer;
}

// One command through the dispatcher of `app`, as the main view sends it, waited for on `shell`:
// commands that run as tasks answer while the loop turns.
inline Result<nlohmann::json> call_command(App& app, headless::HeadlessShell& shell, std::string const& command, nlohmann::json const& args,
    std::chrono::seconds deadline, AfterAnswer after = AfterAnswer::Return)
{
    return wait_answer(shell, start_command(app, command, args), command, deadline, after);
}

} // namespace tovelin::testing
