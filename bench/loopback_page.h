/*
 * Binds an HTTP server to a free port chosen by the system, so the address is already known when a
 * second thread starts answering requests.
 */
#pragma once

#include <fmt/format.h>
#include <httplib.h>

#include <string>
#include <thread>

// One small HTML page served on 127.0.0.1 for the window benchmarks, stopped at scope end.
class LoopbackPage {
public:
    LoopbackPage()
    {
        m_server.Get("/", [](httplib::Request const&, httplib::Response& response) {
            response.set_content("<!DOCTYPE html><title>bench</title><p>page</p>", "text/html");
        });
        int port = m_server.bind_to_any_port("127.0.0.1");
        m_url = fmt::format("http://127.0.0.1:{}/", port);
        m_serving = std::jthread([this] { m_server.listen_after_bind(); });
    }
    ~LoopbackPage() { m_server.stop(); }
    LoopbackPage(LoopbackPage const&) = delete;
    LoopbackPage& operator=(LoopbackPage const&) = delete;

    [[nodiscard]] std::string const& url() const { return m_url; }

private:
    httplib::Server m_server;
    std::string m_url;
    // Declared last, so destroyed first: its join waits for the listening loop, ended by stop(),
    // while the server still exists.
    std::jthread m_serving;
};
