#pragma once

#include "library/library_module.h"
#include "support/journal_app.h"
#include "support/web_subsystem.h"
#include "time/time_module.h"
#include "time/timer_hooks.h"
#include "time/timer_manager.h"
#include "time/timer_page_notes.h"
#include "time/timer_today.h"
#include "web/web_bridge.h"
#include "workspaces/workspaces_module.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

namespace tovelin::testing {

inline constexpr char const* JOURNAL_KEY = "ffeeddccbbaa99887766554433221100ffeeddccbbaa99887766554433221100";

// The time-tracking modules on a journal App (see JournalAppFixture).
class TimeFixture : public JournalAppFixture {
protected:
    void SetUp() override
    {
        open_app(JOURNAL_KEY, [this](App& made) {
            for (auto* add : { &workspaces::add_schema_steps, &library::add_schema_steps, &time::add_schema_steps })
                add(made.schema());
            workspaces::register_module(made.commands());
            library::register_module(made.commands());
            time::register_module(made.commands());
            add_modules(made);
        });
        // The timer asks the web layer whether a page captures; a page's notes reach the timer.
        make_web(*app, no_window_layer(), time::timer::page_notes());
    }

    // A test's further modules, put into the App before its tables are made.
    virtual void add_modules(App&)
    {
    }

    // A closed entry ending `ago` seconds before now.
    void past_entry(std::string const& ws, std::string const& cat, std::int64_t ago, std::int64_t dur = 60)
    {
        auto inner = time::timer::guard(manager());
        auto id = inner->journal.add_closed_segment(ws, cat, now() - ago - dur, dur, std::nullopt, std::nullopt, std::nullopt, "user");
        ASSERT_TRUE(id) << id.error();
    }

    time::timer::TimerStatus status() { return time::timer::timer_status(manager()); }

    // Column 0 of the first row of the journal as text, through a raw connection.
    std::string journal_text(std::string const& sql)
    {
        sqlite3* raw = nullptr;
        sqlite3_open((dir / "timer-journal.db").c_str(), &raw);
        sqlite3_exec(raw, (std::string("PRAGMA key = \"x'") + JOURNAL_KEY + "'\";").c_str(), nullptr, nullptr, nullptr);
        sqlite3_stmt* statement = nullptr;
        std::string out = "<none>";
        if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
            out = std::string("<error: ") + sqlite3_errmsg(raw) + ">";
        } else if (sqlite3_step(statement) == SQLITE_ROW) {
            auto const* value = sqlite3_column_text(statement, 0);
            out = value ? reinterpret_cast<char const*>(value) : "<null>";
        }
        sqlite3_finalize(statement);
        sqlite3_close(raw);
        return out;
    }
};

} // namespace tovelin::testing
