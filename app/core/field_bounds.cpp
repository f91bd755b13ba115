/*
 * Turns one constant table of field limits into SQLite triggers that abort an insert or update,
 * and repeats some of the checks in C++ for values not going through those tables. install() walks
 * BOUNDS: for each entry broken() writes the condition that fires the trigger and message() writes
 * the text it raises, so condition and wording both follow from the entry's kind and limits.
 * id_shape(), within() and fits() need no database, while names_workspace() queries one. Nothing
 * here keeps mutable state between calls. A bound whose table or column is absent gets no trigger
 * until install() runs again with it present.
 */
#include "core/field_bounds.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace tovelin::bounds {

namespace {

    // A double holds whole numbers exactly up to 2^53, about 9.007e15, so this limit and the
    // smaller ones below lose nothing when number() casts them to an integer.
    constexpr double MONEY = 1e13; // in minor units: a hundred billion in any currency
    constexpr double PLACE = 1e9;  // positions and sort orders in a list
    constexpr double UNIX_SECONDS_MAX = 253402300799; // the end of the year 9999
    // Meant for the upper side only: broken() then leaves out the upper comparison and message()
    // words the bound as "at least". The lower side is always printed through number(), which
    // cannot take an infinity.
    constexpr double NO_LIMIT = std::numeric_limits<double>::infinity();

    // The lower limit of a text is never read; only the length is measured. A most of 200 keeps a
    // text of 200 characters and refuses one of 201.
    constexpr Bound text(std::string_view table, std::string_view column, std::string_view label, double most)
    {
        return { table, column, label, Kind::Text, 0, most };
    }
    constexpr Bound integer(std::string_view table, std::string_view column, std::string_view label, double low, double high)
    {
        return { table, column, label, Kind::Integer, low, high };
    }
    constexpr Bound real(std::string_view table, std::string_view column, std::string_view label, double low, double high)
    {
        return { table, column, label, Kind::Real, low, high };
    }
    // The length stored here is informative for users of all(): broken() and id_message() both
    // read ID_LENGTH itself, so giving one id field another limit takes a text bound instead.
    constexpr Bound id(std::string_view table, std::string_view column, std::string_view label)
    {
        return { table, column, label, Kind::Id, 0, static_cast<double>(ID_LENGTH) };
    }
    // The zeros are placeholders. For colours, currencies and dates broken() tests the shape alone
    // and looks at neither limit.
    constexpr Bound colour(std::string_view table, std::string_view column, std::string_view label)
    {
        return { table, column, label, Kind::Colour, 0, 0 };
    }
    constexpr Bound currency(std::string_view table, std::string_view column, std::string_view label)
    {
        return { table, column, label, Kind::Currency, 0, 0 };
    }
    constexpr Bound date(std::string_view table, std::string_view column, std::string_view label)
    {
        return { table, column, label, Kind::Date, 0, 0 };
    }

    // ISO 4217, the codes in use and the few withdrawn lately (a record kept in one stays readable).
    constexpr auto CURRENCIES = std::to_array<std::string_view>({ "AED", "AFN", "ALL", "AMD", "ANG", "AOA", "ARS", "AUD", "AWG", "AZN",
        "BAM", "BBD", "BDT", "BGN", "BHD", "BIF", "BMD", "BND", "BOB", "BOV", "BRL", "BSD", "BTN", "BWP", "BYN", "BZD", "CAD", "CDF", "CHE",
        "CHF", "CHW", "CLF", "CLP", "CNY", "COP", "COU", "CRC", "CUC", "CUP", "CVE", "CZK", "DJF", "DKK", "DOP", "DZD", "EGP", "ERN", "ETB",
        "EUR", "FJD", "FKP", "GBP", "GEL", "GHS", "GIP", "GMD", "GNF", "GTQ", "GYD", "HKD", "HNL", "HRK", "HTG", "HUF", "IDR", "ILS", "INR",
        "IQD", "IRR", "ISK", "JMD", "JOD", "JPY", "KES", "KGS", "KHR", "KMF", "KPW", "KRW", "KWD", "KYD", "KZT", "LAK", "LBP", "LKR", "LRD",
        "LSL", "LYD", "MAD", "MDL", "MGA", "MKD", "MMK", "MNT", "MOP", "MRU", "MUR", "MVR", "MWK", "MXN", "MXV", "MYR", "MZN", "NAD", "NGN",
        "NIO", "NOK", "NPR", "NZD", "OMR", "PAB", "PEN", "PGK", "PHP", "PKR", "PLN", "PYG", "QAR", "RON", "RSD", "RUB", "RWF", "SAR", "SBD",
        "SCR", "SDG", "SEK", "SGD", "SHP", "SLE", "SLL", "SOS", "SRD", "SSP", "STN", "SVC", "SYP", "SZL", "THB", "TJS", "TMT", "TND", "TOP",
        "TRY", "TTD", "TWD", "TZS", "UAH", "UGX", "USD", "USN", "UYI", "UYU", "UYW", "UZS", "VED", "VES", "VND", "VUV", "WST", "XAF", "XAG",
        "XAU", "XBA", "XBB", "XBC", "XBD", "XCD", "XCG", "XDR", "XOF", "XPD", "XPF", "XPT", "XSU", "XTS", "XUA", "XXX", "YER", "ZAR", "ZMW",
        "ZWG", "ZWL" });

    // Names fit a line, notes a long letter, addresses what browsers keep, and a logo an image of
    // about half a megabyte written as a data address.
    constexpr auto BOUNDS = std::to_array<Bound>({
        text("workspaces", "name", "Workspace name", 200),
        text("workspaces", "logo", "Workspace logo", 700'000),
        text("workspaces", "company_url", "Company website", 2048),
        text("workspaces", "homepage_url", "Home page", 20'000),
        integer("workspaces", "win_x", "Window position", -100'000, 100'000),
        integer("workspaces", "win_y", "Window position", -100'000, 100'000),
        integer("workspaces", "win_w", "Window width", 0, 100'000),
        integer("workspaces", "win_h", "Window height", 0, 100'000),
        text("contacts", "name", "Contact name", 200),
        text("contacts", "role", "Role", 200),
        text("contacts", "company", "Company", 200),
        text("contacts", "email", "E-mail", 320),
        text("contacts", "phone", "Phone", 64),
        text("contacts", "links", "Links", 10'000),
        text("contacts", "notes", "Notes", 100'000),
        text("deals", "title", "Deal title", 200),
        text("deals", "company", "Company", 200),
        integer("deals", "value_minor", "Deal value", 0, MONEY),
        text("deals", "next_step", "Next step", 1000),
        text("deals", "source", "Source", 200),
        text("deals", "notes", "Notes", 100'000),
        text("deals", "lost_reason", "Lost reason", 1000),
        text("workspace_profile", "address", "Address", 2000),
        text("workspace_profile", "phone", "Phone", 64),
        text("workspace_profile", "notes", "Notes", 100'000),
        text("calendar_entries", "title", "Title", 1000),
        text("calendar_entries", "notes", "Notes", 100'000),
        integer("calendar_entries", "start_unix", "Start", 0, UNIX_SECONDS_MAX),
        integer("calendar_entries", "end_unix", "End", 0, UNIX_SECONDS_MAX),
        integer("calendar_entries", "due_unix", "Due date", 0, UNIX_SECONDS_MAX),
        integer("calendar_entries", "remind_offset_minutes", "Reminder", 0, 525'600),
        integer("calendar_entries", "buffer_before_minutes", "Buffer before", 0, 1440),
        integer("calendar_entries", "buffer_after_minutes", "Buffer after", 0, 1440),
        integer("calendar_entries", "estimate_minutes", "Estimate", 0, 525'600),
        real("calendar_entries", "sort_order", "Sort order", -PLACE, PLACE),
        text("calendar_projects", "name", "Project name", 200),
        text("calendar_projects", "description", "Description", 100'000),
        real("calendar_projects", "fee_amount", "Fee", 0, MONEY),
        real("calendar_projects", "budget_amount", "Budget", 0, MONEY),
        real("calendar_projects", "sort_order", "Sort order", -PLACE, PLACE),
        text("invoices", "number", "Invoice number", 64),
        text("invoices", "tax_label", "Tax label", 100),
        // A negative rate is kept and taxes nothing, as invoices always did; beyond 100 % is no rate.
        integer("invoices", "tax_rate_bps", "Tax rate (hundredths of a percent)", -10'000, 10'000),
        text("invoices", "notes", "Invoice notes", 20'000),
        text("invoice_lines", "description", "Line description", 2000),
        real("invoice_lines", "quantity", "Quantity", -PLACE, PLACE),
        integer("invoice_lines", "unit_price_minor", "Unit price", -MONEY, MONEY),
        integer("invoice_lines", "amount_minor", "Line amount", -MONEY, MONEY),
        text("expenses", "description", "Expense description", 2000),
        integer("expenses", "amount_minor", "Expense amount", -MONEY, MONEY),
        integer("expenses", "bill_amount_minor", "Billed amount", -MONEY, MONEY),
        integer("billing_settings", "retainer_minor", "Retainer", 0, MONEY),
        integer("billing_settings", "cost_rate_minor", "Cost rate", 0, MONEY),
        integer("billing_settings", "bill_rate_minor", "Bill rate", 0, MONEY),
        integer("billing_settings", "increment_minutes", "Billing increment", 1, 1440),
        // What a caller computed for an overspent retainer may be far above 100; below 0 it means nothing.
        integer("billing_settings", "retainer_burn_pct", "Retainer burn", 0, NO_LIMIT),
        real("billing_rates", "cost_rate", "Cost rate", 0, MONEY / 100),
        real("billing_rates", "bill_rate", "Bill rate", 0, MONEY / 100),
        text("categories", "name", "Category name", 100),
        text("tags", "name", "Tag name", 100),
        text("stickies", "name", "Sticky name", 200),
        text("stickies", "url", "Sticky address", 8192),
        integer("stickies", "position", "Position", -PLACE, PLACE),
        text("bookmarks", "title", "Bookmark title", 1000),
        text("bookmarks", "url", "Bookmark address", 8192),
        integer("bookmarks", "position", "Position", -PLACE, PLACE),
        text("bookmark_folders", "title", "Folder name", 200),
        integer("bookmark_folders", "position", "Position", -PLACE, PLACE),
        // Ids, most of them taken from a command's arguments or a pulled record.
        id("workspaces", "id", "Workspace id"),
        id("workspaces", "parent_id", "Parent workspace"),
        colour("workspaces", "colour", "Workspace colour"),
        id("contacts", "id", "Contact id"),
        id("contacts", "workspace_id", "Workspace id"),
        text("contacts", "first_name", "First name", 200),
        text("contacts", "last_name", "Last name", 200),
        text("contacts", "tags", "Tags", 10'000),
        id("deals", "id", "Deal id"),
        id("deals", "workspace_id", "Workspace id"),
        id("deals", "contact_id", "Contact id"),
        id("deals", "client_workspace_id", "Client workspace"),
        currency("deals", "currency", "Deal currency"),
        date("deals", "next_step_date", "Next step date"),
        id("workspace_profile", "workspace_id", "Workspace id"),
        id("tabs", "id", "Tab id"),
        id("tabs", "workspace_id", "Workspace id"),
        id("tabs", "window_id", "Window id"),
        text("tabs", "url", "Tab address", 65'536),
        text("tabs", "title", "Tab title", 1000),
        id("categories", "id", "Category id"),
        id("categories", "workspace_id", "Workspace id"),
        id("bookmarks", "id", "Bookmark id"),
        id("bookmarks", "workspace_id", "Workspace id"),
        id("bookmarks", "parent_id", "Bookmark folder"),
        id("bookmark_folders", "id", "Folder id"),
        id("bookmark_folders", "workspace_id", "Workspace id"),
        id("bookmark_folders", "parent_id", "Bookmark folder"),
        id("stickies", "id", "Sticky id"),
        id("stickies", "workspace_id", "Workspace id"),
        text("stickies", "icon", "Sticky icon", 100'000),
        id("billing_settings", "workspace_id", "Workspace id"),
        currency("billing_settings", "currency", "Currency"),
        text("billing_settings", "period_start", "Billing period", 32),
        text("billing_settings", "billing_mode", "Billing mode", 32),
        id("billing_rates", "id", "Rate id"),
        id("billing_rates", "workspace_id", "Workspace id"),
        id("billing_rates", "person_id", "Person"),
        id("billing_rates", "category_id", "Category id"),
        date("billing_rates", "effective_from", "Effective from"),
        currency("billing_rates", "currency", "Currency"),
        id("calendar_entries", "id", "Entry id"),
        id("calendar_entries", "workspace_id", "Workspace id"),
        id("calendar_entries", "category_id", "Category id"),
        id("calendar_entries", "project_id", "Project id"),
        id("calendar_entries", "status_id", "Status id"),
        // A calendar's own colour names (a provider's colour ids among them) are kept as they come.
        text("calendar_entries", "colour", "Entry colour", 64),
        date("calendar_entries", "planned_date", "Planned date"),
        date("calendar_entries", "first_planned_date", "First planned date"),
        id("calendar_projects", "id", "Project id"),
        id("calendar_projects", "workspace_id", "Workspace id"),
        id("calendar_projects", "lead_user_id", "Project lead"),
        colour("calendar_projects", "colour", "Project colour"),
        currency("calendar_projects", "currency", "Currency"),
        date("calendar_projects", "start_date", "Start date"),
        date("calendar_projects", "due_date", "Due date"),
        id("calendar_statuses", "id", "Status id"),
        id("calendar_statuses", "project_id", "Project id"),
        text("calendar_statuses", "name", "Status name", 100),
        id("tags", "id", "Tag id"),
        colour("tags", "colour", "Tag colour"),
        id("calendar_entry_log", "id", "Log id"),
        id("calendar_entry_log", "entry_id", "Entry id"),
        text("calendar_entry_log", "text", "Comment", 20'000),
        text("calendar_entry_log", "author", "Author", 200),
        id("member_roles", "id", "Role id"),
        id("member_roles", "workspace_id", "Workspace id"),
        id("member_roles", "account_id", "Member"),
        text("member_roles", "role", "Role", 32),
        id("invoices", "id", "Invoice id"),
        id("invoices", "ws_id", "Workspace id"),
        currency("invoices", "currency", "Invoice currency"),
        text("invoices", "client_name", "Client name", 200),
        text("invoices", "client_company", "Client company", 200),
        text("invoices", "client_address", "Client address", 2000),
        text("invoices", "number_state", "Number state", 16),
        id("invoices", "number_clash", "Clashing invoice"),
        id("invoice_lines", "id", "Line id"),
        id("invoice_lines", "invoice_id", "Invoice id"),
        id("expenses", "id", "Expense id"),
        id("expenses", "workspace_id", "Workspace id"),
        id("expenses", "project_id", "Project id"),
        id("expenses", "category_id", "Category id"),
        currency("expenses", "currency", "Expense currency"),
        // Settings: a key names one, a value holds at most a small document.
        text("account_prefs", "key", "Setting name", 200),
        text("account_prefs", "value", "Setting value", 100'000),
        text("app_settings", "key", "Setting name", 200),
        // A device setting is never sent anywhere; the largest kept (a calendar link's state) is far below this.
        text("app_settings", "value", "Setting value", 2'000'000),
        id("workspace_user_prefs", "workspace_id", "Workspace id"),
        id("pending_workspaces", "id", "Workspace id"),
        text("pending_workspaces", "name", "Workspace name", 200),
        colour("pending_workspaces", "colour", "Workspace colour"),
        text("pending_workspaces", "owner_name", "Owner name", 200),
        text("deals", "assignee", "Assignee", 320),
        text("deals", "value_cadence", "Value cadence", 32),
        id("workspace_user_prefs", "default_category_id", "Category id"),
        // A filed e-mail comes from outside (the mail-in inbox, or another device's pull). Its row id
        // is "cem-" and the service's id and a contact id, so it is longer than an id may be.
        text("contact_emails", "id", "E-mail id", 2 * ID_LENGTH + 8),
        id("contact_emails", "server_mail_id", "Server e-mail id"),
        id("contact_emails", "workspace_id", "Workspace id"),
        id("contact_emails", "contact_id", "Contact id"),
        text("contact_emails", "direction", "Direction", 8),
        text("contact_emails", "from_addr", "Sender", 2000),
        text("contact_emails", "to_addrs", "Recipients", 100'000),
        text("contact_emails", "cc_addrs", "Copies", 100'000),
        text("contact_emails", "subject", "Subject", 2000),
        text("contact_emails", "body_text", "E-mail text", 1'000'000),
        text("contact_emails", "attachments", "Attachments", 100'000),
    });

    // The cast drops a fraction toward zero and gives plain digits for SQL and messages alike:
    // 700000.0 becomes "700000". The value must be finite and fit 64 bits, since casting an
    // infinity to an integer is undefined; that is why broken() and message() ask isinf() before
    // printing an upper limit that may be open.
    std::string number(double value) { return fmt::format("{}", static_cast<std::int64_t>(value)); }

    // Built from table, column and event alone, for example "bound_contacts_name_insert", so a
    // table and column pair may stand in BOUNDS only once. install() also drops triggers by this
    // name: after a change to the pattern it would no longer find those made under the old one.
    std::string trigger_name(Bound const& bound, char const* when) { return fmt::format("bound_{}_{}_{}", bound.table, bound.column, when); }

    // Any text holding a control character (a line break, an escape, a NUL's neighbours).
    constexpr char const* CONTROL_GLOB = "('*[' || char(1) || '-' || char(31) || char(127) || ']*')";

    // Shared by message() and id_shape(), which keeps the database's refusal and the one made in
    // C++ word for word the same.
    std::string id_message(std::string_view label)
    {
        return fmt::format("{} is not an id (at most {} characters, none of them a control character)", label, ID_LENGTH);
    }

    std::string currency_list()
    {
        // Yields the inside of an SQL IN list: 'AED', 'AFN' and so on. The codes go in without
        // escaping because they are constants made of capital letters only.
        std::string out;
        for (auto code : CURRENCIES)
            out += fmt::format("{}'{}'", out.empty() ? "" : ", ", code);
        return out;
    }

    // The SQL of the condition that breaks the bound, for the row NEW.
    std::string broken(Bound const& bound)
    {
        // NEW is the row about to be written. The double quotes make SQLite read the column as an
        // identifier even where its name is also an SQL keyword, such as "key".
        auto column = fmt::format("NEW.\"{}\"", bound.column);
        if (bound.kind == Kind::Text)
            return fmt::format("{0} IS NOT NULL AND length({0}) > {1}", column, number(bound.high));
        // A text that is not empty and not of its shape; a number in an id column is an id of an
        // earlier build and stays.
        auto shaped = [&](std::string const& fits) { return fmt::format("typeof({0}) = 'text' AND {0} <> '' AND NOT ({1})", column, fits); };
        // Every branch lets NULL through, because typeof(NULL) is 'null' and so matches none of
        // the types tested. A field that must be filled needs its own rule elsewhere.
        switch (bound.kind) {
        case Kind::Id:
            // An empty id passes as well: its length is 0 and the pattern needs at least one
            // control character to match. The helper for shaped texts is not used here since the
            // condition names what is forbidden instead of what fits.
            return fmt::format("typeof({0}) = 'text' AND (length({0}) > {1} OR {0} GLOB {2})", column, ID_LENGTH, CONTROL_GLOB);
        case Kind::Colour: {
            std::string hex = "[0-9A-Fa-f]";
            // Repeats the one-digit class n times after the "#", because GLOB has no repeat count.
            // For n = 3 the pattern is '#[0-9A-Fa-f][0-9A-Fa-f][0-9A-Fa-f]'.
            auto digits = [&](int n) {
                std::string out = "'#";
                for (int i = 0; i < n; ++i)
                    out += hex;
                return out + "'";
            };
            // GLOB must match the whole text, so only the four listed lengths fit: "#1a2B3c"
            // matches the pattern of six digits, while "#12345" matches none and is refused.
            return shaped(fmt::format("{0} GLOB {1} OR {0} GLOB {2} OR {0} GLOB {3} OR {0} GLOB {4}", column, digits(3), digits(4), digits(6), digits(8)));
        }
        case Kind::Currency:
            // Read as the readers read it: spaces around and letters in either case.
            return fmt::format("typeof({0}) = 'text' AND trim({0}) <> '' AND NOT (upper(trim({0})) IN ({1}))", column, currency_list());
        // IS matters here. For text it cannot read, date() gives NULL; with "=" the comparison and
        // its NOT would be NULL too, the trigger would not fire and the bad date would be stored.
        // IS gives false instead, so NOT makes it true and the row is refused.
        case Kind::Date:
            // date() rolls a day that does not exist over ("2025-02-30" reads as "2025-03-02").
            return shaped(fmt::format("length({0}) = 10 AND date({0}) IS {0}", column));
        default:
            break;
        }
        // Only numbers are measured: a time written as text by an earlier build is read leniently
        // where it is read, and stays what it was.
        auto above = std::isinf(bound.high) ? std::string() : fmt::format(" OR {} > {}", column, number(bound.high));
        // Both comparisons are strict, so the limits themselves are allowed. For
        // "retainer_burn_pct", which has no upper limit, the outcome is:
        // typeof(NEW."retainer_burn_pct") IN ('integer', 'real') AND (NEW."retainer_burn_pct" <
        // 0).
        return fmt::format("typeof({0}) IN ('integer', 'real') AND ({0} < {1}{2})", column, number(bound.low), above);
    }

    // SQL text quoting for the message inside RAISE.
    std::string quoted(std::string const& text)
    {
        // A single quote inside an SQL literal is written twice: it's becomes 'it''s'. Without
        // that, an apostrophe in a label would end the literal early and break the CREATE TRIGGER
        // statement.
        std::string out = "'";
        for (char c : text) {
            out.push_back(c);
            if (c == '\'')
                out.push_back('\'');
        }
        return out + "'";
    }

} // namespace

// The span looks into a constant with static storage, and the views in each entry point at string
// literals, so callers may keep either for the life of the program.
std::span<Bound const> all() { return BOUNDS; }

// install() writes this text into the trigger itself, so new wording reaches an existing database
// only when install() runs on it again.
std::string message(Bound const& bound)
{
    switch (bound.kind) {
    case Kind::Text:
        return fmt::format("{} is longer than {} characters", bound.label, number(bound.high));
    case Kind::Id:
        return id_message(bound.label);
    case Kind::Colour:
        return fmt::format("{} is not a colour (# and 3, 4, 6 or 8 hexadecimal digits)", bound.label);
    case Kind::Currency:
        return fmt::format("{} is not an ISO 4217 currency code", bound.label);
    case Kind::Date:
        return fmt::format("{} is not a date (YYYY-MM-DD)", bound.label);
    default:
        break;
    }
    // The open-ended case has to leave before the last line, which prints the upper limit.
    // "Retainer burn" gives "Retainer burn must be at least 0".
    if (std::isinf(bound.high))
        return fmt::format("{} must be at least {}", bound.label, number(bound.low));
    return fmt::format("{} must be between {} and {}", bound.label, number(bound.low), number(bound.high));
}

Result<void> install(sql::Connection& connection)
{
    // Read once before the loop and handed to each ensure() call below, along with the trigger's
    // name and the full SQL wanted for it.
    auto triggers = TV_TRY(sql::StoredTriggers::read(connection));
    // The columns of each table, read once: a bound's trigger is made only where its column is.
    std::map<std::string_view, std::set<std::string, std::less<>>> columns;
    // Answers from the cache and fills it at the first question about a table. The map's keys are
    // views, not copies: they stay valid because the names passed in are string literals, and a
    // temporary string must not be passed. Inside the lambda TV_TRY returns from the lambda only,
    // so callers wrap the call in TV_TRY again to pass an error on.
    auto has_column = [&](std::string_view table, std::string_view column) -> Result<bool> {
        auto found = columns.find(table);
        if (found == columns.end()) {
            auto statement = TV_TRY(connection.prepare("SELECT name FROM pragma_table_info(?1)"));
            TV_TRY_VOID(statement.bind_all(table));
            std::set<std::string, std::less<>> names;
            // The step is evaluated anew for each row. If one fails, the lambda returns before the
            // emplace below, so a half-read set of names is never cached.
            while (TV_TRY(statement.step()))
                names.insert(statement.column_text(0));
            found = columns.emplace(table, std::move(names)).first;
        }
        return found->second.contains(column);
    };
    for (auto const& bound : BOUNDS) {
        auto insert_name = trigger_name(bound, "insert");
        auto update_name = trigger_name(bound, "update");
        if (!TV_TRY(has_column(bound.table, bound.column))) {
            // SQLite resolves the columns in a trigger when it fires, not when it is created, so
            // one left behind for a column that is gone would make inserts into its table fail. IF
            // EXISTS covers the usual case where there is nothing to drop.
            TV_TRY_VOID(connection.exec(fmt::format("DROP TRIGGER IF EXISTS \"{}\"", insert_name)));
            TV_TRY_VOID(connection.exec(fmt::format("DROP TRIGGER IF EXISTS \"{}\"", update_name)));
            continue;
        }
        // ABORT undoes the statement that fired the trigger, leaves earlier work of the same
        // transaction in place and hands the message to the caller as the error text.
        auto raise = fmt::format("SELECT RAISE(ABORT, {});", quoted(message(bound)));
        TV_TRY_VOID(triggers.ensure(connection, insert_name,
            fmt::format("CREATE TRIGGER \"{}\" BEFORE INSERT ON \"{}\" WHEN {} BEGIN {} END", insert_name, bound.table, broken(bound), raise)));
        // UPDATE OF fires only when the statement sets this column. A row stored before the bound
        // existed, with a value beyond it, can therefore still have its other columns changed.
        TV_TRY_VOID(triggers.ensure(connection, update_name,
            fmt::format("CREATE TRIGGER \"{}\" BEFORE UPDATE OF \"{}\" ON \"{}\" WHEN {} BEGIN {} END", update_name, bound.column, bound.table,
                broken(bound), raise)));
    }
    // An entry never ends before it starts.
    if (!TV_TRY(has_column("calendar_entries", "end_unix"))) {
        // The order rule spans two columns, so it has no entry in BOUNDS, is not listed by all()
        // and needs its own clean-up here.
        TV_TRY_VOID(connection.exec("DROP TRIGGER IF EXISTS bound_calendar_entries_order_insert"));
        return connection.exec("DROP TRIGGER IF EXISTS bound_calendar_entries_order_update");
    }
    // With a start of 1000, an end of 999 is refused and an end of 1000 is kept. The type tests
    // let an entry without an end, or with a time held as text, pass uncompared.
    constexpr char const* ORDER = "typeof(NEW.start_unix) IN ('integer', 'real') AND typeof(NEW.end_unix) IN ('integer', 'real') "
                                  "AND NEW.end_unix < NEW.start_unix";
    constexpr char const* RAISE = "SELECT RAISE(ABORT, 'End must not be before start');";
    TV_TRY_VOID(triggers.ensure(connection, "bound_calendar_entries_order_insert",
        fmt::format("CREATE TRIGGER bound_calendar_entries_order_insert BEFORE INSERT ON calendar_entries WHEN {} BEGIN {} END", ORDER, RAISE)));
    // Both columns are listed because moving either can break the order. If an entry runs from 100
    // to 200 and only its start is set to 300, NEW still carries the end of 200 and the update is
    // refused.
    return triggers.ensure(connection, "bound_calendar_entries_order_update",
        fmt::format("CREATE TRIGGER bound_calendar_entries_order_update BEFORE UPDATE OF start_unix, end_unix ON calendar_entries WHEN {} BEGIN {} END",
            ORDER, RAISE));
}

// A blank code gives false here, although the trigger lets a blank be stored: this asks whether
// the text is a currency, not whether the field may hold it.
bool is_currency(std::string_view code)
{
    auto first = code.find_first_not_of(" \t\r\n");
    auto last = code.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos)
        return false;
    // The blank case has left already, so both positions are real. For " eur " first is 1 and last
    // is 3, the copy takes 3 characters and becomes "EUR" below.
    std::string upper(code.substr(first, last - first + 1));
    // Taking the character as unsigned is required: std::toupper is undefined for the negative
    // values a plain char may have for bytes above 0x7F.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return std::ranges::find(CURRENCIES, upper) != CURRENCIES.end();
}

// An empty id is accepted, as in the trigger, so a caller that needs one must test for it.
Result<void> id_shape(std::string_view label, std::string_view id)
{
    // Counts characters, not bytes, by skipping UTF-8 continuation bytes, whose top two bits are
    // 10. An "é" is the bytes C3 A9 and counts once.
    auto characters = static_cast<std::size_t>(std::ranges::count_if(id, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    // The cast is needed where char is signed: the bytes of an accented letter would be negative
    // there, fall below 0x20 and be taken for control characters.
    auto control = std::ranges::any_of(id, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
    if (characters <= ID_LENGTH && !control)
        return {};
    return fail(id_message(label));
}

Result<void> within(std::string_view label, double value, double low, double high)
{
    // Both limits are included. The finite test matters when high is itself infinite, since an
    // infinite value would then pass the comparisons; NaN fails them in any case.
    if (std::isfinite(value) && value >= low && value <= high)
        return {};
    // The limits are shown as whole numbers, so a limit of 0.5 would be enforced as 0.5 but read
    // as 0 in the message.
    return fail(fmt::format("{} must be between {} and {}", label, number(low), number(high)));
}

Result<void> fits(std::string_view label, std::string_view text, std::size_t most)
{
    // Characters as the database counts them: every byte that does not continue a UTF-8 sequence.
    auto characters = static_cast<std::size_t>(std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    // A text of exactly the limit fits, matching the trigger's "length > limit" for refusal.
    if (characters <= most)
        return {};
    return fail(fmt::format("{} is longer than {} characters", label, most));
}

Result<void> names_workspace(sql::Connection& connection, std::string_view field, std::string_view workspace_id)
{
    // A failed query returns its own error here, so "there is no workspace" is said only after the
    // database has answered.
    auto found = TV_TRY(connection.query_i64("SELECT count(*) FROM workspaces WHERE id = ?1", std::string(workspace_id)));
    if (found.value_or(0) > 0)
        return {};
    // The id as given, cut short: it came from outside and may be of any length.
    constexpr std::size_t SHOWN = 64;
    // This limit counts bytes. For an id of 64 bytes or fewer cut equals the size, the loop below
    // does not run and the id is shown whole.
    auto cut = std::min(workspace_id.size(), SHOWN);
    // Steps back while the first byte left out continues a character. With 63 plain letters, then
    // an "é" at bytes 63 and 64, cut goes from 64 to 63 and the letter is dropped whole, which
    // keeps the message valid UTF-8 if the id was. Testing cut against the size first keeps the
    // index in range.
    while (cut > 0 && cut < workspace_id.size() && (static_cast<unsigned char>(workspace_id[cut]) & 0xC0) == 0x80)
        --cut; // not inside a character
    // The dots appear only when something was cut off, so a shown id without them is complete.
    auto shown = std::string(workspace_id.substr(0, cut)) + (cut < workspace_id.size() ? "..." : "");
    return fail(fmt::format("{}: there is no workspace \"{}\"", field, shown));
}

} // namespace tovelin::bounds
