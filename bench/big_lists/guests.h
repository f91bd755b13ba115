#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <functional>
#include <string>

// The calendar of bench_big_lists with guests: its entries arrive from the stand-in as another
// device of the account (or a linked calendar) sends them, each with eight guests, six of them
// contacts of the workspace, so the contacts page's last meetings have the whole calendar to look at.
namespace big_lists {

using Json = nlohmann::json;

// Entry `i`'s guests as the entries' column holds them: a JSON array of lower-cased addresses.
inline std::string guest_list(int entry, int contacts)
{
    Json guests = Json::array();
    for (int g = 0; g < 8; ++g)
        guests.push_back(g < 6 ? "person" + std::to_string((entry * 7919 + g * 104729) % contacts) + "@example.test"
                               : "guest" + std::to_string(entry) + "-" + std::to_string(g) + "@elsewhere.test");
    return guests.dump();
}

// Signs in to the stand-in at `base` and pushes `count` entries, made by `entry(i)` (the program's
// own input shape: type, title, startUnix, endUnix, tz, recurrenceRule) with guests, as pulled rows
// of `workspace`. False, with the reason printed, when the stand-in refuses.
inline bool push_entries_with_guests(std::string const& base, std::string const& email, std::string const& password, std::string const& workspace,
    int count, int contacts, std::function<Json(int)> const& entry)
{
    httplib::Client client(base);
    client.set_read_timeout(120);
    auto flow = client.Get("/self-service/login/api");
    if (!flow || flow->status != 200)
        return false;
    Json login { { "method", "password" }, { "identifier", email }, { "password", password } };
    auto answer = client.Post(("/self-service/login?flow=" + Json::parse(flow->body).value("id", std::string())).c_str(), login.dump(), "application/json");
    auto token = answer && answer->status == 200 ? Json::parse(answer->body).value("session_token", std::string()) : std::string();
    if (token.empty()) {
        std::fputs("big lists: the bench could not sign in to the stand-in\n", stderr);
        return false;
    }
    httplib::Headers headers { { "X-Session-Token", token } };
    for (int at = 0; at < count; at += 500) {
        Json changes = Json::array();
        for (int i = at; i < std::min(count, at + 500); ++i) {
            auto input = entry(i);
            auto id = "guests-entry-" + std::to_string(i);
            Json payload { { "id", id }, { "user_id", "local" }, { "workspace_id", workspace }, { "type", input.value("type", "event") },
                { "title", input.value("title", "") }, { "start_unix", input["startUnix"] }, { "end_unix", input["endUnix"] },
                { "tz", input.value("tz", "UTC") }, { "attendee_emails", guest_list(i, contacts) }, { "updated_at", 1 } };
            if (input.contains("recurrenceRule"))
                payload["recurrence_rule"] = input["recurrenceRule"];
            changes.push_back(Json { { "collection", "calendar_entries" }, { "id", id }, { "deleted", false }, { "workspaceId", workspace },
                { "updatedAt", 1 }, { "payload", payload } });
        }
        auto pushed = client.Post("/v1/sync/push", headers, Json { { "changes", changes } }.dump(), "application/json");
        if (!pushed || pushed->status != 200 || !Json::parse(pushed->body)["rejected"].empty()) {
            std::fprintf(stderr, "big lists: the stand-in refused the entries: %s\n", pushed ? pushed->body.substr(0, 300).c_str() : "no answer");
            return false;
        }
    }
    return true;
}

} // namespace big_lists
