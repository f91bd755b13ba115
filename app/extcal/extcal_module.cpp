/*
 * Hands one command registry to the registration function of each part of the external calendars
 * in turn, from the general commands through sign-in, calendars and consent to reconnecting.
 */
#include "core/commands.h"
#include "extcal/extcal_module.h"

#include "extcal/extcal_calendars.h"
#include "extcal/extcal_consent.h"
#include "extcal/extcal_description.h"
#include "extcal/extcal_disconnect.h"
#include "extcal/extcal_prefs.h"
#include "extcal/extcal_reconnect.h"
#include "extcal/extcal_series.h"
#include "extcal/extcal_signin.h"

namespace tovelin::extcal {

// Holds no state of its own; the registry belongs to the caller.
void register_module(commands::Registry& registry)
{
    extcal::register_commands(registry);
    register_signin_commands(registry);
    register_calendar_commands(registry);
    register_disconnect_commands(registry);
    register_consent_commands(registry);
    register_series_commands(registry);
    register_description_commands(registry);
    register_reconnect_commands(registry);
}

} // namespace tovelin::extcal
