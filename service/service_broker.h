#pragma once

#include "service_account.h"
#include "service_accounting.h"
#include "service_store.h"

namespace tovelin::service {

// The token broker's connection endpoints: POST /v1/broker/{provider}/start (a sign-in address),
// GET /v1/broker/connections, GET /v1/broker/{provider}/probe and DELETE /v1/broker/{provider},
// for the four accounting services and the calendar providers "google" and "microsoft". The
// stand-in's sign-in page consents at once and sends the window on to
// /v1/broker/callback/{provider}, which makes the connection. The answer is the route for the
// paths holding a provider key.
PatternRoute install_broker(AddRoute const& add, Store& store, BrokerConnections& connections);

} // namespace tovelin::service
