#pragma once

#include "support/build_paths.h"
#include "support/temp_dir.h"
#include "sync/child_process.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tovelin::testing {

// The stand-in service run as a child process in test mode (every request recorded, scripted
// replies), which a test may stop and start again on the same port with the same data.
class ServiceProcess {
public:
    using Json = nlohmann::json;

    ServiceProcess() { start(); }

    // Starts the stand-in; on the port it had before when it ran already.
    void start()
    {
        std::vector<std::string> argv { tovelin::testing::built_path(TOVELIN_SERVICE_PROGRAM), "--data", m_folder.path().string(), "--test-mode" };
        if (!m_port.empty()) {
            argv.push_back("--port");
            argv.push_back(m_port);
        }
        std::filesystem::remove(m_folder / "address");
        m_process = std::make_unique<ChildProcess>(argv, std::map<std::string, std::string> {}, m_folder / "stderr.txt");
        auto line = m_process->read_line(std::chrono::seconds(20));
        std::ifstream in(m_folder / "address");
        std::string address;
        std::getline(in, address);
        ASSERT_TRUE(line && !address.empty()) << "the stand-in did not start";
        m_base = address;
        m_port = m_base.substr(m_base.rfind(':') + 1);
    }
    // Ends the stand-in at once (SIGTERM ends it without any clean-up of requests in flight).
    void stop() { m_process.reset(); }

    [[nodiscard]] std::string const& base() const { return m_base; }

    httplib::Client client() const
    {
        httplib::Client out(m_base);
        out.set_read_timeout(30);
        return out;
    }

    // Registers, verifies and signs in an account; answers its (token, id).
    std::pair<std::string, std::string> register_account(std::string const& email) const
    {
        constexpr char const* PASSWORD = "a long enough password";
        auto http = client();
        auto flow = Json::parse(http.Get("/self-service/registration/api")->body);
        Json registration { { "method", "password" }, { "password", PASSWORD }, { "traits", { { "email", email } } } };
        auto registered
            = http.Post(("/self-service/registration?flow=" + flow["id"].get<std::string>()).c_str(), registration.dump(), "application/json");
        EXPECT_TRUE(registered && registered->status == 200) << (registered ? registered->body : std::string("no reply"));
        auto verification = Json::parse(registered->body)["continue_with"][0]["flow"]["id"].get<std::string>();
        std::ifstream codes(m_folder / "verification-codes.txt");
        std::string address, code, found;
        while (codes >> address >> code)
            found = address == email ? code : found;
        http.Post(("/self-service/verification?flow=" + verification).c_str(), Json { { "method", "code" }, { "code", found } }.dump(), "application/json");
        auto login = Json::parse(http.Get("/self-service/login/api")->body);
        Json credentials { { "method", "password" }, { "identifier", email }, { "password", PASSWORD } };
        auto answer = http.Post(("/self-service/login?flow=" + login["id"].get<std::string>()).c_str(), credentials.dump(), "application/json");
        EXPECT_TRUE(answer && answer->status == 200);
        auto reply = Json::parse(answer->body);
        return { reply.value("session_token", ""), reply["session"]["identity"].value("id", "") };
    }

    void set_memberships(std::string const& email, Json memberships) const
    {
        auto answer = client().Post("/__test/memberships", Json { { "email", email }, { "memberships", std::move(memberships) } }.dump(), "application/json");
        ASSERT_TRUE(answer && answer->status == 200);
    }

    // Sends or reads as an account, straight to the stand-in.
    Json post_as(std::string const& token, std::string const& path, Json const& body) const
    {
        httplib::Headers headers { { "X-Session-Token", token } };
        auto answer = client().Post(path.c_str(), headers, body.dump(), "application/json");
        EXPECT_TRUE(answer) << path;
        return answer ? Json::parse(answer->body, nullptr, false) : Json();
    }
    Json get_as(std::string const& token, std::string const& path) const
    {
        httplib::Headers headers { { "X-Session-Token", token } };
        auto answer = client().Get(path.c_str(), headers);
        EXPECT_TRUE(answer) << path;
        return answer ? Json::parse(answer->body, nullptr, false) : Json();
    }

private:
    TempDir m_folder;
    std::unique_ptr<ChildProcess> m_process;
    std::string m_base;
    std::string m_port;
};

} // namespace tovelin::testing
