// Uploads and downloads through the storage addresses of the stand-in: streamed content, progress
// events, cancelling, safe local names that never replace a file, and transfers that break off.
#include "files_fixture.h"

#include "core/settings_store.h"
#include "platform/platform.h"
#include "support/log_lines.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    namespace fs = std::filesystem;

    class FilesTransfer : public FilesFixture {
    protected:
        // A file of `size` bytes whose content tells its positions apart.
        fs::path local_file(std::string const& name, std::size_t size)
        {
            std::string content(size, '\0');
            // The letters repeat every 26 bytes, and i / 251 shifts them by one more every 251
            // bytes. Between neighbouring chunks of 262,144 bytes each position differs by 10 or
            // 11 letters, so swapped or repeated chunks cannot compare equal.
            for (std::size_t i = 0; i < size; ++i)
                content[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
            auto path = dir / name;
            write_file(path, content);
            return path;
        }
        fs::path folder_at(std::string const& name)
        {
            auto path = dir / name;
            fs::create_directories(path);
            return path;
        }
        // Searches all levels, because a folder download writes below the folder it was given.
        // Whole paths are returned so that a failed check shows where the leftover lies. The
        // folder must exist, or the iterator throws.
        static std::vector<std::string> parts_left(fs::path const& folder)
        {
            std::vector<std::string> out;
            for (auto const& entry : fs::recursive_directory_iterator(folder)) {
                if (entry.path().filename().string().find(".part-") != std::string::npos)
                    out.push_back(entry.path().string());
            }
            return out;
        }
    };

    TEST_F(FilesTransfer, UploadStreamsInChunksWithProgressAndTheContentComesBackIntact)
    {
        sign_in();
        auto top = root("w");
        auto source = local_file("1MiB.bin", 1'048'576);
        service.reset();
        auto record = ok("cfm_upload", { { "workspaceId", "w" }, { "folderId", top }, { "localPath", source.string() }, { "progressId", "p1" } });
        ASSERT_TRUE(record.is_object());
        EXPECT_EQ(record["name"], "1MiB.bin");

        auto create = service.requests_to("POST", "/v1/cfm/files");
        ASSERT_EQ(create.size(), 1u);
        // Compared as text, which works because the JSON type writes its members in alphabetical
        // order. The unknown extension "bin" gives the general content type, and the size is
        // announced before any content is sent.
        EXPECT_EQ(create[0]["body"], R"({"contentType":"application/octet-stream","folderId":")" + top
                      + R"(","name":"1MiB.bin","size":1048576,"workspaceId":"w"})");
        std::vector<Json> puts;
        for (auto const& request : service.requests()) {
            if (request["method"] == "PUT")
                puts.push_back(request);
        }
        ASSERT_EQ(puts.size(), 1u);
        // The length is stated up front although the content goes out in chunks.
        EXPECT_EQ(puts[0]["headers"]["content-length"], "1048576");
        EXPECT_FALSE(puts[0]["headers"].contains("content-type"));
        EXPECT_FALSE(puts[0]["headers"].contains("x-session-token"));

        // Four chunks of 262,144 bytes: 25, 50, 75 and 100 percent.
        auto progress = events("cfm://upload-progress");
        // The whole list is compared, so an extra, missing or reordered event fails too. The third
        // event, for example, has sent 786,432 of 1,048,576 bytes, which is 75 percent.
        std::vector<Json> expected;
        for (std::uint64_t n = 1; n <= 4; ++n)
            expected.push_back(Json { { "id", "p1" }, { "pct", n * 25 }, { "sent", n * 262'144 }, { "total", 1'048'576 } });
        EXPECT_EQ(progress, expected);

        auto into = folder_at("down");
        ok("cfm_download_into", { { "fileId", record["id"] }, { "dir", into.string() }, { "name", "copy.bin" }, { "progressId", "d1" } });
        EXPECT_EQ(read_file(into / "copy.bin"), read_file(source));
        auto downloaded = events("cfm://download-progress");
        ASSERT_FALSE(downloaded.empty());
        EXPECT_EQ(downloaded.back()["pct"], 100);
        // Fixes the order but not the number of events, as a download's pieces may come in other
        // sizes than the upload's. Each percentage must be higher than the one before, and the
        // last is 100.
        for (std::size_t i = 1; i < downloaded.size(); ++i)
            EXPECT_LT(downloaded[i - 1]["pct"].get<int>(), downloaded[i]["pct"].get<int>()) << "no percentage repeats";
    }

    TEST_F(FilesTransfer, EmptyAndSmallUploadsReportAsTheirChunksDo)
    {
        sign_in();
        auto top = root("w");
        struct Case {
            std::size_t size;
            std::size_t events;
        };
        // The sizes lie on both sides of a chunk boundary: 262,144 bytes fill one chunk, one byte
        // more needs a second. An empty file has no chunk and therefore sends no event, not even
        // one for 100 percent.
        for (auto const& c : std::vector<Case> { { 0, 0 }, { 1, 1 }, { 262'144, 1 }, { 262'145, 2 } }) {
            auto id = "p" + std::to_string(c.size);
            auto source = local_file("f" + std::to_string(c.size), c.size);
            auto record = ok("cfm_upload", { { "workspaceId", "w" }, { "folderId", top }, { "localPath", source.string() }, { "progressId", id } });
            EXPECT_EQ(record["size"], c.size);
            auto progress = events("cfm://upload-progress");
            // The list can still hold the events of the uploads before this one, which is why
            // every case has its own progress id.
            std::erase_if(progress, [&](Json const& event) { return event["id"] != id; });
            EXPECT_EQ(progress.size(), c.events) << c.size;
            // An empty list has no last element, and calling back() on it would be undefined; the
            // case of 0 bytes gets here with none.
            if (!progress.empty()) {
                EXPECT_EQ(progress.back()["pct"], 100);
                EXPECT_EQ(progress.back()["sent"], c.size);
            }
        }
    }

    // A cancel may come before its upload: the id is remembered and looked up when that upload
    // starts to send.
    TEST_F(FilesTransfer, CancelStopsTheTransferAndRemovesTheRecord)
    {
        sign_in();
        auto top = root("w");
        auto source = local_file("big.bin", 3 * 262'144);
        // The cancel arrives before the first chunk is handed over.
        EXPECT_EQ(ok("cfm_cancel_upload", { { "progressId", "p-cancel" } }), Json(nullptr));
        EXPECT_EQ(error("cfm_upload", { { "workspaceId", "w" }, { "folderId", top }, { "localPath", source.string() }, { "progressId", "p-cancel" } }),
                  "upload cancelled");
        EXPECT_TRUE(events("cfm://upload-progress").empty());
        EXPECT_TRUE(ok("cfm_list", { { "workspaceId", "w" }, { "parentId", top } })["files"].empty());
        auto created = service.requests_to("POST", "/v1/cfm/files");
        // One create request together with the empty listing above shows the order: the record was
        // made first, the cancel was noticed before any content went out, and the record was then
        // removed.
        ASSERT_EQ(created.size(), 1u);
        // The id left the cancel set with that upload: the next one with it goes through.
        auto record = ok("cfm_upload", { { "workspaceId", "w" }, { "folderId", top }, { "localPath", source.string() }, { "progressId", "p-cancel" } });
        EXPECT_EQ(record["size"], 3 * 262'144);
    }

    TEST_F(FilesTransfer, UploadFailuresSendNothingOrNameTheStorageStatus)
    {
        sign_in_scripted();
        auto missing = (dir / "missing.bin").string();
        // The local file is opened before anything is created on the service, so a bad path leaves
        // no record behind. Only the start of the message is checked, as the reason after it comes
        // from the system.
        auto read_error = error("cfm_upload", { { "workspaceId", "w" }, { "folderId", "f" }, { "localPath", missing }, { "progressId", "p" } });
        EXPECT_TRUE(read_error.starts_with("read " + missing + ": ")) << read_error;
        // "QQ" lacks its padding. The content is decoded before the record is made, so this
        // failure sends nothing either.
        auto decode = error("cfm_upload_bytes", { { "workspaceId", "w" }, { "folderId", "f" }, { "name", "a" }, { "dataBase64", "QQ" } });
        EXPECT_EQ(decode, "decode: Invalid padding");
        EXPECT_TRUE(service.requests().empty());

        service.script("POST", "/v1/cfm/files", 200, Json { { "file", { { "id", "n1" } } }, { "uploadUrl", service.base() + "/bucket/up" } });
        service.script_text("PUT", "/bucket/up", 403, "");
        EXPECT_EQ(error("cfm_upload_bytes", { { "workspaceId", "w" }, { "folderId", "f" }, { "name", "a" }, { "dataBase64", "QQ==" } }),
                  "bucket upload failed: HTTP 403");
        EXPECT_TRUE(service.requests_to("DELETE", "/v1/cfm/files/n1").empty()) << "only a cancel removes the record";

        service.reset();
        service.script("POST", "/v1/cfm/files", 200, Json { { "file", { { "id", "n1" } } }, { "uploadUrl", "http://203.0.113.9/up" } });
        EXPECT_NE(error("cfm_upload_bytes", { { "workspaceId", "w" }, { "folderId", "f" }, { "name", "a" }, { "dataBase64", "QQ==" } })
                      .find("refused storage address"),
                  std::string::npos);
    }

    // Repeats a whole piece, which the fill constructor of std::string cannot do for a character
    // of two bytes. A count of zero or less gives an empty string.
    std::string repeat(std::string const& piece, int times)
    {
        std::string out;
        for (int i = 0; i < times; ++i)
            out += piece;
        return out;
    }

    TEST_F(FilesTransfer, DownloadsLandUnderSafeNamesAndNeverReplaceAFile)
    {
        sign_in();
        auto top = root("w");
        auto file = upload_text("w", top, "report.pdf", "new bytes");
        auto into = folder_at("into");
        write_file(into / "report.pdf", "old bytes");
        struct Case {
            std::string name;
            std::string landed;
        };
        // The order matters, since each download finds the files of the ones before it. The number
        // goes before the extension, as in "report (2).pdf", but leading full stops start no
        // extension, so ".hidden" and "..-x" get it at the end.
        std::vector<Case> const cases {
            { "report.pdf", "report (2).pdf" },
            { "report.pdf", "report (3).pdf" },
            { "../x", "..-x" },
            { "../x", "..-x (2)" },
            { "/etc/passwd", "-etc-passwd" },
            { ".hidden", ".hidden" },
            { ".hidden", ".hidden (2)" },
            { "...", "untitled" },
            // Longer than a file name may be: cut before the extension to 255 - 7 (room for " (n)")
            // - 4 = 244 bytes, whole characters kept (122 two-byte "é").
            { std::string(300, 'n') + ".pdf", std::string(244, 'n') + ".pdf" },
            { repeat("\xC3\xA9", 150) + ".txt", repeat("\xC3\xA9", 122) + ".txt" },
        };
        for (auto const& c : cases) {
            ok("cfm_download_into", { { "fileId", file }, { "dir", into.string() }, { "name", c.name }, { "progressId", "p" } });
            EXPECT_EQ(read_file(into / c.landed), "new bytes") << c.name << " -> " << c.landed;
        }
        EXPECT_EQ(read_file(into / "report.pdf"), "old bytes");
        // One file for each case and the old report. Fewer would mean that a download replaced
        // another; more would mean leftovers.
        EXPECT_EQ(names_in(into).size(), cases.size() + 1) << "nothing was written anywhere else";
        // Searched from the top of the test's folder, not only the target, so a part file put
        // beside it would be found too.
        EXPECT_TRUE(parts_left(dir.path()).empty());
    }

    TEST_F(FilesTransfer, ABrokenOrRefusedDownloadLeavesNothingUnderTheFinalName)
    {
        sign_in_scripted();
        auto into = folder_at("into");
        write_file(into / "kept.txt", "kept");
        auto base = service.base();
        struct Case {
            std::string name;
            Json answer;
            // Without a value the download must fail before storage is asked, because the address
            // is missing or refused; the end of the loop checks that no such request was made.
            std::optional<std::pair<int, bool>> storage; // status, cut off half way
            std::string expected;
        };
        std::vector<Case> const cases {
            { "cut off", { { "downloadUrl", base + "/bucket/f" }, { "size", 20 } }, std::pair { 200, true }, "" },
            { "refused", { { "downloadUrl", base + "/bucket/f" } }, std::pair { 403, false }, "HTTP 403" },
            { "no address", { { "downloadUrl", 5 } }, std::nullopt, "API returned no downloadUrl" },
            { "file address", { { "downloadUrl", "file:///etc/passwd" } }, std::nullopt, "refused storage address" },
            { "plain http elsewhere", { { "downloadUrl", "http://example.com/f" } }, std::nullopt, "refused storage address" },
            { "redirect to a file", { { "downloadUrl", base + "/bucket/f" } }, std::pair { 302, false }, "HTTP 302" },
        };
        for (auto const& c : cases) {
            service.reset();
            service.script("GET", "/v1/cfm/files/f1/download", 200, c.answer);
            if (c.storage) {
                // For the cut-off case the service announces 20 bytes and the transfer is broken
                // off inside these ten. The other cases keep the body and differ in status.
                Json extra { { "bodyText", "ten bytes." } };
                if (c.storage->second)
                    extra["truncate"] = true;
                // The redirect points at a local file. It must end as an error with its own status
                // and must not be followed, as following it would get round the check made on the
                // first address.
                if (c.storage->first == 302)
                    extra["headers"] = Json::array({ Json::array({ "Location", "file:///etc/passwd" }) });
                service.script("GET", "/bucket/f", c.storage->first, nullptr, -1, extra);
            }
            // One name is taken and one is free, so a failure is tried both beside an existing
            // file and where nothing stands yet.
            for (auto const& name : { "kept.txt", "fresh.txt" }) {
                auto failure = error("cfm_download_into", { { "fileId", "f1" }, { "dir", into.string() }, { "name", name }, { "progressId", "p" } });
                // An empty expectation leaves the wording open: a cut-off transfer has to fail,
                // but its message is not fixed here.
                if (!c.expected.empty()) {
                    EXPECT_NE(failure.find(c.expected), std::string::npos) << c.name << ": " << failure;
                }
            }
            // Rules out the free name and any part file at once.
            EXPECT_EQ(names_in(into), std::vector<std::string> { "kept.txt" }) << c.name;
            EXPECT_EQ(read_file(into / "kept.txt"), "kept") << c.name;
            if (!c.storage) {
                EXPECT_TRUE(service.requests_to("GET", "/bucket/f").empty()) << c.name;
            }
        }
        // The save panel's choice replaces the file the user agreed to replace, and only whole.
        service.reset();
        service.script("GET", "/v1/cfm/files/f1/download", 200, Json { { "downloadUrl", base + "/bucket/f" } });
        service.script_text("GET", "/bucket/f", 200, "whole new content");
        shell.queue_file_answers({ { into / "kept.txt" } });
        EXPECT_EQ(ok("cfm_download_dialog", { { "fileId", "f1" }, { "name", "kept.txt" }, { "progressId", "p" } }), true);
        EXPECT_EQ(read_file(into / "kept.txt"), "whole new content");
        // An answer without a path is a dismissed panel. That is no error: the command succeeds
        // and says false, while a finished download says true.
        shell.queue_file_answers({ {} });
        EXPECT_EQ(ok("cfm_download_dialog", { { "fileId", "f1" }, { "name", "kept.txt" }, { "progressId", "p" } }), false);
    }

    TEST_F(FilesTransfer, ViewerReadsAreBoundedBeforeAndDuringTheFetch)
    {
        sign_in_scripted();
        auto base = service.base();
        // One byte more than 100 MiB (104,857,600). The announced size alone is enough to refuse,
        // so storage is not asked at all.
        service.script("GET", "/v1/cfm/files/big/download", 200, Json { { "downloadUrl", base + "/bucket/big" }, { "size", 104'857'601 } });
        EXPECT_EQ(error("cfm_view_bytes", { { "fileId", "big" } }), "too_big_to_view");
        EXPECT_TRUE(service.requests_to("GET", "/bucket/big").empty());

        service.script("GET", "/v1/cfm/files/small/download", 200, Json { { "downloadUrl", base + "/bucket/small" }, { "size", 3 } });
        service.script_text("GET", "/bucket/small", 200, "abc");
        EXPECT_EQ(base64::decode(ok("cfm_view_bytes", { { "fileId", "small" } }).get<std::string>()).value_or(""), "abc");
        EXPECT_EQ(ok("cfm_image_url", { { "fileId", "small" } }), base + "/bucket/small");
    }

    TEST_F(FilesTransfer, FolderDownloadMirrorsTheTreeAndNamesWhatFailed)
    {
        sign_in();
        auto top = root("w");
        auto reports = folder("w", top, "Reports");
        upload_text("w", reports, "a:b", "first");
        upload_text("w", reports, "a?b", "second");
        auto sub = folder("w", reports, "Q1:Q2");
        folder("w", sub, "...");
        folder("w", sub, std::string(250, 'L'));
        // A record whose content never arrived: its download fails.
        ok("cfm_create_folder", { { "workspaceId", "w" }, { "parentId", sub }, { "name", "Empty" } });
        // A plain client is used to create the record directly, since the upload command would
        // also send the content. It needs the token of the app's own session to be let in.
        auto broken = service.admin();
        auto token = app->state<sync::SyncSession>().snapshot().value()->token;
        auto made = broken.Post("/v1/cfm/files", httplib::Headers { { "X-Session-Token", token } },
                                Json { { "contentType", "text/plain" }, { "folderId", sub }, { "name", "lost.txt" }, { "size", 4 }, { "workspaceId", "w" } }.dump(),
                                "application/json");
        ASSERT_TRUE(made && made->status == 200);
        upload_text("w", sub, "z.txt", "zed");

        auto into = folder_at("dl");
        // Both names are taken, so the download has to go to "Reports (3)"; it does not merge into
        // a folder that is already there.
        fs::create_directories(into / "Reports");
        fs::create_directories(into / "Reports (2)");
        auto answer = ok("cfm_folder_download",
                         { { "workspaceId", "w" }, { "folderId", reports }, { "folderName", "Reports" }, { "dir", into.string() }, { "progressId", "fd" } });
        EXPECT_EQ(answer["path"], (into / "Reports (3)").string());
        // The failed file is part of the count: "a:b", "a?b", "lost.txt" and "z.txt" make 4. The
        // failure does not stop the walk, and the files that work still arrive.
        EXPECT_EQ(answer["files"], 4);
        EXPECT_EQ(answer["failed"], Json::array({ "lost.txt" }));
        auto root_copy = into / "Reports (3)";
        // Two names that read alike here both arrive.
        EXPECT_EQ(names_in(root_copy), (std::vector<std::string> { "Q1-Q2", "a-b", "a-b (2)" }));
        // A folder name longer than a local name may be is cut to 248 bytes.
        EXPECT_EQ(names_in(root_copy / "Q1-Q2"), (std::vector<std::string> { "Empty", std::string(248, 'L'), "untitled", "z.txt" }));
        EXPECT_EQ(read_file(root_copy / "Q1-Q2" / "z.txt"), "zed");
        EXPECT_TRUE(parts_left(into).empty());
        // One event per file, 4 files: 25, 50, 75, 100.
        std::vector<int> pcts;
        for (auto const& event : events("cfm://download-progress")) {
            if (event["id"] == "fd")
                pcts.push_back(event["pct"]);
        }
        // The file that failed has its event too, otherwise the progress would stop short of 100.
        EXPECT_EQ(pcts, (std::vector<int> { 25, 50, 75, 100 }));
        EXPECT_EQ(log_lines("cfm folder-download failed").size(), 1u);
    }

    TEST_F(FilesTransfer, FolderDownloadOfTenThousandFilesBringsEveryFileWithOneEventEach)
    {
        sign_in_scripted();
        auto const& base = service.base();
        constexpr int COUNT = 10'000;
        Json files = Json::array();
        // All entries share one id, so two scripted answers serve every download. The names are
        // padded to five digits to make their sorted order the numeric one, which the checks of
        // the first and last name rely on.
        for (int i = 0; i < COUNT; ++i)
            files.push_back(Json { { "id", "same" }, { "name", fmt::format("f{:05}.txt", i) }, { "size", 1 } });
        service.script("GET", "/v1/cfm/list", 200, Json { { "folders", Json::array() }, { "files", files } }, 1);
        service.script("GET", "/v1/cfm/files/same/download", 200, Json { { "downloadUrl", base + "/bucket/same" }, { "size", 1 } });
        service.script_text("GET", "/bucket/same", 200, "x");

        auto into = folder_at("big");
        // Called directly and not through the short helper, to give this long run its own limit of
        // four minutes.
        auto answer = call_command(*app, shell, "cfm_folder_download",
                                   { { "workspaceId", "w" }, { "folderId", "top" }, { "folderName", "Big" }, { "dir", into.string() }, { "progressId", "big" } },
                                   std::chrono::minutes(4));
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ((*answer)["files"], COUNT);
        EXPECT_EQ((*answer)["failed"], Json::array());
        auto names = names_in(into / "Big");
        ASSERT_EQ(names.size(), static_cast<std::size_t>(COUNT));
        EXPECT_EQ(names.front(), "f00000.txt");
        EXPECT_EQ(names.back(), "f09999.txt");
        EXPECT_EQ(read_file(into / "Big" / "f05000.txt"), "x");
        EXPECT_TRUE(parts_left(into).empty());
        // One event per file: pct = done * 100 / 10000, so files 1 to 99 say 0 and the last says 100.
        std::vector<int> pcts;
        for (auto const& event : events("cfm://download-progress")) {
            if (event["id"] == "big")
                pcts.push_back(event["pct"]);
        }
        ASSERT_EQ(pcts.size(), static_cast<std::size_t>(COUNT));
        // Index 98 is the 99th file: 99 * 100 / 10000 rounds down to 0. The 100th file is the
        // first to give 1.
        EXPECT_EQ(pcts[98], 0);
        EXPECT_EQ(pcts[99], 1);
        EXPECT_EQ(pcts.back(), 100);
        // Equal neighbours are allowed here, unlike in the download of a single file: each
        // percentage stands for 100 files.
        EXPECT_TRUE(std::ranges::is_sorted(pcts));
    }

    TEST_F(FilesTransfer, LocalFoldersAreWalkedFolderFirstInNameOrder)
    {
        auto tree = folder_at("tree");
        fs::create_directories(tree / "A");
        write_file(tree / "A" / "x.txt", "x");
        write_file(tree / "b.txt", "b");
        write_file(tree / ".hidden", "h");
        // Makes a cycle: the link inside "A" leads back to the top, so a walk that followed links
        // would not end by itself.
        fs::create_directory_symlink(tree, tree / "A" / "loop");
        // A path that is itself a file goes to "files" and a folder goes to "folders" with its
        // entries. "b.txt" is given on its own and also lies in the tree, and it shows up in both
        // places.
        auto walked = ok("cfm_walk_paths", { { "paths", Json::array({ tree.string(), (tree / "b.txt").string() }) } });
        EXPECT_EQ(walked["files"], Json::array({ (tree / "b.txt").string() }));
        ASSERT_EQ(walked["folders"].size(), 1u);
        EXPECT_EQ(walked["folders"][0]["name"], "tree");
        std::vector<std::string> rels;
        for (auto const& entry : walked["folders"][0]["entries"])
            rels.push_back(entry["rel"]);
        // The link back to the top is listed as a folder but not walked again.
        EXPECT_EQ(rels, (std::vector<std::string> { ".hidden", "A", "A/loop", "A/x.txt", "b.txt" }));
    }

    TEST_F(FilesTransfer, DefaultDownloadFolderIsTheSettingWhenItNamesAFolder)
    {
        auto chosen = folder_at("my downloads");
        std::optional<std::string> home;
        // Copied into a string before HOME is changed, because setenv may invalidate the pointer
        // that getenv returned. The variable belongs to the whole process, so the old value is put
        // back at the end.
        if (char const* was = std::getenv("HOME"))
            home = was;
        ::setenv("HOME", dir.path().c_str(), 1);
        // The lock is held only inside this lambda and is free again when the command runs. A
        // failed ASSERT here leaves the lambda, not the test.
        auto set = [&](std::string const& value) {
            auto locked = app->state<DbState>().db.lock_or_error();
            ASSERT_TRUE(locked);
            ASSERT_TRUE(settings::put_setting(locked->connection(), "download_dir", value));
        };
        set("  " + chosen.string() + " ");
        // The spaces around the stored path are trimmed, while the one inside "my downloads"
        // stays.
        EXPECT_EQ(ok("cfm_default_download_dir", Json::object()), chosen.string());
        set((dir / "nowhere").string());
        // The setting names a folder that does not exist, so it is passed over for "Downloads"
        // below HOME, which is why HOME points into the test's folder.
        EXPECT_EQ(ok("cfm_default_download_dir", Json::object()), (dir / "Downloads").string());
        if (home)
            ::setenv("HOME", home->c_str(), 1);
    }

} // namespace
} // namespace tovelin::testing
