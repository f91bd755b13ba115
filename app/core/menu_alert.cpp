/*
 * Copies the title and text into an alert description with strings of its own, then hands that to
 * the App's shell to show.
 */
#include "core/menu_alert.h"

#include "core/app.h"

namespace tovelin::menu {

void info_alert(App& app, std::string_view title, std::string_view text)
{
    auto& shell = app.shell();
    if (!shell.is_main_thread())
        return;
    shell::AlertSpec spec;
    spec.title = std::string(title);
    spec.text = std::string(text);
    spec.level = shell::AlertLevel::Info;
    spec.buttons = { "OK" };
    shell.alert_modal(spec);
}

} // namespace tovelin::menu
