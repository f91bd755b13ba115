/*
 * Registers the accounting commands and translates between their JSON arguments and the functions
 * that do the work. A handler reads its arguments in turn, and the first one that fails ends the
 * command before any request or query is made. Handlers that need the database fetch the shared
 * state; the purely local ones take its lock in a helper, while those that may ask a service pass
 * the state on. Results with a fixed key order are returned as finished text, the others as plain
 * JSON values.
 */
#include "money/accounting_commands.h"

#include "core/commands.h"
#include "core/db_handle.h"
#include "money/accounting_broker.h"
#include "money/accounting_contacts.h"
#include "money/accounting_options.h"
#include "money/accounting_push.h"
#include "money/invoice_numbers.h"
#include "money/invoicing_finalise.h"
#include "money/money_common.h"

namespace tovelin::money::accounting {

namespace {

    using commands::Call;
    using commands::JsonText;
    using Json = nlohmann::json;

    // Counts finalised invoices only, so one in another status is left out even when it names the
    // provider. The key is compared as text and not parsed, so an unrecognised one is no error
    // here.
    Result<std::int64_t> raised_count(DbState& state, std::string const& provider)
    {
        // The guard lives until the function returns, which keeps the connection locked for the
        // whole query.
        auto guard = TV_TRY(state.db.lock_or_error());
        auto count
            = TV_TRY(guard.connection().query_i64("SELECT COUNT(*) FROM invoices WHERE provider = ?1 AND status = 'finalised'", provider));
        // A query that yields no value counts as 0.
        return count.value_or(0);
    }

    // The lock is held until the invoice's detail is built and released before the caller turns
    // that detail into text.
    Result<invoicing::InvoiceDetail> unlink_invoice(App& app, DbState& state, std::string const& id)
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        return invoicing::unlink_provider(app, guard.connection(), id);
    }

} // namespace

void register_commands(commands::Registry& registry)
{
    register_broker_commands(registry);
    // Runs as a task: no lock is held while the service is asked.
    registry.add_text("accounting_options", [](Call& call) -> Result<JsonText> {
        auto provider = TV_TRY(call.required<std::string>("provider"));
        // Dumping the ordered JSON to text here keeps its key order; passing it through the plain
        // Json type would sort the keys by name.
        return JsonText { money::dump(to_json(TV_TRY(accounting_options(call.app(), provider)))) };
    });
    registry.add_text("accounting_contacts", [](Call& call) -> Result<JsonText> {
        auto provider = TV_TRY(call.required<std::string>("provider"));
        // The array keeps the order of the listing, which is already sorted by name.
        auto out = nlohmann::ordered_json::array();
        for (auto const& contact : TV_TRY(accounting_contacts(call.app(), provider)))
            out.push_back(to_json(contact));
        return JsonText { money::dump(out) };
    });
    registry.add_text("accounting_create_contact", [](Call& call) -> Result<JsonText> {
        auto provider = TV_TRY(call.required<std::string>("provider"));
        auto name = TV_TRY(call.required<std::string>("name"));
        // An absent address stays absent; one that is only blanks is dropped further down, where
        // the contact's fields are trimmed.
        auto email = TV_TRY(call.optional<std::string>("email"));
        return JsonText { money::dump(to_json(TV_TRY(accounting_create_contact(call.app(), provider, name, email)))) };
    });
    // Runs as a task; the database lock is held only around the reads and writes, never while the
    // service is asked.
    registry.add_text("accounting_push_invoice", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto id = TV_TRY(call.required<std::string>("id"));
        auto provider = TV_TRY(call.required<std::string>("provider"));
        auto contact_id = TV_TRY(call.required<std::string>("contactId"));
        auto stamp_sources = TV_TRY(call.optional<bool>("stampSources"));
        // Leaving out "stampSources" means true, so a caller has to send false to turn it off.
        auto pushed = TV_TRY(push_invoice(call.app(), *state, id, provider, contact_id, stamp_sources.value_or(true)));
        return JsonText { money::dump(invoicing::to_json(pushed)) };
    });
    // Runs as a task: with a provider the service's ledger is asked, no lock held meanwhile.
    registry.add("accounting_number_check", [](Call& call) -> Result<Json> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto id = TV_TRY(call.required<std::string>("id"));
        auto provider = TV_TRY(call.optional<std::string>("provider"));
        auto checked = TV_TRY(check_number(call.app(), *state, id, provider));
        // An absent text becomes a JSON null, so the reply has both keys whatever the check found.
        auto text = [](std::optional<std::string> const& value) { return value ? Json(*value) : Json(nullptr); };
        return Json { { "number", text(checked.number) }, { "clash", text(checked.clash) } };
    });
    registry.add("accounting_raised_count", [](Call& call) -> Result<Json> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto provider = TV_TRY(call.required<std::string>("provider"));
        return Json(TV_TRY(raised_count(*state, provider)));
    });
    registry.add_text("accounting_unlink_invoice", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto id = TV_TRY(call.required<std::string>("id"));
        return JsonText { money::dump(invoicing::to_json(TV_TRY(unlink_invoice(call.app(), *state, id)))) };
    });
}

} // namespace tovelin::money::accounting
