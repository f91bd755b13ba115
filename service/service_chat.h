#pragma once

#include "service_account.h"
#include "service_store.h"

#include <filesystem>

namespace tovelin::service {

// The chat and the mail-in address, kept in `folder`/chat.db so that a restart keeps them; who
// may talk to whom comes from the team memberships in `folder`/sync.db.
// - GET /v1/chat/updates, conversations (list, create, rename, leave, members), messages (page,
//   send, edit/delete), read marks, receipts, search and contacts. A message sent twice with one
//   Idempotency-Key is stored once and answered with the stored message.
// - GET /v1/mail/address, POST /v1/mail/address/rotate, POST /v1/mail/address/senders.
// With `test_mode`, POST /__test/chat-stall {"count":n} makes the next n message sends store the
// message and then never answer (a server that dies mid-send).
PatternRoute install_chat(Store& store, std::filesystem::path const& folder, bool test_mode);

} // namespace tovelin::service
