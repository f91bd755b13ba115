/*
 * Drives the booking commands through two accounts, one after the other on one device, and checks
 * that the service keeps their widgets apart. The fixture supplies the command calls, the service
 * and the sign-in; the class here adds signing up and listing. The single test is one long story:
 * the id made by the first account is carried through the second account's session and back, so
 * its steps depend on their order.
 */
#include "sync/sync_fixture.h"

// The booking screen's commands against the stand-in program itself: what one account makes,
// changes and deletes is kept by the service, and another account signed in on the same device
// neither sees nor changes it.
namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    constexpr char const* BOOKER_PASSWORD = "correct horse 1";

    class BookingWidgets : public SyncFixture {
    protected:
        void sign_up(std::string const& email)
        {
            // Sign-up takes two calls: the first answers a flow id, and the second must bring it
            // back with the code the service holds for that address.
            auto flow = call("sync_sign_up_start", { { "email", email }, { "password", BOOKER_PASSWORD } });
            ASSERT_TRUE(flow) << flow.error();
            auto finished = call("sync_sign_up_finish",
                { { "email", email }, { "password", BOOKER_PASSWORD }, { "name", "Booker" }, { "flowId", *flow },
                    { "code", service.code_for(email) }, { "remember", false } });
            ASSERT_TRUE(finished) << finished.error();
        }
        Json widgets()
        {
            auto listed = call("booking_widgets_list");
            EXPECT_TRUE(listed) << listed.error();
            // A failed listing gives a null Json, which differs from an empty array, so it cannot
            // pass for an account without widgets.
            return listed ? (*listed)["widgets"] : Json();
        }
    };

    TEST_F(BookingWidgets, TheServiceKeepsEachAccountsWidgetsForItAlone)
    {
        auto signed_out = call("booking_widgets_list");
        ASSERT_FALSE(signed_out);
        EXPECT_EQ(signed_out.error(), "Not signed in.");

        sign_up("ann@x.test");
        Json widget { { "name", "Intro – 見積もり" }, { "durationMinutes", 30 }, { "status", "active" },
            { "tags", Json::array({ "lead" }) } };
        auto made = call("booking_widget_create", { { "input", widget } });
        ASSERT_TRUE(made) << made.error();
        auto id = (*made)["id"].get<std::string>();
        EXPECT_EQ(widgets().size(), 1u);

        widget["durationMinutes"] = 45;
        auto changed = call("booking_widget_update", { { "id", id }, { "input", widget } });
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_EQ(widgets()[0]["durationMinutes"], 45);
        EXPECT_EQ(widgets()[0]["name"], "Intro – 見積もり");

        // A duration of 0 is refused by field, although the name beside it is acceptable.
        auto refused = call("booking_widget_update", { { "id", id }, { "input", { { "name", "Intro" }, { "durationMinutes", 0 } } } });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "invalid_field");
        auto identity = call("booking_widgets_identity_refresh", { { "identity", { { "bizName", "Ann & Co" } } } });
        ASSERT_TRUE(identity) << identity.error();
        // The refresh answers how many widgets it changed: Ann has made one, so 1.
        EXPECT_EQ((*identity)["updated"], 1);

        ASSERT_TRUE(call("sync_sign_out"));
        sign_up("bob@x.test");
        EXPECT_EQ(widgets(), Json::array());
        // Bob uses Ann's real id and is told "not_found", the answer that does not reveal that the
        // widget exists.
        auto taken = call("booking_widget_delete", { { "id", id } });
        ASSERT_FALSE(taken);
        EXPECT_EQ(taken.error(), "not_found");

        ASSERT_TRUE(call("sync_sign_out"));
        ASSERT_TRUE(sign_in("ann@x.test", BOOKER_PASSWORD, false));
        auto kept = widgets();
        ASSERT_EQ(kept.size(), 1u);
        // The identity was set before two changes of account, so finding it here shows that the
        // service stored it with the widget.
        EXPECT_EQ(kept[0]["identity"]["bizName"], "Ann & Co");
        ASSERT_TRUE(call("booking_widget_delete", { { "id", id } }));
        EXPECT_EQ(widgets(), Json::array());
    }

} // namespace
} // namespace tovelin::testing
