#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

// The business identity and invoicing defaults: 17 roaming device settings read and written whole.
namespace tovelin::money {

struct InvoiceSettings {
    std::string biz_name;
    std::string biz_address;
    std::string biz_email;
    std::string biz_phone;
    std::string biz_logo;
    std::string biz_tax_number;
    std::string biz_reg_number;
    std::string biz_payment_details;
    std::string biz_payment_terms { "Net 30" };
    std::string biz_invoice_footer;
    bool tax_apply_default { false };
    std::string tax_label { "VAT" };
    std::int64_t tax_rate_bps { 0 };
    std::string invoice_number_mode { "sequential" };
    std::string invoice_prefix { "INV-" };
    std::int64_t invoice_next_number { 1 };
    std::string default_currency { "GBP" };
    bool operator==(InvoiceSettings const&) const = default;
};

// JSON object with camelCase keys; reading also takes the 17-element array form and refuses a
// record with a missing or mistyped field (nlohmann exception carrying the reason).
void to_json(nlohmann::json&, InvoiceSettings const&);
void from_json(nlohmann::json const&, InvoiceSettings&);

// The number a sequential invoice takes next: the prefix and the counter padded to four digits.
[[nodiscard]] std::string sequential_number(InvoiceSettings const&);
// Whether an invoice already carries this number (finalised, or raised in an accounting package),
// read under the caller's lock; false while no invoice store exists.
[[nodiscard]] Result<bool> number_issued(sql::Connection&, std::string const& number);
// The refusal for a sequential number that was issued already.
[[nodiscard]] std::string number_issued_message(std::string const& number);

// Reads the record under the caller's lock; never fails.
[[nodiscard]] InvoiceSettings invoice_settings(sql::Connection&);
[[nodiscard]] Result<InvoiceSettings> get_invoice_settings(App&);
// Writes all 17 keys in one transaction: a failure leaves the previous record whole. A change of
// the numbering whose next sequential number was issued already is refused and writes nothing.
[[nodiscard]] Result<void> set_invoice_settings(App&, InvoiceSettings const&);

void register_invoice_commands(commands::Registry& registry);

} // namespace tovelin::money
