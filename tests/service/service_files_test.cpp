/*
 * Checks over real HTTP that the file service keeps its index and contents across restarts, lists
 * files in stable pages and takes over an older JSON index. The fixture signs one account in and
 * sends requests through the installed handler; an upload first makes a record and then puts the
 * bytes at the address it was given. Tests replace the server on the same folder to see what was
 * kept. Some also write index files, contents or database rows by hand while no server runs, so
 * that the next start finds them.
 */
#include "service_files.h"
#include "service_store.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sqlite3.h>

#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

// The stand-in's file store served on loopback by its own handler, stopped and started again on
// the same folder: what a person uploaded, renamed and deleted is there after a restart.
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Holds a store, the files handler and a listening thread together for one run of the service.
// Destroying it ends that run, and the folder it was given stays for the next.
class FilesServer {
public:
    explicit FilesServer(fs::path const& folder)
        : m_store(tovelin::service::Store::open(folder))
    {
        if (!m_store)
            return;
        auto files = tovelin::service::install_files(*m_store, folder);
        // Paths the handler does not take end as 404. The same function is registered for all five
        // methods, so the handler itself sorts out method and path.
        auto dispatch = [files](httplib::Request const& request, httplib::Response& response) {
            if (!files(request, response))
                response.status = 404;
        };
        m_server.Get(".*", dispatch);
        m_server.Post(".*", dispatch);
        m_server.Put(".*", dispatch);
        m_server.Patch(".*", dispatch);
        m_server.Delete(".*", dispatch);
        // A failed bind gives a negative port, which ready() refuses just as it refuses the 0 left
        // by a store that did not open.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::jthread([this] { m_server.listen_after_bind(); });
    }
    ~FilesServer()
    {
        // Must come before the members are destroyed, since joining m_thread waits until listening
        // has ended.
        m_server.stop();
    }
    FilesServer(FilesServer const&) = delete;
    FilesServer& operator=(FilesServer const&) = delete;

    [[nodiscard]] bool ready() const { return m_store && m_port > 0; }
    tovelin::service::Store& store() { return *m_store; }
    [[nodiscard]] httplib::Client client() const
    {
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(30);
        return client;
    }

private:
    std::unique_ptr<tovelin::service::Store> m_store;
    httplib::Server m_server;
    int m_port { 0 };
    std::jthread m_thread; // joined before m_server goes
};

// Keeps the folder, account and token across servers, so a test can restart the service and carry
// on as the same signed-in person.
class ServiceFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(sodium_init(), 0);
        start();
        auto identity = server->store().create_identity("files@example.com", "correct horse battery");
        ASSERT_TRUE(identity);
        account = identity->id;
        token = server->store().create_session(account);
    }

    void start()
    {
        // Closes the running server first, so two never work on the folder at once. The token from
        // SetUp() stays in use afterwards, which requires sessions to be stored in the folder as
        // well.
        server.reset();
        server = std::make_unique<FilesServer>(dir.path());
        ASSERT_TRUE(server->ready());
    }

    // The answer's body, or null (with a failure) when the status is not 200.
    Json send(std::string const& method, std::string const& path, std::optional<Json> const& body = std::nullopt)
    {
        auto client = server->client();
        httplib::Headers headers { { "X-Session-Token", token } };
        auto text = body ? body->dump() : std::string();
        httplib::Result answer = method == "GET"     ? client.Get(path, headers)
                                 : method == "POST"  ? client.Post(path, headers, text, "application/json")
                                 : method == "PATCH" ? client.Patch(path, headers, text, "application/json")
                                                     : client.Delete(path, headers, text, "application/json");
        // Reports a failure but lets the test run on. A request that is meant to be refused
        // therefore can't go through here and needs a client of its own.
        EXPECT_TRUE(answer && answer->status == 200) << method << " " << path << ": " << (answer ? answer->body : "no answer");
        if (!answer || answer->status != 200)
            return nullptr;
        return Json::parse(answer->body, nullptr, false);
    }

    // A file made and its bytes stored; answers its id.
    std::string upload(std::string const& folder, std::string const& name, std::string const& content)
    {
        auto made = send("POST", "/v1/cfm/files", Json { { "folderId", folder }, { "name", name }, { "size", content.size() }, { "workspaceId", "w" } });
        if (made.is_null())
            return {};
        // The answer holds a full address, of which only the part from "/storage/" on is used, so
        // the bytes go to the port of the current server. No session header is sent with them.
        auto address = made["uploadUrl"].get<std::string>();
        auto put = server->client().Put(address.substr(address.find("/storage/")), content, "application/octet-stream");
        EXPECT_TRUE(put && put->status == 200) << name;
        return made["file"]["id"];
    }

    std::string content_of(std::string const& file)
    {
        auto address = send("GET", "/v1/cfm/files/" + file + "/download")["downloadUrl"].get<std::string>();
        auto got = server->client().Get(address.substr(address.find("/storage/")));
        // The placeholder matches no content used by the tests, so a failed download shows up as a
        // plain mismatch.
        return got && got->status == 200 ? got->body : std::string("(no content)");
    }

    // Writes one index row straight into the database, as a start stopped half-way leaves it.
    void store_row(Json const& node)
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "service.db").c_str(), &db), SQLITE_OK);
        // Makes the row possible whether or not the service has created the table before. The
        // service must be stopped while this runs, so that its next start reads the row.
        sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS cfm_nodes (id TEXT PRIMARY KEY, record TEXT NOT NULL)", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        // A row with the same id is replaced, and the record column holds the whole node as JSON,
        // its id included.
        sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO cfm_nodes (id, record) VALUES (?1, ?2)", -1, &insert, nullptr);
        auto id = node["id"].get<std::string>();
        auto text = node.dump();
        sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, text.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }

    // Keeps the order of the answer, so comparing the result checks the sorting as well as the
    // names.
    static std::vector<std::string> names(Json const& items)
    {
        std::vector<std::string> out;
        for (auto const& item : items)
            out.push_back(item["name"]);
        return out;
    }

    // Comes before the server so that it is destroyed after it, once the files in it are closed.
    tovelin::testing::TempDir dir;
    std::unique_ptr<FilesServer> server;
    std::string account;
    std::string token;
};

// Gives each file a different fate before the restart: one starred and raised to a new version,
// one renamed, one trashed, one purged and one moved. The listings afterwards must tell them
// apart.
TEST_F(ServiceFiles, UploadsRenamesAndDeletionsSurviveARestart)
{
    auto root = send("POST", "/v1/cfm/folders/ensure-root", Json { { "workspaceId", "w" }, { "name", "Files" } })["folder"]["id"].get<std::string>();
    auto sub = send("POST", "/v1/cfm/folders", Json { { "workspaceId", "w" }, { "parentId", root }, { "name", "Plans" } })["folder"]["id"].get<std::string>();
    auto kept = upload(root, "notes.txt", "first words");
    auto renamed = upload(root, "draft.txt", "a draft");
    auto trashed = upload(root, "old.txt", "old");
    auto purged = upload(sub, "gone.txt", "gone");
    auto moved = upload(root, "move me.txt", "moving");
    send("PATCH", "/v1/cfm/files/" + renamed, Json { { "name", "Entwurf – final.txt" } });
    send("PATCH", "/v1/cfm/files/" + moved, Json { { "folderId", sub } });
    send("PATCH", "/v1/cfm/files/" + kept + "/star", Json { { "starred", true } });
    send("DELETE", "/v1/cfm/files/" + trashed);
    // Deleting alone leaves a file in the trash, as old.txt shows below. This one is purged as
    // well, so neither its folder nor the trash may list it later.
    send("DELETE", "/v1/cfm/files/" + purged);
    send("DELETE", "/v1/cfm/files/" + purged + "/purge");
    // Raises the record to version 2 with a declared size of 3; no bytes are sent for it here.
    auto version = send("POST", "/v1/cfm/files/" + kept + "/version", Json { { "size", 3 } });
    EXPECT_EQ(version["file"]["version"], 2);

    start();

    auto listed = send("GET", "/v1/cfm/list?workspaceId=w&parentId=" + root);
    EXPECT_EQ(names(listed["folders"]), std::vector<std::string> { "Plans" });
    // The moved and the trashed file are missing from the root, and the renamed one appears under
    // its new name alone.
    EXPECT_EQ(names(listed["files"]), (std::vector<std::string> { "Entwurf – final.txt", "notes.txt" }));
    EXPECT_EQ(names(send("GET", "/v1/cfm/list?workspaceId=w&parentId=" + sub)["files"]), std::vector<std::string> { "move me.txt" });
    EXPECT_EQ(names(send("GET", "/v1/cfm/trash?workspaceId=w")["files"]), std::vector<std::string> { "old.txt" });
    auto starred = send("GET", "/v1/cfm/starred?workspaceId=w")["files"];
    ASSERT_EQ(starred.size(), 1u);
    EXPECT_EQ(starred[0]["version"], 2) << "the new version's number was kept";
    EXPECT_EQ(content_of(renamed), "a draft");
    EXPECT_EQ(content_of(moved), "moving");
    // Contents lie in cfm-files under the file's id, not its name, which is why a rename or a move
    // leaves them where they are.
    EXPECT_FALSE(fs::exists(dir / "cfm-files" / purged)) << "a purged file's content goes with its record";
    // The sum is 11 + 7 + 3 + 6 = 27 bytes, with nothing in it for the four bytes of the purged
    // file.
    EXPECT_EQ(send("GET", "/v1/cfm/usage")["bytesStored"], std::string("first words").size() + std::string("a draft").size() + 3 + 6);
    EXPECT_FALSE(fs::exists(dir / "cfm.json")) << "no index file is written beside the database";

    // Still writable after the restart, and the new upload is kept by the next one too.
    auto later = upload(sub, "later.txt", "after the restart");
    start();
    EXPECT_EQ(content_of(later), "after the restart");
}

// Compares a full listing with the same listing fetched in pages. The files are uploaded out of
// order, so the sorted result can't come from the order of upload.
TEST_F(ServiceFiles, AListingAnswersPagesOfItsFilesInOneOrder)
{
    auto root = send("POST", "/v1/cfm/folders/ensure-root", Json { { "workspaceId", "w" }, { "name", "Files" } })["folder"]["id"].get<std::string>();
    send("POST", "/v1/cfm/folders", Json { { "workspaceId", "w" }, { "parentId", root }, { "name", "Plans" } });
    // Seven files, two of one name: their ids keep them in one order from page to page.
    std::vector<std::string> ids;
    for (auto const* name : { "g.txt", "b.txt", "e.txt", "same.txt", "a.txt", "same.txt", "c.txt" })
        ids.push_back(upload(root, name, "x"));
    auto whole = send("GET", "/v1/cfm/list?workspaceId=w&parentId=" + root);
    ASSERT_EQ(whole["files"].size(), 7u) << "a listing without a page holds every file";
    // The total is given only when a page is asked for; a full listing needs none.
    EXPECT_FALSE(whole.contains("totalFiles"));
    std::vector<std::string> paged;
    // The offsets are 0, 3 and 6, giving pages of 3, 3 and 1 files.
    for (int offset = 0; offset < 7; offset += 3) {
        auto page = send("GET", "/v1/cfm/list?workspaceId=w&parentId=" + root + "&offset=" + std::to_string(offset) + "&limit=3");
        EXPECT_EQ(page["totalFiles"], 7);
        EXPECT_EQ(names(page["folders"]), std::vector<std::string> { "Plans" }) << "the folders come with every page";
        EXPECT_EQ(page["files"].size(), offset == 6 ? 1u : 3u) << "the last page holds the one file left";
        for (auto const& file : page["files"])
            paged.push_back(file["id"]);
    }
    std::vector<std::string> in_order;
    for (auto const& file : whole["files"])
        in_order.push_back(file["id"]);
    // Ids are compared because names can't tell the two same.txt files apart; if those swapped
    // places between requests, this would show it.
    EXPECT_EQ(paged, in_order) << "pages neither overlap nor skip";
    EXPECT_EQ(names(whole["files"]), (std::vector<std::string> { "a.txt", "b.txt", "c.txt", "e.txt", "g.txt", "same.txt", "same.txt" }));
    // Offset 7 equals the number of files: it is a valid request with an empty page, not an error,
    // and the total is still given.
    auto past = send("GET", "/v1/cfm/list?workspaceId=w&parentId=" + root + "&offset=7&limit=3");
    EXPECT_TRUE(past["files"].empty()) << "a page at the end is empty";
    EXPECT_EQ(past["totalFiles"], 7);
    // Uses the client directly because send() counts any status but 200 as a failure.
    auto client = server->client();
    for (auto const* bad : { "&limit=0", "&limit=3&offset=-1", "&limit=x", "&limit=10001" }) {
        auto answer = client.Get("/v1/cfm/list?workspaceId=w&parentId=" + root + bad, httplib::Headers { { "X-Session-Token", token } });
        ASSERT_TRUE(answer) << bad;
        EXPECT_EQ(answer->status, 400) << bad;
    }
}

// Sets up a takeover that was cut short: file-1 is only in the old index, while file-2 is in both
// the index and the database under different names.
TEST_F(ServiceFiles, AnEarlierIndexFileIsTakenOverOnce)
{
    // Records as an earlier build wrote them, one of them already taken over by a start that
    // stopped before the file was renamed (its stored row is newer than the file's).
    auto record = [&](std::string const& id, std::string const& kind, std::string const& name, Json parent) {
        // The owner is the signed-in account; the listings below are made with its session and
        // have to find these records.
        return Json { { "id", id }, { "kind", kind }, { "owner", account }, { "name", name }, { "workspaceId", "w" }, { "parentId", std::move(parent) },
                      { "updatedAt", 1700000000000 }, { "deleted", false }, { "size", 0 }, { "contentType", "text/plain" }, { "starred", false },
                      { "version", 1 }, { "lockOwner", nullptr }, { "lockExpiresAt", nullptr } };
    };
    Json nodes { { "root-1", record("root-1", "folder", "Files", nullptr) },
                 { "file-1", record("file-1", "file", "report.txt", "root-1") },
                 { "file-2", record("file-2", "file", "stale name.txt", "root-1") } };
    // Matches the five bytes of "hello" written below under the same id.
    nodes["file-1"]["size"] = 5;
    fs::create_directories(dir / "cfm-files");
    std::ofstream(dir / "cfm-files" / "file-1") << "hello";
    // The old index and the row have to be in place before a start, so the server from SetUp() is
    // stopped first.
    server.reset();
    std::ofstream(dir / "cfm.json") << Json { { "nodes", nodes } }.dump();
    store_row(record("file-2", "file", "renamed since.txt", "root-1"));

    start();

    EXPECT_FALSE(fs::exists(dir / "cfm.json"));
    EXPECT_TRUE(fs::exists(dir / "cfm.json.taken-over")) << "the old file is kept aside, not deleted";
    auto listed = send("GET", "/v1/cfm/list?workspaceId=w&parentId=root-1");
    // The database row wins for file-2, so "stale name.txt" does not come back, while report.txt
    // is brought in from the old file.
    EXPECT_EQ(names(listed["files"]), (std::vector<std::string> { "renamed since.txt", "report.txt" }));
    EXPECT_EQ(content_of("file-1"), "hello");

    // Changes a record that was taken over. The new name must outlast another start, although the
    // file set aside still holds the old one.
    send("PATCH", "/v1/cfm/files/file-1", Json { { "name", "report 2.txt" } });
    start();
    EXPECT_EQ(names(send("GET", "/v1/cfm/list?workspaceId=w&parentId=root-1")["files"]), (std::vector<std::string> { "renamed since.txt", "report 2.txt" }))
        << "a later start does not read the old file again";
}

// The JSON breaks off inside an array, so it can't be parsed. The service must still start, keep
// the file under its own name and answer with an empty listing.
TEST_F(ServiceFiles, AnUnreadableIndexFileIsLeftInPlace)
{
    server.reset();
    std::ofstream(dir / "cfm.json") << "{\"nodes\": [1, 2";
    start();
    EXPECT_TRUE(fs::exists(dir / "cfm.json"));
    EXPECT_TRUE(send("GET", "/v1/cfm/list?workspaceId=w")["files"].empty());
}

} // namespace
