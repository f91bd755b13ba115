/*
 * Gives invoice tests an app whose schema and commands cover workspaces, library, time tracking
 * and invoicing, plus short helpers to fill it and query it. A test usually seeds a workspace and
 * closed journal entries, builds an invoice from line and draft, sends it through save, then reads
 * back what stamp_of reports for an entry. Seeding goes straight to the database or the journal,
 * while invoice work goes through the registered commands. Helpers record failures without
 * stopping the test and return a placeholder value, so later checks still run.
 */
#pragma once

#include "library/library_module.h"
#include "money/invoicing_schema.h"
#include "startup/startup.h"
#include "support/journal_app.h"
#include "sync/sync_session.h"
#include "time/time_module.h"
#include "time/timer_billing.h"
#include "time/timer_manager.h"
#include "workspaces/workspaces_module.h"
#include "support/money_object.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string>

namespace tovelin::testing {

// The invoice commands on a journal App (see JournalAppFixture), with the journal's billing
// stamps installed as start-up installs them.
class MoneyFixture : public JournalAppFixture {
protected:
    static constexpr char const* JOURNAL_KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

    void SetUp() override
    {
        open_app(JOURNAL_KEY, [](App& made) {
            for (auto* add : { &workspaces::add_schema_steps, &library::add_schema_steps, &time_tracking::add_schema_steps, &money::invoicing::add_schema_steps })
                add(made.schema());
            workspaces::register_module(made.commands());
            library::register_module(made.commands());
            time_tracking::register_module(made.commands());
            money::invoicing::register_module(made.commands());
        });
        // Comes after open_app because it dereferences the app made there.
        add_money(*app);
    }

    // Inserts the row directly, without a workspace command. With no parent, parent_id is SQL NULL
    // rather than an empty string.
    void workspace(std::string const& id, std::string const& name, std::optional<std::string> const& parent = std::nullopt)
    {
        exec("INSERT INTO workspaces (id, name, homepage_url, parent_id) VALUES ('" + id + "', '" + name + "', 'https://home.example/', "
            + (parent ? "'" + *parent + "'" : std::string("NULL")) + ")");
    }

    // A closed journal entry; answers its id.
    std::string entry(std::string const& ws, std::string const& category, std::int64_t started_at, std::int64_t duration = 600,
        std::optional<std::string> const& account = std::nullopt)
    {
        // The journal is reached through this guard, which is held until the method returns.
        auto inner = timer::guard(manager());
        auto id = inner->journal.add_closed_segment(ws, category, started_at, duration, std::nullopt, account, std::nullopt, "user");
        EXPECT_TRUE(id) << id.error();
        return id ? *id : std::string();
    }

    // The invoice stamp of one journal entry: "<null>" when unstamped, "<none>" when not found.
    std::string stamp_of(std::string const& ws, std::string const& entry_id)
    {
        auto segments = timer::read_segments(manager(), ws, 0, 4'000'000'000);
        EXPECT_TRUE(segments) << segments.error();
        // A failed read gets its own marker, so it can't pass for an unstamped or absent entry.
        if (!segments)
            return "<error>";
        for (auto const& segment : *segments) {
            if (segment.id == entry_id)
                return segment.invoice_id.value_or("<null>");
        }
        return "<none>";
    }



    // The answer of a call that must succeed.
    nlohmann::json ok(std::string const& command, nlohmann::json const& args)
    {
        auto answer = call(command, args);
        EXPECT_TRUE(answer) << command << ": " << answer.error();
        // After a failure the caller gets a null json, not an empty object.
        return answer ? *answer : nlohmann::json();
    }

    // The counterpart of ok, for a call that must be refused: answers the error text. An
    // unexpected success is recorded as a failure and answers an empty string.
    std::string error_of(std::string const& command, nlohmann::json const& args)
    {
        auto answer = call(command, args);
        EXPECT_FALSE(answer) << command << " answered " << (answer ? answer->dump() : "");
        return answer ? std::string() : answer.error();
    }

    // One line of an invoice being saved.
    static nlohmann::json line(std::string const& kind, std::int64_t amount, bool taxable = true,
        std::optional<std::string> const& source = std::nullopt, std::string const& description = "work")
    {
        nlohmann::json out = { { "kind", kind }, { "description", description }, { "amountMinor", amount }, { "taxable", taxable } };
        // Without a source the key is left out altogether, not sent as null.
        if (source)
            out["sourceRef"] = *source;
        return out;
    }

    // A GBP invoice at a zero tax rate, so lines marked taxable add no tax until a test sets
    // taxRateBps; 2000 basis points would be 20%.
    static nlohmann::json draft(std::string const& ws, nlohmann::json lines = nlohmann::json::array())
    {
        return { { "wsId", ws }, { "currency", "GBP" }, { "taxRateBps", 0 }, { "lines", std::move(lines) } };
    }

    nlohmann::json save(nlohmann::json const& invoice) { return ok("save_invoice", { { "invoice", invoice } }); }
};

} // namespace tovelin::testing
