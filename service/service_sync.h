#pragma once

#include "service_store.h"

#include <filesystem>
#include <functional>
#include <string>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace tovelin::service {

using SyncHandler = std::function<void(httplib::Request const&, httplib::Response&)>;
using AddRoute = std::function<void(std::string const& method, std::string const& path, SyncHandler handler)>;

// POST /v1/sync/push and GET /v1/sync/pull over a per-account change log kept in
// `folder`/sync.db: each accepted change replaces the account's earlier copy of that record and
// takes the next server sequence number; a pull returns the copies after `since` in sequence order.
void install_sync(AddRoute const& add, Store& store, std::filesystem::path const& folder);

} // namespace tovelin::service
