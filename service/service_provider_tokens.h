#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tovelin::service {

// The access and refresh tokens that one calendar provider's stand-in hands out (Google's and
// Microsoft's each keep their own), with the rules both follow: an access token is good for
// ACCESS_LIFETIME seconds from its issue and only as a "Bearer" header; a refresh token is good
// until it is revoked. A token of another provider's store is unknown here.
// Not thread-safe: the store that owns it guards it with its own mutex.
class ProviderTokens {
public:
    // What the token replies announce as "expires_in", and what the check enforces.
    static constexpr std::int64_t ACCESS_LIFETIME = 3599;
    // Seconds on the store's clock (the system clock unless a test passes its own).
    using Clock = std::function<std::int64_t()>;

    // `serial` is the store's own counter, shared with its other ids (events, codes), so a token
    // takes the next number as before. It must outlive this object.
    ProviderTokens(std::uint64_t& serial, std::string access_prefix, std::string refresh_prefix, Clock clock = {});

    [[nodiscard]] std::string issue_access();
    [[nodiscard]] std::string issue_refresh();
    // A fresh one-use text with `prefix` from the same counter (authorization codes).
    [[nodiscard]] std::string make(std::string_view prefix);

    // Whether the value of an Authorization header carries a live access token of this store.
    [[nodiscard]] bool bearer_valid(std::string_view authorization) const;
    [[nodiscard]] bool refresh_valid(std::string const& token) const;
    // A refresh token of this store stops working; an unknown text changes nothing.
    void revoke_refresh(std::string const& token);

private:
    std::uint64_t& m_serial;
    std::string m_access_prefix;
    std::string m_refresh_prefix;
    Clock m_clock;
    std::map<std::string, std::int64_t> m_access; // token -> the second it stops working
    std::map<std::string, bool> m_refresh;        // token -> not revoked
};

} // namespace tovelin::service
