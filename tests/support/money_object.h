/*
 * Puts a layer of replaceable functions between the money code and start-up's billing services.
 * Each override looks at its own function at the time of the call: it runs the function when one
 * is set and otherwise gives a fixed answer, so a test can swap one in between two calls.
 * add_money builds the chain from the bottom up: the real services, a double whose functions
 * forward to them, then the money object given that double. A test then replaces single functions
 * and leaves the others forwarding.
 */
#pragma once

#include "core/app.h"
#include "money/money.h"
#include "startup/upward.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tovelin::testing {

// A test's billing services: each call runs the test's function; a call without one answers as
// an App without session, roles or timer would (signed out, roles not loaded, no timer, no
// product API address). Copyable, so a test can keep the functions and put them back.
class BillingDouble final : public money::billing::Services {
public:
    std::function<std::optional<std::string>()> on_current_account;
    std::function<std::optional<std::string>()> on_session_token;
    std::function<std::expected<http::Response, http::TransportError>(std::string const& path, http::Request)> on_send_product_api;
    std::function<std::optional<std::string>(std::string_view workspace_id)> on_member_role_of;
    // Independent of on_member_role_of: a double given only that one names roles while still
    // reporting them as not loaded, so a test that wants loaded roles sets both.
    std::function<bool()> on_member_roles_loaded;
    std::function<Result<void>(sql::Connection&, std::string_view workspace_id)> on_check_money_write;
    // Answers only the availability question. With this returning true and no segment function
    // set, the segment calls below still fail.
    std::function<bool()> on_timer_available;
    // Category ids come before workspace ids, and start before end. Each pair shares a type, so
    // the compiler accepts a swapped order without a word.
    std::function<Result<std::int64_t>(std::vector<std::string> const&, std::vector<std::string> const&, std::int64_t, std::int64_t, std::string const&)>
        on_mark_segments_invoiced;
    std::function<Result<std::int64_t>(std::string const&)> on_unmark_segments_invoiced;
    std::function<Result<std::int64_t>(std::vector<std::string> const&, std::vector<std::string> const&)> on_unmark_segments_orphaned;
    std::function<Result<std::int64_t>(std::string const&, std::vector<std::string> const&)> on_unmark_segments_invoiced_outside;

    // Every call forwarded to start-up's own services for the App.
    [[nodiscard]] static BillingDouble forwarding_to(std::shared_ptr<startup::BillingOfApp> real)
    {
        // Each lambda holds its own copy of the shared pointer, so the real services live as long
        // as any function that forwards to them, also in a copy of the double. std::function needs
        // callables it can copy, which a captured unique_ptr would not be.
        BillingDouble made;
        made.on_current_account = [real] { return real->current_account(); };
        made.on_session_token = [real] { return real->session_token(); };
        made.on_send_product_api = [real](std::string const& path, http::Request request) { return real->send_product_api(path, std::move(request)); };
        made.on_member_role_of = [real](std::string_view workspace) { return real->member_role_of(workspace); };
        made.on_member_roles_loaded = [real] { return real->member_roles_loaded(); };
        made.on_check_money_write = [real](sql::Connection& connection, std::string_view workspace) { return real->check_money_write(connection, workspace); };
        made.on_timer_available = [real] { return real->timer_available(); };
        made.on_mark_segments_invoiced = [real](auto const& categories, auto const& workspaces, std::int64_t start, std::int64_t end, std::string const& invoice) {
            return real->mark_segments_invoiced(categories, workspaces, start, end, invoice);
        };
        made.on_unmark_segments_invoiced = [real](std::string const& invoice) { return real->unmark_segments_invoiced(invoice); };
        made.on_unmark_segments_orphaned = [real](auto const& workspaces, auto const& held) { return real->unmark_segments_orphaned(workspaces, held); };
        made.on_unmark_segments_invoiced_outside = [real](std::string const& invoice, auto const& workspaces) {
            return real->unmark_segments_invoiced_outside(invoice, workspaces);
        };
        return made;
    }

    std::optional<std::string> current_account() override { return on_current_account ? on_current_account() : std::nullopt; }
    std::optional<std::string> session_token() override { return on_session_token ? on_session_token() : std::nullopt; }
    std::expected<http::Response, http::TransportError> send_product_api(std::string const& path, http::Request request) override
    {
        // The answer is a transport error, not a response with an error status, so the caller
        // takes its path for a connection that failed.
        if (!on_send_product_api)
            return std::unexpected(http::TransportError { http::FailureKind::Connect, "no product API address is configured" });
        return on_send_product_api(path, std::move(request));
    }
    std::optional<std::string> member_role_of(std::string_view workspace_id) override
    {
        return on_member_role_of ? on_member_role_of(workspace_id) : std::nullopt;
    }
    // Testing the function first matters: calling an empty std::function throws
    // std::bad_function_call, whereas here an unset one gives false.
    bool member_roles_loaded() override { return on_member_roles_loaded && on_member_roles_loaded(); }
    Result<void> check_money_write(sql::Connection& connection, std::string_view workspace_id) override
    {
        // Unlike the segment calls, an unset function here means success: the write is let through
        // unless a test supplies a check that refuses it.
        return on_check_money_write ? on_check_money_write(connection, workspace_id) : Result<void> {};
    }
    bool timer_available() override { return on_timer_available && on_timer_available(); }
    Result<std::int64_t> mark_segments_invoiced(std::vector<std::string> const& category_ids, std::vector<std::string> const& workspace_ids,
        std::int64_t start, std::int64_t end, std::string const& invoice_id) override
    {
        if (!on_mark_segments_invoiced)
            return fail("the timer is not available");
        return on_mark_segments_invoiced(category_ids, workspace_ids, start, end, invoice_id);
    }
    Result<std::int64_t> unmark_segments_invoiced(std::string const& invoice_id) override
    {
        if (!on_unmark_segments_invoiced)
            return fail("the timer is not available");
        return on_unmark_segments_invoiced(invoice_id);
    }
    Result<std::int64_t> unmark_segments_orphaned(std::vector<std::string> const& workspace_ids, std::vector<std::string> const& held_invoice_ids) override
    {
        if (!on_unmark_segments_orphaned)
            return fail("the timer is not available");
        return on_unmark_segments_orphaned(workspace_ids, held_invoice_ids);
    }
    Result<std::int64_t> unmark_segments_invoiced_outside(std::string const& invoice_id, std::vector<std::string> const& workspace_ids) override
    {
        if (!on_unmark_segments_invoiced_outside)
            return fail("the timer is not available");
        return on_unmark_segments_invoiced_outside(invoice_id, workspace_ids);
    }
};

// Makes the App's money object the way start-up does: its billing services forward to start-up's
// own (through a BillingDouble the test reaches with billing_double(app)).
inline money::Money& add_money(App& app)
{
    auto real = std::make_shared<startup::BillingOfApp>(app);
    // The double has to be managed before the money object, because the next statement looks it up
    // in the App's states to pass it on.
    app.states().manage(std::make_unique<BillingDouble>(BillingDouble::forwarding_to(real)), "BillingDouble");
    app.states().manage(std::make_unique<money::Money>(app, app.state<BillingDouble>()), "Money");
    return app.state<money::Money>();
}

// Returns a reference to the App's own double, so bind it with auto&; plain auto makes a copy, and
// functions set on that copy never reach the App. The copy is useful for restoring: save it,
// replace on_timer_available, then assign the saved copy back.
inline BillingDouble& billing_double(App& app) { return app.state<BillingDouble>(); }

} // namespace tovelin::testing
