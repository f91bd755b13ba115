/*
 * Serves the contact and invoice calls of four accounting services from one in-memory ledger. The
 * route built at the end offers a request first to the test-only paths and then to each service's
 * handler in turn, until one returns true. A handler first recognises its path, next has the
 * access token checked, and only then locks the ledger to read or change it. Since the ledger is
 * keyed by provider and not by account, all connections to one service see the same records.
 * Invoice numbers come from a per-provider series that chosen or seeded numbers can move.
 */
#include "service_accounting.h"

#include <httplib.h>

#include <fmt/format.h>

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;

    // Uses the server's local time zone, so the day changes at local midnight. localtime_r fills a
    // caller-owned struct, which keeps simultaneous requests from sharing one buffer. tm_year
    // counts from 1900 and tm_mon from 0, hence the two additions.
    std::string today()
    {
        std::time_t now = std::time(nullptr);
        std::tm local {};
        localtime_r(&now, &local);
        return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    }

    // The records shared by the four services. Code that touches any member holds the mutex for
    // the whole request step, so that checking a number, taking an id and storing the record
    // cannot interleave with another request.
    struct Ledger {
        std::mutex mutex; // guards everything below
        std::map<std::string, std::vector<Json>> contacts; // by provider
        std::map<std::string, std::vector<Json>> invoices; // by provider, oldest first
        // The provider prefix keeps equal keys apart: "abc" sent to two services is stored as
        // "xero abc" and "quickbooks abc".
        std::map<std::string, Json> by_key; // "{provider} {idempotency key}" -> the invoice made
        std::map<std::string, std::string> last_number; // by provider: the last number its series gave
        // Only reported through QuickBooks' preferences; creating an invoice does not consult it.
        bool custom_numbers { false };
        // One counter for contacts and invoices of every provider, so ids are unique across the
        // ledger but have gaps within one list: a first contact "xc-1" may be followed by invoice
        // "xi-2".
        int next_id { 1 };
    };

    // The false argument turns exceptions off, so malformed or empty text gives a discarded value,
    // replaced here by an empty object. Valid JSON of another kind, such as an array, is returned
    // unchanged.
    Json parse(std::string const& body)
    {
        auto parsed = Json::parse(body, nullptr, false);
        return parsed.is_discarded() ? Json::object() : parsed;
    }

    // A missing key, a value that is not a string and a parent that is not an object all give the
    // empty string, so callers cannot tell an absent field from an empty one.
    std::string text(Json const& value, char const* key)
    {
        return value.is_object() && value.contains(key) && value[key].is_string() ? value[key].get<std::string>() : std::string();
    }

    // The number after `last` in its series, as the services count on: the trailing digits go up by
    // one and keep their width ("INV-0009" -> "INV-0010"); a number without digits gains "-1".
    std::string after(std::string const& last)
    {
        // Walks back from the end to the first trailing digit. For "INV-0009" it stops at 4,
        // leaving the prefix "INV-" and the tail "0009".
        auto digits = last.size();
        while (digits > 0 && last[digits - 1] >= '0' && last[digits - 1] <= '9')
            --digits;
        auto tail = last.substr(digits);
        // Eighteen digits always fit in an unsigned 64-bit integer, so stoull below cannot
        // overflow. A longer tail is treated like a missing one: "ABC" becomes "ABC-1", and the
        // call after that gives "ABC-2".
        if (tail.empty() || tail.size() > 18)
            return last + "-1";
        // The tail's length is the minimum width, not a limit: "INV-0041" gives "INV-0042", while
        // "INV-99" grows to "INV-100".
        return fmt::format("{}{:0{}}", last.substr(0, digits), std::stoull(tail) + 1, tail.size());
    }

    // The ledger's next number: its own series goes on from the last number it gave (a ledger that
    // was used before carries on where it stopped), starting at `first` in a new one.
    std::string next_in_series(Ledger& ledger, std::string const& provider, std::string const& first)
    {
        // The caller must already hold the ledger's mutex; it is not recursive, so locking it
        // again here would be an error. The number is recorded as given at once, even if the
        // caller then refuses the invoice.
        auto found = ledger.last_number.find(provider);
        auto number = found == ledger.last_number.end() ? first : after(found->second);
        ledger.last_number[provider] = number;
        return number;
    }

    // Only JSON numbers count. A quantity sent as the string "2" reads as 0, and its line then
    // adds nothing to the total.
    double number(Json const& value, char const* key)
    {
        return value.is_object() && value.contains(key) && value[key].is_number() ? value[key].get<double>() : 0.0;
    }

    // The invoice's total before tax: the sum of quantity × price over its lines.
    double net(Json const& lines, char const* quantity, char const* price)
    {
        // Lines that are null, as when the request has none, are iterated zero times and give 0.
        // Two at 9.5 plus one at 1 gives 20.
        double sum = 0;
        for (auto const& line : lines)
            sum += number(line, quantity) * number(line, price);
        return sum;
    }

    // Each handler returns false when the request is not its own, leaving it to the next one, and
    // true once the response is filled. Refusals also return true; otherwise later handlers would
    // go on trying a request that has been answered. The class keeps only references, so the
    // connections and the ledger must outlive it.
    class Service {
    public:
        Service(BrokerConnections& connections, Ledger& ledger)
            : m_connections(connections)
            , m_ledger(ledger)
        {
        }

        bool xero(httplib::Request const& request, httplib::Response& response)
        {
            bool contacts = request.path == "/api.xro/2.0/Contacts";
            // Invoices are matched by path and method together, contacts by path alone. Another
            // method on the contacts path therefore has its token checked before it falls through
            // to the last branch and returns false.
            bool invoices = request.path == "/api.xro/2.0/Invoices" && (request.method == "POST" || request.method == "GET");
            if (!contacts && !invoices)
                return false;
            // The refusal is already written into the response at this point, so true ends the
            // search for a handler.
            if (!authorised(m_connections, "xero", request, response))
                return true;
            std::lock_guard lock(m_ledger.mutex);
            if (contacts && request.method == "GET") {
                // operator[] creates an empty list for a provider not used yet, so a listing made
                // before anything is stored answers with an empty array.
                accounting_reply(response, 200, Json { { "Contacts", m_ledger.contacts["xero"] } });
            } else if (contacts && request.method == "PUT") {
                // Only the first contact sent is recorded and answered, with its name and email
                // address.
                auto sent = parse(request.body).value("Contacts", Json::array());
                Json made { { "ContactID", fmt::format("xc-{}", m_ledger.next_id++) }, { "Name", text(sent.at(0), "Name") },
                    { "EmailAddress", text(sent.at(0), "EmailAddress") }, { "ContactStatus", "ACTIVE" } };
                m_ledger.contacts["xero"].push_back(made);
                accounting_reply(response, 200, Json { { "Contacts", Json::array({ made }) } });
            } else if (invoices && request.method == "GET") {
                // Newest first, as "order=Date DESC" asks.
                auto const& made = m_ledger.invoices["xero"];
                auto newest = Json::array();
                for (auto it = made.rbegin(); it != made.rend(); ++it)
                    newest.push_back(*it);
                accounting_reply(response, 200, Json { { "Invoices", newest } });
            } else if (invoices) {
                auto key = "xero " + request.get_header_value("Idempotency-Key");
                // A repeated key skips creation, so no id or number is used up, and the stored
                // invoice is answered even if the new body differs.
                if (!m_ledger.by_key.contains(key)) {
                    // Non-const [] fills gaps with null: a body without "Invoices" yields a null
                    // invoice, for which text() gives an empty number and net() a total of 0.
                    auto sent = parse(request.body)["Invoices"][0];
                    auto chosen = text(sent, "InvoiceNumber");
                    // A chosen number is used as it stands and does not move the series: after
                    // "INV-0001", a chosen "A-7" is still followed by an automatic "INV-0002".
                    auto number = chosen.empty() ? next_in_series(m_ledger, "xero", "INV-0001") : chosen;
                    Json made { { "InvoiceID", fmt::format("xi-{}", m_ledger.next_id++) }, { "InvoiceNumber", number },
                        { "Status", "DRAFT" }, { "Total", net(sent["LineItems"], "Quantity", "UnitAmount") } };
                    m_ledger.invoices["xero"].push_back(made);
                    m_ledger.by_key[key] = made;
                }
                accounting_reply(response, 200, Json { { "Invoices", Json::array({ m_ledger.by_key[key] }) } });
            } else {
                return false;
            }
            return true;
        }

        bool quickbooks(httplib::Request const& request, httplib::Response& response)
        {
            constexpr std::string_view PREFIX = "/v3/company/";
            std::string_view path = request.path;
            if (!path.starts_with(PREFIX))
                return false;
            // The company id lies between the prefix and the next slash. In
            // "/v3/company/123/query" the prefix is 12 characters and the slash is at 15, so the
            // realm is "123" and the rest "/query". A path that ends after the id is not handled
            // here.
            auto slash = path.find('/', PREFIX.size());
            if (slash == std::string_view::npos)
                return false;
            auto realm = std::string(path.substr(PREFIX.size(), slash - PREFIX.size()));
            auto rest = path.substr(slash);
            auto query = request.get_param_value("query");
            // Decided before the token is checked, so queries on other tables return false without
            // a refusal being written. The table name must have a space on both sides and match in
            // case.
            bool ours = (rest == "/query" && (query.find(" from Customer ") != std::string::npos || query.find(" from Invoice ") != std::string::npos))
                || (rest == "/customer" && request.method == "POST") || (rest == "/invoice" && request.method == "POST")
                || (rest == "/preferences" && request.method == "GET");
            if (!ours)
                return false;
            auto issued = authorised(m_connections, "quickbooks", request, response);
            if (!issued)
                return true;
            // A valid token is not enough: it must have been issued for the very company named in
            // the path.
            if (realm != issued->external_id) {
                accounting_reply(response, 403, Json { { "Fault", { { "Error", Json::array({ { { "Message", "Authorization Failure" } } }) } } } });
                return true;
            }
            std::lock_guard lock(m_ledger.mutex);
            // References into a std::map stay valid when other keys are added, so this one can be
            // kept for the whole request.
            auto& invoices = m_ledger.invoices["quickbooks"];
            if (rest == "/preferences") {
                accounting_reply(response, 200,
                    Json { { "Preferences", { { "SalesFormsPrefs", { { "CustomTxnNumbers", m_ledger.custom_numbers } } } } } });
            } else if (rest == "/query" && query.find(" from Customer ") != std::string::npos) {
                accounting_reply(response, 200, Json { { "QueryResponse", { { "Customer", m_ledger.contacts["quickbooks"] } } } });
            } else if (rest == "/query") {
                auto newest = Json::array();
                // Walks from the newest entry and stops at 50, giving only the document numbers
                // whatever columns the query names.
                for (auto it = invoices.rbegin(); it != invoices.rend() && newest.size() < 50; ++it)
                    newest.push_back(Json { { "DocNumber", (*it)["DocNumber"] } });
                accounting_reply(response, 200, Json { { "QueryResponse", { { "Invoice", newest } } } });
            } else if (rest == "/customer") {
                auto sent = parse(request.body);
                Json made { { "Id", std::to_string(m_ledger.next_id++) }, { "DisplayName", text(sent, "DisplayName") } };
                // Copied in the shape it was sent, and left out entirely when absent.
                if (sent.contains("PrimaryEmailAddr"))
                    made["PrimaryEmailAddr"] = sent["PrimaryEmailAddr"];
                m_ledger.contacts["quickbooks"].push_back(made);
                accounting_reply(response, 200, Json { { "Customer", made } });
            } else {
                auto key = "quickbooks " + request.get_param_value("requestid");
                if (!m_ledger.by_key.contains(key)) {
                    auto sent = parse(request.body);
                    auto number = text(sent, "DocNumber");
                    // Automatic numbers follow the company's last one, whoever chose it.
                    if (number.empty())
                        number = next_in_series(m_ledger, "quickbooks", "1001");
                    // An automatic number can also collide. If 1005 and then 1004 were chosen, the
                    // next automatic number is 1005 and is refused; as next_in_series() has
                    // recorded it, the following attempt gets 1006. A refused chosen number leaves
                    // the series alone. Refusals are not stored under the request id, so a retry
                    // is judged afresh.
                    for (auto const& invoice : invoices) {
                        if (invoice["DocNumber"] == number) {
                            accounting_reply(response, 400,
                                Json { { "Fault",
                                    { { "Error",
                                        Json::array({ { { "Message", "Duplicate Document Number Error" },
                                            { "Detail", fmt::format("Duplicate Document Number Error : You must specify a different number. "
                                                                    "This number has already been used. DocNumber={} is assigned to TxnType=Invoice",
                                                            number) } } }) } } } });
                            return true;
                        }
                    }
                    Json made { { "Id", std::to_string(m_ledger.next_id++) }, { "DocNumber", number } };
                    // Makes a chosen number the new start of the series: after a chosen "2000",
                    // the next automatic number is "2001". For an automatic number this writes the
                    // same value again.
                    m_ledger.last_number["quickbooks"] = number;
                    invoices.push_back(made);
                    m_ledger.by_key[key] = made;
                }
                accounting_reply(response, 200, Json { { "Invoice", m_ledger.by_key[key] } });
            }
            return true;
        }

        bool freeagent(httplib::Request const& request, httplib::Response& response)
        {
            if (request.path != "/v2/contacts" && request.path != "/v2/invoices")
                return false;
            if (!authorised(m_connections, "freeagent", request, response))
                return true;
            // A record's url is its identifier, formed from the host the client used, the
            // collection's path and the id; id 3 on the contacts path ends in "/v2/contacts/3".
            auto base = "http://" + request.get_header_value("Host") + request.path + "/";
            std::lock_guard lock(m_ledger.mutex);
            if (request.path == "/v2/contacts" && request.method == "GET") {
                accounting_reply(response, 200, Json { { "contacts", m_ledger.contacts["freeagent"] } });
            } else if (request.path == "/v2/contacts") {
                auto sent = parse(request.body)["contact"];
                Json made { { "url", base + std::to_string(m_ledger.next_id++) }, { "organisation_name", text(sent, "organisation_name") },
                    { "email", text(sent, "email") } };
                m_ledger.contacts["freeagent"].push_back(made);
                accounting_reply(response, 201, Json { { "contact", made } });
            } else if (request.method == "GET") {
                auto contact = request.get_param_value("contact");
                auto found = Json::array();
                auto const& invoices = m_ledger.invoices["freeagent"];
                for (auto it = invoices.rbegin(); it != invoices.rend(); ++it) {
                    // An absent or empty contact parameter means no filter. The comparison is on
                    // the exact url text, so the client must send the contact's url as it was
                    // stored. Both places that create these invoices set "contact", which the
                    // const look-up relies on.
                    if (contact.empty() || (*it)["contact"] == contact)
                        found.push_back(*it);
                }
                accounting_reply(response, 200, Json { { "invoices", found } });
            } else {
                auto sent = parse(request.body)["invoice"];
                auto& invoices = m_ledger.invoices["freeagent"];
                // The reference comes from the series, "001" and then "002"; one sent by the
                // client is not read. The net value is stored as text with two decimals, so 20
                // becomes "20.00", unlike the numeric totals of Xero and Zoho.
                Json made { { "url", base + std::to_string(m_ledger.next_id++) }, { "reference", next_in_series(m_ledger, "freeagent", "001") },
                    { "status", "Draft" }, { "contact", text(sent, "contact") }, { "dated_on", text(sent, "dated_on") },
                    { "net_value", fmt::format("{:.2f}", net(sent["invoice_items"], "quantity", "price")) } };
                invoices.push_back(made);
                accounting_reply(response, 201, Json { { "invoice", made } });
            }
            return true;
        }

        bool zoho(httplib::Request const& request, httplib::Response& response)
        {
            if (request.path != "/books/v3/contacts" && request.path != "/books/v3/invoices")
                return false;
            auto issued = authorised(m_connections, "zoho", request, response);
            if (!issued)
                return true;
            // This refusal goes out with HTTP status 200, so a client has to look at "code" in the
            // body to notice it.
            if (request.get_param_value("organization_id") != issued->external_id) {
                accounting_reply(response, 200, Json { { "code", 6041 }, { "message", "This user is not a member of the organization." } });
                return true;
            }
            std::lock_guard lock(m_ledger.mutex);
            if (request.path == "/books/v3/contacts" && request.method == "GET") {
                accounting_reply(response, 200,
                    Json { { "code", 0 }, { "contacts", m_ledger.contacts["zoho"] }, { "page_context", { { "has_more_page", false } } } });
            } else if (request.path == "/books/v3/contacts") {
                auto sent = parse(request.body);
                Json made { { "contact_id", fmt::format("zc-{}", m_ledger.next_id++) }, { "contact_name", text(sent, "contact_name") } };
                // Only the first person's email is kept. An empty list still gives an "email"
                // field, holding an empty string, whereas no list at all leaves the field out.
                if (sent.contains("contact_persons"))
                    made["email"] = text(sent["contact_persons"][0], "email");
                m_ledger.contacts["zoho"].push_back(made);
                accounting_reply(response, 201, Json { { "code", 0 }, { "contact", made } });
            } else if (request.method == "GET") {
                auto found = Json::array();
                // Each filter given narrows the list; newest first, as "sort_order=D" asks.
                auto const& made = m_ledger.invoices["zoho"];
                for (auto it = made.rbegin(); it != made.rend(); ++it) {
                    bool fits = true;
                    for (auto const* filter : { "customer_id", "date", "status" }) {
                        // A parameter that is present but empty still filters, matching only an
                        // empty field. The look-up is on a const value, so the key must exist: a
                        // new filter needs its field in both places that create Zoho invoices,
                        // here and in the earlier-invoice route.
                        if (request.has_param(filter) && (*it)[filter] != request.get_param_value(filter))
                            fits = false;
                    }
                    if (fits)
                        found.push_back(*it);
                }
                accounting_reply(response, 200, Json { { "code", 0 }, { "invoices", found } });
            } else {
                auto sent = parse(request.body);
                auto& invoices = m_ledger.invoices["zoho"];
                // The number and the date are set here, whatever the request says about them, so a
                // look-up by date finds a new invoice under the server's current day.
                Json made { { "invoice_id", fmt::format("zi-{}", m_ledger.next_id++) }, { "invoice_number", next_in_series(m_ledger, "zoho", "INV-000001") },
                    { "status", "draft" }, { "customer_id", text(sent, "customer_id") }, { "date", today() },
                    { "total", net(sent["line_items"], "quantity", "rate") } };
                invoices.push_back(made);
                accounting_reply(response, 201, Json { { "code", 0 }, { "invoice", made } });
            }
            return true;
        }

    private:
        BrokerConnections& m_connections;
        Ledger& m_ledger;
    };

} // namespace

// Each call makes a separate ledger, so two installed routes would not see each other's records.
// The connections are held by reference and must outlive the returned route.
PatternRoute install_accounting_push(BrokerConnections& connections, bool test_mode)
{
    auto* ledger = new Ledger; // lives as long as the server process
    // Held by shared pointer so that copies of the route share one Service.
    auto service = std::make_shared<Service>(connections, *ledger);
    return [service, ledger, test_mode](httplib::Request const& request, httplib::Response& response) {
        // The test paths need no access token. Without test mode they fall through to the four
        // handlers, none of which knows them, and the route returns false.
        if (test_mode && request.method == "POST" && request.path == "/__test/accounting/quickbooks-numbering") {
            auto body = parse(request.body);
            std::lock_guard lock(ledger->mutex);
            // A body without "custom" switches custom numbers off.
            ledger->custom_numbers = body.value("custom", false);
            accounting_reply(response, 200, Json::object());
            return true;
        }
        // A ledger that was in use before: it holds an earlier invoice numbered `last`, and its
        // series goes on after it.
        if (test_mode && request.method == "POST" && request.path == "/__test/accounting/earlier-invoice") {
            auto body = parse(request.body);
            auto provider = text(body, "provider");
            auto last = text(body, "last");
            std::lock_guard lock(ledger->mutex);
            auto id = std::to_string(ledger->next_id++);
            // Stays null unless the provider is one of the four below, which is how an unknown
            // provider is detected further down. Each shape carries the fields that the handlers
            // later list, filter on or compare.
            Json made;
            if (provider == "xero")
                made = Json { { "InvoiceID", "xi-" + id }, { "InvoiceNumber", last }, { "Status", "AUTHORISED" }, { "Total", 0 } };
            else if (provider == "quickbooks")
                made = Json { { "Id", id }, { "DocNumber", last } };
            else if (provider == "freeagent")
                made = Json { { "url", "/v2/invoices/" + id }, { "reference", last }, { "status", "Sent" }, { "contact", "" },
                    { "dated_on", today() }, { "net_value", "0.00" } };
            else if (provider == "zoho")
                made = Json { { "invoice_id", "zi-" + id }, { "invoice_number", last }, { "status", "sent" }, { "customer_id", "" },
                    { "date", today() }, { "total", 0 } };
            // Checked before anything is stored, so a refused request leaves the invoices and the
            // series untouched and uses up just one id.
            if (made.is_null() || last.empty()) {
                accounting_reply(response, 400, Json { { "error", "provider and last are needed" } });
                return true;
            }
            ledger->invoices[provider].push_back(made);
            // Seeding "INV-0041" for Xero makes its next automatic number "INV-0042" instead of
            // the series' usual start.
            ledger->last_number[provider] = last;
            accounting_reply(response, 200, Json::object());
            return true;
        }
        // Evaluation stops at the first handler that returns true. Their paths do not overlap, so
        // the order does not affect which one answers.
        return service->xero(request, response) || service->quickbooks(request, response) || service->freeagent(request, response)
            || service->zoho(request, response);
    };
}

} // namespace tovelin::service
