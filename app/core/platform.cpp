/*
 * Gathers facts about the Linux system, opens external links, and tracks which window belongs to
 * which workspace. The facts come from two small files and uname, are trimmed and made valid
 * UTF-8, and are then read once per process and served as JSON or as a log-style line. Links pass
 * a prefix check before they reach the shell. The window table is shared state under a mutex, and
 * the focused window's handle is looked up in it to find the workspace in front.
 */
#include "core/platform.h"

#include "core/commands.h"
#include "core/debug_log.h"

#include <nlohmann/json.hpp>

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace tovelin::platform {

namespace {

constexpr std::array<std::string_view, 4> OPENABLE_PREFIXES = { "mailto:", "tel:", "https://", "http://" };

std::string trim(std::string_view text)
{
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && is_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Keeps valid UTF-8 and puts U+FFFD in place of every invalid byte.
std::string valid_utf8(std::string_view bytes)
{
    // The JSON library throws when it serializes invalid UTF-8, so text from files and uname
    // passes through here first.
    std::string out;
    std::size_t i = 0;
    while (i < bytes.size()) {
        auto lead = static_cast<unsigned char>(bytes[i]);
        std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
        bool ok = length > 0 && i + length <= bytes.size();
        for (std::size_t k = 1; ok && k < length; ++k)
            ok = (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80;
        if (ok && length > 1) {
            // The mask drops the length bits of the lead byte: E2 82 AC starts as 0x2 and ends as
            // 0x20AC.
            std::uint32_t cp = lead & (0xFF >> (length + 1));
            for (std::size_t k = 1; k < length; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            // Indexed by sequence length, the smallest code point that needs that many bytes. This
            // rejects overlong forms, such as C0 80 for zero; surrogates and values above 0x10FFFF
            // are refused too.
            static constexpr std::uint32_t minimum[] = { 0, 0, 0x80, 0x800, 0x10000 };
            ok = cp >= minimum[length] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        }
        if (ok) {
            out.append(bytes.substr(i, length));
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            // Skips one byte only, so a valid character right after a broken lead byte survives:
            // E2 41 yields U+FFFD and "A".
            ++i;
        }
    }
    return out;
}

// Returns at most the first 4096 bytes, and an empty string if the file can't be opened. A shorter
// file ends the read early, so the byte count trims the buffer.
std::string read_small_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string content(4096, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content;
}

// The value of KEY=value in an os-release file, without its quotes.
std::string os_release_value(std::string const& content, std::string_view key)
{
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        // The "=" must follow the key directly, so a longer name that merely starts with the key
        // doesn't match. The first match wins.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=')
            continue;
        std::string value = trim(std::string_view(line).substr(key.size() + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

// Guards the table below, which holds each window handle at most once, though a workspace may own
// several windows.
std::mutex windows_mutex;
std::vector<std::pair<std::intptr_t, std::string>> workspace_windows;

} // namespace

bool is_openable_url(std::string_view url)
{
    return std::ranges::any_of(OPENABLE_PREFIXES, [&](std::string_view prefix) { return url.starts_with(prefix); });
}

Result<void> open_external(shell::Shell& shell, std::string_view url)
{
    if (!is_openable_url(url))
        return fail("Unsupported URL scheme.");
    auto opened = shell.open_uri(url);
    if (!opened)
        return fail(fmt::format("open failed to start: {}", opened.error()));
    return {};
}

Facts read_facts(FactSources const& sources)
{
    Facts facts;
    facts.os_version = valid_utf8(os_release_value(read_small_file(sources.os_release), "VERSION_ID"));
    facts.model = valid_utf8(trim(read_small_file(sources.product_name)));
    struct utsname names { };
    // If uname fails, build and architecture keep their default values.
    if (uname(&names) == 0) {
        facts.os_build = valid_utf8(trim(names.release));
        facts.arch = valid_utf8(trim(names.machine));
    }
    return facts;
}

Facts const& facts()
{
    // Initialized on the first call, even with several threads racing; later changes to the system
    // don't show until a restart.
    static Facts const once = read_facts(FactSources {});
    return once;
}

nlohmann::json platform_facts_json(Facts const& facts)
{
    // Only model and build turn into null when empty; architecture and version stay strings, even
    // empty ones.
    auto or_null = [](std::string const& text) { return text.empty() ? nlohmann::json(nullptr) : nlohmann::json(text); };
    return nlohmann::json {
        { "arch", facts.arch },
        { "model", or_null(facts.model) },
        { "os", "linux" },
        { "osBuild", or_null(facts.os_build) },
        { "osVersion", facts.os_version },
    };
}

nlohmann::json platform_facts() { return platform_facts_json(facts()); }

std::string facts_line(Facts const& facts)
{
    return fmt::format("linux {} ({}) {} {}", facts.os_version, facts.os_build, facts.arch, facts.model);
}

void remember_workspace_hwnd(std::intptr_t handle, std::string workspace_id)
{
    std::lock_guard lock(windows_mutex);
    // Drops the handle's old entry first, so a reused handle maps to its newest workspace only.
    std::erase_if(workspace_windows, [&](auto const& pair) { return pair.first == handle; });
    workspace_windows.emplace_back(handle, std::move(workspace_id));
}

void forget_workspace_windows(std::string_view workspace_id)
{
    std::lock_guard lock(windows_mutex);
    std::erase_if(workspace_windows, [&](auto const& pair) { return pair.second == workspace_id; });
}

std::optional<std::string> foreground_workspace()
{
    // Handle 0 counts as no focus. A focused window that was never remembered, or whose workspace
    // was forgotten, also gives none.
    auto focused = FOCUSED.load();
    if (focused == 0)
        return std::nullopt;
    std::lock_guard lock(windows_mutex);
    for (auto const& [handle, workspace] : workspace_windows) {
        if (handle == focused)
            return workspace;
    }
    return std::nullopt;
}

void register_commands()
{
    commands::register_command("open_external", [](commands::Call& call) -> Result<nlohmann::json> {
        auto url = TV_TRY(call.required<std::string>("url"));
        TV_TRY_VOID(open_external(call.app().shell(), url));
        return nlohmann::json(nullptr);
    });
    commands::register_command("platform_facts", [](commands::Call&) -> Result<nlohmann::json> { return platform_facts(); });
}

} // namespace tovelin::platform
