#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovelin::testing {

// A TCP socket bound to a loopback port the kernel chose, held until this is destroyed so that no
// other test running beside this one is handed the same port. Bound and not listening, it refuses
// connections; `listen()` makes the kernel accept them (and nobody answers).
class LoopbackSocket {
public:
    LoopbackSocket()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&address), size), 0);
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &size);
        m_port = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { ::close(m_socket); }
    LoopbackSocket(LoopbackSocket const&) = delete;
    LoopbackSocket& operator=(LoopbackSocket const&) = delete;

    bool listen() { return ::listen(m_socket, 16) == 0; }
    [[nodiscard]] int port() const { return m_port; }

private:
    int m_socket { -1 };
    int m_port { 0 };
};

} // namespace tovelin::testing
