/*
 * Turns one stored invoice into the create request of the connected accounting service and reads
 * the reply back into a Pushed: the service's id, number, status and a link to open it.
 * create_invoice is the entry point: it first converts the invoice lines to the common LineValues,
 * then hands them to the one create function that fits the provider. A missing account or tax
 * choice therefore fails before a create request is built. The create functions share the date,
 * reference and posting helpers, and read the access's meta for details of the organisation, such
 * as its country or subdomain.
 */
#include "money/accounting_payloads.h"

#include "core/text.h"
#include "money/accounting_qbo_numbers.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <ctime>
#include <limits>

#ifndef TOVELIN_BUILD_XERO_WEB_URL
// Used when the build defines no host of its own. A replacement needs the scheme and no trailing
// slash, because create_xero appends paths that begin with one.
#define TOVELIN_BUILD_XERO_WEB_URL "https://go.xero.com"
#endif
#ifndef TOVELIN_BUILD_QUICKBOOKS_WEB_URL
#define TOVELIN_BUILD_QUICKBOOKS_WEB_URL "https://app.qbo.intuit.com"
#endif
#ifndef TOVELIN_BUILD_QUICKBOOKS_SANDBOX_WEB_URL
// Picked over the address above when is_sandbox says so of the access's meta.
#define TOVELIN_BUILD_QUICKBOOKS_SANDBOX_WEB_URL "https://app.sandbox.qbo.intuit.com"
#endif
#ifndef TOVELIN_BUILD_FREEAGENT_WEB_DOMAIN
#define TOVELIN_BUILD_FREEAGENT_WEB_DOMAIN "freeagent.com"
#endif
#ifndef TOVELIN_BUILD_ZOHO_WEB_DOMAIN
#define TOVELIN_BUILD_ZOHO_WEB_DOMAIN "zoho.com"
#endif
#ifndef TOVELIN_BUILD_ZOHO_API_LABEL
// This label and the next one are given without a dot; zoho_web_domain adds the dot before it
// swaps one for the other.
#define TOVELIN_BUILD_ZOHO_API_LABEL "zohoapis"
#endif
#ifndef TOVELIN_BUILD_ZOHO_WEB_LABEL
#define TOVELIN_BUILD_ZOHO_WEB_LABEL "zoho"
#endif

namespace tovelin::money::accounting {

namespace {

    using Json = nlohmann::json;
    using Ordered = nlohmann::ordered_json;

    // The shared ending of both mapping errors, so it starts in lower case and follows a dash.
    constexpr std::string_view MAPPING_HINT = "finish the mapping under Settings › Invoicing › Accounting.";

    // Converts minor units to the decimal number sent in the JSON: 12345 becomes 123.45.
    // Comparisons between amounts are made on the integers, before this conversion.
    double major(std::int64_t minor)
    {
        return static_cast<double>(minor) / 100.0;
    }

    // Today in local time by the access's clock.
    std::string today(Access const& access)
    {
        return ymd_local(access.clock->wall_seconds(), *access.clock);
    }

    // quantity × unit price in minor units, rounded half away from zero, saturating.
    std::int64_t product_minor(double quantity, std::int64_t unit_price_minor)
    {
        // For example 2.5 × 1001 is 2502.5 and rounds to 2503.
        double product = std::round(quantity * static_cast<double>(unit_price_minor));
        if (std::isnan(product))
            return 0;
        // The literal has no exact double and becomes 2^63, one above the largest int64, so the
        // test must be >=. Casting a double outside the integer's range is undefined, which is why
        // both ends are cut off before the cast.
        if (product >= 9223372036854775807.0)
            return std::numeric_limits<std::int64_t>::max();
        if (product <= -9223372036854775808.0)
            return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(product);
    }

    // What every service is sent for one line.
    struct LineValues {
        std::string description;
        double quantity { 1 };
        double unit_price { 0 };
        AcctChoice account;
        bool taxed { false };
        std::optional<std::string> tax_code; // none with noTax, and always for FreeAgent
    };

    // Works out the values of one line that do not depend on a service's field names. Fails when
    // the line's kind has no mapped account, or when a tax rate is needed and none is mapped.
    Result<LineValues> line_values(
        Provider provider, invoicing::InvoiceDetail const& detail, invoicing::InvoiceLine const& line, Mapping const& mapping)
    {
        LineValues out;
        out.description = description(line);
        out.account = TV_TRY(account_for(mapping, line.kind, provider));
        // Quantity and unit price are sent only when they multiply to exactly the stored amount,
        // so the service arrives at the same total. 1.5 × 10000 with a stored 15000 goes out as
        // 1.5 at 100.00; with a stored 14000 it goes out as 1 at 140.00. A missing or non-positive
        // quantity also takes the second form.
        if (line.quantity && *line.quantity > 0 && line.unit_price_minor
            && product_minor(*line.quantity, *line.unit_price_minor) == line.amount_minor) {
            out.quantity = *line.quantity;
            out.unit_price = major(*line.unit_price_minor);
        } else {
            out.quantity = 1;
            out.unit_price = major(line.amount_minor);
        }
        auto const& invoice = detail.invoice;
        // A line marked taxable still counts as untaxed when the invoice has no positive rate or
        // no tax label.
        out.taxed = line.taxable && invoice.tax_rate_bps >= 1 && invoice.tax_label && !invoice.tax_label->empty();
        // An unset no_tax differs from true, so it counts as "tax applies" and a mapped rate is
        // required. Untaxed lines need one as well, the exempt rate.
        if (provider.kind() != Provider::FreeAgent && mapping.no_tax != true) {
            auto const& choice = out.taxed ? mapping.tax_taxable : mapping.tax_exempt;
            if (!choice)
                return fail(fmt::format("No {} tax rate is mapped for {} lines - {}", provider.display_name(),
                    out.taxed ? "taxable" : "non-taxable", MAPPING_HINT));
            out.tax_code = choice->id;
        }
        return out;
    }

    // Keeps the order and count of detail.lines. Several create functions index both lists with
    // the same i, so skipping or merging a line here would pair values with the wrong stored line.
    // The first failing line ends the whole push.
    Result<std::vector<LineValues>> all_lines(Provider provider, invoicing::InvoiceDetail const& detail, Mapping const& mapping)
    {
        std::vector<LineValues> out;
        for (auto const& line : detail.lines)
            out.push_back(TV_TRY(line_values(provider, detail, line, mapping)));
        return out;
    }

    // None when the invoice has no due date; callers then leave the field out rather than send a
    // null.
    std::optional<std::string> due_date(Access const& access, invoicing::InvoiceDetail const& detail)
    {
        if (!detail.invoice.due_date)
            return std::nullopt;
        return ymd_local(*detail.invoice.due_date, *access.clock);
    }

    // Sends the body as a JSON POST through the access, with what passed on to call as the name of
    // the operation. The Idempotency-Key header is added only when a key is given.
    Result<Json> post(Access const& access, std::string const& path, Ordered const& body, std::string_view what,
        std::optional<std::string> const& idempotency_key = std::nullopt)
    {
        auto request = access.request("POST", access.url(path));
        if (idempotency_key)
            request.headers.emplace_back("Idempotency-Key", *idempotency_key);
        request.body = body.dump();
        return call(access.provider, request, what);
    }

    Result<Pushed> create_xero(Access const& access, invoicing::InvoiceDetail const& detail, std::vector<LineValues> const& lines,
        std::string const& contact_id)
    {
        Ordered invoice { { "Type", "ACCREC" }, { "Contact", { { "ContactID", contact_id } } }, { "Date", today(access) } };
        if (auto due = due_date(access, detail))
            invoice["DueDate"] = *due;
        // Line amounts are sent before tax, and Xero adds the tax from each line's TaxType. The
        // invoice arrives as a draft, to be approved there.
        invoice["LineAmountTypes"] = "Exclusive";
        invoice["Status"] = "DRAFT";
        invoice["CurrencyCode"] = detail.invoice.currency;
        auto items = Ordered::array();
        for (auto const& line : lines) {
            Ordered item { { "Description", line.description }, { "Quantity", line.quantity }, { "UnitAmount", line.unit_price },
                { "AccountCode", line.account.id } };
            if (line.tax_code)
                item["TaxType"] = *line.tax_code;
            items.push_back(std::move(item));
        }
        invoice["LineItems"] = std::move(items);
        if (auto ref = reference(detail, *access.clock))
            invoice["Reference"] = *ref;
        // The invoice's own id serves as the idempotency key, so pushing the same invoice again
        // repeats the key instead of looking like a new request.
        auto reply = TV_TRY(post(access, "/Invoices", Ordered { { "Invoices", Ordered::array({ invoice }) } }, "invoice create",
            detail.invoice.id));
        auto const* created = value_at(reply, "/Invoices/0");
        // Stands for the invoice when the reply holds none, so a null pointer is not dereferenced.
        static Json const none;
        auto id = str_of(created ? *created : none, "InvoiceID");
        if (!id)
            return fail("Xero returned no invoice id.");
        Pushed out { *id, str_of(*created, "InvoiceNumber"), str_of(*created, "Status"), std::nullopt };
        // With a short code the link goes through that organisation's login address and carries
        // the invoice page as its redirect. Without one it points straight at the invoice page.
        auto short_code = str_of(access.meta, "shortCode");
        out.deep_link = short_code ? fmt::format("{}/organisationlogin/default.aspx?shortcode={}&redirecturl=/AccountsReceivable/View.aspx?InvoiceID={}",
                                         web_hosts().xero, *short_code, *id)
                                   : fmt::format("{}/AccountsReceivable/View.aspx?InvoiceID={}", web_hosts().xero, *id);
        return out;
    }

    Result<Pushed> create_quickbooks(Access const& access, invoicing::InvoiceDetail const& detail, std::vector<LineValues> const& lines,
        Mapping const& mapping, std::string const& contact_id)
    {
        Ordered body { { "CustomerRef", { { "value", contact_id } } }, { "TxnDate", today(access) },
            { "CurrencyRef", { { "value", detail.invoice.currency } } }, { "PrivateNote", fmt::format("Tovelin invoice {}", detail.invoice.id) } };
        auto items = Ordered::array();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            auto const& line = lines[i];
            // The mapped choice is used as an item here, not as an account: QuickBooks sales lines
            // refer to an item.
            Ordered sales { { "ItemRef", { { "value", line.account.id } } }, { "Qty", line.quantity }, { "UnitPrice", line.unit_price } };
            if (line.tax_code)
                sales["TaxCodeRef"] = Ordered { { "value", *line.tax_code } };
            // Amount comes from the stored integer, not from multiplying Qty by UnitPrice in
            // floating point. The two agree after rounding because line_values falls back to
            // quantity 1 whenever they would not.
            items.push_back(Ordered { { "DetailType", "SalesItemLineDetail" }, { "Amount", major(detail.lines[i].amount_minor) },
                { "Description", line.description }, { "SalesItemLineDetail", std::move(sales) } });
        }
        body["Line"] = std::move(items);
        if (auto due = due_date(access, detail))
            body["DueDate"] = *due;
        auto const* country = value_at(access.meta, "/country");
        // A missing or non-text country counts as outside the US, so the tax mode is then sent
        // unless the mapping says no tax.
        bool us = country && country->is_string() && country->get<std::string>() == "US";
        if (!us && mapping.no_tax != true)
            body["GlobalTaxCalculation"] = "TaxExcluded";
        if (auto ref = reference(detail, *access.clock))
            body["CustomerMemo"] = Ordered { { "value", *ref } };
        auto created = TV_TRY(create_quickbooks_invoice(access, std::move(body), detail.invoice.id));
        auto const* invoice = value_at(created.reply, "/Invoice");
        static Json const none;
        auto id = str_of(invoice ? *invoice : none, "Id");
        if (!id)
            return fail("QuickBooks returned no invoice id.");
        auto number = str_of(*invoice, "DocNumber");
        // The number in the reply wins; the one that came back from create_quickbooks_invoice
        // fills in when the reply has none. The status is a fixed word, not read from the reply.
        return Pushed { *id, number ? number : created.doc_number, std::string("created"),
            fmt::format("{}/app/invoice?txnId={}", is_sandbox(access.meta) ? web_hosts().quickbooks_sandbox : web_hosts().quickbooks, *id) };
    }

    Result<Pushed> create_freeagent(Access const& access, invoicing::InvoiceDetail const& detail, std::vector<LineValues> const& lines,
        std::string const& contact_id)
    {
        // FreeAgent is given payment terms in days instead of a due date. The seconds left until
        // the due date are rounded to whole days: 10.4 days gives 10, 10.6 gives 11, and a date
        // already past gives 0. An invoice without a due date gets 30.
        std::int64_t terms = 30;
        if (detail.invoice.due_date) {
            auto seconds = static_cast<double>(*detail.invoice.due_date - access.clock->wall_seconds());
            terms = std::max<std::int64_t>(0, static_cast<std::int64_t>(std::round(seconds / 86400.0)));
        }
        Ordered invoice { { "contact", contact_id }, { "dated_on", today(access) }, { "payment_terms_in_days", terms },
            { "currency", detail.invoice.currency } };
        auto items = Ordered::array();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            auto const& line = lines[i];
            auto const& kind = detail.lines[i].kind;
            // No tax code is mapped for this service, so each line carries its status and the rate
            // itself. Basis points become a percentage: 2000 is sent as 20.0. A line that is not
            // taxed sends 0 whatever the invoice's rate.
            items.push_back(Ordered { { "description", line.description },
                { "item_type", kind == "time" ? "Hours" : kind == "expense" ? "Expenses" : "Services" }, { "quantity", line.quantity },
                { "price", line.unit_price }, { "category", line.account.id }, { "sales_tax_status", line.taxed ? "TAXABLE" : "EXEMPT" },
                { "sales_tax_rate", line.taxed ? static_cast<double>(detail.invoice.tax_rate_bps) / 100.0 : 0.0 } });
        }
        invoice["invoice_items"] = std::move(items);
        if (auto ref = reference(detail, *access.clock))
            invoice["comments"] = *ref;
        auto reply = TV_TRY(post(access, "/invoices", Ordered { { "invoice", invoice } }, "invoice create"));
        auto const* created = value_at(reply, "/invoice");
        static Json const none;
        // The invoice's url is its identifier here, and it is stored whole as the pushed id.
        auto address = str_of(created ? *created : none, "url");
        if (!address)
            return fail("FreeAgent returned no invoice.");
        return freeagent_pushed(access, *created, *address);
    }

    Result<Pushed> create_zoho(Access const& access, invoicing::InvoiceDetail const& detail, std::vector<LineValues> const& lines,
        std::string const& contact_id)
    {
        Ordered body { { "customer_id", contact_id }, { "date", today(access) } };
        auto items = Ordered::array();
        for (std::size_t i = 0; i < lines.size(); ++i) {
            auto const& line = lines[i];
            Ordered item { { "description", line.description }, { "rate", line.unit_price }, { "quantity", line.quantity } };
            if (line.tax_code)
                item["tax_id"] = *line.tax_code;
            // The prefix tells the two kinds of mapped choice apart. "acct:123" sends account_id
            // "123" and a name taken from the line's kind, as there is no item to supply one; a
            // plain "123" is sent as item_id. The 5 is the length of the prefix.
            if (line.account.id.starts_with("acct:")) {
                item["name"] = kind_name(detail.lines[i].kind);
                item["account_id"] = line.account.id.substr(5);
            } else {
                item["item_id"] = line.account.id;
            }
            items.push_back(std::move(item));
        }
        body["line_items"] = std::move(items);
        if (auto due = due_date(access, detail))
            body["due_date"] = *due;
        if (auto ref = reference(detail, *access.clock))
            body["reference_number"] = *ref;
        auto reply = TV_TRY(post(access, "/invoices", body, "invoice create"));
        auto const* created = value_at(reply, "/invoice");
        static Json const none;
        auto id = str_of(created ? *created : none, "invoice_id");
        if (!id)
            return fail("Zoho Books returned no invoice id.");
        return zoho_pushed(access, *created, *id);
    }

    // The organisation's web domain, after the data centre its API base names.
    std::string zoho_web_domain(Json const& meta)
    {
        auto const& hosts = web_hosts();
        auto const* base = value_at(meta, "/apiBase");
        if (!base || !base->is_string())
            return hosts.zoho_domain;
        auto trimmed = std::string(text::trim(base->get_ref<std::string const&>()));
        constexpr std::string_view SCHEME = "https://";
        if (!trimmed.starts_with(SCHEME))
            return hosts.zoho_domain;
        auto rest = trimmed.substr(SCHEME.size());
        auto dot = rest.find('.');
        if (dot == std::string::npos)
            return hosts.zoho_domain;
        auto domain = rest.substr(dot + 1);
        auto label = hosts.zoho_api_label + ".";
        if (auto at = domain.find(label); at != std::string::npos)
            domain.replace(at, label.size(), hosts.zoho_web_label + ".");
        return domain;
    }

} // namespace

// Gathers the build's hosts in one object, set up on the first call and alive until the program
// ends, so callers may keep the reference.
WebHosts const& web_hosts()
{
    static WebHosts const hosts {
        .xero = TOVELIN_BUILD_XERO_WEB_URL,
        .quickbooks = TOVELIN_BUILD_QUICKBOOKS_WEB_URL,
        .quickbooks_sandbox = TOVELIN_BUILD_QUICKBOOKS_SANDBOX_WEB_URL,
        .freeagent_domain = TOVELIN_BUILD_FREEAGENT_WEB_DOMAIN,
        .zoho_domain = TOVELIN_BUILD_ZOHO_WEB_DOMAIN,
        .zoho_api_label = TOVELIN_BUILD_ZOHO_API_LABEL,
        .zoho_web_label = TOVELIN_BUILD_ZOHO_WEB_LABEL,
    };
    return hosts;
}

// Any kind other than the three named ones falls to the last name, matching the fallback to the
// manual mapping in account_for.
std::string kind_name(std::string const& kind)
{
    if (kind == "time")
        return "Time";
    if (kind == "retainer")
        return "Retainer";
    if (kind == "expense")
        return "Expenses";
    return "Custom lines";
}

Result<AcctChoice> account_for(Mapping const& mapping, std::string const& kind, Provider provider)
{
    auto const& choice = kind == "time" ? mapping.time : kind == "retainer" ? mapping.retainer : kind == "expense" ? mapping.expense : mapping.manual;
    if (!choice) {
        auto name = kind_name(kind);
        // Lower-cased because the name stands in mid-sentence: "mapped for custom lines". The cast
        // to unsigned char is needed since tolower is undefined for negative char values.
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return fail(fmt::format("No {} account is mapped for {} - {}", provider.display_name(), name, MAPPING_HINT));
    }
    return *choice;
}

// Builds the text sent for a line. A blank description is replaced by the kind's name, and a
// non-blank group label goes in front: group "Website" with a blank time line gives "Website ·
// Time". A label of only whitespace is ignored.
std::string description(invoicing::InvoiceLine const& line)
{
    auto text = std::string(text::trim(line.description));
    if (text.empty())
        text = kind_name(line.kind);
    if (line.group_label) {
        auto group = text::trim(*line.group_label);
        if (!group.empty())
            return fmt::format("{} \u00b7 {}", group, text);
    }
    return text;
}

std::string ymd_local(std::int64_t unix_seconds, Clock const& clock)
{
    std::tm local {};
    auto time = static_cast<std::time_t>(unix_seconds);
    // Catches a time that does not fit time_t or that localtime_r cannot convert. Today's date is
    // used then, so the caller still gets a valid date.
    if (static_cast<std::int64_t>(time) != unix_seconds || !localtime_r(&time, &local)) {
        time = static_cast<std::time_t>(clock.wall_seconds());
        localtime_r(&time, &local);
    }
    return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Describes the billed period, for example "1 Mar - 31 Mar 2025" for a period stored from midnight
// on 1 March to midnight on 1 April. None unless both ends are set. Only the end's year is shown.
std::optional<std::string> reference(invoicing::InvoiceDetail const& detail, Clock const& clock)
{
    auto const& invoice = detail.invoice;
    if (!invoice.period_start || !invoice.period_end)
        return std::nullopt;
    static constexpr std::array<std::string_view, 12> MONTHS
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    auto local = [&clock](std::int64_t seconds) {
        std::tm out {};
        auto time = static_cast<std::time_t>(seconds);
        // Falling back to the current time keeps tm_mon between 0 and 11, which the lookup in
        // MONTHS relies on.
        if (!localtime_r(&time, &out)) {
            time = static_cast<std::time_t>(clock.wall_seconds());
            localtime_r(&time, &out);
        }
        return out;
    };
    auto start = local(*invoice.period_start);
    // The stored end is the midnight after the period; a person reads the period's last day.
    auto end = local(std::max(*invoice.period_end, std::numeric_limits<std::int64_t>::min() + 1) - 1);
    return fmt::format("{} {} - {} {} {}", start.tm_mday, MONTHS[static_cast<std::size_t>(start.tm_mon)], end.tm_mday,
        MONTHS[static_cast<std::size_t>(end.tm_mon)], end.tm_year + 1900);
}

// Builds the result from an invoice object and its id. The link needs the access's external_id as
// well as the id, and takes its domain from the API base in meta.
Pushed zoho_pushed(Access const& access, Json const& invoice, std::string const& invoice_id)
{
    return Pushed { invoice_id, str_of(invoice, "invoice_number"), str_of(invoice, "status"),
        fmt::format("https://books.{}/app/{}#/invoices/{}", zoho_web_domain(access.meta), access.external_id, invoice_id) };
}

Pushed freeagent_pushed(Access const& access, Json const& invoice, std::string const& address)
{
    Pushed out { address, str_of(invoice, "reference"), str_of(invoice, "status"), std::nullopt };
    // The link exists only when the subdomain is known. It ends in the last part of the invoice's
    // address: ".../invoices/123" gives "123". Sandbox organisations get "sandbox." between
    // subdomain and domain.
    if (auto subdomain = str_of(access.meta, "subdomain")) {
        auto slash = address.rfind('/');
        auto last = slash == std::string::npos ? address : address.substr(slash + 1);
        out.deep_link = fmt::format("https://{}.{}{}/invoices/{}", *subdomain, is_sandbox(access.meta) ? "sandbox." : "",
            web_hosts().freeagent_domain, last);
    }
    return out;
}

Result<Pushed> create_invoice(Access const& access, invoicing::InvoiceDetail const& detail, Mapping const& mapping, std::string const& contact_id)
{
    auto lines = TV_TRY(all_lines(access.provider, detail, mapping));
    switch (access.provider.kind()) {
    case Provider::Xero:
        return create_xero(access, detail, lines, contact_id);
    case Provider::QuickBooks:
        return create_quickbooks(access, detail, lines, mapping, contact_id);
    case Provider::FreeAgent:
        return create_freeagent(access, detail, lines, contact_id);
    case Provider::Zoho:
        return create_zoho(access, detail, lines, contact_id);
    }
    // Reached only if the kind matches none of the cases above.
    return fail("Unknown accounting package.");
}

} // namespace tovelin::money::accounting
