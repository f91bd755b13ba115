#include "billing_fixture.h"

#include <fmt/format.h>

namespace tovelin::testing {
namespace {

using Json = nlohmann::json;

// The timesheet's figures of a range, worked out once in the back end over every entry of it.
class TimesheetSummary : public BillingFixture {
protected:
    static constexpr std::int64_t DEC_1 = 1796083200; // 2026-12-01 00:00 UTC
    static constexpr std::int64_t JAN_1 = 1798761600;

    void SetUp() override
    {
        BillingFixture::SetUp();
        set_zone("UTC");
        workspace("w1", "One");
        exec("INSERT INTO categories (id, workspace_id, name, chargeable) VALUES ('design', 'w1', 'Design', 1), ('admin', NULL, 'Admin', 0)");
        band("design", "2026-01-01", 20, 90);
        band("design", "2026-12-02", 25, 100.25, " eur");
        band("", "2026-01-01", 30, 60);
        add("design", DEC_1 + 10 * 3600, 1000);
        add("design", DEC_1 + 14 * 3600, 1700);
        add("design", DEC_1 + 2 * 86400 + 9 * 3600, 3601);
        add("admin", DEC_1 + 2 * 86400 + 12 * 3600, 1200);
        add("design", DEC_1 - 3600, 5000); // the day before the range
    }

    void band(std::string const& category, std::string const& from, double cost, double bill, std::optional<std::string> currency = std::nullopt)
    {
        Json args { { "workspaceId", "w1" }, { "personId", "local" }, { "categoryId", category }, { "effectiveFrom", from }, { "costRate", cost },
            { "billRate", bill } };
        if (currency)
            args["currency"] = *currency;
        auto answer = call("set_rate", args);
        ASSERT_TRUE(answer.ok) << answer.text;
    }

    void add(std::string const& category, std::int64_t start, std::int64_t seconds)
    {
        auto inner = time::timer::guard(manager());
        auto id = inner->journal.add_closed_segment("w1", category, start, seconds, std::nullopt, std::nullopt, std::nullopt, "user");
        ASSERT_TRUE(id) << id.error();
    }

    Json summary(std::string const& mode, int increment)
    {
        auto saved = call_text("set_billing_settings", fmt::format(R"({{"workspaceId":"w1","settings":{{"incrementMinutes":{},"billingMode":"{}","currency":"GBP","periodStart":"first-of-month"}}}})", increment, mode));
        EXPECT_TRUE(saved.ok) << saved.text;
        auto answer = call("list_time_entries", { { "workspaceId", "w1" }, { "startUnix", DEC_1 }, { "endUnix", JAN_1 }, { "summary", true } });
        EXPECT_TRUE(answer.ok) << answer.text;
        return answer.ok ? answer.json() : Json();
    }
};

// Design: 1,000 s and 1,700 s on 1 December at 20/90 an hour, 3,601 s on the 3rd at 25/100.25;
// admin (not chargeable): 1,200 s at 30/60. Cost is on worked time and billable on billed time,
// rounded within one category and one rate pair; money to the nearest minor unit, halves up.
TEST_F(TimesheetSummary, FiguresByCategoryAndRateAreWorkedOutOverTheWholeRange)
{
    struct Case {
        char const* mode;
        int increment;
        std::int64_t design_billed, design_billable, admin_billed;
    };
    Case const cases[] = {
        // Every other increment rounds each group's total: up, 2,700 -> 2,700 and 3,601 -> 4,500;
        // billable 90 x 2,700 s = 67.50 and 100.25 x 4,500 s = 125.3125 -> 125.31.
        { "start", 15, 2700 + 4500, 6750 + 12531, 1800 },
        // Down: 3,601 -> 3,600, billed 100.25 exactly.
        { "end", 15, 2700 + 3600, 6750 + 10025, 900 },
        // Six minutes rounds each entry up: 1,080 + 1,800 s, and 3,960 s at 100.25 = 110.275 -> 110.28.
        { "start", 6, 1080 + 1800 + 3960, 7200 + 11028, 1440 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.mode, c.increment));
        auto figures = summary(c.mode, c.increment);
        ASSERT_EQ(figures["rows"].size(), 2u);
        auto const& design = figures["rows"][0];
        auto const& admin = figures["rows"][1];
        EXPECT_EQ(design["categoryId"], "design");
        EXPECT_EQ(design["name"], "Design");
        EXPECT_EQ(design["workedSeconds"], 1000 + 1700 + 3601);
        EXPECT_EQ(design["billedSeconds"], c.design_billed);
        // 20 x 2,700 s = 15.00 and 25 x 3,601 s = 25.0069 -> 25.01, whatever the rounding of billed time.
        EXPECT_EQ(design["costMinor"], 1500 + 2501);
        EXPECT_EQ(design["billableMinor"], c.design_billable);
        EXPECT_EQ(design["plMinor"], c.design_billable - 4001);
        EXPECT_EQ(admin["chargeable"], false);
        EXPECT_EQ(admin["workedSeconds"], 1200);
        EXPECT_EQ(admin["billedSeconds"], c.admin_billed);
        EXPECT_EQ(admin["costMinor"], 1000);
        EXPECT_EQ(admin["billableMinor"], 0);
        EXPECT_EQ(figures["totalWorkedSeconds"], 7501);
        EXPECT_EQ(figures["totalCostMinor"], 5001);
        EXPECT_EQ(figures["totalBillableMinor"], c.design_billable);
        EXPECT_EQ(figures["totalPlMinor"], c.design_billable - 5001);
        EXPECT_EQ(figures["entries"], 4);
        EXPECT_EQ(figures["rateCurrencies"], Json::array({ "EUR" }));
    }
}

} // namespace
} // namespace tovelin::testing
