#pragma once

#include "money/invoicing_store.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Writing draft invoices: save with lines and totals, delete, and marking finalised ones paid.
namespace tovelin::money::invoicing {

struct InvoiceLineInput {
    std::string kind;
    OptText source_ref;
    std::string description;
    std::optional<double> quantity;
    OptInt unit_price_minor;
    std::int64_t amount_minor { 0 };
    bool taxable { true };
    OptText group_label;
};

// The invoice as the editor sends it. Totals, line ids and positions are always worked out anew.
struct InvoiceInput {
    OptText id;
    std::string ws_id;
    OptInt period_start;
    OptInt period_end;
    OptInt due_date;
    std::string currency;
    OptText tax_label;
    std::int64_t tax_rate_bps { 0 };
    OptText notes;
    OptText client_name;
    OptText client_address;
    OptText client_company;
    std::vector<InvoiceLineInput> lines;
};

// Reads the record; the error is the reason ("missing field `wsId`", "invalid type: ...").
// `order` is the order in which the caller sent the keys, when known.
[[nodiscard]] Result<InvoiceInput> parse_invoice_input(nlohmann::json const&, std::vector<std::string> const& order = {});

struct Totals {
    std::int64_t subtotal_minor { 0 };
    std::int64_t tax_amount_minor { 0 };
    std::int64_t total_minor { 0 };
};

// Subtotal of every line, tax on the taxable lines (only with a positive rate and a non-empty
// label) rounded to the nearest minor unit with halves towards positive infinity, negatives
// included, and their sum. Fails when a sum leaves the 64-bit range.
[[nodiscard]] Result<Totals> invoice_totals(std::vector<InvoiceLineInput> const& lines, OptText const& tax_label, std::int64_t tax_rate_bps);

// Each takes the database lock for its whole run. A finalised invoice is neither saved nor deleted.
[[nodiscard]] Result<InvoiceDetail> save_invoice(DbState&, InvoiceInput const&);
[[nodiscard]] Result<void> delete_invoice(DbState&, std::string const& invoice_id);
// Sets `paid_at` to `now_unix` (or clears it) on a finalised invoice; "not a finalised invoice" otherwise.
[[nodiscard]] Result<InvoiceDetail> set_invoice_paid(DbState&, std::string const& invoice_id, bool paid, std::int64_t now_unix);

} // namespace tovelin::money::invoicing
