#include "money/invoice_series.h"
#include "sync/cloud_cycle.h"
#include "support/command_call.h"
#include "support/money_object.h"
#include "sync/cloud_round_fixture.h"

#include <set>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    constexpr char const* SERIES_EMAIL = "one.series@x.test";
    constexpr char const* SERIES_PASSWORD = "a long enough password";
    // Nothing listens here: every request fails at once, as it does without a network.
    constexpr char const* SERIES_NOWHERE = "http://127.0.0.1:9";

    // One account, two installations, each with a session of its own, on the real stand-in.
    class InvoiceSeries : public ::testing::Test {
    protected:
        void SetUp() override
        {
            debug::testing::reset();
            online();
            ::setenv(sync::IDENTITY_BASE_ENV, service.base().c_str(), 1);
            service.create_verified_account(SERIES_EMAIL, SERIES_PASSWORD);
            for (auto* slot : { &a, &b }) {
                auto session = stand_in_session(service, SERIES_EMAIL, SERIES_PASSWORD);
                sessions.push_back(session);
                *slot = std::make_unique<Install>(session);
                auto* app = (*slot)->app.get();
                add_money(*app);
                // As start-up's round steps do; the count and whether the push had run yet are kept.
                round_steps_double(*app).on_confirm_invoice_numbers = [this, app] {
                    confirmed[app] = money::invoicing::confirm_provisional_numbers(*app);
                    pushes_before[app] = service.requests_to("POST", "/v1/sync/push").size();
                };
            }
        }
        void TearDown() override
        {
            a.reset();
            b.reset();
            ::unsetenv(sync::API_BASE_ENV);
            ::unsetenv(sync::IDENTITY_BASE_ENV);
        }
        void online() { ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1); }
        static void offline() { ::setenv(sync::API_BASE_ENV, SERIES_NOWHERE, 1); }

        static Result<Json> call(Install& install, std::string const& command, Json const& args = Json::object())
        {
            return call_command(*install.app, install.shell, command, args, std::chrono::seconds(30));
        }
        static Json ok(Install& install, std::string const& command, Json const& args = Json::object())
        {
            auto answer = call(install, command, args);
            EXPECT_TRUE(answer) << command << ": " << answer.error();
            return answer ? *answer : Json();
        }
        // A new draft of one line in the workspace, finalised: the finalised invoice.
        static Json issue(Install& install, std::string const& workspace)
        {
            Json line { { "kind", "manual" }, { "description", "work" }, { "amountMinor", 10'000 }, { "taxable", false } };
            Json draft { { "wsId", workspace }, { "currency", "GBP" }, { "taxRateBps", 0 }, { "lines", Json::array({ line }) } };
            auto saved = ok(install, "save_invoice", { { "invoice", draft } });
            return ok(install, "finalise_invoice", { { "id", saved["id"] } });
        }
        // One sync round of the installation; answers how many numbers its invoice step changed,
        // which runs before the round's push.
        std::int64_t round(Install& install)
        {
            auto const& session = sessions[&install == a.get() ? 0 : 1];
            auto pushes = service.requests_to("POST", "/v1/sync/push").size();
            auto outcome = sync::run_cycle(*install.app, session.token, session.account_id);
            EXPECT_FALSE(outcome.saw_auth401 || outcome.saw_transport_error);
            EXPECT_EQ(pushes_before[install.app.get()], pushes) << "the numbers are offered before the push";
            return confirmed[install.app.get()];
        }
        static Json invoice(Install& install, std::string const& id) { return ok(install, "get_invoice", { { "id", id } }); }
        // "number state clash" of every invoice, by number then id.
        static std::string listed(Install& install)
        {
            auto all = ok(install, "list_all_invoices");
            std::vector<std::string> rows;
            for (auto const& one : all) {
                auto clash = one["numberClash"].is_null() ? std::string("-") : one["numberClash"]["invoiceId"].get<std::string>();
                rows.push_back(one["number"].get<std::string>() + " " + one.value("numberState", "?") + " " + clash);
            }
            std::ranges::sort(rows);
            std::string out;
            for (auto const& row : rows)
                out += (out.empty() ? "" : "; ") + row;
            return out;
        }
        std::string workspace_on_both()
        {
            auto created = ok(*a, "create_workspace", { { "input", { { "name", "Client A" }, { "homepageUrl", "https://client-a.test/" } } } });
            auto id = created["id"].get<std::string>();
            round(*a);
            round(*b);
            EXPECT_EQ(b->text("SELECT count(*) FROM workspaces WHERE id = '" + id + "'"), "1");
            return id;
        }

        StandIn service;
        std::vector<sync::SessionData> sessions;
        std::map<App*, std::int64_t> confirmed;
        std::map<App*, std::size_t> pushes_before;
        std::unique_ptr<Install> a;
        std::unique_ptr<Install> b;
    };

    // Both online, finalising in turns without a sync between them: each number is taken from the
    // account's series, so none repeats and none needs confirming.
    TEST_F(InvoiceSeries, OnlineTheInstallationsShareOneSeries)
    {
        auto workspace = workspace_on_both();
        std::set<std::string> numbers;
        for (int turn = 0; turn < 3; ++turn) {
            for (auto* install : { a.get(), b.get() }) {
                auto issued = issue(*install, workspace);
                EXPECT_EQ(issued["numberState"], "held") << issued;
                EXPECT_TRUE(issued["numberClash"].is_null()) << issued;
                numbers.insert(issued["number"].get<std::string>());
            }
        }
        EXPECT_EQ(numbers, (std::set<std::string> { "INV-0001", "INV-0002", "INV-0003", "INV-0004", "INV-0005", "INV-0006" }));
        EXPECT_EQ(round(*a), 0);
        EXPECT_EQ(round(*b), 0);
        round(*a);
        auto expected = "INV-0001 held -; INV-0002 held -; INV-0003 held -; INV-0004 held -; INV-0005 held -; INV-0006 held -";
        EXPECT_EQ(listed(*a), expected);
        EXPECT_EQ(listed(*b), expected);
    }

    // A finalises while it cannot reach the service, B takes the next number of the series; back
    // online, A's number is found taken, both show the clash, and renumbering ends it on both.
    TEST_F(InvoiceSeries, ANumberGivenOfflineThatWasTakenMeanwhileIsAClashOnBothUntilRenumbered)
    {
        auto workspace = workspace_on_both();
        auto first = issue(*a, workspace);
        EXPECT_EQ(first["number"], "INV-0001");
        EXPECT_EQ(first["numberState"], "held");
        round(*a);

        offline();
        auto from_a = issue(*a, workspace);
        EXPECT_EQ(from_a["number"], "INV-0002");
        EXPECT_EQ(from_a["numberState"], "provisional");
        EXPECT_FALSE(call(*a, "sync_push")) << "the push fails while offline";
        EXPECT_EQ(money::invoicing::confirm_provisional_numbers(*a->app), 0) << "nothing is confirmed offline";
        online();

        ASSERT_TRUE(call(*b, "sync_pull"));
        auto from_b = issue(*b, workspace);
        EXPECT_EQ(from_b["number"], "INV-0002");
        EXPECT_EQ(from_b["numberState"], "held");
        round(*b);
        auto const a_id = from_a["id"].get<std::string>();
        auto const b_id = from_b["id"].get<std::string>();

        // A's next round finds its number held by B's invoice before the push carries it on.
        EXPECT_EQ(money::invoicing::confirm_provisional_numbers(*a->app), 1);
        auto marked = invoice(*a, a_id);
        EXPECT_EQ(marked["numberClash"], (Json { { "invoiceId", b_id }, { "workspace", nullptr } })) << "B's invoice is not here yet";
        round(*a);
        EXPECT_EQ(invoice(*a, a_id)["numberClash"], (Json { { "invoiceId", b_id }, { "workspace", "Client A" } }));
        EXPECT_EQ(listed(*a), "INV-0001 held -; INV-0002 held " + a_id + "; INV-0002 provisional " + b_id);
        round(*b);
        EXPECT_EQ(listed(*b), listed(*a));
        // Later rounds ask again and find the same.
        EXPECT_EQ(money::invoicing::confirm_provisional_numbers(*a->app), 0);

        // Renumbering is for the one not sent; a number of its own is not renumbered.
        auto refused = call(*a, "renumber_invoice", { { "id", first["id"] } });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "This invoice's number is its own: there is nothing to renumber.");
        a->exec("UPDATE invoices SET provider = 'xero' WHERE id = '" + a_id + "'");
        refused = call(*a, "renumber_invoice", { { "id", a_id } });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "This invoice was sent already with INV-0002: renumber an invoice for Client A instead.");
        a->exec("UPDATE invoices SET provider = NULL WHERE id = '" + a_id + "'");

        auto renumbered = ok(*a, "renumber_invoice", { { "id", a_id } });
        EXPECT_EQ(renumbered["number"], "INV-0003");
        EXPECT_EQ(renumbered["numberState"], "held");
        EXPECT_TRUE(renumbered["numberClash"].is_null()) << renumbered;
        EXPECT_EQ(renumbered["totalMinor"], 10'000) << "only the number changes";
        round(*a);
        round(*b);
        auto settled = "INV-0001 held -; INV-0002 held -; INV-0003 held -";
        EXPECT_EQ(listed(*a), settled);
        EXPECT_EQ(listed(*b), settled);
        // The series goes on after the highest number given.
        EXPECT_EQ(issue(*b, workspace)["number"], "INV-0004");
    }

    // Both offline: the clash cannot be prevented. The first to reach the service holds the
    // number; the other is marked, and renumbering the other offline leaves a provisional number
    // that the next round confirms.
    TEST_F(InvoiceSeries, BothOfflineTheFirstToConfirmHoldsTheNumber)
    {
        auto workspace = workspace_on_both();
        offline();
        auto from_a = issue(*a, workspace);
        auto from_b = issue(*b, workspace);
        EXPECT_EQ(from_a["number"], "INV-0001");
        EXPECT_EQ(from_b["number"], "INV-0001");
        online();
        EXPECT_EQ(round(*b), 1);
        EXPECT_EQ(invoice(*b, from_b["id"])["numberState"], "held");
        EXPECT_EQ(round(*a), 1);
        round(*b);
        auto const a_id = from_a["id"].get<std::string>();
        auto const b_id = from_b["id"].get<std::string>();
        auto clashing = "INV-0001 held " + a_id + "; INV-0001 provisional " + b_id;
        EXPECT_EQ(listed(*a), clashing);
        EXPECT_EQ(listed(*b), clashing);

        offline();
        auto renumbered = ok(*a, "renumber_invoice", { { "id", a_id } });
        EXPECT_EQ(renumbered["number"], "INV-0002");
        EXPECT_EQ(renumbered["numberState"], "provisional");
        online();
        EXPECT_EQ(round(*a), 1);
        round(*b);
        EXPECT_EQ(listed(*b), "INV-0001 held -; INV-0002 held -");
    }

    // The stand-in's series: the account is the session's, never the body's, each account counts
    // on its own, and what does not fit is refused before anything is held.
    TEST_F(InvoiceSeries, TheServiceKeepsOneSeriesPerAccountAndRefusesWhatDoesNotFit)
    {
        service.create_verified_account("other.account@x.test", SERIES_PASSWORD);
        auto mine = stand_in_session(service, SERIES_EMAIL, SERIES_PASSWORD).token;
        auto theirs = stand_in_session(service, "other.account@x.test", SERIES_PASSWORD).token;
        auto post = [&](std::string const& token, Json const& body) {
            auto client = service.admin();
            httplib::Headers headers;
            if (!token.empty())
                headers.emplace("X-Session-Token", token);
            auto answer = client.Post("/v1/invoice-numbers", headers, body.dump(), "application/json");
            return answer ? std::to_string(answer->status) + " " + answer->body : std::string("no answer");
        };
        Json const issue { { "invoiceId", "inv-1" }, { "prefix", "INV-" }, { "floor", 1 } };
        struct Case {
            char const* name;
            std::string token;
            Json body;
            std::string answer;
        };
        std::vector<Case> const cases {
            { "no session", "", issue, R"(401 {"error":"unauthorized"})" },
            { "mine issued", mine, issue, R"(200 {"number":"INV-0001","seq":1})" },
            { "asked again for the same invoice", mine, issue, R"(200 {"number":"INV-0001","seq":1})" },
            { "another account counts on its own", theirs, { { "invoiceId", "inv-9" }, { "prefix", "INV-" }, { "floor", 1 } },
                R"(200 {"number":"INV-0001","seq":1})" },
            { "mine taken, named by my invoice only", mine,
                { { "invoiceId", "inv-2" }, { "prefix", "INV-" }, { "number", "INV-0001" }, { "seq", 1 } },
                R"(409 {"error":"number_taken","heldBy":"inv-1","number":"INV-0001"})" },
            { "a higher floor than the series", mine, { { "invoiceId", "inv-3" }, { "prefix", "INV-" }, { "floor", 40 } },
                R"(200 {"number":"INV-0040","seq":40})" },
            { "the series goes on from its highest", mine, { { "invoiceId", "inv-4" }, { "prefix", "INV-" }, { "floor", 1 } },
                R"(200 {"number":"INV-0041","seq":41})" },
            { "a number not of its prefix and counter", mine,
                { { "invoiceId", "inv-5" }, { "prefix", "INV-" }, { "number", "INV-0007" }, { "seq", 8 } }, R"(400 {"error":"bad_request"})" },
            { "a floor beyond the series", mine, { { "invoiceId", "inv-5" }, { "prefix", "INV-" }, { "floor", 1'000'000'000 } },
                R"(400 {"error":"bad_request"})" },
            { "a prefix too long", mine, { { "invoiceId", "inv-5" }, { "prefix", std::string(33, 'P') }, { "floor", 1 } },
                R"(400 {"error":"bad_request"})" },
            { "an id too long", mine, { { "invoiceId", std::string(129, 'i') }, { "prefix", "INV-" }, { "floor", 1 } },
                R"(400 {"error":"bad_request"})" },
        };
        for (auto const& c : cases)
            EXPECT_EQ(post(c.token, c.body), c.answer) << c.name;
    }

} // namespace
} // namespace tovelin::testing
