#pragma once

#include "core/alerts.h"
#include "startup/startup.h"
#include "support/journal_app.h"
#include "support/log_lines.h"
#include "sync/cloud_runtime.h"
#include "sync/sync_session.h"
#include "time/timer_billing.h"
#include "time/timer_manager.h"
#include "support/money_object.h"

#include <future>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tovelin::testing {

inline constexpr char const* BILLING_JOURNAL_KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Every command body on a journal App (see JournalAppFixture), with a signed-out session and the
// services start-up installs for billing.
class BillingFixture : public JournalAppFixture {
protected:
    void SetUp() override
    {
        open_app(BILLING_JOURNAL_KEY, [](App& made) { startup::register_all(made); });
        app->states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
        add_money(*app);
    }

    void sign_in(std::string const& account)
    {
        auto replaced = app->state<sync::SyncSession>().replace(sync::SessionData { "token", account, "me@example.com" });
        ASSERT_TRUE(replaced) << replaced.error();
    }


    void workspace(std::string const& id, std::string const& name, std::optional<std::string> const& parent = std::nullopt)
    {
        auto guard = db().db.lock_or_error();
        ASSERT_TRUE(guard);
        auto done = (*guard)->execute("INSERT INTO workspaces (id, name, parent_id) VALUES (?1, ?2, ?3)", id, name, parent);
        ASSERT_TRUE(done) << done.error();
    }

    // A closed entry of an hour, stamped with the invoice when one is given; answers its id.
    std::string entry(std::string const& ws, std::optional<std::string> const& invoice = std::nullopt)
    {
        // Each entry starts at its own second, so that stamping one range stamps only this entry.
        auto start = now() - 7200 - std::int64_t(m_entries++);
        auto inner = time::timer::guard(manager());
        auto id = inner->journal.add_closed_segment(ws, "cat", start, 3600, std::nullopt, std::nullopt, std::nullopt, "user");
        EXPECT_TRUE(id) << id.error();
        if (invoice) {
            auto stamped = inner->journal.mark_segments_invoiced({ "cat" }, { ws }, start, start + 1, *invoice);
            EXPECT_TRUE(stamped && *stamped == 1);
        }
        return id.value_or("");
    }

    // The invoice stamp of an entry: "<null>" when unstamped.
    std::string stamp_of(std::string const& segment_id)
    {
        auto inner = time::timer::guard(manager());
        auto found = inner->journal.segment(segment_id);
        if (!found || !*found)
            return "<missing>";
        return (*found)->invoice_id.value_or("<null>");
    }


    // The answer as the front end receives it: the JSON text of a success, or the message.
    struct Answer {
        bool ok { false };
        std::string text;
        [[nodiscard]] nlohmann::json json() const { return nlohmann::json::parse(text); }
    };

    Answer call(std::string const& command, nlohmann::json const& args) { return call_text(command, args.dump()); }

    // Answered on the calling thread, or by the worker pool for a task command (waited for, 20 s at most).
    Answer call_text(std::string const& command, std::string const& args_json)
    {
        auto answered = std::make_shared<std::promise<Answer>>();
        auto answer = answered->get_future();
        shell::Invocation invocation;
        invocation.command = command;
        invocation.args_json = args_json;
        invocation.from = "main";
        invocation.respond = [answered](bool ok, std::string text) { answered->set_value(Answer { ok, std::move(text) }); };
        commands::dispatch(*app, std::move(invocation));
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return Answer { false, "no answer" };
        return answer.get();
    }

    std::size_t m_entries { 0 };
};

} // namespace tovelin::testing
