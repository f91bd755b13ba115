/*
 * Registers the front end's commands for listing, setting, deleting and resolving hourly rates.
 * Each handler takes the database state and its named arguments from the Call, hands them to a
 * billing function and returns JSON text, or a JSON null after a plain write. A bad argument
 * leaves the handler through TV_TRY before the billing function is called, so it cannot cause a
 * partial write.
 */
#include "money/billing_schema.h"

#include "core/commands.h"
#include "money/billing_rates.h"
#include "money/billing_resolve.h"

#include <fmt/format.h>

namespace tovelin::money::billing {

namespace {

    using commands::Call;
    using commands::JsonText;

    // An ordered_json keeps its keys in the order to_json wrote them, whereas a plain
    // nlohmann::json would sort them by name. Dumping to text here preserves that order.
    JsonText text_of(nlohmann::ordered_json const& value)
    {
        return JsonText { value.dump() };
    }

    // Starts from an explicit array so that an empty list is sent as "[]"; a default-constructed
    // value would be dumped as "null".
    JsonText rates_text(std::vector<Rate> const& rates)
    {
        auto array = nlohmann::ordered_json::array();
        for (auto const& rate : rates)
            array.push_back(to_json(rate));
        return text_of(array);
    }

    // An hourly rate in major units. Below zero, or above a billion an hour, no person means it,
    // and invoices multiply it into minor units that such a figure would overflow.
    constexpr double MAX_RATE = 1e9;

    // A rate left out passes through as none; a given one may be anything from 0 to MAX_RATE, both
    // ends included.
    Result<std::optional<double>> read_rate(Call const& call, std::string_view key)
    {
        auto rate = TV_TRY(call.optional<double>(key));
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (rate && !(*rate >= 0 && *rate <= MAX_RATE))
            return fail(call.shape_message(key, fmt::format("a rate must be from 0 to {:.0f}", MAX_RATE)));
        return rate;
    }

} // namespace

// The wrappers read the arguments in the order of each command's signature, so the first bad
// argument reported is the first one the front end lists.
void register_commands(commands::Registry& registry)
{
    // Leaving out an argument does not widen the list: list_rates takes a missing workspace as the
    // account's own rates and a missing person as the local user.
    registry.add_text("list_rates", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto workspace = TV_TRY(call.optional<std::string>("workspaceId"));
        auto person = TV_TRY(call.optional<std::string>("personId"));
        return rates_text(TV_TRY(list_rates(*state, workspace, person)));
    });
    registry.add_text("list_workspace_rates_all", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        return rates_text(TV_TRY(list_workspace_rates_all(*state, workspace)));
    });
    // Missing arguments are passed on unset and get their defaults in set_rate. A rate or currency
    // left out also replaces the stored one when the band exists, so an edit has to send every
    // value it wants to keep.
    registry.add("set_rate", [](Call& call) -> Result<nlohmann::json> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        RateWrite write;
        write.workspace_id = TV_TRY(call.optional<std::string>("workspaceId"));
        write.category_id = TV_TRY(call.optional<std::string>("categoryId"));
        write.effective_from = TV_TRY(call.optional<std::string>("effectiveFrom"));
        write.cost_rate = TV_TRY(read_rate(call, "costRate"));
        write.bill_rate = TV_TRY(read_rate(call, "billRate"));
        write.currency = TV_TRY(call.optional<std::string>("currency"));
        write.person_id = TV_TRY(call.optional<std::string>("personId"));
        TV_TRY_VOID(set_rate(call.app(), *state, write, today(call.app()), call.app().clock().wall_seconds()));
        return nlohmann::json(nullptr);
    });
    // An id that matches no rate also succeeds, because delete_rate then has nothing to remove.
    registry.add("delete_rate", [](Call& call) -> Result<nlohmann::json> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto id = TV_TRY(call.required<std::string>("id"));
        TV_TRY_VOID(delete_rate(call.app(), *state, id));
        return nlohmann::json(nullptr);
    });
    registry.add_text("resolve_rate", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto workspace = TV_TRY(call.optional<std::string>("workspaceId"));
        auto category = TV_TRY(call.optional<std::string>("categoryId"));
        auto date = TV_TRY(call.optional<std::string>("date"));
        auto person = TV_TRY(call.optional<std::string>("personId"));
        return text_of(to_json(TV_TRY(resolve_rate(call.app(), *state, workspace, category, date, person))));
    });
    registry.add_text("ensure_rate_covers", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto workspace = TV_TRY(call.optional<std::string>("workspaceId"));
        auto category = TV_TRY(call.optional<std::string>("categoryId"));
        auto date = TV_TRY(call.required<std::string>("date"));
        auto person = TV_TRY(call.optional<std::string>("personId"));
        auto apply = TV_TRY(call.optional<bool>("apply"));
        // An omitted `apply` counts as true, so a caller must send false explicitly to turn it
        // off.
        return text_of(to_json(TV_TRY(ensure_rate_covers(call.app(), *state, workspace, category, date, person, apply.value_or(true)))));
    });
}

} // namespace tovelin::money::billing
