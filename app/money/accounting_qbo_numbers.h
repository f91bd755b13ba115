#pragma once

#include "core/expected.h"
#include "money/accounting_access.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

// QuickBooks companies that number their invoices themselves expect each new invoice to bring a
// document number: work out the next one, and try the following ones when a number is taken.
namespace tovelin::money::accounting {

// "INV-0099" -> "INV-0100", "ABC" -> "ABC-1"; at most the last 21 characters.
[[nodiscard]] std::string next_doc_number(std::string_view number);
// The number a "Duplicate Document Number" refusal names after "DocNumber=", if any.
[[nodiscard]] std::optional<std::string> taken_doc_number(std::string_view message);

struct QuickBooksCreated {
    nlohmann::json reply;
    std::optional<std::string> doc_number; // the DocNumber last put into the body
};

// Reads the company's numbering preference (and its last number), then creates the invoice, up to
// three attempts while numbers are taken. The request id is the invoice id on every attempt.
[[nodiscard]] Result<QuickBooksCreated> create_quickbooks_invoice(Access const&, nlohmann::ordered_json body, std::string const& invoice_id);

} // namespace tovelin::money::accounting
