#pragma once

#include "core/expected.h"
#include "money/accounting_access.h"
#include "money/accounting_options.h"
#include "money/invoicing_store.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

// One local invoice as the request that creates it in the connected service, and the service's
// reply as what the local invoice records about it.
namespace tovelin::money::accounting {

// What a service reports about the invoice raised in it.
struct Pushed {
    std::string provider_invoice_id; // FreeAgent: the invoice's API address
    std::optional<std::string> number;
    std::optional<std::string> status;
    std::optional<std::string> deep_link;
    friend bool operator==(Pushed const&, Pushed const&) = default;
};

// The services' web-application hosts for the links that open a raised invoice, settings of the
// build (the tests read them to know what a link must start with).
struct WebHosts {
    std::string xero; // scheme and host
    std::string quickbooks;
    std::string quickbooks_sandbox;
    std::string freeagent_domain; // a domain: the link's host is "{subdomain}.[sandbox.]{domain}"
    std::string zoho_domain; // the main data centre's web domain
    std::string zoho_api_label; // the first label of the API domain ("zohoapis")
    std::string zoho_web_label; // the first label of the web domain ("zoho")
};
[[nodiscard]] WebHosts const& web_hosts();

// The mapped account of a line kind ("time", "retainer", "expense", anything else a custom line).
[[nodiscard]] Result<AcctChoice> account_for(Mapping const&, std::string const& kind, Provider);
// The kind's name as sent for a line without a description: "Time", "Retainer", "Expenses",
// "Custom lines".
[[nodiscard]] std::string kind_name(std::string const& kind);
// The line's text: its description trimmed (else the kind's name), after its group label.
[[nodiscard]] std::string description(invoicing::InvoiceLine const&);
// The billing period as "1 Mar - 31 Mar 2025"; none without both ends. An end out of range reads
// as today by `clock`.
[[nodiscard]] std::optional<std::string> reference(invoicing::InvoiceDetail const&, Clock const& clock);
// The calendar date of the Unix time in local time, "%Y-%m-%d"; today by `clock` for a time out of
// range.
[[nodiscard]] std::string ymd_local(std::int64_t unix_seconds, Clock const& clock);

[[nodiscard]] Pushed zoho_pushed(Access const&, nlohmann::json const& invoice, std::string const& invoice_id);
[[nodiscard]] Pushed freeagent_pushed(Access const&, nlohmann::json const& invoice, std::string const& address);

// Builds the service's invoice and creates it there, as a draft (an unsent invoice in
// QuickBooks). Every check is made before the first request; no lock is held.
[[nodiscard]] Result<Pushed> create_invoice(
    Access const&, invoicing::InvoiceDetail const&, Mapping const&, std::string const& contact_id);

} // namespace tovelin::money::accounting
