/*
 * Plays both the token broker and the ledgers of Xero, QuickBooks, FreeAgent and Zoho for a
 * signed-in client. The client first trades its session token at a broker route for an access
 * token, which needs a connection stored for that account and provider. BrokerConnections
 * remembers for which provider and external id each token was issued, with connections and tokens
 * behind one mutex. The ledger routes look the token up again and answer with fixed sample data;
 * all but FreeAgent's also compare the external id with the organisation the request names.
 */
#include "service_accounting.h"

#include <httplib.h>

#include <array>
#include <string_view>

namespace tovelin::service {

namespace {

    using Json = nlohmann::json;

    // Each name becomes part of a broker route and is stored with the tokens issued there. It must
    // equal the string the ledger routes pass to authorised, or their tokens would be refused.
    constexpr std::array<std::string_view, 4> PROVIDERS = { "xero", "quickbooks", "freeagent", "zoho" };

    // The rows differ in type and status, so a client that wants only active income accounts has
    // to leave out "210", which is archived, and "400", which is an expense.
    Json xero_accounts()
    {
        return Json { { "Accounts",
            Json::array({
                { { "Code", "200" }, { "Name", "Sales" }, { "Type", "REVENUE" }, { "Status", "ACTIVE" } },
                { { "Code", "260" }, { "Name", "Other Revenue" }, { "Type", "OTHERINCOME" }, { "Status", "ACTIVE" } },
                { { "Code", "210" }, { "Name", "Old Sales" }, { "Type", "SALES" }, { "Status", "ARCHIVED" } },
                { { "Code", "400" }, { "Name", "Advertising" }, { "Type", "EXPENSE" }, { "Status", "ACTIVE" } },
            }) } };
    }

    // The last rate can't be applied to revenue, so a client choosing a rate for sales must look
    // at that member and not at the percentage alone.
    Json xero_tax_rates()
    {
        return Json { { "TaxRates",
            Json::array({
                { { "Name", "20% (VAT on Income)" }, { "TaxType", "OUTPUT2" }, { "EffectiveRate", 20 }, { "Status", "ACTIVE" },
                    { "CanApplyToRevenue", true } },
                { { "Name", "No VAT" }, { "TaxType", "NONE" }, { "EffectiveRate", 0 }, { "Status", "ACTIVE" },
                    { "CanApplyToRevenue", true } },
                { { "Name", "20% (VAT on Expenses)" }, { "TaxType", "INPUT2" }, { "EffectiveRate", 20 }, { "Status", "ACTIVE" },
                    { "CanApplyToRevenue", false } },
            }) } };
    }

    // Doesn't parse the query but looks for the entity's name with a space on both sides, in
    // exactly this case. "select * from Item where Active = true" matches the first test; a query
    // that ends right after the name matches none.
    Json quickbooks_query(std::string const& query)
    {
        if (query.find(" from Item ") != std::string::npos) {
            return Json { { "QueryResponse",
                { { "Item",
                    Json::array({
                        { { "Id", "1" }, { "Name", "Hours" }, { "Type", "Service" } },
                        { { "Id", "2" }, { "Name", "Materials" }, { "Type", "NonInventory" } },
                        { { "Id", "3" }, { "Name", "Boxed widget" }, { "Type", "Inventory" } },
                    }) } } } };
        }
        if (query.find(" from TaxCode ") != std::string::npos) {
            // Codes lead to rates by id: code "2" refers to rate "4" at 20 percent and code "5" to
            // rate "9" at 0. Code "8" has no sales rate. The ids must agree with the TaxRate rows
            // below.
            return Json { { "QueryResponse",
                { { "TaxCode",
                    Json::array({
                        { { "Id", "2" }, { "Name", "20.0% S" },
                            { "SalesTaxRateList", { { "TaxRateDetail", Json::array({ { { "TaxRateRef", { { "value", "4" } } } } }) } } } },
                        { { "Id", "5" }, { "Name", "No VAT" },
                            { "SalesTaxRateList", { { "TaxRateDetail", Json::array({ { { "TaxRateRef", { { "value", "9" } } } } }) } } } },
                        { { "Id", "8" }, { "Name", "Purchases only" }, { "SalesTaxRateList", { { "TaxRateDetail", Json::array() } } } },
                    }) } } } };
        }
        if (query.find(" from TaxRate ") != std::string::npos) {
            return Json { { "QueryResponse",
                { { "TaxRate",
                    Json::array({
                        { { "Id", "4" }, { "Name", "20.0% S (sales)" }, { "RateValue", 20 } },
                        { { "Id", "9" }, { "Name", "No VAT (sales)" }, { "RateValue", 0 } },
                    }) } } } };
        }
        // An entity not known here gives an empty result, not an error.
        return Json { { "QueryResponse", Json::object() } };
    }

    Json freeagent_categories(httplib::Request const& request)
    {
        // Built from the Host header, so each category's url points back to the address by which
        // the client reached this server.
        auto base = "http://" + request.get_header_value("Host") + "/v2/categories/";
        return Json { { "income_categories",
            Json::array({
                { { "url", base + "001" }, { "description", "Sales" }, { "nominal_code", "001" } },
                { { "url", base + "002" }, { "description", "Consultancy" }, { "nominal_code", "002" } },
            }) } };
    }

} // namespace

// Sets status and body together; callers return right after it, so a later answer can't overwrite
// the first.
void accounting_reply(httplib::Response& response, int status, Json const& body)
{
    response.status = status;
    response.set_content(body.dump(), "application/json");
}

// The access token of the request's Authorization header when it has the service's scheme and
// was handed out for that service; answers the refusal otherwise.
std::optional<BrokerConnections::Issued> authorised(
    BrokerConnections& connections, std::string const& provider, httplib::Request const& request, httplib::Response& response)
{
    // The trailing space belongs to the scheme, so cutting off scheme.size() characters leaves the
    // bare token: "Bearer abc" loses 7 and gives "abc".
    std::string scheme = provider == "zoho" ? "Zoho-oauthtoken " : "Bearer ";
    auto header = request.get_header_value("Authorization");
    std::optional<BrokerConnections::Issued> issued;
    if (header.starts_with(scheme))
        issued = connections.redeem(header.substr(scheme.size()));
    // A known token isn't enough: one issued for Xero is refused on the FreeAgent route.
    if (!issued || issued->provider != provider) {
        accounting_reply(response, 401,
            provider == "zoho" ? Json { { "code", 57 }, { "message", "You are not authorized to perform this operation" } }
                               : Json { { "error", "invalid_token" } });
        return std::nullopt;
    }
    return issued;
}

// Connecting the same account and provider again replaces the earlier connection. Tokens already
// issued keep the external id they were issued with.
void BrokerConnections::connect(std::string const& account, std::string const& provider, Connection connection)
{
    std::lock_guard lock(m_mutex);
    m_connections[{ account, provider }] = std::move(connection);
}

// Removing a connection that doesn't exist does nothing. Afterwards the broker's token route
// answers 404 for this pair.
void BrokerConnections::disconnect(std::string const& account, std::string const& provider)
{
    std::lock_guard lock(m_mutex);
    m_connections.erase({ account, provider });
}

// Returns a copy, so the caller can read it after the lock is released and isn't affected by a
// later connect or disconnect.
std::optional<BrokerConnections::Connection> BrokerConnections::find(std::string const& account, std::string const& provider)
{
    std::lock_guard lock(m_mutex);
    auto found = m_connections.find({ account, provider });
    if (found == m_connections.end())
        return std::nullopt;
    return found->second;
}

// Replaces the first seven characters of a random token with "acct_". That token must have at
// least seven characters, because substr throws if the start lies beyond the end. It is made
// before the lock, which covers only the insert.
std::string BrokerConnections::issue(std::string const& provider, std::string const& external_id)
{
    auto token = "acct_" + random_token().substr(7);
    std::lock_guard lock(m_mutex);
    m_tokens[token] = Issued { provider, external_id };
    return token;
}

// Looks the token up without using it up, so a client can make many ledger calls with one token.
std::optional<BrokerConnections::Issued> BrokerConnections::redeem(std::string const& token)
{
    std::lock_guard lock(m_mutex);
    auto found = m_tokens.find(token);
    if (found == m_tokens.end())
        return std::nullopt;
    return found->second;
}

// The handlers keep references to store and connections, so both must outlive the server. The
// returned function handles the QuickBooks path, which contains the company, and must be tried by
// the caller.
PatternRoute install_accounting(AddRoute const& add, Store& store, BrokerConnections& connections, bool test_mode)
{
    for (auto provider : PROVIDERS) {
        add("POST", "/v1/broker/" + std::string(provider) + "/token",
            [&store, &connections, provider = std::string(provider)](httplib::Request const& request, httplib::Response& response) {
                auto identity = request.has_header("X-Session-Token") ? store.identity_by_token(request.get_header_value("X-Session-Token"))
                                                                      : std::nullopt;
                if (!identity) {
                    accounting_reply(response, 401, Json { { "error", "unauthorized" } });
                    return;
                }
                // The checks run from the session (401) through the connection (404) to its failed
                // mark (502), so a client can tell signing in, connecting and a broken connection
                // apart.
                auto connection = connections.find(identity->id, provider);
                if (!connection) {
                    accounting_reply(response, 404, Json { { "error", "not_connected" } });
                    return;
                }
                if (connection->failed) {
                    accounting_reply(response, 502, Json { { "error", "token_failed" } });
                    return;
                }
                // Each successful call issues a new token; the external id is sent along because
                // the client has to name it in its ledger requests.
                accounting_reply(response, 200,
                    Json { { "accessToken", connections.issue(provider, connection->external_id) },
                        { "externalId", connection->external_id }, { "meta", connection->meta } });
            });
    }

    // Outside test mode this route isn't registered at all, and nothing else in this unit creates
    // a connection.
    if (test_mode) {
        add("POST", "/__test/broker/connect", [&store, &connections](httplib::Request const& request, httplib::Response& response) {
            auto body = Json::parse(request.body, nullptr, false);
            auto text = [&body](char const* key) {
                return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
            };
            auto identity = store.identity_by_email(text("email"));
            // A non-empty provider can only come from an object, so past this point body is known
            // to be one. The value call below relies on that, as it throws on any other type.
            if (!identity || text("provider").empty()) {
                accounting_reply(response, 400, Json { { "error", "a connection needs a known email and a provider" } });
                return;
            }
            BrokerConnections::Connection connection;
            connection.external_id = text("externalId");
            // Meta that is missing or isn't an object leaves the connection's default in place.
            if (body.contains("meta") && body["meta"].is_object())
                connection.meta = body["meta"];
            connection.failed = body.value("failed", false);
            connections.connect(identity->id, text("provider"), std::move(connection));
            accounting_reply(response, 200, Json::object());
        });
    }

    add("GET", "/api.xro/2.0/Accounts", [&connections](httplib::Request const& request, httplib::Response& response) {
        auto issued = authorised(connections, "xero", request, response);
        if (!issued)
            return;
        // The tenant header must name the organisation the token was issued for. This comes after
        // the token check, so a bad token gives 401 and a wrong tenant 403.
        if (request.get_header_value("xero-tenant-id") != issued->external_id) {
            accounting_reply(response, 403, Json { { "Title", "Forbidden" }, { "Detail", "AuthenticationUnsuccessful" } });
            return;
        }
        accounting_reply(response, 200, xero_accounts());
    });
    add("GET", "/api.xro/2.0/TaxRates", [&connections](httplib::Request const& request, httplib::Response& response) {
        auto issued = authorised(connections, "xero", request, response);
        if (!issued)
            return;
        if (request.get_header_value("xero-tenant-id") != issued->external_id) {
            accounting_reply(response, 403, Json { { "Title", "Forbidden" }, { "Detail", "AuthenticationUnsuccessful" } });
            return;
        }
        accounting_reply(response, 200, xero_tax_rates());
    });
    // Only the token is checked here; the request isn't asked to name an organisation.
    add("GET", "/v2/categories", [&connections](httplib::Request const& request, httplib::Response& response) {
        if (authorised(connections, "freeagent", request, response))
            accounting_reply(response, 200, freeagent_categories(request));
    });
    // Wraps a function that builds an answer into a handler that first checks the token and the
    // organisation. The parameter is a plain function pointer, so the lambdas passed in below
    // can't capture anything.
    auto zoho = [&connections](Json (*answer)(httplib::Request const&)) {
        return [&connections, answer](httplib::Request const& request, httplib::Response& response) {
            auto issued = authorised(connections, "zoho", request, response);
            if (!issued)
                return;
            if (request.get_param_value("organization_id") != issued->external_id) {
                // Sent with status 200: the failure shows only in "code", which is 0 in the
                // successful answers below. A client must therefore read the body.
                accounting_reply(response, 200, Json { { "code", 6041 }, { "message", "This user is not a member of the organization." } });
                return;
            }
            accounting_reply(response, 200, answer(request));
        };
    };
    // The item types differ, so a client looking for things to sell must leave out "9002", which
    // is for purchases only. has_more_page tells it to stop after this page.
    add("GET", "/books/v3/items", zoho([](httplib::Request const&) {
        return Json { { "code", 0 },
            { "items",
                Json::array({
                    { { "item_id", "9001" }, { "name", "Consulting" }, { "item_type", "sales" } },
                    { { "item_id", "9002" }, { "name", "Stationery" }, { "item_type", "purchases" } },
                    { { "item_id", "9003" }, { "name", "Support plan" }, { "item_type", "sales_and_purchases" } },
                }) },
            { "page_context", { { "page", 1 }, { "has_more_page", false } } } };
    }));
    add("GET", "/books/v3/chartofaccounts", zoho([](httplib::Request const&) {
        return Json { { "code", 0 },
            { "chartofaccounts",
                Json::array({
                    { { "account_id", "3001" }, { "account_name", "Sales" }, { "is_active", true } },
                    { { "account_id", "3002" }, { "account_name", "Closed income" }, { "is_active", false } },
                }) } };
    }));
    add("GET", "/books/v3/settings/taxes", zoho([](httplib::Request const&) {
        return Json { { "code", 0 },
            // Like a real organisation, the ledger has a zero rate for the lines that carry no tax.
            { "taxes",
                Json::array({ { { "tax_id", "701" }, { "tax_name", "Standard" }, { "tax_percentage", 20 } },
                    { { "tax_id", "702" }, { "tax_name", "Zero rated" }, { "tax_percentage", 0 } } }) } };
    }));

    // QuickBooks puts the company (realm) in the path: /v3/company/{realm}/query.
    return [&connections](httplib::Request const& request, httplib::Response& response) {
        constexpr std::string_view PREFIX = "/v3/company/";
        constexpr std::string_view QUERY = "/query";
        std::string_view path = request.path;
        if (request.method != "GET" || !path.starts_with(PREFIX) || !path.ends_with(QUERY))
            return false;
        // What lies between prefix and suffix is the realm: "/v3/company/42/query" has 20
        // characters, and 20 - 12 - 6 leaves the 2 of "42".
        auto realm = std::string(path.substr(PREFIX.size(), path.size() - PREFIX.size() - QUERY.size()));
        auto issued = authorised(connections, "quickbooks", request, response);
        // Still true, because the path was recognised and authorised has written the 401; false
        // would tell the caller that the request is not one of these.
        if (!issued)
            return true;
        if (realm != issued->external_id) {
            accounting_reply(response, 403, Json { { "Fault", { { "Error", Json::array({ { { "Message", "Authorization Failure" } } }) } } } });
            return true;
        }
        accounting_reply(response, 200, quickbooks_query(request.get_param_value("query")));
        return true;
    };
}

} // namespace tovelin::service
