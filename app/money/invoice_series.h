#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "money/invoicing_store.h"

#include <cstdint>
#include <optional>
#include <string>

// One series of invoice numbers for the account, whichever installation finalises: the account's
// service hands out sequential numbers; offline a number is given here as provisional and the
// service confirms it at the next sync round. A number two installations gave while both were
// offline is a clash: it is shown on both (the invoice record's `numberClash`), and the screens
// neither send nor file a clashing invoice until one of them is renumbered.
namespace tovelin::money::invoicing {

// A number of the account's series, as the service handed it out.
struct SeriesNumber {
    std::string number;
    std::int64_t seq { 0 };
};

// The next number of the account's series for the invoice, at least `floor`, giving up `release`
// (a number the invoice holds) first. None when the service cannot be asked now (signed out,
// offline, a failure of its own): the caller then numbers the invoice here, provisionally. Takes
// no lock; never call it holding the database lock.
[[nodiscard]] std::optional<SeriesNumber> series_number(
    App&, DbState&, std::string const& invoice_id, std::string const& prefix, std::int64_t floor, std::optional<std::string> const& release);

// Offers every provisional number to the service: a number it confirms is held from then on; one
// that another invoice of the account holds is marked as clashing with that invoice. Stops at the
// first request that does not reach the service. Answers how many changed.
std::int64_t confirm_provisional_numbers(App&);

// Gives a clashing invoice that was not sent a new number of the account's series. Takes the lock
// itself, never across the request to the service.
[[nodiscard]] Result<InvoiceDetail> renumber_invoice(App&, DbState&, std::string const& invoice_id);

} // namespace tovelin::money::invoicing
