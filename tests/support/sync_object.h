#pragma once

#include "core/app.h"
#include "sync/sync.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tovelin::testing {

// A test's stand-in for what sync calls in the subsystems above it: each call runs the test's
// function, or does nothing when the test gave none (an App of a test has no timer, vault or
// workspace windows of its own to tell).
class SyncUpwardDouble final : public sync::AccountEvents, public sync::DeviceUnlock, public sync::WorkspaceWindows {
public:
    std::function<void(std::string const& account_id)> on_signed_in;
    std::function<void()> on_signed_out;
    std::function<void()> on_unlock_device;
    std::function<void()> on_close_all_workspace_windows;
    std::function<void(std::vector<std::string> const& workspace_ids)> on_close_workspace_windows;

    void signed_in(std::string const& account_id) override
    {
        if (on_signed_in)
            on_signed_in(account_id);
    }
    void signed_out() override
    {
        if (on_signed_out)
            on_signed_out();
    }
    void unlock_device() override
    {
        if (on_unlock_device)
            on_unlock_device();
    }
    void close_all_workspace_windows() override
    {
        if (on_close_all_workspace_windows)
            on_close_all_workspace_windows();
    }
    void close_workspace_windows(std::vector<std::string> const& workspace_ids) override
    {
        if (on_close_workspace_windows)
            on_close_workspace_windows(workspace_ids);
    }
};

// A test's round steps: the live-record inbox, the invoice numbers and the segment sync run the
// test's functions; every other step keeps sync's default and does nothing.
class RoundStepsDouble final : public sync::RoundSteps {
public:
    std::function<Result<std::uint64_t>()> on_sync_segments;

    Result<std::uint64_t> sync_segments(std::string const& token, std::string const& account) override
    {
        return on_sync_segments ? on_sync_segments() : sync::RoundSteps::sync_segments(token, account);
    }

    std::function<void(std::optional<nlohmann::json> const& payload, std::string const& id)> on_live_inbox_apply;

    void live_inbox_apply(std::optional<nlohmann::json> const& payload, std::string const& id) override
    {
        if (on_live_inbox_apply)
            on_live_inbox_apply(payload, id);
    }

    std::function<void()> on_confirm_invoice_numbers;

    void confirm_invoice_numbers() override
    {
        if (on_confirm_invoice_numbers)
            on_confirm_invoice_numbers();
    }
};

// The App's sync kick, made when the App has none yet (start-up makes it before the timer).
inline sync::SyncKick& ensure_sync_kick(App& app)
{
    if (auto* kick = app.try_state<sync::SyncKick>())
        return *kick;
    app.states().manage(std::make_unique<sync::SyncKick>(), "SyncKick");
    return app.state<sync::SyncKick>();
}

// Makes the App's sync object the way start-up does, with the test's upward calls and round
// steps (none given: a RoundStepsDouble, whose steps do nothing until the test gives one). The App
// owns all of them.
inline sync::Sync& add_sync(App& app, SyncUpwardDouble upward = {}, std::unique_ptr<sync::RoundSteps> round = nullptr)
{
    auto& kick = ensure_sync_kick(app);
    app.states().manage(std::make_unique<SyncUpwardDouble>(std::move(upward)), "SyncUpward");
    if (!round)
        round = std::make_unique<RoundStepsDouble>();
    app.states().manage(std::move(round), "RoundSteps");
    auto& up = app.state<SyncUpwardDouble>();
    app.states().manage(std::make_unique<sync::Sync>(app, kick,
                            sync::Sync::Upward { .account = up, .device = up, .windows = up, .round = app.state<sync::RoundSteps>() }),
        "Sync");
    return app.state<sync::Sync>();
}

// The round steps add_sync made when the test gave none.
inline RoundStepsDouble& round_steps_double(App& app) { return dynamic_cast<RoundStepsDouble&>(app.state<sync::RoundSteps>()); }

} // namespace tovelin::testing
