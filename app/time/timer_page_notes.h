#pragma once

#include "web/web.h"

// A page's note for the running time entry, as the web subsystem hands it to the timer.
namespace tovelin::time::timer {

// Appends the note to the running entry, or to the workspace's latest one (`append_note`); a note
// the timer refuses is dropped. Holds no state, so start-up makes it before the Web.
[[nodiscard]] web::PageNotes& page_notes();

} // namespace tovelin::time::timer
