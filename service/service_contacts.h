#pragma once

#include "service_store.h"
#include "service_sync.h"

namespace tovelin::service {

// POST /v1/crm/notify-action: a signed-in caller asks that an outside person be e-mailed about a
// deal's next step. The stand-in sends nothing; it keeps the notices, which with `test_mode` are
// read back with GET /__test/crm-notices.
void install_contacts(AddRoute const& add, Store& store, bool test_mode);

} // namespace tovelin::service
