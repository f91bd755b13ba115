#pragma once

#include "service_account.h"
#include "service_store.h"

#include <nlohmann/json.hpp>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace tovelin::service {

// The token broker's connections: per account and accounting service, the company it works on and
// the broker's meta. Each token request hands out a new access token, which the stand-in's
// accounting services then accept for that connection. Kept in memory for the life of the process.
class BrokerConnections {
public:
    struct Connection {
        std::string external_id;
        nlohmann::json meta = nlohmann::json::object();
        bool failed { false }; // the stored connection can no longer produce a token
    };
    struct Issued {
        std::string provider;
        std::string external_id;
    };

    void connect(std::string const& account, std::string const& provider, Connection connection);
    void disconnect(std::string const& account, std::string const& provider);
    [[nodiscard]] std::optional<Connection> find(std::string const& account, std::string const& provider);
    // A new access token for the connection.
    [[nodiscard]] std::string issue(std::string const& provider, std::string const& external_id);
    // What an access token was issued for; none for a token never handed out.
    [[nodiscard]] std::optional<Issued> redeem(std::string const& token);
    // The account's connections by provider key (service_broker.cpp).
    [[nodiscard]] std::map<std::string, Connection> of_account(std::string const& account);

private:
    std::mutex m_mutex; // guards both maps
    std::map<std::pair<std::string, std::string>, Connection> m_connections;
    std::map<std::string, Issued> m_tokens;
};

// Answers with the JSON body.
void accounting_reply(httplib::Response& response, int status, nlohmann::json const& body);

// The access token of the request's Authorization header when it has the service's scheme and was
// handed out for that service; answers the service's refusal otherwise.
[[nodiscard]] std::optional<BrokerConnections::Issued> authorised(
    BrokerConnections& connections, std::string const& provider, httplib::Request const& request, httplib::Response& response);

// POST /v1/broker/{provider}/token for the four services, and each service's listing endpoints
// under its own API prefix ("/api.xro/2.0", "/v3/company/{realm}", "/v2", "/books/v3") over a small
// fixed ledger. With `test_mode`, POST /__test/broker/connect {"email","provider","externalId"?,
// "meta"?,"failed"?} connects an account. The answer is the route for the paths holding an id.
PatternRoute install_accounting(AddRoute const& add, Store& store, BrokerConnections& connections, bool test_mode);

} // namespace tovelin::service

namespace tovelin::service {

// Customer records and invoices of the four services over a small in-memory ledger: listing and
// creating contacts (customers), creating invoices (Xero's Idempotency-Key and QuickBooks'
// requestid answer the invoice made first), QuickBooks' numbering preference and DocNumber query
// (a DocNumber already used is refused as "Duplicate Document Number"), and the look-ups of Zoho
// Books and FreeAgent drafts. With `test_mode`, POST /__test/accounting/quickbooks-numbering
// {"custom":bool} switches QuickBooks' custom numbers. Answers every path it knows; false otherwise.
PatternRoute install_accounting_push(BrokerConnections& connections, bool test_mode);

} // namespace tovelin::service
