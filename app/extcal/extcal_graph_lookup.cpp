/*
 * Asks Microsoft Graph about events by id and turns the answers into verdicts. ms_lookup cuts the
 * ids into batches, asks for each id once per URL form and names the sub-request by position and
 * form, such as "3c"; ms_batch_verdict parses that name to get back to the id, so both sides must
 * agree on it. ms_event_probe reads a single event instead and leaves the judgement to
 * ms_send_check. The two judging functions work on parsed JSON alone and send nothing. An unclear
 * answer leaves an id undecided or a check Undetermined, so it is not taken for a deletion.
 */
#include "extcal/extcal_graph_lookup.h"

#include "extcal/extcal_mapping.h"
#include "extcal/extcal_tokens.h"

#include <algorithm>
#include <map>

namespace tovelin::extcal {

namespace {

    using json = nlohmann::json;

    // Graph accepts at most 20 requests in one `$batch` call.
    constexpr std::size_t SUB_REQUESTS_PER_BATCH = 20;

    bool is_2xx(int status) { return status >= 200 && status <= 299; }

    // The position a sub-response id names for this form: the text before the form must be an
    // unsigned decimal (one leading "+" allowed) below the batch length.
    std::optional<std::size_t> position_of(std::string_view id, std::string_view form, std::size_t batch_length)
    {
        // With the form "c", the id "12c" gives 12 in a batch of 20 and nothing in a batch of 10.
        // An empty form is refused because it would match the end of any id.
        if (form.empty() || !id.ends_with(form))
            return std::nullopt;
        auto number = id.substr(0, id.size() - form.size());
        if (number.starts_with('+'))
            number.remove_prefix(1);
        if (number.empty())
            return std::nullopt;
        std::size_t value = 0;
        for (char c : number) {
            if (c < '0' || c > '9')
                return std::nullopt;
            value = value * 10 + static_cast<std::size_t>(c - '0');
            if (value >= batch_length) // also keeps long digit runs from overflowing
                return std::nullopt;
        }
        return value;
    }

    // A status that is missing, not an integer or outside 0 to 999 becomes 0. That is neither a
    // 2xx nor one of the miss statuses, so it cannot help to declare an id present or gone.
    int status_of(json const& element)
    {
        auto found = element.find("status");
        if (found == element.end())
            return 0;
        // In nlohmann's library is_number_integer also holds for unsigned numbers. Testing
        // unsigned first keeps a value beyond the signed 64-bit range from being read as a
        // negative one.
        if (found->is_number_unsigned())
            return found->get<std::uint64_t>() > 999 ? 0 : static_cast<int>(found->get<std::uint64_t>());
        if (found->is_number_integer())
            return found->get<std::int64_t>() < 0 || found->get<std::int64_t>() > 999 ? 0 : static_cast<int>(found->get<std::int64_t>());
        return 0;
    }

} // namespace

SendCheck ms_send_check(bool received, int status, json const& body)
{
    if (!received)
        return {};
    if (is_2xx(status)) {
        if (!body.is_object())
            return {};
        // Tested before the organizer, so a series master that the user does not organize is still
        // reported as SeriesMaster.
        if (auto type = body.find("type"); type != body.end() && type->is_string() && type->get<std::string>() == "seriesMaster")
            return SendCheck { SendVerdict::SeriesMaster, std::nullopt };
        // Only an explicit false counts against the user; an answer with no `isOrganizer`, or one
        // that is not a boolean, goes on to Writable.
        if (auto organizer = body.find("isOrganizer"); organizer != body.end() && organizer->is_boolean() && !organizer->get<bool>())
            return SendCheck { SendVerdict::NotOrganizer, std::nullopt };
        return SendCheck { SendVerdict::Writable, attendee_emails_json(body, true) };
    }
    if (status == 404 || status == 410)
        return SendCheck { SendVerdict::Gone, std::nullopt };
    if (status == 429)
        return SendCheck { SendVerdict::RateLimited, std::nullopt };
    // Other statuses, such as 401 or 503, say nothing about the event itself and stay
    // Undetermined.
    return {};
}

std::string ms_lookup_url(std::string_view form, std::string const& calendar_id, std::string const& event_id)
{
    if (form == "c")
        return "/me/calendars/" + urlenc(calendar_id) + "/events/" + urlenc(event_id) + "?$select=id";
    return "/me/events/" + urlenc(event_id) + "?$select=id";
}

// Two forms give 10 ids, three give 6 (18 sub-requests), and 25 would still give 1. The inner max
// keeps zero forms from dividing by zero.
std::size_t ms_ids_per_batch(std::size_t forms) { return std::max<std::size_t>(1, SUB_REQUESTS_PER_BATCH / std::max<std::size_t>(1, forms)); }

IdLookup ms_batch_verdict(json const& answer, std::vector<std::string> const& batch_ids, std::vector<std::string> const& forms)
{
    IdLookup verdict;
    auto responses = answer.is_object() ? answer.find("responses") : answer.end();
    if (!answer.is_object() || responses == answer.end() || !responses->is_array())
        return verdict;
    // position -> (form index -> statuses seen)
    std::map<std::size_t, std::map<std::size_t, std::vector<int>>> records;
    for (auto const& element : *responses) {
        if (!element.is_object())
            continue;
        auto id = element.find("id");
        if (id == element.end() || !id->is_string())
            continue;
        auto text = id->get<std::string>();
        // A form that is the tail of another is told apart by the number check: "3mc" read with
        // the form "c" leaves "3m", which is no number, so the loop goes on to "mc".
        for (std::size_t form = 0; form < forms.size(); ++form) {
            auto position = position_of(text, forms[form], batch_ids.size());
            if (!position)
                continue;
            int status = status_of(element);
            if (status == 429)
                verdict.incomplete = true;
            records[*position][form].push_back(status);
            break;
        }
    }
    // A form passes when one of its recorded statuses is wanted, and a form without an answer
    // fails the whole test. An id asked in two forms with a single 404 back therefore stays
    // undecided.
    auto every_form_has = [&](std::map<std::size_t, std::vector<int>> const& by_form, std::initializer_list<int> wanted) {
        for (std::size_t form = 0; form < forms.size(); ++form) {
            auto found = by_form.find(form);
            if (found == by_form.end() || std::ranges::none_of(found->second, [&](int status) { return std::ranges::find(wanted, status) != wanted.end(); }))
                return false;
        }
        return true;
    };
    for (auto const& [position, by_form] : records) {
        // The index is in range because position_of refuses positions at or above the batch
        // length.
        auto const& id = batch_ids[position];
        // One hit outweighs the misses: an event moved out of the bound calendar can answer 404 to
        // the form "c" and 200 to a mailbox-wide one, and it still exists.
        bool any_2xx = std::ranges::any_of(by_form, [](auto const& entry) { return std::ranges::any_of(entry.second, is_2xx); });
        if (any_2xx) {
            verdict.present.insert(id);
            continue;
        }
        if (every_form_has(by_form, { 404, 410 }))
            verdict.gone.insert(id);
        // A 400 makes a miss but not a deletion, so an id answered 400 in one form and 404 in
        // another lands in `misses` alone.
        if (every_form_has(by_form, { 400, 404, 410 }))
            verdict.misses.insert(id);
    }
    return verdict;
}

IdLookup ms_lookup(http::Client const& client, std::string const& graph, std::string const& token, std::string const& calendar_id,
    std::vector<std::string> const& ids, std::vector<std::string> const& forms)
{
    IdLookup result;
    if (ids.empty() || forms.empty())
        return result;
    auto per_batch = ms_ids_per_batch(forms.size());
    // With two forms, 45 ids go out as four batches of 10 and one of 5; the min below cuts the
    // last one short. Positions restart at 0 in each batch.
    for (std::size_t from = 0; from < ids.size(); from += per_batch) {
        std::vector<std::string> batch(ids.begin() + static_cast<std::ptrdiff_t>(from), ids.begin() + static_cast<std::ptrdiff_t>(std::min(ids.size(), from + per_batch)));
        json requests = json::array();
        for (std::size_t position = 0; position < batch.size(); ++position) {
            for (auto const& form : forms)
                requests.push_back(json { { "id", std::to_string(position) + form }, { "method", "GET" }, { "url", ms_lookup_url(form, calendar_id, batch[position]) } });
        }
        http::Request request;
        request.method = "POST";
        request.url = graph + "/v1.0/$batch";
        add_bearer(request, token);
        request.body = json { { "requests", std::move(requests) } }.dump();
        auto reply = client.send(request);
        if (!reply)
            return result;
        if (reply->status == 429) {
            result.incomplete = true;
            return result;
        }
        if (!is_2xx(reply->status))
            return result;
        // With exceptions turned off, a body that is not JSON comes back as a discarded value,
        // which is checked next.
        auto answer = json::parse(reply->body, nullptr, false);
        if (answer.is_discarded())
            return result;
        auto verdict = ms_batch_verdict(answer, batch, forms);
        // Merged before the 429 check, so the conclusive answers of a partly limited batch are
        // kept.
        result.gone.merge(verdict.gone);
        result.present.merge(verdict.present);
        result.misses.merge(verdict.misses);
        if (verdict.incomplete) {
            result.incomplete = true;
            return result;
        }
    }
    return result;
}

std::pair<SendCheck, std::optional<std::string>> ms_event_probe(
    http::Client const& client, std::string const& graph, std::string const& token, std::string const& calendar_id, std::string const& event_id)
{
    http::Request request;
    request.url = graph + "/v1.0/me/calendars/" + urlenc(calendar_id) + "/events/" + urlenc(event_id) + "?$select=type,attendees,isOrganizer,organizer";
    add_bearer(request, token);
    auto reply = client.send(request);
    if (!reply)
        return { SendCheck {}, std::nullopt };
    // Stays null for a status outside 2xx or an unreadable body. ms_send_check makes Undetermined
    // of a 2xx with null and judges other statuses without looking at the body.
    json event = nullptr;
    if (is_2xx(reply->status)) {
        event = json::parse(reply->body, nullptr, false);
        if (event.is_discarded())
            event = nullptr;
    }
    std::optional<std::string> type;
    if (event.is_object()) {
        if (auto found = event.find("type"); found != event.end() && found->is_string())
            type = found->get<std::string>();
    }
    return { ms_send_check(true, reply->status, event), std::move(type) };
}

SendCheck ms_event_check(
    http::Client const& client, std::string const& graph, std::string const& token, std::string const& calendar_id, std::string const& event_id)
{
    return ms_event_probe(client, graph, token, calendar_id, event_id).first;
}

} // namespace tovelin::extcal
