// Listings, folders and the one-request operations of cloud files against the stand-in: the
// sign-in gate, the form of each request, the mapping of refusals, and what the store then holds.
#include "files_fixture.h"

#include <gtest/gtest.h>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class FilesStore : public FilesFixture { };

    // Keeps the order of the listing, so callers compare order as well as content. Each item must
    // have a "name" that is text: the items are const, so a missing key is not added but breaks
    // the precondition of operator[], and another type throws.
    std::vector<std::string> names_of(Json const& items)
    {
        std::vector<std::string> out;
        for (auto const& item : items)
            out.push_back(item["name"]);
        return out;
    }

    // The calls carry complete arguments, so the sign-in check is the only thing left to refuse
    // them. The local paths are real ones where a command needs one, which keeps a file error from
    // hiding a missing check.
    TEST_F(FilesStore, SignedOutEveryCommandRefusesBeforeSendingButArgumentsComeFirst)
    {
        std::vector<std::pair<std::string, Json>> const calls {
            { "cfm_list", Json::object() },
            { "cfm_trash", Json::object() },
            { "cfm_usage", Json::object() },
            { "cfm_folder_size", { { "workspaceId", "w" }, { "folderId", "f" } } },
            { "cfm_create_folder", { { "workspaceId", "w" }, { "name", "n" } } },
            { "cfm_lock", { { "fileId", "f" } } },
            { "cfm_copy_file", { { "fileId", "f" }, { "workspaceId", "w" }, { "folderId", "d" } } },
            { "cfm_upload", { { "workspaceId", "w" }, { "folderId", "f" }, { "localPath", "/etc/hostname" }, { "progressId", "p" } } },
            { "cfm_download_into", { { "fileId", "f" }, { "dir", dir.path().string() }, { "name", "n" }, { "progressId", "p" } } },
            { "cfm_download_dialog", { { "fileId", "f" }, { "name", "n" }, { "progressId", "p" } } },
            { "cfm_folder_download", { { "workspaceId", "w" }, { "folderId", "f" }, { "folderName", "F" }, { "dir", dir.path().string() }, { "progressId", "p" } } },
        };
        for (auto const& [command, args] : calls)
            EXPECT_EQ(error(command, args), "not signed in") << command;
        // Still signed out, yet the missing key is what gets reported: arguments are read before
        // the session is looked at.
        EXPECT_NE(error("cfm_folder_size", { { "workspaceId", "w" } }).find("missing required key folderId"), std::string::npos);
        // Looked at once after all the calls, so one request from any command above fails the
        // test.
        EXPECT_TRUE(service.requests().empty());
        EXPECT_TRUE(shell.file_choosers().empty()) << "no panel is shown while signed out";
        EXPECT_FALSE(std::filesystem::exists(dir / "data" / "cfm-holder")) << "a refused lock makes no identity";
    }

    // A body with a non-empty text under "error" is passed on word for word, because callers tell
    // refusals apart by that text. An empty text, a number or a page that is not JSON gives "HTTP
    // " and the status instead.
    TEST_F(FilesStore, RefusalsReachTheCallerAsTheServerWroteThem)
    {
        sign_in_scripted();
        struct Case {
            int status;
            std::optional<std::string> body_text;
            std::optional<Json> body;
            std::optional<std::string> expected_error; // none: success
        };
        std::vector<Case> const cases {
            { 409, std::nullopt, Json { { "error", "locked" } }, "locked" },
            { 500, std::nullopt, Json { { "error", "" } }, "HTTP 500" },
            { 404, std::string("<html><body>Not here</body></html>"), std::nullopt, "HTTP 404" },
            { 400, std::nullopt, Json { { "error", 7 } }, "HTTP 400" },
            { 403, std::nullopt, Json { { "error", "no_files_access" } }, "no_files_access" },
        };
        for (auto const& c : cases) {
            service.reset();
            // A case fills one of the two bodies. The text form is for answers that are not JSON;
            // without it the JSON body is read unchecked, so a new case must set one of them.
            if (c.body_text)
                service.script_text("GET", "/v1/cfm/usage", c.status, *c.body_text);
            else
                service.script("GET", "/v1/cfm/usage", c.status, *c.body);
            EXPECT_EQ(error("cfm_usage", Json::object()), *c.expected_error) << c.status;
        }
        service.reset();
        // The word null is valid JSON and so a successful answer. The 204 below has no body at
        // all, which cannot be parsed, and is reported as a decoding error although the status
        // means success.
        service.script_text("GET", "/v1/cfm/usage", 200, "null");
        EXPECT_EQ(ok("cfm_usage", Json::object()), Json(nullptr));
        service.reset();
        service.script_text("GET", "/v1/cfm/usage", 204, "");
        EXPECT_NE(error("cfm_usage", Json::object()).find("decoding"), std::string::npos);
    }

    TEST_F(FilesStore, ListingQueriesCarryOnlyTheGivenMembersEncoded)
    {
        sign_in_scripted();
        service.script("GET", "/v1/cfm/list", 200, Json { { "folders", Json::array() }, { "files", Json::array() } });
        struct Case {
            Json args;
            Json query;
        };
        // A null member is left out just like a missing one, while an empty text counts as given
        // and is sent empty. The limit decides whether a page is asked for: with it alone the
        // offset is sent as 0, without it the offset is dropped. Numbers arrive as text, as in any
        // query.
        std::vector<Case> const cases {
            { Json::object(), Json::object() },
            { { { "parentId", "a b/\xC3\xBC&" } }, { { "parentId", "a b/\xC3\xBC&" } } },
            { { { "workspaceId", "w=1" }, { "parentId", nullptr } }, { { "workspaceId", "w=1" } } },
            { { { "workspaceId", "" } }, { { "workspaceId", "" } } },
            { { { "workspaceId", "w" }, { "parentId", "p" } }, { { "workspaceId", "w" }, { "parentId", "p" } } },
            // A page is asked of the service as it was asked; an offset alone asks for none.
            { { { "parentId", "p" }, { "offset", 400 }, { "limit", 200 } }, { { "parentId", "p" }, { "offset", "400" }, { "limit", "200" } } },
            { { { "limit", 1 } }, { { "offset", "0" }, { "limit", "1" } } },
            { { { "offset", 5 } }, Json::object() },
        };
        for (auto const& c : cases) {
            // Clears the requests recorded for the case before, so the count of one below belongs
            // to this case. The answer is scripted again after it.
            service.reset();
            service.script("GET", "/v1/cfm/list", 200, Json { { "folders", Json::array() }, { "files", Json::array() } });
            ok("cfm_list", c.args);
            auto sent = service.requests_to("GET", "/v1/cfm/list");
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0]["query"], c.query) << c.args.dump();
            EXPECT_EQ(sent[0]["headers"]["x-session-token"], "token-1");
            EXPECT_TRUE(sent[0]["headers"].contains("x-tovelin-version"));
        }
        // The negative offset comes with a valid limit, because an offset alone is ignored and
        // would prove nothing. The refusal must be local: the call fails and no listing request
        // goes out.
        for (auto const& bad : { Json { { "limit", 0 } }, Json { { "limit", 10001 } }, Json { { "limit", 5 }, { "offset", -1 } } }) {
            service.reset();
            EXPECT_FALSE(call("cfm_list", bad)) << bad.dump();
            EXPECT_TRUE(service.requests_to("GET", "/v1/cfm/list").empty()) << "a page out of range is not asked for";
        }
        service.reset();
        service.script("POST", "/v1/cfm/folders", 200, Json { { "folder", { { "id", "n" }, { "name", "N" } } } });
        ok("cfm_create_folder", { { "workspaceId", "w" }, { "name", " N " } });
        auto created = service.requests_to("POST", "/v1/cfm/folders");
        ASSERT_EQ(created.size(), 1u);
        // Unlike a listing, which leaves out an absent parent, this body names it as null. The
        // spaces around the name are sent as typed. The body is parsed before the comparison, so
        // the order of its members does not matter.
        EXPECT_EQ(Json::parse(created[0]["body"].get<std::string>()), (Json { { "workspaceId", "w" }, { "parentId", nullptr }, { "name", " N " } }));
    }

    TEST_F(FilesStore, FolderSizeWalksDepthFirstAndStopsBelowThirtyTwoLevels)
    {
        sign_in();
        auto top = root("w1");
        upload_text("w1", top, "a.txt", std::string(100, 'a'));
        upload_text("w1", top, "b.txt", std::string(50, 'b'));
        auto sub = folder("w1", top, "Sub");
        upload_text("w1", sub, "c.txt", std::string(10, 'c'));
        // Forgets the requests made while the tree was built but keeps the stored files, so the
        // listings counted below are those of the walk: one for the start and one for "Sub".
        service.reset();
        // 100 + 50 + 10 bytes in three files, one folder below the start.
        EXPECT_EQ(ok("cfm_folder_size", { { "workspaceId", "w1" }, { "folderId", top } }), (Json { { "bytes", 160 }, { "files", 3 }, { "folders", 1 } }));
        EXPECT_EQ(service.requests_to("GET", "/v1/cfm/list").size(), 2u);

        auto chain = root("w2");
        auto start = chain;
        // Forty levels go well past the limit, so the walk ends because of its depth rule and not
        // because the chain runs out. The files at 32 and 33 lie on either side of the limit:
        // folder 33 is seen in the listing of folder 32 and counted, but it is not listed itself,
        // so its file stays unseen.
        for (int depth = 1; depth <= 40; ++depth) {
            chain = folder("w2", chain, "d" + std::to_string(depth));
            if (depth == 33 || depth == 32)
                upload_text("w2", chain, "at" + std::to_string(depth), "x");
        }
        service.reset();
        // Folders at depths 0..32 are listed (33 listings); depths 1..33 are counted; the file at
        // depth 32 is counted, the one at depth 33 is not.
        EXPECT_EQ(ok("cfm_folder_size", { { "workspaceId", "w2" }, { "folderId", start } }), (Json { { "bytes", 1 }, { "files", 1 }, { "folders", 33 } }));
        EXPECT_EQ(service.requests_to("GET", "/v1/cfm/list").size(), 33u);
    }

    TEST_F(FilesStore, OperationsChangeTheStoreAndIdsCannotChangeTheEndpoint)
    {
        sign_in();
        auto top = root("w");
        auto docs = folder("w", top, "Docs");
        auto file = upload_text("w", top, "a.txt", "alpha");

        // The commands name the same file differently: rename and delete take "id", while move,
        // star, restore and purge take "fileId". The move keeps the new name, which the listing of
        // the target folder then shows.
        ok("cfm_rename_file", { { "id", file }, { "name", "renamed.txt" } });
        ok("cfm_move_file", { { "fileId", file }, { "folderId", docs } });
        EXPECT_EQ(names_of(ok("cfm_list", { { "workspaceId", "w" }, { "parentId", docs } })["files"]), std::vector<std::string> { "renamed.txt" });
        EXPECT_TRUE(ok("cfm_list", { { "workspaceId", "w" }, { "parentId", top } })["files"].empty());

        ok("cfm_star", { { "fileId", file }, { "starred", true } });
        EXPECT_EQ(names_of(ok("cfm_starred", { { "workspaceId", "w" } })["files"]), std::vector<std::string> { "renamed.txt" });
        ok("cfm_star", { { "fileId", file }, { "starred", false } });
        EXPECT_TRUE(ok("cfm_starred", Json::object())["files"].empty());

        ok("cfm_delete_file", { { "id", file } });
        EXPECT_EQ(names_of(ok("cfm_trash", { { "workspaceId", "w" } })["files"]), std::vector<std::string> { "renamed.txt" });
        // An id holding "/purge" stays one path segment: it names no file, and the trashed file stays.
        EXPECT_EQ(error("cfm_delete_file", { { "id", file + "/purge" } }), "not_found");
        // Asked without a workspace, the trash still shows the file. Had the slash been sent
        // unescaped, the purge endpoint would have been reached and the trash would now be empty.
        EXPECT_EQ(ok("cfm_trash", Json::object())["files"].size(), 1u);
        ok("cfm_restore_file", { { "fileId", file } });
        EXPECT_TRUE(ok("cfm_trash", Json::object())["files"].empty());
        auto restore = service.requests_to("POST", "/v1/cfm/files/" + file + "/restore");
        ASSERT_EQ(restore.size(), 1u);
        EXPECT_EQ(restore[0]["body"], "") << "a restore has no body at all";

        // The restore above took the file out of the trash, and a purge works only from there. The
        // two calls that follow show the order that succeeds: delete first, then purge.
        EXPECT_EQ(error("cfm_purge_file", { { "fileId", file } }), "not_in_trash");
        ok("cfm_delete_file", { { "id", file } });
        ok("cfm_purge_file", { { "fileId", file } });
        EXPECT_TRUE(ok("cfm_trash", Json::object())["files"].empty());

        // A folder cannot be moved below itself; a name with a separator is refused by the store.
        auto inner = folder("w", docs, "Inner");
        EXPECT_EQ(error("cfm_move_folder", { { "folderId", docs }, { "parentId", inner } }), "cannot_move_into_itself");
        // The store refuses such names and does not mend them as the local naming does. The third
        // one is built with its length so that the null byte is part of it.
        for (auto const& bad : std::vector<std::string> { "a/b", "..", std::string("a\0b", 3), std::string(300, 'n') })
            EXPECT_EQ(error("cfm_rename_folder", { { "id", docs }, { "name", bad } }), "invalid_name");
        // Markup is ordinary text in a name: the store gives it back character for character, and
        // whoever displays it has to treat it as text.
        ok("cfm_rename_folder", { { "id", docs }, { "name", "<img src=x onerror=alert(1)> Zoë & €" } });
        EXPECT_EQ(names_of(ok("cfm_list", { { "workspaceId", "w" }, { "parentId", top } })["folders"]), std::vector<std::string> { "<img src=x onerror=alert(1)> Zoë & €" });
    }

    TEST_F(FilesStore, LocksCarryThisInstallationsIdentity)
    {
        sign_in();
        auto top = root("w");
        auto file = upload_text("w", top, "a.txt", "alpha");
        // Asking for the identity first creates it, so the lock that follows must find and use the
        // same one and not make its own.
        auto identity = ok("cfm_holder", Json::object()).get<std::string>();
        auto locked = ok("cfm_lock", { { "fileId", file } });
        EXPECT_EQ(locked["file"]["lockOwner"], identity);
        ok("cfm_unlock", { { "fileId", file } });
        // This count has to come before the further locks below, which would add to the requests
        // for the same path. Both bodies must hold the holder and nothing else.
        for (auto const& action : { "lock", "unlock" }) {
            auto sent = service.requests_to("POST", "/v1/cfm/files/" + file + "/" + action);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>()), (Json { { "holder", identity } }));
        }
        // Another device's lock refuses this installation's.
        write_file(dir / "data" / "cfm-holder", "other-device");
        ok("cfm_lock", { { "fileId", file } });
        write_file(dir / "data" / "cfm-holder", identity);
        EXPECT_EQ(error("cfm_lock", { { "fileId", file } }), "locked");
    }

    TEST_F(FilesStore, CopyMovesTheBytesAndCleansUpAFailedTransfer)
    {
        sign_in();
        auto source = upload_text("a", root("a"), "plan.txt", "the plan");
        auto target = root("b");
        auto copied = ok("cfm_copy_file", { { "fileId", source }, { "workspaceId", "b" }, { "folderId", target } });
        ASSERT_TRUE(copied.is_object());
        auto into = (dir / "copy").string();
        std::filesystem::create_directories(into);
        ok("cfm_download_into", { { "fileId", copied["id"] }, { "dir", into }, { "name", "plan.txt" }, { "progressId", "p" } });
        EXPECT_EQ(read_file(std::filesystem::path(into) / "plan.txt"), "the plan");

        struct Case {
            std::string name;
            Json answer;
            std::vector<std::pair<std::string, int>> storage; // scripted method+path -> status
            std::string expected;
            // True when the failed copy must delete the record it made. That is expected where a
            // transfer was tried and failed and the record has an id; an answer refused before any
            // transfer, or a record without an id, leads to no delete.
            bool cleans_up;
        };
        auto base = service.base();
        std::vector<Case> const cases {
            { "upload refused", { { "file", { { "id", "new-1" } } }, { "srcUrl", base + "/bucket/src" }, { "dstUrl", base + "/bucket/dst" } },
              { { "GET", 200 }, { "PUT", 403 } }, "bucket copy failed: HTTP 403", true },
            { "upload answers 204", { { "file", { { "id", "new-1" } } }, { "srcUrl", base + "/bucket/src" }, { "dstUrl", base + "/bucket/dst" } },
              { { "GET", 200 }, { "PUT", 204 } }, "", false },
            { "source refused", { { "file", { { "id", "new-1" } } }, { "srcUrl", base + "/bucket/src" }, { "dstUrl", base + "/bucket/dst" } },
              { { "GET", 500 } }, "bucket copy failed: source HTTP 500", true },
            { "no dstUrl", { { "file", { { "id", "new-1" } } }, { "srcUrl", base + "/bucket/src" } }, {}, "API returned no dstUrl", false },
            { "record without id", { { "file", { { "name", "x" } } }, { "srcUrl", base + "/bucket/src" }, { "dstUrl", base + "/bucket/dst" } },
              { { "GET", 200 }, { "PUT", 403 } }, "bucket copy failed: HTTP 403", false },
            { "file address", { { "file", { { "id", "new-1" } } }, { "srcUrl", "file:///etc/passwd" }, { "dstUrl", base + "/bucket/dst" } }, {},
              "refused storage address", false },
            { "plain http elsewhere", { { "file", { { "id", "new-1" } } }, { "srcUrl", "http://example.com/x" }, { "dstUrl", base + "/bucket/dst" } },
              {}, "refused storage address: only https addresses are allowed", false },
        };
        for (auto const& c : cases) {
            service.reset();
            service.script("POST", "/v1/cfm/files/f1/copy", 200, c.answer);
            // Scripted for every case, also where no delete is expected, so the count below
            // decides and not the answer to the delete.
            service.script("DELETE", "/v1/cfm/files/new-1", 200, Json::object());
            // A GET stands for reading the source and any other method for writing the target.
            // Only a source that answers 200 has content to hand on.
            for (auto const& [method, status] : c.storage)
                service.script_text(method, method == "GET" ? "/bucket/src" : "/bucket/dst", status, method == "GET" && status == 200 ? "bytes" : "");
            auto answer = call("cfm_copy_file", { { "fileId", "f1" }, { "workspaceId", "b" }, { "folderId", "d" } });
            if (c.expected.empty()) {
                ASSERT_TRUE(answer) << c.name << ": " << answer.error();
                // The command answers with the "file" member alone; the two storage addresses stay
                // out of the result.
                EXPECT_EQ(*answer, c.answer["file"]) << c.name;
            } else {
                ASSERT_FALSE(answer) << c.name;
                EXPECT_NE(answer.error().find(c.expected), std::string::npos) << c.name << ": " << answer.error();
            }
            EXPECT_EQ(service.requests_to("DELETE", "/v1/cfm/files/new-1").size(), c.cleans_up ? 1u : 0u) << c.name;
            // The status of the source has to be checked before the upload starts, or the body of
            // its error answer would be saved as the content of the copy.
            if (c.name == "source refused") {
                EXPECT_TRUE(service.requests_to("PUT", "/bucket/dst").empty()) << "an error page is never stored";
            }
            if (c.name == "upload answers 204") {
                auto put = service.requests_to("PUT", "/bucket/dst");
                ASSERT_EQ(put.size(), 1u);
                EXPECT_EQ(put[0]["body"], "bytes");
                // The session token and the version header belong to requests to the service, as
                // the listing test checks. A storage address gets neither, nor a content type.
                EXPECT_FALSE(put[0]["headers"].contains("content-type"));
                EXPECT_FALSE(put[0]["headers"].contains("x-session-token"));
                EXPECT_FALSE(put[0]["headers"].contains("x-tovelin-version"));
            }
        }
    }

} // namespace
} // namespace tovelin::testing
