#pragma once

#include "core/db_handle.h"
#include "core/expected.h"
#include "money/accounting_access.h"
#include "money/accounting_payloads.h"
#include "money/invoicing_store.h"

#include <optional>
#include <string>

namespace tovelin {
class App;
}

// Raising a draft invoice in the connected accounting service, then finalising it here with the
// service's id, number, status and link. The database lock is taken twice and never held while a
// request is out.
namespace tovelin::accounting {

// The draft an earlier, unfinished push may have left in Zoho Books or FreeAgent (same customer,
// same total, made today); none when nothing matches.
[[nodiscard]] Result<std::optional<Pushed>> find_existing_zoho(Access const&, invoicing::InvoiceDetail const&, std::string const& contact_id);
[[nodiscard]] Result<std::optional<Pushed>> find_existing_freeagent(
    Access const&, invoicing::InvoiceDetail const&, std::string const& contact_id);

// The command's body. `stamp_sources` false finalises without stamping time and expenses.
[[nodiscard]] Result<invoicing::InvoiceDetail> push_invoice(App&, DbState&, std::string const& invoice_id, std::string const& provider_key,
    std::string const& contact_id, bool stamp_sources);

} // namespace tovelin::accounting
