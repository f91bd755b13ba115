// Upload and download throughput of a 200 MB file against the stand-in's storage service on
// loopback, beside `curl` moving the same bytes to and from the same addresses, with the resident
// memory of this process before and after (a streamed transfer keeps it flat). Then small uploads
// per second once the stand-in's index holds 2,000 files, through the program's upload and through
// a bare HTTP client making the same two requests (record, then bytes).
//
//   bench_files_transfer --benchmark_counters_tabular=true
#include "support/build_paths.h"
#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "files/files.h"
#include "files/files_module.h"
#include "files/files_request.h"
#include "files/files_transfer.h"
#include "headless/headless_shell.h"
#include "support/app_teardown.h"
#include "support/sync_object.h"
#include "support/temp_dir.h"
#include "sync/child_process.h"
#include "sync/sync_api.h"
#include "sync/sync_session.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Decimal megabytes: 200,000,000 bytes, or about 190.7 MiB.
constexpr std::uint64_t SIZE = 200ull * 1000 * 1000;

double rss_mib()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        // The kernel gives the figure in kB. Cutting the six characters of the label leaves the
        // number, and stod skips the blanks before it and stops at the unit: 51200 kB becomes 50
        // MiB.
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}

// The stand-in (not in test mode: requests are not recorded), one verified account signed in, and
// an App with the files subsystem pointed at it.
// The transfers measured here open no tabs.
class NoTabs final : public tovelin::files::CopyTabs {
public:
    // Fails on purpose, so a transfer that did try to open a tab would get an error instead of
    // passing unnoticed.
    tovelin::Result<void> open_copy(std::string const&, fs::path const&) override { return tovelin::fail("no tabs here"); }
};

// Holds the child process, the App and the signed-in account that the benchmarks share. The
// constructor returns at the first step that fails and leaves m_root empty, which is what ready()
// tests; the accessors that use the App are meant for after that test.
class Setup {
public:
    Setup()
        : m_process({ tovelin::testing::built_path(TOVELIN_SERVICE_PROGRAM), "--data", m_folder.path().string() }, {}, m_folder / "stderr.txt")
    {
        // A line on the child's output is the sign that it is up; its address file is read only
        // after that. Twenty seconds without one leaves the set-up not ready.
        if (!m_process.read_line(std::chrono::seconds(20)))
            return;
        std::ifstream in(m_folder / "address");
        std::getline(in, m_base);
        ::setenv(tovelin::sync::API_BASE_ENV, m_base.c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_data / "cache").c_str(), 1);
        // Made after the two environment variables are set, so nothing in the App can read an
        // earlier value of them.
        m_app = std::make_unique<tovelin::App>(m_shell, m_data.path(), 2);
        tovelin::files::register_module(m_app->commands());
        auto connection = tovelin::sql::Connection::open_memory();
        if (!connection || !tovelin::init_all_tables(m_app->schema(), *connection))
            return;
        m_app->states().manage(std::make_unique<tovelin::DbState>(std::move(*connection)), "DbState");
        m_app->states().manage(std::make_unique<tovelin::sync::SyncSession>(), "SyncSession");
        tovelin::testing::add_sync(*m_app);
        m_app->states().manage(std::make_unique<tovelin::files::Files>(*m_app, m_tabs), "Files");
        // Has to follow the SyncSession's registration above, because sign_up stores the new
        // session in it.
        m_token = sign_up();
        if (m_token.empty())
            return;
        auto root = tovelin::files::req(*m_app, "POST", "/v1/cfm/folders/ensure-root", Json { { "workspaceId", "w" }, { "name", "Bench" } }, m_token);
        // On failure m_root stays empty and the benchmarks skip themselves.
        if (root)
            m_root = (*root)["folder"]["id"];
        m_source = m_data / "source.bin";
        std::ofstream out(m_source, std::ios::binary);
        std::string block(1 << 20, 'x');
        // The last block is cut to what is left: 190 whole blocks of 1 MiB make 199,229,440 bytes,
        // and the 191st writes the remaining 770,560.
        for (std::uint64_t written = 0; written < SIZE; written += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), SIZE - written)));
    }
    ~Setup()
    {
        // There is no App if the child never reported in. Otherwise its work is stopped here,
        // while the shell and the child process still exist.
        if (m_app)
            tovelin::testing::stop_app_work(*m_app, m_shell);
        ::unsetenv(tovelin::sync::API_BASE_ENV);
    }

    [[nodiscard]] bool ready() const { return !m_root.empty(); }
    tovelin::App& app() { return *m_app; }
    std::string const& token() const { return m_token; }
    std::string const& root() const { return m_root; }
    fs::path const& source() const { return m_source; }
    fs::path target() const { return m_data / "target"; }

    // A new record and its upload address.
    std::string upload_address(std::string& file_id)
    {
        // The size is declared here, before any bytes are sent, so the address suits the file at
        // source(). On failure the result is empty and file_id is left as it was.
        auto made = tovelin::files::req(*m_app, "POST", "/v1/cfm/files",
                                        Json { { "contentType", "application/octet-stream" }, { "folderId", m_root }, { "name", "curl.bin" }, { "size", SIZE },
                                               { "workspaceId", "w" } },
                                        m_token);
        if (!made)
            return {};
        file_id = (*made)["file"]["id"];
        return (*made)["uploadUrl"];
    }
    // The two requests of an upload made by a bare client: the record, then its bytes.
    bool plain_upload(std::string const& name, std::string const& content)
    {
        // A new client for each call, so connecting is part of the time BM_PlainSmallUploads
        // measures.
        httplib::Client http(m_base);
        http.set_tcp_nodelay(true); // as the program's client does
        httplib::Headers headers { { "X-Session-Token", m_token } };
        auto made = http.Post("/v1/cfm/files", headers,
                              Json { { "folderId", m_root }, { "name", name }, { "size", content.size() }, { "workspaceId", "w" } }.dump(), "application/json");
        if (!made || made->status != 200)
            return false;
        auto address = Json::parse(made->body)["uploadUrl"].get<std::string>();
        // The client already knows the host and wants only a path, so the address is cut from
        // "/storage/" onwards; it must contain that part.
        auto put = http.Put(address.substr(address.find("/storage/")), content, "application/octet-stream");
        return put && put->status == 200;
    }
    // Fills the index up to `count` files (once).
    bool fill_index(int count)
    {
        std::string const content(1024, 'f');
        // m_filled outlives the call, so a second benchmark asking for the same count uploads
        // nothing. After a failure the next call goes on from the file that failed.
        for (; m_filled < count; ++m_filled) {
            if (!plain_upload("fill-" + std::to_string(m_filled) + ".bin", content))
                return false;
        }
        return true;
    }
    fs::path small_source()
    {
        auto path = m_data / "small.bin";
        // Written on the first call only. The temporary stream closes at the end of its statement,
        // so the file is complete before its path is returned.
        if (!fs::exists(path))
            std::ofstream(path, std::ios::binary) << std::string(1024, 's');
        return path;
    }

    std::string download_address(std::string const& file_id)
    {
        // An empty string stands for a failed request.
        auto answer = tovelin::files::req(*m_app, "GET", "/v1/cfm/files/" + file_id + "/download", std::nullopt, m_token);
        return answer ? (*answer)["downloadUrl"].get<std::string>() : std::string();
    }

private:
    // Walks the account service's flows in order: register, verify the address with the code, log
    // in. Each step needs the flow id from an earlier answer. Returns the session token, or an
    // empty string when a checked step fails.
    std::string sign_up()
    {
        httplib::Client http(m_base);
        http.set_read_timeout(60);
        std::string const email = "bench-files@x.test";
        std::string const password = "a long enough password";
        auto flow = http.Get("/self-service/registration/api");
        if (!flow)
            return {};
        Json registration { { "method", "password" }, { "password", password }, { "traits", { { "email", email } } } };
        auto registered = http.Post(("/self-service/registration?flow=" + Json::parse(flow->body)["id"].get<std::string>()).c_str(), registration.dump(),
                                    "application/json");
        if (!registered || registered->status != 200)
            return {};
        std::ifstream codes(m_folder / "verification-codes.txt");
        std::string address;
        std::string code;
        codes >> address >> code;
        auto verification = Json::parse(registered->body)["continue_with"][0]["flow"]["id"].get<std::string>();
        http.Post(("/self-service/verification?flow=" + verification).c_str(), Json { { "method", "code" }, { "code", code } }.dump(), "application/json");
        auto login_flow = Json::parse(http.Get("/self-service/login/api")->body)["id"].get<std::string>();
        auto login = http.Post(("/self-service/login?flow=" + login_flow).c_str(),
                               Json { { "method", "password" }, { "identifier", email }, { "password", password } }.dump(), "application/json");
        if (!login || login->status != 200)
            return {};
        // The same token goes into the App's session and back to the caller, so the program's
        // uploads and the bare client act as one account.
        auto token = Json::parse(login->body)["session_token"].get<std::string>();
        (void)m_app->state<tovelin::sync::SyncSession>().replace(tovelin::sync::SessionData { token, "acct", email });
        return token;
    }

    // The order of the members matters. The child is started with a path inside m_folder, so the
    // folder comes first; the App comes after the shell, tabs and child, and is therefore
    // destroyed before them.
    tovelin::testing::TempDir m_folder;
    tovelin::testing::TempDir m_data;
    tovelin::testing::ChildProcess m_process;
    NoTabs m_tabs;
    tovelin::headless::HeadlessShell m_shell;
    std::unique_ptr<tovelin::App> m_app;
    std::string m_base;
    std::string m_token;
    std::string m_root;
    fs::path m_source;
    int m_filled { 0 };
};

Setup& setup()
{
    static Setup instance;
    return instance;
}

void report(benchmark::State& state, double before_mib)
{
    // Three iterations, for example, count as 600,000,000 bytes, from which the library works out
    // the rate.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
    state.counters["rss_growth_mib"] = rss_mib() - before_mib;
}

void BM_Upload(benchmark::State& state)
{
    auto& s = setup();
    if (!s.ready()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    // Read after the set-up, so that its memory does not count as growth.
    auto before = rss_mib();
    for (auto _ : state) {
        auto record = tovelin::files::upload_path(s.app(), s.token(), "w", s.root(), s.source(), "bench.bin", std::string("bench"));
        if (!record)
            state.SkipWithError(record.error().c_str());
    }
    report(state, before);
}

void BM_Download(benchmark::State& state)
{
    auto& s = setup();
    if (!s.ready()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    // One upload outside the timed loop supplies the file that every iteration downloads.
    auto record = tovelin::files::upload_path(s.app(), s.token(), "w", s.root(), s.source(), "down.bin", std::nullopt);
    if (!record) {
        state.SkipWithError(record.error().c_str());
        return;
    }
    auto before = rss_mib();
    for (auto _ : state) {
        // Each iteration writes to the same target path, so from the second one on a file is
        // already there.
        auto done = tovelin::files::download_to(s.app(), s.token(), (*record)["id"], s.target(), tovelin::files::Place::Replace);
        if (!done)
            state.SkipWithError(done.error().c_str());
    }
    report(state, before);
}

// The same transfers by curl, timed around the program alone.
void BM_CurlUpload(benchmark::State& state)
{
    auto& s = setup();
    if (!s.ready()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    for (auto _ : state) {
        // Making the record is left out of the time, so this covers the shell, curl and the bytes.
        // BM_Upload has the record request inside its time.
        state.PauseTiming();
        std::string file_id;
        auto url = s.upload_address(file_id);
        state.ResumeTiming();
        // -T sends the file as a PUT and -f turns an HTTP error into a non-zero exit code, which
        // the check below relies on. The single quotes keep the shell from acting on characters
        // such as & in the address.
        auto command = "curl -sf -o /dev/null -T '" + s.source().string() + "' '" + url + "'";
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("curl failed");
    }
    // No memory counter here: the transfer happens in another process.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
}

void BM_CurlDownload(benchmark::State& state)
{
    auto& s = setup();
    if (!s.ready()) {
        state.SkipWithError("the stand-in did not start");
        return;
    }
    std::string file_id;
    auto url = s.upload_address(file_id);
    auto command = "curl -sf -o /dev/null -T '" + s.source().string() + "' '" + url + "'";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("curl upload failed");
        return;
    }
    // Asked for once, outside the loop; all iterations fetch from this one address.
    auto address = s.download_address(file_id);
    for (auto _ : state) {
        auto get = "curl -sf -o '" + s.target().string() + "' '" + address + "'";
        if (std::system(get.c_str()) != 0)
            state.SkipWithError("curl failed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * SIZE));
}

constexpr int INDEXED_FILES = 2000;

// One 1 KiB upload through the program (record, bytes, answer read back) with the stand-in's
// index at 2,000 files or more.
void BM_SmallUploads(benchmark::State& state)
{
    auto& s = setup();
    // The order of the test matters: fill_index needs the address and token of a finished set-up,
    // so it runs only when ready() holds. Filling happens before the timed loop.
    if (!s.ready() || !s.fill_index(INDEXED_FILES)) {
        state.SkipWithError("the stand-in did not start or fill");
        return;
    }
    auto source = s.small_source();
    for (auto _ : state) {
        auto record = tovelin::files::upload_path(s.app(), s.token(), "w", s.root(), source, "small.bin", std::nullopt);
        if (!record)
            state.SkipWithError(record.error().c_str());
    }
    state.SetItemsProcessed(state.iterations());
}

// The same two requests from a bare HTTP client.
void BM_PlainSmallUploads(benchmark::State& state)
{
    auto& s = setup();
    if (!s.ready() || !s.fill_index(INDEXED_FILES)) {
        state.SkipWithError("the stand-in did not start or fill");
        return;
    }
    // The same 1,024 bytes that small_source() writes to its file, so both small-upload rows send
    // equal content.
    std::string const content(1024, 's');
    for (auto _ : state) {
        if (!s.plain_upload("plain.bin", content))
            state.SkipWithError("upload failed");
    }
    state.SetItemsProcessed(state.iterations());
}

// Wall-clock time is used because much of the work is waiting, or is done by another process such
// as curl, and this thread's CPU time would miss it. The fixed count keeps each of these rows to
// three timed transfers, 600 MB.
BENCHMARK(BM_Upload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlUpload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SmallUploads)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();
BENCHMARK(BM_PlainSmallUploads)->Unit(benchmark::kMillisecond)->Iterations(200)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
