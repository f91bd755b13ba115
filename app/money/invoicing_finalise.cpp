#include "money/invoicing_finalise.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "core/text.h"
#include "money/billing_services.h"
#include "money/invoice_settings.h"
#include "money/money_common.h"

#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace tovelin::money::invoicing {

namespace {

    constexpr char const* NO_TIMER = "the timer is not available";
    // Ten years: a longer term is not a payment term, and keeps the due date clear of overflow.
    constexpr std::int64_t MAX_TERMS_DAYS = 3'650;

    // A nested-safe unit of work: the accounting push may finalise inside a transaction of its own.
    // Rolls back unless released.
    class Savepoint {
    public:
        static Result<Savepoint> begin(sql::Connection& connection)
        {
            TV_TRY_VOID(connection.exec("SAVEPOINT invoicing_step"));
            return Savepoint(connection);
        }
        Savepoint(Savepoint&& other) noexcept
            : m_connection(std::exchange(other.m_connection, nullptr))
        {
        }
        Savepoint& operator=(Savepoint&&) = delete;
        ~Savepoint()
        {
            // The step's own error is what the caller sees; the outer transaction rolls back with it.
            if (m_connection)
                (void)m_connection->exec("ROLLBACK TO invoicing_step; RELEASE invoicing_step");
        }
        Result<void> release()
        {
            auto released = m_connection->exec("RELEASE invoicing_step");
            if (released)
                m_connection = nullptr;
            return released;
        }

    private:
        explicit Savepoint(sql::Connection& connection)
            : m_connection(&connection)
        {
        }
        sql::Connection* m_connection { nullptr };
    };

    bool counts(OptText const& value) { return value && !text::trim(*value).empty(); }

    std::string choose_number(InvoiceSettings const& settings, std::optional<ProviderStamp> const& stamp, std::int64_t now_ms,
        bool& sequential)
    {
        sequential = false;
        if (stamp && stamp->provider_number) {
            auto trimmed = text::trim(*stamp->provider_number);
            if (!trimmed.empty())
                return std::string(trimmed);
        }
        if (settings.invoice_number_mode == "random")
            return fmt::format("{}{:06}", settings.invoice_prefix, now_ms % 1'000'000);
        sequential = true;
        return sequential_number(settings);
    }

    // Days to pay under the business's payment terms: the first run of digits ("Net 30" gives 30);
    // none when the text has no digit or the number is beyond any sensible term.
    std::optional<std::int64_t> terms_days(std::string_view terms)
    {
        auto first = std::ranges::find_if(terms, [](char c) { return c >= '0' && c <= '9'; });
        if (first == terms.end())
            return std::nullopt;
        auto last = std::find_if(first, terms.end(), [](char c) { return c < '0' || c > '9'; });
        std::int64_t days = 0;
        for (auto it = first; it != last; ++it) {
            days = days * 10 + (*it - '0');
            if (days > MAX_TERMS_DAYS)
                return std::nullopt;
        }
        return days;
    }

    std::string business_snapshot(InvoiceSettings const& settings)
    {
        // nlohmann::json keeps its members in ascending key order, as the snapshot's readers expect.
        nlohmann::json snapshot = {
            { "name", settings.biz_name },
            { "address", settings.biz_address },
            { "email", settings.biz_email },
            { "phone", settings.biz_phone },
            { "logo", settings.biz_logo },
            { "taxNumber", settings.biz_tax_number },
            { "regNumber", settings.biz_reg_number },
            { "paymentDetails", settings.biz_payment_details },
            { "paymentTerms", settings.biz_payment_terms },
            { "footer", settings.biz_invoice_footer },
        };
        return snapshot.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    std::string client_snapshot(sql::Connection& connection, std::string const& invoice_id, std::string const& workspace_name,
        OptText const& client_name)
    {
        OptText stored_name, stored_address, stored_company;
        if (auto statement = connection.prepare("SELECT client_name, client_address, client_company FROM invoices WHERE id = ?1");
            statement && statement->bind(1, invoice_id)) {
            if (auto row = statement->step(); row && *row) {
                stored_name = money::optional_text_at(*statement, 0).value_or(std::nullopt);
                stored_address = money::optional_text_at(*statement, 1).value_or(std::nullopt);
                stored_company = money::optional_text_at(*statement, 2).value_or(std::nullopt);
            }
        }
        OptText name = client_name ? client_name : counts(stored_name) ? stored_name : std::nullopt;
        OptText company = counts(stored_company) ? stored_company : !name ? OptText(workspace_name) : std::nullopt;
        OptText address = counts(stored_address) ? stored_address : std::nullopt;
        auto value = [](OptText const& text) { return text ? nlohmann::json(*text) : nlohmann::json(nullptr); };
        nlohmann::json snapshot = { { "address", value(address) }, { "company", value(company) }, { "name", value(name) } };
        return snapshot.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    // The category ids of the invoice's time lines, in first-seen order without repeats.
    Result<std::vector<std::string>> time_categories(sql::Connection& connection, std::string const& invoice_id)
    {
        auto statement = TV_TRY(connection.prepare(
            "SELECT DISTINCT source_ref FROM invoice_lines WHERE invoice_id = ?1 AND kind = 'time' AND source_ref IS NOT NULL"));
        TV_TRY_VOID(statement.bind(1, invoice_id));
        std::vector<std::string> ids;
        while (TV_TRY(statement.step())) {
            for (auto& id : split_category_ids(statement.column_text(0))) {
                if (std::ranges::find(ids, id) == ids.end())
                    ids.push_back(std::move(id));
            }
        }
        return ids;
    }

} // namespace


std::vector<std::string> split_category_ids(std::string_view source_ref)
{
    std::vector<std::string> ids;
    std::size_t start = 0;
    while (start <= source_ref.size()) {
        auto comma = source_ref.find(',', start);
        auto end = comma == std::string_view::npos ? source_ref.size() : comma;
        auto token = text::trim(source_ref.substr(start, end - start));
        if (!token.empty())
            ids.emplace_back(token);
        start = end + 1;
    }
    return ids;
}

Result<InvoiceDetail> finalise_inner(App& app, sql::Connection& connection, std::string const& invoice_id, OptText const& client_name,
    bool stamp_sources, std::optional<ProviderStamp> const& stamp, std::optional<SeriesNumber> const& series)
{
    std::string workspace_id;
    {
        auto statement = TV_TRY(connection.prepare("SELECT status, ws_id FROM invoices WHERE id = ?1"));
        TV_TRY_VOID(statement.bind(1, invoice_id));
        if (!TV_TRY(statement.step()))
            return fail("Query returned no rows");
        if (TV_TRY(money::text_at(statement, 0)) == "finalised")
            return fail("This invoice is already finalised.");
        workspace_id = TV_TRY(money::text_at(statement, 1));
    }

    auto settings = invoice_settings(connection);
    auto now_ms = std::max<std::int64_t>(app.clock().wall_ms(), 0);
    auto issue_date = now_ms / 1000;
    bool sequential = false;
    auto number = choose_number(settings, stamp, now_ms, sequential);
    OptText number_state;
    auto next_number = settings.invoice_next_number + 1;
    if (sequential && series) {
        number = series->number;
        number_state = "held";
        next_number = std::max(settings.invoice_next_number, series->seq + 1);
    } else if (sequential && billing::services(app).session_token()) {
        // Confirmed by the account's series at the next sync round (invoice_series.h). Signed out
        // there is no account, and no series, to confirm it with.
        number_state = "provisional";
    }
    auto workspace_name = connection.query_text("SELECT name FROM workspaces WHERE id = ?1", workspace_id).value_or(std::nullopt).value_or("");
    // An invoice finalised without a due date falls due after the days its terms give, counted
    // from the finalisation; a due date the draft set is kept.
    OptInt due_from_terms;
    if (auto days = terms_days(settings.biz_payment_terms))
        due_from_terms = issue_date + *days * 86'400;
    // The last guard against a counter set back (or roamed in) onto a number already issued:
    // refused before anything is written.
    if (sequential && TV_TRY(number_issued(connection, number)))
        return fail(number_issued_message(number));

    // Every change to the account database below lands together: a failure half-way must not
    // leave a numbered invoice behind with the counter not advanced (the next one would repeat
    // the number) or with only some of its sources stamped.
    auto unit = TV_TRY(Savepoint::begin(connection));
    OptText provider, provider_invoice_id, provider_number, provider_status, provider_deep_link;
    OptInt pushed_at;
    if (stamp) {
        provider = stamp->provider;
        provider_invoice_id = stamp->provider_invoice_id;
        provider_number = stamp->provider_number;
        provider_status = stamp->provider_status;
        provider_deep_link = stamp->provider_deep_link;
        pushed_at = issue_date;
    }
    TV_TRY_VOID(connection.execute("UPDATE invoices SET status='finalised', number=?2, issue_date=?3, business_snapshot=?4, "
                                   "client_snapshot=?5, finalised_at=datetime('now'), provider=?6, provider_invoice_id=?7, "
                                   "provider_number=?8, provider_status=?9, provider_deep_link=?10, pushed_at=?11, "
                                   "provider_attempt=NULL, due_date=COALESCE(due_date, ?12), number_state=?13, number_clash=NULL WHERE id=?1",
        invoice_id, number, issue_date, business_snapshot(settings), client_snapshot(connection, invoice_id, workspace_name, client_name),
        provider, provider_invoice_id, provider_number, provider_status, provider_deep_link, pushed_at, due_from_terms, number_state));

    if (stamp_sources)
        TV_TRY_VOID(connection.execute("UPDATE expenses SET invoice_id = ?1 WHERE id IN (SELECT source_ref FROM invoice_lines "
                                       "WHERE invoice_id = ?1 AND kind = 'expense' AND source_ref IS NOT NULL)",
            invoice_id));

    // An unreadable period only means that no time is stamped.
    OptInt period_start, period_end;
    OptText period_workspace;
    if (auto statement = connection.prepare("SELECT period_start, period_end, ws_id FROM invoices WHERE id = ?1");
        statement && statement->bind(1, invoice_id)) {
        if (auto row = statement->step(); row && *row) {
            period_start = money::optional_i64_at(*statement, 0).value_or(std::nullopt);
            period_end = money::optional_i64_at(*statement, 1).value_or(std::nullopt);
            period_workspace = money::optional_text_at(*statement, 2).value_or(std::nullopt);
        }
    }
    std::vector<std::string> categories;
    if (period_start && period_end && period_workspace)
        categories = TV_TRY(time_categories(connection, invoice_id));

    auto& services = billing::services(app);
    bool time_stamped = false;
    if (stamp_sources && !categories.empty()) {
        if (!services.timer_available())
            return fail(NO_TIMER);
        auto family = workspace_family(connection, *period_workspace);
        // A row already billed by another invoice keeps its stamp; the count is only informative.
        auto marked = services.mark_segments_invoiced(categories, family, *period_start, *period_end, invoice_id);
        if (!marked)
            debug::logf("invoicing: time stamps of invoice {} failed: {}", invoice_id, marked.error());
        time_stamped = true;
    }

    auto finish = [&]() -> Result<void> {
        if (sequential)
            TV_TRY_VOID(settings::put_setting(connection, "invoice_next_number", std::to_string(next_number)));
        return unit.release();
    };
    if (auto finished = finish(); !finished) {
        // The account database rolls back; the journal is another database, so its stamps are
        // lifted by hand (a draft carries none of its own).
        if (time_stamped)
            (void)services.unmark_segments_invoiced(invoice_id); // best effort: the failure below is what the caller sees
        return fail(finished.error());
    }
    return fetch_detail(connection, invoice_id);
}

Result<InvoiceDetail> finalise_invoice(App& app, DbState& state, std::string const& invoice_id, OptText const& client_name, bool stamp_sources)
{
    std::optional<InvoiceSettings> ask_series;
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        auto status = TV_TRY(guard.connection().query_text("SELECT status FROM invoices WHERE id = ?1", invoice_id));
        auto settings = invoice_settings(guard.connection());
        if (status && *status != "finalised" && settings.invoice_number_mode != "random")
            ask_series = std::move(settings);
    }
    // The request goes out without the lock: a slow service must not hold every other command.
    std::optional<SeriesNumber> series;
    if (ask_series)
        series = series_number(app, state, invoice_id, ask_series->invoice_prefix, ask_series->invoice_next_number, std::nullopt);
    auto guard = TV_TRY(state.db.lock_or_error());
    return finalise_inner(app, guard.connection(), invoice_id, client_name, stamp_sources, std::nullopt, series);
}

Result<InvoiceDetail> unlink_provider(App& app, sql::Connection& connection, std::string const& invoice_id)
{
    {
        auto statement = TV_TRY(connection.prepare("SELECT provider FROM invoices WHERE id = ?1"));
        TV_TRY_VOID(statement.bind(1, invoice_id));
        if (!TV_TRY(statement.step()))
            return fail("Query returned no rows");
        if (statement.column_is_null(0))
            return fail("This invoice wasn't raised in an accounting package.");
    }
    auto& services = billing::services(app);
    if (!services.timer_available())
        return fail(NO_TIMER);
    // The expense stamps and the invoice change together; the journal's stamps are lifted once
    // they did, so that a failed write never leaves a finalised invoice whose time looks unbilled.
    auto unit = TV_TRY(Savepoint::begin(connection));
    TV_TRY_VOID(connection.execute("UPDATE expenses SET invoice_id = NULL WHERE invoice_id = ?1", invoice_id));
    TV_TRY_VOID(connection.execute("UPDATE invoices SET status='draft', number=NULL, issue_date=NULL, finalised_at=NULL, "
                                   "business_snapshot=NULL, client_snapshot=NULL, paid_at=NULL, provider=NULL, provider_invoice_id=NULL, "
                                   "provider_number=NULL, provider_status=NULL, provider_deep_link=NULL, pushed_at=NULL, "
                                   "provider_attempt=NULL, number_state=NULL, number_clash=NULL WHERE id=?1",
        invoice_id));
    TV_TRY_VOID(unit.release());
    if (auto lifted = services.unmark_segments_invoiced(invoice_id); !lifted)
        debug::logf("invoicing: lifting the time stamps of invoice {} failed: {}", invoice_id, lifted.error());
    return fetch_detail(connection, invoice_id);
}

} // namespace tovelin::money::invoicing
