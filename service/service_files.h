#pragma once

#include "service_store.h"

#include <filesystem>
#include <functional>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

namespace tovelin::service {

// The product API's file store under /v1/cfm/ and the storage service behind the addresses it
// hands out (/storage/<ticket>), keeping its index of files and folders in the stand-in's database
// (`folder`/service.db, taking over an older `folder`/cfm.json once) and content under
// `folder`/cfm-files. Answers true for a request it handled.
std::function<bool(httplib::Request const&, httplib::Response&)> install_files(Store& store, std::filesystem::path const& folder);

} // namespace tovelin::service
