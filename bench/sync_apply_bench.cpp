/*
 * Measures the local database side of sync in both directions: applying pulled pages, and
 * inserting rows whose change triggers queue them for sending. Both benchmarks build the schema
 * once, then open a new account database for each iteration with the timer paused, so the database
 * work is timed without the setup. The pull input is generated as JSON text and run through the
 * reply reader, which gives the apply step parsed pages.
 */
#include "core/db_open.h"
#include "startup/startup.h"
#include "support/temp_dir.h"
#include "sync/cloud_apply.h"
#include "sync/cloud_push.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

namespace {

constexpr char const* KEY = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Ten pulled pages of 1,000 contacts each, as the reply reader gives them.
std::vector<tovelin::sync::PullResp> pulled_pages()
{
    std::vector<tovelin::sync::PullResp> pages;
    for (int p = 0; p < 10; ++p) {
        std::string body = R"({"changes":[)";
        for (int i = 0; i < 1000; ++i) {
            // Ids run on across pages, so no record repeats: page 3, item 5 gets id 3005, and 3005
            // % 7 puts it in workspace w2.
            auto id = p * 1000 + i;
            body += fmt::format(
                R"({}{{"collection":"contacts","id":"c{}","deleted":false,"updatedAt":1700000000000,)"
                R"("payload":{{"id":"c{}","workspace_id":"w{}","name":"Contact {}","email":"c{}@x.test","updated_at":1700000000}}}})",
                i ? "," : "", id, id, id % 7, id, id);
        }
        // The cursor counts the records given so far: 1000 after the first page and 10000 after
        // the tenth, which alone says hasMore is false.
        body += fmt::format(R"(],"cursor":{},"hasMore":{}}})", (p + 1) * 1000, p < 9 ? "true" : "false");
        pages.push_back(*tovelin::sync::read_pull_reply(body));
    }
    return pages;
}

// Applying 10,000 pulled records in pages of 1,000, each page in one transaction.
void BM_ApplyTenThousandPulledRecords(benchmark::State& state)
{
    tovelin::Schema schema;
    tovelin::startup::add_all_schema_steps(schema);
    // Built once, outside the loop, so generating and parsing the JSON stays out of the measured
    // time.
    auto pages = pulled_pages();
    for (auto _ : state) {
        state.PauseTiming();
        // Declared before the connection, so it is destroyed after it and the directory outlives
        // the open database.
        tovelin::testing::TempDir dir;
        auto connection = tovelin::open_account_db(schema, dir.path(), "bench", KEY);
        if (!connection) {
            // SkipWithError does not leave the loop by itself, so the return has to follow it.
            state.SkipWithError(connection.error().c_str());
            return;
        }
        state.ResumeTiming();
        for (auto const& page : pages)
            benchmark::DoNotOptimize(tovelin::sync::apply_page(*connection, page));
    }
}
BENCHMARK(BM_ApplyTenThousandPulledRecords)->Unit(benchmark::kMillisecond);

// Queueing 10,000 local changes through the change triggers, in one transaction.
void BM_QueueTenThousandLocalChanges(benchmark::State& state)
{
    tovelin::Schema schema;
    tovelin::startup::add_all_schema_steps(schema);
    for (auto _ : state) {
        state.PauseTiming();
        tovelin::testing::TempDir dir;
        auto connection = tovelin::open_account_db(schema, dir.path(), "bench", KEY);
        if (!connection) {
            state.SkipWithError(connection.error().c_str());
            return;
        }
        state.ResumeTiming();
        (void)connection->exec("BEGIN; WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 10000) "
                               "INSERT INTO tags (id, user_id, name) SELECT 't' || i, 'local', 'Tag ' || i FROM k; COMMIT;");
    }
}
BENCHMARK(BM_QueueTenThousandLocalChanges)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
