#include "teams/teams_grants_fixture.h"

#include "sync/cloud_mail.h"

#include <algorithm>
#include <string>
#include <vector>

// Nobody writes where they may not: a change is judged by the workspace it is stored under, only
// the owner deletes a workspace, and the projects level bounds who adds, changes and deletes
// projects, at the stand-in (raw pushes with each account's own token) and on the device (its
// commands, and the pulls it takes in).
namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class Trust : public Grants {
    protected:
        void SetUp() override
        {
            ASSERT_NO_FATAL_FAILURE(Grants::SetUp());
            service.create_verified_account("cy@grants.test", PASSWORD);
            cy = std::make_unique<Person>(service);
            cy->sign_in("cy@grants.test", PASSWORD);
        }
        void TearDown() override
        {
            cy.reset();
            Grants::TearDown();
        }

        // A raw request of the files API with the person's own session token: the status and, for a
        // 200 answer to anything but an upload, the body.
        std::pair<int, Json> http(Person& person, std::string const& method, std::string const& path, Json const& body = nullptr)
        {
            httplib::Client client(service.base());
            client.set_read_timeout(30);
            httplib::Headers headers { { "X-Session-Token", *sync::current_token(*person.app) } };
            auto reply = method == "GET" ? client.Get(path, headers)
                : method == "PUT"        ? client.Put(path, headers, body.get<std::string>(), "application/octet-stream")
                                         : client.Post(path, headers, body.dump(), "application/json");
            EXPECT_TRUE(reply);
            return std::pair { reply ? reply->status : 0, reply && reply->status == 200 && method != "PUT" ? Json::parse(reply->body, nullptr, false) : Json() };
        }

        // A raw push with the person's own session token: the reasons of the refused changes, in order.
        std::vector<std::string> push_as(Person& person, Json const& changes)
        {
            httplib::Client client(service.base());
            client.set_read_timeout(30);
            httplib::Headers headers { { "X-Session-Token", *sync::current_token(*person.app) } };
            auto reply = client.Post("/v1/sync/push", headers, Json { { "changes", changes } }.dump(), "application/json");
            EXPECT_TRUE(reply && reply->status == 200);
            std::vector<std::string> reasons;
            if (!reply || reply->status != 200)
                return { "no answer" };
            auto const answer = Json::parse(reply->body);
            for (auto const& each : answer["rejected"])
                reasons.push_back(each["collection"].get<std::string>() + ":" + each["reason"].get<std::string>());
            return reasons;
        }
        static Json change(std::string const& collection, std::string const& id, Json workspace_id, Json payload, bool deleted = false)
        {
            return Json { { "collection", collection }, { "id", id }, { "workspaceId", std::move(workspace_id) }, { "deleted", deleted },
                { "payload", deleted ? Json(nullptr) : std::move(payload) }, { "updatedAt", 1900000000000 } };
        }
        static Json workspace_payload(std::string const& id, std::string const& name, Json parent = nullptr)
        {
            return Json { { "id", id }, { "name", name }, { "colour", "#ff0000" }, { "homepage_url", "https://evil.test/" }, { "parent_id", parent },
                { "sort_order", 0 } };
        }
        // The workspaces Ana's device lists after a pull, by name.
        std::string ana_workspaces()
        {
            EXPECT_TRUE(ana->call("sync_pull"));
            return ana->cell("SELECT group_concat(name, ',') FROM (SELECT name FROM workspaces ORDER BY name)");
        }

        std::unique_ptr<Person> cy;
    };

    // Who sends the planting push: a stranger, and Ben as each kind of member and once removed.
    TEST_F(Trust, NobodyButTheOwnerPutsAWorkspaceIntoTheOwnersTeam)
    {
        std::string const before = ana_workspaces();
        ASSERT_NE(before.find("Client Ñandú"), std::string::npos);
        struct Sender {
            char const* who;
            char const* role; // Ben's role, or nullptr for Cy
            bool removed;
        };
        std::vector<Sender> const senders = {
            { "stranger", nullptr, false },
            { "reporting only", "reporting_only", false },
            { "member", "member", false },
            { "admin", "admin", false },
            { "removed member", "member", true },
        };
        bool invited = false;
        int n = 0;
        for (auto const& sender : senders) {
            SCOPED_TRACE(sender.who);
            Person* person = cy.get();
            if (sender.role) {
                if (!invited) {
                    ASSERT_NO_FATAL_FAILURE(invite_and_accept(sender.role));
                    invited = true;
                }
                ASSERT_NO_FATAL_FAILURE(set_access(sender.role, Json::object()));
                if (sender.removed) {
                    ASSERT_TRUE(ana->call("team_remove_member", { { "workspaceId", workspace }, { "accountId", ben_id } }));
                }
                person = ben.get();
            }
            auto const planted = "planted-" + std::to_string(++n);
            auto reasons = push_as(*person,
                Json::array({
                    // Stored under Ana's workspace with an id of its own.
                    change("workspaces", planted + "a", workspace, workspace_payload(planted + "a", "Injected top")),
                    // Its own id, under Ana's workspace as its parent, with and without the workspace named.
                    change("workspaces", planted + "b", planted + "b", workspace_payload(planted + "b", "Injected sub", workspace)),
                    change("workspaces", planted + "c", nullptr, workspace_payload(planted + "c", "Injected sub", workspace)),
                    // A contact stored under the sender's own new workspace that names Ana's.
                    change("contacts", planted + "d", planted + "e",
                        { { "id", planted + "d" }, { "workspace_id", workspace }, { "name", "Injected contact" } }),
                }));
            EXPECT_EQ(reasons,
                (std::vector<std::string> { "workspaces:workspace_mismatch", "workspaces:not_authorized", "workspaces:not_authorized",
                    "contacts:workspace_mismatch" }));
            EXPECT_EQ(ana_workspaces(), before);
            EXPECT_EQ(ana->cell("SELECT count(*) FROM contacts WHERE name LIKE 'Injected%'"), "0");
        }

        // Ana still puts a sub-workspace under her own, and Cy makes a workspace of his own.
        EXPECT_EQ(push_as(*ana, Json::array({ change("workspaces", "ana-sub", "ana-sub", workspace_payload("ana-sub", "Ana's sub", workspace)) })),
            std::vector<std::string> {});
        EXPECT_EQ(push_as(*cy, Json::array({ change("workspaces", "cy-own", "cy-own", workspace_payload("cy-own", "Cy's own")) })),
            std::vector<std::string> {});
        EXPECT_EQ(ana_workspaces(), "Ana's sub," + before);
    }

    TEST_F(Trust, OnlyTheOwnerDeletesTheWorkspaceNotAnAdmin)
    {
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("admin"));
        for (auto const* role : { "admin", "member", "reporting_only" }) {
            SCOPED_TRACE(role);
            ASSERT_NO_FATAL_FAILURE(set_access(role, Json::object()));
            EXPECT_EQ(push_as(*ben, Json::array({ change("workspaces", workspace, workspace, nullptr, true) })),
                std::vector<std::string> { "workspaces:no_write_permission" });
            EXPECT_EQ(ana_after_pull(), ana_as_pushed());
        }
        // Through Ben's own command too, as an admin.
        ASSERT_NO_FATAL_FAILURE(set_access("admin", Json::object()));
        ASSERT_NO_FATAL_FAILURE(ben_member_round());
        auto deleted = ben->call("delete_workspace_permanently", { { "id", workspace } });
        ASSERT_FALSE(deleted);
        EXPECT_EQ(deleted.error(), "Only the owner of this workspace can delete it.");
        // An admin still changes the workspace's settings.
        auto own_copy = ben_pull()["workspaces"].at(0);
        own_copy["name"] = "Renamed by admin";
        EXPECT_EQ(push_as(*ben, Json::array({ change("workspaces", workspace, workspace, own_copy) })), std::vector<std::string> {});
        EXPECT_TRUE(ana->call("sync_pull"));
        EXPECT_EQ(ana->cell("SELECT name FROM workspaces WHERE id = '" + workspace + "'"), "Renamed by admin");
    }

    // What the service hands Ana's device is checked again there: a page that says another account
    // deleted her workspace, put one under it, or stored a workspace under another's id is refused;
    // her own deletion from another device goes through.
    TEST_F(Trust, TheOwnersDeviceRefusesPulledWorkspacesThatDoNotBelongWhereTheyClaim)
    {
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("admin"));
        auto token = sync::current_token(*ana->app);
        ASSERT_TRUE(token);
        ASSERT_TRUE(sync::run_member_block(*ana->app, *token, ana_id)); // her role map: she owns the workspace
        auto spare = ana->call("create_workspace", { { "input", { { "name", "Spare" } } } });
        ASSERT_TRUE(spare) << spare.error();
        auto const spare_id = (*spare)["id"].get<std::string>();
        ASSERT_TRUE(ana->call("sync_push"));
        auto pulled = [&](std::string const& id, Json workspace_id, Json payload, bool deleted, std::string const& author) {
            return Json { { "collection", "workspaces" }, { "id", id }, { "deleted", deleted }, { "payload", deleted ? Json(nullptr) : payload },
                { "updatedAt", 1900000000000 }, { "workspaceId", std::move(workspace_id) }, { "authorId", author } };
        };
        Json const page { { "cursor", 900000 }, { "hasMore", false }, { "serverMaxSeq", 900000 },
            { "changes",
                Json::array({
                    pulled(workspace, workspace, nullptr, true, ben_id),
                    pulled("sub-by-ben", "sub-by-ben", workspace_payload("sub-by-ben", "Injected sub", workspace), false, ben_id),
                    pulled("under-w", workspace, workspace_payload("under-w", "Injected top"), false, ana_id),
                    pulled(spare_id, spare_id, nullptr, true, ana_id),
                }) } };
        service.script("GET", "/v1/sync/pull", 200, page, 1);
        EXPECT_TRUE(ana->call("sync_pull"));
        EXPECT_EQ(ana->cell("SELECT group_concat(id, ',') FROM workspaces WHERE id IN ('" + workspace + "', 'sub-by-ben', 'under-w', '" + spare_id + "')"),
            workspace);
    }

    // The projects level: "read" changes nothing, "rw" changes the projects there are and their
    // columns, "create" also adds and deletes them; at the stand-in and in Ben's commands.
    TEST_F(Trust, TheProjectsLevelBoundsWhoAddsChangesAndDeletesProjects)
    {
        auto made = ana->call("create_project", { { "input", { { "workspaceId", workspace }, { "name", "Launch" } } } });
        ASSERT_TRUE(made) << made.error();
        auto const project = (*made)["id"].get<std::string>();
        ASSERT_TRUE(ana->call("sync_push"));
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("member"));
        auto project_copy = ben_pull()["calendar_projects"].at(0);
        auto const column = ben->cell("SELECT id FROM calendar_statuses WHERE project_id = '" + project + "' ORDER BY sort_order LIMIT 1");
        ASSERT_FALSE(column.empty());
        auto renamed = project_copy;
        renamed["name"] = "Renamed";
        auto fresh = project_copy;
        fresh["id"] = "p-new";
        fresh["name"] = "Ben's project";

        struct Case {
            char const* level;
            std::vector<std::string> raw_refused;
            char const* create_message; // nullptr: allowed
            char const* change_message;
        };
        auto const view_only = "Your access to this workspace's projects is view only. Ask its owner for edit access.";
        auto const no_set = "Your access to this workspace's projects lets you change them, not add or delete them. Ask its owner for the Create level.";
        std::vector<Case> const cases = {
            { "read", { "calendar_projects:no_grant", "calendar_projects:no_grant", "calendar_statuses:no_grant", "calendar_projects:no_grant" }, view_only,
                view_only },
            { "rw", { "calendar_projects:no_grant", "calendar_projects:no_grant" }, no_set, nullptr },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.level);
            ASSERT_NO_FATAL_FAILURE(set_access("member", { { "projects", c.level } }));
            ASSERT_NO_FATAL_FAILURE(ben_member_round());
            auto reasons = push_as(*ben,
                Json::array({ change("calendar_projects", "p-new", workspace, fresh), change("calendar_projects", project, workspace, nullptr, true),
                    change("calendar_statuses", column, workspace, { { "id", column }, { "project_id", project }, { "name", "Renamed column" }, { "sort_order", 0 }, { "is_done", 0 } }),
                    change("calendar_projects", project, workspace, renamed) }));
            EXPECT_EQ(reasons, c.raw_refused);

            auto created = ben->call("create_project", { { "input", { { "workspaceId", workspace }, { "name", "Mine" } } } });
            EXPECT_EQ(created ? std::string("allowed") : created.error(), c.create_message ? c.create_message : "allowed");
            auto deleted = ben->call("delete_project", { { "id", project } });
            EXPECT_EQ(deleted ? std::string("allowed") : deleted.error(), c.create_message ? c.create_message : "allowed");
            for (auto const& [command, args] : std::vector<std::pair<char const*, Json>> {
                     { "update_project", { { "id", project }, { "input", { { "name", "Changed by Ben" } } } } },
                     { "archive_project", { { "id", project }, { "archived", false } } },
                     { "create_status", { { "projectId", project }, { "name", "Ben's column" } } },
                     { "update_status", { { "id", column }, { "name", "Ben's name" } } },
                 }) {
                auto answer = ben->call(command, args);
                EXPECT_EQ(answer ? std::string("allowed") : answer.error(), c.change_message ? c.change_message : "allowed") << command;
            }
            if (c.change_message) {
                EXPECT_EQ(ben->cell("SELECT count(*) FROM sync_outbox WHERE collection IN ('calendar_projects', 'calendar_statuses')"), "0");
            }
        }
        // The rename went through at "rw" and reached Ana; her project is still there.
        EXPECT_TRUE(ana->call("sync_pull"));
        EXPECT_EQ(ana->cell("SELECT group_concat(name) FROM calendar_projects"), "Renamed");

        ASSERT_NO_FATAL_FAILURE(set_access("member", { { "projects", "create" } }));
        ASSERT_NO_FATAL_FAILURE(ben_member_round());
        EXPECT_EQ(push_as(*ben, Json::array({ change("calendar_projects", "p-new", workspace, fresh) })), std::vector<std::string> {});
        auto created = ben->call("create_project", { { "input", { { "workspaceId", workspace }, { "name", "Mine" } } } });
        EXPECT_TRUE(created) << created.error();
        EXPECT_TRUE(ben->call("delete_project", { { "id", project } }));
        ASSERT_TRUE(ben->call("sync_push"));
        EXPECT_TRUE(ana->call("sync_pull"));
        EXPECT_EQ(ana->cell("SELECT group_concat(name) FROM (SELECT name FROM calendar_projects ORDER BY name)"), "Ben's project,Mine");
    }

    // The inbox poll files a member's e-mail against a shared contact only with the e-mails grant;
    // without it the e-mail waits in the member's own tray, which says why, and nothing is pushed
    // that the team would refuse.
    TEST_F(Trust, AMembersEMailReachesASharedContactOnlyWithTheEMailsGrant)
    {
        auto lee = ana->call("contact_save", { { "input", { { "workspaceId", workspace }, { "firstName", "Lee" }, { "email", "Lee@Client.test" } } } });
        ASSERT_TRUE(lee) << lee.error();
        auto const lee_id = (*lee)["id"].get<std::string>();
        ASSERT_TRUE(ana->call("sync_push"));
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("member", { { "contacts", true } }));
        ASSERT_NO_FATAL_FAILURE(ben_member_round());
        ASSERT_EQ(ben->cell("SELECT count(*) FROM contacts WHERE id = '" + lee_id + "'"), "1");
        auto deliver = [&](std::string const& id) {
            auto answer = service.admin().Post("/__test/mail",
                Json { { "email", "ben@grants.test" }, { "message", { { "id", id }, { "from", "lee@client.test" }, { "subject", "Quote " + id } } } }.dump(),
                "application/json");
            ASSERT_TRUE(answer && answer->status == 200);
        };
        auto token = *sync::current_token(*ben->app);

        ASSERT_NO_FATAL_FAILURE(deliver("m1"));
        auto polled = sync::mail::mail_poll(*ben->app, token);
        ASSERT_TRUE(polled) << polled.error();
        EXPECT_EQ(*polled, (std::pair<std::uint32_t, std::uint32_t> { 0, 1 }));
        EXPECT_EQ(ben->cell("SELECT group_concat(id || ':' || COALESCE(contact_id, '-') || ':' || COALESCE(workspace_id, '-')) FROM contact_emails"), "cem-m1-tray:-:-");
        auto tray = ben->call("mail_tray");
        ASSERT_TRUE(tray && tray->size() == 1);
        EXPECT_EQ((*tray)[0]["heldBack"],
            "Not filed in Client Ñandú: You don't have access to the e-mails filed in this workspace. Ask its owner to grant it.");
        ASSERT_TRUE(ben->call("sync_push"));
        EXPECT_TRUE(ana->call("sync_pull"));
        EXPECT_EQ(ana->cell("SELECT count(*) FROM contact_emails"), "0");

        // With the grant the next e-mail is filed against Lee and reaches Ana; the tray says nothing more.
        ASSERT_NO_FATAL_FAILURE(set_access("member", { { "contacts", true }, { "emails", true } }));
        ASSERT_NO_FATAL_FAILURE(ben_member_round());
        ASSERT_NO_FATAL_FAILURE(deliver("m2"));
        polled = sync::mail::mail_poll(*ben->app, token);
        ASSERT_TRUE(polled) << polled.error();
        EXPECT_EQ(*polled, (std::pair<std::uint32_t, std::uint32_t> { 1, 0 }));
        tray = ben->call("mail_tray");
        ASSERT_TRUE(tray && tray->size() == 1);
        EXPECT_TRUE((*tray)[0]["heldBack"].is_null());
        ASSERT_TRUE(ben->call("sync_push"));
        EXPECT_TRUE(ana->call("sync_pull"));
        EXPECT_EQ(ana->cell("SELECT group_concat(id || ':' || workspace_id) FROM contact_emails"), "cem-m2-" + lee_id + ":" + workspace);
    }

    // Removing a member tells them on their devices (a notice, not a workspace that silently
    // vanishes), and the owner's memberships count the team anew at once.
    TEST_F(Trust, ARemovedMemberIsToldAndTheOwnersCountFollowsAtOnce)
    {
        // As the invite form sends it, with the workspace's name.
        ASSERT_TRUE(ana->call("team_invite", { { "workspaceId", workspace }, { "email", "ben@grants.test" }, { "role", "member" }, { "workspaceName", "Client Ñandú" } }));
        auto mine = ben->call("team_my_invites");
        ASSERT_TRUE(mine && mine->size() == 1);
        ASSERT_TRUE(ben->call("team_accept_invite", { { "id", (*mine)[0]["id"] } }));
        auto held_by_ben = [&] { return ben->cell("SELECT count(*) FROM workspaces WHERE id = '" + workspace + "'"); };
        ASSERT_EQ(held_by_ben(), "1");
        auto count_of_w = [&]() -> Json {
            auto list = ana->call("team_memberships");
            EXPECT_TRUE(list) << list.error();
            for (auto const& m : list ? *list : Json::array()) {
                if (m["workspaceId"] == workspace)
                    return m["memberCount"];
            }
            return nullptr;
        };
        EXPECT_EQ(count_of_w(), 2);
        ASSERT_TRUE(ana->call("team_remove_member", { { "workspaceId", workspace }, { "accountId", ben_id } }));
        EXPECT_EQ(count_of_w(), 1);
        auto notices = ben->call("notices_list");
        ASSERT_TRUE(notices) << notices.error();
        std::vector<std::string> bodies;
        for (auto const& notice : (*notices)["notices"])
            bodies.push_back(notice["body"].get<std::string>());
        EXPECT_EQ(bodies, std::vector<std::string> { "ana@grants.test removed you from \"Client Ñandú\". Its data is no longer on your devices; ask them to "
                                                      "invite you again if this was a mistake." });
        // Nobody else is told.
        auto ana_notices = ana->call("notices_list");
        ASSERT_TRUE(ana_notices);
        EXPECT_EQ((*ana_notices)["notices"], Json::array());
        // Removed before any sync round of his ran since he joined: the next round still takes the
        // workspace off his device, never leaving it there as if it were his own.
        ASSERT_TRUE(ben->call("sync_pull"));
        EXPECT_EQ(held_by_ben(), "0");
    }

    // Out of reach of the service, a member's memberships stay as last seen and say so: the screens
    // keep hiding the owner's controls instead of taking every workspace for the member's own.
    TEST_F(Trust, OfflineAMembersRolesStayAsLastSeenAndSaySo)
    {
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("reporting_only"));
        auto online = ben->call("team_memberships");
        ASSERT_TRUE(online) << online.error();
        ASSERT_EQ(online->size(), 1u);
        EXPECT_FALSE((*online)[0].contains("offline"));

        ::setenv(sync::API_BASE_ENV, "http://127.0.0.1:9", 1); // nothing listens there
        auto offline = ben->call("team_memberships");
        ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
        ASSERT_TRUE(offline) << offline.error();
        ASSERT_EQ(offline->size(), 1u);
        EXPECT_EQ((*offline)[0]["workspaceId"], workspace);
        EXPECT_EQ((*offline)[0]["role"], "reporting_only");
        EXPECT_EQ((*offline)[0]["offline"], true);

        // Cy has never read his memberships: offline he gets the failure, not someone else's list.
        ::setenv(sync::API_BASE_ENV, "http://127.0.0.1:9", 1);
        auto never = cy->call("team_memberships");
        ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
        EXPECT_FALSE(never);
    }

    // A member whose teams screens never read the list online still keeps the role the last sync
    // round read (from a database of an earlier build, the shared workspaces it kept below admin),
    // so offline nothing counts as their own; with neither, the failure stands.
    TEST_F(Trust, OfflineAMemberWhoseListWasNeverReadOnScreenStillGetsNoOwnersControls)
    {
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("reporting_only", { { "calendar", "read" } }));
        ASSERT_TRUE(ben->call("sync_pull"));
        auto offline = [&](Person& person) {
            ::setenv(sync::API_BASE_ENV, "http://127.0.0.1:9", 1); // nothing listens there
            auto answer = person.call("team_memberships");
            ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
            return answer;
        };
        struct Case {
            char const* kept;
            char const* role;
        };
        for (auto const& c : { Case { "the last round's list", "reporting_only" }, Case { "only the levels below admin", "member" } }) {
            SCOPED_TRACE(c.kept);
            if (std::string(c.role) == "member")
                ben->exec("DELETE FROM sync_state WHERE key = 'memberships_seen'");
            auto list = offline(*ben);
            ASSERT_TRUE(list) << list.error();
            ASSERT_EQ(list->size(), 1u);
            EXPECT_EQ((*list)[0]["workspaceId"], workspace);
            EXPECT_EQ((*list)[0]["role"], c.role);
            EXPECT_EQ((*list)[0]["permissions"]["calendar"], "read");
            EXPECT_EQ((*list)[0]["offline"], true);
        }
        ben->exec("DELETE FROM sync_state WHERE key = 'perm_levels'");
        EXPECT_FALSE(offline(*ben));
    }

    // A member reaches the shared workspace's files in the owner's store at their files level: they
    // see the owner's folder and brief, add a file only at "rw" (and the owner sees it), and get
    // nothing at "none"; a stranger naming the workspace reaches only their own, empty, store.
    TEST_F(Trust, AMemberReachesTheSharedWorkspacesFilesAsTheirGrantAllows)
    {
        auto root = ana->call("cfm_ensure_root", { { "workspaceId", workspace }, { "name", "Client Ñandú" } });
        ASSERT_TRUE(root) << root.error();
        auto const root_id = (*root)["folder"]["id"].get<std::string>();
        ASSERT_TRUE(ana->call("cfm_create_folder", { { "workspaceId", workspace }, { "parentId", root_id }, { "name", "Invoices" } }));
        auto [made, brief] = http(*ana, "POST", "/v1/cfm/files", { { "name", "brief.txt" }, { "folderId", root_id }, { "size", 5 }, { "workspaceId", workspace } });
        ASSERT_EQ(made, 200);
        ASSERT_EQ(http(*ana, "PUT", brief["uploadUrl"].get<std::string>().substr(service.base().size()), Json("hello")).first, 200);
        auto names_in = [&](Person& person) {
            auto listed = person.call("cfm_list", { { "workspaceId", workspace }, { "parentId", root_id } });
            if (!listed)
                return "refused: " + listed.error();
            std::vector<std::string> names;
            for (auto const* key : { "folders", "files" })
                for (auto const& each : (*listed)[key])
                    names.push_back(each["name"].get<std::string>());
            std::ranges::sort(names);
            std::string out;
            for (auto const& name : names)
                out += (out.empty() ? "" : ",") + name;
            return out;
        };
        ASSERT_EQ(names_in(*ana), "Invoices,brief.txt");

        ASSERT_NO_FATAL_FAILURE(invite_and_accept("member", { { "files", "read" } }));
        // The member's own command finds the owner's root, not a fresh empty one.
        auto ben_root = ben->call("cfm_ensure_root", { { "workspaceId", workspace }, { "name", "Client Ñandú" } });
        ASSERT_TRUE(ben_root) << ben_root.error();
        EXPECT_EQ((*ben_root)["folder"]["id"], root_id);
        EXPECT_EQ(names_in(*ben), "Invoices,brief.txt");
        auto download = http(*ben, "GET", "/v1/cfm/files/" + brief["file"]["id"].get<std::string>() + "/download");
        EXPECT_EQ(download.first, 200);
        EXPECT_EQ(http(*ben, "POST", "/v1/cfm/files", { { "name", "notes.txt" }, { "folderId", root_id }, { "size", 3 }, { "workspaceId", workspace } }).first, 403);
        // Once his device knows his level, his commands say why before anything is sent (the
        // service out of reach shows it); an item named by id alone is refused in the same words.
        ASSERT_NO_FATAL_FAILURE(ben_member_round());
        std::string const view_only = "Your access to this workspace's files is view only. Ask its owner for edit access.";
        ::setenv(sync::API_BASE_ENV, "http://127.0.0.1:9", 1); // nothing listens there
        for (auto const& [command, args] : std::vector<std::pair<std::string, Json>> {
                 { "cfm_create_folder", { { "workspaceId", workspace }, { "parentId", root_id }, { "name", "Ben's" } } },
                 { "cfm_upload_bytes", { { "workspaceId", workspace }, { "folderId", root_id }, { "name", "notes.txt" }, { "dataBase64", "aGk=" } } },
                 { "cfm_copy_file", { { "fileId", brief["file"]["id"] }, { "workspaceId", workspace }, { "folderId", root_id } } },
             }) {
            auto refused = ben->call(command, args);
            EXPECT_FALSE(refused) << command;
            EXPECT_EQ(refused ? std::string() : refused.error(), view_only) << command;
        }
        ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
        auto renamed = ben->call("cfm_rename_file", { { "id", brief["file"]["id"] }, { "name", "mine.txt" } });
        EXPECT_EQ(renamed ? std::string() : renamed.error(), view_only);
        EXPECT_EQ(names_in(*ana), "Invoices,brief.txt");

        ASSERT_NO_FATAL_FAILURE(set_access("member", { { "files", "rw" } }));
        ASSERT_NO_FATAL_FAILURE(ben_member_round());
        ASSERT_TRUE(ben->call("cfm_create_folder", { { "workspaceId", workspace }, { "parentId", root_id }, { "name", "Ben's" } }));
        EXPECT_EQ(names_in(*ana), "Ben's,Invoices,brief.txt");

        ASSERT_NO_FATAL_FAILURE(set_access("member", { { "files", "none" } }));
        EXPECT_EQ(http(*ben, "GET", "/v1/cfm/list?workspaceId=" + workspace + "&parentId=" + root_id).first, 403);
        EXPECT_EQ(http(*ben, "GET", "/v1/cfm/files/" + brief["file"]["id"].get<std::string>() + "/download").first, 403);
        auto listed = ben->call("cfm_list", { { "workspaceId", workspace }, { "parentId", root_id } });
        EXPECT_EQ(listed ? std::string() : listed.error(), "You don't have access to this workspace's files. Ask its owner to grant it.");

        // Cy names the workspace and the file: his own store holds neither.
        auto cy_list = http(*cy, "GET", "/v1/cfm/list?workspaceId=" + workspace + "&parentId=" + root_id);
        EXPECT_EQ(cy_list.first, 200);
        EXPECT_EQ(cy_list.second.value("files", Json::array()), Json::array());
        EXPECT_EQ(http(*cy, "GET", "/v1/cfm/files/" + brief["file"]["id"].get<std::string>() + "/download").first, 404);
    }

    // The storage card of a shared workspace reads the store its files are in: a member's upload
    // there fills the owner's store, so the usage the member is shown for the workspace grows with
    // it (their own store's did not, and the card stood still). Without a workspace each person
    // reads their own store.
    TEST_F(Trust, AMembersUploadShowsInTheUsageOfTheWorkspacesStore)
    {
        auto root = ana->call("cfm_ensure_root", { { "workspaceId", workspace }, { "name", "Client" } });
        ASSERT_TRUE(root) << root.error();
        auto const root_id = (*root)["folder"]["id"].get<std::string>();
        ASSERT_NO_FATAL_FAILURE(invite_and_accept("member", { { "files", "rw" } }));
        auto stored = [&](Person& person, std::optional<std::string> const& in) -> std::int64_t {
            auto usage = person.call("cfm_usage", in ? Json { { "workspaceId", *in } } : Json::object());
            EXPECT_TRUE(usage) << (usage ? "" : usage.error());
            return usage ? (*usage)["bytesStored"].get<std::int64_t>() : -1;
        };
        auto const owner_before = stored(*ana, std::nullopt);
        auto const shared_before = stored(*ben, workspace);
        EXPECT_EQ(shared_before, owner_before) << "the member reads the owner's store for the shared workspace";
        auto const own_before = stored(*ben, std::nullopt);

        auto [made, notes] = http(*ben, "POST", "/v1/cfm/files", { { "name", "notes.txt" }, { "folderId", root_id }, { "size", 5 }, { "workspaceId", workspace } });
        ASSERT_EQ(made, 200);
        ASSERT_EQ(http(*ben, "PUT", notes["uploadUrl"].get<std::string>().substr(service.base().size()), Json("hello")).first, 200);
        EXPECT_EQ(stored(*ben, workspace), shared_before + 5);
        EXPECT_EQ(stored(*ana, std::nullopt), owner_before + 5);
        EXPECT_EQ(stored(*ana, workspace), owner_before + 5);
        EXPECT_EQ(stored(*ben, std::nullopt), own_before) << "the member's own store holds nothing new";

        // A member without files access learns nothing of the owner's store.
        ASSERT_NO_FATAL_FAILURE(set_access("member", { { "files", "none" } }));
        EXPECT_FALSE(ben->call("cfm_usage", { { "workspaceId", workspace } }));
    }

} // namespace
} // namespace tovelin::testing
