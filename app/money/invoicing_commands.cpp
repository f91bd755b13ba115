/*
 * Exposes the invoice operations as named commands. Each handler takes the database state first,
 * then its arguments in a fixed order, and passes them to the function that does the work; the
 * first failure ends the call and becomes its result. Apart from deletion, which answers null, the
 * results go out as ready-made JSON text. No handler takes the database lock itself, which matters
 * for renumbering, where a request to the service must not happen under it.
 */
#include "money/invoicing_commands.h"

#include "core/commands.h"
#include "money/invoicing_edit.h"
#include "money/invoice_series.h"
#include "money/invoicing_finalise.h"
#include "money/money_common.h"

#include <fmt/format.h>

namespace tovelin::money::invoicing {

namespace {

    using commands::Call;
    using commands::JsonText;
    using Json = nlohmann::json;

    Result<DbState*> db(Call& call) { return call.state<DbState>("state"); }

    JsonText answer(InvoiceDetail const& detail) { return JsonText { money::dump(to_json(detail)) }; }

    JsonText answer(std::vector<Invoice> const& invoices)
    {
        // An ordered array keeps each invoice's keys in the order to_json wrote them, where plain
        // nlohmann::json would sort them by name.
        auto list = nlohmann::ordered_json::array();
        for (auto const& invoice : invoices)
            list.push_back(to_json(invoice));
        return JsonText { money::dump(list) };
    }

    Result<InvoiceInput> read_input(Call& call)
    {
        // Parsing into nlohmann::json sorts the keys and folds duplicates into one, so both the
        // sender's order and any repeated key are lost from `record`. They are recovered from the
        // raw argument text below. Without that text the order stays empty and duplicates go
        // unnoticed.
        auto record = TV_TRY(call.required<Json>("invoice"));
        std::vector<std::string> order;
        if (auto keys = call.args_text().empty() ? std::nullopt : commands::object_keys(call.args_text(), "invoice")) {
            if (keys->duplicate)
                return fail(call.shape_message("invoice", fmt::format("duplicate field `{}`", *keys->duplicate)));
            order = keys->order;
        }
        auto input = parse_invoice_input(record, order);
        if (!input)
            return fail(call.shape_message("invoice", input.error()));
        return input;
    }

    // Milliseconds are cut down to whole seconds, so 1999 gives 1, and a clock set before 1970
    // gives 0.
    std::int64_t now_unix(Call& call) { return std::max<std::int64_t>(call.app().clock().wall_ms(), 0) / 1000; }

} // namespace

void register_commands(commands::Registry& registry)
{
    registry.add_text("get_invoice", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(db(call));
        auto id = TV_TRY(call.required<std::string>("id"));
        return answer(TV_TRY(get_invoice(*state, id)));
    });
    registry.add_text("list_invoices", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(db(call));
        auto workspace = TV_TRY(call.required<std::string>("wsId"));
        return answer(TV_TRY(list_invoices(*state, workspace)));
    });
    registry.add_text("list_all_invoices", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(db(call));
        return answer(TV_TRY(list_all_invoices(*state)));
    });
    registry.add_text("save_invoice", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(db(call));
        auto input = TV_TRY(read_input(call));
        return answer(TV_TRY(save_invoice(*state, input)));
    });
    registry.add("delete_invoice", [](Call& call) -> Result<Json> {
        auto* state = TV_TRY(db(call));
        auto id = TV_TRY(call.required<std::string>("id"));
        TV_TRY_VOID(delete_invoice(*state, id));
        return Json(nullptr);
    });
    registry.add_text("set_invoice_paid", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(db(call));
        auto id = TV_TRY(call.required<std::string>("id"));
        auto paid = TV_TRY(call.required<bool>("paid"));
        return answer(TV_TRY(set_invoice_paid(*state, id, paid, now_unix(call))));
    });
    registry.add_text("finalise_invoice", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(db(call));
        auto id = TV_TRY(call.required<std::string>("id"));
        // Both arguments may be left out: a missing client name is passed on as none, and a
        // missing `stampSources` counts as true.
        auto client_name = TV_TRY(call.optional<std::string>("clientName"));
        auto stamp_sources = TV_TRY(call.optional<bool>("stampSources"));
        return answer(TV_TRY(finalise_invoice(call.app(), *state, id, client_name, stamp_sources.value_or(true))));
    });
    registry.add_text("renumber_invoice", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(db(call));
        auto id = TV_TRY(call.required<std::string>("id"));
        return answer(TV_TRY(renumber_invoice(call.app(), *state, id)));
    });
}

} // namespace tovelin::money::invoicing
