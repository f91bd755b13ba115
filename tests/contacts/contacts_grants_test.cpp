/*
 * Checks which writes get through when a workspace belongs to someone else, by setting the member
 * access in memory and sending the real commands. One shared table of writes serves both the
 * refusal and the permission test, so the two cover the same commands. A refusal is judged by its
 * message, by a text snapshot of the seeded rows and by an empty sync outbox. The remaining tests
 * cover workspaces outside the access map and the time before any access has been set.
 */
#include "contacts/contacts_fixture.h"

#include "sync/cloud_runtime.h"

// What a member of someone else's workspace may write there through the contacts commands: the
// role map and grants of the last memberships fetch decide, whatever the screens show.
namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    constexpr char const* NO_CONTACTS = "You don't have access to this workspace's contacts. Ask its owner to grant it.";
    constexpr char const* NO_PIPELINE = "You don't have access to this workspace's pipeline. Ask its owner to grant it.";
    constexpr char const* NOT_CHECKED = "Your access to this workspace hasn't been checked yet. Try again in a moment.";

    // w1 is shared with the user; its contact k1, deal d1, tray e-mail m1 and profile were pulled
    // (nothing queued). w2 is the user's own.
    class ContactsGrants : public ContactsFixture {
    protected:
        void SetUp() override
        {
            ContactsFixture::SetUp();
            seed();
        }

        // Kept apart from SetUp because the test that loops over roles calls it again after
        // emptying the tables. Clearing the outbox comes last, so that nothing recorded for these
        // inserts is counted later as a queued write.
        void seed()
        {
            exec("INSERT INTO contacts (id, workspace_id, name, notes) VALUES ('k1', 'w1', 'Kay', 'secret');"
                 "INSERT INTO deals (id, workspace_id, title, value_minor) VALUES ('d1', 'w1', 'Big', 99990000);"
                 "INSERT INTO workspace_profile (workspace_id, address, phone, notes) VALUES ('w1', '1 High St', '555', 'Owner notes');"
                 "INSERT INTO contact_emails (id, direction, subject) VALUES ('m1', 'in', 'Hello');"
                 "DELETE FROM sync_outbox;");
        }

        // The map names only w1. w2 is deliberately absent, which is how a workspace of the user's
        // own looks to the access check.
        void in_w1(std::string const& role, bool contacts, bool funnel)
        {
            sync::set_member_access(*app, { { "w1", sync::MemberAccess { role, contacts, funnel } } });
        }

        // Every write of the contacts commands into w1, with the message each gives when refused
        // (none: it goes through).
        struct Write {
            char const* name;
            char const* command;
            Json args;
            // Selects both the grant that permits the write and the message expected when it is
            // refused.
            char const* area; // "contacts" or "deals"
        };
        // The order matters when the whole list runs: k1 is edited, moved, archived and used for
        // filing the e-mail before it is deleted, and d1 is edited before it is deleted. "edit
        // deal" names w2 in its input although d1 is stored in w1, so the check has to look at the
        // stored workspace.
        std::vector<Write> writes()
        {
            return {
                { "new contact", "contact_save", { { "input", { { "workspaceId", "w1" }, { "firstName", "Mallory" } } } }, "contacts" },
                { "edit contact", "contact_save", { { "input", { { "id", "k1" }, { "workspaceId", "w1" }, { "firstName", "Kay" } } } }, "contacts" },
                // Moving the owner's contact into one's own workspace takes it out of theirs.
                { "move contact out", "contact_save", { { "input", { { "id", "k1" }, { "workspaceId", "w2" }, { "firstName", "Kay" } } } },
                    "contacts" },
                { "archive contact", "contact_archive", { { "id", "k1" }, { "archived", true } }, "contacts" },
                { "profile", "contacts_profile_set", { { "profile", { { "workspaceId", "w1" }, { "notes", "mine now" } } } }, "contacts" },
                { "file e-mail", "mail_tray_file", { { "id", "m1" }, { "contactId", "k1" } }, "contacts" },
                { "delete contact", "contact_delete", { { "id", "k1" } }, "contacts" },
                { "new deal", "deal_save", { { "input", { { "workspaceId", "w1" }, { "title", "Mine" }, { "stage", "lead" } } } }, "deals" },
                { "edit deal", "deal_save", { { "input", { { "id", "d1" }, { "workspaceId", "w2" }, { "title", "Big" }, { "stage", "won" } } } },
                    "deals" },
                { "delete deal", "deal_delete", { { "id", "d1" } }, "deals" },
            };
        }

        // Flattens the seeded rows into one string, so a single comparison notices a new, moved,
        // renamed, archived or deleted contact, a changed deal stage, new profile notes or a filed
        // e-mail. Contacts and deals are not filtered by workspace, so a contact moved to w2 shows
        // up as well. COALESCE is needed because group_concat skips NULL values, and a contact
        // that is not archived would otherwise drop out.
        std::string w1_state()
        {
            return cell("SELECT (SELECT group_concat(id || ':' || workspace_id || ':' || name || ':' || COALESCE(archived_at, '-')) FROM contacts) || ' | ' || "
                        "(SELECT group_concat(id || ':' || workspace_id || ':' || stage) FROM deals) || ' | ' || "
                        "(SELECT notes FROM workspace_profile WHERE workspace_id = 'w1') || ' | ' || "
                        "(SELECT COALESCE(contact_id, '-') FROM contact_emails WHERE id = 'm1')");
        }
    };

    TEST_F(ContactsGrants, AMemberWithoutTheGrantChangesNothingOfTheWorkspaceAndQueuesNothing)
    {
        struct Case {
            char const* who;
            char const* role;
            bool contacts;
            bool funnel;
        };
        // The last two cases show that each grant opens only its own area. With contacts alone,
        // the three deal writes are still refused; with funnel alone, the seven contact writes
        // are.
        Case const cases[] = {
            { "plain member", "member", false, false },
            { "reporting only", "reporting_only", false, false },
            { "contacts grant only", "member", true, false },
            { "funnel grant only", "reporting_only", false, true },
        };
        auto const before = w1_state();
        take_events();
        for (auto const& c : cases) {
            in_w1(c.role, c.contacts, c.funnel);
            for (auto const& write : writes()) {
                bool allowed = std::string_view(write.area) == "contacts" ? c.contacts : c.funnel;
                // A permitted write would change the snapshot and fill the outbox, so it is left
                // out here; the next test covers those.
                if (allowed)
                    continue;
                auto answer = call(write.command, write.args);
                ASSERT_FALSE(answer) << c.who << ", " << write.name;
                EXPECT_EQ(answer.error(), std::string_view(write.area) == "contacts" ? NO_CONTACTS : NO_PIPELINE) << c.who << ", " << write.name;
            }
            EXPECT_EQ(w1_state(), before) << c.who;
            // The outbox is not emptied between cases, so a zero here also holds for the cases
            // before.
            EXPECT_EQ(cell("SELECT count(*) FROM sync_outbox"), "0") << c.who;
            EXPECT_EQ(cell("SELECT count(*) FROM calendar_entries"), "0") << c.who; // no follow-up task either
        }
        // Looks at the events of all cases together. Other event names may occur; only those
        // announcing a change to contacts, deals or contact e-mails are ruled out.
        for (auto const& name : take_events())
            EXPECT_FALSE(name.starts_with("contacts-changed") || name.starts_with("deals-changed") || name == "contact-emails-changed") << name;
    }

    TEST_F(ContactsGrants, TheOwnerAnAdminAndAGrantedMemberWriteAsBefore)
    {
        // Both grants are on for each role, so this covers role and grants together, not what a
        // role gives without them.
        for (auto const* role : { "owner", "admin", "member" }) {
            SCOPED_TRACE(role);
            in_w1(role, true, true);
            for (auto const& write : writes()) {
                auto answer = call(write.command, write.args);
                EXPECT_TRUE(answer) << write.name << ": " << (answer ? "" : answer.error());
            }
            // The new contact gets its own id, so the later delete of k1 leaves it in place.
            EXPECT_EQ(cell("SELECT count(*) FROM contacts WHERE workspace_id = 'w1' AND name = 'Mallory'"), "1");
            // Shows that the permitted write is also queued for sync, in contrast to the empty
            // outbox after a refusal.
            EXPECT_EQ(cell("SELECT count(*) FROM sync_outbox WHERE collection = 'workspace_profile'"), "1");
            // Back to the pulled state for the next role.
            exec("DELETE FROM contacts; DELETE FROM deals; DELETE FROM calendar_entries; DELETE FROM contact_emails; DELETE FROM workspace_profile;");
            seed();
        }
    }

    TEST_F(ContactsGrants, TheUsersOwnWorkspacesAndSubWorkspacesOfASharedOneFollowTheirOwner)
    {
        // w1a and w2a differ in their parent, and that decides whose rules apply; not-listed has
        // no parent and is in no access map.
        exec("INSERT INTO workspaces (id, name, parent_id) VALUES ('w1a', 'Sub of theirs', 'w1'), ('w2a', 'Sub of mine', 'w2'), "
             "('not-listed', 'Listed by nobody', NULL)");
        in_w1("member", false, false);
        auto in = [&](char const* workspace) { return call("contact_save", { { "input", { { "workspaceId", workspace }, { "firstName", "Ana" } } } }); };
        EXPECT_TRUE(in("w2"));
        EXPECT_TRUE(in("w2a"));
        EXPECT_TRUE(in("not-listed")); // a workspace nobody listed is the user's own
        // w1a has no entry in the map either, so the refusal can only come through its parent w1.
        auto refused = in("w1a");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), NO_CONTACTS);
    }

    TEST_F(ContactsGrants, BeforeTheFirstMembershipsFetchAWorkspaceTheLastPullListedAsSharedIsRefused)
    {
        // No fetch in this run yet: the levels the last pull stored name w1 as a membership below admin.
        exec("INSERT INTO sync_state (key, value) VALUES ('perm_levels', '{\"w1\":{\"calendar\":\"rw\",\"emails\":\"none\",\"projects\":\"rw\"}}')");
        // Guards the premise: if roles were already loaded, the refusal below would come from them
        // and not from the stored levels.
        ASSERT_FALSE(sync::member_roles_loaded(*app));
        auto refused = call("contacts_profile_set", { { "profile", { { "workspaceId", "w1" }, { "notes", "x" } } } });
        ASSERT_FALSE(refused);
        // The message differs from NO_CONTACTS because access is still unknown here, not denied.
        EXPECT_EQ(refused.error(), NOT_CHECKED);
        EXPECT_EQ(cell("SELECT notes FROM workspace_profile WHERE workspace_id = 'w1'"), "Owner notes");
        // The stored levels do not name w2, so saving there works even before the first fetch.
        EXPECT_TRUE(call("contacts_profile_set", { { "profile", { { "workspaceId", "w2" }, { "notes", "x" } } } }));
        // Once the fetch lists the grant, the same save goes through.
        in_w1("member", true, false);
        EXPECT_TRUE(call("contacts_profile_set", { { "profile", { { "workspaceId", "w1" }, { "notes", "x" } } } }));
    }

} // namespace
} // namespace tovelin::testing
