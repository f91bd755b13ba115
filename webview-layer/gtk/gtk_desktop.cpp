/*
 * Connects the shell to the desktop: alerts, file choosers, notifications, opening addresses, the
 * clipboard and the menu bar. An alert blocks its caller in a nested main loop, while a chooser
 * returns at once and answers through a callback. Menu items each become a numbered application
 * action plus shortcuts in one list shared by the windows, and activating one goes through
 * activate_menu_item, which tries the built-in commands before the application's callback. The
 * shell keeps lists of running modal loops and open choosers, so both can be ended from outside.
 */
#include "gtk_shell_impl.h"
#include "gtk_tooltips.h"

#include <fmt/format.h>

#include <future>
#include <utility>

namespace tovelin::gtk {

// One open file chooser. Its record sits in m_open_choosers until either chooser_response_cb or
// cancel_open_choosers takes it out and frees it, so the callback is called at most once.
struct ChooserRun {
    GtkShell* shell;
    GtkFileChooserNative* native;
    std::function<void(std::vector<std::filesystem::path>)> done;
};

namespace {

// Lives on alert_modal's stack, so the signal using it must be disconnected before that function
// returns.
struct AlertRun {
    GMainLoop* loop;
    int answer;
};

void alert_response_cb(GtkDialog*, int response, gpointer data)
{
    auto* run = static_cast<AlertRun*>(data);
    // Button responses are their indexes, from 0 up. GTK's own responses, such as closing the
    // dialog, are negative and leave the preset answer alone.
    if (response >= 0)
        run->answer = response;
    g_main_loop_quit(run->loop);
}

// Collects the chosen paths and ends the chooser. Any response other than accept gives the caller
// an empty list.
void chooser_response_cb(GtkNativeDialog* dialog, int response, gpointer data)
{
    auto* run = static_cast<ChooserRun*>(data);
    std::vector<std::filesystem::path> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
        for (guint i = 0; i < g_list_model_get_n_items(files); ++i) {
            auto* file = G_FILE(g_list_model_get_item(files, i));
            // A file without a local path, such as one on some remote locations, gives null and is
            // left out of the result.
            if (char* path = g_file_get_path(file)) {
                paths.emplace_back(path);
                g_free(path);
            }
            g_object_unref(file);
        }
        g_object_unref(files);
    }
    // Out of the shell's set before it is freed, so cancel_open_choosers cannot meet a dead
    // record.
    run->shell->forget_chooser(run);
    // The callback is taken out and called last, when dialog and record are gone, so it may open
    // another chooser itself.
    auto done = std::move(run->done);
    gtk_native_dialog_destroy(dialog);
    g_object_unref(run->native);
    delete run;
    if (done)
        done(std::move(paths));
}

// Keeps the scheme alone for the log line, so the full address is not carried along.
struct LaunchRun {
    GtkShell* shell;
    std::string scheme;
};

// Reports a failed launch to the log only; open_uri has long returned success by then.
void launch_done_cb(GObject*, GAsyncResult* result, gpointer data)
{
    auto* run = static_cast<LaunchRun*>(data);
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
        // The address itself stays out of the log; its scheme is enough to diagnose.
        run->shell->log(fmt::format("shell: opening a {} address failed: {}", run->scheme, error ? error->message : "unknown error"));
        if (error)
            g_error_free(error);
    }
    delete run;
}

// Ties a menu action to its item id. The signal connection owns it and deletes it when the
// action's handler goes.
struct MenuActivation {
    GtkShell* shell;
    std::string id;
};

} // namespace

// Shows an alert and returns the index of the button pressed. On another thread it posts itself to
// the main thread and blocks until the answer comes, so that thread must not hold anything the
// main thread needs meanwhile.
int GtkShell::alert_modal(shell::AlertSpec const& spec)
{
    if (!is_main_thread()) {
        // Shared, because the posted function may have to be copied and a promise cannot be.
        auto answer = std::make_shared<std::promise<int>>();
        auto future = answer->get_future();
        if (!post_to_main([this, spec, answer] { answer->set_value(alert_modal(spec)); }))
            return 0;
        return future.get();
    }
    GtkMessageType type = spec.level == shell::AlertLevel::Error ? GTK_MESSAGE_ERROR
        : spec.level == shell::AlertLevel::Warning                ? GTK_MESSAGE_WARNING
                                                                   : GTK_MESSAGE_INFO;
    GtkWindow* parent = nullptr;
    if (spec.parent) {
        if (auto* record = find_window(*spec.parent))
            parent = record->window;
    }
    if (!parent)
        parent = gtk_application_get_active_window(m_app);
    withdraw_all_tooltips();
    // The text goes in through "%s", so a percent sign in a title is shown and not read as a
    // format.
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s", spec.title.c_str());
    if (!spec.text.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", spec.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    // With no buttons given, a single OK is shown, and closing the dialog then answers 0. With two
    // buttons, closing answers 1.
    auto buttons = spec.buttons.empty() ? std::vector<std::string> { "OK" } : spec.buttons;
    for (std::size_t i = 0; i < buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);

    // Closing the dialog without a button counts as the last button (the cancel side of two).
    AlertRun run { g_main_loop_new(nullptr, FALSE), static_cast<int>(buttons.size()) - 1 };
    // Checked before the loop starts: a loop entered after the exit request would have nobody left
    // to quit it.
    if (m_exit_requested) {
        // The application is ending: nobody will answer, so take the cancel side at once.
        gtk_window_destroy(GTK_WINDOW(dialog));
        g_main_loop_unref(run.loop);
        return run.answer;
    }
    g_signal_connect(dialog, "response", G_CALLBACK(alert_response_cb), &run);
    gtk_window_present(GTK_WINDOW(dialog));
    // A nested loop: posted work and timers keep running while the user decides. exit() ends it.
    m_modal_loops.push_back(run.loop);
    g_main_loop_run(run.loop);
    // Taken out before the loop is released, so exit cannot quit a loop that no longer exists.
    std::erase(m_modal_loops, run.loop);
    // Before the destroy, so that no late response reaches the record on this stack or its loop.
    g_signal_handlers_disconnect_by_data(dialog, &run);
    gtk_window_destroy(GTK_WINDOW(dialog));
    g_main_loop_unref(run.loop);
    return run.answer;
}

// Opens the native chooser and returns while it is showing. The answer comes later through
// chooser_response_cb, or through cancel_open_choosers with an empty list.
void GtkShell::choose_files(shell::FileChooserSpec const& spec, std::function<void(std::vector<std::filesystem::path>)> done)
{
    GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
    char const* accept = "_Open";
    if (spec.mode == shell::FileChooserSpec::Mode::Save) {
        action = GTK_FILE_CHOOSER_ACTION_SAVE;
        accept = "_Save";
    } else if (spec.mode == shell::FileChooserSpec::Mode::SelectFolder) {
        action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
        accept = "_Select";
    }
    GtkWindow* parent = nullptr;
    if (spec.parent) {
        if (auto* record = find_window(*spec.parent))
            parent = record->window;
    }
    // A dialog without a window of its own would float loose and untitled; it belongs to the
    // window the person is working in.
    if (!parent)
        parent = gtk_application_get_active_window(m_app);
    std::string title = spec.title;
    if (title.empty()) {
        if (spec.mode == shell::FileChooserSpec::Mode::Save)
            title = "Save File";
        else if (spec.mode == shell::FileChooserSpec::Mode::SelectFolder)
            title = "Choose a Folder";
        else
            title = "Open File";
    }
    withdraw_all_tooltips();
    GtkFileChooserNative* native = gtk_file_chooser_native_new(title.c_str(), parent, action, accept, "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_select_multiple(chooser, spec.mode == shell::FileChooserSpec::Mode::OpenMultiple);
    if (spec.initial_folder) {
        GFile* folder = g_file_new_for_path(spec.initial_folder->c_str());
        gtk_file_chooser_set_current_folder(chooser, folder, nullptr);
        g_object_unref(folder);
    }
    // GTK accepts a suggested name only in a saving chooser, so it is ignored in the other modes.
    if (spec.suggested_name && spec.mode == shell::FileChooserSpec::Mode::Save)
        gtk_file_chooser_set_current_name(chooser, spec.suggested_name->c_str());
    for (auto const& [name, patterns] : spec.filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, name.c_str());
        for (auto const& pattern : patterns)
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        gtk_file_chooser_add_filter(chooser, filter);
        g_object_unref(filter);
    }
    // GTK does not own a native dialog the way it owns windows, so the record keeps the reference
    // from creation and whoever ends the chooser drops it.
    auto* run = new ChooserRun { this, native, std::move(done) };
    m_open_choosers.insert(run);
    g_signal_connect(native, "response", G_CALLBACK(chooser_response_cb), run);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
}

// Ends each open chooser as if the person had cancelled it, so that every waiting callback still
// gets an answer.
void GtkShell::cancel_open_choosers()
{
    // The set is emptied first: a callback run below may open a new chooser, which would otherwise
    // change the set during the loop.
    auto open = std::exchange(m_open_choosers, {});
    for (auto* run : open) {
        // Without this, a response during the destroy could run chooser_response_cb and free the
        // record a second time.
        g_signal_handlers_disconnect_by_data(run->native, run);
        auto done = std::move(run->done);
        gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(run->native));
        g_object_unref(run->native);
        delete run;
        if (done)
            done({});
    }
}

// Sends a desktop notification; an empty body is left unset. The views are copied into strings
// because GLib needs null-terminated text.
void GtkShell::notify(std::string_view title, std::string_view body)
{
    GNotification* notification = g_notification_new(std::string(title).c_str());
    if (!body.empty())
        g_notification_set_body(notification, std::string(body).c_str());
    // With a null id, a new notification does not replace an earlier one.
    g_application_send_notification(G_APPLICATION(m_app), nullptr, notification);
    g_object_unref(notification);
}

// Hands an address to the desktop's default application for it. Success means only that the text
// is a valid address and the request was started.
shell::Expected<void> GtkShell::open_uri(std::string_view uri)
{
    std::string text(uri);
    char* scheme = g_uri_parse_scheme(text.c_str());
    // An address must have a scheme, so a bare "example.com/page" is refused here. g_free accepts
    // the null this leaves.
    if (!scheme || !g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr)) {
        g_free(scheme);
        return std::unexpected(std::string("not a valid address"));
    }
    // The record copies the scheme into its own string, so the C string can be freed before the
    // launch finishes.
    auto* run = new LaunchRun { this, scheme };
    g_free(scheme);
    // Asynchronous: the main thread never waits for the opener.
    g_app_info_launch_default_for_uri_async(text.c_str(), nullptr, nullptr, launch_done_cb, run);
    return {};
}

shell::Expected<void> GtkShell::set_clipboard_text(std::string_view text)
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::unexpected(std::string("no display"));
    gdk_clipboard_set_text(gdk_display_get_clipboard(display), std::string(text).c_str());
    return {};
}

// Menu bar.

namespace {

// Passes the item's id on, since the action itself knows only its numbered name.
void menu_action_cb(GSimpleAction*, GVariant*, gpointer data)
{
    auto* activation = static_cast<MenuActivation*>(data);
    activation->shell->activate_menu_item(activation->id);
}

} // namespace

namespace {

// The standard items act on the window and view the user is in; the application never sees them.
bool run_standard_item(GtkApplication* app, std::string_view id)
{
    struct Editing {
        std::string_view id;
        char const* command;
    };
    static constexpr Editing EDITING[] = {
        { "std:undo", WEBKIT_EDITING_COMMAND_UNDO },
        { "std:redo", WEBKIT_EDITING_COMMAND_REDO },
        { "std:cut", WEBKIT_EDITING_COMMAND_CUT },
        { "std:copy", WEBKIT_EDITING_COMMAND_COPY },
        { "std:paste", WEBKIT_EDITING_COMMAND_PASTE },
        { "std:select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL },
    };
    // May be null when no window is active; the commands below then do nothing but still count as
    // handled.
    GtkWindow* window = gtk_application_get_active_window(app);
    for (auto const& editing : EDITING) {
        if (editing.id != id)
            continue;
        // Focus can rest on a widget inside the web view, so the search climbs the parents to the
        // nearest view. With focus outside any view, such as in an entry, the command is dropped.
        GtkWidget* focus = window ? gtk_root_get_focus(GTK_ROOT(window)) : nullptr;
        while (focus && !WEBKIT_IS_WEB_VIEW(focus))
            focus = gtk_widget_get_parent(focus);
        if (focus)
            webkit_web_view_execute_editing_command(WEBKIT_WEB_VIEW(focus), editing.command);
        // True even when nothing could be edited: a known id must not fall through to the
        // application's callback.
        return true;
    }
    if (id == "std:minimize") {
        if (window)
            gtk_window_minimize(window);
        return true;
    }
    if (id == "std:maximize") {
        // One item serves both ways, turning the state off when it is on; fullscreen below works
        // alike.
        if (window && gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else if (window)
            gtk_window_maximize(window);
        return true;
    }
    if (id == "std:fullscreen") {
        if (window && gtk_window_is_fullscreen(window))
            gtk_window_unfullscreen(window);
        else if (window)
            gtk_window_fullscreen(window);
        return true;
    }
    if (id == "std:close-window") {
        // Through the window's own close request, so the application's handlers decide.
        if (window)
            gtk_window_close(window);
        return true;
    }
    // Ids not listed here, including unknown ones starting with "std:", go on to the application.
    return false;
}

} // namespace

// Common end of a menu click and a menu key: the built-in commands first, then the callback given
// to set_menu.
void GtkShell::activate_menu_item(std::string const& id)
{
    if (run_standard_item(m_app, id))
        return;
    if (m_menu_callback) {
        // Run from a copy: the callback may call set_menu, which replaces m_menu_callback and
        // would destroy the function while it runs.
        auto callback = m_menu_callback;
        callback(id);
    }
}

// Replaces the whole menu. The old actions, keys and shortcuts go first, then the new bar is built
// apart and put in place only when every item was accepted. A repeated id stops the build with an
// error.
shell::Expected<void> GtkShell::set_menu(std::vector<shell::MenuItem> const& menus, std::function<void(std::string const& id)> on_activate)
{
    for (auto& entry : m_menu_actions) {
        // The action map knows the name without its "app." prefix, four characters long:
        // "app.tv-menu-3" is removed as "tv-menu-3".
        g_action_map_remove_action(G_ACTION_MAP(m_app), entry.action_name.substr(4).c_str());
        char const* none[] = { nullptr };
        gtk_application_set_accels_for_action(m_app, entry.action_name.c_str(), none);
    }
    m_menu_actions.clear();
    // Windows' shortcut controllers watch this list, so it is emptied and refilled, never
    // replaced.
    g_list_store_remove_all(m_shortcuts.get());
    m_menu_callback = std::move(on_activate);

    auto bar = GObjectPtr<GMenu>::adopt(g_menu_new());
    // A std::function, because the lambda calls itself for submenus and needs a name for that.
    std::function<shell::Expected<void>(GMenu*, std::vector<shell::MenuItem> const&)> fill;
    fill = [&](GMenu* menu, std::vector<shell::MenuItem> const& items) -> shell::Expected<void> {
        // Separators split a menu into sections.
        GMenu* section = g_menu_new();
        // Closes the current section and starts a fresh one. Items A, B, separator, C give the
        // sections A B and C; a leading, trailing or doubled separator adds no empty section.
        auto flush = [&] {
            if (g_menu_model_get_n_items(G_MENU_MODEL(section)) > 0)
                g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
            g_object_unref(section);
            section = g_menu_new();
        };
        for (auto const& item : items) {
            // An item with neither id nor children is a separator. One with children is a submenu,
            // and its own id is not used.
            if (item.id.empty() && item.children.empty()) {
                flush();
                continue;
            }
            if (!item.children.empty()) {
                GMenu* submenu = g_menu_new();
                // Depth first, so numbering and the duplicate check cover the whole menu, not just
                // one level.
                auto filled = fill(submenu, item.children);
                if (!filled) {
                    g_object_unref(submenu);
                    g_object_unref(section);
                    return filled;
                }
                g_menu_append_submenu(section, item.title.c_str(), G_MENU_MODEL(submenu));
                g_object_unref(submenu);
                continue;
            }
            // Ids must be unique because enabling an item and changing its keys both look it up by
            // id.
            for (auto const& existing : m_menu_actions) {
                if (existing.id == item.id) {
                    g_object_unref(section);
                    return std::unexpected(fmt::format("menu item id {} is used twice", item.id));
                }
            }
            // Item ids are free text; action names are not, so each item gets a numbered action.
            auto name = fmt::format("tv-menu-{}", m_menu_actions.size());
            // The number is the count of items so far: the first is "tv-menu-0", the next
            // "tv-menu-1", across all submenus.
            MenuAction entry;
            entry.id = item.id;
            entry.action = GObjectPtr<GSimpleAction>::adopt(g_simple_action_new(name.c_str(), nullptr));
            entry.action_name = "app." + name;
            g_simple_action_set_enabled(entry.action.get(), item.enabled);
            g_signal_connect_data(entry.action.get(), "activate", G_CALLBACK(menu_action_cb), new MenuActivation { this, item.id },
                [](gpointer p, GClosure*) { delete static_cast<MenuActivation*>(p); }, GConnectFlags(0));
            g_action_map_add_action(G_ACTION_MAP(m_app), G_ACTION(entry.action.get()));
            // Starts with a trigger that never fires, so each item has a place in the list even
            // without a key. The never trigger is a shared object and gtk_shortcut_new takes over
            // a reference, hence the added one.
            entry.shortcut = GObjectPtr<GtkShortcut>::adopt(
                gtk_shortcut_new(g_object_ref(gtk_never_trigger_get()), gtk_named_action_new(entry.action_name.c_str())));
            g_list_store_append(m_shortcuts.get(), entry.shortcut.get());
            g_menu_append(section, item.title.c_str(), entry.action_name.c_str());
            for (auto const& more : item.more_accelerators) {
                // An extra accelerator that cannot be parsed is logged and skipped; the item
                // itself stays. Each valid one gets a shortcut of its own.
                GtkShortcutTrigger* trigger = gtk_shortcut_trigger_parse_string(more.c_str());
                if (!trigger) {
                    log(fmt::format("shell: menu item {}: accelerator not understood: {}", item.id, more));
                    continue;
                }
                auto extra = GObjectPtr<GtkShortcut>::adopt(gtk_shortcut_new(trigger, gtk_named_action_new(entry.action_name.c_str())));
                g_list_store_append(m_shortcuts.get(), extra.get());
                entry.more_accelerators.push_back(more);
            }
            // Stored before the keys are set, since set_menu_item_accelerator finds the item in
            // this list.
            m_menu_actions.push_back(std::move(entry));
            // Also called with no main accelerator when there are extra ones, so that those too
            // are registered for the label.
            if (item.accelerator || !item.more_accelerators.empty())
                set_menu_item_accelerator(item.id, item.accelerator);
        }
        flush();
        g_object_unref(section);
        return {};
    };
    for (auto const& top : menus) {
        GMenu* submenu = g_menu_new();
        auto filled = fill(submenu, top.children);
        if (!filled) {
            g_object_unref(submenu);
            return filled;
        }
        g_menu_append_submenu(bar.get(), top.title.c_str(), G_MENU_MODEL(submenu));
        g_object_unref(submenu);
    }
    // The first menu becomes the application's bar. Later ones are poured into that same model.
    if (!m_menubar) {
        m_menubar = std::move(bar);
        gtk_application_set_menubar(m_app, G_MENU_MODEL(m_menubar.get()));
    } else {
        // Windows hold the application's bar model itself: refilling it updates every window.
        g_menu_remove_all(m_menubar.get());
        // A menu item made from a model keeps its links, so submenus come over with their titles.
        for (int i = 0; i < g_menu_model_get_n_items(G_MENU_MODEL(bar.get())); ++i) {
            GMenuItem* item = g_menu_item_new_from_model(G_MENU_MODEL(bar.get()), i);
            g_menu_append_item(m_menubar.get(), item);
            g_object_unref(item);
        }
    }
    // Only windows created with a menu bar show it; the others still react to the menu's keys if
    // the shortcuts are installed on them.
    for (auto const& [label, record] : m_windows) {
        if (!record->destroyed && record->menu_bar)
            gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(record->window), TRUE);
    }
    // A window realized while the application had no bar (the home window, made before start-up
    // installs the menu) keeps an empty copy: GTK takes the application's bar into a window only
    // at realize and when the desktop's "shell shows the menu bar" setting is announced. Announce
    // it (its value unchanged), so every window already shown takes the bar now.
    if (auto* settings = gtk_settings_get_default())
        g_object_notify(G_OBJECT(settings), "gtk-shell-shows-menubar");
    return {};
}

// Works on the action, so the menu entry and the item's keys are switched together. An unknown id
// does nothing.
void GtkShell::set_menu_item_enabled(std::string_view id, bool enabled)
{
    for (auto& entry : m_menu_actions) {
        if (entry.id == id)
            g_simple_action_set_enabled(entry.action.get(), enabled);
    }
}

// Changes an item's main key, or removes it when none is given. The extra keys have their own
// shortcuts and stay as they are. An unknown id does nothing.
void GtkShell::set_menu_item_accelerator(std::string_view id, std::optional<std::string> accelerator)
{
    for (auto& entry : m_menu_actions) {
        if (entry.id != id)
            continue;
        if (accelerator) {
            guint key = 0;
            GdkModifierType mods {};
            // Checked before anything is stored, so text that cannot be parsed leaves the item's
            // present key working.
            if (!gtk_accelerator_parse(accelerator->c_str(), &key, &mods)) {
                log(fmt::format("shell: menu item {}: accelerator not understood: {}", entry.id, *accelerator));
                return;
            }
        }
        entry.accelerator = std::move(accelerator);
        // The label the menu shows (the application's table also binds the key, in the same
        // capture phase; whichever runs first handles it, once).
        std::vector<char const*> accels;
        // The main key goes first and the extra ones follow: Ctrl+T with an extra Ctrl+N gives
        // those two and then the null that ends the array. The pointers lead into the entry's own
        // strings, which outlive the call.
        if (entry.accelerator)
            accels.push_back(entry.accelerator->c_str());
        for (auto const& more : entry.more_accelerators)
            accels.push_back(more.c_str());
        accels.push_back(nullptr);
        gtk_application_set_accels_for_action(m_app, entry.action_name.c_str(), accels.data());
        // The key itself: the item's shortcut keeps its place in the windows' capture-phase list;
        // only its trigger changes.
        GtkShortcutTrigger* trigger = entry.accelerator ? gtk_shortcut_trigger_parse_string(entry.accelerator->c_str()) : nullptr;
        // The shortcut takes over the trigger's reference. A newly parsed trigger brings its own,
        // while the shared never trigger needs one added.
        gtk_shortcut_set_trigger(entry.shortcut.get(), trigger ? trigger : g_object_ref(gtk_never_trigger_get()));
        return;
    }
}

// Gives a window the menu's keys. The controller reads the shared list live, so a window set up
// once also follows later menus and key changes.
void GtkShell::install_window_shortcuts(GtkWindow* window)
{
    // Capture phase at the window: the menu's keys are seen before the focused web page gets them.
    GtkEventController* controller = gtk_shortcut_controller_new_for_model(G_LIST_MODEL(m_shortcuts.get()));
    gtk_event_controller_set_propagation_phase(controller, GTK_PHASE_CAPTURE);
    // Local scope limits the shortcuts to events passing through this window.
    gtk_shortcut_controller_set_scope(GTK_SHORTCUT_CONTROLLER(controller), GTK_SHORTCUT_SCOPE_LOCAL);
    // The window takes ownership of the controller, so there is nothing to release here.
    gtk_widget_add_controller(GTK_WIDGET(window), controller);
}

} // namespace tovelin::gtk
