#pragma once

#include "service_routes.h"
#include "service_store.h"

#include <functional>
#include <string>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace tovelin::service {

using Handler = std::function<void(httplib::Request const&, httplib::Response&)>;
using AddRoute = std::function<void(std::string const& method, std::string const& path, Handler handler)>;
// Answers a request whose path holds an id; false when the path is not one of these.
using PatternRoute = std::function<bool(httplib::Request const&, httplib::Response&)>;

// The account services after sign-in: recovery and the settings flows of the identity service;
// e-mail change, deletion, avatar, notices, consents, feedback, purge, migration and /health of
// the product API.
PatternRoute install_account(AddRoute const& add, Store& store, Options const& options);

// Adds a notice for the account, which its devices show until it is dismissed (GET
// /v1/me/notices). Does nothing before install_account.
void post_notice(std::string const& identity_id, std::string const& kind, std::string const& body);

} // namespace tovelin::service
