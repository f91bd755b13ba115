/*
 * Turns the editor's JSON into a typed invoice, works out its totals and writes drafts to the
 * database. Parsing checks the whole record against the field tables before it reads any value.
 * Saving and deleting read the stored status and write under one lock, so the status cannot change
 * in between through this connection, and a finalised invoice is refused before anything is
 * written. Marking as paid goes the other way and touches finalised invoices only. Amounts are
 * whole minor units, and a sum that overflows is an error rather than a wrapped value.
 */
#include "money/invoicing_edit.h"

#include "core/field_bounds.h"
#include "money/money_common.h"

#include <array>

namespace tovelin::money::invoicing {

namespace {

    using money::Field;
    using money::Shape;

    // The flag after the shape marks a required field. parse_invoice_input dereferences exactly
    // those without a test, so clearing a flag here means changing the reading there to accept
    // none.
    constexpr std::array LINE_FIELDS = {
        Field { "kind", Shape::Text, true },
        Field { "sourceRef", Shape::Text, false },
        Field { "description", Shape::Text, true },
        Field { "quantity", Shape::Number, false },
        Field { "unitPriceMinor", Shape::Integer, false },
        Field { "amountMinor", Shape::Integer, true },
        Field { "taxable", Shape::Boolean, true },
        Field { "groupLabel", Shape::Text, false },
    };

    // `lines` names LINE_FIELDS as the shape of its elements, so one check covers the invoice and
    // its lines. It is required, but the parser accepts an empty list, which simply adds no lines.
    constexpr std::array INVOICE_FIELDS = {
        Field { "id", Shape::Text, false },
        Field { "wsId", Shape::Text, true },
        Field { "periodStart", Shape::Integer, false },
        Field { "periodEnd", Shape::Integer, false },
        Field { "dueDate", Shape::Integer, false },
        Field { "currency", Shape::Text, true },
        Field { "taxLabel", Shape::Text, false },
        Field { "taxRateBps", Shape::Integer, true },
        Field { "notes", Shape::Text, false },
        Field { "clientName", Shape::Text, false },
        Field { "clientAddress", Shape::Text, false },
        Field { "clientCompany", Shape::Text, false },
        Field { "lines", Shape::Records, true, LINE_FIELDS, "InvoiceLineInput" },
    };

    // set_invoice_paid spells this word out again inside its SQL, so the two must change together.
    constexpr char const* FINALISED = "finalised";

    // The stored status, none without a row. A failing read is an error: a finalised invoice must
    // never be overwritten or deleted because its status could not be read.
    Result<OptText> stored_status(sql::Connection& connection, std::string const& invoice_id)
    {
        return connection.query_text("SELECT status FROM invoices WHERE id = ?1", invoice_id);
    }

    constexpr char const* TOO_LARGE = "The invoice amounts are too large.";

    // Floor division by a positive divisor (C++ `/` truncates toward zero, which would give -9
    // rather than -10 for a tax of -100 minor units at 1,000 basis points).
    std::int64_t floor_div(std::int64_t dividend, std::int64_t divisor)
    {
        // For -95,000 by 10,000 the quotient is -9 with remainder -5,000, and the step down gives
        // -10. An exact division such as -20,000 by 10,000 has no remainder and stays at -2.
        auto quotient = dividend / divisor;
        if (dividend % divisor != 0 && dividend < 0)
            --quotient;
        return quotient;
    }

} // namespace

Result<InvoiceInput> parse_invoice_input(nlohmann::json const& record, std::vector<std::string> const& order)
{
    // Has to come first: the dereferences below rely on the required fields being present and of
    // the right shape.
    TV_TRY_VOID(money::check_record(record, INVOICE_FIELDS, "InvoiceInput", order));
    InvoiceInput input;
    input.id = money::text_field(record, "id");
    input.ws_id = *money::text_field(record, "wsId");
    input.period_start = money::integer_field(record, "periodStart");
    input.period_end = money::integer_field(record, "periodEnd");
    input.due_date = money::integer_field(record, "dueDate");
    input.currency = *money::text_field(record, "currency");
    input.tax_label = money::text_field(record, "taxLabel");
    input.tax_rate_bps = *money::integer_field(record, "taxRateBps");
    input.notes = money::text_field(record, "notes");
    input.client_name = money::text_field(record, "clientName");
    input.client_address = money::text_field(record, "clientAddress");
    input.client_company = money::text_field(record, "clientCompany");
    for (auto const& element : record["lines"]) {
        InvoiceLineInput line;
        line.kind = *money::text_field(element, "kind");
        line.source_ref = money::text_field(element, "sourceRef");
        line.description = *money::text_field(element, "description");
        line.quantity = money::number_field(element, "quantity");
        line.unit_price_minor = money::integer_field(element, "unitPriceMinor");
        line.amount_minor = *money::integer_field(element, "amountMinor");
        line.taxable = *money::boolean_field(element, "taxable");
        line.group_label = money::text_field(element, "groupLabel");
        input.lines.push_back(std::move(line));
    }
    return input;
}

Result<Totals> invoice_totals(std::vector<InvoiceLineInput> const& lines, OptText const& tax_label, std::int64_t tax_rate_bps)
{
    Totals totals;
    std::int64_t taxable = 0;
    // Lines are summed in order, and an overflow partway fails even if later negative lines would
    // bring the sum back into range. The taxable sum is kept apart because tax is worked out once
    // on that sum; rounding line by line could give a different amount.
    for (auto const& line : lines) {
        if (__builtin_add_overflow(totals.subtotal_minor, line.amount_minor, &totals.subtotal_minor))
            return fail(TOO_LARGE);
        if (line.taxable && __builtin_add_overflow(taxable, line.amount_minor, &taxable))
            return fail(TOO_LARGE);
    }
    // The label is not trimmed: a label of one space still means tax.
    if (tax_rate_bps > 0 && tax_label && !tax_label->empty()) {
        // Adding 5000, half the divisor, before the floor division rounds to the nearest unit. At
        // 500 basis points, 50 taxable gives 25,000 + 5,000 = 30,000 and so 3 (2.5 goes up), while
        // -50 gives -25,000 + 5,000 = -20,000 and so -2 (-2.5 also goes up).
        std::int64_t scaled = 0;
        if (__builtin_mul_overflow(tax_rate_bps, taxable, &scaled) || __builtin_add_overflow(scaled, 5000, &scaled))
            return fail(TOO_LARGE);
        totals.tax_amount_minor = floor_div(scaled, 10000);
    }
    if (__builtin_add_overflow(totals.subtotal_minor, totals.tax_amount_minor, &totals.total_minor))
        return fail(TOO_LARGE);
    return totals;
}

Result<InvoiceDetail> save_invoice(DbState& state, InvoiceInput const& input)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& connection = guard.connection();
    // An id sent by the editor is kept even if no row has it yet, in which case the upsert below
    // creates the draft under that id.
    auto id = input.id ? *input.id : money::new_uuid();
    TV_TRY_VOID(bounds::names_workspace(connection, "wsId", input.ws_id));
    // The upsert below does not look at the status, so this check is what keeps a finalised
    // invoice from being overwritten. A new id needs no check.
    if (input.id) {
        auto status = TV_TRY(stored_status(connection, id));
        if (status && *status == FINALISED)
            return fail("This invoice is finalised and can't be edited.");
    }
    // Worked out before the transaction begins, so amounts that are too large fail with nothing
    // written.
    auto totals = TV_TRY(invoice_totals(input.lines, input.tax_label, input.tax_rate_bps));

    // The row and its lines change together or not at all.
    auto transaction = TV_TRY(sql::Transaction::begin(connection));
    // A new row starts as 'draft'. On an existing one, `status` and `user_id` are left out of the
    // update and keep their stored values.
    TV_TRY_VOID(connection.execute(
        "INSERT INTO invoices (id, user_id, ws_id, status, period_start, period_end, due_date, currency, subtotal_minor, tax_label, "
        "tax_rate_bps, tax_amount_minor, total_minor, notes, client_name, client_address, client_company) "
        "VALUES (?1, 'local', ?2, 'draft', ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15) "
        "ON CONFLICT(id) DO UPDATE SET ws_id = excluded.ws_id, period_start = excluded.period_start, "
        "period_end = excluded.period_end, due_date = excluded.due_date, currency = excluded.currency, "
        "subtotal_minor = excluded.subtotal_minor, tax_label = excluded.tax_label, tax_rate_bps = excluded.tax_rate_bps, "
        "tax_amount_minor = excluded.tax_amount_minor, total_minor = excluded.total_minor, notes = excluded.notes, "
        "client_name = excluded.client_name, client_address = excluded.client_address, client_company = excluded.client_company",
        id, input.ws_id, input.period_start, input.period_end, input.due_date, input.currency, totals.subtotal_minor, input.tax_label,
        input.tax_rate_bps, totals.tax_amount_minor, totals.total_minor, input.notes, input.client_name, input.client_address,
        input.client_company));
    // The lines are replaced as a whole rather than matched up, so each save gives them new ids.
    // Nothing should hold on to a line id across saves.
    TV_TRY_VOID(connection.execute("DELETE FROM invoice_lines WHERE invoice_id = ?1", id));
    // Positions count from 0 in the order the editor sent the lines, which is how that order
    // survives storage.
    std::int64_t position = 0;
    for (auto const& line : input.lines) {
        TV_TRY_VOID(connection.execute(
            "INSERT INTO invoice_lines (id, invoice_id, kind, source_ref, description, quantity, unit_price_minor, amount_minor, "
            "taxable, sort_order, group_label) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            money::new_uuid(), id, line.kind, line.source_ref, line.description, line.quantity, line.unit_price_minor, line.amount_minor,
            static_cast<std::int64_t>(line.taxable ? 1 : 0), position++, line.group_label));
    }
    TV_TRY_VOID(transaction.commit());
    // Read back after the commit but still under the lock, so the answer shows the invoice as
    // stored, including the new line ids.
    return fetch_detail(connection, id);
}

Result<void> delete_invoice(DbState& state, std::string const& invoice_id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& connection = guard.connection();
    // An id without a row has no status, so it passes the check, the deletes match nothing and the
    // call succeeds. Deleting twice is therefore not an error.
    auto status = TV_TRY(stored_status(connection, invoice_id));
    if (status && *status == FINALISED)
        return fail("Finalised invoices can't be deleted.");
    // One transaction covers both deletes, so a failure on the second cannot leave an invoice
    // stripped of its lines.
    auto transaction = TV_TRY(sql::Transaction::begin(connection));
    TV_TRY_VOID(connection.execute("DELETE FROM invoice_lines WHERE invoice_id = ?1", invoice_id));
    TV_TRY_VOID(connection.execute("DELETE FROM invoices WHERE id = ?1", invoice_id));
    return transaction.commit();
}

Result<InvoiceDetail> set_invoice_paid(DbState& state, std::string const& invoice_id, bool paid, std::int64_t now_unix)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& connection = guard.connection();
    // Stays empty when `paid` is false, which clears the stored time.
    OptInt paid_at;
    if (paid)
        paid_at = std::max<std::int64_t>(now_unix, 0);
    // The status test sits in the WHERE clause, so a draft and an unknown id both change no row
    // and get the same refusal below. SQLite counts matched rows even when the value stays the
    // same, so marking a paid invoice as paid again succeeds and replaces the time.
    TV_TRY_VOID(connection.execute("UPDATE invoices SET paid_at = ?2 WHERE id = ?1 AND status = 'finalised'", invoice_id, paid_at));
    if (connection.changes() == 0)
        return fail("not a finalised invoice");
    return fetch_detail(connection, invoice_id);
}

} // namespace tovelin::money::invoicing
