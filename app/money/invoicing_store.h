#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading invoices and their lines. The records travel to the invoice screens, to finalisation and
// to the accounting push; every key is always present, an absent value being null.
namespace tovelin::money::invoicing {

using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;

struct Invoice {
    std::string id;
    std::string ws_id;
    OptText number;
    std::string status;
    OptInt period_start;
    OptInt period_end;
    OptInt issue_date;
    OptInt due_date;
    std::string currency;
    std::int64_t subtotal_minor { 0 };
    OptText tax_label;
    std::int64_t tax_rate_bps { 0 };
    std::int64_t tax_amount_minor { 0 };
    std::int64_t total_minor { 0 };
    OptText notes;
    OptText business_snapshot; // JSON text, passed on unparsed
    OptText client_snapshot;   // JSON text, passed on unparsed
    OptText finalised_at;
    OptInt paid_at;
    OptText client_name;
    OptText client_address;
    OptText client_company;
    OptText provider;
    OptText provider_invoice_id;
    OptText provider_number;
    OptText provider_status;
    OptText provider_deep_link;
    OptInt pushed_at;
    OptText provider_attempt;
    // "provisional" while the account's series has not confirmed the number, "held" once it has;
    // none for numbers the series does not give (random numbers, an accounting ledger's).
    OptText number_state;
    // The other invoice that carries this number, and its workspace's name when it is here.
    OptText clash_invoice_id;
    OptText clash_workspace;
};

struct InvoiceLine {
    std::string id;
    std::string invoice_id;
    std::string kind;
    OptText source_ref;
    std::string description;
    std::optional<double> quantity;
    OptInt unit_price_minor;
    std::int64_t amount_minor { 0 };
    bool taxable { true };
    std::int64_t sort_order { 0 };
    OptText group_label;
};

struct InvoiceDetail {
    Invoice invoice;
    std::vector<InvoiceLine> lines;
};

// The other finalised invoice of the account that carries the number of the invoice `invoices`
// (the table's own name, as an outer query has it): one here, or the one the account's series
// said holds it while that one is not here yet or still carries it. NULL when the number is its own.
#define TV_INVOICE_CLASH                                                                                                        \
    "(SELECT COALESCE((SELECT o.id FROM invoices o WHERE invoices.status = 'finalised' AND o.status = 'finalised' "         \
    "AND o.number = invoices.number AND o.id <> invoices.id ORDER BY o.id LIMIT 1), "                                      \
    "(SELECT invoices.number_clash WHERE invoices.number_clash IS NOT NULL AND NOT EXISTS (SELECT 1 FROM invoices o "         \
    "WHERE o.id = invoices.number_clash AND COALESCE(o.number, '') <> COALESCE(invoices.number, '')))))"

// The 32 columns every read of `invoices` selects, in the order row_to_invoice reads them: the
// stored ones, then the clashing invoice's id and its workspace's name.
inline constexpr std::string_view INVOICE_COLUMNS
    = "id, ws_id, number, status, period_start, period_end, issue_date, due_date, currency, subtotal_minor, tax_label, "
      "tax_rate_bps, tax_amount_minor, total_minor, notes, business_snapshot, client_snapshot, finalised_at, paid_at, "
      "client_name, client_address, client_company, provider, provider_invoice_id, provider_number, provider_status, "
      "provider_deep_link, pushed_at, provider_attempt, number_state, " TV_INVOICE_CLASH ", "
      "(SELECT w.name FROM invoices c JOIN workspaces w ON w.id = c.ws_id WHERE c.id = " TV_INVOICE_CLASH ")";

// One row of INVOICE_COLUMNS; a stored value of another type fails with the conversion error.
[[nodiscard]] Result<Invoice> row_to_invoice(sql::Statement const&);

// The records as the front end receives them, keys in their fixed order.
[[nodiscard]] nlohmann::ordered_json to_json(Invoice const&);
[[nodiscard]] nlohmann::ordered_json to_json(InvoiceLine const&);
[[nodiscard]] nlohmann::ordered_json to_json(InvoiceDetail const&);

// One invoice with its lines in line order; "Query returned no rows" for an unknown id. The caller
// holds the database lock.
[[nodiscard]] Result<InvoiceDetail> fetch_detail(sql::Connection&, std::string const& invoice_id);

// The workspace followed by its direct children (workspaces nest one level). Never fails: a failed
// query leaves the list as far as it got. The caller holds the database lock.
[[nodiscard]] std::vector<std::string> workspace_family(sql::Connection&, std::string const& workspace_id);

// These take the database lock themselves.
[[nodiscard]] Result<InvoiceDetail> get_invoice(DbState&, std::string const& invoice_id);
// The workspace's own invoices (children not included), newest first: undated drafts lead.
[[nodiscard]] Result<std::vector<Invoice>> list_invoices(DbState&, std::string const& workspace_id);
[[nodiscard]] Result<std::vector<Invoice>> list_all_invoices(DbState&);

} // namespace tovelin::money::invoicing
