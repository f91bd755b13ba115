#include "core/commands.h"

#include "core/build_info.h"
#include "core/debug_log.h"

#include "message_limits.h"
#include "message_wipe.h"

#include <fmt/format.h>

#include <array>
#include <memory>
#include <mutex>
#include <string.h>
#include <unordered_set>

namespace tovelin::commands {

namespace {

// Overwrites every string of a JSON value in place. A call's arguments and answers may hold a
// password or a recovery key; the allocator hands their memory back as it is, so it is cleared
// before it goes.
template<typename Json>
void wipe_strings(Json& value)
{
    if (value.is_string()) {
        auto& text = value.template get_ref<typename Json::string_t&>();
        wipe_text(text);
    } else if (value.is_object() || value.is_array()) {
        for (auto& member : value)
            wipe_strings(member);
    }
}

template<typename Json>
std::string dump_answer(Json const& value)
{
    // Text read from the database may hold invalid UTF-8; replace it rather than fail the answer.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Runs one wrapper to its answer: reads nothing itself, hands the body a Call, answers once.
void run_wrapper(App& app, std::size_t index, shell::Invocation invocation)
{
    auto name = table()[index].name;
    auto const& body = app.commands().body(index);
    if (!body) {
        invocation.respond(false, fmt::format("not implemented: {}", name));
        return;
    }
    // Whoever handed the call over may not have bounded it: the object model is copied and
    // printed recursively, so depth and size are checked before anything is parsed.
    if (invocation.args_json.size() > shell::MAX_MESSAGE_BYTES) {
        invocation.respond(false, fmt::format("invalid args for command `{}`: {} bytes, at most {}", name, invocation.args_json.size(),
                                      shell::MAX_MESSAGE_BYTES));
        return;
    }
    if (!shell::json_depth_within(invocation.args_json)) {
        invocation.respond(false, fmt::format("invalid args for command `{}`: nested deeper than {} levels", name, shell::MAX_JSON_DEPTH));
        return;
    }
    // Read without leaving the parser's copies of its strings (a password, a recovery key) behind.
    auto args = shell::parse_json_wiping(invocation.args_json);
    if (args.is_discarded() || !args.is_object())
        args = nlohmann::json::object();
    Call call(app, name, std::move(args), std::move(invocation.from));
    call.set_args_text(std::move(invocation.args_json));

    Result<std::string> result;
    try {
        result = body(call);
    } catch (std::exception const& error) {
        debug::logf("PANIC: command `{}` failed: {}", name, error.what());
        result = fail(fmt::format("command {} failed: {}", name, error.what()));
    }
    // The arguments are used: the message text and its parsed strings are cleared before anyone
    // hears the answer, the answer once it is handed over.
    call.wipe_args();
    if (result) {
        invocation.respond(true, *result);
        wipe_text(*result);
    } else {
        invocation.respond(false, std::move(result).error());
    }
}

std::string describe_value(nlohmann::json const& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null:
        return "null";
    case nlohmann::json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
        return fmt::format("floating point `{}`", value.dump());
    case nlohmann::json::value_t::string:
        return fmt::format("string {}", dump_answer(value));
    case nlohmann::json::value_t::array:
        return "sequence";
    case nlohmann::json::value_t::object:
        return "map";
    case nlohmann::json::value_t::binary:
        return "byte array";
    case nlohmann::json::value_t::discarded:
        break;
    }
    return "unknown value";
}

} // namespace

void wipe_text(std::string& text)
{
    if (!text.empty())
        ::explicit_bzero(text.data(), text.size());
    text.clear();
}

void Call::wipe_args()
{
    wipe_strings(m_args);
    wipe_text(m_args_text);
}

std::string Call::missing_message(std::string_view key) const
{
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, m_command, m_command, key);
}

std::string Call::shape_message(std::string_view key, std::string_view detail) const
{
    return fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, detail);
}

std::string Call::state_message(std::string_view parameter) const
{
    return fmt::format("state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", parameter,
                       m_command);
}

std::string describe_mismatch(nlohmann::json const& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

std::optional<ObjectKeys> object_keys(std::string_view args_text, std::string_view key)
{
    // The parser's callback sees keys in the order sent, before the object model keeps only the
    // last of two equal keys. The argument object is at depth 0, its keys at depth 1 and the keys
    // of the object under `key` at depth 2.
    if (!shell::json_depth_within(args_text))
        return std::nullopt;
    std::optional<ObjectKeys> result;
    // The keys seen so far under `key`, so that each new key is checked in constant time.
    std::unordered_set<std::string> seen_keys;
    bool under_key = false;
    bool tracking = false;
    auto callback = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using Event = nlohmann::json::parse_event_t;
        if (event == Event::key && depth == 1) {
            under_key = parsed.is_string() && parsed.get_ref<std::string const&>() == key;
            if (under_key)
                result.reset();
        } else if (event == Event::object_start && depth == 1 && under_key) {
            result = ObjectKeys {};
            seen_keys.clear();
            tracking = true;
        } else if (event == Event::object_end && depth == 1 && tracking) {
            tracking = false;
            under_key = false;
        } else if (event == Event::key && depth == 2 && tracking) {
            auto const& name = parsed.get_ref<std::string const&>();
            if (seen_keys.insert(name).second)
                result->order.push_back(name);
            else if (!result->duplicate)
                result->duplicate = name;
        } else if (event == Event::value && depth == 1) {
            under_key = false;
        }
        return true;
    };
    auto parsed = nlohmann::json::parse(args_text, callback, false);
    if (parsed.is_discarded())
        return std::nullopt;
    return result;
}

Registry::Registry()
    : m_bodies(table().size())
{
    // The one command whose body lives with the dispatcher.
    auto index = find("core_version");
    TV_VERIFY(index.has_value());
    m_bodies[*index] = [](Call&) -> Result<std::string> {
        return dump_answer(Answer(fmt::format("{} \u00b7 {}", build_info::VERSION, build_info::BUILD_STAMP)));
    };
}

// Installs the answering function of a registered command (none: not implemented), replacing
// what either kind of registration put there before. `answer` turns the body's result into text.
template<typename B, typename AnswerText>
void Registry::install(std::string_view name, B body, AnswerText answer)
{
    auto index = find(name);
    TV_VERIFY(index.has_value());
    std::lock_guard lock(m_registration_mutex);
    if (!body) {
        m_bodies[*index] = nullptr;
        return;
    }
    m_bodies[*index] = [body = std::move(body), answer](Call& call) -> Result<std::string> {
        auto result = body(call);
        if (!result)
            return fail(std::move(result).error());
        auto text = answer(*result);
        if constexpr (std::is_same_v<std::decay_t<decltype(*result)>, JsonText>)
            wipe_text(result->text);
        else
            wipe_strings(*result);
        return text;
    };
}

void Registry::add(std::string_view name, Body body)
{
    install(name, std::move(body), [](auto const& value) { return dump_answer(value); });
}

void Registry::add_text(std::string_view name, TextBody body)
{
    install(name, std::move(body), [](auto& value) { return std::move(value.text); });
}

bool Registry::is_implemented(std::string_view name) const
{
    auto index = find(name);
    return index && static_cast<bool>(m_bodies[*index]);
}

bool dispatch(App& app, shell::Invocation&& invocation)
{
    auto index = find(invocation.command);
    if (!index)
        return false;
    if (table()[*index].kind == Kind::Immediate) {
        run_wrapper(app, *index, std::move(invocation));
        return true;
    }
    // A task answers from the worker pool; the shell carries the answer back to the main thread.
    auto owned = std::make_shared<shell::Invocation>(std::move(invocation));
    bool queued = app.pool().spawn([&app, index = *index, owned] { run_wrapper(app, index, std::move(*owned)); });
    if (!queued)
        owned->respond(false, fmt::format("command {} could not start: the task runtime has stopped", table()[*index].name));
    return true;
}

} // namespace tovelin::commands
