/*
 * Lists what an invoice's lines can be mapped to in each service, and reads the mapping the user
 * saved. Listing asks the service for its income accounts or items and its tax rates, keeps the
 * entries that can be used on a sale, and sorts the accounts by label. Percentages are checked on
 * the way, because the screen relies on them to tell taxing rates from zero ones. The saved
 * mapping is JSON text under one preference key per service; it is read strictly, and a text with
 * a malformed or repeated known entry is refused as a whole.
 */
#include "money/accounting_options.h"

#include "core/debug_log.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>

namespace tovelin::money::accounting {

namespace {

    using Json = nlohmann::json;

    // Stands between a code and its name in a label, as in "200 · Sales".
    constexpr std::string_view DOT = " \u00b7 ";
    // At 200 items a page this allows 5,000 items; the listing then goes on to the accounts
    // without an error.
    constexpr int ZOHO_MAX_ITEM_PAGES = 25;

    // Accepts only the JSON boolean: the text "true", the number 1 and a missing key all count as
    // not true.
    bool is_true(Json const& value, std::string_view key)
    {
        if (!value.is_object())
            return false;
        auto found = value.find(key);
        return found != value.end() && found->is_boolean() && found->get<bool>();
    }

    // Not the opposite of is_true: for a missing key both return false. Callers use this one where
    // a missing flag must not exclude a record.
    bool is_false(Json const& value, std::string_view key)
    {
        if (!value.is_object())
            return false;
        auto found = value.find(key);
        return found != value.end() && found->is_boolean() && !found->get<bool>();
    }

    // A package's tax rate as a percentage: absent counts as 0, as the packages mean it; a value
    // that is no number, not finite or outside 0-100 % is no rate, and the choice is left out with
    // the rate named in the log rather than offered as "1e308 %" or taken as 0.
    std::optional<double> percent_at(Json const& record, std::string_view key, std::string_view name)
    {
        if (!record.is_object())
            return std::nullopt;
        auto found = record.find(key);
        if (found == record.end() || found->is_null())
            return 0.0;
        // A number within range is returned as it is; one outside it falls through to the log line
        // below, as does a value such as the text "20".
        if (found->is_number()) {
            auto value = found->get<double>();
            if (std::isfinite(value) && value >= 0 && value <= 100)
                return value;
        }
        // The value is cut to 40 bytes so that a large object or long text cannot flood the log.
        debug::logf("ACCT tax rate \"{}\" left out: {} {} is not a rate from 0 to 100 %", name, key, found->dump().substr(0, 40));
        return std::nullopt;
    }

    // A tax rate's name with its percentage, unless the name says it already ("20% (VAT on Income)").
    std::string rated_label(std::string const& name, double percent)
    {
        // "VAT" at 20 becomes "VAT (20%)", while a name that already contains "20%" is left alone.
        auto shown = rate_text(percent) + "%";
        if (name.find(shown) != std::string::npos)
            return name;
        return fmt::format("{} ({})", name, shown);
    }

    // Accounts are identified by their code and tax rates by their tax type. Both lists are read
    // in full before returning, and a failure in either request fails the whole listing.
    Result<void> list_xero(Access const& access, AcctOptions& out)
    {
        auto accounts = TV_TRY(get(access, "/Accounts", "accounts"));
        for (auto const& account : list_at(accounts, "Accounts")) {
            auto type = str_of(account, "Type");
            auto code = str_of(account, "Code");
            auto name = str_of(account, "Name");
            // A missing status differs from "ACTIVE" and so excludes the account. The type is
            // tested for presence before it is read, and that order must stay.
            if (str_of(account, "Status") != "ACTIVE" || !type || (*type != "SALES" && *type != "REVENUE" && *type != "OTHERINCOME")
                || !code || !name)
                continue;
            out.accounts.push_back({ *code, fmt::format("{}{}{}", *code, DOT, *name) });
        }
        auto rates = TV_TRY(get(access, "/TaxRates", "tax rates"));
        for (auto const& rate : list_at(rates, "TaxRates")) {
            auto type = str_of(rate, "TaxType");
            auto name = str_of(rate, "Name");
            // The flag must be present and true: a rate that Xero does not say applies to revenue
            // is not offered.
            if (str_of(rate, "Status") != "ACTIVE" || !is_true(rate, "CanApplyToRevenue") || !type || !name)
                continue;
            auto percent = percent_at(rate, "EffectiveRate", *name);
            if (percent)
                out.tax_rates.push_back({ *type, rated_label(*name, *percent), *percent });
        }
        return {};
    }

    // QuickBooks lines refer to items, so the items fill the account list. Its tax codes carry no
    // percentage themselves, so the rates are fetched as well and joined to the codes by id.
    Result<void> list_quickbooks(Access const& access, AcctOptions& out)
    {
        auto items = TV_TRY(get(access, quickbooks_query("select * from Item where Active = true maxresults 1000"), "items"));
        for (auto const& item : list_at_pointer(items, "/QueryResponse/Item")) {
            auto type = str_of(item, "Type");
            auto id = str_of(item, "Id");
            auto name = str_of(item, "Name");
            // Only service and non-inventory items are offered; an item of another type, or
            // without a type, is skipped.
            if (!type || (*type != "Service" && *type != "NonInventory") || !id || !name)
                continue;
            out.accounts.push_back({ *id, *name });
        }
        auto codes = TV_TRY(get(access, quickbooks_query("select * from TaxCode where Active = true maxresults 1000"), "tax codes"));
        // A tax code names its rates; their values give the code's percentage, so that a code which
        // charges tax can be told from the zero one (its name alone need not say).
        auto rates = TV_TRY(get(access, quickbooks_query("select * from TaxRate maxresults 1000"), "tax rates"));
        // Usable percentages by rate id. An id in `not_rates` had a number outside the range, and
        // an id in neither is simply unknown; the two cases are treated differently below.
        std::map<std::string, double> percent_of;
        std::set<std::string> not_rates;
        for (auto const& rate : list_at_pointer(rates, "/QueryResponse/TaxRate")) {
            auto id = str_of(rate, "Id");
            auto value = rate.is_object() ? rate.find("RateValue") : rate.end();
            // A value that is no number leaves the code's percentage unknown, as before.
            if (!id || value == rate.end() || !value->is_number())
                continue;
            if (auto percent = percent_at(rate, "RateValue", str_of(rate, "Name").value_or(*id)))
                percent_of[*id] = *percent;
            else
                not_rates.insert(*id);
        }
        std::vector<std::string> without_rate;
        for (auto const& code : list_at_pointer(codes, "/QueryResponse/TaxCode")) {
            auto id = str_of(code, "Id");
            auto name = str_of(code, "Name");
            if (!id || !name)
                continue;
            auto details = list_at_pointer(code, "/SalesTaxRateList/TaxRateDetail");
            // A code without sales rates, including one where the list is missing, is not offered.
            // Its name is kept for the single log line after the loop.
            if (details.empty()) {
                without_rate.push_back(*name);
                continue;
            }
            // The code's percentage: the sum of its rates, known only when every rate is listed.
            std::optional<double> percent = 0.0;
            // Set when the code refers to a rate with an impossible percentage. That drops the
            // code, whereas a rate that is merely unknown leaves it on offer without a percentage.
            bool refused = false;
            for (auto const& detail : details) {
                auto ref = detail.is_object() && detail.contains("TaxRateRef") ? str_of(detail["TaxRateRef"], "value") : std::nullopt;
                // Noted before the lookup, since a refused rate is missing from `percent_of` too
                // and the branch below then leaves the loop.
                refused = refused || (ref && not_rates.contains(*ref));
                auto found = ref ? percent_of.find(*ref) : percent_of.end();
                if (found == percent_of.end()) {
                    // A partial sum would pass for the real percentage. Rates of 5 and 8 give 13,
                    // but if the second is not known the code has no percentage rather than 5.
                    percent.reset();
                    break;
                }
                *percent += found->second;
            }
            // A code made of a rate that is none is no choice either; a sum beyond 100 % is none.
            if (refused || (percent && *percent > 100)) {
                debug::logf("ACCT tax code \"{}\" left out: its rates are not a rate from 0 to 100 %", *name);
                continue;
            }
            // The label is the bare name, unlike the other services' rates, and the percentage may
            // be absent.
            out.tax_rates.push_back({ *id, *name, percent });
        }
        if (!without_rate.empty())
            debug::logf("ACCT QuickBooks tax codes without a sales rate (not offered): {}", fmt::join(without_rate, ", "));
        return {};
    }

    // FreeAgent contributes only income categories, identified by their url; the tax list stays
    // empty, which matches needs_tax being false for it.
    Result<void> list_freeagent(Access const& access, AcctOptions& out)
    {
        auto categories = TV_TRY(get(access, "/categories", "categories"));
        for (auto const& category : list_at(categories, "income_categories")) {
            auto url = str_of(category, "url");
            auto description = str_of(category, "description");
            if (!url || !description)
                continue;
            auto code = str_of(category, "nominal_code");
            // The nominal code is optional: with one the label reads "001 · Sales", without it
            // just "Sales".
            out.accounts.push_back({ *url, code ? fmt::format("{}{}{}", *code, DOT, *description) : *description });
        }
        return {};
    }

    // Zoho offers both items and income accounts, so the two kinds share one list and are told
    // apart by the id's prefix and by the first word of the label.
    Result<void> list_zoho(Access const& access, AcctOptions& out)
    {
        for (int page = 1; page <= ZOHO_MAX_ITEM_PAGES; ++page) {
            auto items = TV_TRY(get(access, fmt::format("/items?status=active&per_page=200&page={}", page), "items"));
            for (auto const& item : list_at(items, "items")) {
                auto type = str_of(item, "item_type");
                auto id = str_of(item, "item_id");
                auto name = str_of(item, "name");
                // An item without a type is kept. The type only has to contain "sales", so
                // "sales_and_purchases" passes and "purchases" does not.
                if ((type && type->find("sales") == std::string::npos) || !id || !name)
                    continue;
                out.accounts.push_back({ *id, fmt::format("Item{}{}", DOT, *name) });
            }
            // Starts as no, and an exception while reading the flag leaves it so: an odd reply
            // ends the paging instead of failing the whole listing.
            bool more = false;
            try {
                Json::json_pointer where("/page_context/has_more_page");
                more = items.contains(where) && items.at(where).is_boolean() && items.at(where).get<bool>();
            } catch (Json::exception const&) {
            }
            if (!more)
                break;
        }
        auto chart = TV_TRY(get(access, "/chartofaccounts?filter_by=AccountType.Income", "chart of accounts"));
        for (auto const& account : list_at(chart, "chartofaccounts")) {
            auto id = str_of(account, "account_id");
            auto name = str_of(account, "account_name");
            // An account without the flag counts as active; only an explicit false removes it.
            if (is_false(account, "is_active") || !id || !name)
                continue;
            // The "acct:" prefix marks an account, as item ids are stored bare. Code that reads a
            // saved Zoho choice depends on it, so changing it would break mappings already saved.
            out.accounts.push_back({ "acct:" + *id, fmt::format("Account{}{}", DOT, *name) });
        }
        auto taxes = TV_TRY(get(access, "/settings/taxes", "taxes"));
        for (auto const& tax : list_at(taxes, "taxes")) {
            auto id = str_of(tax, "tax_id");
            auto name = str_of(tax, "tax_name");
            if (!id || !name)
                continue;
            auto percent = percent_at(tax, "tax_percentage", *name);
            if (percent)
                out.tax_rates.push_back({ *id, rated_label(*name, *percent), *percent });
        }
        return {};
    }

    // Whether the record is a readable choice: an object whose `id` and `label` are strings.
    std::optional<std::optional<AcctChoice>> choice_of(Json const& record, std::string_view key)
    {
        // The outer optional tells whether the entry is readable, the inner one whether a choice
        // was made. A missing or null entry is therefore a readable "not chosen", while a
        // malformed one returns the outer none.
        auto found = record.find(key);
        if (found == record.end() || found->is_null())
            return std::optional<AcctChoice> {};
        auto const& value = *found;
        if (!value.is_object() || !value.contains("id") || !value["id"].is_string() || !value.contains("label")
            || !value["label"].is_string())
            return std::nullopt;
        return std::optional<AcctChoice>(AcctChoice { value["id"].get<std::string>(), value["label"].get<std::string>() });
    }

    // The order matters: parse_mapping pairs these keys by position with the fields they fill, so
    // a key added or moved here needs the same change there.
    constexpr std::array<std::string_view, 6> CHOICE_KEYS = { "time", "retainer", "expense", "manual", "taxTaxable", "taxExempt" };

    bool is_choice_key(std::string_view key)
    {
        return std::ranges::find(CHOICE_KEYS, key) != CHOICE_KEYS.end();
    }

} // namespace

std::string rate_text(double rate)
{
    // Fixed notation never uses an exponent, so the text can be long: the largest double has 309
    // digits before the point, which 400 characters hold.
    std::array<char, 400> buffer {};
    // Without a precision the shortest digits that read back as the same number are written: 20.0
    // gives "20" and 12.5 gives "12.5".
    auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), rate, std::chars_format::fixed);
    if (error != std::errc())
        return fmt::format("{}", rate);
    return std::string(buffer.data(), end);
}

nlohmann::ordered_json to_json(AcctOptions const& options)
{
    auto list = [](std::vector<AcctChoice> const& choices) {
        auto out = nlohmann::ordered_json::array();
        for (auto const& choice : choices) {
            // The rate is added only when known, so a missing "rate" means an unknown percentage,
            // not zero.
            nlohmann::ordered_json entry { { "id", choice.id }, { "label", choice.label } };
            // The screen needs the percentage to keep a taxing rate off the non-taxable lines.
            if (choice.rate)
                entry["rate"] = *choice.rate;
            out.push_back(std::move(entry));
        }
        return out;
    };
    return nlohmann::ordered_json { { "accounts", list(options.accounts) }, { "taxRates", list(options.tax_rates) },
        { "needsTax", options.needs_tax } };
}

// Fills the options from the one service the access belongs to and then sorts the accounts. The
// tax rates keep the service's own order.
Result<AcctOptions> list_options(Access const& access)
{
    AcctOptions out;
    switch (access.provider.kind()) {
    case Provider::Xero:
        TV_TRY_VOID(list_xero(access, out));
        break;
    case Provider::QuickBooks:
        TV_TRY_VOID(list_quickbooks(access, out));
        break;
    case Provider::FreeAgent:
        TV_TRY_VOID(list_freeagent(access, out));
        break;
    case Provider::Zoho:
        TV_TRY_VOID(list_zoho(access, out));
        break;
    }
    std::vector<std::pair<std::string, AcctChoice>> keyed;
    keyed.reserve(out.accounts.size());
    // Each choice is moved out beside its lower-case label, leaving husks behind; the list is
    // cleared and refilled in sorted order below. Equal labels keep the order they were listed in.
    for (auto& choice : out.accounts)
        keyed.emplace_back(lower_key(choice.label), std::move(choice));
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, AcctChoice>::first);
    out.accounts.clear();
    for (auto& [key, choice] : keyed)
        out.accounts.push_back(std::move(choice));
    // FreeAgent alone needs no tax choice in the mapping, in line with its empty tax list.
    out.needs_tax = access.provider.kind() != Provider::FreeAgent;
    return out;
}

Result<AcctOptions> accounting_options(App& app, std::string const& provider_key)
{
    // Parsing first means an unknown key costs no request.
    auto provider = TV_TRY(Provider::parse(provider_key));
    auto connection = TV_TRY(access(app, provider));
    return list_options(connection);
}

std::string mapping_key(Provider provider)
{
    // For Xero this is "accounting.mapping.xero". Saved mappings are found by this exact text, so
    // changing the form would lose them.
    return fmt::format("accounting.mapping.{}", provider.key());
}

std::optional<Mapping> parse_mapping(std::string const& text)
{
    // A known key given twice (at the top, or `id`/`label` inside a choice) makes the text
    // unreadable; the JSON reader alone would keep the last one.
    struct Frame {
        bool object;
        bool choice; // an object under one of the choice keys of the top-level object
        std::set<std::string> keys;
        std::string last_key;
    };
    // One frame for each object or array still open, innermost last, so its size tells how deep
    // the reader is.
    std::vector<Frame> frames;
    bool duplicate = false;
    // Called by the JSON reader as it goes, this sees each key before repeated ones are merged. In
    // {"time":{"id":"a","id":"b"}} the object under "time" is marked as a choice, the second "id"
    // cannot be inserted into its key set, and `duplicate` is set.
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start: {
            bool object = event == Json::parse_event_t::object_start;
            // Tested before the new frame is pushed, so the size of 1 means the parent is the top
            // level. The parent's last key is the one this object is the value of.
            bool choice = object && frames.size() == 1 && frames.back().object && is_choice_key(frames.back().last_key);
            frames.push_back(Frame { object, choice, {}, {} });
            break;
        }
        case Json::parse_event_t::object_end:
        case Json::parse_event_t::array_end:
            if (!frames.empty())
                frames.pop_back();
            break;
        case Json::parse_event_t::key:
            if (!frames.empty() && parsed.is_string()) {
                auto& frame = frames.back();
                auto key = parsed.get<std::string>();
                // Only keys the mapping uses are watched: at the top the choice keys and "noTax",
                // inside a choice "id" and "label". Other keys may repeat without harm.
                bool known
                    = (frames.size() == 1 && (is_choice_key(key) || key == "noTax")) || (frame.choice && (key == "id" || key == "label"));
                if (known && !frame.keys.insert(key).second)
                    duplicate = true;
                frame.last_key = key;
            }
            break;
        case Json::parse_event_t::value:
            break;
        }
        // Returning false would make the reader drop the value; this callback only observes.
        return true;
    };
    // The last argument turns exceptions off, so broken text comes back as a discarded value and
    // is handled by the check below.
    auto parsed = Json::parse(text, watch, false);
    if (parsed.is_discarded() || duplicate || !parsed.is_object())
        return std::nullopt;
    Mapping out;
    // Pointers to the fields in the order of CHOICE_KEYS, so one loop can fill all six.
    std::array<std::optional<AcctChoice>*, 6> slots
        = { &out.time, &out.retainer, &out.expense, &out.manual, &out.tax_taxable, &out.tax_exempt };
    for (std::size_t i = 0; i < CHOICE_KEYS.size(); ++i) {
        auto choice = choice_of(parsed, CHOICE_KEYS[i]);
        // One unreadable choice refuses the whole mapping, so no invoice is raised from a
        // half-read one.
        if (!choice)
            return std::nullopt;
        *slots[i] = std::move(*choice);
    }
    // A missing or null "noTax" leaves the field's default; any other value that is not a boolean
    // makes the text unreadable.
    if (auto found = parsed.find("noTax"); found != parsed.end() && !found->is_null()) {
        if (!found->is_boolean())
            return std::nullopt;
        out.no_tax = found->get<bool>();
    }
    return out;
}

// Tells two problems apart for the user: no stored text means the mapping was not finished, and
// text that parse_mapping refuses must be set again. A readable mapping is returned as it stands,
// even with nothing chosen, so "{}" passes and callers must check for the choices they need.
Result<Mapping> load_mapping(sql::Connection& connection, Provider provider)
{
    auto stored = connection.query_text("SELECT value FROM account_prefs WHERE key = ?1", mapping_key(provider));
    if (!stored || !*stored)
        return fail(fmt::format("Finish the {} account mapping under Settings › Invoicing › Accounting first.", provider.display_name()));
    auto mapping = parse_mapping(**stored);
    if (!mapping)
        return fail(
            fmt::format("The {} mapping is unreadable - set it again under Settings › Invoicing › Accounting.", provider.display_name()));
    return *mapping;
}

} // namespace tovelin::money::accounting
