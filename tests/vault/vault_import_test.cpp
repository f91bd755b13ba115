/*
 * Drives credential import from the command down to the stored entries, then the folding of
 * duplicate vaults at unlock and what the database leaves on disk. The simpler tests send
 * import_credentials through the command fixture and compare its counts with the entries found in
 * each vault. The concurrent ones run the import on a worker thread, change the vault at the pause
 * between preparing and writing, and collect the answer afterwards; a test that runs several
 * imports calls reset(), start() and finish() in that order. Expected counts treat a login as a
 * duplicate when site, user name and password all match within one destination.
 */
#include "vault/credential_fixture.h"

#include "vault/vault_crypto.h"
#include "vault/vault_import.h"

#include <gmock/gmock.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace tovelin::vault {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;

// The smallest row an import accepts. Notes, name, scope and workspace are left out, so tests
// built on it also show that those members are optional; a test that needs one adds it to the
// returned object.
nlohmann::json row(std::string const& origin, std::string const& username, std::string const& password)
{
    return { { "origin", origin }, { "username", username }, { "password", password } };
}

class CredentialImport : public CredentialFixture {
protected:
    // Returns the command's result unopened, so a test can dereference an expected success or look
    // at the error. A braced list of rows becomes a JSON array even with a single row in it.
    Result<nlohmann::json> import(nlohmann::json items, std::string const& scope = "personal", nlohmann::json workspace = nullptr)
    {
        return call("import_credentials", { { "scope", scope }, { "workspaceId", std::move(workspace) }, { "items", std::move(items) } });
    }
    // Counts rows whether or not they are marked deleted, so the text stays equal only if an
    // import added no row at all, not even one it later marked as deleted. Comparing it before and
    // after a failed import covers vaults, keys and entries in one step.
    std::string counts()
    {
        return cell("SELECT (SELECT count(*) FROM vaults) || ' vaults, ' || (SELECT count(*) FROM vault_keys) || ' keys, ' "
                    "|| (SELECT count(*) FROM vault_entries) || ' entries'");
    }
};

// Each call builds on the logins the earlier ones left, so the order of the steps matters. A row
// is a duplicate when the registrable domain, the user name and the password agree; user name and
// password are compared with their letter case, so "Ann" and "ann" are two logins. An empty user
// name is a valid login, while an empty password or origin makes the row a skipped one.
TEST_F(CredentialImport, TheSameRowsTwiceAreSkippedTheSecondTimeAndSitesCompareByDomain)
{
    auto rows = nlohmann::json::array({ row("https://a.example.com", "ann", "Secret1"), row("https://b.example", "bob", "pw2"),
                                        row("https://c.example", "", "pw3") });
    EXPECT_EQ(*import(rows), (nlohmann::json { { "imported", 3 }, { "skipped", 0 } }));
    EXPECT_EQ(*import(rows), (nlohmann::json { { "imported", 0 }, { "skipped", 3 } }));
    EXPECT_EQ(*import({ row("https://login.example.com", "ann", "Secret1") }), (nlohmann::json { { "imported", 0 }, { "skipped", 1 } }))
        << "another sub-domain of the same site";
    EXPECT_EQ(*import({ row("https://login.example.com", "ann", "secret1") }), (nlohmann::json { { "imported", 1 }, { "skipped", 0 } }))
        << "the password in another letter case";
    EXPECT_EQ(*import({ row("https://a.example.com", "Ann", "Secret1") }), (nlohmann::json { { "imported", 1 }, { "skipped", 0 } }));
    EXPECT_EQ(*import({ row("https://a.example.com", "x", ""), row("", "x", "pw"), row("https://d.example", "x", "pw"), row("https://d.example", "x", "pw") }),
              (nlohmann::json { { "imported", 1 }, { "skipped", 3 } }))
        << "empty password, empty origin, then the same login twice in one file";
    EXPECT_EQ(*import({ row("http://127.0.0.1:3000", "admin", "admin"), row("http://127.0.0.1:4000", "admin", "admin"),
                        row("http://127.0.0.1:5000", "admin", "admin"), row("http://localhost:3000", "admin", "admin"),
                        row("http://localhost:4000", "admin", "admin") }),
              (nlohmann::json { { "imported", 5 }, { "skipped", 0 } }))
        << "each port of one machine is a local site of its own";
    EXPECT_EQ(*import({ row("http://127.0.0.1:3000", "admin", "admin") }), (nlohmann::json { { "imported", 0 }, { "skipped", 1 } }));
    auto personal = cell("SELECT vault_id FROM vaults WHERE kind = 'personal'");
    // 3 from the first file, 1 for the other password case, 1 for "Ann", 1 for d.example and 5
    // local services make 11. The skipped rows have left nothing in the vault.
    EXPECT_EQ(entries_of(personal).size(), 11u);
    EXPECT_EQ(*import({ row("https://d.example", "x", "pw") }, "personal_xteam"), (nlohmann::json { { "imported", 1 }, { "skipped", 0 } }))
        << "the same login to another destination";
}

// The name is optional: a row without one is listed with an empty string, not with null or a
// missing member. The limit is checked on both sides, 200 characters accepted and 201 refused, and
// a name that is not text fails the import instead of being converted.
TEST_F(CredentialImport, ALoginKeepsTheFilesNameAndTheListAnswersIt)
{
    auto named = row("http://127.0.0.1:3000", "admin", "pw");
    named["name"] = "müller-admin";
    auto plain = row("https://b.example", "bob", "pw2");
    EXPECT_EQ(*import({ named, plain }), (nlohmann::json { { "imported", 2 }, { "skipped", 0 } }));
    std::map<std::string, std::string> names;
    for (auto const& listed : ok("list_all_credentials"))
        names[listed["origin"].get<std::string>()] = listed["name"].get<std::string>();
    EXPECT_EQ(names, (std::map<std::string, std::string> { { "http://127.0.0.1:3000", "müller-admin" }, { "https://b.example", "" } }));

    auto long_name = row("https://c.example", "c", "pw3");
    long_name["name"] = std::string(200, 'x');
    EXPECT_EQ(*import({ long_name }), (nlohmann::json { { "imported", 1 }, { "skipped", 0 } })) << "200 characters fit";
    long_name["name"] = std::string(100, 'x') + std::string(101, 'y');
    auto refused = import({ long_name });
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), ::testing::HasSubstr("a name longer than 200 characters"));
    auto not_text = row("https://d.example", "d", "pw4");
    not_text["name"] = 5;
    EXPECT_FALSE(import({ not_text }));
}

// A row's own scope wins over the call's, and a row with a null scope falls back to the call's
// destination as a whole, workspace included. The five rows therefore reach four destinations:
// workspace W1 (rows 1 and 4), tree W1 (row 2), workspace W2 (row 3) and personal (row 5).
TEST_F(CredentialImport, RowsGoToTheirOwnDestinationsInOrderOfFirstOccurrence)
{
    add_workspace("W1", "One");
    add_workspace("W2", "Two");
    auto items = nlohmann::json::array();
    auto folder = [&](std::string const& origin, nlohmann::json scope, nlohmann::json workspace) {
        auto item = row(origin, "u", "pw");
        item["scope"] = std::move(scope);
        item["workspaceId"] = std::move(workspace);
        item["notes"] = "from a folder";
        items.push_back(item);
    };
    folder("https://1.example", "workspace", "W1");
    folder("https://2.example", nullptr, "W2"); // no scope: the call's destination; its workspace id is ignored
    folder("https://3.example", "workspace", "W2");
    folder("https://4.example", "workspace", "W1");
    folder("https://5.example", "personal", "W1"); // a personal row ignores its workspace id
    // Clears the log after the set-up, so that the exact match below sees the lines of this import
    // alone.
    debug::testing::reset();
    EXPECT_EQ(*import(items, "tree", "W1"), (nlohmann::json { { "imported", 5 }, { "skipped", 0 } }));
    EXPECT_THAT(testing::log_lines("MIGPW"), ElementsAre("MIGPW csv import: 5 in, 0 skipped across 4 destination(s)"));
    EXPECT_EQ(entries_of(cell("SELECT vault_id FROM vaults WHERE kind = 'workspace' AND workspace_id = 'W1'")).size(), 2u);
    EXPECT_EQ(entries_of(cell("SELECT vault_id FROM vaults WHERE kind = 'workspace' AND workspace_id = 'W2'")).size(), 1u);
    auto tree = entries_of(cell("SELECT vault_id FROM vaults WHERE kind = 'tree' AND workspace_id = 'W1'"));
    ASSERT_EQ(tree.size(), 1u);
    EXPECT_EQ(tree[0].origin, "https://2.example");
    EXPECT_EQ(tree[0].notes, "from a folder");
    // The personal row named W1, yet its vault must have no workspace. A personal vault tied to W1
    // would be a second one for the same scope.
    EXPECT_EQ(cell("SELECT count(*) FROM vaults WHERE kind = 'personal' AND workspace_id IS NULL"), "1");
}

// Hundreds of rows to each of several destinations, one of them with nothing new: every entry
// lands in its own destination's vault, none twice, none lost.
TEST_F(CredentialImport, ManyRowsToSeveralDestinationsEachLandInTheirOwnVault)
{
    // The workspace vault and its one login exist before the import, so that destination has a row
    // to look at but nothing to write.
    add_workspace("W", "W");
    save("workspace", "W", "https://kept.example", "u", "pw");
    auto items = nlohmann::json::array();
    auto add = [&](std::string const& origin, char const* scope) {
        auto item = row(origin, "u", "pw");
        item["scope"] = scope;
        item["workspaceId"] = "W";
        items.push_back(item);
    };
    for (int i = 0; i < 301; ++i)
        add("https://p" + std::to_string(i) + ".example", "personal");
    add("https://kept.example", "workspace"); // already there: its destination gets nothing new
    for (int i = 0; i < 257; ++i)
        add("https://t" + std::to_string(i) + ".example", "tree");
    // The same origins as the first three personal rows, but for another destination. Duplicates
    // are judged within a destination, so these three count as new.
    for (int i = 0; i < 3; ++i)
        add("https://p" + std::to_string(i) + ".example", "personal_xteam");
    // 301 personal, 257 tree and 3 personal_xteam rows make 561; the one skipped is kept.example.
    EXPECT_EQ(*import(items), (nlohmann::json { { "imported", 561 }, { "skipped", 1 } }));
    auto origins_in = [&](std::string const& where) {
        // A multiset keeps repeats, so an entry written twice to a vault fails the comparison; a
        // plain set would hide it.
        std::multiset<std::string> out;
        for (auto const& entry : entries_of(cell("SELECT vault_id FROM vaults WHERE " + where)))
            out.insert(entry.origin);
        return out;
    };
    auto expected = [](char const* prefix, int count) {
        std::multiset<std::string> out;
        for (int i = 0; i < count; ++i)
            out.insert(std::string("https://") + prefix + std::to_string(i) + ".example");
        return out;
    };
    EXPECT_EQ(origins_in("kind = 'personal'"), expected("p", 301));
    EXPECT_EQ(origins_in("kind = 'workspace' AND workspace_id = 'W'"), (std::multiset<std::string> { "https://kept.example" }));
    EXPECT_EQ(origins_in("kind = 'tree' AND workspace_id = 'W'"), expected("t", 257));
    EXPECT_EQ(origins_in("kind = 'personal_xteam'"), expected("p", 3));
}

// Two kinds of refusal are covered: arguments of the wrong shape, and well-formed rows that point
// to a destination that does not exist or lacks its workspace. Several cases put a good row before
// the bad one. If rows were written as they were read, that good row would be left in the vault
// when the bad one failed.
TEST_F(CredentialImport, BadCallsAndRowsAreRefusedBeforeAnythingIsWritten)
{
    auto with_scope = [](nlohmann::json scope, nlohmann::json workspace) {
        auto item = row("https://a.example", "u", "pw");
        item["scope"] = std::move(scope);
        item["workspaceId"] = std::move(workspace);
        return item;
    };
    auto many = nlohmann::json::array();
    // Runs from 0 up to and including 5000, which makes 5,001 rows, one over the limit. The test
    // below takes exactly 5,000 and expects success.
    for (int i = 0; i <= 5000; ++i)
        many.push_back(row("https://" + std::to_string(i) + ".example", "u", "pw"));
    struct Case {
        char const* name;
        std::string scope;
        nlohmann::json workspace;
        nlohmann::json items;
        std::string error;
    };
    // Scopes are matched with their letter case, and an empty scope is an unknown one, unlike a
    // null scope, which means the call's destination. In the case of a row that is no record, the
    // braces make an array holding one string, so the error is about the row; in the last case the
    // string itself stands where the array should be.
    Case const cases[] = {
        { "5,001 rows", "personal", nullptr, many, "That file has more than 5,000 rows - split it up first." },
        { "workspace call without workspace", "workspace", nullptr, nlohmann::json::array(), "This scope needs a workspace." },
        { "team call", "team", "W", nlohmann::json::array(), "Unknown credential scope 'team'." },
        { "row scope in capitals", "personal", nullptr, { row("https://ok.example", "u", "pw"), with_scope("Workspace", "W") },
          "Unknown credential scope 'Workspace'." },
        { "empty row scope", "personal", nullptr, { with_scope("", nullptr) }, "Unknown credential scope ''." },
        { "team row", "personal", nullptr, { with_scope("team", "W") }, "Unknown credential scope 'team'." },
        { "folder row without workspace", "personal", nullptr, { row("https://ok.example", "u", "pw"), with_scope("workspace", nullptr) },
          "A folder mapping needs a workspace." },
        { "null notes", "personal", nullptr, { { { "origin", "o" }, { "username", "u" }, { "password", "p" }, { "notes", nullptr } } },
          "invalid args `items` for command `import_credentials`: invalid type: null, expected a string" },
        { "missing password", "personal", nullptr, { { { "origin", "o" }, { "username", "u" } } },
          "invalid args `items` for command `import_credentials`: missing field `password`" },
        { "a row that is no record", "personal", nullptr, { "https://a.example,u,pw" },
          "invalid args `items` for command `import_credentials`: invalid type: string \"https://a.example,u,pw\", expected struct ImportItem" },
        { "items not a list", "personal", nullptr, "rows", "invalid args `items` for command `import_credentials`: invalid type: string \"rows\", expected a sequence" },
    };
    for (auto const& c : cases) {
        auto answer = import(c.items, c.scope, c.workspace);
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
    }
    // Checked once after all the cases: no vault or key was made either, so destinations are
    // settled before anything is created for them.
    EXPECT_EQ(counts(), "0 vaults, 0 keys, 0 entries");

    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    auto locked = import(nlohmann::json::array());
    ASSERT_FALSE(locked);
    EXPECT_EQ(locked.error(), "vault is locked") << "also with no rows";
}

TEST_F(CredentialImport, FiveThousandRowsAreAcceptedAndAnEmptyListImportsNothing)
{
    debug::testing::reset();
    // Compares the answer as text, which also fixes the member names and that both counts are
    // numbers.
    EXPECT_EQ(text_of("import_credentials", { { "scope", "personal" }, { "workspaceId", nullptr }, { "items", nlohmann::json::array() } }),
              R"({"imported":0,"skipped":0})");
    // The call names the personal scope, but without rows no destination is counted, so the log
    // says 0 and not 1.
    EXPECT_THAT(testing::log_lines("MIGPW"), ElementsAre("MIGPW csv import: 0 in, 0 skipped across 0 destination(s)"));
    auto many = nlohmann::json::array();
    for (int i = 0; i < 5000; ++i)
        many.push_back(row("https://site" + std::to_string(i) + ".example", "u", "pw"));
    EXPECT_EQ(*import(many), (nlohmann::json { { "imported", 5000 }, { "skipped", 0 } }));
}

// Shows that an import is all or nothing, in the database and in the keys held in memory. The
// failure is forced from inside SQLite by a trigger, after part of the import has already been
// written.
TEST_F(CredentialImport, AnImportThatFailsPartWayLeavesNothingBehind)
{
    add_workspace("W", "W");
    save("personal", nullptr, "https://kept.example", "u", "pw");
    auto before = counts();
    // The third row's write fails: a destination vault has been made and two rows filed by then.
    exec("CREATE TRIGGER refuse_third AFTER INSERT ON vault_entries WHEN (SELECT count(*) FROM vault_entries) > 3 "
         "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    auto item = row("https://3.example", "u", "pw");
    item["scope"] = "workspace";
    item["workspaceId"] = "W";
    auto answer = import({ row("https://1.example", "u", "pw"), row("https://2.example", "u", "pw"), item, row("https://4.example", "u", "pw") });
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "disk full");
    EXPECT_EQ(counts(), before) << "one transaction: nothing half-imported, no vault left without entries";
    // Rolling back the database does not touch memory. A key left in this map would belong to a
    // vault that has no row, so the count must return to the one personal vault.
    with_keys([&](sql::Connection&, Unlocked& keys) { EXPECT_EQ(keys.vault_keys.size(), 1u) << "the rolled-back vault's key is gone too"; });

    exec("DROP TRIGGER refuse_third");
    // Both rows are new again. Had the failed attempt left 1.example behind, it would now be
    // skipped and the counts would be 1 and 1.
    EXPECT_EQ(*import({ row("https://1.example", "u", "pw"), item }), (nlohmann::json { { "imported", 2 }, { "skipped", 0 } }));
}

// Looking for duplicates means opening the stored entries, and one damaged entry must not block
// every later import into its vault.
TEST_F(CredentialImport, AnEntryThatDoesNotOpenNeitherStopsNorMatchesARow)
{
    save("personal", nullptr, "https://a.example", "u", "pw");
    // 70 zero bytes do not authenticate under the vault's key. What the entry held cannot be read,
    // so the row is imported as new although it is the very login that was saved.
    exec("UPDATE vault_entries SET enc_blob = zeroblob(70)");
    EXPECT_EQ(*import({ row("https://a.example", "u", "pw") }), (nlohmann::json { { "imported", 1 }, { "skipped", 0 } }));
}

// Follows text in several scripts through import, storage and listing, and expects each byte back
// as it was in the file. Of the seven rows four land. The other three are skipped: one is held
// already under another host of example.org, one repeats an earlier row, and one has no password.
TEST_F(CredentialImport, LoginsInAnyScriptLandAsTheFileHasThemAndDuplicatesAreSkipped)
{
    save("personal", nullptr, "https://www.example.org", "ann", "Пароль-1");
    struct Row {
        char const* origin;
        char const* username;
        char const* password;
        char const* notes;
        char const* name;
    };
    Row const file[] = {
        { "https://login.example.org", "ann", "Пароль-1", "", "held already, on another host of the site" },
        { "https://shop.example.jp", "田中", "東京-パス", "注文番号 12", "東京の店" },
        { "https://bank.example.eg", "أحمد", "كلمة-سر", "حساب جاري", "مصرفي" },
        { "https://mail.example", "otto", "Grüße!", "", "Müller 😀 \u202Efamily" },
        { "https://shop.example.jp", "田中", "東京-パス", "", "twice in the file" },
        { "https://shop.example.jp", "田中", "東京-パス-2", "", "another password" },
        { "https://nopass.example", "u", "", "", "no password" },
    };
    auto items = nlohmann::json::array();
    for (auto const& r : file) {
        auto item = row(r.origin, r.username, r.password);
        item["notes"] = r.notes;
        item["name"] = r.name;
        items.push_back(item);
    }
    EXPECT_EQ(*import(items), (nlohmann::json { { "imported", 4 }, { "skipped", 3 } }));
    std::vector<std::string> stored;
    for (auto const& entry : entries_of(cell("SELECT vault_id FROM vaults WHERE kind = 'personal'")))
        stored.push_back(entry.origin + "|" + entry.username + "|" + entry.password + "|" + entry.notes + "|" + entry.name);
    // ElementsAre also checks the order: the login saved first, then the new ones as they stood in
    // the file. The saved login still has its empty name, so a skipped row does not pass its name
    // or notes on to the entry it repeats.
    EXPECT_THAT(stored, ElementsAre("https://www.example.org|ann|Пароль-1||", "https://shop.example.jp|田中|東京-パス|注文番号 12|東京の店",
                                    "https://bank.example.eg|أحمد|كلمة-سر|حساب جاري|مصرفي", "https://mail.example|otto|Grüße!||Müller 😀 \u202Efamily",
                                    "https://shop.example.jp|田中|東京-パス-2||another password"));
    std::multiset<std::string> listed;
    for (auto const& entry : ok("list_all_credentials"))
        listed.insert(entry["name"].get<std::string>());
    EXPECT_EQ(listed, (std::multiset<std::string> { "", "東京の店", "مصرفي", "Müller 😀 \u202Efamily", "another password" }));
}

// An import run on a thread of its own, as the worker pool runs the command, that can be held
// after its preparing step: the lock-free part, right before the write is tried.
template<typename Answer>
class ImportOnAWorker : public CredentialImport {
protected:
    // Starts `run`; `meanwhile` runs on its thread at the first pause (no lock held), once.
    void start_with(std::function<Result<Answer>(StepPauses const&)> run, std::function<void()> meanwhile)
    {
        // Everything the thread needs is moved into the lambda, because start_with() returns while
        // the import is still running. The members it reaches through `this` have to outlive the
        // thread, which is why finish() and TearDown() join it.
        worker = std::jthread([this, run = std::move(run), meanwhile = std::move(meanwhile)] {
            StepPauses pauses;
            pauses.prepared = [&] {
                // The import may come to this pause more than once in a run. `meanwhile` saves,
                // deletes or changes keys, so running it again would repeat the change and could
                // unsettle each new attempt; later pauses pass straight through.
                if (++pauses_seen > 1)
                    return;
                // The tests may leave `meanwhile` out, and calling an empty std::function throws.
                if (meanwhile)
                    meanwhile();
            };
            auto answer = run(pauses);
            // Taken just to hand over the answer. Holding it during the import would make finish()
            // block on its first look at `result` instead of turning the loop.
            std::lock_guard lock(mutex);
            result = std::move(answer);
        });
    }
    // The import's answer, waited for with the loop turning.
    Result<Answer> finish()
    {
        // The condition is checked under the mutex, as the worker may be storing its answer at
        // that moment. The loop keeps turning in case the import waits for something that runs on
        // it.
        shell.run_until([&] {
            std::lock_guard lock(mutex);
            return result.has_value();
        }, std::chrono::seconds(30));
        // Assigning an empty std::jthread joins the running one, so after this line the worker no
        // longer touches `result` and it can be read without the mutex. The join has no time
        // limit: `run` is not given the stop token, so it lasts until the import returns.
        worker = {};
        if (!result)
            return fail("the import never answered");
        return std::move(*result);
    }
    // Ready for another import.
    void reset()
    {
        // Call it before the first start or after finish(). It clears `result` without the mutex,
        // which relies on no worker running. Without it the next finish() would find the old,
        // moved-from answer and return at once, and `meanwhile` would not run because the first
        // pause is already counted.
        pauses_seen = 0;
        result.reset();
    }
    void TearDown() override
    {
        // A failed ASSERT leaves a test before its finish(). The worker still uses the vault then,
        // so it is joined before the base fixture takes the vault down.
        worker = {};
        CredentialImport::TearDown();
    }

    std::atomic<int> pauses_seen { 0 };
    std::mutex mutex;
    std::optional<Result<Answer>> result;
    // Declared last and so destroyed first: its destructor joins the thread while the mutex and
    // the result still exist.
    std::jthread worker;
};

// Calls import_credentials directly, not through the command, since the pauses are an argument of
// the function.
class ImportMeanwhile : public ImportOnAWorker<ImportCounts> {
protected:
    // Each row is origin, user name and password, in that order. Scope and workspace stay unset,
    // so the rows go to the call's destination unless a test fills them in.
    static std::vector<ImportItem> items_of(std::vector<std::array<char const*, 3>> const& rows)
    {
        std::vector<ImportItem> items;
        for (auto const& [origin, username, password] : rows) {
            auto& item = items.emplace_back();
            item.origin = origin;
            item.username = username;
            item.password = password;
        }
        return items;
    }

    void start(std::vector<ImportItem> rows, std::function<void()> meanwhile = {}, std::string scope = "personal",
               std::optional<std::string> workspace = std::nullopt)
    {
        // Kept in a member because the import reads the rows on the worker after start() has
        // returned. They must not be changed until finish() has joined it.
        items = std::move(rows);
        start_with([this, scope = std::move(scope), workspace = std::move(workspace)](
                       StepPauses const& pauses) { return import_credentials(vault(), scope, workspace, items, pauses); },
                   std::move(meanwhile));
    }

    std::vector<ImportItem> items;
};

// Holds the import between its two steps and sends two other commands from the test's own thread.
// They can answer only if the preparing step has let go of the vault.
TEST_F(ImportMeanwhile, OtherCommandsAnswerWhileTheImportPrepares)
{
    save("personal", nullptr, "https://held.example", "u", "pw");
    HeldGate gate;
    start(items_of({ { "https://a.example", "u", "pw" }, { "https://held.example", "u", "pw" } }), [&] { gate.hold(); });
    ASSERT_TRUE(shell.run_until([&] { return gate.reached(); }, std::chrono::seconds(30)));
    auto status = call("vault_status");
    auto listed = call("list_all_credentials");
    // Released before any of the answers is asserted on. An ASSERT that failed earlier would leave
    // the test with the worker still waiting at the gate.
    gate.let_go();
    auto counts = finish();
    EXPECT_FALSE(gate.held_to_the_end()) << "the other commands waited for the import";
    // A failed call gives null here, which is unequal to "unlocked", so the test fails with a
    // message where dereferencing the result would not be allowed.
    EXPECT_EQ(status.value_or(nullptr), "unlocked");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), 1u) << "nothing of the import shows before it lands";
    ASSERT_TRUE(counts) << counts.error();
    EXPECT_EQ(counts->imported, 1u);
    EXPECT_EQ(counts->skipped, 1u);
}

// What the preparing step found must be checked again when the import lands. At the pause
// gone.example is a duplicate and the other two rows are new; by the time of the write
// saved.example is held and gone.example is not.
TEST_F(ImportMeanwhile, AVaultWriteBeforeTheImportLandsIsNeitherLostNorDuplicated)
{
    save("personal", nullptr, "https://gone.example", "u", "pw-gone");
    auto gone = cell("SELECT entry_id FROM vault_entries");
    start(items_of({ { "https://a.example", "u", "pw-a" }, { "https://saved.example", "u", "pw-s" }, { "https://gone.example", "u", "pw-gone" } }),
          [&] {
              // Saved meanwhile: the same login as a row of the file, and another; deleted
              // meanwhile: the login that made a row of the file a duplicate.
              EntryBlob same;
              // Saved under www while the file has the bare domain, so the row is recognised only
              // if the second check compares by site, as the first one does.
              same.origin = "https://www.saved.example";
              same.username = "u";
              same.password = "pw-s";
              EXPECT_TRUE(save_credential(vault(), "personal", std::nullopt, same));
              EntryBlob other;
              other.origin = "https://other.example";
              other.username = "v";
              other.password = "pw-o";
              EXPECT_TRUE(save_credential(vault(), "personal", std::nullopt, other));
              EXPECT_TRUE(delete_credential(vault(), gone));
          });
    auto counts = finish();
    ASSERT_TRUE(counts) << counts.error();
    // The counts alone do not prove the second check: an import that wrote its old plan would also
    // report 2 and 1, by adding saved.example and skipping gone.example. The stored entries below
    // tell the two apart.
    EXPECT_EQ(counts->imported, 2u);
    EXPECT_EQ(counts->skipped, 1u);
    std::multiset<std::string> stored;
    for (auto const& entry : entries_of(cell("SELECT vault_id FROM vaults WHERE kind = 'personal'")))
        stored.insert(entry.origin + " " + entry.password);
    EXPECT_EQ(stored, (std::multiset<std::string> { "https://a.example pw-a", "https://www.saved.example pw-s", "https://other.example pw-o",
                                                    "https://gone.example pw-gone" }));
}

// The entries prepared before the pause rest on the keys held at that time. If the vault is locked
// or its keys change, the import has to give up and say which of the two happened, since what it
// prepared no longer fits the vault.
TEST_F(ImportMeanwhile, ALockOrAKeyChangeMeanwhileFailsTheImportWithNothingWritten)
{
    add_workspace("W", "W");
    save("personal", nullptr, "https://kept.example", "u", "pw");
    auto personal = cell("SELECT vault_id FROM vaults WHERE kind = 'personal'");
    auto const cases = lock_or_key_changes("the personal vault's key replaced", personal, "The vault was locked while the file was imported - nothing was imported.",
                                           "The vault's keys changed while the file was imported - nothing was imported.");
    auto before = counts();
    for (auto const& c : cases) {
        auto into_workspace = items_of({ { "https://w.example", "u", "pw" } });
        // W has no vault yet, so this row would have the import make a vault with a key as well as
        // an entry. A failure therefore has a new key to drop, not just rows.
        into_workspace[0].scope = "workspace";
        into_workspace[0].workspace_id = "W";
        auto rows = items_of({ { "https://a.example", "u", "pw" }, { "https://b.example", "u", "pw" } });
        rows.push_back(std::move(into_workspace[0]));
        reset();
        start(std::move(rows), c.meanwhile);
        auto answer = finish();
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
        EXPECT_EQ(counts(), before) << c.name;
        // Each case leaves the vault locked or with altered keys. Locking and unlocking brings it
        // to a known state for the next one and loads the keys from the database, so the count
        // below covers what was stored and not what memory still held.
        vault().lock();
        ASSERT_TRUE(vault().unlock(MASTER)) << c.name;
        with_keys([&](sql::Connection&, Unlocked& keys) { EXPECT_EQ(keys.vault_keys.size(), 1u) << c.name << ": no key of a vault not made"; });
    }
}

// The earlier cloud's import on a worker, the service's reply doubled: `reply` as its body.
class EarlierCloudMeanwhile : public ImportOnAWorker<V1ImportResult> {
protected:
    void SetUp() override
    {
        ImportOnAWorker::SetUp();
        neighbours.token = "a session";
        // Answers each request with status 200 and the current `reply`, whatever was asked for.
        // The body is read from the member when the request comes, so one SetUp serves all the
        // imports of a test.
        neighbours.on_send_product_api = [this](std::string const&, http::Request) -> std::expected<http::Response, http::TransportError> {
            http::Response response;
            response.status = 200;
            response.body = reply;
            return response;
        };
    }
    // An empty workspace stands for a login that belonged to none; the import has to find it a new
    // home.
    static nlohmann::json login(std::string const& workspace, std::string const& origin, std::string const& username, std::string const& password)
    {
        return { { "workspaceId", workspace }, { "origin", origin }, { "username", username }, { "password", password } };
    }
    void start(nlohmann::json logins, std::function<void()> meanwhile = {})
    {
        // Set before the worker starts, because the request that reads it is sent from that
        // thread.
        reply = nlohmann::json { { "items", std::move(logins) } }.dump();
        start_with([this](StepPauses const& pauses) { return import_v1_passwords(vault(), pauses); }, std::move(meanwhile));
    }
    // Origin and password of each live entry of the vault of a kind (and workspace); none without the vault.
    std::multiset<std::string> stored_in(std::string const& kind, std::string const& workspace = {})
    {
        std::multiset<std::string> out;
        // A personal vault has NULL as its workspace, which no comparison with = matches. coalesce
        // turns it into the empty text, the default of `workspace`.
        auto id = cell("SELECT vault_id FROM vaults WHERE kind = '" + kind + "' AND coalesce(workspace_id, '') = '" + workspace + "'");
        // cell() gives this text when the query finds no row. A vault that was not made and one
        // without entries both come out as an empty set.
        if (id == "<none>")
            return out;
        for (auto const& entry : entries_of(id))
            out.insert(entry.origin + " " + entry.password);
        return out;
    }

    std::string reply;
};

// The same check as for a file import, run against the import from the service. Neither login
// names a workspace and there is no Default Workspace, so both are meant for the personal vault.
TEST_F(EarlierCloudMeanwhile, OtherCommandsAnswerWhileTheImportPrepares)
{
    save("personal", nullptr, "https://held.example", "u", "pw");
    HeldGate gate;
    start({ login("", "https://a.example", "u", "pw"), login("", "https://held.example", "u", "pw") }, [&] { gate.hold(); });
    ASSERT_TRUE(shell.run_until([&] { return gate.reached(); }, std::chrono::seconds(30)));
    auto status = call("vault_status");
    auto listed = call("list_all_credentials");
    gate.let_go();
    auto answer = finish();
    EXPECT_FALSE(gate.held_to_the_end()) << "the other commands waited for the import";
    EXPECT_EQ(status.value_or(nullptr), "unlocked");
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(listed->size(), 1u) << "nothing of the import shows before it lands";
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->imported, 1u);
    EXPECT_EQ(answer->duplicates, 1u);
    // Counts the login that was filed, not the duplicate: both lacked a workspace, but
    // held.example was skipped and so was not moved anywhere.
    EXPECT_EQ(answer->rehomed, 1u);
    EXPECT_TRUE(answer->rehomed_to_personal);
}

// As with a file, the second look at the vault has to catch a login saved and one deleted during
// the pause. Here all of it happens in a workspace's vault.
TEST_F(EarlierCloudMeanwhile, AVaultWriteBeforeTheImportLandsIsNeitherLostNorDuplicated)
{
    add_workspace("W", "W");
    save("workspace", "W", "https://gone.example", "u", "pw-gone");
    auto gone = cell("SELECT entry_id FROM vault_entries");
    start({ login("W", "https://a.example", "u", "pw-a"), login("W", "https://saved.example", "u", "pw-s"),
            login("W", "https://gone.example", "u", "pw-gone") },
          [&] {
              // Saved meanwhile: the same login as one of the reply, and another; deleted
              // meanwhile: the login that made one of the reply a duplicate.
              EntryBlob same;
              same.origin = "https://www.saved.example";
              same.username = "u";
              same.password = "pw-s";
              EXPECT_TRUE(save_credential(vault(), "workspace", std::string("W"), same));
              EntryBlob other;
              other.origin = "https://other.example";
              other.username = "v";
              other.password = "pw-o";
              EXPECT_TRUE(save_credential(vault(), "workspace", std::string("W"), other));
              EXPECT_TRUE(delete_credential(vault(), gone));
          });
    auto answer = finish();
    ASSERT_TRUE(answer) << answer.error();
    // An outdated plan would give these same counts, with saved.example written twice and
    // gone.example missing; the comparison of the stored logins is what rules that out.
    EXPECT_EQ(answer->imported, 2u);
    EXPECT_EQ(answer->duplicates, 1u);
    // W exists throughout, so its logins stay where they were and none counts as rehomed.
    EXPECT_EQ(answer->rehomed, 0u);
    EXPECT_EQ(stored_in("workspace", "W"), (std::multiset<std::string> { "https://a.example pw-a", "https://www.saved.example pw-s",
                                                                         "https://other.example pw-o", "https://gone.example pw-gone" }));
}

// The cases match those for a file import, but the two messages name this import, so the user can
// see which one stopped.
TEST_F(EarlierCloudMeanwhile, ALockOrAKeyChangeMeanwhileFailsTheImportWithNothingWritten)
{
    add_workspace("W", "W");
    save("personal", nullptr, "https://kept.example", "u", "pw");
    auto personal = cell("SELECT vault_id FROM vaults WHERE kind = 'personal'");
    auto const cases = lock_or_key_changes("the personal vault's key replaced", personal,
                                           "The vault was locked while the Tovelin 1 passwords were imported - nothing was imported.",
                                           "The vault's keys changed while the Tovelin 1 passwords were imported - nothing was imported.");
    auto before = counts();
    for (auto const& c : cases) {
        reset();
        // Into the personal vault, and into a workspace whose vault the import would make.
        start({ login("", "https://a.example", "u", "pw"), login("", "https://b.example", "u", "pw"), login("W", "https://w.example", "u", "pw") },
              c.meanwhile);
        auto answer = finish();
        ASSERT_FALSE(answer) << c.name;
        EXPECT_EQ(answer.error(), c.error) << c.name;
        EXPECT_EQ(counts(), before) << c.name;
        vault().lock();
        ASSERT_TRUE(vault().unlock(MASTER)) << c.name;
        with_keys([&](sql::Connection&, Unlocked& keys) { EXPECT_EQ(keys.vault_keys.size(), 1u) << c.name << ": no key of a vault not made"; });
    }
}

// Where a login goes depends on the workspaces and the Default Workspace: a change of them while
// the import prepares files the logins as they are when it lands.
TEST_F(EarlierCloudMeanwhile, AWorkspaceChangeMeanwhileFilesTheLoginsAsTheyStandWhenItLands)
{
    // `meanwhile` is run as SQL at the pause, and the remaining fields describe the result.
    // `rehomed` counts logins that did not stay in the workspace they named or that named none;
    // `rehomed_to_personal` tells whether the personal vault took them.
    struct Case {
        char const* name;
        char const* meanwhile; // SQL
        std::uint32_t rehomed;
        bool rehomed_to_personal;
        std::multiset<std::string> in_w1;
        std::multiset<std::string> in_def;
        std::multiset<std::string> in_personal;
    };
    // Two logins are imported, one without a workspace and one for W1. Archiving W1 rehomes both,
    // so the count is 2. Choosing DEF still rehomes the first, so the count stays 1, but the flag
    // is false. When W1 is made during the pause, its login was homeless while the import prepared
    // and must still end up in W1.
    Case const cases[] = {
        { "nothing", "SELECT 1", 1, true, { "https://w1.example pw-1" }, {}, { "https://orphan.example pw-0" } },
        { "W1 archived", "UPDATE workspaces SET archived_at = '2026-01-01' WHERE id = 'W1'", 2, true, {}, {},
          { "https://orphan.example pw-0", "https://w1.example pw-1" } },
        { "a Default Workspace chosen", "INSERT INTO account_prefs (key, value) VALUES ('org_workspace_id', 'DEF')", 1, false,
          { "https://w1.example pw-1" }, { "https://orphan.example pw-0" }, {} },
        { "W1 made", "INSERT INTO workspaces (id, name) VALUES ('W1', 'One')", 1, true, { "https://w1.example pw-1" }, {},
          { "https://orphan.example pw-0" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Vaults and their keys stay from one case to the next; entries, preferences and
        // workspaces start afresh. Later cases may thus file into a vault that an earlier one
        // made, which is why the results are judged by entries.
        exec("DELETE FROM vault_entries");
        exec("DELETE FROM account_prefs");
        exec("DELETE FROM workspaces");
        exec("INSERT INTO workspaces (id, name) VALUES ('DEF', 'Default')");
        // The last case inserts W1 itself during the pause, so the workspace must not be there
        // beforehand.
        if (std::string_view(c.name) != "W1 made")
            exec("INSERT INTO workspaces (id, name) VALUES ('W1', 'One')");
        reset();
        // The statement runs on the worker while the import is paused, so it gets through only if
        // the import holds no lock on the database then. `c` is captured by reference, which holds
        // because finish() joins the worker before the loop moves on.
        start({ login("", "https://orphan.example", "u", "pw-0"), login("W1", "https://w1.example", "u", "pw-1") },
              [&] { exec(c.meanwhile); });
        auto answer = finish();
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->imported, 2u);
        EXPECT_EQ(answer->rehomed, c.rehomed);
        EXPECT_EQ(answer->rehomed_to_personal, c.rehomed_to_personal);
        EXPECT_EQ(stored_in("workspace", "W1"), c.in_w1);
        EXPECT_EQ(stored_in("workspace", "DEF"), c.in_def);
        EXPECT_EQ(stored_in("personal"), c.in_personal);
    }
}

using VaultMaintenance = CredentialFixture;

// Three live personal vaults are set up, with two logins in each, and the next unlock has to leave
// one. The smallest id wins whatever order the vaults were made in, so devices that see the same
// vaults choose the same survivor without asking each other.
TEST_F(VaultMaintenance, DuplicateVaultsOfAScopeFoldIntoTheSmallestIdAtTheNextUnlock)
{
    auto first = make_vault(KIND_PERSONAL);
    save("personal", nullptr, "https://a.example", "kept", "pw1");
    // A second live personal vault, as sync can bring one from another device.
    with_keys([&](sql::Connection& connection, Unlocked& keys) {
        // Ids that sort before and after any generated one.
        for (auto const* id : { "~later", "!earlier" }) {
            // Written with dirty = 0, as rows that need no push. The dirty flags checked after the
            // unlock must then have been set by the folding.
            ASSERT_TRUE(connection.execute("INSERT INTO vaults (vault_id, owner_user_id, kind, created_at, updated_at, dirty) VALUES (?1, 'local', 'personal', 1, 1, 0)", id));
            auto key = crypto::random_key();
            // The vault's key is stored sealed under the account key, which is how the next unlock
            // can recover it. An unsealed or missing key would leave the vault unreadable, and a
            // vault without a key is not folded.
            auto sealed = crypto::seal(keys.account_key.span(), key.span());
            auto statement = connection.prepare("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at, updated_at, dirty) VALUES (?1, 'local', ?2, 1, 1, 0)");
            ASSERT_TRUE(statement && statement->bind(1, id) && statement->bind_blob(2, *sealed) && statement->step());
            // Also put into the unlocked state, so that the vault can be used at once; the row
            // alone would not help before the next unlock.
            keys.vault_keys.insert_or_assign(id, std::move(key));
        }
    });
    auto put_into = [&](std::string const& vault_id, std::string const& origin, std::string const& username, std::string const& password) {
        put_login(vault_id, origin, username, password);
    };
    put_into("~later", "https://b.example", "moved-1", "pw2");
    put_into("~later", "https://www.a.example", "kept", "pw1"); // repeats the first vault's entry on another host of the site
    put_into(first, "https://a.example", "kept", "other password");  // same site and user, another password: stays
    // One login on two local services of one machine: two logins, both stay.
    put_into("!earlier", "http://127.0.0.1:3000", "admin", "admin");
    put_into("!earlier", "http://127.0.0.1:4000", "admin", "admin");

    // Folding is tied to this flag, and the unlock sets it back to 0 when it is done.
    exec("INSERT INTO vault_sync_state (k, v) VALUES ('maintenance_pending', '1')");
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    debug::testing::reset();
    clock.advance(std::chrono::seconds(1));
    ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");

    EXPECT_EQ(cell("SELECT v FROM vault_sync_state WHERE k = 'maintenance_pending'"), "0");
    auto lines = testing::log_lines("VAULTSYNC");
    EXPECT_THAT(lines, ElementsAre("VAULTSYNC consolidated duplicate-scope vault (2 entries moved)",
                                   "VAULTSYNC consolidated duplicate-scope vault (2 entries moved)", "VAULTSYNC deduped same-secret entry"));
    std::string const survivor = "!earlier";
    EXPECT_EQ(cell("SELECT group_concat(vault_id) FROM vaults WHERE deleted = 0"), survivor);
    // The folded vaults and their keys are marked deleted, not removed, and are flagged for the
    // next push. Without such rows the other devices would not learn that the vaults are gone.
    EXPECT_EQ(cell("SELECT count(*) FROM vaults WHERE deleted = 1 AND dirty = 1"), "2");
    EXPECT_EQ(cell("SELECT count(*) FROM vault_keys WHERE deleted = 1 AND dirty = 1"), "2");
    auto usernames = std::multiset<std::string>();
    for (auto const& entry : entries_of(survivor))
        usernames.insert(entry.username + " " + entry.password);
    // Six logins less the one repeat leave five. "admin admin" stands twice because two ports of
    // one machine are two sites, and "kept" stands twice because its passwords differ.
    EXPECT_EQ(usernames, (std::multiset<std::string> { "kept pw1", "kept other password", "moved-1 pw2", "admin admin", "admin admin" }));

    // Without the flag nothing happens.
    put_into(survivor, "https://b.example", "moved-1", "pw2");
    // The survivor now holds a repeat, five logins and this one, but the flag is 0. The count
    // stays at 6, so an ordinary unlock does not look for duplicates.
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    EXPECT_EQ(entries_of(survivor).size(), 6u);
}

// Sets up two vaults that look like duplicates and must not be folded. One has the kind and
// workspace of the account's own team vault but came by sharing; the other is a personal vault
// whose key is not held, so its entries could not be sealed again for another vault.
TEST_F(VaultMaintenance, VaultsWithoutKeysAndAnotherMembersTeamVaultAreLeftAlone)
{
    add_workspace("W", "W");
    auto own_team = make_vault(KIND_TEAM, "W");
    save("team", "W", "https://own.example", "own", "pw");
    // Another member's shared team vault for the same workspace, its key held.
    with_keys([&](sql::Connection& connection, Unlocked& keys) {
        auto key = crypto::random_key();
        auto sealed = crypto::seal(keys.account_key.span(), key.span());
        // Kind, workspace and owner match the own team vault, and the key is held too. Just
        // `origin` = 'shared' sets it apart, so folding that ignored this column would move the
        // team's logins into a member's own vault.
        ASSERT_TRUE(connection.execute("INSERT INTO vaults (vault_id, owner_user_id, kind, workspace_id, created_at, origin) VALUES ('~shared', 'local', 'team', 'W', 1, 'shared')"));
        auto statement = connection.prepare("INSERT INTO vault_keys (vault_id, recipient_user_id, wrapped_vk, created_at) VALUES ('~shared', 'local', ?1, 1)");
        ASSERT_TRUE(statement && statement->bind_blob(1, *sealed) && statement->step());
        EntryBlob entry;
        entry.origin = "https://team.example";
        entry.username = "team";
        entry.password = "pw";
        // Sealed with the shared vault's own key, so the entry can be opened and moved; it stays
        // in place because of the rule and not because it is unreadable.
        auto blob = seal_entry(key.span(), entry);
        auto insert = connection.prepare("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) VALUES ('t1', '~shared', ?1, 1)");
        ASSERT_TRUE(insert && insert->bind_blob(1, *blob) && insert->step());
        keys.vault_keys.insert_or_assign("~shared", std::move(key));
    });
    // A duplicate personal vault whose key is not here (its key row is for nobody on this device).
    make_vault(KIND_PERSONAL);
    exec("INSERT INTO vaults (vault_id, owner_user_id, kind, created_at) VALUES ('0-keyless', 'local', 'personal', 1)");
    exec("INSERT INTO vault_sync_state (k, v) VALUES ('maintenance_pending', '1')");
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    // The flag is cleared although nothing was folded. A vault that cannot be folded does not keep
    // maintenance pending at each unlock.
    EXPECT_EQ(cell("SELECT v FROM vault_sync_state WHERE k = 'maintenance_pending'"), "0");
    EXPECT_EQ(cell("SELECT count(*) FROM vaults WHERE deleted = 1"), "0");
    EXPECT_EQ(cell("SELECT vault_id FROM vault_entries WHERE entry_id = 't1'"), "~shared") << "the team's entries stay in the team vault";
    EXPECT_EQ(entries_of(own_team).size(), 1u);
}

// What the account database keeps on disk: the vault seals every password, so none is found in
// the file or its write-ahead log even where the database itself is not encrypted.
class CredentialsOnDisk : public CredentialFixture {
protected:
    // Puts the database in a file, with no encryption of its own, so that whatever is kept from
    // the disk is the work of the vault's sealing. Write-ahead mode adds a second file that gets
    // each change first, and so a second place to search.
    Result<sql::Connection> connection_to_use() override
    {
        auto connection = TV_TRY(sql::Connection::open(dir / "account.db"));
        TV_TRY_VOID(connection.exec("PRAGMA journal_mode = WAL"));
        return connection;
    }
    // Reads the file byte for byte. One that cannot be opened gives an empty string and no error,
    // which the second read of the log relies on, as SQLite may have removed it by then; a caller
    // that needs the file has to check for emptiness.
    std::string file_text(std::filesystem::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

// Sends a distinct password down each path that writes one: save, import, update, move between
// vaults and the personal_xteam scope. A leak can so be traced to its command. The last password
// has non-ASCII letters, whose bytes are searched for as UTF-8.
TEST_F(CredentialsOnDisk, NoPasswordIsWrittenInTheClearNorLogged)
{
    std::vector<std::string> const passwords = { "Saved-Plain-Password-1", "Imported-Plain-Password-2", "Updated-Plain-Password-3",
                                                 "Moved-Plain-Password-4", "Üñíçødé-Plain-Password-5" };
    add_workspace("W", "Plain-Workspace-Name");
    save("personal", nullptr, "https://a.example", "u", passwords[0], "notes");
    auto imported = call("import_credentials", { { "scope", "workspace" }, { "workspaceId", "W" },
                                                 { "items", { { { "origin", "https://b.example" }, { "username", "u" }, { "password", passwords[1] } } } } });
    ASSERT_TRUE(imported) << imported.error();
    // The smallest rowid is the login saved first. Its password is replaced next, and the search
    // still includes the old one, because a log can hold earlier versions of a page after the row
    // has changed.
    auto id = cell("SELECT entry_id FROM vault_entries ORDER BY rowid LIMIT 1");
    ASSERT_EQ(error_of("update_credential", { { "id", id }, { "username", "u" }, { "password", passwords[2] }, { "notes", nullptr } }), "<ok>");
    save("personal", nullptr, "https://c.example", "u", passwords[3]);
    auto moved = cell("SELECT entry_id FROM vault_entries ORDER BY rowid DESC LIMIT 1");
    ASSERT_EQ(error_of("move_credentials", { { "ids", { moved } }, { "scope", "workspace" }, { "workspaceId", "W" } }), "<ok>");
    save("personal_xteam", nullptr, "https://d.example", "u", passwords[4]);
    // Four logins are live: a, b, c in its new vault, and d. This confirms that all the commands
    // wrote before the files are searched.
    ASSERT_EQ(cell("SELECT count(*) FROM vault_entries WHERE deleted = 0"), "4");

    // Read before the connection is closed, since closing the last connection makes SQLite copy
    // the log into the database and delete it.
    auto wal = file_text(dir / "account.db-wal");
    EXPECT_FALSE(wal.empty()) << "the writes are in the log until a checkpoint";
    {
        auto guard = db().db.lock_or_error();
        // Brings the logged pages into the main file, so that the read below finds them there. The
        // fixture's database is closed from here on, and the rest of the test works on text
        // already in memory.
        guard->connection().close();
    }
    auto database = file_text(dir / "account.db");
    ASSERT_FALSE(database.empty());
    wal += file_text(dir / "account.db-wal");
    for (auto const& password : passwords) {
        EXPECT_EQ(database.find(password), std::string::npos) << password;
        EXPECT_EQ(wal.find(password), std::string::npos) << password;
    }
    // Covers the log lines of all the commands above, which could otherwise repeat an argument in
    // the clear even though the files hold none.
    for (auto const& line : testing::log_lines()) {
        for (auto const& password : passwords)
            EXPECT_EQ(line.find(password), std::string::npos) << line;
    }
    // The search itself works: a text the database keeps in the clear is found.
    EXPECT_NE((database + wal).find("Plain-Workspace-Name"), std::string::npos);
}

} // namespace
} // namespace tovelin::vault
