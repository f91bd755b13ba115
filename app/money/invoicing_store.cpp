/*
 * Reads invoices and their lines from the database into plain structs and turns those into JSON.
 * Queries and row readers are tied by position: a reader takes the columns in the order the column
 * list names them, so the two must change together. The list functions and get_invoice take the
 * database lock themselves, while fetch_detail and workspace_family work on a connection the
 * caller passes in, which lets finalising use them under the lock it already holds. Lists carry
 * invoices without their lines; only a detail has both.
 */
#include "money/invoicing_store.h"

#include "money/money_common.h"

#include <fmt/format.h>

#include <cmath>

namespace tovelin::money::invoicing {

namespace {

    using Ordered = nlohmann::ordered_json;
    using money::or_null;

    // The place in this list is the index row_to_line reads, from id at 0 to group_label at 10.
    constexpr std::string_view LINE_COLUMNS
        = "id, invoice_id, kind, source_ref, description, quantity, unit_price_minor, amount_minor, taxable, sort_order, group_label";

    // The first column that cannot be read fails the whole line, so no half-filled line gets out.
    Result<InvoiceLine> row_to_line(sql::Statement const& row)
    {
        InvoiceLine line;
        line.id = TV_TRY(money::text_at(row, 0));
        line.invoice_id = TV_TRY(money::text_at(row, 1));
        line.kind = TV_TRY(money::text_at(row, 2));
        line.source_ref = TV_TRY(money::optional_text_at(row, 3));
        line.description = TV_TRY(money::text_at(row, 4));
        line.quantity = TV_TRY(money::optional_number_at(row, 5));
        line.unit_price_minor = TV_TRY(money::optional_i64_at(row, 6));
        line.amount_minor = TV_TRY(money::i64_at(row, 7));
        // SQLite stores the flag as an integer; any value but 0 counts as taxable.
        line.taxable = TV_TRY(money::i64_at(row, 8)) != 0;
        line.sort_order = TV_TRY(money::i64_at(row, 9));
        line.group_label = TV_TRY(money::optional_text_at(row, 10));
        return line;
    }

    // Undated drafts carry their creation text as the key, and every integer sorts below every
    // text, so in descending order they come first.
    constexpr std::string_view LIST_ORDER = " ORDER BY COALESCE(issue_date, period_end, created_at) DESC, created_at DESC";

    // The condition goes into the SQL text as it stands, so it must be fixed text with a leading
    // space; values belong in the arguments, which fill its placeholders.
    template<typename... Args>
    Result<std::vector<Invoice>> select_invoices(DbState& state, std::string_view where, Args const&... args)
    {
        // Declared before the statement, so the statement is destroyed first and the lock is held
        // until the last row is read.
        auto guard = TV_TRY(state.db.lock_or_error());
        // With this order an invoice issued at 1700000000 comes before a draft whose period ended
        // at 1690000000, even if the draft was created later.
        auto statement = TV_TRY(guard->prepare(fmt::format("SELECT {} FROM invoices{}{}", INVOICE_COLUMNS, where, LIST_ORDER)));
        TV_TRY_VOID(statement.bind_all(args...));
        std::vector<Invoice> out;
        // One unreadable row fails the whole list instead of going missing from it.
        while (TV_TRY(statement.step()))
            out.push_back(TV_TRY(row_to_invoice(statement)));
        return out;
    }

} // namespace

// Each helper reads one column and moves the shared index on, so the order of the calls below is
// the column order. A call added or moved without the same change in INVOICE_COLUMNS shifts every
// later field, and between two text columns nothing would report it.
Result<Invoice> row_to_invoice(sql::Statement const& row)
{
    Invoice invoice;
    int column = 0;
    // The helpers return a Result because TV_TRY leaves only the lambda; TV_TRY_VOID at each call
    // passes the error on to the caller.
    auto text = [&](std::string& into) -> Result<void> {
        into = TV_TRY(money::text_at(row, column++));
        return {};
    };
    // A NULL still uses up its position, so the fields after it stay aligned.
    auto optional_text = [&](OptText& into) -> Result<void> {
        into = TV_TRY(money::optional_text_at(row, column++));
        return {};
    };
    auto integer = [&](std::int64_t& into) -> Result<void> {
        into = TV_TRY(money::i64_at(row, column++));
        return {};
    };
    auto optional_integer = [&](OptInt& into) -> Result<void> {
        into = TV_TRY(money::optional_i64_at(row, column++));
        return {};
    };
    TV_TRY_VOID(text(invoice.id));
    TV_TRY_VOID(text(invoice.ws_id));
    TV_TRY_VOID(optional_text(invoice.number));
    TV_TRY_VOID(text(invoice.status));
    TV_TRY_VOID(optional_integer(invoice.period_start));
    TV_TRY_VOID(optional_integer(invoice.period_end));
    TV_TRY_VOID(optional_integer(invoice.issue_date));
    TV_TRY_VOID(optional_integer(invoice.due_date));
    TV_TRY_VOID(text(invoice.currency));
    TV_TRY_VOID(integer(invoice.subtotal_minor));
    TV_TRY_VOID(optional_text(invoice.tax_label));
    TV_TRY_VOID(integer(invoice.tax_rate_bps));
    TV_TRY_VOID(integer(invoice.tax_amount_minor));
    TV_TRY_VOID(integer(invoice.total_minor));
    TV_TRY_VOID(optional_text(invoice.notes));
    TV_TRY_VOID(optional_text(invoice.business_snapshot));
    TV_TRY_VOID(optional_text(invoice.client_snapshot));
    TV_TRY_VOID(optional_text(invoice.finalised_at));
    TV_TRY_VOID(optional_integer(invoice.paid_at));
    TV_TRY_VOID(optional_text(invoice.client_name));
    TV_TRY_VOID(optional_text(invoice.client_address));
    TV_TRY_VOID(optional_text(invoice.client_company));
    TV_TRY_VOID(optional_text(invoice.provider));
    TV_TRY_VOID(optional_text(invoice.provider_invoice_id));
    TV_TRY_VOID(optional_text(invoice.provider_number));
    TV_TRY_VOID(optional_text(invoice.provider_status));
    TV_TRY_VOID(optional_text(invoice.provider_deep_link));
    TV_TRY_VOID(optional_integer(invoice.pushed_at));
    TV_TRY_VOID(optional_text(invoice.provider_attempt));
    TV_TRY_VOID(optional_text(invoice.number_state));
    // The table itself has a single number_clash column; these last two values are what the column
    // list selects for it.
    TV_TRY_VOID(optional_text(invoice.clash_invoice_id));
    TV_TRY_VOID(optional_text(invoice.clash_workspace));
    return invoice;
}

// Keys come out in the order they are set here. A missing value is written as null, so every key
// is present in each invoice.
Ordered to_json(Invoice const& invoice)
{
    Ordered out;
    out["id"] = invoice.id;
    out["wsId"] = invoice.ws_id;
    out["number"] = or_null(invoice.number);
    out["status"] = invoice.status;
    out["periodStart"] = or_null(invoice.period_start);
    out["periodEnd"] = or_null(invoice.period_end);
    out["issueDate"] = or_null(invoice.issue_date);
    out["dueDate"] = or_null(invoice.due_date);
    out["currency"] = invoice.currency;
    out["subtotalMinor"] = invoice.subtotal_minor;
    out["taxLabel"] = or_null(invoice.tax_label);
    out["taxRateBps"] = invoice.tax_rate_bps;
    out["taxAmountMinor"] = invoice.tax_amount_minor;
    out["totalMinor"] = invoice.total_minor;
    out["notes"] = or_null(invoice.notes);
    // The snapshots are JSON text already and go out as strings, not as nested objects, so a
    // reader has to parse them a second time.
    out["businessSnapshot"] = or_null(invoice.business_snapshot);
    out["clientSnapshot"] = or_null(invoice.client_snapshot);
    out["finalisedAt"] = or_null(invoice.finalised_at);
    out["paidAt"] = or_null(invoice.paid_at);
    out["clientName"] = or_null(invoice.client_name);
    out["clientAddress"] = or_null(invoice.client_address);
    out["clientCompany"] = or_null(invoice.client_company);
    out["provider"] = or_null(invoice.provider);
    out["providerInvoiceId"] = or_null(invoice.provider_invoice_id);
    out["providerNumber"] = or_null(invoice.provider_number);
    out["providerStatus"] = or_null(invoice.provider_status);
    out["providerDeepLink"] = or_null(invoice.provider_deep_link);
    out["pushedAt"] = or_null(invoice.pushed_at);
    out["providerAttempt"] = or_null(invoice.provider_attempt);
    out["numberState"] = or_null(invoice.number_state);
    // The invoice id decides whether there is a clash: without it a workspace is dropped, while an
    // id without a workspace gives an object whose workspace is null.
    if (invoice.clash_invoice_id)
        out["numberClash"] = Ordered { { "invoiceId", *invoice.clash_invoice_id }, { "workspace", or_null(invoice.clash_workspace) } };
    else
        out["numberClash"] = nullptr;
    return out;
}

Ordered to_json(InvoiceLine const& line)
{
    Ordered out;
    out["id"] = line.id;
    out["invoiceId"] = line.invoice_id;
    out["kind"] = line.kind;
    out["sourceRef"] = or_null(line.source_ref);
    out["description"] = line.description;
    // JSON has no NaN or infinity, so such a quantity becomes null, just like a missing one.
    out["quantity"] = line.quantity && std::isfinite(*line.quantity) ? Ordered(*line.quantity) : Ordered(nullptr);
    out["unitPriceMinor"] = or_null(line.unit_price_minor);
    out["amountMinor"] = line.amount_minor;
    out["taxable"] = line.taxable;
    out["sortOrder"] = line.sort_order;
    out["groupLabel"] = or_null(line.group_label);
    return out;
}

// The lines join the invoice's own keys in one flat object, as an array that is empty when there
// are none.
Ordered to_json(InvoiceDetail const& detail)
{
    auto out = to_json(detail.invoice);
    auto lines = Ordered::array();
    for (auto const& line : detail.lines)
        lines.push_back(to_json(line));
    out["lines"] = std::move(lines);
    return out;
}

// Takes no lock, so the caller must hold it. Reading through the caller's connection also shows
// changes of a transaction that is still open, which is how finalising returns the invoice it has
// just written.
Result<InvoiceDetail> fetch_detail(sql::Connection& connection, std::string const& invoice_id)
{
    InvoiceDetail detail;
    {
        auto statement = TV_TRY(connection.prepare(fmt::format("SELECT {} FROM invoices WHERE id = ?1", INVOICE_COLUMNS)));
        TV_TRY_VOID(statement.bind(1, invoice_id));
        // An unknown id is an error, whereas an invoice without lines is a valid detail with an
        // empty list.
        if (!TV_TRY(statement.step()))
            return fail("Query returned no rows");
        detail.invoice = TV_TRY(row_to_invoice(statement));
    }
    // rowid keeps lines of one position in the order they were inserted.
    auto statement = TV_TRY(
        connection.prepare(fmt::format("SELECT {} FROM invoice_lines WHERE invoice_id = ?1 ORDER BY sort_order, rowid", LINE_COLUMNS)));
    TV_TRY_VOID(statement.bind(1, invoice_id));
    while (TV_TRY(statement.step()))
        detail.lines.push_back(TV_TRY(row_to_line(statement)));
    return detail;
}

// Gives the workspace itself first, then its direct children; grandchildren are not followed. It
// has no way to report an error: when a read fails the caller gets what was gathered so far, at
// the least the workspace itself.
std::vector<std::string> workspace_family(sql::Connection& connection, std::string const& workspace_id)
{
    std::vector<std::string> family { workspace_id };
    auto statement = connection.prepare("SELECT id FROM workspaces WHERE parent_id = ?1");
    if (!statement || !statement->bind(1, workspace_id))
        return family;
    while (true) {
        auto row = statement->step();
        // A failed step and the end of the rows both end the loop.
        if (!row || !*row)
            break;
        // A child whose id cannot be read is skipped and the rest are still gathered.
        if (auto id = money::text_at(*statement, 0))
            family.push_back(std::move(*id));
    }
    return family;
}

// For callers without the lock; code that already holds it uses fetch_detail directly, as
// finalise_inner does.
Result<InvoiceDetail> get_invoice(DbState& state, std::string const& invoice_id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    return fetch_detail(guard.connection(), invoice_id);
}

// Matches this one workspace only; invoices of its children are not included.
Result<std::vector<Invoice>> list_invoices(DbState& state, std::string const& workspace_id)
{
    return select_invoices(state, " WHERE ws_id = ?1", workspace_id);
}

Result<std::vector<Invoice>> list_all_invoices(DbState& state)
{
    // An empty condition has no placeholder, so there is nothing to bind.
    return select_invoices(state, "");
}

} // namespace tovelin::money::invoicing
