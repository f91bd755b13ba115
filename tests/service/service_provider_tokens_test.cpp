#include "service_provider_tokens.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// The token rules that the Google and Microsoft stand-ins share: what a request's Authorization
// header must carry, how long an access token lasts, and when a refresh token stops working.
namespace {

using tovelin::service::ProviderTokens;

constexpr std::int64_t ISSUED = 1'000'000;

struct TwoProviders {
    std::int64_t now { ISSUED };
    std::uint64_t google_serial { 1 };
    std::uint64_t graph_serial { 1 };
    ProviderTokens google { google_serial, "at-", "rt-", [this] { return now; } };
    ProviderTokens graph { graph_serial, "EwB-", "M.R3-", [this] { return now; } };
};

TEST(ServiceProviderTokens, AnAccessTokenIsTakenOnlyAsItsOwnProvidersBearerWithinItsLifetime)
{
    TwoProviders stores;
    auto token = stores.google.issue_access();
    auto refresh = stores.google.issue_refresh();
    auto other = stores.graph.issue_access();

    struct Case {
        char const* name;
        std::string authorization;
        std::int64_t at;
        bool taken;
    };
    Case const cases[] = {
        { "just issued", "Bearer " + token, ISSUED, true },
        // The replies announce 3599 seconds: the last good second is ISSUED + 3598.
        { "in its last second", "Bearer " + token, ISSUED + 3598, true },
        { "expired", "Bearer " + token, ISSUED + 3599, false },
        { "long expired", "Bearer " + token, ISSUED + 86'400, false },
        { "the other provider's token", "Bearer " + other, ISSUED, false },
        { "a refresh token as the bearer", "Bearer " + refresh, ISSUED, false },
        { "no header", "", ISSUED, false },
        { "the scheme without a token", "Bearer ", ISSUED, false },
        { "another scheme", "Basic " + token, ISSUED, false },
        { "the bare token", token, ISSUED, false },
        { "a token never issued", "Bearer at-1-0", ISSUED, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        stores.now = c.at;
        EXPECT_EQ(stores.google.bearer_valid(c.authorization), c.taken);
    }
    // The other store keeps its own token, whatever the first one was asked.
    stores.now = ISSUED;
    EXPECT_TRUE(stores.graph.bearer_valid("Bearer " + other));
}

TEST(ServiceProviderTokens, ARefreshTokenWorksUntilRevokedAtItsOwnProvider)
{
    TwoProviders stores;
    auto kept = stores.google.issue_refresh();
    auto revoked = stores.google.issue_refresh();
    auto other = stores.graph.issue_refresh();
    stores.google.revoke_refresh(revoked);
    // Revoking a text the store never issued, or another store's token, changes nothing.
    stores.google.revoke_refresh("rt-99-1");
    stores.google.revoke_refresh(other);

    struct Case {
        char const* name;
        ProviderTokens& store;
        std::string token;
        bool taken;
    };
    Case const cases[] = {
        { "issued and kept", stores.google, kept, true },
        { "revoked", stores.google, revoked, false },
        { "the other provider's token", stores.google, other, false },
        { "still good at its own provider", stores.graph, other, true },
        { "never issued", stores.google, "rt-99-1", false },
        { "empty", stores.google, "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.store.refresh_valid(c.token), c.taken);
    }
    // A refresh token never expires on its own.
    stores.now = ISSUED + 10 * 365 * 86'400;
    EXPECT_TRUE(stores.google.refresh_valid(kept));
}

TEST(ServiceProviderTokens, TokensTakeTheStoresNextNumberSoItsOtherIdsStayAsTheyWere)
{
    std::uint64_t serial = 7;
    ProviderTokens tokens(serial, "at-", "rt-", [] { return ISSUED; });
    auto access = tokens.issue_access();
    auto refresh = tokens.issue_refresh();
    auto code = tokens.make("code-");
    EXPECT_TRUE(access.starts_with("at-7-")) << access;
    EXPECT_TRUE(refresh.starts_with("rt-8-")) << refresh;
    EXPECT_TRUE(code.starts_with("code-9-")) << code;
    EXPECT_EQ(serial, 10u);
}

} // namespace
