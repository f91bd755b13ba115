#include "contacts/contacts_store.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "core/sql.h"
#include "startup/startup.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

// A contact's last meeting, as the contacts page asks for it: one workspace of 20,000 contacts and
// a calendar of 2,000 entries, each with eight guests (contacts of the workspace and strangers),
// half of them in the past. Rows: the whole workspace at once, a page of 200 contacts, and writing
// an entry's guest list (what the triggers add to every write of an entry).
namespace {

using namespace tovelin;

constexpr int CONTACTS = 20000;
constexpr int ENTRIES = 2000;
constexpr int GUESTS = 8;
constexpr std::int64_t NOW = 1800000000;

std::string guests(int entry)
{
    std::string out = "[";
    for (int g = 0; g < GUESTS; ++g) {
        if (g > 0)
            out += ",";
        // Six in eight are contacts of the workspace, the rest people the book does not hold.
        out += g < 6 ? fmt::format("\"person{}@example.test\"", (entry * 7919 + g * 104729) % CONTACTS)
                     : fmt::format("\"guest{}-{}@elsewhere.test\"", entry, g);
    }
    return out + "]";
}

struct World {
    std::unique_ptr<DbState> state;
    std::vector<std::string> page; // the ids of the first 200 contacts by name
};

World& world()
{
    static World made = [] {
        Schema schema;
        startup::add_all_schema_steps(schema);
        auto db = sql::Connection::open_memory();
        if (!db || !init_all_tables(schema, *db))
            std::abort();
        (void)db->exec("BEGIN");
        (void)db->exec("INSERT INTO workspaces (id, name) VALUES ('w1', 'Acme')");
        for (int i = 0; i < CONTACTS; ++i)
            (void)db->execute("INSERT INTO contacts (id, workspace_id, name, email) VALUES (?1, 'w1', ?2, ?3)", fmt::format("c{}", i),
                fmt::format("Person {}", i), fmt::format("Person{}@Example.test", i));
        for (int i = 0; i < ENTRIES; ++i)
            (void)db->execute("INSERT INTO calendar_entries (id, user_id, workspace_id, type, title, start_unix, attendee_emails) "
                              "VALUES (?1, 'local', 'w1', 'event', 'Meeting', ?2, ?3)",
                fmt::format("e{}", i), static_cast<std::int64_t>(NOW - 86400LL * 180 + 86400LL * 360 * i / ENTRIES), guests(i));
        (void)db->exec("COMMIT");
        World out;
        out.state = std::make_unique<DbState>(std::move(*db));
        auto rows = contacts::contacts_list(*out.state, "w1", contacts::Page { 0, 200 });
        if (!rows)
            std::abort();
        for (auto const& contact : *rows)
            out.page.push_back(contact.id);
        return out;
    }();
    return made;
}

void BM_LastTouchWholeWorkspace(benchmark::State& state)
{
    auto& w = world();
    std::size_t found = 0;
    for (auto _ : state) {
        auto answer = contacts::contacts_last_touch(*w.state, "w1", NOW);
        if (!answer)
            std::abort();
        found = answer->size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["contacts_met"] = static_cast<double>(found);
}
BENCHMARK(BM_LastTouchWholeWorkspace)->Unit(benchmark::kMillisecond);

void BM_LastTouchPageOf200(benchmark::State& state)
{
    auto& w = world();
    for (auto _ : state) {
        auto answer = contacts::contacts_last_touch(*w.state, "w1", NOW, w.page);
        if (!answer)
            std::abort();
        benchmark::DoNotOptimize(answer->size());
    }
}
BENCHMARK(BM_LastTouchPageOf200)->Unit(benchmark::kMicrosecond);

// One entry's guests rewritten: the update and its trigger's delete and insert of eight rows.
void BM_EntryGuestsRewritten(benchmark::State& state)
{
    auto& w = world();
    int at = 0;
    for (auto _ : state) {
        auto guard = w.state->db.lock_or_error();
        if (!guard)
            std::abort();
        ++at;
        if (!guard->connection().execute("UPDATE calendar_entries SET attendee_emails = ?2 WHERE id = ?1", fmt::format("e{}", at % ENTRIES),
                guests(at + ENTRIES)))
            std::abort();
    }
}
BENCHMARK(BM_EntryGuestsRewritten)->Unit(benchmark::kMicrosecond);


// A page of the contacts list by its place in the list: the first, one half-way and the last of
// 20,000, as the page reads the rest of the list after its first rows.
void BM_ListPageAt(benchmark::State& state)
{
    auto& w = world();
    for (auto _ : state) {
        auto rows = contacts::contacts_list(*w.state, "w1", contacts::Page { state.range(0), 1000 });
        if (!rows)
            std::abort();
        benchmark::DoNotOptimize(rows->size());
    }
}
BENCHMARK(BM_ListPageAt)->Arg(0)->Arg(10000)->Arg(19000)->Unit(benchmark::kMillisecond);

// The same pages read as the page reads the rest in order: after the last row of the page before.
void BM_ListPageAfter(benchmark::State& state)
{
    auto& w = world();
    auto before = contacts::contacts_list(*w.state, "w1", contacts::Page { state.range(0) - 1, 1 });
    if (!before || before->size() != 1)
        std::abort();
    contacts::Page page { state.range(0), 1000, contacts::PageKey { before->front().name, before->front().id } };
    for (auto _ : state) {
        auto rows = contacts::contacts_list(*w.state, "w1", page);
        if (!rows || rows->empty())
            std::abort();
        benchmark::DoNotOptimize(rows->size());
    }
}
BENCHMARK(BM_ListPageAfter)->Arg(10000)->Arg(19000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
