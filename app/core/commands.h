#pragma once

#include "core/app.h"
#include "core/expected.h"

#include "shell.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The command table and the argument-reading contract every command wrapper follows.
namespace tovelin::commands {

enum class Kind { Immediate, Task };

struct TableEntry {
    std::string_view name;
    Kind kind;
};

// Every command name the front end may call, fixed at build time and sorted by name.
std::span<TableEntry const> table();
// Exact, allocation-free lookup; none for a name outside the table.
std::optional<std::size_t> find(std::string_view name);

// One call being answered: the application, the command's name and its JSON argument object.
class Call {
public:
    Call(App& app, std::string_view command, nlohmann::json args, std::string from)
        : m_app(app)
        , m_command(command)
        , m_args(std::move(args))
        , m_from(std::move(from))
    {
    }

    [[nodiscard]] App& app() const { return m_app; }
    [[nodiscard]] std::string_view command() const { return m_command; }
    [[nodiscard]] std::string const& from() const { return m_from; }
    [[nodiscard]] nlohmann::json const& args() const { return m_args; }
    // The argument object as the caller sent it, duplicate keys included, for the readers of
    // records that must refuse a key given twice (see object_keys below). Empty when unknown.
    [[nodiscard]] std::string_view args_text() const { return m_args_text; }
    void set_args_text(std::string text) { m_args_text = std::move(text); }
    // Overwrites the argument text and every string of the argument object in place (the
    // dispatcher calls it once the body is done: arguments may hold a password).
    void wipe_args();

    // A required argument under its camelCase key:
    //   absent -> "invalid args `{key}` for command `{name}`: command {name} missing required key {key}"
    //   wrong shape (null included) -> "invalid args `{key}` for command `{name}`: <reader's description>"
    template<typename T>
    [[nodiscard]] Result<T> required(std::string_view key) const
    {
        auto found = m_args.find(key);
        if (found == m_args.end())
            return fail(missing_message(key));
        return convert<T>(key, *found);
    }

    // An optional argument: absent or null is none; a wrong shape fails as above.
    template<typename T>
    [[nodiscard]] Result<std::optional<T>> optional(std::string_view key) const
    {
        auto found = m_args.find(key);
        if (found == m_args.end() || found->is_null())
            return std::optional<T> {};
        auto value = TV_TRY(convert<T>(key, *found));
        return std::optional<T>(std::move(value));
    }

    // A managed state object; "state not managed for field `{parameter}` on command `{name}`. ..."
    template<typename T>
    [[nodiscard]] Result<T*> state(std::string_view parameter) const
    {
        T* found = m_app.try_state<T>();
        if (!found)
            return fail(state_message(parameter));
        return found;
    }

    [[nodiscard]] std::string missing_message(std::string_view key) const;
    [[nodiscard]] std::string shape_message(std::string_view key, std::string_view detail) const;
    [[nodiscard]] std::string state_message(std::string_view parameter) const;

private:
    template<typename T>
    Result<T> convert(std::string_view key, nlohmann::json const& value) const
    {
        auto mismatch = type_mismatch<T>(value);
        if (!mismatch.empty())
            return fail(shape_message(key, mismatch));
        try {
            return value.get<T>();
        } catch (std::exception const& error) {
            return fail(shape_message(key, error.what()));
        }
    }

    // A serde-like description of a scalar mismatch, or "" when the value fits or T is compound.
    template<typename T>
    static std::string type_mismatch(nlohmann::json const& value);

    App& m_app;
    std::string_view m_command;
    nlohmann::json m_args;
    std::string m_from;
    std::string m_args_text;
};

// The keys of the object sent under `key` in an argument text, in the order sent, with the first
// key given twice; none when the text does not parse or that value is not an object. When `key`
// itself appears twice the last value counts, as it does for every other argument.
struct ObjectKeys {
    std::vector<std::string> order;
    std::optional<std::string> duplicate;
};
[[nodiscard]] std::optional<ObjectKeys> object_keys(std::string_view args_text, std::string_view key);

// Overwrites the text's bytes, then empties it; the buffer stays allocated.
void wipe_text(std::string& text);

// "invalid type: <what the value is>, expected <what was wanted>"
std::string describe_mismatch(nlohmann::json const& value, std::string_view expected);

// "invalid value: integer `<value>`, expected i64" (or the width of T) when a JSON integer does not
// fit T, "" when it does. Read unchecked, 2^64 - 1 would become -1 and a negative count a huge one.
template<typename T>
std::string integer_out_of_range(nlohmann::json const& value)
{
    static_assert(std::is_integral_v<T> && sizeof(T) <= 8);
    bool fits = value.is_number_unsigned() ? std::in_range<T>(value.get<std::uint64_t>()) : std::in_range<T>(value.get<std::int64_t>());
    if (fits)
        return "";
    auto shown = value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>()) : std::to_string(value.get<std::int64_t>());
    return "invalid value: integer `" + shown + "`, expected " + (std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
}

template<typename T>
std::string Call::type_mismatch(nlohmann::json const& value)
{
    if constexpr (std::is_same_v<T, std::string>) {
        return value.is_string() ? "" : describe_mismatch(value, "a string");
    } else if constexpr (std::is_same_v<T, bool>) {
        return value.is_boolean() ? "" : describe_mismatch(value, "a boolean");
    } else if constexpr (std::is_integral_v<T>) {
        if (!value.is_number_integer())
            return describe_mismatch(value, "an integer");
        return integer_out_of_range<T>(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return value.is_number() ? "" : describe_mismatch(value, "a number");
    } else {
        return "";
    }
}

// A command's answer. Its keys are written in the order the body put them in, so a record keeps
// the field order its readers were promised; a plain json value (keys sorted) converts as it is.
using Answer = nlohmann::ordered_json;

// A command body answers a JSON result or an error message.
using Body = std::function<Result<Answer>(Call&)>;

// An answer a body wrote as JSON text itself (one compact JSON value, as the dispatcher would
// write it), for answers too large to build as a JSON tree first. Passed on untouched.
struct JsonText {
    std::string text;
};
using TextBody = std::function<Result<JsonText>(Call&)>;

// The bodies of one App's commands, by table index. Each subsystem gives its names their bodies
// while start-up builds it, before the shell serves the first call; the table belongs to the App,
// so a body one App (or test) puts in never reaches another.
class Registry {
public:
    Registry();
    Registry(Registry const&) = delete;
    Registry& operator=(Registry const&) = delete;

    // Gives a table name its body. The name must be in the table. A name that never gets a body
    // answers "not implemented: <name>". A later registration of either kind replaces the earlier.
    void add(std::string_view name, Body body);
    void add_text(std::string_view name, TextBody body);
    [[nodiscard]] bool is_implemented(std::string_view name) const;

    // A body of either kind, made into one that answers the text sent back; empty when none.
    using AnswerBody = std::function<Result<std::string>(Call&)>;
    [[nodiscard]] AnswerBody const& body(std::size_t index) const { return m_bodies[index]; }

private:
    template<typename B, typename Answer>
    void install(std::string_view name, B body, Answer answer);

    std::vector<AnswerBody> m_bodies;
    // Serialises registrations only: the dispatcher reads bodies after start-up without a lock.
    std::mutex m_registration_mutex;
};

// The dispatcher installed in the shell: false when the name is not in the table.
bool dispatch(App& app, shell::Invocation&& invocation);

} // namespace tovelin::commands
