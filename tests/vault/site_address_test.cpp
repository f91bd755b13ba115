/*
 * Pins down how a page address is reduced to a site, and how autofill is switched off for one
 * origin in one workspace. The first three tests are tables over plain functions: the registrable
 * domain, the site a saved login is listed under, and the settings key of the switch. The tests on
 * the SiteSwitch fixture go through the registered commands instead, then compare the answers with
 * the rows of an in-memory app_settings table and with the log. The two halves meet in the key:
 * the fixture tests spell it out as text, so a change to its format breaks both.
 */
#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/sql.h"
#include "vault/site_address.h"

#include "headless/headless_shell.h"
#include "support/command_call.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "support/startup_objects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tovelin {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::log_lines;

// The domain is the public suffix plus one label: a.b.example.co.uk has the suffix co.uk and gives
// example.co.uk. Because github.io is itself a suffix, victim.github.io and evil.github.io stay
// two sites. Whatever stands before an @ is user information, so the host that counts is the one
// after it. An address without a usable host must give nullopt; an empty string would not compare
// equal to it.
TEST(SiteAddress, RegistrableDomainOfAnAddress)
{
    struct Case {
        char const* address;
        std::optional<std::string> domain;
    };
    Case const cases[] = {
        // Only lower-case http and https count; the bare scheme has no host.
        { "https://[::1", std::nullopt },
        { "ftp://example.com", std::nullopt },
        { "file:///etc/passwd", std::nullopt },
        { "about:blank", std::nullopt },
        { "HTTPS://a.com", std::nullopt },
        { "Http://a.com", std::nullopt },
        { "https://", std::nullopt },
        { "http://", std::nullopt },
        { "https:///path", std::nullopt },
        { "", std::nullopt },
        // A name's site is the part registered under its public suffix.
        { "https://example.com", "example.com" },
        { "https://www.example.com", "example.com" },
        { "http://a.b.c.example.org", "example.org" },
        { "https://x.y.example.com:8443/p", "example.com" },
        { "https://a.b.example.co.uk", "example.co.uk" },
        { "https://shop.com.au", "shop.com.au" },
        { "https://www.bank.co.jp/login", "bank.co.jp" },
        // Suffixes where every registrant is a site of its own, public hosting included.
        { "https://victim.github.io", "victim.github.io" },
        { "https://evil.github.io/login", "evil.github.io" },
        { "https://app.victim.herokuapp.com", "victim.herokuapp.com" },
        { "https://diary.blogspot.com", "diary.blogspot.com" },
        { "https://dept.agency.gov.au", "agency.gov.au" },
        { "https://www.shop.ne.jp", "shop.ne.jp" },
        { "https://www.shop.com.cn", "shop.com.cn" },
        { "https://www.shop.co.com", "shop.co.com" },
        // A host that is a public suffix itself, or a single unlisted label, is its own site.
        { "https://github.io", "github.io" },
        { "https://co.uk", "co.uk" },
        { "http://localhost:3000", "localhost" },
        { "http://intranet/", "intranet" },
        // Capitals in the host fold; other characters stay.
        { "https://WWW.Example.COM", "example.com" },
        { "https://A.B.Example.CO.UK", "example.co.uk" },
        { "https://www.bücher.de", "bücher.de" },
        { "https://www.xn--bcher-kva.de", "xn--bcher-kva.de" },
        // Port, path, query, fragment and user information do not change the site.
        { "https://example.com:443", "example.com" },
        { "https://login.example.com?next=/a.b.co.uk", "example.com" },
        { "https://login.example.com#x.y", "example.com" },
        { "https://user:pw@login.example.com/", "example.com" },
        { "https://victim.github.io@evil.github.io/", "evil.github.io" },
        // An address literal names one machine: the whole address.
        { "http://192.168.1.5", "192.168.1.5" },
        { "http://192.168.1.5:8080/admin", "192.168.1.5" },
        { "https://[::1]:8443/", "[::1]" },
        { "https://[2001:DB8::1]", "[2001:db8::1]" },
        // A final dot names the same site; a name with empty labels inside is only itself.
        { "https://www.example.com.", "example.com" },
        { "https://a..b", "a..b" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.address);
        EXPECT_EQ(vault::origin_domain(test.address), test.domain);
    }
}

// A port is dropped only when it is the default of the address's own scheme: 80 goes for http and
// 443 for https, but http with 443 keeps it. For registered names the port is ignored altogether,
// so 8443 on x.y.example.com still gives example.com. Where there is no domain at all the input
// comes back instead of an empty result.
TEST(SiteAddress, SavedLoginsOfOneMachineAreToldApartByPort)
{
    struct Case {
        char const* address;
        char const* site;
    };
    Case const cases[] = {
        // A machine: an address literal or a name with nothing registrable keeps a port of its own.
        { "http://127.0.0.1:3000", "127.0.0.1:3000" },
        { "http://127.0.0.1:4000/login", "127.0.0.1:4000" },
        { "http://admin@127.0.0.1:5000", "127.0.0.1:5000" },
        { "http://127.0.0.1", "127.0.0.1" },
        { "http://127.0.0.1:80", "127.0.0.1" },
        { "https://127.0.0.1:443", "127.0.0.1" },
        { "http://127.0.0.1:443", "127.0.0.1:443" },
        { "https://[::1]:8443/", "[::1]:8443" },
        { "http://LOCALHOST:3000", "localhost:3000" },
        { "http://intranet:8080/wiki", "intranet:8080" },
        // A registered name is one site whatever its port.
        { "https://x.y.example.com:8443/p", "example.com" },
        { "https://example.com", "example.com" },
        // No site: the address itself.
        { "example.com", "example.com" },
        { "tovelin://calendar", "tovelin://calendar" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.address);
        EXPECT_EQ(vault::login_site(test.address), test.site);
    }
    // The same address gives two answers on purpose: login_site keeps port 3000 to tell saved
    // logins apart, while origin_domain leaves it out.
    EXPECT_EQ(vault::origin_domain("http://127.0.0.1:3000"), "127.0.0.1") << "filling still serves the machine";
}

// The key is a fixed prefix, the workspace and the origin, joined by dots. Outer white space and
// all trailing slashes are cut from the origin and its capitals folded, while the workspace keeps
// its case, as W-One shows. A port stays part of the key, even though the registrable domain
// ignores it.
TEST(SiteAddress, SwitchKeyNormalisesTheOriginOnly)
{
    struct Case {
        char const* workspace;
        char const* origin;
        char const* key;
    };
    Case const cases[] = {
        { "w1", "https://example.com", "autofill_off.w1.https://example.com" },
        { "w1", "  HTTPS://Example.COM///\t", "autofill_off.w1.https://example.com" },
        { "W-One", "https://example.com/", "autofill_off.W-One.https://example.com" },
        { "w1", "https://example.com:8443/", "autofill_off.w1.https://example.com:8443" },
        { "w1", "", "autofill_off.w1." },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.origin);
        EXPECT_EQ(vault::autofill_off_key(test.workspace, test.origin), test.key);
    }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own App and an
// empty settings table; no row or switch carries over.
class SiteSwitch : public ::testing::Test {
protected:
    void SetUp() override
    {
        debug::testing::reset();
        app = std::make_unique<App>(shell, dir.path(), 1);
        testing::add_startup_objects(*app);
        vault::register_site_commands(app->commands());
        auto connection = sql::Connection::open_memory();
        // A fatal failure in SetUp keeps the test body from running, so the tests may use the
        // DbState without checking that it is there.
        ASSERT_TRUE(connection) << connection.error();
        ASSERT_TRUE(connection->exec("CREATE TABLE app_settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
        app->states().manage(std::make_unique<DbState>(std::move(*connection)), "DbState");
    }

    Result<nlohmann::json> call(std::string const& command, nlohmann::json const& args)
    {
        return testing::call_command(*app, shell, command, args, std::chrono::seconds(5));
    }
    Result<nlohmann::json> is_off(std::string const& workspace, std::string const& origin)
    {
        return call("autofill_site_off", { { "workspaceId", workspace }, { "origin", origin } });
    }
    // Fills in all three keys every time, which is why the test of a missing `off` goes to call()
    // directly.
    Result<nlohmann::json> set_off(std::string const& workspace, std::string const& origin, bool off)
    {
        return call("set_autofill_site_off", { { "workspaceId", workspace }, { "origin", origin }, { "off", off } });
    }
    // Reads the table behind the commands' back, by the literal key. A failed query and an absent
    // row both come back as nullopt.
    std::optional<std::string> row(std::string const& key)
    {
        auto guard = app->state<DbState>().db.lock_or_error();
        auto value = guard->connection().query_text("SELECT value FROM app_settings WHERE key = ?1", key);
        return value ? *value : std::nullopt;
    }
    void exec(std::string const& sql)
    {
        auto guard = app->state<DbState>().db.lock_or_error();
        // ASSERT_TRUE returns from this helper only: the failure is recorded, but the calling test
        // goes on with its next statement.
        ASSERT_TRUE(guard->connection().exec(sql));
    }

    // Members are destroyed from the last to the first, so the App is gone before the shell and
    // the folder it was given. Keep it declared after them.
    testing::TempDir dir;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
};

TEST_F(SiteSwitch, OffHoldsForThatOriginInThatWorkspaceOnly)
{
    ASSERT_EQ(is_off("w1", "https://login.example.com"), nlohmann::json(false));
    ASSERT_EQ(set_off("w1", "https://login.example.com", true), nlohmann::json(nullptr));
    EXPECT_EQ(row("autofill_off.w1.https://login.example.com"), "1");

    struct Case {
        char const* workspace;
        char const* origin;
        bool off;
    };
    Case const cases[] = {
        { "w1", "https://login.example.com", true },
        { "w1", "HTTPS://LOGIN.EXAMPLE.COM/", true },
        { "w1", " https://login.example.com// ", true },
        { "w2", "https://login.example.com", false },
        { "w1", "https://www.example.com", false },
        { "w1", "http://login.example.com", false },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(std::string(test.workspace) + " " + test.origin);
        EXPECT_EQ(is_off(test.workspace, test.origin), nlohmann::json(test.off));
    }

    // Turning it on again removes the row rather than storing a "0".
    ASSERT_EQ(set_off("w1", "https://Login.Example.com/", false), nlohmann::json(nullptr));
    EXPECT_EQ(is_off("w1", "https://login.example.com"), nlohmann::json(false));
    // Checked on the table itself, because a stored "0" would also be answered as false and the
    // command alone could not tell the difference.
    EXPECT_EQ(row("autofill_off.w1.https://login.example.com"), std::nullopt);

    // The log says which workspace, never which site.
    EXPECT_THAT(log_lines("PWDIAG"), ElementsAre("PWDIAG autofill OFF for a site in Workspace w1", "PWDIAG autofill on for a site in Workspace w1"));
}

TEST_F(SiteSwitch, OnlyTheExactValueOneCountsAsOffAndSettingTwiceKeepsOneRow)
{
    struct Case {
        char const* stored;
        bool off;
    };
    // The stored text is compared as it is: " 1" is not trimmed and "true" is not understood as on
    // or off, so both leave autofill on.
    Case const cases[] = { { "1", true }, { "0", false }, { "true", false }, { " 1", false }, { "", false } };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.stored);
        // The value is pasted between SQL quotes, so a new case must not contain a single quote.
        // The key is the primary key, so REPLACE leaves one row however many cases run.
        exec(std::string("INSERT OR REPLACE INTO app_settings (key, value) VALUES ('autofill_off.w1.https://a.com', '") + test.stored + "')");
        EXPECT_EQ(is_off("w1", "https://a.com"), nlohmann::json(test.off));
    }
    // A stored "0" is overwritten, not duplicated, by turning the switch off.
    ASSERT_TRUE(set_off("w1", "https://a.com", true));
    // The final slash makes a different spelling of the same origin. If it were not normalised
    // away, this call would add a second row and the count below would be 2.
    ASSERT_TRUE(set_off("w1", "https://a.com/", true));
    // This guard is held until the test ends, so both writes are made before it is taken.
    auto guard = app->state<DbState>().db.lock_or_error();
    auto count = guard->connection().query_i64("SELECT count(*) FROM app_settings");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, std::optional<std::int64_t>(1));
}

// Without its table a write has to report the failure to the caller, while a read answers false,
// the same as for a site that was never switched off.
TEST_F(SiteSwitch, DatabaseErrorFailsTheWriteAndReadsAsOn)
{
    exec("DROP TABLE app_settings");
    auto written = set_off("w1", "https://a.com", true);
    ASSERT_FALSE(written);
    EXPECT_THAT(written.error(), HasSubstr("app_settings"));
    EXPECT_EQ(is_off("w1", "https://a.com"), nlohmann::json(false));
    EXPECT_THAT(log_lines("PWDIAG"), ::testing::IsEmpty()) << "a failed write logs nothing";

    // The table is still gone here, so the missing-key message shows that the arguments are
    // refused before a write could fail.
    auto missing = call("set_autofill_site_off", { { "workspaceId", "w1" }, { "origin", "https://a.com" } });
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(), HasSubstr("missing required key off"));
}

} // namespace
} // namespace tovelin
