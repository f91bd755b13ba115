/*
 * Draws invoice numbers from a series kept by the product API for the whole account, and
 * reconciles them with the numbers given here. series_number asks for the next one,
 * confirm_provisional_numbers later reports numbers that were given without the service, and
 * renumber_invoice replaces a clashing number. All requests go through ask, and the database lock
 * is let go before each one, so whatever was read earlier is read again or tested in the write.
 * The number_state column carries the outcome: 'held' once the service has granted or confirmed a
 * number, 'provisional' while that is pending.
 */
#include "money/invoice_series.h"

#include "core/debug_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "money/billing_services.h"
#include "money/invoice_settings.h"
#include "money/money_common.h"

#include <fmt/format.h>

#include <algorithm>

namespace tovelin::money::invoicing {

namespace {

    using Json = nlohmann::json;

    constexpr char const* SERIES_PATH = "/v1/invoice-numbers";
    // The longest invoice id accepted from the service as the holder of a number.
    constexpr std::size_t LONGEST_ID = 128;

    struct Answer {
        int status { 0 };
        Json body;
    };

    // None when the request did not reach the service or no one is signed in.
    std::optional<Answer> ask(App& app, Json const& body)
    {
        auto& services = billing::services(app);
        auto token = services.session_token();
        if (!token)
            return std::nullopt;
        http::Request request;
        request.method = "POST";
        request.sensitive_headers.emplace_back("X-Session-Token", *token);
        request.body = body.dump();
        // Offline, finalising goes on with a provisional number soon rather than waiting long.
        request.connect_timeout = std::chrono::seconds(3);
        request.timeout = std::chrono::seconds(8);
        auto reply = services.send_product_api(SERIES_PATH, std::move(request));
        if (!reply) {
            debug::logf("invoicing: the account's number series could not be reached: {}", reply.error().text);
            return std::nullopt;
        }
        // Parsing is told not to throw. A body that is not JSON becomes null while the status is
        // kept, so callers can still tell an error answer from no answer at all.
        auto parsed = Json::parse(reply->body, nullptr, false);
        return Answer { reply->status, parsed.is_discarded() ? Json(nullptr) : std::move(parsed) };
    }

    std::optional<SeriesNumber> read_number(Json const& body)
    {
        if (!body.is_object() || !body.contains("number") || !body["number"].is_string() || !body.contains("seq")
            || !body["seq"].is_number_integer())
            return std::nullopt;
        auto number = body["number"].get<std::string>();
        auto seq = body["seq"].get<std::int64_t>();
        // The service's word is held to the bounds an invoice number has here.
        if (number.empty() || number.size() > 64 || seq < 1 || seq > 999'999'999)
            return std::nullopt;
        return SeriesNumber { std::move(number), seq };
    }

    // The prefix and counter of a number of the series: the prefix set here when the number starts
    // with it, else whatever precedes its last digits (the prefix may have changed since).
    std::optional<std::pair<std::string, std::int64_t>> split_number(std::string const& number, std::string const& prefix)
    {
        auto digits_from = [&](std::size_t start) -> std::optional<std::int64_t> {
            // At most nine digits are taken, which keeps the counter within 999,999,999 and the
            // sum below far from overflowing.
            if (start >= number.size() || number.size() - start > 9)
                return std::nullopt;
            std::int64_t seq = 0;
            for (auto c : std::string_view(number).substr(start)) {
                if (c < '0' || c > '9')
                    return std::nullopt;
                seq = seq * 10 + (c - '0');
            }
            // A counter starts at 1, so "INV-0000" is not a number of the series.
            return seq >= 1 ? std::optional(seq) : std::nullopt;
        };
        // With prefix "INV-", "INV-0042" splits into "INV-" and 42. "INV-7-0042" also starts with
        // the prefix, but what follows is not all digits, so it goes on to the split below.
        if (number.starts_with(prefix)) {
            if (auto seq = digits_from(prefix.size()))
                return std::pair(prefix, *seq);
        }
        // If the prefix is now "TV-", "INV-0042" still gives "INV-" and 42, as its last non-digit
        // is at index 3. A number of digits only gets an empty prefix, and one that ends in a
        // non-digit has no counter and yields none.
        auto last = number.find_last_not_of("0123456789");
        auto start = last == std::string::npos ? 0 : last + 1;
        if (auto seq = digits_from(start))
            return std::pair(number.substr(0, start), *seq);
        return std::nullopt;
    }

    struct Clash {
        std::string number;
        std::string other_id;
        std::string other_workspace;
        bool sent { false };
    };

    // The inner query adds the id of the clashing invoice as a column, null when there is no
    // clash. The name comes back null when the other invoice or its workspace has no row here, and
    // the message then goes without it. An invoice counts as sent once its provider is set.
    Result<std::optional<Clash>> clash_of(sql::Connection& connection, std::string const& invoice_id)
    {
        auto statement = TV_TRY(connection.prepare("SELECT number, provider IS NOT NULL, clash, "
                                                   "(SELECT w.name FROM invoices c JOIN workspaces w ON w.id = c.ws_id WHERE c.id = clash) "
                                                   "FROM (SELECT *, " TV_INVOICE_CLASH " AS clash FROM invoices WHERE id = ?1)"));
        TV_TRY_VOID(statement.bind(1, invoice_id));
        if (!TV_TRY(statement.step()) || statement.column_is_null(2))
            return std::optional<Clash> {};
        Clash out;
        out.number = statement.column_text(0);
        out.sent = statement.column_i64(1) != 0;
        out.other_id = statement.column_text(2);
        out.other_workspace = statement.column_is_null(3) ? std::string() : statement.column_text(3);
        return std::optional(out);
    }

    std::string other_invoice(Clash const& clash)
    {
        return clash.other_workspace.empty() ? std::string("another invoice of your account")
                                             : fmt::format("an invoice for {}", clash.other_workspace);
    }

} // namespace

std::optional<SeriesNumber> series_number(
    App& app, DbState&, std::string const& invoice_id, std::string const& prefix, std::int64_t floor, std::optional<std::string> const& release)
{
    // The floor is clamped to the range read_number accepts, so a stored counter of 0 is sent as
    // 1.
    Json body { { "invoiceId", invoice_id }, { "prefix", prefix }, { "floor", std::clamp<std::int64_t>(floor, 1, 999'999'999) } };
    if (release)
        body["release"] = *release;
    auto answer = ask(app, body);
    if (!answer)
        return std::nullopt;
    // Any other status is treated like an unreachable service: the caller gets none and chooses a
    // number by its own means.
    if (answer->status != 200) {
        debug::logf("invoicing: the account's number series answered HTTP {}", answer->status);
        return std::nullopt;
    }
    return read_number(answer->body);
}

std::int64_t confirm_provisional_numbers(App& app)
{
    auto& state = app.state<DbState>();
    std::vector<std::pair<std::string, std::string>> provisional;
    std::string prefix;
    {
        // The invoices are collected first and the lock is dropped at the end of this block, so
        // the database is not blocked while the service is asked about each one.
        auto guard = state.db.lock_or_error();
        if (!guard)
            return 0;
        prefix = invoice_settings(guard->connection()).invoice_prefix;
        auto statement = guard->connection().prepare(
            "SELECT id, number FROM invoices WHERE status = 'finalised' AND number_state = 'provisional' AND number IS NOT NULL ORDER BY rowid");
        if (!statement)
            return 0;
        while (true) {
            auto row = statement->step();
            if (!row || !*row)
                break;
            provisional.emplace_back(statement->column_text(0), statement->column_text(1));
        }
    }
    std::int64_t changed = 0;
    for (auto const& [id, number] : provisional) {
        auto parts = split_number(number, prefix);
        if (!parts) {
            debug::logf("invoicing: provisional number {} of invoice {} is not one of the series - left as it is", number, id);
            continue;
        }
        auto answer = ask(app, Json { { "invoiceId", id }, { "prefix", parts->first }, { "number", number }, { "seq", parts->second } });
        // No answer means offline or signed out, which would hold for the rest as well. They stay
        // provisional and are picked up by a later call.
        if (!answer)
            break;
        auto guard = state.db.lock_or_error();
        if (!guard)
            break;
        auto& connection = guard->connection();
        if (answer->status == 200) {
            // The lock was free during the request, so the invoice may have been renumbered
            // meanwhile; matching on the number keeps this answer from being applied to a
            // different one.
            if (connection.execute("UPDATE invoices SET number_state = 'held', number_clash = NULL WHERE id = ?1 AND number = ?2", id, number))
                ++changed;
            continue;
        }
        auto const& body = answer->body;
        bool taken = answer->status == 409 && body.is_object() && body.value("error", "") == "number_taken" && body.contains("heldBy")
            && body["heldBy"].is_string();
        if (!taken) {
            debug::logf("invoicing: confirming number {} answered HTTP {}", number, answer->status);
            continue;
        }
        auto holder = body["heldBy"].get<std::string>();
        // A holder that is this same invoice is no clash, and an empty or overlong id is not
        // stored.
        if (holder.empty() || holder.size() > LONGEST_ID || holder == id)
            continue;
        // IS NOT also compares null, so a first clash is written, while the same holder reported
        // again changes no row and is not counted again.
        if (connection.execute("UPDATE invoices SET number_clash = ?3 WHERE id = ?1 AND number = ?2 AND number_clash IS NOT ?3", id, number, holder)
            && connection.changes() > 0) {
            debug::logf("invoicing: number {} of invoice {} is held by invoice {} of the account", number, id, holder);
            ++changed;
        }
    }
    return changed;
}

Result<InvoiceDetail> renumber_invoice(App& app, DbState& state, std::string const& invoice_id)
{
    InvoiceSettings settings;
    std::optional<std::string> release;
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        auto& connection = guard.connection();
        auto status = TV_TRY(connection.query_text("SELECT status FROM invoices WHERE id = ?1", invoice_id));
        if (!status)
            return fail("Query returned no rows");
        if (*status != "finalised")
            return fail("Only a finalised invoice has a number to change.");
        auto clash = TV_TRY(clash_of(connection, invoice_id));
        if (!clash)
            return fail("This invoice's number is its own: there is nothing to renumber.");
        // A sent invoice keeps its number because the accounting service already has it; the
        // message points to the other invoice instead.
        if (clash->sent)
            return fail(fmt::format("This invoice was sent already with {}: renumber {} instead.", clash->number, other_invoice(*clash)));
        settings = invoice_settings(connection);
        // Only a held number is handed back to the service. One in any other state leaves
        // `release` empty, and the request then has no such key.
        auto held = TV_TRY(connection.query_text("SELECT number FROM invoices WHERE id = ?1 AND number_state = 'held'", invoice_id));
        release = held;
    }
    std::optional<SeriesNumber> given;
    // This runs between the two locked parts, as the request can take seconds. In random mode the
    // service is not asked.
    if (settings.invoice_number_mode != "random")
        given = series_number(app, state, invoice_id, settings.invoice_prefix, settings.invoice_next_number, release);

    auto guard = TV_TRY(state.db.lock_or_error());
    auto& connection = guard.connection();
    // The settings may have changed while the lock was free, and the counter written below must
    // build on the current value.
    settings = invoice_settings(connection);
    std::string number;
    OptText number_state;
    std::int64_t next = settings.invoice_next_number;
    if (given) {
        number = given->number;
        number_state = "held";
        // The local counter only moves forward: at 12, a granted 40 makes it 41, while a granted 9
        // leaves it at 12.
        next = std::max(next, given->seq + 1);
    } else if (settings.invoice_number_mode == "random") {
        // The last six digits of the clock's milliseconds are used, padded with zeros: 12,004,321
        // gives "004321" after the prefix. The state stays empty and the counter is not touched.
        number = fmt::format("{}{:06}", settings.invoice_prefix, std::max<std::int64_t>(app.clock().wall_ms(), 0) % 1'000'000);
    } else {
        number = sequential_number(settings);
        // Only a signed-in account has a series to confirm against. Signed out, the state stays
        // empty and confirm_provisional_numbers passes the invoice over.
        if (billing::services(app).session_token())
            number_state = "provisional";
        next += 1;
    }
    // Numbers from all three sources are checked here, before anything is written, so a refusal
    // leaves the invoice and the counter as they were.
    if (TV_TRY(number_issued(connection, number)))
        return fail(number_issued_message(number));
    // The savepoint ties the new number to the advanced counter: if storing the counter fails, the
    // invoice gets its old number back.
    TV_TRY_VOID(connection.exec("SAVEPOINT invoice_renumber"));
    // Wrapping the writes in a lambda makes an early return from TV_TRY_VOID end up in `written`,
    // so the rollback below still runs.
    auto written = [&]() -> Result<void> {
        TV_TRY_VOID(connection.execute("UPDATE invoices SET number = ?2, number_state = ?3, number_clash = NULL WHERE id = ?1", invoice_id,
            number, number_state));
        if (next != settings.invoice_next_number)
            TV_TRY_VOID(settings::put_setting(connection, "invoice_next_number", std::to_string(next)));
        return connection.exec("RELEASE invoice_renumber");
    }();
    if (!written) {
        (void)connection.exec("ROLLBACK TO invoice_renumber; RELEASE invoice_renumber"); // the write's own error is what the caller sees
        return fail(written.error());
    }
    // The lock is still held, so the detail shows the invoice just as it was written.
    return fetch_detail(connection, invoice_id);
}

} // namespace tovelin::money::invoicing
