#pragma once

#include "service_store.h"

#include <filesystem>

namespace httplib {
class Server;
}

namespace tovelin::service {

struct Options {
    std::filesystem::path folder;
    // Records every request and answers scripted replies (see service_main.cpp).
    bool test_mode { false };
    // Reports the four accounting packages as switched on, so that a person can connect them.
    bool accounting { false };
};

// The identity service's self-service flows and the product API's account paths.
void install_routes(httplib::Server& server, Store& store, Options const& options);

} // namespace tovelin::service
