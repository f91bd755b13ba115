#include "library/history.h"

#include "workspaces/workspace_store_record.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>

namespace tovelin::library::history {

namespace {

    constexpr int WIDTH = 760;
    constexpr int HEIGHT = 680;
    constexpr int MIN_WIDTH = 440;
    constexpr int MIN_HEIGHT = 420;

    // Every helper window a workspace can have, closed with its main window.
    constexpr std::array<char const*, 5> HELPER_PREFIXES { "hist_", "dl_", "catmgr_", "extmgr_", "extpop_" };

    // The query value of the page address: the id travels as one parameter even when it holds
    // characters that would start another ("&", "=", "#").
    std::string query_value(std::string_view text)
    {
        std::string encoded;
        for (unsigned char c : text) {
            bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
            encoded += plain ? std::string(1, static_cast<char>(c)) : fmt::format("%{:02X}", c);
        }
        return encoded;
    }

    void show_on_main(App& app, std::string const& label, std::string const& parent, std::string const& view, std::string const& workspace_id,
        std::string const& title)
    {
        auto& shell = app.shell();
        if (shell.has_window(label)) {
            (void)shell.focus_window(label); // fails only when the window closed meanwhile
            return;
        }
        shell::WindowSpec spec;
        spec.label = label;
        spec.title = title;
        spec.width = WIDTH;
        spec.height = HEIGHT;
        spec.min_width = MIN_WIDTH;
        spec.min_height = MIN_HEIGHT;
        spec.app_page = fmt::format("index.html?view={}&ws={}", view, query_value(workspace_id));
        // History and downloads grow with the person's data, as the screens in tabs do: their page
        // gets a web process that ends with the window instead of the one the workspace window shares.
        spec.own_process = true;
        if (shell.has_window(parent))
            spec.parent = parent;
        if (auto created = shell.create_window(spec); !created)
            std::fprintf(stderr, "open_aux_window(%s): %s\n", view.c_str(), created.error().c_str());
    }

} // namespace

Result<void> open_aux_window(App& app, std::string const& workspace_id, std::string const& view, std::string const& title, std::string const& prefix)
{
    auto mapped = workspaces::safe_label(workspace_id);
    auto label = prefix + "_" + mapped;
    auto parent = "ws_" + mapped;
    bool handed = app.shell().post_to_main(
        [&app, label, parent, view, workspace_id, title] { show_on_main(app, label, parent, view, workspace_id, title); });
    if (!handed)
        return fail("the main loop is not running");
    return {};
}

std::vector<std::pair<std::string, std::string>> aux_windows_for(App& app, std::string_view workspace_id)
{
    auto mapped = workspaces::safe_label(workspace_id);
    std::vector<std::pair<std::string, std::string>> open;
    for (auto const& [prefix, title] : { std::pair { "hist_", "History" }, std::pair { "dl_", "Downloads" } }) {
        auto label = prefix + mapped;
        if (app.shell().has_window(label))
            open.emplace_back(label, title);
    }
    return open;
}

void close_helper_windows(App& app, std::string_view workspace_id)
{
    auto mapped = workspaces::safe_label(workspace_id);
    for (auto const* prefix : HELPER_PREFIXES) {
        auto label = prefix + mapped;
        if (app.shell().has_window(label))
            (void)app.shell().close_window(label); // fails only when the window closed meanwhile
    }
}

} // namespace tovelin::library::history
