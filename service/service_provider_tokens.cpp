/*
 * Mints tokens from the counter and keeps them in two in-memory maps, which the validity checks
 * look up again, so tokens do not survive a restart.
 */
#include "service_provider_tokens.h"

#include <sodium.h>

#include <chrono>
#include <utility>

namespace tovelin::service {

namespace {

    std::int64_t system_seconds()
    {
        return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

} // namespace

ProviderTokens::ProviderTokens(std::uint64_t& serial, std::string access_prefix, std::string refresh_prefix, Clock clock)
    : m_serial(serial)
    , m_access_prefix(std::move(access_prefix))
    , m_refresh_prefix(std::move(refresh_prefix))
    , m_clock(clock ? std::move(clock) : Clock(system_seconds))
{
}

std::string ProviderTokens::make(std::string_view prefix)
{
    // The number keeps tokens apart; the random part keeps them from being guessed from it.
    return std::string(prefix) + std::to_string(m_serial++) + "-" + std::to_string(randombytes_random());
}

std::string ProviderTokens::issue_access()
{
    auto token = make(m_access_prefix);
    // Issued at second 1000, a token is stored with 4599: it passes at 4598 and fails at 4599.
    m_access[token] = m_clock() + ACCESS_LIFETIME;
    return token;
}

std::string ProviderTokens::issue_refresh()
{
    auto token = make(m_refresh_prefix);
    m_refresh[token] = true;
    return token;
}

bool ProviderTokens::bearer_valid(std::string_view authorization) const
{
    constexpr std::string_view SCHEME = "Bearer ";
    if (!authorization.starts_with(SCHEME))
        return false;
    auto found = m_access.find(std::string(authorization.substr(SCHEME.size())));
    return found != m_access.end() && m_clock() < found->second;
}

bool ProviderTokens::refresh_valid(std::string const& token) const
{
    auto found = m_refresh.find(token);
    return found != m_refresh.end() && found->second;
}

void ProviderTokens::revoke_refresh(std::string const& token)
{
    // Looking up with find, not operator[], keeps unknown texts out of the map; a revoked token
    // keeps its entry with false.
    if (auto found = m_refresh.find(token); found != m_refresh.end())
        found->second = false;
}

} // namespace tovelin::service
