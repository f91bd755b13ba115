#include "contacts/contacts_mail.h"
#include "contacts/contacts_store.h"
#include "core/app.h"
#include "core/db_handle.h"
#include "headless/headless_shell.h"
#include "memory_app.h"
#include "support/temp_dir.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

// A contacts import's work under the database lock, in-process on the in-memory database with the
// full schema (no disk: the rows' own cost):
//   batch  `contacts_save_batch` of 500 new contacts (name, company, role, e-mail, phone) into a
//          workspace already holding 10,000: every slice's writes, triggers and commits.
//   tray   filing the unfiled e-mails of the tray onto a batch of 500 new contacts, as the import
//          does after each batch (one take of the lock for the batch): the tray holds the given
//          number of e-mails from senders the address book did not hold, each to the person and
//          two others, one in fifty of them from one of the batch's addresses.
//   beside the same with 1,000 e-mails from the batch's addresses (two each) whatever the tray's
//          size, the rest from strangers: what the tray's size alone costs a batch.
namespace {

using namespace tovelin;

constexpr int BATCH = 500;

struct Tray {
    testing::TempDir dir;
    headless::HeadlessShell shell;
    std::unique_ptr<App> app;
    std::vector<contacts::TrayMatch> batch;

    // `named`: how many of the tray's e-mails come from the batch's addresses (each address in
    // turn); none for one in fifty.
    explicit Tray(int unfiled, int contacts = 0, int named = 0)
    {
        app = bench::full_memory_app(shell, dir.path());
        if (!app)
            return;
        std::string sql = "BEGIN; INSERT INTO workspaces (id, name) VALUES ('w1', 'Acme');";
        for (int i = 0; i < contacts; ++i)
            sql += fmt::format("INSERT INTO contacts (id, workspace_id, name, first_name, last_name, email) VALUES "
                               "('k{0}', 'w1', 'Known Person{0}', 'Known', 'Person{0}', 'known{0}@example.test');",
                i);
        for (int i = 0; i < unfiled; ++i) {
            bool naming = named > 0 ? i < named : i % 50 == 0;
            auto sender = naming ? fmt::format("person{}@example.test", (named > 0 ? i : i / 50) % BATCH) : fmt::format("sender{}@elsewhere.test", i);
            sql += fmt::format("INSERT INTO contact_emails (id, from_addr, to_addrs, cc_addrs, subject, created_at) VALUES "
                               "('t{0}', '{1}', '[\"me@own.test\",\"colleague{2}@own.test\"]', '[\"list{3}@lists.test\"]', 'Subject {0}', {0});",
                i, sender, i % 40, i % 300);
        }
        auto guard = app->state<DbState>().db.lock_or_error();
        if (!guard || !(*guard)->exec(sql + "COMMIT;")) {
            app.reset();
            return;
        }
        for (int i = 0; i < BATCH; ++i)
            batch.push_back({ fmt::format("c{}", i), fmt::format("Person{}@Example.test", i), "w1" });
    }

    ~Tray()
    {
        if (app)
            app->pool().shutdown();
    }
};

void file_the_tray(benchmark::State& state, Tray& tray)
{
    if (!tray.app) {
        state.SkipWithError("set-up failed");
        return;
    }
    for (auto _ : state) {
        contacts::match_tray_for_contacts(*tray.app, tray.batch);
        state.PauseTiming();
        {
            auto guard = tray.app->state<DbState>().db.lock_or_error();
            if (!guard || !(*guard)->exec("UPDATE contact_emails SET contact_id = NULL, workspace_id = NULL"))
                state.SkipWithError("reset failed");
        }
        state.ResumeTiming();
    }
}

void BM_FileTheTrayForABatchOfContacts(benchmark::State& state)
{
    Tray tray(static_cast<int>(state.range(0)));
    file_the_tray(state, tray);
}
BENCHMARK(BM_FileTheTrayForABatchOfContacts)->Arg(0)->Arg(1'000)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

void BM_FileTheTrayBesideOthers(benchmark::State& state)
{
    Tray tray(1'000 + static_cast<int>(state.range(0)), 0, 1'000);
    file_the_tray(state, tray);
}
BENCHMARK(BM_FileTheTrayBesideOthers)->Arg(0)->Arg(10'000)->Arg(50'000)->Unit(benchmark::kMillisecond);

// Each run saves another 500 (the workspace grows by a batch a run, as an import's does).
void BM_SaveABatchOfContacts(benchmark::State& state)
{
    Tray tray(0, 10'000);
    if (!tray.app) {
        state.SkipWithError("set-up failed");
        return;
    }
    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<Result<contacts::ContactInput>> inputs;
        for (int i = 0; i < BATCH; ++i, ++next) {
            contacts::ContactInput input;
            input.workspace_id = "w1";
            input.first_name = fmt::format("Émilie{}", next);
            input.last_name = fmt::format("Lefèvre-Okonkwo {}", next % 97);
            input.company = fmt::format("Company {}", next % 300);
            input.role = "Account manager";
            input.email = fmt::format("emilie.{}@example.test", next);
            input.phone = fmt::format("+33 1 {:02} {:02} {:02} {:02}", next % 100, (next / 100) % 100, next % 37, next % 89);
            inputs.emplace_back(std::move(input));
        }
        state.ResumeTiming();
        auto saved = contacts::contacts_save_batch(*tray.app, inputs);
        if (!saved || saved->saved.size() != BATCH)
            state.SkipWithError("the batch was not saved whole");
    }
}
BENCHMARK(BM_SaveABatchOfContacts)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
BENCHMARK_MAIN();
