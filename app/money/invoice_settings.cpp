/*
 * Moves the invoicing settings between three forms: the InvoiceSettings record, its JSON form and
 * one stored setting per field. One field table and one visitor drive the JSON reading and
 * writing, the loading and the saving, so all four walk the same fields in the same order. Saving
 * first checks sizes and ranges without the lock, then locks, opens a transaction, compares the
 * numbering with what is stored, writes each key and commits. The functions that take a connection
 * expect the caller to hold the database lock, while those that take the App lock for themselves.
 */
#include "money/invoice_settings.h"

#include "core/app.h"
#include "core/commands.h"
#include "core/db_handle.h"
#include "core/field_bounds.h"
#include "core/settings_store.h"

#include <fmt/format.h>

#include <stdexcept>

namespace tovelin::money {

namespace {

enum class FieldType { Text, Boolean, Integer };

// Ties the camelCase name used in JSON to the snake_case key under which the same value is stored.
// Renaming `json` breaks callers, and renaming `key` leaves already stored values unread, so the
// default would show instead.
struct Field {
    char const* json;
    char const* key;
    FieldType type;
};

// The record's fields in their wire order.
constexpr Field FIELDS[] = {
    { "bizName", "biz_name", FieldType::Text },
    { "bizAddress", "biz_address", FieldType::Text },
    { "bizEmail", "biz_email", FieldType::Text },
    { "bizPhone", "biz_phone", FieldType::Text },
    { "bizLogo", "biz_logo", FieldType::Text },
    { "bizTaxNumber", "biz_tax_number", FieldType::Text },
    { "bizRegNumber", "biz_reg_number", FieldType::Text },
    { "bizPaymentDetails", "biz_payment_details", FieldType::Text },
    { "bizPaymentTerms", "biz_payment_terms", FieldType::Text },
    { "bizInvoiceFooter", "biz_invoice_footer", FieldType::Text },
    { "taxApplyDefault", "tax_apply_default", FieldType::Boolean },
    { "taxLabel", "tax_label", FieldType::Text },
    { "taxRateBps", "tax_rate_bps", FieldType::Integer },
    { "invoiceNumberMode", "invoice_number_mode", FieldType::Text },
    { "invoicePrefix", "invoice_prefix", FieldType::Text },
    { "invoiceNextNumber", "invoice_next_number", FieldType::Integer },
    { "defaultCurrency", "default_currency", FieldType::Text },
};
// The exact length the array form must have. The refusal text in from_json spells out 17
// separately, so a new field means changing that text as well as the table and visit_fields.
constexpr std::size_t FIELD_COUNT = std::size(FIELDS);

// Visits the record's members in the order of FIELDS.
template<typename Record, typename Visitor>
void visit_fields(Record& record, Visitor&& visit)
{
    // The pairing is by position and nothing checks it at compile time. Swapping two entries of
    // the same type in FIELDS without swapping them here would store one setting under the other's
    // key. The visitor is called with members of three types, so it has to be generic or
    // overloaded.
    visit(FIELDS[0], record.biz_name);
    visit(FIELDS[1], record.biz_address);
    visit(FIELDS[2], record.biz_email);
    visit(FIELDS[3], record.biz_phone);
    visit(FIELDS[4], record.biz_logo);
    visit(FIELDS[5], record.biz_tax_number);
    visit(FIELDS[6], record.biz_reg_number);
    visit(FIELDS[7], record.biz_payment_details);
    visit(FIELDS[8], record.biz_payment_terms);
    visit(FIELDS[9], record.biz_invoice_footer);
    visit(FIELDS[10], record.tax_apply_default);
    visit(FIELDS[11], record.tax_label);
    visit(FIELDS[12], record.tax_rate_bps);
    visit(FIELDS[13], record.invoice_number_mode);
    visit(FIELDS[14], record.invoice_prefix);
    visit(FIELDS[15], record.invoice_next_number);
    visit(FIELDS[16], record.default_currency);
}

void read_member(nlohmann::json const& value, Field const& field, std::string& out)
{
    // The overload is picked by the type of the record's member, and `out` is left as it was when
    // the value is refused. A JSON null is refused as well, since it is not a string.
    if (!value.is_string())
        throw std::invalid_argument(commands::describe_mismatch(value, "a string") + fmt::format(" at field `{}`", field.json));
    out = value.get<std::string>();
}
void read_member(nlohmann::json const& value, Field const& field, bool& out)
{
    if (!value.is_boolean())
        throw std::invalid_argument(commands::describe_mismatch(value, "a boolean") + fmt::format(" at field `{}`", field.json));
    out = value.get<bool>();
}
void read_member(nlohmann::json const& value, Field const& field, std::int64_t& out)
{
    // nlohmann keeps non-negative integers as unsigned, so a value above INT64_MAX, such as
    // 9223372036854775808, passes the integer test and would turn negative when read as signed. A
    // number written with a fraction, even 5.0, is a float to the parser and is refused too.
    if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
        throw std::invalid_argument(commands::describe_mismatch(value, "i64") + fmt::format(" at field `{}`", field.json));
    out = value.get<std::int64_t>();
}

} // namespace

void to_json(nlohmann::json& json, InvoiceSettings const& record)
{
    json = nlohmann::json::object();
    visit_fields(record, [&](Field const& field, auto const& member) { json[field.json] = member; });
}

void from_json(nlohmann::json const& json, InvoiceSettings& record)
{
    // The array form carries no names, so its elements must stand in the order of FIELDS: element
    // 0 is `bizName` and element 16 is `defaultCurrency`.
    if (json.is_array()) {
        if (json.size() != FIELD_COUNT)
            throw std::invalid_argument(fmt::format("invalid length {}, expected struct InvoiceSettings with 17 elements", json.size()));
        std::size_t index = 0;
        visit_fields(record, [&](Field const& field, auto& member) { read_member(json[index++], field, member); });
        return;
    }
    if (!json.is_object())
        throw std::invalid_argument(commands::describe_mismatch(json, "struct InvoiceSettings"));
    // Keys that are not in FIELDS are ignored. With several fields missing, the error names the
    // first in table order, not in the sender's order. A throw part of the way through leaves the
    // earlier members already overwritten, so the record must not be used after one.
    visit_fields(record, [&](Field const& field, auto& member) {
        auto found = json.find(field.json);
        if (found == json.end())
            throw std::invalid_argument(fmt::format("missing field `{}`", field.json));
        read_member(*found, field, member);
    });
}

std::string sequential_number(InvoiceSettings const& settings)
{
    // Four digits is a minimum width, not a limit: prefix "INV-" with 7 gives "INV-0007", and with
    // 12345 gives "INV-12345". The text is compared whole by number_issued, so changing the
    // padding would stop it matching numbers issued earlier.
    return fmt::format("{}{:04}", settings.invoice_prefix, settings.invoice_next_number);
}

Result<bool> number_issued(sql::Connection& connection, std::string const& number)
{
    // Asks the schema first, because a query on a table that does not exist is an error in SQLite,
    // and settings must be savable before any invoice store has been created.
    auto store = TV_TRY(connection.query_i64("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'invoices'"));
    if (store.value_or(0) == 0)
        return false;
    auto found = TV_TRY(connection.query_i64("SELECT count(*) FROM invoices WHERE number = ?1", number));
    return found.value_or(0) > 0;
}

std::string number_issued_message(std::string const& number)
{
    return fmt::format("Invoice number {} has already been issued. Set \"Next number\" to one that hasn't been used yet.", number);
}

InvoiceSettings invoice_settings(sql::Connection& connection)
{
    // Starts from the struct's defaults and hands each one to the settings reader as the fallback,
    // so the defaults in the header are the single place where they are set.
    InvoiceSettings record;
    visit_fields(record, [&](Field const& field, auto& member) {
        using Member = std::decay_t<decltype(member)>;
        if constexpr (std::is_same_v<Member, std::string>)
            member = settings::get_str(connection, field.key, member);
        else if constexpr (std::is_same_v<Member, bool>)
            member = settings::get_bool_key(connection, field.key, member);
        else
            member = settings::get_i64(connection, field.key, member);
    });
    return record;
}

Result<InvoiceSettings> get_invoice_settings(App& app)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("database is not open");
    auto guard = TV_TRY(state->db.lock_or_error());
    return invoice_settings(guard.connection());
}

namespace {

    // The rate as invoices keep it; a series of numbers beyond a billion is a number gone wrong.
    constexpr std::int64_t LARGEST_NEXT_NUMBER = 999'999'999;

    // Stops at the first field out of bounds, so one message is reported at a time. It reads
    // nothing from the database, which is why set_invoice_settings can run it before taking the
    // lock.
    Result<void> check_bounds(InvoiceSettings const& record)
    {
        TV_TRY_VOID(bounds::fits("Business name", record.biz_name, 200));
        TV_TRY_VOID(bounds::fits("Business address", record.biz_address, 2000));
        TV_TRY_VOID(bounds::fits("Business e-mail", record.biz_email, 320));
        TV_TRY_VOID(bounds::fits("Business phone", record.biz_phone, 64));
        TV_TRY_VOID(bounds::fits("Business logo", record.biz_logo, 700'000));
        TV_TRY_VOID(bounds::fits("Tax number", record.biz_tax_number, 64));
        TV_TRY_VOID(bounds::fits("Registration number", record.biz_reg_number, 64));
        TV_TRY_VOID(bounds::fits("Payment details", record.biz_payment_details, 2000));
        TV_TRY_VOID(bounds::fits("Payment terms", record.biz_payment_terms, 2000));
        TV_TRY_VOID(bounds::fits("Invoice footer", record.biz_invoice_footer, 2000));
        TV_TRY_VOID(bounds::fits("Tax label", record.tax_label, 100));
        // Both ends stand for a whole 100 percent, so 2000 is 20 percent. The cast to double can
        // only round values far outside this range, so it does not change the outcome.
        TV_TRY_VOID(bounds::within("Tax rate (hundredths of a percent)", static_cast<double>(record.tax_rate_bps), -10'000, 10'000));
        TV_TRY_VOID(bounds::fits("Numbering", record.invoice_number_mode, 32));
        TV_TRY_VOID(bounds::fits("Invoice prefix", record.invoice_prefix, 32));
        // Below 1 is stored as 1, as it always was.
        if (record.invoice_next_number > LARGEST_NEXT_NUMBER)
            return fail(fmt::format("Next number must be at most {}", LARGEST_NEXT_NUMBER));
        // An empty currency is let through, and only a non-empty one has to be a valid code.
        if (!record.default_currency.empty() && !bounds::is_currency(record.default_currency))
            return fail("Default currency is not an ISO 4217 currency code");
        return {};
    }

} // namespace

Result<void> set_invoice_settings(App& app, InvoiceSettings const& record)
{
    auto* state = app.try_state<DbState>();
    if (!state)
        return fail("database is not open");
    TV_TRY_VOID(check_bounds(record));
    auto guard = TV_TRY(state->db.lock_or_error());
    auto& connection = guard.connection();
    // The stored record is read inside the transaction that then writes the new one, and under the
    // same lock, so the comparison and the writes see one state. Each return before the commit at
    // the end abandons the whole save.
    auto transaction = TV_TRY(sql::Transaction::begin(connection));
    // Numbering set back onto a number already issued would issue it a second time. Checked only
    // when the numbering changes, so the rest of the record can always be saved.
    auto stored = invoice_settings(connection);
    auto next = record;
    // The counter is clamped before the comparison, so sending 0 while 1 is stored does not count
    // as a change of numbering and does not trigger the check below.
    next.invoice_next_number = std::max<std::int64_t>(record.invoice_next_number, 1);
    bool numbering_changed = next.invoice_number_mode != stored.invoice_number_mode || next.invoice_prefix != stored.invoice_prefix
        || next.invoice_next_number != stored.invoice_next_number;
    // Any mode other than "random" is treated as sequential here. With prefix "INV-" and next
    // number 12, the save is refused if an invoice already carries "INV-0012"; later numbers of
    // the series are not looked at.
    if (numbering_changed && next.invoice_number_mode != "random") {
        auto number = sequential_number(next);
        if (TV_TRY(number_issued(connection, number)))
            return fail(number_issued_message(number));
    }
    // The visitor cannot return out of this function, so the first failure is kept here and turns
    // the remaining visits into no-ops. It must be tested before the commit, or a half-written
    // record would be committed.
    Result<void> written {};
    visit_fields(record, [&](Field const& field, auto const& member) {
        if (!written)
            return;
        using Member = std::decay_t<decltype(member)>;
        // Each value is stored as text. The visit goes over `record`, not the clamped `next`, so
        // the counter is clamped again here; both clamps must agree for the check above to cover
        // the number actually stored.
        std::string text;
        if constexpr (std::is_same_v<Member, std::string>)
            text = member;
        else if constexpr (std::is_same_v<Member, bool>)
            text = member ? "1" : "0";
        else if (std::string_view(field.key) == "invoice_next_number")
            text = std::to_string(std::max<std::int64_t>(member, 1));
        else
            text = std::to_string(member);
        written = settings::put_setting(connection, field.key, text);
    });
    TV_TRY_VOID(written);
    return transaction.commit();
}

void register_invoice_commands(commands::Registry& registry)
{
    registry.add("get_invoice_settings", [](commands::Call& call) -> Result<nlohmann::json> {
        // Called only for its failure, so that a missing database state is reported before the
        // arguments are looked at.
        TV_TRY(call.state<DbState>("state"));
        return nlohmann::json(TV_TRY(get_invoice_settings(call.app())));
    });
    registry.add("set_invoice_settings", [](commands::Call& call) -> Result<nlohmann::json> {
        TV_TRY(call.state<DbState>("state"));
        auto record = TV_TRY(call.required<InvoiceSettings>("settings"));
        TV_TRY_VOID(set_invoice_settings(call.app(), record));
        return nlohmann::json(nullptr);
    });
}

} // namespace tovelin::money
