/*
 * Gives sync benches a running service and an App signed in to it. StandIn starts the service as a
 * child process and learns its base address, then creates accounts over HTTP. SignedIn points the
 * sync code at that address through environment variables, builds the App with its states, and
 * signs in through the ordinary command. sign_in_new_account chains these steps and turns a
 * failure at one of them into a skipped benchmark. The StandIn has to outlive each SignedIn made
 * from it, since the App talks to that process.
 */
#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/db_open.h"
#include "headless/headless_shell.h"
#include "startup/startup.h"
#include "support/app_teardown.h"
#include "support/build_paths.h"
#include "support/command_call.h"
#include "support/startup_objects.h"
#include "support/sync_object.h"
#include "support/temp_dir.h"
#include "support/view_objects.h"
#include "sync/child_process.h"
#include "sync/sync_api.h"
#include "sync/sync_session.h"
#include "vault/db_key.h"

#include <benchmark/benchmark.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

// The stand-in and a signed-in App, as the sync benches use them.
namespace tovelin::bench {

using Json = nlohmann::json;

inline constexpr char const* SYNC_BENCH_KEY = "6a5b4c3d2e1f00112233445566778899aabbccddeeff00112233445566778899";

// The stand-in service in test mode on a free loopback port, started as the sync tests start it.
class StandIn {
public:
    StandIn()
        : m_process({ tovelin::testing::built_path(TOVELIN_SERVICE_PROGRAM), "--data", m_folder.path().string(), "--test-mode" }, {}, m_folder / "stderr.txt")
    {
        // The line the child prints is the signal that its address file can be read. If none comes
        // within 20 seconds, m_base stays empty, and sign_in_new_account takes that as a failed
        // start.
        if (!m_process.read_line(std::chrono::seconds(20)))
            return;
        std::ifstream in(m_folder / "address");
        std::getline(in, m_base);
    }

    [[nodiscard]] std::string const& base() const { return m_base; }

    [[nodiscard]] httplib::Client client() const
    {
        httplib::Client client(m_base);
        // The stand-in hashes passwords, which takes seconds on a loaded machine.
        client.set_connection_timeout(30);
        client.set_read_timeout(60);
        return client;
    }

    // Forgets the recorded requests, so they do not pile up across iterations.
    bool reset() const
    {
        // An httplib result is empty when no reply arrived, so it is tested before the status is
        // read. The answer is false for a lost connection as well as for a status other than 200.
        auto answer = client().Post("/__test/reset", "{}", "application/json");
        return answer && answer->status == 200;
    }

    // A verified account made through the stand-in's own registration and verification flows.
    tovelin::Result<void> create_verified_account(std::string const& email, std::string const& password) const
    {
        auto http = client();
        // Three requests that depend on each other: the first reply's id names the registration
        // flow, the registration reply carries the id of the verification flow in its first
        // continue_with entry, and the code sent to that flow comes from the file read by
        // code_for.
        auto flow = http.Get("/self-service/registration/api");
        if (!flow || flow->status != 200)
            return tovelin::fail(std::string("no registration flow"));
        Json registration { { "method", "password" }, { "password", password }, { "traits", { { "email", email } } } };
        auto registered = http.Post(("/self-service/registration?flow=" + Json::parse(flow->body)["id"].get<std::string>()).c_str(),
                                    registration.dump(), "application/json");
        if (!registered || registered->status != 200)
            return tovelin::fail("registration failed: " + (registered ? registered->body : std::string("no reply")));
        auto verification = Json::parse(registered->body)["continue_with"][0]["flow"]["id"].get<std::string>();
        // The code is looked up only now, after the registration has been answered, because
        // code_for reads the file once and does not wait for an entry to appear.
        Json check { { "method", "code" }, { "code", code_for(email) } };
        auto verified = http.Post(("/self-service/verification?flow=" + verification).c_str(), check.dump(), "application/json");
        if (!verified || Json::parse(verified->body, nullptr, false).value("state", "") != "passed_challenge")
            return tovelin::fail(std::string("verification failed"));
        return {};
    }

private:
    // The latest code the stand-in "mailed" to this address.
    [[nodiscard]] std::string code_for(std::string const& email) const
    {
        std::ifstream in(m_folder / "verification-codes.txt");
        std::string address;
        std::string code;
        std::string found;
        while (in >> address >> code) {
            // No break here, so a later entry replaces an earlier one: with "a 1", "b 2", "a 3" in
            // the file, address a gets 3. An address that is not listed gives an empty string.
            if (address == email)
                found = code;
        }
        return found;
    }

    // The order of these members matters: the process is started with paths inside the folder, so
    // the folder has to be constructed first, and it is destroyed only after the process object.
    tovelin::testing::TempDir m_folder;
    tovelin::testing::ChildProcess m_process;
    std::string m_base;
};

// The program's App on the headless shell, signed in to an account of the stand-in: the account's
// own keyed database with the full schema, and a session token.
class SignedIn {
public:
    // The variables belong to the whole process and the destructor unsets them, so two SignedIn
    // objects must not overlap in time: the later one would redirect the earlier, and the first to
    // go would clear both.
    SignedIn(StandIn const& service, std::string const& email, std::string const& password)
    {
        ::setenv(tovelin::sync::API_BASE_ENV, service.base().c_str(), 1);
        ::setenv(tovelin::sync::IDENTITY_BASE_ENV, service.base().c_str(), 1);
        m_app = std::make_unique<tovelin::App>(m_shell, m_data.path(), 2);
        tovelin::testing::add_startup_objects(*m_app);
        tovelin::startup::register_all(*m_app);
        auto connection = tovelin::sql::Connection::open_memory();
        if (!connection || !tovelin::init_all_tables(m_app->schema(), *connection)) {
            // Errors are stored rather than thrown, so the object counts as constructed and its
            // destructor still stops the App and clears the variables. Callers have to check
            // error() before using anything else.
            m_error = "cannot open the signed-out database";
            return;
        }
        // The states are put in place before sync_sign_in is called below, as the command runs
        // against this App. The database handed over here is the in-memory one for the signed-out
        // App.
        m_app->states().manage(std::make_unique<tovelin::vault::DbKeyState>(tovelin::vault::DbKeyState { std::string(SYNC_BENCH_KEY) }), "DbKeyState");
        m_app->states().manage(std::make_unique<tovelin::DbState>(std::move(*connection)), "DbState");
        tovelin::testing::add_sync(*m_app);
        tovelin::testing::add_tabs_and_workspaces(*m_app);
        m_app->states().manage(std::make_unique<tovelin::sync::SyncSession>(), "SyncSession");
        auto signed_in = call("sync_sign_in", { { "email", email }, { "password", password }, { "remember", false } });
        if (!signed_in)
            m_error = "sign-in failed: " + signed_in.error();
    }

    ~SignedIn()
    {
        // Work is stopped while the App, the shell and the data directory all still exist; the
        // members are destroyed only after this body ends.
        if (m_app)
            tovelin::testing::stop_app_work(*m_app, m_shell);
        ::unsetenv(tovelin::sync::API_BASE_ENV);
        ::unsetenv(tovelin::sync::IDENTITY_BASE_ENV);
    }

    [[nodiscard]] std::string const& error() const { return m_error; }
    tovelin::App& app() { return *m_app; }
    // Looked up in the App on each call. After an early return from the constructor there is no
    // DbState or SyncSession to find, so this and session() need an empty error() first.
    tovelin::DbState& db() { return m_app->state<tovelin::DbState>(); }
    tovelin::sync::SyncSession& session() { return m_app->state<tovelin::sync::SyncSession>(); }

    tovelin::Result<void> exec(std::string const& sql)
    {
        // The guard holds the database lock until the statement has finished, so other users of
        // the same handle wait for it. Failing to get the lock is returned as an error, like a
        // failing statement.
        auto guard = db().db.lock_or_error();
        if (!guard)
            return tovelin::fail(guard.error());
        return guard->connection().exec(sql);
    }
    tovelin::Result<std::int64_t> outbox_size()
    {
        auto guard = db().db.lock_or_error();
        if (!guard)
            return tovelin::fail(guard.error());
        auto value = guard->connection().query_i64("SELECT count(*) FROM sync_outbox");
        if (!value)
            return tovelin::fail(value.error());
        // Two layers are unwrapped: a failed query has already returned as an error, and a query
        // without a value gives -1, which cannot be confused with an empty outbox, counted as 0.
        return value->value_or(-1);
    }

private:
    // One command through the dispatcher, answered within 60 s.
    tovelin::Result<Json> call(std::string const& command, Json const& args)
    {
        return tovelin::testing::call_command(*m_app, m_shell, command, args, std::chrono::seconds(60));
    }

    // Members are destroyed in reverse order: the App goes first, then the shell it holds on to,
    // then the directory its data path points to.
    tovelin::testing::TempDir m_data;
    tovelin::headless::HeadlessShell m_shell;
    std::unique_ptr<tovelin::App> m_app;
    std::string m_error;
};

// A new account of `service` and an App signed in to it; none once the bench has been told why not.
inline std::unique_ptr<SignedIn> sign_in_new_account(benchmark::State& state, StandIn const& service, std::string const& email, std::string const& password)
{
    // Checked first, since without an address neither the account requests nor the sign-in could
    // reach the service.
    if (service.base().empty()) {
        state.SkipWithError("the stand-in did not start");
        return nullptr;
    }
    if (auto made = service.create_verified_account(email, password); !made) {
        state.SkipWithError(made.error().c_str());
        return nullptr;
    }
    auto signed_in = std::make_unique<SignedIn>(service, email, password);
    // Returning here also destroys the half-built App through its destructor. The benchmark is
    // already marked as skipped, so a caller that gets null only has to return.
    if (!signed_in->error().empty()) {
        state.SkipWithError(signed_in->error().c_str());
        return nullptr;
    }
    return signed_in;
}

} // namespace tovelin::bench
