/*
 * Looks up the Calendar that the App holds, keyed by its type.
 */
#include "calendar/calendar.h"

#include "core/app.h"

namespace tovelin::calendar {

Calendar& of(App& app) { return app.state<Calendar>(); }

} // namespace tovelin::calendar
