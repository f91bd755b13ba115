/*
 * Creates a QuickBooks invoice, supplying a document number when the company uses custom
 * transaction numbers and moving on when that number is refused as taken.
 * create_quickbooks_invoice reads the preference, gets a starting number from first_doc_number and
 * posts the body; after a refusal, taken_doc_number pulls the used number out of the error text
 * and next_doc_number derives the one to try. A failure to read the preference or the recent
 * invoices falls back to a default and does not stop the creation.
 */
#include "money/accounting_qbo_numbers.h"

#include "core/debug_log.h"
#include "core/text.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdint>

namespace tovelin::money::accounting {

namespace {

    using Json = nlohmann::json;

    constexpr std::size_t MAX_DOC_NUMBER = 21;
    // Eighteen nines plus one still fit in 64 unsigned bits, so the increment in next_doc_number
    // cannot overflow. A longer run of digits gets "-1" appended instead.
    constexpr std::size_t MAX_DIGITS = 18;
    constexpr int ATTEMPTS = 3;

    bool is_digit(char c)
    {
        return c >= '0' && c <= '9';
    }

    // The cast is needed because std::isspace is undefined for negative values, which bytes
    // outside ASCII are wherever char is signed.
    bool is_space(char c)
    {
        return std::isspace(static_cast<unsigned char>(c)) != 0;
    }

    // The company's "custom transaction numbers" preference; off unless it reads as true.
    bool custom_numbering(Access const& access)
    {
        auto preferences = get(access, "/preferences?minorversion=75", "preferences");
        if (!preferences)
            return false;
        auto const* value = value_at(*preferences, "/Preferences/SalesFormsPrefs/CustomTxnNumbers");
        return value && value->is_boolean() && value->get<bool>();
    }

    // The number after the most recent invoice's, or "1001" when there is none to go on.
    std::string first_doc_number(Access const& access)
    {
        auto recent = get(access,
            quickbooks_query("select DocNumber from Invoice orderby MetaData.CreateTime desc maxresults 50"),
            "last invoice number");
        if (recent) {
            // Rows come newest first, and the latest invoice may carry no number, so the loop goes
            // on to the first row that has one.
            for (auto const& invoice : list_at_pointer(*recent, "/QueryResponse/Invoice")) {
                if (auto last = str_of(invoice, "DocNumber"))
                    return next_doc_number(*last);
            }
        }
        return "1001";
    }

    // The body as the debug log shows it: the customer and the invoice's texts are replaced by
    // their length (logs leave the machine with bug reports); the codes, numbers and amounts that
    // explain a refusal stay.
    std::string logged_body(nlohmann::ordered_json body)
    {
        // The body was taken by value, so this changes a copy and the request keeps its texts. A
        // customer value "58" is logged as "<2 chars>".
        auto redact = [](nlohmann::ordered_json& value) {
            if (value.is_string())
                value = fmt::format("<{} chars>", value.get_ref<std::string const&>().size());
        };
        for (auto const* key : { "PrivateNote", "Description" })
            if (body.contains(key))
                redact(body[key]);
        // The checks come before the lookups because operator[] on a mutable JSON object inserts a
        // null for a missing key, and throws on a value such as a string.
        if (body.contains("CustomerRef") && body["CustomerRef"].is_object() && body["CustomerRef"].contains("value"))
            redact(body["CustomerRef"]["value"]);
        if (body.contains("CustomerMemo") && body["CustomerMemo"].is_object() && body["CustomerMemo"].contains("value"))
            redact(body["CustomerMemo"]["value"]);
        if (body.contains("Line") && body["Line"].is_array()) {
            for (auto& line : body["Line"])
                if (line.is_object() && line.contains("Description"))
                    redact(line["Description"]);
        }
        return body.dump();
    }

} // namespace

// Raises the trailing digits by one and pads to their old width: "A-009" splits into "A-" and 9
// and gives "A-010". The width is a minimum, so "A-999" becomes "A-1000".
std::string next_doc_number(std::string_view number)
{
    auto trimmed = text::trim(number);
    std::size_t digits = 0;
    while (digits < trimmed.size() && is_digit(trimmed[trimmed.size() - 1 - digits]))
        ++digits;
    std::string out;
    if (digits >= 1 && digits <= MAX_DIGITS) {
        auto head = trimmed.substr(0, trimmed.size() - digits);
        std::uint64_t value = 0;
        for (char c : trimmed.substr(trimmed.size() - digits))
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        out = fmt::format("{}{:0{}}", head, value + 1, digits);
    } else {
        out = fmt::format("{}-1", trimmed);
    }
    // Drops characters from the front, because the end holds the part that changes; cutting the
    // end could yield the taken number again.
    if (out.size() > MAX_DOC_NUMBER)
        out = out.substr(out.size() - MAX_DOC_NUMBER);
    return out;
}

std::optional<std::string> taken_doc_number(std::string_view message)
{
    constexpr std::string_view MARK = "DocNumber=";
    if (message.find("Duplicate Document Number") == std::string_view::npos)
        return std::nullopt;
    auto at = message.find(MARK);
    if (at == std::string_view::npos)
        return std::nullopt;
    // The number ends at a repeated mark or the first whitespace, and then loses trailing commas
    // and full stops: "DocNumber=1002. Try another" gives "1002". Punctuation inside the number
    // stays.
    auto rest = message.substr(at + MARK.size());
    rest = rest.substr(0, rest.find(MARK));
    std::size_t end = 0;
    while (end < rest.size() && !is_space(rest[end]))
        ++end;
    auto number = rest.substr(0, end);
    while (!number.empty() && (number.back() == ',' || number.back() == '.'))
        number.remove_suffix(1);
    if (number.empty())
        return std::nullopt;
    return std::string(number);
}

Result<QuickBooksCreated> create_quickbooks_invoice(Access const& access, nlohmann::ordered_json body, std::string const& invoice_id)
{
    QuickBooksCreated out;
    bool custom = custom_numbering(access);
    if (custom) {
        out.doc_number = first_doc_number(access);
        body["DocNumber"] = *out.doc_number;
    }
    auto url = access.url("/invoice?minorversion=75&requestid=" + urlenc(invoice_id));
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        debug::logf("ACCT QuickBooks invoice body ({}): {}", invoice_id, logged_body(body));
        auto request = access.request("POST", url);
        request.body = body.dump();
        auto reply = call(access.provider, request, "invoice create");
        if (reply) {
            out.reply = std::move(*reply);
            return out;
        }
        auto taken = taken_doc_number(reply.error());
        // Another attempt needs a number that was chosen here, an attempt left and a refusal that
        // names the taken number. Otherwise the service's own error is returned, as it is after
        // the third attempt.
        if (!custom || attempt + 1 >= ATTEMPTS || !taken)
            return fail(reply.error());
        // Counts on from the number named in the refusal, not from the one sent.
        auto next = next_doc_number(*taken);
        debug::logf("ACCT QuickBooks: number {} is taken - trying {}", *taken, next);
        body["DocNumber"] = next;
        // Kept in step with the body, so the caller learns the number that was finally accepted.
        out.doc_number = next;
    }
    return fail("QuickBooks invoice create failed");
}

} // namespace tovelin::money::accounting
