#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"

#include <string>

// The e-mail that tells the user a calendar link has needed reconnecting for two days.
namespace tovelin::extcal {

// Asks the product's server for the mail when it is due: the link has been in "needs_reauth" for
// 48 hours, this episode had no accepted mail yet, and the last attempt is a day old. True when
// the server accepted the request. Takes the database guard itself, never across the request.
[[nodiscard]] Result<bool> reconnect_mail(App&, std::string const& workspace_id);

// "extcal_reconnect_mail".
void register_reconnect_commands(commands::Registry& registry);

} // namespace tovelin::extcal
