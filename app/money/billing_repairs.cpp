#include "money/billing_repairs.h"

#include "core/alerts.h"
#include "core/app.h"
#include "core/db_handle.h"
#include "core/debug_log.h"
#include "core/settings_store.h"
#include "money/billing_services.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tovelin::money::invoicing {

namespace {

    using workspace_store::DbGuard;
    using workspace_store::DbState;

    constexpr char const* FOREIGN_MARKER = "inv_stamp_heal_v1";
    constexpr char const* ORPHAN_MARKER = "inv_stamp_orphan_heal_v2";

    std::optional<DbGuard> lock(App& app)
    {
        auto* state = app.try_state<DbState>();
        if (!state)
            return std::nullopt;
        auto guard = state->db.lock_or_error();
        if (!guard)
            return std::nullopt;
        return std::move(*guard);
    }

    // A marker counts as set when its row exists, whatever its value; an unreadable marker counts
    // as set too, so a failing database never repeats a repair that may have run.
    bool marker_set(sql::Connection& db, char const* key)
    {
        auto statement = db.prepare("SELECT value FROM app_settings WHERE key = ?1");
        if (!statement || !statement->bind(1, key))
            return true;
        auto row = statement->step();
        return !row || *row;
    }

    void set_marker(App& app, char const* key)
    {
        auto guard = lock(app);
        if (!guard)
            return;
        // A repair not marked runs again, and each repair is idempotent.
        (void)guard->connection().execute(
            "INSERT INTO app_settings (key, value) VALUES (?1, '1') ON CONFLICT(key) DO UPDATE SET value = excluded.value", key);
    }

    // The workspace and its direct children; none when the children cannot be read, since lifting
    // stamps in a child the lookup missed would unbill time the invoice really billed.
    std::optional<std::vector<std::string>> family_of(sql::Connection& db, std::string const& workspace_id)
    {
        std::vector<std::string> family { workspace_id };
        auto statement = db.prepare("SELECT id FROM workspaces WHERE parent_id = ?1");
        if (!statement || !statement->bind(1, workspace_id))
            return std::nullopt;
        for (;;) {
            auto row = statement->step();
            if (!row)
                return std::nullopt;
            if (!*row)
                break;
            if (statement->column_type(0) != sql::ColumnType::Text)
                return std::nullopt;
            family.push_back(statement->column_text(0));
        }
        return family;
    }

    struct Family {
        std::string invoice_id;
        std::vector<std::string> workspaces;
    };

    // Exactly two decimals of a minor-unit amount, computed in integers so that large totals print
    // every digit.
    std::string major_units(std::int64_t minor)
    {
        auto magnitude = minor < 0 ? 0 - static_cast<std::uint64_t>(minor) : static_cast<std::uint64_t>(minor);
        return fmt::format("{}{}.{:02}", minor < 0 ? "-" : "", magnitude / 100, magnitude % 100);
    }

    struct Overdue {
        std::string id;
        std::string number;
        std::int64_t total_minor { 0 };
        std::string currency;
    };

} // namespace

void heal_foreign_stamps(App& app)
{
    std::vector<Family> invoices;
    {
        auto guard = lock(app);
        if (!guard)
            return;
        auto& db = guard->connection();
        if (marker_set(db, FOREIGN_MARKER))
            return;
        if (auto statement = db.prepare("SELECT id, ws_id FROM invoices")) {
            for (;;) {
                auto row = statement->step();
                if (!row)
                    invoices.clear();
                if (!row || !*row)
                    break;
                if (statement->column_type(0) != sql::ColumnType::Text || statement->column_type(1) != sql::ColumnType::Text)
                    continue;
                auto id = statement->column_text(0);
                auto family = family_of(db, statement->column_text(1));
                if (family)
                    invoices.push_back(Family { std::move(id), std::move(*family) });
            }
        }
    }
    auto& found = billing::services(app);
    if (invoices.empty() || !found.timer_available())
        return;

    std::int64_t lifted = 0;
    bool failed = false;
    for (auto const& invoice : invoices) {
        auto changed = found.unmark_segments_invoiced_outside(invoice.invoice_id, invoice.workspaces);
        if (changed)
            lifted += *changed;
        else
            failed = true;
    }
    // A journal failure leaves the marker unset, so the stamps it could not reach are lifted on a
    // later call instead of staying wrong for good.
    if (!failed)
        set_marker(app, FOREIGN_MARKER);
    if (lifted > 0)
        debug::logf("INV-STAMP: {} time segment(s) had been marked as billed by an invoice of another Workspace - lifted, that time is "
                    "invoiceable again",
            lifted);
}

void heal_orphan_stamps(App& app)
{
    auto& found = billing::services(app);
    // Until the roles are known a shared workspace would pass for an owned one.
    if (!found.member_roles_loaded())
        return;

    std::vector<std::string> owned;
    std::vector<std::string> held;
    {
        auto guard = lock(app);
        if (!guard)
            return;
        auto& db = guard->connection();
        if (marker_set(db, ORPHAN_MARKER))
            return;
        if (auto statement = db.prepare("SELECT id FROM workspaces")) {
            for (;;) {
                auto row = statement->step();
                if (!row)
                    owned.clear();
                if (!row || !*row)
                    break;
                if (statement->column_type(0) != sql::ColumnType::Text)
                    continue;
                auto id = statement->column_text(0);
                auto role = found.member_role_of(id);
                if (!role || *role == "owner")
                    owned.push_back(std::move(id));
            }
        }
        // Without the held invoices every stamp would look orphaned: any failure here stops the
        // repair until its next call.
        auto statement = db.prepare("SELECT i.id FROM invoices i WHERE i.ws_id IN (SELECT id FROM workspaces)");
        if (!statement)
            return;
        for (;;) {
            auto row = statement->step();
            if (!row)
                return;
            if (!*row)
                break;
            if (statement->column_type(0) != sql::ColumnType::Text)
                return;
            held.push_back(statement->column_text(0));
        }
    }
    if (!found.timer_available())
        return;

    auto changed = found.unmark_segments_orphaned(owned, held);
    if (!changed) {
        // Left unmarked so the next call tries again rather than leaving the stamps for good.
        debug::logf("INV-STAMP heal v2: the journal refused the update, will retry: {}", changed.error());
        return;
    }
    auto lifted = *changed;
    set_marker(app, ORPHAN_MARKER);
    debug::logf("INV-STAMP heal v2: owned {} known {} lifted {}", owned.size(), held.size(), lifted);
    app.emit_to("main", "inv-stamp-heal-telemetry",
        nlohmann::json { { "known", held.size() }, { "lifted", static_cast<std::uint64_t>(std::max<std::int64_t>(lifted, 0)) },
            { "owned", owned.size() } });
    if (lifted > 0)
        debug::logf("INV-STAMP: {} time segment(s) had been marked as billed by an invoice this device no longer holds - lifted, that time "
                    "is invoiceable again",
            lifted);
}

void check_overdue_alerts(App& app)
{
    std::string title;
    std::string body;
    {
        auto guard = lock(app);
        if (!guard)
            return;
        auto& db = guard->connection();
        auto now = std::max<std::int64_t>(app.clock().wall_seconds(), 0);
        std::vector<Overdue> overdue;
        auto statement = db.prepare("SELECT id, COALESCE(number, 'Invoice'), total_minor, currency FROM invoices "
                                    "WHERE status = 'finalised' AND paid_at IS NULL AND due_date IS NOT NULL AND due_date < ?1");
        if (!statement || !statement->bind(1, now))
            return;
        for (;;) {
            auto row = statement->step();
            if (!row)
                return;
            if (!*row)
                break;
            auto& r = *statement;
            if (r.column_type(0) != sql::ColumnType::Text || r.column_type(1) != sql::ColumnType::Text
                || r.column_type(2) != sql::ColumnType::Integer || r.column_type(3) != sql::ColumnType::Text)
                continue;
            overdue.push_back(Overdue { r.column_text(0), r.column_text(1), r.column_i64(2), r.column_text(3) });
        }
        if (overdue.empty())
            return;

        // The memory of alerted ids only grows: an invoice is never alerted twice.
        auto remembered = settings::get_str(db, "invoice_overdue_alerted", "");
        std::vector<std::string> alerted;
        for (std::size_t at = 0; at <= remembered.size();) {
            auto comma = remembered.find(',', at);
            if (comma == std::string::npos)
                comma = remembered.size();
            if (comma > at)
                alerted.push_back(remembered.substr(at, comma - at));
            at = comma + 1;
        }
        std::vector<Overdue const*> fresh;
        for (auto const& invoice : overdue) {
            if (std::ranges::find(alerted, invoice.id) != alerted.end())
                continue;
            alerted.push_back(invoice.id);
            fresh.push_back(&invoice);
        }
        if (fresh.empty())
            return;
        // Not stored, the same overdue invoices are alerted once more.
        (void)db.execute("INSERT INTO app_settings (key, value) VALUES ('invoice_overdue_alerted', ?1) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value",
            fmt::format("{}", fmt::join(alerted, ",")));

        if (fresh.size() == 1) {
            title = fmt::format("{} is overdue", fresh.front()->number);
            body = fmt::format("{} {} - time to chase.", fresh.front()->currency, major_units(fresh.front()->total_minor));
        } else {
            title = fmt::format("{} invoices are overdue", fresh.size());
            body = "Open Invoices on the Home screen to chase them.";
        }
    }
    // The focus check takes the database lock itself, so the guard above is gone by now.
    if (alerts::focus_silenced(app))
        alerts::hold(app, std::nullopt, title, body);
    else
        alerts::alert_unmuted(app, title, body, "alert");
    app.emit("invoices-overdue", nullptr);
}

} // namespace tovelin::money::invoicing
