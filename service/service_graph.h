#pragma once

#include "service_account.h"

namespace tovelin::service {

// Microsoft's side of the calendar providers' stand-in: the identity platform's consent page and
// token endpoint (authorization code with PKCE S256, refresh grants) under "/common/oauth2/v2.0",
// and the Microsoft Graph paths the program calls under "/v1.0": the signed-in user and mailbox
// calendar, the calendar list, the calendar-view delta with next and delta links, a series'
// instances, one event (read, change, delete, create) and `$batch` lookups of events, over a
// small in-memory store. The store is edited through "/__graph/..." (JSON posts for tests and a
// page at "/__graph" for a person): add or change events, remove events, refuse the delta links
// handed out so far, set the delta page size.
// Answers every path it knows; false otherwise.
PatternRoute install_graph();

} // namespace tovelin::service
