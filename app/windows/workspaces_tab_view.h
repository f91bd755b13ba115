#pragma once

#include "core/app.h"
#include "core/expected.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The web view of one browser tab: its web data store (the workspace's own, or a private one),
// the replay of the workspace's saved session cookies, the user agent, and what happens when its
// page starts or finishes loading.
namespace tovelin::windows {

// The 16 bytes of a workspace id that is a UUID (any standard text form), else the first 16 bytes
// of the SHA-256 digest of the id.
[[nodiscard]] std::array<std::uint8_t, 16> store_identifier(std::string_view workspace_id);
// Lower-case 8-4-4-4-12 hexadecimal, turned to upper case.
[[nodiscard]] std::string store_identifier_text(std::string_view workspace_id);
// The folder of the workspace's web data store: <profile folder>/store-<identifier text>.
[[nodiscard]] Result<std::filesystem::path> store_folder(App&, std::string_view workspace_id);

// The user-agent text of web-page views. The engine's version text is 17.0 unless
// "Library/Application Support/Tovelin/ua-version.txt" under $HOME overrides it (read once).
[[nodiscard]] std::string safari_user_agent();
// The override rule on the file's text: trimmed, 1 to 8 digits or points, else none.
[[nodiscard]] std::optional<std::string> ua_override_from(std::string_view text);
[[nodiscard]] std::string user_agent_with(std::string_view version);

// Creates the view of one tab, hidden and off-screen, as a child of the window `window_label`.
// Fails only with "tab webview: <shell error>". Main thread (the shell creates views there).
[[nodiscard]] Result<void> build_tab_webview(App&, std::string_view window_label, std::string_view workspace_id, std::string_view tab_id,
    std::string_view url);

enum class LoadEvent { Started, Finished };
// The page-load handler of a tab view, called with the page's address. Main thread; the tab's
// row, its visit and the loading event follow on the worker pool, in the order of the loads.
void on_page_load(App&, std::string_view view_label, std::string_view url, LoadEvent event);
// What the handler holds for a view built here; none for other views.
struct TabViewContext {
    std::string workspace_id;
    std::string tab_id;
    bool internal { false };
    bool is_private { false };
};
[[nodiscard]] std::optional<TabViewContext> tab_view_context(App&, std::string_view view_label);

// Replays the workspace's saved session cookies into its store, once per workspace and run.
void restore_session_cookies(App&, std::string_view workspace_id);

} // namespace tovelin::windows
