#pragma once

#include "service_store.h"
#include "service_sync.h"

namespace tovelin::service {

// POST /v1/me/cal-reconnect: a signed-in caller asks that the account's owner be e-mailed about a
// calendar link that stopped syncing. The stand-in sends nothing; it keeps the requests, which
// with `test_mode` are read back with GET /__test/cal-reconnect-mails.
void install_extcal(AddRoute const& add, Store& store, bool test_mode);

} // namespace tovelin::service
