/*
 * Reads and writes the billing settings of a workspace and switches many workspaces from one
 * currency to another. Reads fill gaps from the parent workspace and then from the default
 * currency, so a result may hold values that the workspace's own row lacks. Each write takes the
 * database lock first and checks the user's right to change money under that same lock. The burn
 * percentage has its own setter, because the general one doesn't write it. The commands at the end
 * decode arguments, call these functions and turn the results into JSON.
 */
#include "core/commands.h"
#include "money/timesheet_settings.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "core/strict_record.h"
#include "core/text.h"
#include "money/billing_services.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <variant>

namespace tovelin::money::timesheet {

namespace {


    using Member
        = std::variant<std::optional<std::int64_t> BillingSettings::*, std::int64_t BillingSettings::*, std::string BillingSettings::*>;

    // Ties a JSON key to the record member it fills. The member pointer's type also selects the
    // value check in `assign`, so a new field of one of the three listed types needs only a new
    // row in FIELDS to be decoded; to_json and the SQL are separate.
    struct Field {
        std::string_view name;
        Member member;
        bool may_be_absent;
    };

    // Wire order, and the order of the array form.
    constexpr std::array<Field, 6> FIELDS = { {
        { "retainerMinor", &BillingSettings::retainer_minor, true },
        { "incrementMinutes", &BillingSettings::increment_minutes, false },
        { "billingMode", &BillingSettings::billing_mode, false },
        { "currency", &BillingSettings::currency, false },
        { "periodStart", &BillingSettings::period_start, false },
        { "retainerBurnPct", &BillingSettings::retainer_burn_pct, true },
    } };

    constexpr std::string_view RECORD_NAME = "struct BillingSettings";

    // Stores one decoded value in the record. It is handed to records::decode together with
    // FIELDS, and the kind of member pointer decides which JSON values are accepted.
    Result<void> assign(BillingSettings& record, Member const& member, nlohmann::json const& value)
    {
        // Only the optional members take null, which clears them; for the others null goes through
        // the ordinary type check.
        if (auto const* optional = std::get_if<std::optional<std::int64_t> BillingSettings::*>(&member)) {
            if (value.is_null())
                record.*(*optional) = std::nullopt;
            else
                record.*(*optional) = TV_TRY(records::read_i64(value));
        } else if (auto const* integer = std::get_if<std::int64_t BillingSettings::*>(&member)) {
            record.*(*integer) = TV_TRY(records::read_i64(value));
        } else {
            auto text = std::get<std::string BillingSettings::*>(member);
            // Checked first because get<std::string>() throws on another JSON type, while a
            // mismatch should come back as an ordinary error.
            if (!value.is_string())
                return fail(commands::describe_mismatch(value, "a string"));
            record.*text = value.get<std::string>();
        }
        return {};
    }

    // Tests for presence, not for the number: a stored 0 is sent as 0, and only a missing value
    // becomes null.
    nlohmann::ordered_json or_null(std::optional<std::int64_t> const& value)
    {
        return value ? nlohmann::ordered_json(*value) : nullptr;
    }

    bool blank(std::string_view text)
    {
        return text::trim(text).empty();
    }

    // The query result is unwrapped twice, and an empty layer at either level means there is no
    // parent to inherit from.
    std::optional<std::string> parent_of(sql::Connection& db, std::string const& workspace_id)
    {
        auto parent = db.query_text("SELECT parent_id FROM workspaces WHERE id = ?1", workspace_id);
        if (!parent || !*parent)
            return std::nullopt;
        return **parent;
    }

    // The parent's non-blank value of a fixed column of `billing_settings`.
    std::optional<std::string> parent_value(sql::Connection& db, std::string const& workspace_id, char const* sql)
    {
        // Looks one level up only. If the parent's own value is blank the answer is none, even
        // when the grandparent has one.
        auto parent = parent_of(db, workspace_id);
        if (!parent)
            return std::nullopt;
        auto value = db.query_text(sql, *parent);
        if (!value || !*value || blank(**value))
            return std::nullopt;
        return **value;
    }

    // Brings typed codes into one form, so " gbp " becomes "GBP". The lambda takes unsigned char
    // because toupper is undefined for negative char values.
    std::string code_of(std::string_view text)
    {
        std::string code(text::trim(text));
        std::ranges::transform(code, code.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        return code;
    }

    // Parallel lists: ids[i] and names[i] belong to the same workspace, so entries must be added
    // or dropped in both. The ids drive the updates and the names go to the log.
    struct Listed {
        std::vector<std::string> ids;
        std::vector<std::string> names;
    };

    // The workspaces in `from` that are not archived, with (`holding` true) or without a finalised
    // invoice in that currency, by name.
    Result<Listed> listed(sql::Connection& db, std::string const& from, bool holding)
    {
        // `holding` only adds or removes the NOT, so for one currency the two calls split the same
        // set of workspaces with no overlap. The currency is compared exactly, which leaves out
        // workspaces whose own currency is blank and merely inherited. An invoice in another
        // currency, or one that isn't finalised, doesn't count as holding.
        auto statement = TV_TRY(db.prepare(fmt::format("SELECT b.workspace_id, w.name FROM billing_settings b "
                                                       "JOIN workspaces w ON w.id = b.workspace_id "
                                                       "WHERE b.currency = ?1 AND w.archived_at IS NULL "
                                                       "AND {}EXISTS (SELECT 1 FROM invoices i "
                                                       "WHERE i.ws_id = b.workspace_id "
                                                       "AND i.status = 'finalised' AND i.currency = ?1) "
                                                       "ORDER BY w.name",
            holding ? "" : "NOT ")));
        TV_TRY_VOID(statement.bind(1, from));
        Listed out;
        while (TV_TRY(statement.step())) {
            out.ids.push_back(statement.column_text(0));
            out.names.push_back(statement.column_text(1));
        }
        return out;
    }

    // Leaves out the shared workspaces whose money the user's role there does not let them change:
    // a switch of the user's own currency is no reason to relabel someone else's figures.
    Listed changeable(App& app, sql::Connection& db, Listed all)
    {
        Listed out;
        for (std::size_t at = 0; at < all.ids.size(); ++at) {
            // A failed check drops the workspace quietly instead of failing the whole switch.
            if (!billing::check_money_write(app, db, all.ids[at]))
                continue;
            out.ids.push_back(std::move(all.ids[at]));
            out.names.push_back(std::move(all.names[at]));
        }
        return out;
    }

} // namespace

// ordered_json keeps the keys in the order they are inserted, which here matches FIELDS. Both
// optional members are sent as null when unset, so their keys are present either way.
nlohmann::ordered_json to_json(BillingSettings const& record)
{
    nlohmann::ordered_json out;
    out["retainerMinor"] = or_null(record.retainer_minor);
    out["incrementMinutes"] = record.increment_minutes;
    out["billingMode"] = record.billing_mode;
    out["currency"] = record.currency;
    out["periodStart"] = record.period_start;
    out["retainerBurnPct"] = or_null(record.retainer_burn_pct);
    return out;
}

nlohmann::ordered_json to_json(CurrencyApplyOutcome const& outcome)
{
    nlohmann::ordered_json out;
    out["n"] = outcome.n;
    out["kept"] = outcome.kept;
    return out;
}

// `keys` holds the object's keys as read from the raw argument text, or none when that text isn't
// available.
Result<BillingSettings> decode_billing_settings(nlohmann::json const& value, std::optional<commands::ObjectKeys> const& keys)
{
    return records::decode<BillingSettings>(value, keys, RECORD_NAME, FIELDS, assign);
}

std::optional<std::string> parent_currency(sql::Connection& db, std::string const& workspace_id)
{
    return parent_value(db, workspace_id, "SELECT currency FROM billing_settings WHERE workspace_id = ?1");
}

std::optional<std::string> parent_period_start(sql::Connection& db, std::string const& workspace_id)
{
    return parent_value(db, workspace_id, "SELECT period_start FROM billing_settings WHERE workspace_id = ?1");
}

// Only a failure to take the lock is returned as an error. A row that can't be read is treated
// like a missing one, and the caller gets defaults and inherited values.
Result<BillingSettings> get_billing_settings(DbState& state, std::string const& workspace_id)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    auto& db = guard.connection();
    auto default_currency = settings::get_str(db, "default_currency", "GBP");

    std::optional<BillingSettings> stored;
    // A failed prepare or bind skips the block and leaves `stored` empty.
    if (auto statement = db.prepare("SELECT retainer_minor, increment_minutes, billing_mode, currency, period_start, retainer_burn_pct "
                                    "FROM billing_settings WHERE workspace_id = ?1");
        statement && statement->bind(1, workspace_id)) {
        auto& row = *statement;
        auto found = row.step();
        // Column numbers follow the SELECT list. Columns 0 and 5 may be NULL; the other four must
        // have exactly the expected type. One unexpected type, such as text in increment_minutes,
        // rejects the whole row, so stored values and defaults are never mixed within it.
        bool readable = found && *found && (row.column_is_null(0) || row.column_type(0) == sql::ColumnType::Integer)
            && row.column_type(1) == sql::ColumnType::Integer && row.column_type(2) == sql::ColumnType::Text
            && row.column_type(3) == sql::ColumnType::Text && row.column_type(4) == sql::ColumnType::Text
            && (row.column_is_null(5) || row.column_type(5) == sql::ColumnType::Integer);
        if (readable)
            stored = BillingSettings { row.column_optional_i64(0), row.column_i64(1), row.column_text(2), row.column_text(3),
                row.column_text(4), row.column_optional_i64(5) };
    }
    // Without a row of its own, a sub-workspace bills in its parent's periods.
    auto record = stored.value_or(BillingSettings {});
    // The period start is inherited only when no row was read; a stored value is kept as it is,
    // even if blank.
    if (!stored) {
        if (auto parent = parent_period_start(db, workspace_id))
            record.period_start = *parent;
    }
    // Unlike the period start, a blank currency is filled in even when the row exists. With an own
    // value of "" and a parent on "EUR" the result is "EUR"; if the parent's is blank too, the
    // default_currency setting applies, with "GBP" as its fallback.
    if (blank(record.currency)) {
        if (auto parent = parent_currency(db, workspace_id))
            record.currency = *parent;
        else
            record.currency = default_currency;
    }
    return record;
}

Result<void> set_billing_settings(App& app, DbState& state, std::string const& workspace_id, BillingSettings const& record)
{
    // The guard lives to the end of the function, so the permission check and the write happen
    // under one lock.
    auto guard = TV_TRY(state.db.lock_or_error());
    TV_TRY_VOID(billing::check_money_write(app, guard.connection(), workspace_id));
    // retainer_burn_pct is left out on purpose of the column list: an update keeps the stored
    // percentage, and a value for it in `record` has no effect here. Adding it would let a general
    // save overwrite what set_retainer_burn_pct stored.
    return guard->execute(
        "INSERT INTO billing_settings (workspace_id, retainer_minor, increment_minutes, billing_mode, currency, period_start) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT(workspace_id) DO UPDATE SET "
        "retainer_minor = excluded.retainer_minor, increment_minutes = excluded.increment_minutes, "
        "billing_mode = excluded.billing_mode, currency = excluded.currency, period_start = excluded.period_start",
        workspace_id, record.retainer_minor, record.increment_minutes, record.billing_mode, record.currency, record.period_start);
}

Result<void> set_retainer_burn_pct(App& app, DbState& state, std::string const& workspace_id, std::optional<std::int64_t> pct)
{
    auto guard = TV_TRY(state.db.lock_or_error());
    TV_TRY_VOID(billing::check_money_write(app, guard.connection(), workspace_id));
    // The conflict branch touches just the percentage, so the other settings of an existing row
    // stay. An empty `pct` is stored as NULL, which reads back as unset.
    return guard->execute("INSERT INTO billing_settings (workspace_id, retainer_burn_pct) VALUES (?1, ?2) "
                          "ON CONFLICT(workspace_id) DO UPDATE SET retainer_burn_pct = excluded.retainer_burn_pct",
        workspace_id, pct);
}

Result<CurrencyApplyOutcome> apply_currency_to_workspaces(
    App& app, DbState& state, std::string const& from_text, std::string const& to_text, bool apply)
{
    auto from = code_of(from_text);
    auto to = code_of(to_text);
    // Compared after normalising, so "gbp" to "GBP " is no change. A blank or equal pair answers
    // with zero counts and never touches the database.
    if (from.empty() || to.empty() || from == to)
        return CurrencyApplyOutcome {};

    CurrencyApplyOutcome outcome;
    {
        auto guard = TV_TRY(state.db.lock_or_error());
        auto& db = guard.connection();
        // Both lists are filtered by the user's rights, so workspaces they can't change appear in
        // neither count. For example, five matches without finalised invoices, two of them not
        // writable, give n = 3.
        auto switchable = changeable(app, db, TV_TRY(listed(db, from, false)));
        auto kept = changeable(app, db, TV_TRY(listed(db, from, true)));
        outcome = { switchable.ids.size(), kept.ids.size() };
        debug::logf("CURRENCY-APPLY-ALL: {} -> {}: {} switchable [{}]; {} kept for issued {} invoices [{}]{}", from, to, outcome.n,
            fmt::join(switchable.names, ", "), outcome.kept, from, fmt::join(kept.names, ", "), apply ? " - switching" : "");
        // The trial run ends here: counts and a log line, but no update and no event.
        if (!apply)
            return outcome;
        // A clock set before 1970 gives a negative time; it is stored as 0.
        auto now = std::max<std::int64_t>(app.clock().wall_seconds(), 0);
        // Amounts are relabelled, not converted; the workspace's bands in the old currency follow it.
        for (auto const& workspace : switchable.ids) {
            TV_TRY_VOID(db.execute("UPDATE billing_settings SET currency = ?2 WHERE workspace_id = ?1", workspace, to));
            // Only rates still in the old currency are changed, so a band already kept in a third
            // currency stays as it is.
            TV_TRY_VOID(db.execute("UPDATE billing_rates SET currency = ?3, updated_at = ?4 WHERE workspace_id = ?1 AND currency = ?2",
                workspace, from, to, now));
        }
    }
    debug::logf("CURRENCY-APPLY-ALL: {} Workspace(s) relabelled {} -> {}", outcome.n, from, to);
    // Sent after the block has released the database lock, so a listener that reads the database
    // doesn't run while this function holds it. It is also sent when no workspace was switched.
    app.emit("workspaces-changed", nullptr);
    return outcome;
}

void register_settings_module(commands::Registry& registry)
{
    using commands::Call;
    using commands::JsonText;
    // Registered as text because the result is dumped from ordered_json; passing it through plain
    // nlohmann::json would sort the keys alphabetically.
    registry.add_text("get_billing_settings", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        return JsonText { to_json(TV_TRY(get_billing_settings(*state, workspace))).dump() };
    });
    registry.add("set_billing_settings", [](Call& call) -> Result<nlohmann::json> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        auto value = call.args().find("settings");
        if (value == call.args().end())
            return fail(call.missing_message("settings"));
        // A parsed nlohmann::json object sorts its keys and holds each one once, so the keys as
        // they were sent can only be taken from the raw text. Without that text the decoder gets
        // none.
        auto keys = call.args_text().empty() ? std::nullopt : commands::object_keys(call.args_text(), "settings");
        auto record = decode_billing_settings(*value, keys);
        // Not a TV_TRY, because the decoder's error is first wrapped in a message that names the
        // "settings" argument.
        if (!record)
            return fail(call.shape_message("settings", record.error()));
        TV_TRY_VOID(set_billing_settings(call.app(), *state, workspace, *record));
        return nlohmann::json(nullptr);
    });
    registry.add("set_retainer_burn_pct", [](Call& call) -> Result<nlohmann::json> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto workspace = TV_TRY(call.required<std::string>("workspaceId"));
        // Optional, so a call without a percentage clears the stored one.
        auto pct = TV_TRY(call.optional<std::int64_t>("pct"));
        TV_TRY_VOID(set_retainer_burn_pct(call.app(), *state, workspace, pct));
        return nlohmann::json(nullptr);
    });
    // The caller can ask with `apply` false to learn the counts and repeat the call with true to
    // switch. The lists are built afresh each time, so the second call's counts may differ if the
    // data changed in between.
    registry.add_text("apply_currency_to_workspaces", [](Call& call) -> Result<JsonText> {
        auto* state = TV_TRY(call.state<DbState>("state"));
        auto from = TV_TRY(call.required<std::string>("from"));
        auto to = TV_TRY(call.required<std::string>("to"));
        auto apply = TV_TRY(call.required<bool>("apply"));
        return JsonText { to_json(TV_TRY(apply_currency_to_workspaces(call.app(), *state, from, to, apply))).dump() };
    });
}

} // namespace tovelin::money::timesheet
