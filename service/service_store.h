#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

struct sqlite3;

// The stand-in's storage: identities, sessions and self-service flows in one SQLite file.
// Every method is safe from any server thread (one connection behind one mutex).
namespace tovelin::service {

struct Identity {
    std::string id;
    std::string email;
    bool verified { false };
    std::string display_name;
};

struct Flow {
    std::string id;
    std::string kind; // "login", "registration", "verification"
    std::string email;
    std::string code;
    std::string state;
    std::int64_t expires_at { 0 };
};

class Store {
public:
    // Opens or creates "service.db" in `folder`; none (with the reason on standard error) on failure.
    static std::unique_ptr<Store> open(std::filesystem::path const& folder);
    ~Store();
    Store(Store const&) = delete;
    Store& operator=(Store const&) = delete;

    // None when the e-mail is taken.
    std::optional<Identity> create_identity(std::string const& email, std::string const& password);
    std::optional<Identity> identity_by_email(std::string const& email);
    std::optional<Identity> identity_by_id(std::string const& id);
    bool check_password(std::string const& email, std::string const& password);
    void mark_verified(std::string const& email);
    void set_display_name(std::string const& identity_id, std::string const& name);
    // Account changes (service_store_account.cpp): false when the identity is unknown or, for
    // the e-mail, the address is taken.
    bool set_password(std::string const& identity_id, std::string const& password);
    bool set_email(std::string const& identity_id, std::string const& email);
    bool delete_identity(std::string const& identity_id);

    // A new session token for the identity.
    std::string create_session(std::string const& identity_id);
    // The identity of an active session token.
    std::optional<Identity> identity_by_token(std::string const& token);
    // Ends every active session of the token's identity except the token's own; answers how many.
    int revoke_others(std::string const& token);

    Flow create_flow(std::string const& kind);
    // None when unknown, of another kind, or expired.
    std::optional<Flow> live_flow(std::string const& id, std::string const& kind);
    void update_flow(Flow const& flow);

private:
    Store() = default;
    bool exec(std::string const& sql);
    std::mutex m_mutex; // guards m_db
    sqlite3* m_db { nullptr };
};

// Random helpers on libsodium.
std::string random_uuid();
std::string random_token();
std::string random_code();
std::int64_t now_seconds();

} // namespace tovelin::service
