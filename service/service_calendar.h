#pragma once

#include "service_account.h"

namespace tovelin::service {

// The calendar providers' stand-in: Google's OAuth 2.0 consent page, token and revocation
// endpoints (authorization code with PKCE S256, refresh grants) and the Google Calendar API v3
// paths the program calls (primary calendar, calendar list, events with paging and sync tokens,
// one event, a series' instances, and creating, patching (conditional on If-Match) and deleting events), over a small in-memory calendar store. The store is edited
// through "/__calendar/..." (a page at "/__calendar" for a person, JSON posts for tests): add or
// change events, cancel one, add a calendar, refuse the sync tokens handed out so far, revoke a
// refresh token.
// Answers every path it knows; false otherwise.
PatternRoute install_calendar();

} // namespace tovelin::service
