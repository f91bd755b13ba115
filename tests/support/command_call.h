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

// One command through the dispatcher of `app`, as the main view sends it, waited for on `shell`:
// commands that run as tasks answer while the loop turns. An answer of empty text reads as null; no
// answer within `deadline` is an error. The answer slot is shared with the responder, so an answer
// that comes after the deadline lands safely and is dropped.
inline Result<nlohmann::json> call_command(App& app, headless::HeadlessShell& shell, std::string const& command, nlohmann::json const& args,
    std::chrono::seconds deadline, AfterAnswer after = AfterAnswer::Return)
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
    shell.run_until([&] { return answer->has_value(); }, deadline);
    if (after == AfterAnswer::RunUntilIdle)
        shell.run_until_idle();
    if (!answer->has_value())
        return fail("no answer to " + command + " within " + std::to_string(deadline.count()) + " s");
    return **answer;
}

} // namespace tovelin::testing
