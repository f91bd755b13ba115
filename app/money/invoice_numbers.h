#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "money/accounting_access.h"

#include <optional>
#include <string>
#include <vector>

// Two invoices of one business must not share a number: the local series and an accounting
// service's ledger each count on their own, so before a draft is finalised here or raised there
// the number it is going to take is checked against every number the business already used.
namespace tovelin::money::accounting {

struct NumberCheck {
    // The number the draft is going to take; none when it cannot be known beforehand (random
    // numbering, or a ledger that lists nothing to go on).
    std::optional<std::string> number;
    // Said to the person when that number is already used in the business; none when it is free.
    std::optional<std::string> clash;
};

// The newest numbers the service's ledger holds, newest first (at most a page of them).
[[nodiscard]] Result<std::vector<std::string>> ledger_numbers(Access const&);

// The number the ledger's own series gives next: the one after its newest, or the service's
// first number in a ledger that holds none.
[[nodiscard]] std::string ledger_next_number(Provider, std::vector<std::string> const& newest_first);

// The check for the draft `invoice_id`: finalised here without `provider_key`, raised in that
// service with it. Local invoices and the ledger's listed numbers count as used.
[[nodiscard]] Result<NumberCheck> check_number(App&, DbState&, std::string const& invoice_id, std::optional<std::string> const& provider_key);

} // namespace tovelin::money::accounting
