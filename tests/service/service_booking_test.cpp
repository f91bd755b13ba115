/*
 * Drives the booking widget handler over real HTTP on loopback and checks what it stores, refuses
 * and returns. The fixture opens a server on a temporary folder, makes three accounts with a
 * session each, and writes their workspace roles straight into the database beside the running
 * service. A request goes through a fresh client to the catch-all routes, into the installed
 * handler and its store, and comes back as a status with parsed JSON. The folder outlives a
 * server, so a test can stop one, open another on the same files and see what was kept.
 */
#include "service_booking.h"
#include "service_store.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

// The stand-in's booking widgets served on loopback by their own handler, for three accounts: A
// owns a team workspace where B is a member, C is a stranger to both.
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

// Runs one store, its booking handler and an HTTP server from construction to destruction. The
// object can't be copied, because the listening thread holds a pointer to it.
class BookingServer {
public:
    explicit BookingServer(fs::path const& folder) : m_store(tovelin::service::Store::open(folder))
    {
        // A store that fails to open leaves m_port at 0 and no thread running, so ready() is false
        // and the destructor has nothing to wait for.
        if (!m_store)
            return;
        auto booking = tovelin::service::install_booking(*m_store, folder);
        // The handler answers false for a request it does not take, which becomes a 404 here. It
        // is captured by value, so the copies held by the routes stay usable after the constructor
        // returns.
        auto dispatch = [booking](httplib::Request const& request, httplib::Response& response) {
            if (!booking(request, response))
                response.status = 404;
        };
        m_server.Get(".*", dispatch);
        m_server.Post(".*", dispatch);
        m_server.Put(".*", dispatch);
        m_server.Delete(".*", dispatch);
        // Binding happens before the thread starts, so the port is known when the constructor
        // returns. The system picks a free one, which lets several servers run on one machine at
        // the same time.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::jthread([this] { m_server.listen_after_bind(); });
    }
    // Stopping makes listen_after_bind() return. Without it the join in m_thread's destructor
    // would wait forever.
    ~BookingServer() { m_server.stop(); }
    BookingServer(BookingServer const&) = delete;
    BookingServer& operator=(BookingServer const&) = delete;

    [[nodiscard]] bool ready() const { return m_store && m_port > 0; }
    tovelin::service::Store& store() { return *m_store; }
    [[nodiscard]] httplib::Client client() const
    {
        httplib::Client client("127.0.0.1", m_port);
        client.set_read_timeout(30);
        return client;
    }

private:
    // Declared first and so destroyed last: the thread and the routes made from this store are
    // gone before it closes.
    std::unique_ptr<tovelin::service::Store> m_store;
    httplib::Server m_server;
    int m_port { 0 };
    std::jthread m_thread; // joined before m_server goes
};

// A status of -1 with a null body means that no response came at all. A body that is not JSON is
// held as a discarded value instead of throwing.
struct Answer {
    int status { 0 };
    Json body;
};

// A widget as the booking screen builds it with its defaults, named.
Json widget(std::string const& name)
{
    // A complete record the service accepts as it is, built anew for each call, so a test can
    // change or erase one field and put the outcome down to that field.
    return Json {
        { "name", name },
        { "eventType", "" },
        { "durationMinutes", 30 },
        { "padBeforeMinutes", 0 },
        { "padAfterMinutes", 0 },
        { "assigneeAccountId", nullptr },
        { "fields",
            { { "lastName", true }, { "role", false }, { "company", true }, { "phone", false }, { "link", false }, { "message", true } } },
        { "questions", Json::array() },
        { "crmContact", true },
        { "crmDeal", true },
        { "tags", Json::array() },
        { "meetingUrl", nullptr },
        { "autoMeet", true },
        { "poweredBy", true },
        { "whiteLabel", true },
        { "description", "" },
        { "detailsHeading", "" },
        { "domainLock", nullptr },
        { "minNoticeHours", 4 },
        { "horizonDays", 42 },
        { "capacityGate", true },
        { "tz", "Europe/London" },
        { "identity", { { "bizName", "" }, { "bizLogo", "" }, { "bizAddress", "" }, { "bizEmail", "" }, { "bizPhone", "" } } },
        { "status", "active" },
    };
}

// Gives a test three signed-in accounts and a server it can restart. Account ids and session
// tokens are kept outside the server object, so they remain at hand after start() replaces it.
class ServiceBooking : public ::testing::Test {
protected:
    void SetUp() override
    {
        // sodium_init() returns 0 the first time and 1 when the library is already set up, as it
        // is from the second test in a process on; only a negative value is a failure.
        ASSERT_GE(sodium_init(), 0);
        start();
        for (auto* who : { &a, &b, &c }) {
            auto email = "booking-" + std::to_string(who - &a) + "@example.com";
            auto identity = server->store().create_identity(email, "correct horse battery");
            ASSERT_TRUE(identity);
            who->first = identity->id;
            who->second = server->store().create_session(identity->id);
        }
        // B manages nothing in team-ws but owns b-own-ws, where C is a member, while A and C share
        // no workspace. The assignment test depends on exactly these four roles.
        membership(a.first, "team-ws", "owner");
        membership(b.first, "team-ws", "member");
        membership(b.first, "b-own-ws", "owner");
        membership(c.first, "b-own-ws", "member");
    }

    void start()
    {
        // The old server must be gone before the new one opens the same folder. Assigning directly
        // would build the second while the first still ran. The port may differ afterwards, so a
        // client made earlier must not be reused.
        server.reset();
        server = std::make_unique<BookingServer>(dir.path());
        ASSERT_TRUE(server->ready());
    }

    // A row as the teams routes keep it in the same file.
    void membership(std::string const& account, std::string const& workspace, std::string const& role)
    {
        // This is a second connection to a database the running service has already created; no
        // table is made here. Were the table missing, the prepare would leave a null statement and
        // the step below would fail the test.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "sync.db").c_str(), &db), SQLITE_OK);
        auto record = Json { { "workspaceId", workspace }, { "role", role }, { "permissions", nullptr } }.dump();
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(
            db, "INSERT INTO memberships (account, position, workspace_id, record) VALUES (?1, 0, ?2, ?3)", -1, &insert, nullptr);
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so the binding does not depend on
        // how long these strings live.
        sqlite3_bind_text(insert, 1, account.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 2, workspace.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, record.c_str(), -1, SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
        sqlite3_finalize(insert);
        sqlite3_close(db);
    }

    // An empty token sends no session header at all, which differs from sending an unknown one.
    // Any method other than GET, POST and PUT goes out as DELETE, and neither GET nor DELETE
    // carries the body.
    Answer send(
        std::string const& token, std::string const& method, std::string const& path, std::optional<Json> const& body = std::nullopt)
    {
        auto client = server->client();
        httplib::Headers headers;
        if (!token.empty())
            headers.emplace("X-Session-Token", token);
        auto text = body ? body->dump() : std::string();
        httplib::Result answer = method == "GET" ? client.Get(path, headers)
            : method == "POST"                   ? client.Post(path, headers, text, "application/json")
            : method == "PUT"                    ? client.Put(path, headers, text, "application/json")
                                                 : client.Delete(path, headers);
        if (!answer)
            return { -1, nullptr };
        return { answer->status, Json::parse(answer->body, nullptr, false) };
    }
    Json list(std::string const& token) { return send(token, "GET", "/v1/booking-widgets").body["widgets"]; }

    // Declared before the server, so the server stops and closes its files before the folder
    // object is destroyed.
    tovelin::testing::TempDir dir;
    std::unique_ptr<BookingServer> server;
    std::pair<std::string, std::string> a, b, c; // account id, session token
};

// Follows one widget through its whole life. The same token is used before and after the restart,
// so the session has to survive it as well as the record.
TEST_F(ServiceBooking, AWidgetIsMadeListedReplacedWholeAndDeletedAndARestartKeepsIt)
{
    auto made = send(a.second, "POST", "/v1/booking-widgets", widget("Kennenlernen – 30 Min ✓"));
    ASSERT_EQ(made.status, 201) << made.body;
    auto id = made.body["id"].get<std::string>();
    EXPECT_EQ(made.body["accountId"], a.first);
    EXPECT_EQ(made.body["name"], "Kennenlernen – 30 Min ✓");
    // The request holds no crmEnabled; the service adds it to the answer.
    EXPECT_TRUE(made.body["crmEnabled"].is_boolean());
    auto created = made.body["createdAt"];

    start();
    auto listed = list(a.second);
    ASSERT_EQ(listed.size(), 1u);
    // The whole record is compared, so the server's own fields must come back from disk unchanged
    // too.
    EXPECT_EQ(listed[0], made.body);

    // An update replaces the record: a field left out is gone; the server's own fields sent back
    // (another account among them) change nothing.
    auto changed = widget("Intro call");
    changed.erase("detailsHeading");
    changed["durationMinutes"] = 45;
    changed["tags"] = Json::array({ "lead", "früh" });
    changed["accountId"] = c.first;
    changed["createdAt"] = 1;
    auto put = send(a.second, "PUT", "/v1/booking-widgets/" + id, changed);
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.body["accountId"], a.first);
    EXPECT_EQ(put.body["createdAt"], created);
    EXPECT_FALSE(put.body.contains("detailsHeading"));
    // Read back through a new listing, which shows the stored record and not just the echo of the
    // update.
    EXPECT_EQ(list(a.second)[0]["tags"], Json::array({ "lead", "früh" }));
    // The accountId sent in the update was C's, so an empty list here shows that the widget did
    // not change hands.
    EXPECT_TRUE(list(c.second).empty());

    auto gone = send(a.second, "DELETE", "/v1/booking-widgets/" + id);
    EXPECT_EQ(gone.status, 200);
    EXPECT_EQ(gone.body, (Json { { "ok", true } }));
    EXPECT_TRUE(list(a.second).empty());
    EXPECT_EQ(send(a.second, "DELETE", "/v1/booking-widgets/" + id).status, 404);
    EXPECT_EQ(send(a.second, "PUT", "/v1/booking-widgets/" + id, widget("Back")).status, 404) << "an update makes no widget";
}

// B shares a workspace with A and C does not, yet both get the 404 that a missing widget gets:
// membership alone opens no access to another account's widgets.
TEST_F(ServiceBooking, AnotherAccountNeitherSeesNorChangesAWidget)
{
    auto id = send(a.second, "POST", "/v1/booking-widgets", widget("Mine")).body["id"].get<std::string>();
    for (auto const* token : { &b.second, &c.second }) {
        EXPECT_TRUE(list(*token).empty());
        EXPECT_EQ(send(*token, "PUT", "/v1/booking-widgets/" + id, widget("Taken")).status, 404);
        EXPECT_EQ(send(*token, "DELETE", "/v1/booking-widgets/" + id).status, 404);
        // This path names no widget and works on the caller's own. Neither caller has one, so the
        // request succeeds with a count of 0.
        EXPECT_EQ(send(*token, "POST", "/v1/booking-widgets/identity", Json { { "bizName", "Not theirs" } }).body["updated"], 0);
    }
    auto kept = list(a.second);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["name"], "Mine");
    EXPECT_EQ(kept[0]["identity"]["bizName"], "");
}

// Tries five method and path pairs with two tokens, one absent and one unknown, which makes ten
// requests.
TEST_F(ServiceBooking, WithoutASessionEveryPathIsRefused)
{
    auto id = send(a.second, "POST", "/v1/booking-widgets", widget("Mine")).body["id"].get<std::string>();
    struct Case {
        char const* method;
        std::string path;
    };
    // The id belongs to a real widget, so the 401 can't be mistaken for the answer to an unknown
    // id.
    Case const cases[] = { { "GET", "/v1/booking-widgets" }, { "POST", "/v1/booking-widgets" }, { "PUT", "/v1/booking-widgets/" + id },
        { "DELETE", "/v1/booking-widgets/" + id }, { "POST", "/v1/booking-widgets/identity" } };
    for (auto const& each : cases) {
        for (std::string const token : { "", "not-a-session" }) {
            SCOPED_TRACE(std::string(each.method) + " " + each.path + " [" + token + "]");
            auto answer = send(token, each.method, each.path, widget("Sneaky"));
            EXPECT_EQ(answer.status, 401);
            EXPECT_EQ(answer.body, (Json { { "error", "unauthorized" } }));
        }
    }
    EXPECT_EQ(list(a.second).size(), 1u);
}

// Each case departs from an accepted record in one place, and the answer must name that place.
// Pairs on both sides of a limit, such as 20 and 21 tags, pin down where it lies.
TEST_F(ServiceBooking, AFieldOutOfItsBoundsIsRefusedByName)
{
    auto with = [](char const* key, Json value) {
        auto record = widget("Intro");
        record[key] = std::move(value);
        return record;
    };
    auto without_name = widget("x");
    without_name.erase("name");
    auto fields = widget("Intro");
    // An unknown key inside the form fields is reported under the outer name, "fields", not under
    // its own.
    fields["fields"]["fax"] = true;
    std::string const long_name(121, 'n');
    std::string wide_name;
    // Twice as many bytes as the limit of 120 and still accepted, which shows that the limit
    // counts characters.
    for (int i = 0; i < 120; ++i)
        wide_name += "ü"; // 120 characters, 240 bytes
    struct Case {
        char const* name;
        Json record;
        char const* field; // null: accepted
    };
    // A number sent as text is refused, not converted, and a body that is no object is reported as
    // "record" because there is no field to name.
    Case const cases[] = {
        { "no name", without_name, "name" },
        { "empty name", with("name", ""), "name" },
        { "121 characters", with("name", long_name), "name" },
        { "120 wide characters", with("name", wide_name), nullptr },
        { "too short", with("durationMinutes", 4), "durationMinutes" },
        { "too long", with("durationMinutes", 721), "durationMinutes" },
        { "minutes as text", with("durationMinutes", "30"), "durationMinutes" },
        { "negative padding", with("padBeforeMinutes", -1), "padBeforeMinutes" },
        { "horizon of none", with("horizonDays", 0), "horizonDays" },
        { "21 tags", with("tags", Json(std::vector<std::string>(21, "t"))), "tags" },
        { "20 tags", with("tags", Json(std::vector<std::string>(20, "t"))), nullptr },
        { "empty tag", with("tags", Json::array({ "" })), "tags" },
        { "unknown form field", fields, "fields" },
        { "question without label", with("questions", Json::array({ Json::object() })), "questions" },
        { "script address", with("meetingUrl", "javascript:alert(1)"), "meetingUrl" },
        { "meeting address", with("meetingUrl", "https://meet.example.com/abc"), nullptr },
        { "unknown status", with("status", "deleted"), "status" },
        { "paused", with("status", "paused"), nullptr },
        { "unknown field", with("ownerAccountId", "x"), "ownerAccountId" },
        { "not an object", Json::array(), "record" },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        auto answer = send(a.second, "POST", "/v1/booking-widgets", each.record);
        if (each.field) {
            EXPECT_EQ(answer.status, 400);
            EXPECT_EQ(answer.body, (Json { { "error", "invalid_field" }, { "field", each.field } }));
        } else {
            EXPECT_EQ(answer.status, 201) << answer.body;
        }
    }
    // The four are the wide name, the 20 tags, the meeting address and the paused status. A new
    // accepted case in the table raises this number.
    EXPECT_EQ(list(a.second).size(), 4u) << "only the accepted records were kept";
}

// The role counts in one direction: A, as owner, may assign to B, but B, as a plain member of the
// same workspace, may not assign to A. B may assign to C through the workspace B owns.
TEST_F(ServiceBooking, AWidgetIsAssignedOnlyToTheCallerOrAMemberOfAWorkspaceTheCallerManages)
{
    struct Case {
        char const* name;
        std::pair<std::string, std::string>* caller;
        std::string assignee;
        int status;
    };
    Case const cases[] = {
        { "the owner's own", &a, a.first, 201 },
        { "a member of the owner's workspace", &a, b.first, 201 },
        { "a member's own", &b, b.first, 201 },
        { "a member to the owner of a workspace the member does not manage", &b, a.first, 403 },
        { "a member to a member of the workspace the member owns", &b, c.first, 201 },
        { "an owner to someone in no workspace of theirs", &a, c.first, 403 },
        { "an unknown account", &a, "no-such-account", 403 },
    };
    for (auto const& each : cases) {
        SCOPED_TRACE(each.name);
        auto record = widget("Assigned");
        record["assigneeAccountId"] = each.assignee;
        auto answer = send(each.caller->second, "POST", "/v1/booking-widgets", record);
        EXPECT_EQ(answer.status, each.status) << answer.body;
    }
    // An update is checked the same way.
    auto id = send(a.second, "POST", "/v1/booking-widgets", widget("Later")).body["id"].get<std::string>();
    auto record = widget("Later");
    record["assigneeAccountId"] = c.first;
    EXPECT_EQ(send(a.second, "PUT", "/v1/booking-widgets/" + id, record).status, 403);
    // Relies on the listing putting the newest widget last. A already has two widgets from the
    // table, both with an assignee, so a null here belongs to "Later" and shows that the refused
    // update left it alone.
    EXPECT_EQ(send(a.second, "GET", "/v1/booking-widgets").body["widgets"].back()["assigneeAccountId"], nullptr);
}

// A has two widgets and C one, so a count of 2 shows that the update stopped at the caller's own.
TEST_F(ServiceBooking, TheBusinessDetailsReachEveryWidgetOfTheCallerOnly)
{
    send(a.second, "POST", "/v1/booking-widgets", widget("One"));
    send(a.second, "POST", "/v1/booking-widgets", widget("Two"));
    send(c.second, "POST", "/v1/booking-widgets", widget("Theirs"));
    // All five details are sent, so the stored identity can be compared as a whole. The address
    // holds a line break, which must come back intact.
    Json identity { { "bizName", "Øresund Design ApS" }, { "bizLogo", "" }, { "bizAddress", "Nørrebrogade 1\n2200 København" },
        { "bizEmail", "hej@example.dk" }, { "bizPhone", "+45 12 34 56 78" } };
    auto answer = send(a.second, "POST", "/v1/booking-widgets/identity", identity);
    EXPECT_EQ(answer.body, (Json { { "ok", true }, { "updated", 2 } }));
    for (auto const& each : list(a.second))
        EXPECT_EQ(each["identity"], identity);
    EXPECT_EQ(list(c.second)[0]["identity"]["bizName"], "");

    // The refusal names the detail by its path, "identity.bizName", and an unknown key is reported
    // in the same form.
    auto refused = send(a.second, "POST", "/v1/booking-widgets/identity", Json { { "bizName", std::string(201, 'x') } });
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.body["field"], "identity.bizName");
    EXPECT_EQ(send(a.second, "POST", "/v1/booking-widgets/identity", Json { { "vat", "DK1" } }).body["field"], "identity.vat");
    // Neither refused request changed anything: the details accepted earlier are still complete.
    EXPECT_EQ(list(a.second)[0]["identity"], identity);
}

} // namespace
