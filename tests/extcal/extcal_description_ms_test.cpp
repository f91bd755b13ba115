#include "extcal/extcal_description.h"

#include "extcal_ms_fixture.h"

#include <string>

namespace tovelin::testing {
namespace {

using nlohmann::json;
using ExtcalOutlookDescription = MsLinkFixture;

TEST_F(ExtcalOutlookDescription, AnOccurrenceWithoutABodyShowsItsSeriesFromTheLinksCalendar)
{
    auto master_event = master("S", "Standup", 20);
    master_event["body"] = { { "contentType", "html" }, { "content", "<p>Weekly\n<b>sync</b></p><p>Room&nbsp;4</p>" } };
    auto first = occurrence("o1", "S", 20);
    first["body"] = { { "contentType", "text" }, { "content", "" } };
    put_events(json::array({ master_event, first }));
    // The request counts below start from here; the events put above stay readable.
    service.reset();
    // Pulled before rows kept their calendar: the link's bound calendar is asked.
    exec("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, external_provider, external_id, external_calendar_id, "
         "external_origin, notes, created_by) VALUES ('entry-o1', 'local', '" + std::string(W) + "', 'event', 'Standup', 'ms', 'o1', NULL, "
         "'provider', 'Weekly sync', 'acct-1')");

    auto answer = ok("extcal_event_description", { { "entryId", "entry-o1" } });
    // Graph markup: its line feeds are spaces, its paragraphs lines.
    EXPECT_EQ(answer["text"], "Weekly sync\nRoom 4");
    EXPECT_EQ(answer["source"], "provider");
    EXPECT_EQ(answer["provider"], "ms");
    // White space and case aside, the notes are weeklysync, too short to hold the description's
    // weeklysyncroom4.
    EXPECT_EQ(answer["notesInDescription"], false);

    // One request each: the occurrence's empty body leads to a single further read, that of its
    // series.
    for (auto const* id : { "o1", "S" }) {
        SCOPED_TRACE(id);
        auto requests = service.requests_to("GET", std::string("/v1.0/me/calendars/") + CALENDAR + "/events/" + id);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0]["query"].value("$select", ""), "body,seriesMasterId");
        EXPECT_EQ(requests[0]["headers"].value("prefer", ""), "outlook.body-content-type=\"text\"");
        EXPECT_TRUE(requests[0]["headers"].value("authorization", "").starts_with("Bearer "));
    }

    // Without a calendar on the row or the link there is nothing to read.
    exec("DELETE FROM app_settings WHERE key = 'extcal." + std::string(W) + ".calendar_id'");
    // The row is unchanged, so the answer cached above could otherwise be served again.
    extcal::of(*app).descriptions().clear();
    EXPECT_EQ(ok("extcal_event_description", { { "entryId", "entry-o1" } })["reason"], "no_link");
}

} // namespace
} // namespace tovelin::testing
