#pragma once

#include "service_account.h"
#include "service_store.h"
#include "service_sync.h"

#include <filesystem>

namespace tovelin::service {

// Teams and the mail-in inbox, kept in `folder`/sync.db beside the change log so that a restart
// keeps them and a pull sees the workspaces shared with the account.
// - GET /v1/teams/memberships, the members, roster, invitations, access and budgets, removal,
//   transfer, leaving, sharing a sub-workspace, team contacts, free/busy and availability. Every
//   action checks the caller's role here too: a member calling an owner's endpoint is refused
//   with the same codes the application maps to messages.
// - GET /v1/mail/inbox, POST /v1/mail/ack (the address itself is the chat's, service_chat.h).
// With `test_mode`, POST /__test/memberships {"email","memberships":[…]} sets an account's
// memberships and POST /__test/mail {"email","message":{…}} drops an e-mail into its inbox.
// Answers the routes whose path holds an id.
PatternRoute install_teams_and_mail(AddRoute const& add, Store& store, std::filesystem::path const& folder, bool test_mode);

} // namespace tovelin::service
