#pragma once

#include "service_store.h"
#include "service_sync.h"

#include <filesystem>

namespace tovelin::service {

// GET /v1/teams/memberships and the mail-in inbox (GET /v1/mail/inbox, GET /v1/mail/address,
// POST /v1/mail/ack), kept in `folder`/sync.db beside the change log so that a restart keeps them.
// With `test_mode`, POST /__test/memberships {"email","memberships":[…]} sets an account's
// memberships and POST /__test/mail {"email","message":{…}} drops an e-mail into its inbox.
void install_teams_and_mail(AddRoute const& add, Store& store, std::filesystem::path const& folder, bool test_mode);

} // namespace tovelin::service
