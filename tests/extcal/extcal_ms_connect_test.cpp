#include "extcal/extcal_pull.h"

#include "extcal_ms_fixture.h"

#include <httplib.h>

#include <chrono>
#include <string>

namespace tovelin::testing {
namespace {

    using json = nlohmann::json;

    // A person links workspace X to the stand-in's Outlook mailbox calendar, as the calendar page
    // does it: sign-in in the connection window, calendar choice, then the pull.
    class ExtcalMsConnect : public MsLinkFixture {
    public:
        // The browser: the consent page, then "Accept", which lands on the loopback listener.
        void consent(std::string const& authorize_url)
        {
            auto page = service.admin().Get(authorize_url.substr(service.base().size()).c_str());
            ASSERT_TRUE(page && page->status == 200) << (page ? page->body : "no reply");
            auto from = page->body.find("href=\"", page->body.find("id=\"allow\"")) + 6;
            auto target = page->body.substr(from, page->body.find('"', from) - from);
            for (std::size_t at; (at = target.find("&amp;")) != std::string::npos;)
                target.replace(at, 5, "&");
            auto host_end = target.find('/', 7);
            httplib::Client browser(target.substr(0, host_end));
            auto landed = browser.Get(target.substr(host_end).c_str());
            ASSERT_TRUE(landed) << target;
        }
    };

    TEST_F(ExtcalMsConnect, ALinkedOutlookCalendarShowsItsSeriesInTheCalendar)
    {
        // The stand-in seeds its series from the real date: the round's window must see it.
        clock.set_wall(std::chrono::system_clock::now());
        ok("extcal_connect_start", json { { "workspaceId", X }, { "provider", "ms" } });
        auto url = window.opened().at(0);
        auto mark = event_mark();
        consent(url);
        ASSERT_TRUE(shell.run_until(
            [&] {
                for (auto const& name : events_since(mark))
                    if (name == "extcal-connected-" + std::string(X))
                        return true;
                return false;
            },
            std::chrono::seconds(20)));
        EXPECT_EQ(setting(X, "status"), "choose_calendar");
        // The sign-in's thread is done once it closed the connection window.
        ASSERT_TRUE(shell.run_until([&] { return window.closed() == 1; }, std::chrono::seconds(10)));

        auto calendars = ok("extcal_list_calendars", json { { "workspaceId", X } });
        ASSERT_TRUE(calendars.is_array() && !calendars.empty()) << calendars.dump();
        EXPECT_EQ(calendars[0]["name"], "Calendar");
        EXPECT_EQ(calendars[0]["primary"], true);
        ok("extcal_select_calendar", json { { "workspaceId", X }, { "calendarId", calendars[0]["id"] }, { "calendarName", "Calendar" } });
        EXPECT_EQ(setting(X, "status"), "connected");

        auto pulled = extcal::sync_workspace(*app, X);
        ASSERT_TRUE(pulled) << pulled.error();
        // Eight weekly occurrences and one meeting; the series master itself is no entry.
        EXPECT_EQ(count("workspace_id = '" + std::string(X) + "' AND title = 'Weekly planning' AND prov_series = 'AAMkSeriesWeekly'"), 8);
        EXPECT_EQ(count("workspace_id = '" + std::string(X) + "' AND title = 'Quarterly review'"), 1);
        EXPECT_EQ(count("external_id = 'AAMkSeriesWeekly'"), 0);

        // What the calendar page lists for the coming ten weeks.
        auto now = clock.wall_seconds();
        auto day = [](std::int64_t instant) {
            std::chrono::year_month_day date(std::chrono::floor<std::chrono::days>(std::chrono::sys_seconds(std::chrono::seconds(instant))));
            return fmt::format("{:04}-{:02}-{:02}", int(date.year()), unsigned(date.month()), unsigned(date.day()));
        };
        auto listed = call("list_entries",
            json { { "workspaceId", X }, { "startUnix", now }, { "endUnix", now + 70 * 86'400 }, { "startDate", day(now) }, { "endDate", day(now + 70 * 86'400) } });
        ASSERT_TRUE(listed.ok) << listed.text;
        std::size_t shown = 0;
        for (std::size_t at = 0; (at = listed.text.find("Weekly planning", at)) != std::string::npos; ++at)
            ++shown;
        EXPECT_EQ(shown, 8u) << listed.text.substr(0, 400);
    }

} // namespace
} // namespace tovelin::testing
