#include "contacts_fixture.h"

#include "contacts/contacts.h"
#include "contacts/webmail_watch.h"
#include "startup/upward.h"
#include "support/startup_objects.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    namespace mailwatch = contacts::mailwatch;

    constexpr char const* GMAIL = "https://mail.google.com/mail/u/0/#inbox";

    TEST(MailWatchText, RecognisesTheProviderFromTheAddressOnly)
    {
        struct Case {
            std::string url;
            std::optional<mailwatch::MailProvider> provider;
        };
        using P = mailwatch::MailProvider;
        for (auto const& [url, provider] : std::vector<Case> {
                 { GMAIL, P::Gmail },
                 { "HTTPS://MAIL.GOOGLE.COM/mail", P::Gmail },
                 { "http://mail.google.com/mail", std::nullopt },
                 { "https://mail.google.com:443/mail", std::nullopt },
                 { "https://mail.google.com", std::nullopt },
                 { "https://mail.google.com.evil.test/", std::nullopt },
                 { "https://outlook.live.com/mail/0/", P::Outlook },
                 { "https://outlook.office.com:443/mail", P::Outlook },
                 { "https://outlook.office365.com", P::Outlook },
                 { "https://x.outlook.office.com/mail", std::nullopt },
                 { "http://outlook.live.com/", std::nullopt },
                 { "https://example.test/mail.google.com/", std::nullopt },
             })
            EXPECT_EQ(mailwatch::provider_for(url), provider) << url;
    }

    TEST(MailWatchText, ReadsTheCountInParenthesesOfAGmailTitle)
    {
        struct Case {
            std::string title;
            std::optional<std::uint32_t> count;
        };
        for (auto const& [title, count] : std::vector<Case> {
                 { "Inbox (3) - a@gmail.com - Gmail", 3 },
                 { "  Inbox (1,234) - a@x.test - GMAIL  ", 1234 },
                 { "Inbox (1.234) - Gmail", 1234 },
                 { "Inbox (1 234) - Gmail", 1234 },
                 { "Inbox (99+) - Gmail", std::nullopt },
                 { "Inbox (12 new) - Gmail", std::nullopt },
                 { "Inbox () - Gmail", std::nullopt },
                 { "Inbox (abc) - Gmail", std::nullopt },
                 { "Inbox (7) - a@x.test", std::nullopt },
                 { "Inbox - Gmail", std::nullopt },
                 { "Inbox (4 - Gmail", std::nullopt },
                 { "Inbox (4294967295) - Gmail", 4294967295u },
                 { "Inbox (4294967296) - Gmail", std::nullopt },
                 { "Gmail ) (5)", 5 },
             })
            EXPECT_EQ(mailwatch::count_in_title(title), count) << title;
    }

    class MailWatch : public ContactsFixture {
    protected:
        void SetUp() override
        {
            ContactsFixture::SetUp();
            add_startup_objects(*app);
            app->states().manage(std::make_unique<contacts::Contacts>(*app), "Contacts");
        }
        bool title(std::string const& tab, std::string const& text, std::string const& workspace = "w1", std::string const& url = GMAIL)
        {
            auto guard = db().db.lock_or_error();
            return mailwatch::on_title(*app, guard->connection(), workspace, tab, url, text);
        }
        bool focus(std::string const& tab)
        {
            auto guard = db().db.lock_or_error();
            return mailwatch::on_focus(*app, guard->connection(), tab);
        }
        std::string stored(std::string const& tab) { return cell("SELECT COALESCE((SELECT value FROM app_settings WHERE key = 'mail.baseline." + tab + "'), '-')"); }
    };

    TEST_F(MailWatch, FollowsCountAndBaselineThroughTitlesAndFocus)
    {
        struct Step {
            std::string what; // a title, or "focus"
            bool answer;
            Json tabs;        // mail_unread_tabs after the step
            std::string baseline;
        };
        auto none = Json::object();
        std::vector<Step> steps {
            { "Inbox (3) - x@gmail.com - Gmail", false, none, "3" },
            { "Inbox (5) - x@gmail.com - Gmail", true, { { "t1", 2 } }, "3" },
            { "focus", true, none, "5" },
            { "focus", false, none, "5" },
            { "Inbox (4) - x@gmail.com - Gmail", false, none, "4" },
            { "Inbox - x@gmail.com - Gmail", false, none, "4" },
            { "Inbox (1) - x@gmail.com - Gmail", false, none, "1" },
            { "Inbox (2) - x@gmail.com - Gmail", true, { { "t1", 1 } }, "1" },
            { "Inbox (9) - Outlook", false, { { "t1", 1 } }, "1" },
        };
        for (auto const& step : steps) {
            SCOPED_TRACE(step.what);
            EXPECT_EQ(step.what == "focus" ? focus("t1") : title("t1", step.what), step.answer);
            EXPECT_EQ(ok("mail_unread_tabs", Json::object()), step.tabs);
            EXPECT_EQ(stored("t1"), step.baseline);
        }
        EXPECT_EQ(ok("mail_unread_workspaces", Json::object()), (Json { { "w1", 1 } }));
    }

    TEST_F(MailWatch, AStoredBaselineCountsFromTheFirstTitle)
    {
        exec("INSERT INTO app_settings (key, value) VALUES ('mail.baseline.ta', '10'), ('mail.baseline.tb', '10'), ('mail.baseline.tc', 'ten')");
        EXPECT_FALSE(title("ta", "Inbox (12) - Gmail"));
        EXPECT_FALSE(title("tb", "Inbox (7) - Gmail"));
        EXPECT_FALSE(title("tc", "Inbox (6) - Gmail"));
        EXPECT_EQ(ok("mail_unread_tabs", Json::object()), (Json { { "ta", 2 } }));
        EXPECT_EQ(stored("tb"), "7");
        EXPECT_EQ(stored("tc"), "6");
        // An Outlook tab is recognised, never counted, and leaves nothing stored.
        EXPECT_FALSE(title("to", "Inbox (4) - Gmail", "w1", "https://outlook.live.com/mail/"));
        EXPECT_EQ(stored("to"), "-");
    }

    TEST_F(MailWatch, SumsPerWorkspaceAndAnnouncesEachWorkspaceOnceUntilItIsClear)
    {
        title("a", "(0) Gmail", "w1");
        title("b", "(0) Gmail", "w1");
        title("c", "(0) Gmail", "w2");
        title("a", "(2) Gmail", "w1");
        title("b", "(3) Gmail", "w1");
        EXPECT_EQ(ok("mail_unread_workspaces", Json::object()), (Json { { "w1", 5 } }));
        // The tab's workspace is the one of its first counted title.
        title("c", "(1) Gmail", "w1");
        EXPECT_EQ(ok("mail_unread_workspaces", Json::object()), (Json { { "w1", 5 }, { "w2", 1 } }));

        using Pairs = std::vector<std::pair<std::string, std::uint64_t>>;
        EXPECT_EQ(mailwatch::workspaces_needing_alert(*app), (Pairs { { "w1", 5 }, { "w2", 1 } }));
        title("a", "(3) Gmail", "w1");
        EXPECT_EQ(mailwatch::workspaces_needing_alert(*app), Pairs {});
        focus("a");
        focus("b");
        EXPECT_EQ(mailwatch::workspaces_needing_alert(*app), Pairs {}); // w1 clear: forgotten
        title("b", "(4) Gmail", "w1");
        EXPECT_EQ(mailwatch::workspaces_needing_alert(*app), (Pairs { { "w1", 1 } }));
    }

    TEST_F(MailWatch, AClosedTabStopsCountingForItsWorkspace)
    {
        title("a", "(1) Gmail", "w1");
        title("a", "(4) Gmail", "w1");
        EXPECT_TRUE(mailwatch::forget_tab(*app, "a"));
        EXPECT_EQ(ok("mail_unread_workspaces", Json::object()), Json::object());
        EXPECT_FALSE(mailwatch::forget_tab(*app, "a"));
        // Its stored baseline stays for when the tab comes back.
        EXPECT_EQ(stored("a"), "1");
    }

    // The window layer's side, which the watch wraps: only what the wrapper forwards is recorded.
    struct PlainPages final : web::WindowEvents {
        void navigation(App&, std::string const&, shell::NavEvent const&) override { }
        void dom_ready(App&, std::string const&) override { }
        void load_evidence(App&, std::string const&, std::string const&, nlohmann::json const&) override { }
        void repair_storage(App&, std::string const&) override { }
    };
    struct PlainViews final : tabs::Views {
        Result<void> build_tab_webview(std::string const&, std::string const&, std::string const&, std::string const&) override { return {}; }
        void lift_chrome(std::string const&) override { }
        void tab_closed(std::string const& tab_id) override { closed.push_back(tab_id); }
        bool is_capturing(std::string const&) override { return false; }
        std::vector<std::string> closed;
    };

    TEST_F(MailWatch, TitleReportsOfTabsAnnounceNewMailOnceAndShowingTheTabClearsIt)
    {
        PlainPages plain;
        PlainViews views;
        startup::PageEventsOfApp pages(plain);
        startup::TabViewsOfApp tab_views(*app, views);
        auto report = [&](std::string const& title) {
            auto guard = db().db.lock_or_error();
            return pages.mail_title(*app, guard->connection(), "w1", "tab-9", GMAIL, title);
        };
        using Pairs = std::vector<std::pair<std::string, std::uint64_t>>;
        EXPECT_EQ(report("Inbox (1) - Gmail"), Pairs {});
        EXPECT_TRUE(events_named("mail-unread-changed").empty());
        auto alerts = report("Inbox (3) - Gmail");
        EXPECT_EQ(alerts, (Pairs { { "Acme", 2 } }));
        EXPECT_EQ(events_named("mail-unread-changed").size(), 1u);
        pages.mail_announce(*app, alerts);
        pages.mail_announce(*app, { { "Other", 1 } });
        shell.run_until_idle();
        auto shown = shell.notifications();
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].title, "New email");
        EXPECT_EQ(shown[0].body, "Acme - 2 new emails");
        EXPECT_EQ(shown[1].body, "Other - 1 new email");
        // More mail in the same workspace is not announced again until it was clear.
        EXPECT_EQ(report("Inbox (4) - Gmail"), Pairs {});
        EXPECT_EQ(events_named("mail-unread-changed").size(), 2u);

        tab_views.tab_shown("tab-9");
        EXPECT_EQ(events_named("mail-unread-changed").size(), 3u);
        EXPECT_EQ(ok("mail_unread_tabs", Json::object()), Json::object());
        tab_views.tab_shown("tab-9");
        EXPECT_EQ(events_named("mail-unread-changed").size(), 3u);

        report("Inbox (6) - Gmail");
        EXPECT_EQ(ok("mail_unread_workspaces", Json::object()), (Json { { "w1", 2 } }));
        tab_views.tab_closed("tab-9");
        EXPECT_EQ(views.closed, std::vector<std::string> { "tab-9" });
        EXPECT_EQ(ok("mail_unread_workspaces", Json::object()), Json::object());
        EXPECT_EQ(events_named("mail-unread-changed").size(), 5u);
    }

} // namespace
} // namespace tovelin::testing
