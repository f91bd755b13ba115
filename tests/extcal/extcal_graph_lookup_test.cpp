#include "extcal/extcal_graph_lookup.h"
#include "extcal/extcal_tokens.h"

#include "sync/sync_fixture.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>
#include <vector>

namespace tovelin::testing {
namespace {

    using json = nlohmann::json;
    using Set = std::set<std::string>;

    std::vector<std::string> numbered(std::size_t count)
    {
        std::vector<std::string> ids;
        for (std::size_t at = 0; at < count; ++at)
            ids.push_back("ev" + std::to_string(at));
        return ids;
    }

    // A `$batch` answer of (sub-request id, status) pairs.
    json answer(std::vector<std::pair<std::string, json>> const& statuses)
    {
        // The pairs are a list and the status is free JSON, so a case can repeat an id or send a
        // status that is text. The body is always an empty object, which leaves the status as the
        // only thing to judge by.
        json responses = json::array();
        for (auto const& [id, status] : statuses)
            responses.push_back(json { { "id", id }, { "status", status }, { "body", json::object() } });
        return json { { "responses", responses } };
    }

    class ExtcalGraphLookup : public ::testing::Test {
    public:
        extcal::IdLookup lookup(std::vector<std::string> const& ids, std::vector<std::string> const& forms, std::string const& calendar = "cal1")
        {
            return extcal::ms_lookup(*client, service.base(), "tok-123", calendar, ids, forms);
        }
        std::vector<json> batches()
        {
            std::vector<json> bodies;
            for (auto const& request : service.requests_to("POST", "/v1.0/$batch"))
                bodies.push_back(json::parse(request["body"].get<std::string>()));
            return bodies;
        }

        StandIn service;
        std::unique_ptr<http::Client> client = extcal::http_client();
    };

    TEST_F(ExtcalGraphLookup, AnEmptyListSendsNothing)
    {
        auto result = lookup({}, { "c", "m" });
        EXPECT_TRUE(result.gone.empty() && result.present.empty() && result.misses.empty());
        EXPECT_FALSE(result.incomplete);
        EXPECT_TRUE(service.requests_to("POST", "/v1.0/$batch").empty());
    }

    TEST_F(ExtcalGraphLookup, IdsGoOutInBatchesOfTwentySubRequests)
    {
        struct Case {
            std::size_t ids;
            std::vector<std::string> forms;
            std::vector<std::size_t> batch_sizes; // sub-requests per POST
        };
        // Each id needs one sub-request per form, and an id's forms stay together in one post.
        // With two forms a post takes 20 / 2 = 10 ids, so 25 ids go out as 10, 10 and 5, which is
        // 20, 20 and 10 sub-requests.
        for (auto const& [count, forms, sizes] : std::vector<Case> {
                 { 25, { "c", "m" }, { 20, 20, 10 } },
                 { 21, { "c", "m" }, { 20, 20, 2 } },
                 { 25, { "c" }, { 20, 5 } },
                 { 7, { "a", "b", "c" }, { 18, 3 } }, // 20 / 3 = 6 ids a batch
             }) {
            service.reset();
            // The empty answer list decides nothing about an id but is no failure, so the lookup
            // goes on to its last batch.
            service.script("POST", "/v1.0/$batch", 200, json { { "responses", json::array() } });
            (void)lookup(numbered(count), forms);
            auto sent = batches();
            ASSERT_EQ(sent.size(), sizes.size()) << count << " ids";
            std::size_t first_id = 0;
            for (std::size_t batch = 0; batch < sent.size(); ++batch) {
                auto const& requests = sent[batch]["requests"];
                ASSERT_EQ(requests.size(), sizes[batch]);
                // Positions restart at 0 in every batch; one sub-request per form, forms in order.
                for (std::size_t at = 0; at < requests.size(); ++at) {
                    // With forms c and m, sub-request 5 has position 2 and form m, so its id is
                    // "2m"; in the second batch, where first_id is 10, it asks for ev12.
                    auto position = at / forms.size();
                    auto const& form = forms[at % forms.size()];
                    EXPECT_EQ(requests[at]["id"], std::to_string(position) + form);
                    EXPECT_EQ(requests[at]["method"], "GET");
                    auto id = "ev" + std::to_string(first_id + position);
                    EXPECT_EQ(requests[at]["url"], form == "c" ? "/me/calendars/cal1/events/" + id + "?$select=id" : "/me/events/" + id + "?$select=id");
                }
                first_id += requests.size() / forms.size();
            }
        }
        // Every round resets the record, so this is the first post of the last case.
        auto request = service.requests_to("POST", "/v1.0/$batch").front();
        EXPECT_EQ(request["headers"]["authorization"], "Bearer tok-123");
    }

    TEST_F(ExtcalGraphLookup, IdsAndCalendarAreEncodedInTheSubRequestUrls)
    {
        // The slash, plus and equals sign have to be escaped, or a slash in an id would start a
        // new path segment; "-._~" may stand in a URL as they are. The URLs travel inside the JSON
        // body, so their exact text can be compared.
        service.script("POST", "/v1.0/$batch", 200, json { { "responses", json::array() } });
        (void)lookup({ "AA/b+c=d-._~" }, { "c", "m" }, "cal/1+=");
        auto sent = batches();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["requests"][0]["url"], "/me/calendars/cal%2F1%2B%3D/events/AA%2Fb%2Bc%3Dd-._~?$select=id");
        EXPECT_EQ(sent[0]["requests"][1]["url"], "/me/events/AA%2Fb%2Bc%3Dd-._~?$select=id");
    }

    TEST_F(ExtcalGraphLookup, AFailedBatchStopsTheLookupWithWhatCameBefore)
    {
        struct Case {
            char const* what;
            int status;
            std::string body; // the second batch's reply
            bool incomplete;
            std::size_t posts; // batches sent in all
        };
        // A 429 stops the lookup and marks it incomplete; a 500 or an unreadable body stops it
        // without the mark. Valid JSON without a responses array does not count as a failure, so
        // the third batch still goes out.
        for (auto const& [what, status, body, incomplete, posts] : std::vector<Case> {
                 { "rate limited", 429, R"({"error":{"code":"TooManyRequests"}})", true, 2 },
                 { "server error", 500, R"({"error":{}})", false, 2 },
                 { "unreadable", 200, "<html>not json", false, 2 },
                 { "no responses array", 200, R"({"value":[]})", false, 3 },
             }) {
            service.reset();
            // Each script serves one post, in this order. 25 ids with two forms make three
            // batches, starting at ev0, ev10 and ev20. In the first, ev0 gets 404 and 410 and is
            // gone, while ev1 gets a 200 from its second form and is present.
            service.script("POST", "/v1.0/$batch", 200, answer({ { "0c", 404 }, { "0m", 410 }, { "1c", 404 }, { "1m", 200 } }), 1);
            service.script_text("POST", "/v1.0/$batch", status, body, 1);
            service.script("POST", "/v1.0/$batch", 200, answer({ { "0c", 404 }, { "0m", 404 } }), 1);
            auto result = lookup(numbered(25), { "c", "m" });
            EXPECT_EQ(service.requests_to("POST", "/v1.0/$batch").size(), posts) << what;
            EXPECT_EQ(result.incomplete, incomplete) << what;
            // The first batch's answers count whatever happened later.
            Set gone { "ev0" };
            // The third reply names position 0, which is ev20 in that batch, so it counts only
            // when the third post was sent.
            if (posts == 3)
                gone.insert("ev20");
            EXPECT_EQ(result.gone, gone) << what;
            EXPECT_EQ(result.present, Set { "ev1" }) << what;
        }
    }

    TEST_F(ExtcalGraphLookup, ARateLimitedSubRequestKeepsItsBatchAndStops)
    {
        // Thirty ids with one form would fill two posts, 20 and 10. The 429 for ev1 puts that id
        // in no set and keeps the second post from going out, but the 404 listed after it still
        // counts for ev2.
        service.script("POST", "/v1.0/$batch", 200, answer({ { "0c", 200 }, { "1c", 429 }, { "2c", 404 } }), 1);
        auto result = lookup(numbered(30), { "c" });
        EXPECT_EQ(service.requests_to("POST", "/v1.0/$batch").size(), 1u);
        EXPECT_TRUE(result.incomplete);
        EXPECT_EQ(result.present, Set { "ev0" });
        EXPECT_EQ(result.gone, Set { "ev2" });
        EXPECT_EQ(result.misses, Set { "ev2" });
    }

    TEST_F(ExtcalGraphLookup, NoServiceIsAnEmptyAnswerNotAnError)
    {
        // No service is expected at this address. A connection that fails must not list ids as
        // gone, since nothing was learned about them.
        auto result = extcal::ms_lookup(*client, "http://127.0.0.1:9", "tok", "cal1", numbered(3), { "c" });
        EXPECT_TRUE(result.gone.empty() && result.present.empty() && result.misses.empty());
        EXPECT_FALSE(result.incomplete);
    }

    TEST(ExtcalGraphBatchVerdict, EachIdIsJudgedByAllItsForms)
    {
        struct Case {
            std::vector<std::pair<std::string, json>> statuses;
            bool present, gone, misses;
        };
        std::vector<std::string> forms { "c", "m" };
        // One 2xx is enough for present. Gone needs a 404 or 410 from every form, and misses also
        // accepts a 400: 400 with 404 is a miss but not gone. A form without such an answer, like
        // the 503, leaves the id in no set.
        for (auto const& [statuses, present, gone, misses] : std::vector<Case> {
                 { { { "0c", 404 }, { "0m", 200 } }, true, false, false }, // lives elsewhere in the mailbox
                 { { { "0c", 404 }, { "0m", 410 } }, false, true, true },
                 { { { "0c", 404 }, { "0m", 404 } }, false, true, true },
                 { { { "0c", 400 }, { "0m", 404 } }, false, false, true },
                 { { { "0c", 400 }, { "0m", 400 } }, false, false, true },
                 { { { "0c", 404 }, { "0m", 503 } }, false, false, false }, // forms disagree: undecided
                 { { { "0c", 404 } }, false, false, false },                // no answer for "m"
                 { { { "0c", 204 }, { "0m", 404 } }, true, false, false },
                 { { { "0c", "404" }, { "0m", 404 } }, false, false, false }, // a status that is no number counts as 0
                 { { { "0c", -404 }, { "0m", 404 } }, false, false, false },
                 { { { "0c", 500 }, { "0c", 404 }, { "0m", 404 } }, false, true, true }, // one 404 record per form is enough
             }) {
            auto verdict = extcal::ms_batch_verdict(answer(statuses), { "e0" }, forms);
            auto name = answer(statuses).dump();
            EXPECT_EQ(verdict.present.contains("e0"), present) << name;
            EXPECT_EQ(verdict.gone.contains("e0"), gone) << name;
            EXPECT_EQ(verdict.misses.contains("e0"), misses) << name;
            // None of the cases holds a 429; the 500 and 503 here don't mark the answer as
            // incomplete.
            EXPECT_FALSE(verdict.incomplete) << name;
        }
    }

    TEST(ExtcalGraphBatchVerdict, OnlyIdsThatNameAPositionOfTheBatchCount)
    {
        std::vector<std::string> ids { "e0", "e1", "e2", "e3", "e4" };
        struct Case {
            json id;
            std::optional<std::string> names; // the batch id it counts for, or none
        };
        // The five ids have positions 0 to 4, so "3c" is e3 and "5c" is just past the end. The
        // long number doesn't fit in 64 bits and must be turned down, not wrapped into a valid
        // position. The last case has the number 3 where text is expected.
        for (auto const& [id, names] : std::vector<Case> {
                 { "3c", "e3" },
                 { "+3c", "e3" },
                 { "7c", std::nullopt }, // beyond a batch of 5
                 { "5c", std::nullopt },
                 { "xc", std::nullopt },
                 { "c", std::nullopt },
                 { "+c", std::nullopt },
                 { "-3c", std::nullopt },
                 { "3", std::nullopt },
                 { "99999999999999999999999c", std::nullopt },
                 { 3, std::nullopt },
             }) {
            json reply { { "responses", json::array({ json { { "id", id }, { "status", 200 } } }) } };
            auto verdict = extcal::ms_batch_verdict(reply, ids, { "c" });
            EXPECT_EQ(verdict.present, names ? Set { *names } : Set {}) << id.dump();
        }
        // A reply of the wrong shape, with text for the list or an array at the top, gives no
        // verdict and must not throw.
        EXPECT_TRUE(extcal::ms_batch_verdict(json { { "responses", "none" } }, ids, { "c" }).present.empty());
        EXPECT_TRUE(extcal::ms_batch_verdict(json::array(), ids, { "c" }).present.empty());
    }

    TEST_F(ExtcalGraphLookup, TheProbeJudgesOneEvent)
    {
        using extcal::SendVerdict;
        struct Case {
            char const* what;
            int status;
            std::string body;
            SendVerdict verdict;
            std::optional<std::string> type;
            std::optional<std::string> guests;
        };
        for (auto const& [what, status, body, verdict, type, guests] : std::vector<Case> {
                 { "series master", 200, R"({"type":"seriesMaster","isOrganizer":true})", SendVerdict::SeriesMaster, "seriesMaster", std::nullopt },
                 { "not the organizer", 200, R"({"type":"singleInstance","isOrganizer":false})", SendVerdict::NotOrganizer, "singleInstance", std::nullopt },
                 { "writable with guests", 200,
                     R"({"type":"occurrence","isOrganizer":true,"organizer":{"emailAddress":{"address":"Me@x.test"}},)"
                     R"("attendees":[{"emailAddress":{"address":" Guest@Y.test "}},{"emailAddress":{"address":"me@x.test"}}]})",
                     SendVerdict::Writable, "occurrence", R"(["guest@y.test"])" },
                 { "writable, no type", 200, R"({"isOrganizer":true})", SendVerdict::Writable, std::nullopt, std::nullopt },
                 { "unreadable 2xx", 200, "not json", SendVerdict::Undetermined, std::nullopt, std::nullopt },
                 { "2xx array", 200, "[1]", SendVerdict::Undetermined, std::nullopt, std::nullopt },
                 { "deleted", 404, R"({"type":"seriesMaster"})", SendVerdict::Gone, std::nullopt, std::nullopt },
                 { "gone", 410, "", SendVerdict::Gone, std::nullopt, std::nullopt },
                 { "rate limited", 429, "", SendVerdict::RateLimited, std::nullopt, std::nullopt },
                 { "forbidden", 403, R"({"error":"quota"})", SendVerdict::Undetermined, std::nullopt, std::nullopt },
             }) {
            service.reset();
            // The stand-in matches scripts on the decoded path; the raw target is checked below.
            service.script_text("GET", "/v1.0/me/calendars/cal/1/events/e+1", status, body, 1);
            auto [check, got_type] = extcal::ms_event_probe(*client, service.base(), "tok-9", "cal/1", "e+1");
            EXPECT_EQ(check.verdict, verdict) << what;
            EXPECT_EQ(check.guests, guests) << what;
            EXPECT_EQ(got_type, type) << what;
        }
        auto sent = service.requests_to("GET", "/v1.0/me/calendars/cal/1/events/e+1");
        ASSERT_FALSE(sent.empty());
        EXPECT_TRUE(sent.front()["target"].get<std::string>().starts_with("/v1.0/me/calendars/cal%2F1/events/e%2B1?")) << sent.front()["target"];
        EXPECT_EQ(sent.front()["query"]["$select"], "type,attendees,isOrganizer,organizer");
        EXPECT_EQ(sent.front()["headers"]["authorization"], "Bearer tok-9");
        // An unreachable service gives Undetermined and not Gone, so an outage isn't taken for a
        // deleted event.
        auto refused = extcal::ms_event_probe(*client, "http://127.0.0.1:9", "tok", "cal1", "e1");
        EXPECT_EQ(refused.first.verdict, SendVerdict::Undetermined);
        EXPECT_EQ(refused.second, std::nullopt);
    }

} // namespace
} // namespace tovelin::testing
