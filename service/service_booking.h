#pragma once

#include "service_account.h"
#include "service_store.h"

#include <filesystem>

namespace tovelin::service {

// The booking widgets of the product API, kept in `folder`/sync.db beside the team memberships so
// that a restart keeps them:
// - GET /v1/booking-widgets: {"widgets": [...]}, the caller's own widgets, oldest first;
// - POST /v1/booking-widgets: a new widget from the record sent, answered with `id`, `accountId`,
//   `createdAt`, `updatedAt` and `crmEnabled` added;
// - PUT /v1/booking-widgets/<id>: the whole record replaced, only by the widget's account;
// - DELETE /v1/booking-widgets/<id>: {"ok": true}, only by the widget's account;
// - POST /v1/booking-widgets/identity: the business details shown on every page of the caller's
//   widgets, {"ok": true, "updated": n}.
// Every field has its type and bounds; a record with a field out of them, or one this record does
// not have, is refused with 400 {"error": "invalid_field", "field": name}. A widget may be assigned
// only to the caller, or to a member of a workspace the caller owns or administers
// (403 {"error": "assignee_not_allowed"}). Someone else's widget answers 404 as a missing one.
PatternRoute install_booking(Store& store, std::filesystem::path const& folder);

} // namespace tovelin::service
