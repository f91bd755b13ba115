// tovelin-service: a local stand-in of Tovelin's product API and identity service, for development
// and trials on one machine. Not the hosted service.
//
//   tovelin-service --data DIR [--port N] [--test-mode] [--accounting]
//
// Listens on 127.0.0.1 only (port 0 or none: a free port), keeps its accounts in DIR/service.db and
// writes its address, once it listens, to DIR/address. No mail is sent: verification codes are
// printed on standard output and appended to DIR/verification-codes.txt as "<email> <code>".
//
// --test-mode records every request (GET /__test/requests) and answers scripted replies in place
// of the real handlers (POST /__test/script {"method","path","status","body"|"bodyText",
// "headers":[[name,value]...],"delayMs","truncate","times"}; POST /__test/reset).
//
// --accounting reports the four accounting packages as switched on (GET /health), so that with
// their API hosts pointed at this address (TOVELIN_XERO_API_URL, ...) they can be connected,
// mapped and raised into on one machine; scripts/run does both.
#include "service_routes.h"
#include "service_store.h"

#include <httplib.h>
#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

constexpr char const* USAGE = "usage: tovelin-service --data DIR [--port N] [--test-mode] [--accounting]\n";

bool write_address(std::filesystem::path const& folder, std::string const& address)
{
    auto temporary = folder / "address.tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << address << '\n';
        if (!out)
            return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, folder / "address", error);
    return !error;
}

} // namespace

int main(int argc, char** argv)
{
    tovelin::service::Options options;
    int port = 0;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--data" && i + 1 < argc) {
            options.folder = argv[++i];
        } else if (argument == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (argument == "--test-mode") {
            options.test_mode = true;
        } else if (argument == "--accounting") {
            options.accounting = true;
        } else {
            std::fputs(USAGE, stderr);
            return 2;
        }
    }
    if (options.folder.empty()) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    if (sodium_init() < 0) {
        std::fputs("tovelin-service: libsodium could not start\n", stderr);
        return 1;
    }
    std::error_code error;
    std::filesystem::create_directories(options.folder, error);
    std::filesystem::permissions(options.folder, std::filesystem::perms::owner_all, error);
    auto store = tovelin::service::Store::open(options.folder);
    if (!store)
        return 1;

    httplib::Server server;
    // A reply goes out as headers and body in two writes; without this the body waits on the
    // client's delayed acknowledgement, some 40 ms per request on a kept-alive connection.
    server.set_tcp_nodelay(true);
    tovelin::service::install_routes(server, *store, options);
    int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        std::fprintf(stderr, "tovelin-service: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    auto address = "http://127.0.0.1:" + std::to_string(bound);
    if (!write_address(options.folder, address)) {
        std::fputs("tovelin-service: cannot write the address file\n", stderr);
        return 1;
    }
    std::printf("tovelin-service: listening on %s (data in %s)%s\n", address.c_str(), options.folder.c_str(),
                options.test_mode ? ", test mode" : "");
    std::fflush(stdout);
    return server.listen_after_bind() ? 0 : 1;
}
