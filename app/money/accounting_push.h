#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "money/accounting_access.h"
#include "money/accounting_payloads.h"
#include "money/invoicing_store.h"

#include <mutex>
#include <optional>
#include <set>
#include <string>

// Raising a draft invoice in the connected accounting service, then finalising it here with the
// service's id, number, status and link. The database lock is taken twice and never held while a
// request is out.
namespace tovelin::money::accounting {

// The invoices this App is raising right now. The stored attempt mark outlives a failed push
// (so that the next one looks for its draft) and so cannot tell a push still running; this
// can, and refuses a second push of the same invoice until the first has ended.
class PushesInFlight {
public:
    bool begin(std::string const& invoice_id)
    {
        std::lock_guard lock(m_mutex);
        return m_ids.insert(invoice_id).second;
    }
    void end(std::string const& invoice_id)
    {
        std::lock_guard lock(m_mutex);
        m_ids.erase(invoice_id);
    }

private:
    std::mutex m_mutex; // guards m_ids
    std::set<std::string> m_ids;
};

// The draft an earlier, unfinished push may have left in Zoho Books or FreeAgent (same customer,
// same total, made today); none when nothing matches.
[[nodiscard]] Result<std::optional<Pushed>> find_existing_zoho(Access const&, invoicing::InvoiceDetail const&, std::string const& contact_id);
[[nodiscard]] Result<std::optional<Pushed>> find_existing_freeagent(
    Access const&, invoicing::InvoiceDetail const&, std::string const& contact_id);

// The command's body. `stamp_sources` false finalises without stamping time and expenses.
[[nodiscard]] Result<invoicing::InvoiceDetail> push_invoice(App&, DbState&, std::string const& invoice_id, std::string const& provider_key,
    std::string const& contact_id, bool stamp_sources);

} // namespace tovelin::money::accounting
