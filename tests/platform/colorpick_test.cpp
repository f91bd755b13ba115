/*
 * Drives the screen colour picker through fake samplers and a headless shell, so that a test
 * decides when and how the user answers. pick_native gets a sampler from the App's factory, and
 * the fake parks the completion callback in a shared FakeSamplers record. answer() later hands an
 * Outcome to the oldest parked callback, and the tests read the result from the clipboard, the
 * tab's scripts and the PICK log lines. The shell is run until idle after a pick, before its
 * sampler is answered.
 */
#include "core/app.h"
#include "core/debug_log.h"
#include "platform/colorpick.h"

#include "headless/headless_shell.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "support/startup_objects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

namespace tovelin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using testing::log_lines;

TEST(ColorpickConversion, ClampsScalesAndRoundsHalfAwayFromZero)
{
    struct Case {
        double r, g, b;
        char const* expected;
    };
    // Each channel is clamped to 0..1, multiplied by 255 and rounded. 0.5 gives 127.5, then 128,
    // which is 80 in hex; 0.4999 / 255 drops to 00, while 254.5 / 255 goes up to FF.
    Case const cases[] = {
        { 0.5, 0.0, 1.2, "#8000FF" },                     // 127.5 rounds up; 1.2 is clamped
        { 1.0, 1.0, 1.0, "#FFFFFF" },
        { -0.3, 0.0, 0.0, "#000000" },                    // extended-range colours clamp at 0
        { 30.0 / 255, 144.0 / 255, 1.0, "#1E90FF" },
        { 0.4999 / 255, 254.5 / 255, 0.0, "#00FF00" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.expected);
        EXPECT_EQ(platform::colorpick::to_hex_color(test.r, test.g, test.b), test.expected);
    }
    // Dashes in a tab id turn into underscores behind the prefix. An id without dashes such as t1
    // becomes tabwv_t1, the view made in SetUp.
    EXPECT_EQ(platform::colorpick::tab_view_label("3f2a-11-b"), "tabwv_3f2a_11_b");
}

// A sampler that stays on screen until the test answers for the user.
struct FakeSamplers {
    std::vector<std::function<void(platform::colorpick::Outcome)>> showing;
    int made { 0 };
};

class FakeSampler final : public platform::colorpick::Sampler {
public:
    explicit FakeSampler(FakeSamplers& all)
        : m_all(all)
    {
    }
    // Stores the callback and returns, which leaves the pick pending until answer() runs it.
    void show(std::function<void(platform::colorpick::Outcome)> done) override { m_all.showing.push_back(std::move(done)); }

private:
    FakeSamplers& m_all;
};

class ColorpickTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // PICK lines left by an earlier test would otherwise show up in the exact log comparisons.
        debug::testing::reset();
        // The factory has to be in place before the first pick. It counts its own calls, so a
        // refused pick leaves made unchanged.
        platform::colorpick::set_sampler_factory(app, [this] {
            ++samplers.made;
            return std::make_unique<FakeSampler>(samplers);
        });
        ASSERT_TRUE(shell.create_window(shell::WindowSpec { .label = "ws_1", .title = "Acme" }));
        shell::WebViewSpec tab;
        tab.label = "tabwv_t1";
        tab.window = "ws_1";
        tab.kind = shell::ViewKind::Tab;
        tab.url = "https://example.com";
        ASSERT_TRUE(shell.create_webview(tab));
    }
    void TearDown() override
    {
        // Close whatever a test left on screen while the App is still there.
        while (!samplers.showing.empty())
            answer(platform::colorpick::Outcome {});
    }

    void answer(platform::colorpick::Outcome outcome)
    {
        ASSERT_FALSE(samplers.showing.empty());
        // The callback is taken off the list before it runs, so the list is already correct if the
        // callback leads to another pick.
        auto done = std::move(samplers.showing.front());
        samplers.showing.erase(samplers.showing.begin());
        done(std::move(outcome));
    }

    static platform::colorpick::Outcome picked(double r, double g, double b)
    {
        return platform::colorpick::Outcome { platform::colorpick::Outcome::Kind::Picked, r, g, b, {} };
    }

    testing::TempDir dir;
    headless::HeadlessShell shell;
    App app { shell, dir.path(), 1 };
    ::tovelin::testing::WithStartupObjects objects { app };
    FakeSamplers samplers;
};

TEST_F(ColorpickTest, OneSamplerAtATimeAndThePickReachesClipboardAndPage)
{
    platform::colorpick::pick_native(app, "t1");
    // This request arrives while the first still holds the slot. It is dropped with a log line,
    // not queued for later.
    platform::colorpick::pick_native(app, "t1");
    shell.run_until_idle();
    EXPECT_EQ(samplers.made, 1);
    EXPECT_THAT(log_lines("PICK"), ElementsAre("PICK t1: sampler already showing"));

    answer(picked(0.5, 0.0, 1.2));
    EXPECT_EQ(shell.clipboard_text(), "#8000FF");
    EXPECT_THAT(shell.scripts_for("tabwv_t1"), ElementsAre(R"(window.__tvctxPicked&&window.__tvctxPicked("#8000FF"))"));
    EXPECT_EQ(log_lines("PICK").back(), "PICK t1: #8000FF copied=true");

    platform::colorpick::pick_native(app, "t1");
    shell.run_until_idle();
    EXPECT_EQ(samplers.made, 2) << "a finished pick frees the slot";
}

TEST_F(ColorpickTest, CancelAndNoSamplerLeaveClipboardAndPageAlone)
{
    ASSERT_TRUE(shell.set_clipboard_text("before"));
    platform::colorpick::pick_native(app, "t1");
    shell.run_until_idle();
    answer(platform::colorpick::Outcome { platform::colorpick::Outcome::Kind::Cancelled, 0, 0, 0, {} });
    platform::colorpick::pick_native(app, "t1");
    shell.run_until_idle();
    answer(platform::colorpick::Outcome { platform::colorpick::Outcome::Kind::Unavailable, 0, 0, 0, "no portal" });

    EXPECT_EQ(shell.clipboard_text(), "before");
    EXPECT_THAT(shell.scripts_for("tabwv_t1"), IsEmpty());
    EXPECT_THAT(log_lines("PICK"), ElementsAre("PICK t1: cancelled", "PICK t1: no screen colour sampler here - no portal"));
}

TEST_F(ColorpickTest, AClosedTabStillGetsTheColourOnTheClipboard)
{
    platform::colorpick::pick_native(app, "t1");
    shell.run_until_idle();
    ASSERT_TRUE(shell.close_webview("tabwv_t1"));
    // With the view closed there is no page to script, but the clipboard write does not depend on
    // the page.
    answer(picked(1, 1, 1));
    EXPECT_EQ(shell.clipboard_text(), "#FFFFFF");
    EXPECT_THAT(shell.scripts(), IsEmpty());
}

TEST_F(ColorpickTest, ASamplerThatAnswersAtOnceStillFreesTheSlot)
{
    // This sampler runs the callback inside show(), before the caller of show() has control back.
    // If the slot were marked busy only after that, it would stay taken and the second pick would
    // make no sampler.
    platform::colorpick::set_sampler_factory(app, [this] {
        ++samplers.made;
        struct Instant final : platform::colorpick::Sampler {
            void show(std::function<void(platform::colorpick::Outcome)> done) override { done(picked(0, 0, 0)); }
        };
        return std::make_unique<Instant>();
    });
    platform::colorpick::pick_native(app, "t1");
    shell.run_until_idle();
    platform::colorpick::pick_native(app, "t1");
    shell.run_until_idle();
    EXPECT_EQ(samplers.made, 2);
    EXPECT_EQ(shell.clipboard_text(), "#000000");
}

TEST_F(ColorpickTest, EachAppHasItsOwnSamplerSlot)
{
    headless::HeadlessShell other_shell;
    App other(other_shell, dir.path(), 1);
    ::tovelin::testing::add_startup_objects(other);
    platform::colorpick::set_sampler_factory(other, [this] {
        ++samplers.made;
        return std::make_unique<FakeSampler>(samplers);
    });
    platform::colorpick::pick_native(app, "t1");
    shell.run_until_idle();
    platform::colorpick::pick_native(other, "t1");
    other_shell.run_until_idle();
    EXPECT_EQ(samplers.made, 2) << "a sampler showing for one App does not block the other";
    EXPECT_THAT(log_lines("PICK"), IsEmpty());
    // Both pending callbacks are answered here because the second App and its shell are locals,
    // already gone by the time TearDown runs.
    answer(platform::colorpick::Outcome {});
    answer(platform::colorpick::Outcome {});
}

} // namespace
} // namespace tovelin
