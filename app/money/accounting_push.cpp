/*
 * Raises a draft invoice in the chosen accounting service and then finalises it locally, with the
 * slow requests placed between two short database locks. push_invoice drives the work: prepare
 * loads the invoice and mapping under the first lock and stores the attempt mark, InFlightMark
 * frees the invoice for another push at the end, and the second lock covers finalising. A stored
 * mark equal to the provider's key means an earlier push got that far, so for Zoho and FreeAgent
 * its draft is looked for before a new one is created.
 */
#include "money/accounting_push.h"

#include "core/app.h"
#include "core/text.h"
#include "money/accounting_options.h"
#include "money/invoicing_finalise.h"
#include "money/money.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <ctime>
#include <mutex>
#include <set>

namespace tovelin::money::accounting {

namespace {

    using Json = nlohmann::json;

    // Half a hundredth of a major unit: 10.004 matches 1000 minor units, 10.01 does not.
    constexpr double MATCH_TOLERANCE = 0.005;

    // Ends the in-flight mark however the push ends.
    class InFlightMark {
    public:
        // Takes over a mark that prepare has already set with begin. Built without a successful
        // begin, it would end the mark of another push.
        InFlightMark(PushesInFlight& pushes, std::string id)
            : m_pushes(pushes)
            , m_id(std::move(id))
        {
        }
        // A copy would end the mark twice, the second time perhaps after a new push of the same
        // invoice had begun.
        InFlightMark(InFlightMark const&) = delete;
        InFlightMark& operator=(InFlightMark const&) = delete;
        ~InFlightMark() { m_pushes.end(m_id); }

    private:
        PushesInFlight& m_pushes;
        std::string m_id;
    };

    // Accepts a JSON number or a string that is a number in full: "120.50" gives 120.5, while
    // "120.50 GBP" and "1e3" give none because characters are left over.
    std::optional<double> number_of(Json const& value)
    {
        if (value.is_number())
            return value.get<double>();
        if (!value.is_string())
            return std::nullopt;
        auto text = text::trim(value.get_ref<std::string const&>());
        double out = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, std::chars_format::fixed);
        if (error != std::errc() || end != text.data() + text.size() || text.empty())
            return std::nullopt;
        return out;
    }

    // Compares the service's major units with local minor units, so 12345 is held against 123.45.
    // An absent value matches nothing.
    bool close_to(std::optional<double> value, std::int64_t minor)
    {
        return value && std::fabs(*value - static_cast<double>(minor) / 100.0) < MATCH_TOLERANCE;
    }

    // What the first lock's part of the push found.
    struct Prepared {
        invoicing::InvoiceDetail detail;
        Mapping mapping;
        bool repeated { false };
    };

    Result<Prepared> prepare(DbState& state, PushesInFlight& pushes, std::string const& invoice_id, Provider provider)
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        auto& connection = guard.connection();
        Prepared out;
        out.detail = TV_TRY(invoicing::fetch_detail(connection, invoice_id));
        if (out.detail.invoice.status == "finalised")
            return fail("This invoice is already finalised.");
        if (out.detail.lines.empty())
            return fail("Add at least one line first.");
        out.mapping = TV_TRY(load_mapping(connection, provider));
        // Uses the mark as fetched, before the UPDATE below replaces it. A mark left by a
        // different provider does not count as a repeat.
        out.repeated = out.detail.invoice.provider_attempt == provider.key();
        // Comes after the checks above so that their early returns leave no mark behind. Once
        // begin succeeds, a failure in here must end the mark itself, because InFlightMark exists
        // only after prepare returns.
        if (!pushes.begin(invoice_id))
            return fail(fmt::format("This invoice is already being raised in {} - wait for that to finish.", provider.display_name()));
        auto written = connection.execute("UPDATE invoices SET provider_attempt = ?2 WHERE id = ?1", invoice_id, std::string(provider.key()));
        if (!written) {
            pushes.end(invoice_id);
            return fail(written.error());
        }
        return out;
    }

} // namespace

// The query already filters by customer, draft status and today's date, so only the total and the
// id are checked per invoice. A failed lookup ends the push instead of going on to create a
// possible second invoice.
Result<std::optional<Pushed>> find_existing_zoho(Access const& access, invoicing::InvoiceDetail const& detail, std::string const& contact_id)
{
    auto today = ymd_local(access.clock->wall_seconds(), *access.clock);
    auto reply = TV_TRY(
        get(access, fmt::format("/invoices?customer_id={}&status=draft&date={}&per_page=25", urlenc(contact_id), today), "invoice lookup"));
    for (auto const& invoice : list_at(reply, "invoices")) {
        if (!invoice.is_object() || !invoice.contains("total") || !invoice["total"].is_number())
            continue;
        auto id = str_of(invoice, "invoice_id");
        if (close_to(invoice["total"].get<double>(), detail.invoice.total_minor) && id)
            return std::optional<Pushed>(zoho_pushed(access, invoice, *id));
    }
    return std::optional<Pushed> {};
}

// This query filters by contact only, so status and date are compared for each invoice, newest
// first. The amount compared is the net value against the local subtotal, not the total as for
// Zoho.
Result<std::optional<Pushed>> find_existing_freeagent(
    Access const& access, invoicing::InvoiceDetail const& detail, std::string const& contact_id)
{
    auto reply = TV_TRY(
        get(access, fmt::format("/invoices?contact={}&view=all&sort=-created_at&per_page=25", urlenc(contact_id)), "invoice lookup"));
    auto today = ymd_local(access.clock->wall_seconds(), *access.clock);
    for (auto const& invoice : list_at(reply, "invoices")) {
        if (!invoice.is_object() || !invoice.contains("net_value"))
            continue;
        auto url = str_of(invoice, "url");
        if (close_to(number_of(invoice["net_value"]), detail.invoice.subtotal_minor) && str_of(invoice, "status") == "Draft"
            && str_of(invoice, "dated_on") == today && url)
            return std::optional<Pushed>(freeagent_pushed(access, invoice, *url));
    }
    return std::optional<Pushed> {};
}

Result<invoicing::InvoiceDetail> push_invoice(App& app, DbState& state, std::string const& invoice_id, std::string const& provider_key,
    std::string const& contact_id, bool stamp_sources)
{
    auto provider = TV_TRY(Provider::parse(provider_key));
    if (text::trim(contact_id).empty())
        return fail(fmt::format("Choose the {} contact this invoice is for.", provider.display_name()));
    auto& pushes = money::of(app).pushes();
    auto prepared = TV_TRY(prepare(state, pushes, invoice_id, provider));
    // Being declared before the second guard, it is destroyed after it: a second push can begin
    // only once finalising is over, and prepare then sees the new status.
    InFlightMark mark(pushes, invoice_id);
    // From here until finalising, no database lock is held: the requests below may take long.
    for (auto const& line : prepared.detail.lines)
        TV_TRY_VOID(account_for(prepared.mapping, line.kind, provider));
    // Checked before the connection is obtained, so a missing tax rate is reported with nothing
    // raised in the service.
    if (provider.kind() != Provider::FreeAgent && prepared.mapping.no_tax != true
        && (!prepared.mapping.tax_taxable || !prepared.mapping.tax_exempt))
        return fail(fmt::format(
            "Choose the {} tax rates for taxable and non-taxable lines under Settings › Invoicing › Accounting first.", provider.display_name()));
    auto connection = TV_TRY(access(app, provider));
    std::optional<Pushed> pushed;
    // Other providers skip the lookup and go straight to create_invoice.
    if (prepared.repeated && provider.kind() == Provider::Zoho)
        pushed = TV_TRY(find_existing_zoho(connection, prepared.detail, contact_id));
    else if (prepared.repeated && provider.kind() == Provider::FreeAgent)
        pushed = TV_TRY(find_existing_freeagent(connection, prepared.detail, contact_id));
    if (!pushed)
        pushed = TV_TRY(create_invoice(connection, prepared.detail, prepared.mapping, contact_id));
    // If this lock or the finalising fails, the invoice already exists in the service; the stored
    // attempt mark makes the next push look for it.
    auto guard = TV_TRY(state.db.lock_or_error());
    return invoicing::finalise_inner(app, guard.connection(), invoice_id, std::nullopt, stamp_sources,
        invoicing::ProviderStamp { std::string(provider.key()), pushed->provider_invoice_id, pushed->number, pushed->status,
            pushed->deep_link });
}

} // namespace tovelin::money::accounting
