/*
 * Checks the vault's site index by comparing its look-ups with a plain scan that opens every entry
 * the keys can open. The fixture turns both answers into the same text, so order and content are
 * compared together, while entries are saved, moved, imported, pulled, deleted and locked away.
 * Further tests cover the life of the index beside its keys, listings that must not block the main
 * thread, and one entry opener used for several entries in a row. A helper thread that holds the
 * database lock makes the blocking test independent of timing.
 */
#include "core/base64.h"
#include "vault/site_address.h"
#include "vault/vault_crypto.h"
#include "vault/vault_lists.h"
#include "vault/vault_site_index.h"
#include "vault/vault_sync_store.h"
#include "vault/vault_sync_wire.h"

#include "credential_fixture.h"

#include <gmock/gmock.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace tovelin::vault {
namespace {

using namespace testing_support;
using ::testing::ElementsAreArray;

// The look-ups as they were before the site index: every entry of every vault of the chain
// opened, in chain order and stored order. The index must answer exactly what these answer.
class FullScan {
public:
    struct Opened {
        std::string id;
        std::string vault_id;
        EntryBlob entry;
    };

    // Walks the vaults in the order scope_chain gives them and returns the opened entries in that
    // order. The three look-ups below are built on it, so their notion of "first" is the order
    // produced here.
    static std::vector<Opened> chain_entries(sql::Connection& connection, Unlocked const& keys, std::string_view workspace_id)
    {
        std::vector<Opened> out;
        for (auto const& vault_id : scope_chain(connection, workspace_id)) {
            // A vault whose key is not held adds nothing, and the scan goes on with the next one.
            auto key = keys.vault_keys.find(vault_id);
            if (key == keys.vault_keys.end())
                continue;
            auto statement = connection.prepare("SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0");
            if (!statement || !statement->bind(1, vault_id))
                continue;
            // A step that fails counts as the end of the rows, so an error shortens the list
            // without being reported.
            while (statement->step().value_or(false)) {
                auto entry = open_entry(key->second.span(), statement->column_blob(1));
                // An entry that does not open with its vault's key is left out, just like a
                // deleted one.
                if (entry)
                    out.push_back({ statement->column_text(0), vault_id, std::move(*entry) });
            }
        }
        return out;
    }

    // "credentials_for_origin": the exact origin's entries first, then the same site's.
    static std::vector<std::string> for_origin(sql::Connection& connection, Unlocked const& keys, std::string_view workspace_id,
                                               std::string_view origin)
    {
        // Two lists keep the chain order within each group: same-site entries met first still come
        // after a later exact one.
        std::vector<std::string> exact;
        std::vector<std::string> same;
        for (auto& item : chain_entries(connection, keys, workspace_id)) {
            auto shown = item.id + " " + item.entry.origin + " " + item.entry.username;
            if (item.entry.origin == origin)
                exact.push_back(shown);
            else if (same_site(item.entry.origin, origin))
                same.push_back(shown);
        }
        exact.insert(exact.end(), same.begin(), same.end());
        return exact;
    }

    // "match_credentials": the first exact origin, else the first entry of the same site.
    static std::string best(sql::Connection& connection, Unlocked const& keys, std::string_view workspace_id, std::string_view origin)
    {
        // Without a domain for the asked origin only an exact match can win.
        auto domain = origin_domain(origin);
        std::string candidate = "none";
        for (auto& item : chain_entries(connection, keys, workspace_id)) {
            auto shown = item.entry.username + "/" + item.entry.password;
            if (item.entry.origin == origin)
                return shown;
            // Only the first same-site entry is kept. The word "none" can mark "nothing yet"
            // because a real candidate has a slash in it.
            if (candidate == "none" && domain && same_site(item.entry.origin, origin))
                candidate = shown;
        }
        return candidate;
    }

    // Tells whether an entry of the origin's site already has this password. An empty user name
    // matches every entry's name; any other must be equal.
    static bool same_secret(sql::Connection& connection, Unlocked const& keys, std::string_view workspace_id, std::string_view origin,
                            std::string_view username, std::string_view password)
    {
        auto domain = origin_domain(origin);
        for (auto& item : chain_entries(connection, keys, workspace_id)) {
            // The domain is tested first because two empty optionals compare equal: without that,
            // two origins that both lack a domain would count as one site.
            bool site = item.entry.origin == origin || (domain && origin_domain(item.entry.origin) == domain);
            if (item.entry.password == password && (username.empty() || item.entry.username == username) && site)
                return true;
        }
        return false;
    }
};

// Pairs each command with its scanned counterpart. Both sides of a pair give the same text form,
// so that a plain comparison shows a difference in rows, fields or order.
class SiteLookups : public CredentialFixture {
protected:
    // What the command answers, as "id origin username" lines.
    std::vector<std::string> for_origin(std::string const& workspace, std::string const& origin)
    {
        std::vector<std::string> out;
        for (auto const& row : ok("credentials_for_origin", { { "workspaceId", workspace }, { "origin", origin } }))
            out.push_back(row["id"].get<std::string>() + " " + row["origin"].get<std::string>() + " " + row["username"].get<std::string>());
        return out;
    }
    std::vector<std::string> scanned_for_origin(std::string const& workspace, std::string const& origin)
    {
        std::vector<std::string> out;
        // The scan runs inside with_keys, on the open keys and connection it hands out, and copies
        // its result to the outer variable.
        with_keys([&](sql::Connection& connection, Unlocked& keys) { out = FullScan::for_origin(connection, keys, workspace, origin); });
        return out;
    }
    std::string best(std::string const& workspace, std::string const& origin)
    {
        auto found = ok("match_credentials", { { "workspaceId", workspace }, { "origin", origin } });
        // A null answer becomes "none", the word the scan uses when nothing matches.
        return found.is_null() ? "none" : found["username"].get<std::string>() + "/" + found["password"].get<std::string>();
    }
    std::string scanned_best(std::string const& workspace, std::string const& origin)
    {
        std::string out;
        with_keys([&](sql::Connection& connection, Unlocked& keys) { out = FullScan::best(connection, keys, workspace, origin); });
        return out;
    }
    // The user names the command finds for the origin, after checking that a full scan finds the same.
    std::vector<std::string> usernames(std::string const& workspace, std::string const& origin)
    {
        auto answered = for_origin(workspace, origin);
        EXPECT_EQ(answered, scanned_for_origin(workspace, origin)) << workspace << " " << origin;
        EXPECT_EQ(best(workspace, origin), scanned_best(workspace, origin)) << workspace << " " << origin;
        std::vector<std::string> names;
        // The name is what follows the last space of "id origin username", so names used with this
        // helper must not contain spaces.
        for (auto const& line : answered)
            names.push_back(line.substr(line.rfind(' ') + 1));
        return names;
    }
    std::string find_id(std::string const& username)
    {
        // Returns the first row with that name, so a test that looks up an id needs the name to be
        // unique among all listed entries.
        for (auto const& row : ok("list_all_credentials")) {
            if (row["username"] == username)
                return row["id"];
        }
        ADD_FAILURE() << "no entry of " << username;
        return "";
    }
    // A page the service sends with one entry sealed with the key of `vault_id`.
    void pull(std::string const& id, std::string const& vault_id, std::string const& origin, std::string const& username, bool deleted = false)
    {
        with_keys([&](sql::Connection& connection, Unlocked& keys) {
            EntryBlob entry;
            entry.origin = origin;
            entry.username = username;
            entry.password = "pulled";
            // Throws if the vault's key is not held, so this helper needs an unlocked vault and a
            // known vault id.
            auto sealed = seal_entry(keys.vault_keys.at(vault_id).span(), entry);
            ASSERT_TRUE(sealed) << sealed.error();
            wire::PullResp page;
            // Each pull is stamped one millisecond later than the one before, so a second pull of
            // the same id is newer than the first.
            wire::Entry pulled { id, vault_id, base64::encode(*sealed), 4'000'000'000'000 + ++m_pulls, deleted };
            pulled.revision = 1000 + m_pulls; // past any change made here
            // Signed after the revision is set, so that the signature is made over the entry as it
            // is sent.
            testing_support::sign_entry(keys.vault_keys.at(vault_id).span(), pulled);
            page.entries.push_back(std::move(pulled));
            // Exactly one applied change is expected, so a pull that is ignored fails here and not
            // later as a puzzling look-up.
            EXPECT_EQ(vault_apply_pull(connection, clock, page, std::nullopt, &keys), 1u);
        });
    }

    std::int64_t m_pulls { 0 };
};

TEST_F(SiteLookups, TheIndexFollowsEveryKindOfChange)
{
    // One unrelated entry exists when the index is first made. The cases below then have to be
    // followed as changes, and cannot pass just because a first look-up read them all.
    add_workspace("W", "Work");
    save("personal", nullptr, "https://unrelated.example", "zed", "pw0");
    EXPECT_THAT(usernames("W", "https://example.com"), ElementsAreArray(std::vector<std::string> {})); // the index is made here
    auto personal = cell("SELECT vault_id FROM vaults WHERE kind = 'personal'");

    // A change and the names expected after it. The changes are stored as functions because
    // find_id can only find an entry once the earlier cases have made it.
    struct Case {
        char const* change;
        std::function<void()> make;
        std::vector<std::string> expected; // for https://example.com seen from W
    };
    std::vector<Case> const cases = {
        { "save", [&] { save("personal", nullptr, "https://shop.example.com", "ann", "pw1"); }, { "ann" } },
        { "edit", [&] { ok("update_credential", { { "id", find_id("ann") }, { "username", "anna" }, { "password", "pw1b" } }); }, { "anna" } },
        { "save in the workspace, exact origin first", [&] { save("workspace", "W", "https://example.com", "bob", "pw2"); }, { "bob", "anna" } },
        { "move to another vault", [&] { ok("move_credentials", { { "ids", nlohmann::json::array({ find_id("bob") }) }, { "scope", "personal" }, { "workspaceId", nullptr } }); },
          { "bob", "anna" } },
        { "delete", [&] { ok("delete_credential", { { "id", find_id("anna") } }); }, { "bob" } },
        { "import", [&] {
             nlohmann::json item = { { "origin", "https://www.example.com" }, { "username", "cy" }, { "password", "pw3" } };
             ok("import_credentials", { { "scope", "workspace" }, { "workspaceId", "W" }, { "items", nlohmann::json::array({ item }) } });
         },
          { "bob", "cy" } },
        { "pull of a new entry", [&] { pull("pulled-1", personal, "https://example.com", "dee"); }, { "bob", "dee", "cy" } },
        { "pull that moves an entry to another site", [&] { pull("pulled-1", personal, "https://elsewhere.example", "dee"); }, { "bob", "cy" } },
        { "pull of a deletion", [&] { pull(find_id("bob"), personal, "https://example.com", "bob", true); }, { "cy" } },
        { "a write outside the commands", [&] { exec("DELETE FROM vault_entries WHERE entry_id = '" + find_id("cy") + "'"); }, {} },
        { "a save after lock and unlock", [&] {
             ASSERT_EQ(error_of("vault_lock"), "<ok>");
             // While the vault is locked the look-up must fail, and not answer from an index that
             // outlived the keys.
             EXPECT_EQ(error_of("credentials_for_origin", { { "workspaceId", "W" }, { "origin", "https://example.com" } }), "vault is locked");
             ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
             save("personal", nullptr, "https://example.com", "eve", "pw4");
         },
          { "eve" } },
    };
    // Each round also compares both look-ups with the full scan, inside usernames, before the
    // names are checked against the list.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.change);
        c.make();
        EXPECT_THAT(usernames("W", "https://example.com"), ElementsAreArray(c.expected));
    }
    // The entry pulled to another site has to be found there, not merely be gone from its old one.
    EXPECT_THAT(usernames("W", "https://elsewhere.example"), ElementsAreArray(std::vector<std::string> { "dee" }));
}

TEST_F(SiteLookups, LookupsAnswerWhatAFullScanAnswers)
{
    // P and C form a parent and child, so a look-up from C can have more than one workspace in its
    // chain, while T stands apart from them.
    add_workspace("P", "Parent");
    add_workspace("C", "Child", "P");
    add_workspace("T", "Team");
    exec("INSERT INTO ws_member_counts (workspace_id, member_count, updated_at) VALUES ('T', 3, 1)");
    // Spellings that differ in scheme, port, letter case or trailing dot, hosts that are addresses
    // or have no dot, names under shared suffixes such as github.io and co.uk, and texts that are
    // not web origins at all.
    char const* const origins[] = {
        "https://example.com", "https://www.example.com", "http://example.com", "https://shop.example.com:8443", "https://EXAMPLE.com",
        "https://example.com.", "https://a.github.io", "https://b.github.io", "http://localhost:8080", "http://localhost", "https://192.168.0.1",
        "https://[::1]", "https://example.co.uk", "https://other.co.uk", "tovelin://calendar", "example.com", "",
    };
    struct Place {
        char const* scope;
        char const* workspace;
    };
    Place const places[] = { { "tree", "P" }, { "workspace", "C" }, { "workspace", "T" }, { "personal", nullptr }, { "personal_xteam", nullptr } };
    // Numbers the entries across all places: 5 places, 17 origins and 2 of each make u0 to u169.
    // Every third one, u0, u3 and so on, has the password "shared"; the others have their own,
    // such as pw1 for u1.
    int n = 0;
    for (auto const& place : places) {
        for (auto const* origin : origins) {
            // Two of each, so that order within a vault counts.
            for (int twice = 0; twice < 2; ++twice, ++n)
                save(place.scope, place.workspace ? nlohmann::json(place.workspace) : nlohmann::json(nullptr), origin, "u" + std::to_string(n),
                     n % 3 == 0 ? "shared" : "pw" + std::to_string(n));
        }
    }
    std::vector<std::string> pages(std::begin(origins), std::end(origins));
    // Pages no entry was saved for: one with a path and query, one of an unknown site, one with
    // another scheme, and a bare shared suffix.
    pages.insert(pages.end(), { "https://login.example.com/path?q=1", "https://nothing.example", "http://a.github.io", "https://github.io" });
    // The empty and the unknown workspace are asked too, where the index and the scan must still
    // agree.
    for (auto const* workspace : { "C", "P", "T", "", "no such workspace" }) {
        for (auto const& page : pages) {
            SCOPED_TRACE(std::string(workspace) + " " + page);
            auto answered = for_origin(workspace, page);
            EXPECT_EQ(answered, scanned_for_origin(workspace, page));
            EXPECT_EQ(best(workspace, page), scanned_best(workspace, page));
            with_keys([&](sql::Connection& connection, Unlocked& keys) {
                // A shared password under any name, a name with its own password, and a name with
                // another entry's password: u4 was saved with pw4, so pw1 does not belong to it.
                for (auto [username, password] : { std::pair { "", "shared" }, std::pair { "u1", "pw1" }, std::pair { "u4", "pw1" } }) {
                    EXPECT_EQ(have_same_secret(connection, keys, workspace, page, username, password),
                              FullScan::same_secret(connection, keys, workspace, page, username, password))
                        << username << " " << password;
                }
            });
        }
    }
    // Not vacuous: the look-up finds entries of the exact origin and of other origins of its site.
    std::set<std::string> seen;
    for (auto const& line : for_origin("C", "https://example.com"))
        seen.insert(line.substr(line.find(' ') + 1, line.rfind(' ') - line.find(' ') - 1));
    EXPECT_TRUE(seen.contains("https://example.com") && seen.contains("https://www.example.com")) << seen.size();
}

TEST_F(SiteLookups, TheIndexKeepsOnlyWhatTheKeysOpenAndGoesWithThem)
{
    save("personal", nullptr, "https://example.com", "ann", "pw1");
    save("personal", nullptr, "https://example.org", "bob", "pw2");
    EXPECT_EQ(best("", "https://example.com"), "ann/pw1");
    with_keys([&](sql::Connection&, Unlocked& keys) {
        ASSERT_TRUE(keys.sites);
        EXPECT_EQ(keys.sites->size(), 2u);
        // Entries are filed under the site's domain, so the one for example.org is not among
        // these.
        EXPECT_EQ(keys.sites->entries_of("example.com").size(), 1u);
    });
    // A vault whose key goes is dropped from the index; back with its key, it is read again.
    std::string personal = cell("SELECT vault_id FROM vaults WHERE kind = 'personal'");
    SecretBytes kept;
    with_keys([&](sql::Connection&, Unlocked& keys) {
        // The key is moved out before its slot is erased, which leaves the map without the vault
        // while the test can still give the key back.
        kept = std::move(keys.vault_keys.at(personal));
        keys.vault_keys.erase(personal);
    });
    // This look-up is also what makes the index notice the missing key; its size is checked only
    // afterwards.
    EXPECT_EQ(best("", "https://example.com"), "none");
    exec("UPDATE vault_entries SET updated_at = updated_at + 1"); // changes noted while the key was away
    with_keys([&](sql::Connection&, Unlocked& keys) {
        EXPECT_EQ(keys.sites->size(), 0u);
        keys.vault_keys.insert_or_assign(personal, std::move(kept));
    });
    // The rows changed while the index could not open them, so finding ann again shows that the
    // vault was read anew once its key was back.
    EXPECT_EQ(best("", "https://example.com"), "ann/pw1");
    // A weak pointer, since a shared one would itself keep the index alive past the lock.
    std::weak_ptr<SiteIndex> before;
    with_keys([&](sql::Connection&, Unlocked& keys) { before = keys.sites; });
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_TRUE(before.expired()) << "the index goes with the keys";
    ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    // Made again after the unlock by the pool, without a look-up.
    std::size_t indexed = 0;
    shell.run_until(
        [&] {
            // Right after the unlock there may be no index yet, which counts as zero. Reading the
            // size here starts no look-up, so the test does not trigger the work it waits for.
            with_keys([&](sql::Connection&, Unlocked& keys) { indexed = keys.sites ? keys.sites->size() : 0; });
            return indexed == 2;
        },
        std::chrono::seconds(30));
    // The result of the wait is not looked at, so a timeout shows up here, with the number
    // reached.
    EXPECT_EQ(indexed, 2u);
    EXPECT_EQ(best("", "https://example.org"), "bob/pw2");
}

// Holds the database lock on a thread of its own until told to let go, or until its deadline.
class HeldDatabase {
public:
    HeldDatabase(DbState& db, std::chrono::seconds deadline)
        : m_thread([this, &db, deadline] {
            // Taken before the inner block and kept until the thread's function ends, so the
            // database stays locked for the whole wait.
            auto guard = db.db.lock_or_error();
            {
                std::unique_lock lock(m_mutex);
                m_holding = true;
                m_changed.notify_all();
                // The condition is tested before waiting and after each wake-up, so neither an
                // early release nor a spurious wake-up goes wrong.
                m_changed.wait_for(lock, deadline, [&] { return m_release; });
            }
        })
    {
        std::unique_lock lock(m_mutex);
        // The constructor returns only once the thread has passed the database lock, so a caller
        // can count on it being held.
        m_changed.wait(lock, [&] { return m_holding; });
    }
    ~HeldDatabase() { release(); }
    void release()
    {
        {
            // The mutex is let go before the join below: the thread needs it to come out of its
            // wait, and joining while holding it would never end.
            std::lock_guard lock(m_mutex);
            m_release = true;
        }
        m_changed.notify_all();
        // Lets release be called twice, by the test and again by the destructor, as a thread can
        // be joined only once.
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding { false };
    bool m_release { false };
    // Declared last because members are made in this order and the thread uses the mutex, the
    // condition and both flags as soon as it starts.
    std::thread m_thread;
};

TEST_F(CredentialFixture, ListingsLeaveTheMainThreadFreeWhileTheyWaitAndWork)
{
    add_workspace("W", "Work");
    save("workspace", "W", "https://a.example", "ann", "pw1");
    save("personal", nullptr, "https://b.example", "bob", "pw2");
    struct Case {
        char const* command;
        nlohmann::json args;
        std::size_t rows;
    };
    Case const cases[] = {
        { "list_all_credentials", nlohmann::json::object(), 2 },
        { "list_credentials", { { "workspaceId", "W" } }, 1 },
        { "list_credentials", { { "workspaceId", "" } }, 1 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.command);
        // Another thread holds the database: a listing run on the main thread would hold it up
        // until that thread lets go (at the latest at its deadline) and answer before it returns.
        HeldDatabase held(db(), std::chrono::seconds(20));
        // Only starts the command and does not wait. No answer can be there yet, because the
        // listing needs the database that the other thread holds.
        auto answer = testing::start_command(*app, c.command, c.args);
        EXPECT_FALSE(answer->has_value()) << "answered on the main thread";
        // Let go before waiting for the answer, or the listing would be stuck until the holder's
        // 20-second deadline.
        held.release();
        auto rows = testing::wait_answer(shell, answer, c.command, std::chrono::seconds(30));
        ASSERT_TRUE(rows) << rows.error();
        EXPECT_EQ(rows->size(), c.rows);
    }
}

TEST(EntryOpener, OpensEntriesOneAfterAnotherAndRefusesWhatDoesNotOpen)
{
    auto key = crypto::random_key();
    auto other = crypto::random_key();
    // One opener serves all rounds, so anything left over from an earlier entry would show up in a
    // later one.
    EntryOpener opener;
    // A long password is followed by shorter ones and an empty one, so bytes that stay in a reused
    // buffer would make the comparison fail.
    std::vector<std::string> const passwords = { "short", std::string(1000, 'x'), "é 🙂", "" };
    for (auto const& password : passwords) {
        EntryBlob entry;
        entry.origin = "https://example.com";
        entry.username = "ann";
        entry.password = password;
        // The largest login there is, past the opener's first scratch size.
        if (password.size() == 1000)
            entry.notes = std::string(8000, 'n');
        auto sealed = seal_entry(key.span(), entry);
        ASSERT_TRUE(sealed);
        auto opened = opener.open(key.span(), *sealed);
        ASSERT_TRUE(opened) << opened.error();
        EXPECT_EQ(opened->password, password);
        // The failed openings come between good ones, so the next round also shows that a refusal
        // does not spoil the opener.
        EXPECT_FALSE(opener.open(other.span(), *sealed)) << "another vault's key";
        auto forged = *sealed;
        // Flips a single bit of the last byte, the smallest change there can be.
        forged.back() ^= 1;
        EXPECT_FALSE(opener.open(key.span(), forged)) << "a changed tag";
    }
    EXPECT_FALSE(opener.open(key.span(), std::vector<std::uint8_t>(10, 0))) << "shorter than a seal";
}

} // namespace
} // namespace tovelin::vault
