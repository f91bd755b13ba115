#include "gtk_shell.h"

#include "gtk_bridge.h"
#include "gtk_canvas.h"
#include "gtk_position.h"
#include "gtk_shell_impl.h"
#include "gtk_title.h"

#include <fmt/format.h>
#include <glib-unix.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace tovelin::gtk {

namespace {

constexpr char const* WINDOW_CSS = ".tv-window { background-color: #f4f4f9; }\n"
                                   ".tv-window.tv-dark { background-color: #121128; }\n";

shell::Expected<void> fail(std::string message)
{
    return std::unexpected(std::move(message));
}

void activate_cb(GApplication*, gpointer data)
{
    auto* pair = static_cast<std::pair<GtkShell*, shell::SetupStep const*>*>(data);
    pair->first->on_activate(*pair->second);
}

gboolean close_request_cb(GtkWindow*, gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    auto decision = record->shell->fire_window_event(*record, shell::WindowEventKind::CloseRequested);
    return decision == shell::CloseDecision::Prevent ? TRUE : FALSE;
}

void destroy_cb(GtkWidget*, gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    record->shell->forget_window(*record);
}

void is_active_cb(GObject* object, GParamSpec*, gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    bool active = gtk_window_is_active(GTK_WINDOW(object));
    record->shell->fire_window_event(*record, active ? shell::WindowEventKind::Focused : shell::WindowEventKind::Unfocused);
}

void surface_state_cb(GObject* object, GParamSpec*, gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    auto state = gdk_toplevel_get_state(GDK_TOPLEVEL(object));
    bool minimized = (state & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
    auto* known = static_cast<int*>(g_object_get_data(G_OBJECT(record->window), "tv-minimized"));
    int previous = known ? *known : 0;
    if (minimized == static_cast<bool>(previous))
        return;
    if (known)
        *known = minimized;
    record->shell->fire_window_event(*record, minimized ? shell::WindowEventKind::Minimized : shell::WindowEventKind::Restored);
}

void realize_cb(GtkWidget* widget, gpointer data)
{
    // After the window's own realize, which made its renderer.
    static_cast<WindowRecord*>(data)->shell->renderer_in_use(widget);
    auto* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (surface && GDK_IS_TOPLEVEL(surface))
        g_signal_connect(surface, "notify::state", G_CALLBACK(surface_state_cb), data);
}

void unrealize_cb(GtkWidget* widget, gpointer data)
{
    if (auto* surface = gtk_native_get_surface(GTK_NATIVE(widget)))
        g_signal_handlers_disconnect_by_data(surface, data);
}

struct ResizeNotice {
    GtkShell* shell;
    std::shared_ptr<std::atomic<bool>> alive;
    std::string label;
    int width;
    int height;
};

void canvas_resized_cb(GtkWidget*, int width, int height, gpointer data)
{
    auto* record = static_cast<WindowRecord*>(data);
    // Handlers may move views, which must not happen inside an allocation; tell them afterwards.
    auto* notice = new ResizeNotice { record->shell, record->shell->alive_token(), record->label, width, height };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer raw) -> gboolean {
            auto* n = static_cast<ResizeNotice*>(raw);
            if (n->alive->load())
                n->shell->window_resized(n->label, n->width, n->height);
            return G_SOURCE_REMOVE;
        },
        notice, [](gpointer raw) { delete static_cast<ResizeNotice*>(raw); });
}

gboolean sigterm_cb(gpointer data)
{
    static_cast<GtkShell*>(data)->exit(0);
    return G_SOURCE_REMOVE;
}

std::filesystem::path default_data_dir(std::string const& app_id)
{
    return std::filesystem::path(g_get_user_data_dir()) / app_id;
}

std::string program_path()
{
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("/proc/self/exe") : path.string();
}

} // namespace

GtkShell::GtkShell(GtkApplication* app, RunOptions options, std::vector<std::string> arguments)
    : m_app(app)
    , m_options(std::move(options))
    , m_arguments(std::move(arguments))
    , m_program_path(program_path())
    , m_main_thread(std::this_thread::get_id())
{
    if (m_options.data_dir.empty())
        m_options.data_dir = default_data_dir(m_options.app_id);
    char const* smoke = std::getenv("TOVELIN_SMOKE");
    m_smoke = smoke && std::string_view(smoke) == "1";
}

GtkShell::~GtkShell() = default;

void GtkShell::log(std::string const& line) const
{
    if (m_options.log)
        m_options.log(line);
    else
        std::fprintf(stderr, "%s\n", line.c_str());
}

void GtkShell::trace(std::string_view phase) const
{
    log(fmt::format("trace: {} (monotonic {:.3f})", phase, static_cast<double>(g_get_monotonic_time()) / 1000.0));
}

void GtkShell::on_activate(shell::SetupStep const& setup)
{
    if (m_started) {
        // A second launch: bring the home window forward; errors are of no interest here.
        if (auto* main = find_window("main")) {
            gtk_widget_set_visible(GTK_WIDGET(main->window), TRUE);
            gtk_window_unminimize(main->window);
            gtk_window_present(main->window);
        }
        return;
    }
    m_started = true;
    trace("shell activated");
    // The application lives until exit() is called or its last window is gone, not merely while
    // a window exists (start-up may run before any window is shown).
    g_application_hold(G_APPLICATION(m_app));

    m_css = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(m_css.get(), WINDOW_CSS, -1);
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(m_css.get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    m_shortcuts = GObjectPtr<GListStore>::adopt(g_list_store_new(GTK_TYPE_SHORTCUT));
    setup_web_context();
    trace("web context made");
    if (m_smoke)
        g_unix_signal_add(SIGTERM, sigterm_cb, this);

    if (!m_options.main_window.label.empty()) {
        // Made unshown, so that its view has asked for its page (WebKit starts the page's web
        // process then, and that start is the longest step of a launch) before the renderer is
        // chosen: the question about the display's GL overlaps that start instead of coming
        // before it, and the processes WebKit starts see the environment as the user left it.
        auto spec = m_options.main_window;
        spec.visible = false;
        if (auto created = create_window(spec); !created) {
            log("shell: cannot create the window " + spec.label + ": " + created.error());
            exit(1);
            return;
        }
        choose_window_renderer();
        if (m_options.main_window.visible)
            gtk_window_present(find_window(spec.label)->window);
    } else {
        choose_window_renderer();
    }
    trace("home window made");
    if (m_options.driver)
        m_driver = m_options.driver(*this, *this);
    if (setup) {
        auto result = setup(*this);
        trace("set-up done");
        if (!result) {
            log("PANIC: setup failed: " + result.error());
            exit(1);
            return;
        }
    }
    m_ipc_ready = true;
    auto held = std::move(m_held_until_setup);
    m_held_until_setup.clear();
    if (m_exit_requested)
        return;
    for (auto& fn : held)
        fn();
}

void GtkShell::tear_down()
{
    m_loop_alive = false;
    m_posts_alive->store(false);
    cancel_open_choosers();
    m_driver.reset();
    m_driven_observer = nullptr;
    std::vector<GtkWindow*> windows;
    // Popup windows first, while this shell still keeps their labels.
    for (auto& [label, popup] : m_popups) {
        if (popup->window)
            windows.push_back(popup->window);
    }
    for (auto& [label, record] : m_windows)
        windows.push_back(record->window);
    for (auto* window : windows)
        gtk_window_destroy(window);
    // A popup view the engine still holds outlives this shell: it no longer reaches it.
    for (auto& [label, popup] : m_popups)
        popup->shell = nullptr;
    m_popups.clear();
    m_views.clear();
    m_windows.clear();
    drop_spare_page();
    m_folder_sessions.clear();
    m_app_session.reset();
    m_web_context.reset();
}

// Windows.

WindowRecord* GtkShell::find_window(std::string_view label) const
{
    auto it = m_windows.find(label);
    return it == m_windows.end() || it->second->destroyed ? nullptr : it->second.get();
}

shell::Expected<WindowRecord*> GtkShell::require_window(std::string_view label) const
{
    if (auto* record = find_window(label))
        return record;
    return std::unexpected(fmt::format("window not found: {}", label));
}

shell::Expected<void> GtkShell::create_window(shell::WindowSpec const& spec)
{
    if (spec.label.empty())
        return fail("a window needs a label");
    if (m_windows.contains(spec.label))
        return fail(fmt::format("a window labelled {} already exists", spec.label));
    GtkWindow* parent = nullptr;
    if (spec.parent) {
        auto found = m_windows.find(*spec.parent);
        if (found == m_windows.end() || found->second->destroyed)
            return fail(fmt::format("no window labelled {}", *spec.parent));
        parent = found->second->window;
    }

    auto record = std::make_unique<WindowRecord>();
    record->shell = this;
    record->label = spec.label;
    record->window = GTK_WINDOW(gtk_application_window_new(m_app));
    record->menu_bar = spec.menu_bar;
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(record->window), m_menubar && spec.menu_bar ? TRUE : FALSE);
    gtk_window_set_title(record->window, shown_title(spec.title).c_str());
    gtk_window_set_default_size(record->window, spec.width, spec.height);
    gtk_window_set_decorated(record->window, spec.decorations);
    if (parent)
        gtk_window_set_transient_for(record->window, parent);
    gtk_widget_add_css_class(GTK_WIDGET(record->window), "tv-window");
    if (spec.dark_background)
        gtk_widget_add_css_class(GTK_WIDGET(record->window), "tv-dark");

    record->canvas = canvas::create();
    // The canvas asks for no size, so the window's minimum is exactly this request.
    gtk_widget_set_size_request(record->canvas, spec.min_width, spec.min_height);
    gtk_window_set_child(record->window, record->canvas);
    canvas::set_resized_callback(record->canvas, canvas_resized_cb, record.get());
    install_window_shortcuts(record->window);

    g_signal_connect(record->window, "close-request", G_CALLBACK(close_request_cb), record.get());
    g_signal_connect(record->window, "destroy", G_CALLBACK(destroy_cb), record.get());
    g_signal_connect(record->window, "notify::is-active", G_CALLBACK(is_active_cb), record.get());
    g_signal_connect(record->window, "realize", G_CALLBACK(realize_cb), record.get());
    g_signal_connect(record->window, "unrealize", G_CALLBACK(unrealize_cb), record.get());
    g_object_set_data_full(G_OBJECT(record->window), "tv-minimized", new int(0), [](gpointer p) { delete static_cast<int*>(p); });

    if (auto pending = m_pending_handlers.find(spec.label); pending != m_pending_handlers.end()) {
        record->handler = std::move(pending->second);
        m_pending_handlers.erase(pending);
    }
    auto* raw = record.get();
    m_windows.emplace(spec.label, std::move(record));

    if (spec.app_page) {
        shell::WebViewSpec view;
        view.label = spec.label;
        view.window = spec.label;
        view.kind = shell::ViewKind::App;
        view.url = *spec.app_page;
        view.bounds = { 0, 0, spec.width, spec.height };
        view.dark_background = spec.dark_background;
        view.report_navigation = spec.report_navigation;
        view.own_process = spec.own_process;
        if (auto created = create_view(view, true); !created) {
            gtk_window_destroy(raw->window);
            return created;
        }
    }
    if (spec.maximized)
        gtk_window_maximize(raw->window);
    position::place_when_mapped(raw->window, spec.x, spec.y);
    if (spec.visible)
        gtk_window_present(raw->window);
    return {};
}

void GtkShell::forget_window(WindowRecord& record)
{
    if (record.destroyed)
        return;
    record.destroyed = true;
    // The window's views go with it.
    std::vector<ViewRecord*> inside;
    for (auto& [label, view] : m_views) {
        if (view->window == record.label)
            inside.push_back(view.get());
    }
    for (auto* view : inside)
        forget_view(*view);
    g_signal_handlers_disconnect_by_data(record.window, &record);
    fire_window_event(record, shell::WindowEventKind::Destroyed);
    std::string label = record.label;
    // The record may be referenced by a running signal emission; drop it on the next turn.
    auto node = m_windows.extract(label);
    if (!node.empty()) {
        auto* owned = node.mapped().release();
        g_idle_add_full(
            G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, owned,
            [](gpointer p) { delete static_cast<WindowRecord*>(p); });
    }
    // The application ends the process itself (the quit grace pushes unsent time after the home
    // window is gone), so an empty screen is not a reason to stop.
    if (m_loop_alive && m_windows.empty() && !m_exit_requested)
        log("shell: the last window closed");
}

bool GtkShell::has_window(std::string_view label) const
{
    return find_window(label) != nullptr || popup_window(label) != nullptr;
}

std::vector<std::string> GtkShell::window_labels() const
{
    std::vector<std::string> labels;
    for (auto const& [label, record] : m_windows) {
        if (!record->destroyed)
            labels.push_back(label);
    }
    return labels;
}

shell::Expected<void> GtkShell::close_window(std::string_view label)
{
    if (auto* popup = popup_window(label)) {
        gtk_window_close(popup);
        return {};
    }
    auto* record = TV_SHELL_TRY(require_window(label));
    gtk_window_close(record->window);
    return {};
}

void GtkShell::window_resized(std::string const& label, int width, int height)
{
    auto* record = find_window(label);
    if (!record)
        return;
    fire_window_event(*record, shell::WindowEventKind::Resized, { 0, 0, width, height });
}

shell::CloseDecision GtkShell::fire_window_event(WindowRecord& record, shell::WindowEventKind kind, shell::Rect bounds)
{
    if (!record.handler)
        return shell::CloseDecision::Allow;
    // Copy: the handler may replace itself.
    auto handler = record.handler;
    return handler(shell::WindowEvent { kind, record.label, bounds });
}

shell::Expected<void> GtkShell::destroy_window(std::string_view label)
{
    auto* record = TV_SHELL_TRY(require_window(label));
    gtk_window_destroy(record->window);
    return {};
}

shell::Expected<void> GtkShell::show_window(std::string_view label)
{
    auto* record = TV_SHELL_TRY(require_window(label));
    gtk_widget_set_visible(GTK_WIDGET(record->window), TRUE);
    return {};
}

shell::Expected<void> GtkShell::hide_window(std::string_view label)
{
    auto* record = TV_SHELL_TRY(require_window(label));
    gtk_widget_set_visible(GTK_WIDGET(record->window), FALSE);
    return {};
}

shell::Expected<void> GtkShell::unminimize_window(std::string_view label)
{
    auto* record = TV_SHELL_TRY(require_window(label));
    gtk_window_unminimize(record->window);
    return {};
}

shell::Expected<void> GtkShell::unmaximize_window(std::string_view label)
{
    auto* record = TV_SHELL_TRY(require_window(label));
    gtk_window_unmaximize(record->window);
    return {};
}

shell::Expected<void> GtkShell::set_window_position(std::string_view label, int x, int y)
{
    auto* record = TV_SHELL_TRY(require_window(label));
    if (!position::move(record->window, x, y))
        return fail("the windowing system does not let programs place windows");
    return {};
}

shell::Expected<void> GtkShell::focus_window(std::string_view label)
{
    auto* record = TV_SHELL_TRY(require_window(label));
    gtk_window_present(record->window);
    return {};
}

shell::Expected<void> GtkShell::set_window_title(std::string_view label, std::string_view title)
{
    if (auto* popup = popup_window(label)) {
        gtk_window_set_title(popup, shown_title(title).c_str());
        return {};
    }
    auto* record = TV_SHELL_TRY(require_window(label));
    gtk_window_set_title(record->window, shown_title(title).c_str());
    return {};
}

shell::Expected<void> GtkShell::set_window_bounds(std::string_view label, shell::Rect bounds)
{
    auto* record = TV_SHELL_TRY(require_window(label));
    if (bounds.width <= 0 || bounds.height <= 0)
        return fail("window size must be positive");
    // The position is set with set_window_position; here only the size. A window on screen no
    // longer follows its default size, so X11 resizes it directly.
    gtk_window_set_default_size(record->window, bounds.width, bounds.height);
    (void)position::resize(record->window, bounds.width, bounds.height); // X11 only; elsewhere the default size above is the request
    return {};
}

shell::Expected<shell::Rect> GtkShell::window_bounds(std::string_view label) const
{
    auto* record = TV_SHELL_TRY(require_window(label));
    shell::Rect rect;
    if (gtk_widget_get_realized(GTK_WIDGET(record->window))) {
        rect.width = gtk_widget_get_width(GTK_WIDGET(record->window));
        rect.height = gtk_widget_get_height(GTK_WIDGET(record->window));
    } else {
        gtk_window_get_default_size(record->window, &rect.width, &rect.height);
    }
    if (auto at = position::read(record->window)) {
        rect.x = at->first;
        rect.y = at->second;
    }
    return rect;
}

int GtkShell::window_content_top(std::string_view label) const
{
    auto* record = find_window(label);
    if (!record || !record->canvas)
        return 0;
    graphene_point_t const origin = GRAPHENE_POINT_INIT(0.0f, 0.0f);
    graphene_point_t at;
    if (!gtk_widget_compute_point(record->canvas, GTK_WIDGET(record->window), &origin, &at))
        return 0; // not laid out yet
    return std::max(0, static_cast<int>(std::lround(at.y)));
}

bool GtkShell::is_window_focused(std::string_view label) const
{
    auto* record = find_window(label);
    return record && gtk_window_is_active(record->window);
}

bool GtkShell::is_window_visible(std::string_view label) const
{
    auto* record = find_window(label);
    return record && gtk_widget_get_visible(GTK_WIDGET(record->window));
}

bool GtkShell::is_window_maximized(std::string_view label) const
{
    auto* record = find_window(label);
    return record && gtk_window_is_maximized(record->window);
}

shell::Expected<void> GtkShell::set_window_fullscreen(std::string_view label, bool fullscreen)
{
    auto* record = TV_SHELL_TRY(require_window(label));
    if (fullscreen)
        gtk_window_fullscreen(record->window);
    else
        gtk_window_unfullscreen(record->window);
    return {};
}

shell::Expected<bool> GtkShell::is_window_fullscreen(std::string_view label) const
{
    auto* record = TV_SHELL_TRY(require_window(label));
    return static_cast<bool>(gtk_window_is_fullscreen(record->window));
}

shell::Expected<void> GtkShell::set_window_dark(std::string_view label, bool dark)
{
    auto* record = TV_SHELL_TRY(require_window(label));
    if (dark)
        gtk_widget_add_css_class(GTK_WIDGET(record->window), "tv-dark");
    else
        gtk_widget_remove_css_class(GTK_WIDGET(record->window), "tv-dark");
    // The application's own views follow, so nothing light flashes behind a dark page while it
    // reloads; tab views keep what they were built with (web pages rely on their default).
    for (auto const& [view_label, view] : m_views) {
        if (view->window == record->label && view->kind == shell::ViewKind::App)
            set_view_background(*view, dark);
    }
    return {};
}

std::uintptr_t GtkShell::native_handle(std::string_view label) const
{
    auto* record = find_window(label);
    return record ? reinterpret_cast<std::uintptr_t>(record->window) : 0;
}

void GtkShell::set_window_event_handler(std::string_view label, shell::WindowEventHandler handler)
{
    if (auto* record = find_window(label)) {
        record->handler = std::move(handler);
        return;
    }
    // A handler set before its window exists waits for it.
    m_pending_handlers.insert_or_assign(std::string(label), std::move(handler));
}

// Threads.

bool GtkShell::post_to_main(std::function<void()> fn)
{
    if (!m_loop_alive.load() || !fn)
        return false;
    auto* boxed = new std::function<void()>([alive = m_posts_alive, fn = std::move(fn)] {
        if (alive->load())
            fn();
    });
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
}

bool GtkShell::is_main_thread() const
{
    return std::this_thread::get_id() == m_main_thread;
}

// Lifecycle.

void GtkShell::exit(int status)
{
    m_exit_status = status;
    m_exit_requested = true;
    auto* app = m_app;
    auto quit = [this, app] {
        // A modal alert runs a nested loop that would keep the application from ending.
        for (auto* loop : m_modal_loops)
            g_main_loop_quit(loop);
        g_application_release(G_APPLICATION(app));
        g_application_quit(G_APPLICATION(app));
    };
    if (is_main_thread()) {
        if (m_started && !m_quit_sent) {
            m_quit_sent = true;
            quit();
        }
        return;
    }
    post_to_main([this, quit] {
        if (!m_quit_sent) {
            m_quit_sent = true;
            quit();
        }
    });
}

void GtkShell::restart()
{
    log("shell: restarting");
    std::vector<char*> argv;
    for (auto& argument : m_arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Give the application name back and wait for the bus to confirm, so the new image becomes
    // the primary instance instead of finding the name still taken.
    if (auto* connection = g_application_get_dbus_connection(G_APPLICATION(m_app))) {
        GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", m_options.app_id.c_str()), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (reply)
            g_variant_unref(reply);
    }
    // The path recorded at start: after an update swapped the program folder it names the new
    // build, while /proc/self/exe would still name the replaced one.
    execv(m_program_path.c_str(), argv.data());
    log(fmt::format("shell: restart failed: {}", g_strerror(errno)));
}

namespace {

// The arguments the process was started with, for restart(): the caller may have taken its own
// options (such as the data folder) out of argv before handing it over.
std::vector<std::string> process_arguments(int argc, char** argv)
{
    std::vector<std::string> arguments;
    gchar* contents = nullptr;
    gsize length = 0;
    if (g_file_get_contents("/proc/self/cmdline", &contents, &length, nullptr)) {
        std::string_view all(contents, length);
        while (!all.empty()) {
            auto end = all.find('\0');
            arguments.emplace_back(all.substr(0, end));
            if (end == std::string_view::npos)
                break;
            all.remove_prefix(end + 1);
        }
        g_free(contents);
    }
    if (arguments.empty())
        arguments.assign(argv, argv + argc);
    return arguments;
}

} // namespace

int run(int argc, char** argv, RunOptions const& options, shell::SetupStep setup)
{
    std::vector<std::string> arguments = process_arguments(argc, argv);
    GtkApplication* app = gtk_application_new(options.app_id.c_str(), options.unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE);
    // The windows carry the installed icon (named after the application id) and X11's WM_CLASS
    // names the application, so that a launcher matches the windows to the desktop entry.
    g_set_prgname(options.app_id.c_str());
    g_set_application_name("Tovelin");
    gtk_window_set_default_icon_name(options.app_id.c_str());
    int status = 0;
    {
        GtkShell shell(app, options, arguments);
        std::pair<GtkShell*, shell::SetupStep const*> context { &shell, &setup };
        g_signal_connect(app, "activate", G_CALLBACK(activate_cb), &context);
        // Our own arguments were read by the caller; GApplication sees only the program name, so a
        // second launch forwards a plain activation and never parses them.
        char* program[] = { argv[0], nullptr };
        status = g_application_run(G_APPLICATION(app), 1, program);
        g_signal_handlers_disconnect_by_data(app, &context);
        shell.end_loop();
        shell.cancel_open_choosers();
        if (options.before_teardown)
            options.before_teardown();
        shell.tear_down();
        if (shell.exit_requested())
            status = shell.exit_status();
    }
    g_object_unref(app);
    return status;
}

} // namespace tovelin::gtk
