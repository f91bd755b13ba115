// A reply that trickles in (a byte a second of an announced gigabyte) holds only its own step of
// the sync round: the steps after it run, later rounds run, and the step starts again once it ends.
#include "sync/cloud_round_fixture.h"

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    // The product API on loopback: the pull answers a gigabyte a byte at a time until released,
    // the memberships and the inbox answer empty lists, the rest is not found. Counts each path.
    class TricklingApi {
    public:
        TricklingApi()
        {
            m_server.Get("/v1/sync/pull", [this](httplib::Request const& request, httplib::Response& response) {
                note(request.path);
                if (m_released) {
                    response.set_content(Json { { "changes", Json::array() }, { "cursor", 0 }, { "hasMore", false } }.dump(), "application/json");
                    return;
                }
                set_open(true);
                response.set_content_provider(std::size_t { 1 } << 30, "application/json",
                    [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                        if (!sink.write("{", 1))
                            return false;
                        std::unique_lock lock(m_mutex);
                        // A byte a second, or the end of the transfer once released.
                        return !m_changed.wait_for(lock, std::chrono::seconds(1), [this] { return m_released.load(); });
                    },
                    [this](bool) { set_open(false); });
            });
            auto answer = [this](Json body) {
                return [this, body](httplib::Request const& request, httplib::Response& response) {
                    note(request.path);
                    response.set_content(body.dump(), "application/json");
                };
            };
            m_server.Get("/v1/teams/memberships", answer(Json { { "memberships", Json::array() } }));
            m_server.Get("/v1/mail/inbox", answer(Json { { "emails", Json::array() } }));
            m_server.set_error_handler([this](httplib::Request const& request, httplib::Response&) { note(request.path); });
            auto other = [this](httplib::Request const& request, httplib::Response& response) {
                note(request.path);
                response.status = 404;
                response.set_content(R"({"error":"not_found"})", "application/json");
            };
            m_server.Get(".*", other);
            m_server.Post(".*", other);
            m_port = m_server.bind_to_any_port("127.0.0.1");
            m_thread = std::jthread([this] { m_server.listen_after_bind(); });
        }
        ~TricklingApi()
        {
            release();
            m_server.stop();
        }

        [[nodiscard]] std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }
        [[nodiscard]] std::size_t count(std::string const& path)
        {
            std::lock_guard lock(m_mutex);
            return m_counts[path];
        }
        [[nodiscard]] bool pull_open()
        {
            std::lock_guard lock(m_mutex);
            return m_open;
        }
        // Waits (at most `limit` of real time) until the pull's transfer is open or closed as asked.
        [[nodiscard]] bool wait_open(bool open, std::chrono::seconds limit = 20s)
        {
            std::unique_lock lock(m_mutex);
            return m_changed.wait_for(lock, limit, [&] { return m_open == open; });
        }
        void release()
        {
            std::lock_guard lock(m_mutex);
            m_released = true;
            m_changed.notify_all();
        }

    private:
        void note(std::string const& path)
        {
            std::lock_guard lock(m_mutex);
            ++m_counts[path];
        }
        void set_open(bool open)
        {
            std::lock_guard lock(m_mutex);
            m_open = open;
            m_changed.notify_all();
        }

        std::mutex m_mutex; // guards m_counts and m_open
        std::condition_variable m_changed;
        std::map<std::string, std::size_t> m_counts;
        bool m_open { false };
        std::atomic<bool> m_released { false };
        httplib::Server m_server;
        int m_port { 0 };
        std::jthread m_thread; // joined before m_server goes
    };

    class CloudCycleStall : public CloudRoundFixture {
    protected:
        void SetUp() override
        {
            CloudRoundFixture::SetUp();
            ::setenv(sync::API_BASE_ENV, api.base().c_str(), 1);
            ::setenv(sync::IDENTITY_BASE_ENV, api.base().c_str(), 1);
        }
        void TearDown() override
        {
            api.release();
            CloudRoundFixture::TearDown(); // stops the loop while the API still answers
        }

        TricklingApi api;
    };

    TEST_F(CloudCycleStall, ATricklingPullHoldsNeitherTheStepsAfterItNorTheNextRounds)
    {
        sync::spawn_sync_loop(app());
        install->clock.advance(8s);
        ASSERT_TRUE(app().scheduler().wait_idle());
        ASSERT_TRUE(api.wait_open(true)) << "the pull's reply began to trickle";

        // The round's patience with one step runs out on the App's clock.
        install->clock.advance(20s);
        ASSERT_TRUE(sync::testing::wait_wakeups(app(), 1));
        EXPECT_TRUE(api.pull_open()) << "the pull is still trickling";
        EXPECT_EQ(api.count("/v1/mail/inbox"), 1u) << "the last step of the round ran";
        EXPECT_TRUE(logged("sync: pull is still running after 20s - the round goes on without it"));

        // The next round runs its other steps and leaves the running pull alone.
        auto memberships = api.count("/v1/teams/memberships");
        ASSERT_TRUE(install->next_wakeup());
        EXPECT_TRUE(api.pull_open());
        EXPECT_EQ(api.count("/v1/sync/pull"), 1u);
        EXPECT_GT(api.count("/v1/teams/memberships"), memberships) << "the member block ran again";
        EXPECT_TRUE(logged("sync: pull still runs from an earlier round - not started again"));

        // Once the trickle ends the pull is a step of the rounds again.
        api.release();
        ASSERT_TRUE(api.wait_open(false));
        ASSERT_TRUE(install->shell.run_until([&] { return logged("sync: pull ended after its round had gone on"); }, 20s));
        ASSERT_TRUE(install->next_wakeup());
        EXPECT_EQ(api.count("/v1/sync/pull"), 2u);
    }

} // namespace
} // namespace tovelin::testing
