#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// A loopback double of the update feed and its package host, plus the tools to make what it
// serves: minisign-style signing keys and tar packages.
namespace tovelin::fakes {

// A fresh Ed25519 signing key in the minisign layout.
class SigningKey {
public:
    SigningKey();
    // The configured form of the public key: base64 of the two-line key file.
    [[nodiscard]] std::string public_key_setting() const;
    // The feed's "signature" for `content`: base64 of the four-line signature file.
    // `prehashed` signs BLAKE2b-512 of the content ("ED"), otherwise the content itself ("Ed").
    [[nodiscard]] std::string sign(std::string_view content, bool prehashed = true,
        std::string const& trusted_comment = "timestamp:1794567724\tfile:tovelin.tar") const;
    [[nodiscard]] std::array<std::uint8_t, 8> const& key_id() const { return m_key_id; }

private:
    std::array<std::uint8_t, 8> m_key_id {};
    std::array<std::uint8_t, 32> m_public {};
    std::array<std::uint8_t, 64> m_secret {};
};

// Builds a POSIX ustar archive in memory. Names longer than 100 bytes get a GNU long-name record.
class TarBuilder {
public:
    TarBuilder& file(std::string const& name, std::string_view content, unsigned mode = 0644);
    TarBuilder& folder(std::string const& name);
    TarBuilder& symlink(std::string const& name, std::string const& target);
    TarBuilder& hardlink(std::string const& name, std::string const& target);
    // Any header, for entries the named helpers cannot make.
    TarBuilder& entry(char type, std::string const& name, std::string_view content, std::string const& link = "", unsigned mode = 0644);
    // The archive with its two closing zero blocks.
    [[nodiscard]] std::string finish() const;

private:
    void header(char type, std::string const& name, std::uint64_t size, std::string const& link, unsigned mode);
    std::string m_data;
};

struct FeedRelease {
    std::string version;
    std::string notes; // left out of the feed when empty
    std::string pub_date; // left out when empty
    std::string platform_key { "linux-x86_64" };
    std::string package_path { "/pkg/tovelin_2.1.13_linux-release-1201-0900_x86_64.tar" };
    std::string signature;
};

// cpp-httplib on 127.0.0.1 with an ephemeral port.
class UpdateFeedServer {
public:
    UpdateFeedServer();
    ~UpdateFeedServer();
    UpdateFeedServer(UpdateFeedServer const&) = delete;
    UpdateFeedServer& operator=(UpdateFeedServer const&) = delete;

    // "http://127.0.0.1:<port>"
    [[nodiscard]] std::string base() const;
    // Serves this release at "/linux/latest.json", its download at base() + package_path.
    void serve_release(FeedRelease const& release);
    // Serves this exact document at "/linux/latest.json".
    void serve_feed_text(std::string text);
    // Makes the feed answer with this HTTP status.
    void fail_feed(int status);
    // Makes feed requests wait, unanswered, until released (or the double ends).
    void hold_feed(bool hold);
    // Makes the feed answer with a redirect to this address.
    void redirect_feed(std::string location);
    // Serves bytes at a path; `with_length` false sends them in chunks without a Content-Length.
    void serve_package(std::string const& path, std::string content, bool with_length = true);

    [[nodiscard]] int feed_requests() const { return m_feed_requests.load(); }
    [[nodiscard]] int package_requests() const { return m_package_requests.load(); }

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::atomic<int> m_feed_requests { 0 };
    std::atomic<int> m_package_requests { 0 };
};

} // namespace tovelin::fakes
