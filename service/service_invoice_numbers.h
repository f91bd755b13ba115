#pragma once

#include "service_store.h"
#include "service_sync.h"

#include <filesystem>

namespace tovelin::service {

// POST /v1/invoice-numbers: one series of invoice numbers per account, whichever installation
// finalises. The account is the caller's session's, never named in the body. Kept in
// `folder`/invoice-numbers.db: each number of an account belongs to one invoice id.
//   {invoiceId, prefix, floor[, release]}: issues the next free number "{prefix}{n:04}" with n at
//     least `floor` and above every number issued before under that prefix (an invoice that holds
//     one of at least `floor` under the prefix gets it again, so a lost reply costs no number; a
//     lower one is given up); `release` first gives up a number the invoice holds. Answers
//     {number, seq}.
//   {invoiceId, prefix, number, seq}: confirms a number an installation gave offline. Answers
//     {number, seq} when it was free or the invoice's own, else 409 {error: "number_taken", number,
//     heldBy} with the invoice id that holds it.
void install_invoice_numbers(AddRoute const& add, Store& store, std::filesystem::path const& folder);

} // namespace tovelin::service
