#include "gtk_shell_impl.h"

#include <fmt/format.h>

// The shell as a test driver sees it: calls made as a view, close requests as the window system
// raises them, and every event the application emits.
namespace tovelin::gtk {

void GtkShell::set_driven_observer(std::function<void(shell::DrivenEvent const&)> observer)
{
    m_driven_observer = std::move(observer);
}

void GtkShell::driven_invoke(std::string_view from, std::string_view command, std::string_view args_json,
    std::function<void(bool ok, std::string json_or_error)> respond)
{
    auto shared = std::make_shared<std::function<void(bool, std::string)>>(std::move(respond));
    // Answers reach the driver on the main thread, as they reach a page.
    auto deliver = [this, shared](bool ok, std::string text) {
        if (is_main_thread()) {
            (*shared)(ok, std::move(text));
            return;
        }
        post_to_main([shared, ok, text = std::move(text)]() mutable { (*shared)(ok, std::move(text)); });
    };
    auto not_found = fmt::format("Command {} not found", command);
    bool handled = false;
    if (!command.starts_with("plugin:") && m_command_handler) {
        shell::Invocation invocation { std::string(command), std::string(args_json), std::string(from), deliver };
        handled = m_command_handler(std::move(invocation));
    }
    if (!handled)
        deliver(false, not_found);
}

shell::CloseDecision GtkShell::driven_close_request(std::string_view label)
{
    auto* record = find_window(label);
    if (!record || record->destroyed)
        return shell::CloseDecision::Allow;
    auto decision = fire_window_event(*record, shell::WindowEventKind::CloseRequested);
    // What GTK does when no close-request handler stops it.
    if (decision == shell::CloseDecision::Allow) {
        if (auto* still = find_window(label); still && !still->destroyed)
            gtk_window_destroy(still->window);
    }
    return decision;
}

void GtkShell::driven_page_emit(std::string_view from, std::string_view event, std::string_view payload_json)
{
    emit_from(from, event, payload_json);
}

} // namespace tovelin::gtk
