#include "windows/broker_window.h"

#include "core/commands.h"
#include "core/percent.h"
#include "core/text.h"
#include "windows/windows_state.h"
#include "workspaces/workspace_store_urls.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tovelin::windows::broker {

namespace {

    using Json = nlohmann::json;

    constexpr int WIDTH = 520;
    constexpr int HEIGHT = 780;
    constexpr int WIDE_WIDTH = 980;
    constexpr int WIDE_HEIGHT = 760;

    bool is_connection_window(std::string_view label) { return label.starts_with(LABEL_PREFIX); }

    void close_all_on_main(App& app)
    {
        auto& shell = app.shell();
        for (auto const& label : shell.window_labels()) {
            if (is_connection_window(label))
                (void)shell.close_window(label); // fails only when the window closed meanwhile
        }
    }

    // The top-left corner that centres a window of this size on the primary (else the first)
    // monitor's usable area; none when the windowing system names no monitor.
    std::optional<std::pair<int, int>> centred(shell::Shell& shell, int width, int height)
    {
        auto monitors = shell.monitors();
        if (monitors.empty())
            return std::nullopt;
        auto primary = std::ranges::find_if(monitors, [](shell::Monitor const& monitor) { return monitor.primary; });
        auto area = (primary != monitors.end() ? *primary : monitors.front()).usable_area();
        return std::pair { area.x + std::max(0, (area.width - width) / 2), area.y + std::max(0, (area.height - height) / 2) };
    }

    void build_on_main(App& app, WindowRequest const& request)
    {
        auto& shell = app.shell();
        close_all_on_main(app);
        shell::WindowSpec spec;
        spec.label = fmt::format("{}{}", LABEL_PREFIX, windows::window_books(app).broker_serial.fetch_add(1));
        spec.title = fmt::format("Tovelin - {}", request.title);
        spec.width = request.wide ? WIDE_WIDTH : WIDTH;
        spec.height = request.wide ? WIDE_HEIGHT : HEIGHT;
        if (auto corner = centred(shell, spec.width, spec.height)) {
            spec.x = corner->first;
            spec.y = corner->second;
        }
        spec.app_page = loading_page(request.note);
        // The rule below must see where the sign-in takes the view.
        spec.report_navigation = true;
        if (auto built = shell.create_window(spec); !built) {
            std::fprintf(stderr, "billing window failed: %s\n", built.error().c_str());
            return;
        }
        (void)shell.focus_window(spec.label); // fails only when the window closed meanwhile
        if (auto navigated = shell.navigate(spec.label, request.url); !navigated)
            std::fprintf(stderr, "billing window navigate failed: %s\n", navigated.error().c_str());
    }

    // Appends "<unix seconds>  <address>" to the navigation log. The file has a fixed name in a
    // shared folder, so a link planted there is not followed; failures are ignored.
    void log_navigation(App& app, std::string_view address)
    {
        auto path = nav_log_path();
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return;
        auto line = fmt::format("{}  {}\n", app.clock().wall_seconds(), address);
        (void)!::write(fd, line.data(), line.size()); // best effort: the address log is a diagnostic
        ::close(fd);
    }

} // namespace

std::string loading_page(std::optional<std::string> const& note)
{
    auto trimmed = note ? text::trim(*note) : std::string_view {};
    if (trimmed.empty())
        return "index.html?view=billingload";
    return "index.html?view=billingload&note=" + percent::encode(trimmed, percent::Keep::Unreserved);
}

std::optional<std::string> callback_provider(std::string_view path)
{
    if (!path.starts_with(CALLBACK_PREFIX))
        return std::nullopt;
    return std::string(path.substr(CALLBACK_PREFIX.size()));
}

std::filesystem::path nav_log_path()
{
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    return (error ? std::filesystem::path("/tmp") : folder) / NAV_LOG_NAME;
}

Result<void> open_window(App& app, WindowRequest request)
{
    if (!request.url.starts_with("https://") && !request.url.starts_with("http://"))
        return fail("Unsupported URL.");
    if (auto parsed = workspaces::parse_url_or_error(request.url); !parsed)
        return fail(fmt::format("bad url: {}", parsed.error()));
    if (!app.shell().post_to_main([&app, request = std::move(request)] { build_on_main(app, request); }))
        return fail("the main loop is not running");
    return {};
}

void close_windows(App& app)
{
    (void)app.shell().post_to_main([&app] { close_all_on_main(app); }); // false only when the loop is gone at shutdown
}

void on_navigation(App& app, std::string const& label, shell::NavEvent const& event)
{
    if (!is_connection_window(label))
        return;
    // A load's start and each of its redirects are the navigations; the later stages of a load
    // only finish one of them.
    if (event.kind != shell::NavEventKind::Started && event.kind != shell::NavEventKind::Redirect)
        return;
    // A redirect names no address: the view's own is the one it was sent to.
    bool ask_view = event.kind == shell::NavEventKind::Redirect || event.url.empty();
    auto address = ask_view ? app.shell().webview_url(label).value_or(event.url) : event.url;
    if (address.empty())
        return;
    auto bare = std::string_view(address).substr(0, address.find_first_of("?#"));
    log_navigation(app, bare);
    auto parts = workspaces::parse_url(address);
    if (!parts)
        return;
    if (auto provider = callback_provider(parts->path))
        app.emit("broker-callback-landed", Json(*provider));
}

void register_window_commands(commands::Registry& registry)
{
    registry.add("billing_open_window", [](commands::Call& call) -> Result<Json> {
        WindowRequest request;
        request.url = TV_TRY(call.required<std::string>("url"));
        request.title = TV_TRY(call.required<std::string>("title"));
        request.wide = TV_TRY(call.optional<bool>("wide")).value_or(false);
        request.note = TV_TRY(call.optional<std::string>("note"));
        TV_TRY_VOID(open_window(call.app(), std::move(request)));
        return Json(nullptr);
    });
    registry.add("billing_close_window", [](commands::Call& call) -> Result<Json> {
        close_windows(call.app());
        return Json(nullptr);
    });
}

} // namespace tovelin::windows::broker
