#pragma once

#include "core/app.h"
#include "money/invoice_series.h"
#include "money/invoicing_store.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Finalising a draft (number, issue date, frozen snapshots, billing stamps on what it bills) and
// turning an invoice raised in an accounting service back into a draft.
namespace tovelin::money::invoicing {

// The accounting service's identifiers of a pushed invoice.
struct ProviderStamp {
    std::string provider;
    std::string provider_invoice_id;
    OptText provider_number; // when not blank it also becomes the invoice number, trimmed
    OptText provider_status;
    OptText provider_deep_link;
};

// The time categories named by a time line's source: ids joined by ",", blanks around an id
// ignored, empty ones skipped.
[[nodiscard]] std::vector<std::string> split_category_ids(std::string_view source_ref);

// Finalises the draft; the caller holds the database lock. Either every change to the account
// database is made or none is; the journal stamps are lifted again when a later step fails.
// `client_name` overrides the stored one in the client snapshot, even when blank. A sequential
// number is `series` when the account's series gave one, else the counter's here, provisional.
[[nodiscard]] Result<InvoiceDetail> finalise_inner(App&, sql::Connection&, std::string const& invoice_id, OptText const& client_name,
    bool stamp_sources, std::optional<ProviderStamp> const& stamp, std::optional<SeriesNumber> const& series = std::nullopt);

// Asks the account's series for the number first (without the lock), then takes the database lock
// for the whole run and finalises without a provider stamp.
[[nodiscard]] Result<InvoiceDetail> finalise_invoice(App&, DbState&, std::string const& invoice_id, OptText const& client_name, bool stamp_sources);

// Turns an invoice raised in an accounting service back into an unnumbered draft and lifts its
// stamps; the caller holds the database lock. The number is not given back to the counter.
[[nodiscard]] Result<InvoiceDetail> unlink_provider(App&, sql::Connection&, std::string const& invoice_id);

} // namespace tovelin::money::invoicing
