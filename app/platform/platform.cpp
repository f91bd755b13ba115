/*
 * Reads facts about the machine, hands links to the desktop, finds user folders and tracks which
 * window has focus. The facts are gathered once from two small files and uname, then shaped as
 * JSON or as a log line. Window handles are atomics in the App's PlatformBooks, while the list
 * pairing windows with workspaces needs its mutex. foreground_workspace joins the two, so a window
 * must be both remembered and focused before its workspace is reported.
 */
#include "platform/platform.h"
#include "core/app.h"

#include "core/commands.h"
#include "core/debug_log.h"
#include "core/text.h"
#include "platform/platform_state.h"

#include <nlohmann/json.hpp>

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

namespace tovelin::platform {

namespace {

constexpr std::array<std::string_view, 4> OPENABLE_PREFIXES = { "mailto:", "tel:", "https://", "http://" };

using text::valid_utf8;

std::string read_small_file(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string content(4096, '\0');
    // A file shorter than the buffer puts the stream in a fail state, which is expected; gcount
    // still gives the bytes that arrived. Content past 4096 bytes is left unread.
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content;
}

// The value of KEY=value in an os-release file, without its quotes.
std::string os_release_value(std::string const& content, std::string_view key)
{
    std::istringstream lines(content);
    for (std::string line; std::getline(lines, line);) {
        // The '=' must follow the key directly, so the key "VERSION" does not match a VERSION_ID
        // line. The length test keeps the index inside the line.
        if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != '=')
            continue;
        std::string value(text::trim(std::string_view(line).substr(key.size() + 1)));
        // Quotes are removed only as a matching pair, and the size test keeps a lone quote from
        // counting as both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return {};
}

FocusState& focus_of(App& app) { return app.state<Platform>().books().focus; }

} // namespace

Platform::Platform()
    : m_books(std::make_unique<PlatformBooks>())
{
}

// Defined here because unique_ptr needs the complete PlatformBooks to delete it, and the header
// only declares that type.
Platform::~Platform() = default;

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
    facts.model = valid_utf8(text::trim(read_small_file(sources.product_name)));
    struct utsname names { };
    // When uname fails, the build and architecture stay empty and the facts from the files are
    // still returned.
    if (uname(&names) == 0) {
        facts.os_build = valid_utf8(text::trim(names.release));
        facts.arch = valid_utf8(text::trim(names.machine));
    }
    return facts;
}

Facts const& facts()
{
    static Facts const once = read_facts(FactSources {});
    return once;
}

nlohmann::json platform_facts_json(Facts const& facts)
{
    // The architecture and OS version bypass this helper, so they appear as empty strings, not
    // null, when unknown.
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

void set_focused(App& app, std::intptr_t handle) { focus_of(app).focused.store(handle); }

void clear_focused(App& app, std::intptr_t handle)
{
    auto expected = handle;
    // Compares and clears in one atomic step. With a separate load and store, a handle set by
    // another window in between would be wiped.
    focus_of(app).focused.compare_exchange_strong(expected, 0);
}

std::intptr_t focused(App& app) { return focus_of(app).focused.load(); }

void set_home_window(App& app, std::intptr_t handle) { focus_of(app).home_window.store(handle); }

std::intptr_t home_window(App& app) { return focus_of(app).home_window.load(); }

void remember_workspace_hwnd(App& app, std::intptr_t handle, std::string workspace_id)
{
    auto& state = focus_of(app);
    std::lock_guard lock(state.mutex);
    // Keeps at most one pair per handle. foreground_workspace takes the first match, so an older
    // pair left in front would hide the new workspace.
    std::erase_if(state.workspace_windows, [&](auto const& pair) { return pair.first == handle; });
    state.workspace_windows.emplace_back(handle, std::move(workspace_id));
}

void forget_workspace_windows(App& app, std::string_view workspace_id)
{
    auto& state = focus_of(app);
    std::lock_guard lock(state.mutex);
    std::erase_if(state.workspace_windows, [&](auto const& pair) { return pair.second == workspace_id; });
}

std::optional<std::string> foreground_workspace(App& app)
{
    auto& state = focus_of(app);
    auto focused = state.focused.load();
    if (focused == 0)
        return std::nullopt;
    // The lock covers only the list; the focused handle was read before it and may change during
    // the search.
    std::lock_guard lock(state.mutex);
    for (auto const& [handle, workspace] : state.workspace_windows) {
        if (handle == focused)
            return workspace;
    }
    return std::nullopt;
}

void register_commands(commands::Registry& registry)
{
    registry.add("open_external", [](commands::Call& call) -> Result<nlohmann::json> {
        auto url = TV_TRY(call.required<std::string>("url"));
        TV_TRY_VOID(open_external(call.app().shell(), url));
        return nlohmann::json(nullptr);
    });
    registry.add("platform_facts", [](commands::Call&) -> Result<nlohmann::json> { return platform_facts(); });
}

std::filesystem::path user_folder(std::string_view key, std::string_view fallback)
{
    char const* home_text = std::getenv("HOME");
    if (!home_text || !*home_text)
        return {};
    std::filesystem::path home(home_text);
    char const* config = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path file = config && *config ? std::filesystem::path(config) : home / ".config";
    std::ifstream in(file / "user-dirs.dirs");
    std::string const prefix = std::string(key) + "=\"";
    std::string line;
    while (std::getline(in, line)) {
        // The size test rejects a line that is just the prefix, whose one quote is both opening
        // and closing; the length computed below would wrap around.
        if (!line.starts_with(prefix) || !line.ends_with('"') || line.size() <= prefix.size())
            continue;
        auto value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // For "$HOME/Downloads", substr(5) leaves "/Downloads" and relative_path makes it
        // "Downloads". Joining the absolute form would discard the home folder.
        if (value.starts_with("$HOME"))
            return home / std::filesystem::path(value.substr(5)).relative_path();
        // Only an absolute path is a folder the file can name; anything else is ignored.
        if (value.starts_with('/'))
            return value;
    }
    // Reached when the file cannot be opened too, since getline then fails at once.
    return home / fallback;
}

} // namespace tovelin::platform
