/*
 * Reads customer records from the four services and creates new ones, reducing their different
 * shapes to an id, a name and an optional email. The command bodies parse the service key, fetch a
 * fresh access and then list or create. Listing walks the service's pages, drops records that
 * cannot be chosen and sorts the rest once all pages are in. Creating is driven by a small
 * description of the request and of where the reply holds the new record, so one function sends
 * and reads it for all services.
 */
#include "money/accounting_contacts.h"

#include "core/text.h"

#include <fmt/format.h>

#include <algorithm>

namespace tovelin::money::accounting {

namespace {

    using Json = nlohmann::json;

    // Upper bounds on paging, so that a service which keeps answering full pages cannot hold the
    // command forever. At 100 records a page, 20 pages give 2,000; Zoho's 50 pages of 200 give
    // 10,000. Reaching a bound ends the listing without an error.
    constexpr int XERO_PAGES = 20;
    constexpr int FREEAGENT_PAGES = 20;
    constexpr int ZOHO_PAGES = 50;
    constexpr int QUICKBOOKS_PAGE = 1000;
    // Starts run 1, 1001, 2001 and so on to 10001, which makes at most 11 requests of 1,000
    // records.
    constexpr int QUICKBOOKS_LAST_START = 10001;

    // The key's text trimmed; a value that is not a string counts as absent.
    std::optional<std::string> trimmed(Json const& record, std::string_view key)
    {
        if (!record.is_object())
            return std::nullopt;
        auto found = record.find(key);
        if (found == record.end() || !found->is_string())
            return std::nullopt;
        // May return an empty string, which is not the same as none: callers that need text must
        // check for it.
        return std::string(text::trim(found->get_ref<std::string const&>()));
    }

    // Trimmed, and none when that leaves nothing.
    std::optional<std::string> email_of(Json const& record, std::string_view key)
    {
        auto value = trimmed(record, key);
        if (!value || value->empty())
            return std::nullopt;
        return value;
    }

    // QuickBooks' address exactly as given: an empty string stays one.
    std::optional<std::string> quickbooks_email(Json const& record)
    {
        auto const* found = value_at(record, "/PrimaryEmailAddr/Address");
        if (!found || !found->is_string())
            return std::nullopt;
        return found->get<std::string>();
    }

    // Maps one service record to a contact, or to none when it cannot be offered. Missing fields
    // become empty strings first, so the single check at the end covers all the services.
    std::optional<AcctContact> contact_of(Provider provider, Json const& entry)
    {
        AcctContact out;
        switch (provider.kind()) {
        case Provider::Xero:
            // An exact match on the status: a record without one is kept.
            if (trimmed(entry, "ContactStatus") == "ARCHIVED")
                return std::nullopt;
            out = { trimmed(entry, "ContactID").value_or(""), trimmed(entry, "Name").value_or(""), email_of(entry, "EmailAddress") };
            break;
        case Provider::QuickBooks:
            out = { trimmed(entry, "Id").value_or(""), trimmed(entry, "DisplayName").value_or(""), quickbooks_email(entry) };
            break;
        case Provider::FreeAgent: {
            // The blank between the names is trimmed away when one is missing: "Ann" and nothing
            // gives "Ann", and two missing names give an empty text.
            auto person = std::string(text::trim(
                fmt::format("{} {}", trimmed(entry, "first_name").value_or(""), trimmed(entry, "last_name").value_or(""))));
            auto organisation = trimmed(entry, "organisation_name").value_or("");
            // FreeAgent's records are identified by their url. The organisation's name wins, and
            // the person's name stands in when there is none.
            out = { trimmed(entry, "url").value_or(""), organisation.empty() ? person : organisation, email_of(entry, "email") };
            break;
        }
        case Provider::Zoho:
            out = { trimmed(entry, "contact_id").value_or(""), trimmed(entry, "contact_name").value_or(""), email_of(entry, "email") };
            break;
        }
        // Without an id the record could not be referred to later, and without a name it could not
        // be shown, so either gap drops it.
        if (out.id.empty() || out.name.empty())
            return std::nullopt;
        return out;
    }

    // Appends one page's usable records in the service's order, which the stable sort later keeps
    // for equal names.
    void take(Provider provider, Json const& entries, std::vector<AcctContact>& out)
    {
        for (auto const& entry : entries) {
            if (auto contact = contact_of(provider, entry))
                out.push_back(std::move(*contact));
        }
    }

    // Fills `out` page by page. A failing request returns at once with `out` partly filled, so the
    // caller must discard it on failure.
    Result<void> list_pages(Access const& access, std::vector<AcctContact>& out)
    {
        auto provider = access.provider;
        switch (provider.kind()) {
        case Provider::Xero:
            for (int page = 1; page <= XERO_PAGES; ++page) {
                auto reply = TV_TRY(get(access, fmt::format("/Contacts?summaryOnly=true&page={}", page), "contacts"));
                auto const& entries = list_at(reply, "Contacts");
                take(provider, entries, out);
                // Counts what the service sent, not what was kept: a full page with archived
                // records in it must not look like the last one. A last page of exactly 100 costs
                // one more request, which comes back empty and ends the loop.
                if (entries.size() < 100)
                    break;
            }
            break;
        case Provider::QuickBooks:
            // QuickBooks counts positions from 1, not from 0, and is given a start record rather
            // than a page number.
            for (int start = 1; start <= QUICKBOOKS_LAST_START; start += QUICKBOOKS_PAGE) {
                auto query = fmt::format("select * from Customer where Active = true startposition {} maxresults 1000", start);
                auto reply = TV_TRY(get(access, quickbooks_query(query), "customers"));
                auto const& entries = list_at_pointer(reply, "/QueryResponse/Customer");
                take(provider, entries, out);
                if (entries.size() < static_cast<std::size_t>(QUICKBOOKS_PAGE) || start > 9999)
                    break;
            }
            break;
        case Provider::FreeAgent:
            for (int page = 1; page <= FREEAGENT_PAGES; ++page) {
                auto reply = TV_TRY(get(access, fmt::format("/contacts?view=active&per_page=100&page={}", page), "contacts"));
                auto const& entries = list_at(reply, "contacts");
                take(provider, entries, out);
                if (entries.size() < 100)
                    break;
            }
            break;
        case Provider::Zoho:
            for (int page = 1; page <= ZOHO_PAGES; ++page) {
                auto reply = TV_TRY(
                    get(access, fmt::format("/contacts?contact_type=customer&status=active&per_page=200&page={}", page), "contacts"));
                take(provider, list_at(reply, "contacts"), out);
                // Zoho says itself whether more pages follow. A missing flag or one that is not a
                // boolean reads as no, so paging stops.
                auto const* more = value_at(reply, "/page_context/has_more_page");
                if (!more || !more->is_boolean() || !more->get<bool>())
                    break;
            }
            break;
        }
        return {};
    }

    // The request that creates a record, and where its reply holds it.
    struct Creation {
        std::string_view method;
        std::string path;
        Json body;
        std::string_view what;
        // The views in this struct point at string literals, so they stay valid after creation()
        // returns; text built at run time must not be stored in them.
        std::string_view record; // JSON pointer
        std::string_view id_key;
        std::string_view name_key;
        std::string_view email_key;
        std::string_view missing;
    };

    // Describes the creating request without sending it. The email key is added only when there is
    // an address, so the service never receives an empty or null one from an absent value.
    Creation creation(Provider provider, std::string const& name, std::optional<std::string> const& email)
    {
        switch (provider.kind()) {
        case Provider::Xero: {
            Json contact { { "Name", name } };
            if (email)
                contact["EmailAddress"] = *email;
            return { "PUT", "/Contacts", Json { { "Contacts", Json::array({ contact }) } }, "contact create", "/Contacts/0", "ContactID",
                "Name", "EmailAddress", "Xero returned no contact id." };
        }
        case Provider::QuickBooks: {
            Json body { { "DisplayName", name } };
            if (email)
                body["PrimaryEmailAddr"] = Json { { "Address", *email } };
            // The email key is left empty because QuickBooks nests the address, and create_contact
            // reads it with quickbooks_email instead.
            return { "POST", "/customer?minorversion=75", body, "customer create", "/Customer", "Id", "DisplayName", "",
                "QuickBooks returned no customer id." };
        }
        case Provider::FreeAgent: {
            Json contact { { "organisation_name", name } };
            if (email)
                contact["email"] = *email;
            return { "POST", "/contacts", Json { { "contact", contact } }, "contact create", "/contact", "url", "organisation_name", "email",
                "FreeAgent returned no contact." };
        }
        case Provider::Zoho: {
            Json body { { "contact_name", name }, { "contact_type", "customer" } };
            // Zoho takes the address through a contact person, so a list with one primary person
            // is sent rather than a plain field.
            if (email)
                body["contact_persons"] = Json::array({ { { "email", *email }, { "is_primary_contact", true } } });
            return { "POST", "/contacts", body, "contact create", "/contact", "contact_id", "contact_name", "email",
                "Zoho Books returned no contact id." };
        }
        }
        return {};
    }

} // namespace

nlohmann::ordered_json to_json(AcctContact const& contact)
{
    return nlohmann::ordered_json { { "id", contact.id }, { "name", contact.name },
        { "email", contact.email ? nlohmann::ordered_json(*contact.email) : nlohmann::ordered_json(nullptr) } };
}

Result<std::vector<AcctContact>> list_contacts(Access const& access)
{
    std::vector<AcctContact> listed;
    TV_TRY_VOID(list_pages(access, listed));
    std::vector<std::pair<std::string, AcctContact>> keyed;
    keyed.reserve(listed.size());
    // The lower-case key is computed once per record instead of at each comparison. std::move is
    // only a cast here, so the name is still whole when the key is made; the contact is moved
    // afterwards, inside emplace_back.
    for (auto& contact : listed)
        keyed.emplace_back(lower_key(contact.name), std::move(contact));
    // Compares the keys alone, so records whose names differ only in case keep the order in which
    // the service listed them.
    std::ranges::stable_sort(keyed, {}, &std::pair<std::string, AcctContact>::first);
    std::vector<AcctContact> out;
    out.reserve(keyed.size());
    for (auto& [key, contact] : keyed)
        out.push_back(std::move(contact));
    return out;
}

Result<AcctContact> create_contact(Access const& access, std::string const& name, std::optional<std::string> const& email)
{
    auto made = creation(access.provider, name, email);
    auto request = access.request(made.method, access.url(made.path));
    request.body = made.body.dump();
    auto reply = TV_TRY(call(access.provider, request, made.what));
    auto const* record = value_at(reply, made.record);
    // A null stands in when the reply has no record at the expected place. Reading its id then
    // gives nothing, and the service's own "returned no" message follows without a separate check.
    static Json const none;
    Json const& created = record ? *record : none;
    auto id = trimmed(created, made.id_key).value_or("");
    if (id.empty())
        return fail(std::string(made.missing));
    auto echoed = trimmed(created, made.name_key).value_or("");
    // The service may store the name differently, so its version is preferred and the sent one is
    // used only when the reply has none.
    AcctContact out { id, echoed.empty() ? name : echoed, std::nullopt };
    // The address comes from the reply, not from what was sent, so it can be none although one was
    // given.
    out.email = access.provider.kind() == Provider::QuickBooks ? quickbooks_email(created) : email_of(created, made.email_key);
    return out;
}

Result<std::vector<AcctContact>> accounting_contacts(App& app, std::string const& provider_key)
{
    // An unknown key fails here, before the broker is asked for anything.
    auto provider = TV_TRY(Provider::parse(provider_key));
    auto connection = TV_TRY(access(app, provider));
    return list_contacts(connection);
}

Result<AcctContact> accounting_create_contact(
    App& app, std::string const& provider_key, std::string const& name, std::optional<std::string> const& email)
{
    auto provider = TV_TRY(Provider::parse(provider_key));
    // The connection comes first: without one the user is told to connect, whatever the name.
    auto connection = TV_TRY(access(app, provider));
    // Stays none for a missing or blank address, which keeps the email field out of the request.
    std::optional<std::string> sent_email;
    if (email) {
        auto trimmed_email = std::string(text::trim(*email));
        if (!trimmed_email.empty())
            sent_email = trimmed_email;
    }
    auto sent_name = std::string(text::trim(name));
    if (sent_name.empty())
        return fail("Give the contact a name first.");
    return create_contact(connection, sent_name, sent_email);
}

} // namespace tovelin::money::accounting
