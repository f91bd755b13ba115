/*
 * Predicts the number a draft invoice will take and looks for another local invoice that already
 * carries it. With a provider key, the service's newest invoices are fetched and the number after
 * the first of them is the prediction; without one, it comes from the local sequence in the
 * settings. Either way holder_of searches the local invoices, and a hit becomes the warning text
 * in NumberCheck. Nothing is reserved or written here.
 */
#include "money/invoice_numbers.h"

#include "core/text.h"
#include "money/accounting_qbo_numbers.h"
#include "money/invoice_settings.h"

#include <fmt/format.h>

#include <algorithm>

namespace tovelin::money::accounting {

namespace {

    using Json = nlohmann::json;

    // Where each service lists its invoices, newest first, and the key of their numbers.
    struct Listing {
        std::string path;
        std::string_view pointer;
        std::string_view key;
    };

    // The services differ in how they sort, page and wrap their lists. The pointer says where in
    // the reply the array sits, so ledger_numbers can walk each reply the same way.
    Listing listing(Provider provider)
    {
        switch (provider.kind()) {
        case Provider::Xero:
            return { "/Invoices?where=" + urlenc("Type==\"ACCREC\"") + "&order=" + urlenc("Date DESC") + "&page=1", "/Invoices", "InvoiceNumber" };
        case Provider::QuickBooks:
            return { quickbooks_query("select DocNumber from Invoice orderby MetaData.CreateTime desc maxresults 50"), "/QueryResponse/Invoice",
                "DocNumber" };
        case Provider::FreeAgent:
            return { "/invoices?view=all&sort=-created_at&per_page=50", "/invoices", "reference" };
        case Provider::Zoho:
            return { "/invoices?sort_column=created_time&sort_order=D&per_page=50", "/invoices", "invoice_number" };
        }
        return {};
    }

    // The invoice of this business other than `except` that already carries `number` (as its own
    // number or as the one a service gave it): its number and its workspace's name.
    struct Holder {
        std::string number;
        std::string workspace;
    };

    // The draft itself is left out through `except`, or its own number would count as a clash.
    // Stored numbers are trimmed before comparing, so " INV-7 " matches "INV-7"; `number` itself
    // is compared as given. The LEFT JOIN keeps an invoice whose workspace has no row, with an
    // empty name.
    Result<std::optional<Holder>> holder_of(sql::Connection& connection, std::string const& number, std::string const& except)
    {
        auto statement = TV_TRY(connection.prepare("SELECT i.number, COALESCE(w.name, '') FROM invoices i LEFT JOIN workspaces w ON w.id = i.ws_id "
                                                   "WHERE i.id <> ?2 AND (trim(i.number) = ?1 OR trim(i.provider_number) = ?1) LIMIT 1"));
        TV_TRY_VOID(statement.bind(1, number));
        TV_TRY_VOID(statement.bind(2, except));
        if (!TV_TRY(statement.step()))
            return std::optional<Holder> {};
        return std::optional<Holder>(Holder { statement.column_text(0), statement.column_text(1) });
    }

    std::string held_by(Holder const& holder)
    {
        // An empty name means the workspace is unnamed or has no row, so the wording falls back to
        // one without it.
        return holder.workspace.empty() ? std::string("another invoice") : fmt::format("an invoice for {}", holder.workspace);
    }

} // namespace

Result<std::vector<std::string>> ledger_numbers(Access const& access)
{
    auto where = listing(access.provider);
    auto reply = TV_TRY(get(access, where.path, "invoice numbers"));
    std::vector<std::string> numbers;
    for (auto const& invoice : list_at_pointer(reply, where.pointer)) {
        // Invoices without a number are skipped, so the front of the result is the newest one that
        // has a number.
        if (auto number = str_of(invoice, where.key))
            numbers.push_back(std::move(*number));
    }
    return numbers;
}

std::string ledger_next_number(Provider provider, std::vector<std::string> const& newest_first)
{
    // Only the front element counts, so the list must come in newest first; in any other order the
    // prediction would follow an older invoice.
    if (!newest_first.empty())
        return next_doc_number(newest_first.front());
    // A new ledger starts its series where the service starts every new company's.
    switch (provider.kind()) {
    case Provider::Xero:
        return "INV-0001";
    case Provider::QuickBooks:
        return "1001";
    case Provider::FreeAgent:
        return "001";
    case Provider::Zoho:
        return "INV-000001";
    }
    return {};
}

Result<NumberCheck> check_number(App& app, DbState& state, std::string const& invoice_id, std::optional<std::string> const& provider_key)
{
    NumberCheck out;
    if (provider_key) {
        auto provider = TV_TRY(Provider::parse(*provider_key));
        // No lock is held while the service is asked.
        auto connection = TV_TRY(access(app, provider));
        auto numbers = TV_TRY(ledger_numbers(connection));
        out.number = ledger_next_number(provider, numbers);
        auto guard = TV_TRY(state.db.lock_or_error());
        // A clash is a successful answer with a warning, not an error: the caller gets both the
        // number and the text and decides whether to go on.
        if (auto holder = TV_TRY(holder_of(guard.connection(), *out.number, invoice_id)))
            out.clash = fmt::format("{} will likely number this invoice {}, the number {} already has. Two invoices with one number "
                                    "confuse your client and your books: change the next invoice number in {} first, or raise it knowing this.",
                provider.display_name(), *out.number, held_by(*holder), provider.display_name());
        return out;
    }
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& connection = guard.connection();
    auto settings = invoice_settings(connection);
    // A random number is not known until it is drawn, so both fields stay empty and no lookup is
    // made.
    if (settings.invoice_number_mode == "random")
        return out;
    out.number = sequential_number(settings);
    if (auto holder = TV_TRY(holder_of(connection, *out.number, invoice_id)))
        out.clash = fmt::format("Invoice number {} is already used by {}. Set \"Next number\" in Business details to one not used yet "
                                "before finalising.",
            *out.number, held_by(*holder));
    return out;
}

} // namespace tovelin::money::accounting
