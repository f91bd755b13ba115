#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "web/web_page_messages.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// The password manager's side of tab pages: the autofill script's messages (a page's login
// fields, fills, submitted passwords, new-password fields) and the commands that fill a page.
// A message counts only when it comes from a frame of the tab's own origin; values reach a page
// only through the program's isolated script world and only while the page still shows the
// origin the credential was chosen for.
namespace tovelin::web::autofill {

// "scan", "scan-parked", "filled", "submit" and "pwgen".
void on_message(App&, PageSource const& source, std::string_view kind, nlohmann::json const& message);

// One line that fills the page in the isolated world: the function ("__tvfill" or
// "__tvfillFocused") runs only while the main frame's origin is `origin`; the origin, user name
// and password go in as JSON strings.
[[nodiscard]] std::string fill_script(std::string_view function, std::string_view origin, std::string_view username,
                                      std::string_view password);

// One line that fills `password` into the password fields around the focused field (or of the
// page): those marked "new-password" when there are any, else every one not marked
// "current-password". The password goes in as a JSON string.
[[nodiscard]] std::string pwgen_script(std::string_view password);

// The setting "password_manager_enabled" (on when the database cannot be read).
[[nodiscard]] bool password_manager_on(App&);

// "autofill_fill_entry", "autofill_fill_active", "pwgen_fill".
void register_commands(commands::Registry& registry);

} // namespace tovelin::web::autofill
