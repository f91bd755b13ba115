/*
 * Checks how stored logins are listed, searched, paged and moved between vaults, mostly by sending
 * named commands through the shared fixture and comparing the JSON answer, the error text or the
 * raw database rows. Plain tests pin the helper functions for password strength, listed site and
 * text folding, and the paging test then uses the last two to work out the expected order itself.
 * The move tests call the C++ functions directly where a hook has to run in the middle of a move.
 * A command that succeeds makes error_of return "<ok>", which is how many steps assert success.
 */
#include "vault/credential_fixture.h"

#include "vault/search_fold.h"
#include "vault/vault_lists.h"
#include "vault/vault_crypto.h"
#include "vault/vault_moves.h"

#include <gmock/gmock.h>

#include <map>

namespace tovelin::vault {
namespace {

using namespace testing_support;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The rows fix a gate and four points. Below ten characters the score is 0 whatever else the
// password holds; from ten on there is one point for the length and one each for mixed case, an
// ASCII digit and a symbol.
TEST(PasswordStrength, ScoresLengthCaseDigitsAndSymbols)
{
    struct Case {
        char const* password;
        int strength;
        std::uint32_t length;
    };
    // "Abcdefgh1!x" has eleven characters, both cases, a digit and a symbol, so 1+1+1+1 = 4.
    // "AAAAAAAAA1" gets one point for its ten characters and one for the digit, so 2.
    Case const cases[] = {
        { "Abcdefgh1!x", 4, 11 },
        { "aaaaaaaaaa", 1, 10 },
        { "AAAAAAAAA1", 2, 10 }, // no lower case letter: no point for mixed case
        { "Aa1!Aa1!A", 0, 9 },    // nine characters score nothing
        { "éééééééééé", 1, 10 },  // ten characters, twenty bytes
        { "ÉéÉéÉéÉéÉé", 2, 10 },  // accented letters count as upper and lower case
        { "aaaaaaaaa٣", 1, 10 },  // an Arabic-Indic digit is no ASCII digit, and it is a number
        { "aaaaaaaaa ", 2, 10 },  // a space is neither a letter nor a number
        { "🙂🙂🙂🙂🙂🙂🙂🙂🙂🙂", 2, 10 },
        { "", 0, 0 },
    };
    for (auto const& c : cases) {
        EXPECT_EQ(password_strength(c.password), c.strength) << c.password;
        EXPECT_EQ(character_count(c.password), c.length) << c.password;
    }
}

using CredentialLists = CredentialFixture;

// C is a child of P, so its chain offers C's own workspace entry and P's tree entry. Own entries
// come before inherited ones, and personal logins join only when the caller asks for what fills in
// there.
TEST_F(CredentialLists, AWorkspacesListHoldsItsOwnAndItsParentsTreeEntriesButNoPersonalOnes)
{
    add_workspace("P", "Parent");
    add_workspace("C", "Child", "P");
    save("tree", "P", "https://parent.example", "p-user", "pw1");
    save("workspace", "C", "https://child.example", "c-user", "pw2");
    save("personal", nullptr, "https://personal.example", "me", "pw3");
    save("personal_xteam", nullptr, "https://xteam.example", "me-x", "pw4");
    // Two members make C a team workspace, which is what hides the personal_xteam login there. P
    // gets no such row and is treated as a workspace of one person.
    exec("INSERT INTO ws_member_counts (workspace_id, member_count, updated_at) VALUES ('C', 2, 1)");

    auto listed = ok("list_credentials", { { "workspaceId", "C" } });
    // ASSERT rather than EXPECT, since the lines after it index into the rows and mean nothing if
    // the count is wrong.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["username"], "c-user");
    EXPECT_EQ(listed[0]["scope"], "workspace");
    EXPECT_EQ(listed[1]["username"], "p-user");
    EXPECT_EQ(listed[1]["scope"], "tree");
    auto personal = ok("list_credentials", { { "workspaceId", "" } });
    ASSERT_EQ(personal.size(), 2u);
    EXPECT_EQ(personal[0]["username"], "me-x") << "personal_xteam comes before personal";
    EXPECT_EQ(personal[1]["username"], "me");
    auto id = personal[1]["id"].get<std::string>();
    // Compares the raw text and not the parsed JSON, so the order of the keys counts too. The
    // closing brace right after the scope shows that the short list carries no further field, such
    // as a strength or a password.
    EXPECT_EQ(text_of("list_credentials", { { "workspaceId", "" } }).find("{\"id\":\"" + id + "\",\"origin\":\"https://personal.example\","
                                                                          "\"username\":\"me\",\"scope\":\"personal\"}") != std::string::npos,
              true);

    // What fills in a workspace: its own rows, then the personal ones its chain offers.
    auto users = [&](char const* workspace) {
        std::vector<std::string> out;
        // Username and scope are joined into one string so that a single ElementsAre checks the
        // rows, their scopes and their order together.
        for (auto const& row : ok("list_credentials", { { "workspaceId", workspace }, { "fillsHere", true } }))
            out.push_back(row["username"].get<std::string>() + " " + row["scope"].get<std::string>());
        return out;
    };
    EXPECT_THAT(users("C"), ElementsAre("c-user workspace", "p-user tree", "me personal")) << "a team workspace: never the one kept from teams";
    EXPECT_THAT(users("P"), ElementsAre("p-user tree", "me-x personal_xteam", "me personal"));
    EXPECT_THAT(users(""), ElementsAre("me-x personal_xteam", "me personal"));
    // An explicit false gives the same two rows as leaving fillsHere out.
    EXPECT_EQ(ok("list_credentials", { { "workspaceId", "C" }, { "fillsHere", false } }).size(), 2u);

    EXPECT_EQ(ok("personal_fill_count", { { "workspaceId", "C" } }), 1) << "a team workspace is offered only personal";
    EXPECT_EQ(ok("personal_fill_count", { { "workspaceId", "P" } }), 2);
    // A workspace id that has no row is counted like a workspace of one person, so both personal
    // kinds are offered and no error is raised.
    EXPECT_EQ(ok("personal_fill_count", { { "workspaceId", "no row" } }), 2);
    // Locking comes last on purpose: the lists above need the keys, while the count below must
    // still answer from the database alone.
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    EXPECT_EQ(ok("personal_fill_count", { { "workspaceId", "P" } }), 2) << "the count needs no unlocked vault";
    EXPECT_EQ(error_of("list_credentials", { { "workspaceId", "C" } }), "vault is locked");
    EXPECT_EQ(error_of("list_all_credentials"), "vault is locked");
}

TEST_F(CredentialLists, UnreadableEntriesAndKindsAreLeftOutOrDefaulted)
{
    add_workspace("W", "W");
    save("workspace", "W", "https://a.example", "a", "pw1");
    save("workspace", "W", "https://b.example", "b", "pw2");
    // The lowest rowid is the login saved first, "a". Its sealed bytes are overwritten with 64
    // zero bytes, which no longer open under the vault's key, so only "b" can be listed.
    exec("UPDATE vault_entries SET enc_blob = zeroblob(64) WHERE entry_id = (SELECT entry_id FROM vault_entries ORDER BY rowid LIMIT 1)");
    auto listed = ok("list_credentials", { { "workspaceId", "W" } });
    ASSERT_EQ(listed.size(), 1u) << "the corrupt entry is left out, the other stays";
    EXPECT_EQ(listed[0]["username"], "b");
    EXPECT_EQ(ok("list_all_credentials").size(), 1u);

    // There is no WHERE clause, so every vault gets a kind the code does not know. The workspace
    // list looks vaults up by kind and finds none, while the full list still reads the entry and
    // passes the stored kind on as its scope.
    exec("UPDATE vaults SET kind = 'old-kind'");
    // The chain finds no "workspace" vault any more, so the list is empty; an odd kind never fails it.
    EXPECT_EQ(ok("list_credentials", { { "workspaceId", "W" } }).size(), 0u);
    EXPECT_EQ(ok("list_all_credentials")[0]["scope"], "old-kind");
}

// Reuse is judged over all the vaults together: "a" and "d" share a password although one is in a
// workspace vault and the other in a personal_xteam vault. Two empty passwords also count as reuse
// of each other, so "e" and "f" are both marked.
TEST_F(CredentialLists, TheFullListScoresMarksReuseAndNamesTheWorkspace)
{
    add_workspace("W", "Work");
    exec("UPDATE workspaces SET colour = '#112233'");
    save("workspace", "W", "https://a.example", "a", "Abcdefgh1!x");
    save("personal", nullptr, "https://b.example", "b", "aaaaaaaaaa");
    save("personal", nullptr, "https://c.example", "c", "AAAAAAAAA1");
    save("personal_xteam", nullptr, "https://d.example", "d", "Abcdefgh1!x"); // the same password in another vault
    save("personal", nullptr, "https://e.example", "e", "");
    save("personal", nullptr, "https://f.example", "f", "");
    auto rows = ok("list_all_credentials");
    ASSERT_EQ(rows.size(), 6u);
    // Rows are looked up by username, so this test does not depend on the order of the list. It
    // works because the six usernames differ; a repeated one would overwrite the earlier row.
    std::map<std::string, nlohmann::json> by_user;
    for (auto const& row : rows)
        by_user[row["username"].get<std::string>()] = row;
    EXPECT_EQ(by_user["a"]["strength"], 4);
    EXPECT_EQ(by_user["b"]["strength"], 1);
    EXPECT_EQ(by_user["c"]["strength"], 2);
    for (auto const& [user, reused] : std::map<std::string, bool> { { "a", true }, { "d", true }, { "b", false }, { "c", false }, { "e", true }, { "f", true } })
        EXPECT_EQ(by_user[user]["reused"], reused) << user;
    EXPECT_EQ(by_user["a"]["workspaceName"], "Work");
    EXPECT_EQ(by_user["a"]["workspaceColour"], "#112233");
    EXPECT_EQ(by_user["b"]["workspaceId"], nullptr);
    EXPECT_EQ(by_user["b"]["workspaceName"], nullptr);
    // The test clock has not moved since the saves, so each entry's time of change still equals
    // the clock's present time.
    EXPECT_EQ(by_user["a"]["updatedAt"], clock.wall_ms());
    EXPECT_EQ(by_user["a"]["canReveal"], true);

    // The logins outlive the workspace's row. The workspace id stays in the answer because it does
    // not come from the deleted row, while the name and the colour turn to null.
    exec("DELETE FROM workspaces");
    auto text = text_of("list_all_credentials");
    auto id = by_user["a"]["id"].get<std::string>();
    // The raw text pins the order of the keys, the nulls for the missing workspace and the empty
    // string for a login without a name. The screen's rows have this shape, so a renamed or moved
    // key shows up here.
    EXPECT_THAT(text, HasSubstr("{\"id\":\"" + id + "\",\"origin\":\"https://a.example\",\"username\":\"a\",\"scope\":\"workspace\",\"workspaceId\":\"W\","
                                "\"workspaceName\":null,\"workspaceColour\":null,\"strength\":4,\"length\":11,\"reused\":true,\"updatedAt\":"
                                + std::to_string(clock.wall_ms()) + ",\"canReveal\":true,\"name\":\"\"}"));
}

// The listed site drops the scheme, the user part, the path, the query and the fragment, and keeps
// a port only when it is not the scheme's own. An origin without a usable host is returned as it
// was given.
TEST(ListedSite, IsTheLowerCasedHostWithAPortOfItsOwnOrTheOriginItself)
{
    struct Case {
        char const* origin;
        char const* site;
    };
    Case const cases[] = {
        { "https://User@Example.COM:8443/x?y#z", "example.com:8443" },
        { "https://example.com:443/", "example.com" }, // the scheme's own port says nothing
        { "http://127.0.0.1:3000", "127.0.0.1:3000" },
        { "http://localhost:80", "localhost" },
        { "HTTP://localhost:443", "localhost:443" },
        { "example.org/path", "example.org" },
        { "example.org:8080", "example.org:8080" },
        { "http://[::1]:8080/", "[::1]:8080" },
        { "android://key@com.App.Name", "com.app.name" },
        { "HTTPS://ÉCOLE.example", "École.example" }, // the search and the order fold the rest
        { "://nothing", "://nothing" },
        { "", "" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(listed_site(c.origin), c.site) << c.origin;
}

// Folding removes what a reader would still call the same word, such as case, accents, width and
// ligatures, but keeps marks that make another word, such as Japanese voicing or Devanagari vowel
// signs. Both the search and the order of the list rest on it, so a changed row here also changes
// what the lists show.
TEST(SearchFold, LeavesOutCaseAndAccentsInEveryScriptAndKeepsWhatMakesAnotherWord)
{
    struct Case {
        char const* text;
        char const* folded;
    };
    // One letter may fold to several: "Weiß" becomes "weiss", five letters from four, so positions
    // in the folded text do not match those in the original. The last row shows that a byte that
    // is not valid UTF-8 becomes U+FFFD and the rest of the text is kept.
    Case const cases[] = {
        { "Bank-ADMIN 42:8080", "bank-admin 42:8080" }, // plain ASCII
        { "Müller-Admin", "muller-admin" },
        { "MU\u0308LLER", "muller" }, // a decomposed umlaut folds as the composed one
        { "Weiß", "weiss" },
        { "WEISS", "weiss" },
        { "STRAẞE", "strasse" },
        { "Ærø Łódź Þór Đurđevac", "aero lodz thor durdevac" },
        { "ＡＢＣ ﬁle", "abc file" }, // full-width letters and a ligature unfold
        { "Ἀθῆναι ΟΔΟΣ", "αθηναι οδοσ" }, // Greek: breathings and accents go, final sigma is sigma
        { "Йошкар-Ола ЁЖ", "иошкар-ола еж" }, // Cyrillic: the breve and diaeresis are accents too
        { "東京 パスワード", "東京 パスワード" }, // the voicing marks are part of the syllable
        { "हिन्दी", "हिन्दी" }, // Devanagari vowel signs stay
        { "שָׁלוֹם", "שלום" }, // Hebrew points go
        { "مُحَمَّد", "محمد" }, // and the Arabic vowel marks
        { "FRANÇOISE", "francoise" },
        { "", "" },
        { "bad \xff byte", "bad \uFFFD byte" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(fold_for_search(c.text), c.folded) << c.text;
    // A search in any script finds its own text in a longer one.
    for (auto const& [haystack, needle] : std::vector<std::pair<std::string, std::string>> {
             { "müller-admin", "muller" }, { "Weiß", "weiss" }, { "Ἀθῆναι", "ΑΘΗΝΑ" }, { "Москва", "москв" }, { "東京パスワード", "パスワード" } })
        EXPECT_NE(fold_for_search(haystack).find(fold_for_search(needle)), std::string::npos) << haystack << " / " << needle;
    // The needle differs from the text only in its voicing marks. If folding stripped those like
    // accents, the search would find it.
    EXPECT_EQ(fold_for_search("パスワード").find(fold_for_search("ハスワート")), std::string::npos) << "unvoiced kana are other words";
    EXPECT_EQ(fold_for_search("किताब").find(fold_for_search("कताब")), std::string::npos) << "a vowel sign is no accent";
}

// A page of the screen's view: the rows under a filter and a search in the list's one order.
TEST_F(CredentialLists, PagesSliceTheOneOrderAndCountWhatTheFilterAndSearchLeave)
{
    // Seven logins follow: five in W, one in O and one personal. The totals and counts further
    // down all come from this split.
    add_workspace("W", "Work");
    add_workspace("O", "Other");
    // Saved out of order; two share a host and are ordered by id; case does not order.
    save("workspace", "W", "https://delta.example", "d", "Abcdefgh1!x");
    save("workspace", "W", "https://Bravo.example", "b1", "short");
    save("workspace", "W", "https://alpha.example", "a", "Abcdefgh1!y");
    save("workspace", "W", "https://bravo.example/login", "b2", "Abcdefgh1!z");
    save("workspace", "W", "https://charlie.example", "Été", "Abcdefgh1!x"); // reuses delta's password
    save("workspace", "O", "https://echo.example", "e", "Abcdefgh1!q");
    save("personal", nullptr, "https://foxtrot.example", "f", "Abcdefgh1!r");

    // The arguments are taken by value so that the defaults can be filled in without touching the
    // caller's object. A test that names its own limit or time keeps it; otherwise pages hold two
    // rows and the time is the test clock's.
    auto page = [&](nlohmann::json args) {
        args["limit"] = args.value("limit", 2);
        if (!args.contains("now"))
            args["now"] = clock.wall_ms();
        return ok("list_all_credentials", args);
    };
    auto users = [](nlohmann::json const& answer) {
        std::vector<std::string> out;
        for (auto const& row : answer["rows"])
            out.push_back(row["username"].get<std::string>());
        return out;
    };
    std::vector<std::string> joined;
    // Offsets 0, 2, 4 and 6 give pages of 2, 2, 2 and 1 rows, which together are the seven saved.
    for (int offset = 0; offset < 7; offset += 2) {
        auto answer = page({ { "offset", offset } });
        EXPECT_EQ(answer["total"], 7);
        EXPECT_EQ(answer["all"], 7);
        EXPECT_EQ(answer["rows"].size(), offset == 6 ? 1u : 2u) << "the last page holds the one row left";
        for (auto const& user : users(answer))
            joined.push_back(user);
    }
    // The two rows of bravo.example follow their ids.
    std::map<std::string, std::string> id_of;
    for (auto const& row : ok("list_all_credentials"))
        id_of[row["username"].get<std::string>()] = row["id"].get<std::string>();
    // Both logins have the site bravo.example, so the id breaks the tie. The test does not know
    // the ids beforehand and works out the expected order from the ones it reads back.
    bool b1_first = id_of["b1"] < id_of["b2"];
    // None of these logins has a name, so the sites order them: alpha, bravo twice, charlie,
    // delta, echo, foxtrot. The user "Été" stands fourth because its site is charlie.example, not
    // because of its username.
    std::vector<std::string> expected { "a", b1_first ? "b1" : "b2", b1_first ? "b2" : "b1", "Été", "d", "e", "f" };
    EXPECT_EQ(joined, expected) << "pages neither overlap nor skip";
    EXPECT_EQ(page({ { "offset", 7 } })["rows"].size(), 0u) << "a page at the end is empty";
    EXPECT_EQ(page({ { "offset", 50 } })["total"], 7) << "a page past the end still counts";

    // A search folds case in any script and pages what it leaves; the total is what it matched.
    auto searched = page({ { "search", "  ÉTÉ " }, { "limit", 1 } });
    EXPECT_EQ(users(searched), std::vector<std::string> { "Été" });
    EXPECT_EQ(searched["total"], 1);
    // All five logins of W match through the name "Work", though none has that word in its own
    // fields. Offset 4 skips four of them and leaves the last by site, delta's "d", while the
    // total stays 5.
    auto by_workspace = page({ { "search", "work" }, { "offset", 4 } });
    EXPECT_EQ(by_workspace["total"], 5) << "the workspace's name is searched";
    EXPECT_EQ(users(by_workspace), std::vector<std::string> { "d" });

    // The side bar's filters, and the counts of the rows the workspace sees.
    EXPECT_EQ(users(page({ { "filter", "weak" } })), std::vector<std::string> { "b1" });
    EXPECT_EQ(users(page({ { "filter", "reused" } })), (std::vector<std::string> { "Été", "d" }));
    // A group is addressed by "id:" followed by the workspace's id, the same key that the counts
    // give back below.
    EXPECT_EQ(users(page({ { "filter", "group" }, { "group", "id:O" } })), std::vector<std::string> { "e" });
    EXPECT_EQ(users(page({ { "filter", "personal" } })), std::vector<std::string> { "f" });
    // From W the five logins of W and the personal one are seen, so total and shown are 6. The
    // field all still counts the seven logins of the whole list, including the one in O.
    auto in_w = page({ { "workspaceId", "W" }, { "limit", 10 } });
    EXPECT_EQ(in_w["total"], 6) << "another workspace's rows are not seen from W, the personal ones that fill there are";
    EXPECT_EQ(in_w["all"], 7);
    EXPECT_EQ(in_w["counts"]["shown"], 6);
    EXPECT_EQ(in_w["counts"]["weak"], 1);
    EXPECT_EQ(in_w["counts"]["reused"], 2);
    EXPECT_EQ(in_w["counts"]["personal"], 1);
    // Personal logins have their own count and form no group, so W is the only group here, with
    // five of the six rows shown.
    ASSERT_EQ(in_w["counts"]["groups"].size(), 1u);
    EXPECT_EQ(in_w["counts"]["groups"][0]["key"], "id:W");
    EXPECT_EQ(in_w["counts"]["groups"][0]["count"], 5);
    auto every = page({ { "workspaceId", "" } });
    EXPECT_EQ(every["counts"]["shown"], 7) << "the personal view sees every row";
    ASSERT_EQ(every["counts"]["groups"].size(), 2u);
    EXPECT_EQ(every["counts"]["groups"][0]["name"], "Other") << "groups by name";
    EXPECT_EQ(every["counts"]["personal"], 1);

    // The helper passes the clock's time as now, so moving the clock ages all the logins at once.
    // With now set to 0 the logins are newer than the time asked about, and none counts as old.
    clock.advance(std::chrono::hours(24 * 366));
    EXPECT_EQ(page({ { "filter", "old" } })["total"], 7) << "a year and a day later every row is old";
    EXPECT_EQ(page({ { "filter", "old" }, { "now", 0 } })["total"], 0);

    // Each object breaks one rule: a limit below 1, a negative offset and an unknown filter. Such
    // a request has to fail instead of being answered with some default page.
    for (auto const& bad : { nlohmann::json { { "limit", 0 } }, nlohmann::json { { "limit", 5 }, { "offset", -1 } },
                             nlohmann::json { { "limit", 5 }, { "filter", "strong" } } })
        EXPECT_NE(error_of("list_all_credentials", bad), "<ok>") << bad.dump();
    EXPECT_EQ(ok("list_all_credentials").size(), 7u) << "a caller that asks for no page gets every row";
}

// A new user's ten imported personal logins: the same list, counts and order on Home and in a
// workspace, ordered by the folded title and found by a search that ignores case and accents.
// The screen's pages come from one opened list kept beside the keys: read one after another they
// are the whole list (every row as the full list reads it, opened afresh) in the list's one order
// (the folded title, then the id), with its counts, whatever the rows and after every change
// between two readings; and a page read from the kept list opens no entry.
TEST_F(CredentialLists, PagesFromTheKeptListAreTheWholeListInItsOrderAfterEveryChange)
{
    add_workspace("W", "Work");
    // Works out the expected rows from the unpaged list, without the paging code: it filters,
    // searches and sorts again by the rules in the test. A change to those rules in the program
    // must be made here too.
    auto whole = [&](std::string const& filter, std::string const& search) {
        std::vector<nlohmann::json> rows;
        for (auto const& row : ok("list_all_credentials")) {
            // Weak means a strength of 0 or 1, so a password of ten equal letters is still weak
            // and one with a single further point is not.
            bool passes = filter == "all" || (filter == "weak" && row["strength"].get<int>() <= 1) || (filter == "reused" && row["reused"].get<bool>());
            // A login outside a workspace has null as its workspace name. It folds to an empty
            // string, which matches only an empty needle, and that case is accepted before the
            // fields are looked at.
            auto folded = [](nlohmann::json const& text) { return text.is_string() ? fold_for_search(text.get<std::string>()) : std::string(); };
            auto needle = fold_for_search(search);
            bool found = needle.empty() || folded(row["name"]).contains(needle) || folded(row["origin"]).contains(needle)
                || fold_for_search(listed_site(row["origin"].get<std::string>())).contains(needle) || folded(row["username"]).contains(needle)
                || folded(row["workspaceName"]).contains(needle);
            if (passes && found)
                rows.push_back(row);
        }
        auto title = [](nlohmann::json const& row) {
            auto name = row["name"].get<std::string>();
            auto first = name.find_first_not_of(" \t\r\n\f\v");
            if (first == std::string::npos)
                return fold_for_search(listed_site(row["origin"].get<std::string>()));
            return fold_for_search(name.substr(first, name.find_last_not_of(" \t\r\n\f\v") - first + 1));
        };
        // Ids are unique, so the tie-break makes the order total. Without it, logins with equal
        // titles could come out in either order, and comparing with the pages would prove nothing.
        std::ranges::sort(rows, [&](auto const& a, auto const& b) {
            return title(a) != title(b) ? title(a) < title(b) : a["id"].template get<std::string>() < b["id"].template get<std::string>();
        });
        return rows;
    };
    auto expect_pages = [&](std::string const& filter, std::string const& search) {
        auto expected = whole(filter, search);
        for (int limit : { 1, 2, 3, 100 }) {
            std::vector<nlohmann::json> read;
            nlohmann::json counts;
            // The bound is inclusive so that a page starting right at the end is read as well.
            // With four rows and a limit of 2 the offsets are 0, 2 and 4, the last page being
            // empty; with no rows at all one page is still read.
            for (std::size_t offset = 0; offset <= expected.size(); offset += static_cast<std::size_t>(limit)) {
                auto page = ok("list_all_credentials", { { "limit", limit }, { "offset", offset }, { "filter", filter }, { "search", search }, { "now", clock.wall_ms() } });
                EXPECT_EQ(page["total"], expected.size());
                // The first page has nothing to be compared with; each later page is checked
                // against the one before it.
                if (offset > 0) {
                    EXPECT_EQ(page["counts"], counts) << "every page counts the same rows";
                }
                counts = page["counts"];
                for (auto const& row : page["rows"])
                    read.push_back(row);
            }
            // Whole rows are compared, so each field of a paged row must equal what the unpaged
            // list says, not just the ids and their order.
            EXPECT_EQ(read, expected) << filter << " \"" << search << "\" in pages of " << limit;
        }
    };
    // Looks the id up at the moment of the change, since the cases run one after another on the
    // same vault. A username that is not there fails the test and gives an empty id.
    auto id_of = [&](std::string const& username) {
        for (auto const& row : ok("list_all_credentials"))
            if (row["username"] == username)
                return row["id"].get<std::string>();
        ADD_FAILURE() << username;
        return std::string();
    };
    struct Case {
        char const* name;
        std::function<void()> change;
        bool opens_again { true }; // the change is of an entry or a key, so the list is opened again
    };
    // The cases build on each other, so their order matters: each change works on the logins that
    // earlier ones left. "a" must have been saved before its password can change, and "s1" before
    // it can be deleted.
    Case const cases[] = {
        { "nothing saved", [] {} },
        { "one login", [&] { save("workspace", "W", "https://alpha.example", "a", "Abcdefgh1!a"); } },
        { "ties of one site, and of a name and a site", [&] {
              // All three have the title "same.example": the path, the upper case and the port 443
              // all fall away. Only the ids order them.
              save("workspace", "W", "https://same.example", "s1", "short");
              save("personal", nullptr, "https://same.example/other", "s2", "Abcdefgh1!a");
              save("workspace", "W", "https://SAME.example:443", "s3", "Abcdefgh1!b");
          } },
        { "a new login between others", [&] { save("personal", nullptr, "https://bravo.example", "b", "short"); } },
        { "a password changed to another's", [&] {
              // The new password is the one "s3" has, so "a2" and "s3" become reused, while "s2",
              // which shared the old password, stops being so. One edit thus changes the mark on
              // logins that were not touched themselves, and the kept list has to follow.
              ASSERT_TRUE(call("update_credential", { { "id", id_of("a") }, { "username", "a2" }, { "password", "Abcdefgh1!b" }, { "notes", nullptr } }));
          } },
        { "a login deleted", [&] { ASSERT_TRUE(call("delete_credential", { { "id", id_of("s1") } })); } },
        // The workspace's name is read at each page: the rows show the new one with nothing opened.
        { "the workspace renamed", [&] { exec("UPDATE workspaces SET name = 'Atelier' WHERE id = 'W'"); }, false },
        { "locked and unlocked", [&] {
              ASSERT_EQ(error_of("vault_lock"), "<ok>");
              EXPECT_EQ(error_of("list_all_credentials", { { "limit", 5 } }), "vault is locked");
              ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
          } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        // The counter only grows, so the checks compare differences. Reading the unpaged list must
        // not add to it: it is read between the two samples here and again inside expect_pages,
        // where the difference has to stay 0.
        auto before = entries_opened_for_pages();
        ok("list_all_credentials", { { "limit", 1 }, { "now", clock.wall_ms() } });
        auto logins = ok("list_all_credentials").size();
        EXPECT_EQ(entries_opened_for_pages() - before, c.opens_again ? logins : 0u) << "the first page after a change opens every login once";
        before = entries_opened_for_pages();
        // Three filters and four searches give twelve views, each read with four page sizes.
        // "atelier" matches only once the workspace has been renamed, which proves that the search
        // uses the new name without opening an entry again.
        for (char const* filter : { "all", "weak", "reused" })
            for (char const* search : { "", "SAME", "atelier", "zz" })
                expect_pages(filter, search);
        EXPECT_EQ(entries_opened_for_pages(), before) << "the pages after it open none";
    }
}

// All ten logins are personal, so the personal view, a workspace of one person and a team
// workspace must give the same rows, order and counts. Only the later personal_xteam login sets
// the team apart.
TEST_F(CredentialLists, AWorkspaceListsThePersonalLoginsThatFillThereByTheirFoldedTitles)
{
    add_workspace("W", "Work");
    add_workspace("T", "Team");
    exec("INSERT INTO ws_member_counts (workspace_id, member_count, updated_at) VALUES ('T', 2, 1)");
    // Without a name the key is left out of the item altogether, so the import also meets logins
    // that do not mention a name.
    auto item = [](char const* origin, char const* user, char const* password, char const* name = nullptr) {
        nlohmann::json row { { "origin", origin }, { "username", user }, { "password", password } };
        if (name)
            row["name"] = name;
        return row;
    };
    auto items = nlohmann::json::array({
        item("http://127.0.0.1:3000", "u-3000", "weak1", "müller-admin"),
        item("http://127.0.0.1:4000", "u-4000", "weak2"),
        item("https://w.example", "w", "weak3", "Weiß"),
        item("https://z.example", "z", "weak4", "Ärger"),
        item("https://Bank.example", "b", "Abcdefgh1!R"),
        item("https://cloud.example", "c", "Abcdefgh1!R"),
        item("https://a.example", "a", "Abcdefgh1!1", "  zebra  "),
        item("https://delta.example", "d", "Abcdefgh1!2"),
        item("https://gr.example", "g", "Abcdefgh1!3", "Ελλάδα"),
        item("https://ru.example", "m", "Abcdefgh1!4", "Москва"),
    });
    ASSERT_EQ(ok("import_credentials", { { "scope", "personal" }, { "workspaceId", nullptr }, { "items", items } })["imported"], 10);

    auto page = [&](std::string const& workspace, std::string const& search = "") {
        return ok("list_all_credentials", { { "workspaceId", workspace }, { "search", search }, { "now", clock.wall_ms() }, { "limit", 20 } });
    };
    auto users = [](nlohmann::json const& answer) {
        std::vector<std::string> out;
        for (auto const& row : answer["rows"])
            out.push_back(row["username"].get<std::string>());
        return out;
    };
    std::vector<std::string> const order { "u-4000", "z", "b", "c", "d", "u-3000", "w", "a", "g", "m" };
    for (auto const* workspace : { "", "W", "T" }) {
        auto answer = page(workspace);
        EXPECT_EQ(users(answer), order) << "scope " << workspace << ": the name if set, else the site with its port; case and accents do not order";
        auto const& counts = answer["counts"];
        // The four passwords "weak1" to "weak4" are shorter than ten characters, and the two
        // logins with "Abcdefgh1!R" are the reused ones.
        EXPECT_EQ(nlohmann::json({ counts["shown"], counts["weak"], counts["reused"], counts["personal"] }), nlohmann::json({ 10, 4, 2, 10 }))
            << "one health figure for each scope: " << workspace;
    }

    struct Search {
        char const* text;
        std::vector<std::string> found;
    };
    Search const searches[] = {
        { "muller", { "u-3000" } },
        { " MÜLLER ", { "u-3000" } },
        { "weiss", { "w" } },
        { "arger", { "z" } },
        { "ελλα", { "g" } },
        { "МОСК", { "m" } },
        { "127.0.0.1:4000", { "u-4000" } }, // the site with its port
        { "127.0.0.1", { "u-4000", "u-3000" } },
        { "ZEBRA", { "a" } },
        { "bank.EXAMPLE", { "b" } },
        { "東京", {} },
    };
    for (auto const& search : searches)
        EXPECT_EQ(users(page("W", search.text)), search.found) << search.text;

    // The one kept from teams fills in a workspace of one person and not in a team's.
    save("personal_xteam", nullptr, "https://x.example", "x", "Abcdefgh1!5");
    EXPECT_EQ(page("W")["total"], 11);
    EXPECT_EQ(page("T")["total"], 10);
    EXPECT_EQ(page("T")["counts"]["xteam"], 0);
}

using CredentialMoves = CredentialFixture;

TEST_F(CredentialMoves, AMoveReSealsIntoTheTargetUnderANewIdAndLeavesADeletionMarker)
{
    add_workspace("W", "W");
    save("personal", nullptr, "https://a.example", "mover", "pw");
    auto old_id = cell("SELECT entry_id FROM vault_entries");
    // Moving the clock sets the time of the move apart from the time of the save. Otherwise the
    // checks on updated_at would pass even if the move wrote no new time.
    clock.advance(std::chrono::seconds(2));
    debug::testing::reset();
    // The same id is given twice: it moves once, and the repeat counts as skipped. A second copy
    // must not appear.
    EXPECT_EQ(text_of("move_credentials", { { "ids", { old_id, old_id } }, { "scope", "workspace" }, { "workspaceId", "W" } }),
              "{\"moved\":1,\"skipped\":1}");
    EXPECT_THAT(testing::log_lines("PW-ORG"), ElementsAre("PW-ORG moved 1 entries to workspace (1 skipped)"));
    auto now = std::to_string(clock.wall_ms());
    // The old row stays in its vault, marked deleted and dirty and with the time of the move,
    // instead of being removed.
    EXPECT_EQ(cell("SELECT deleted || ',' || dirty || ',' || updated_at FROM vault_entries WHERE entry_id = '" + old_id + "'"), "1,1," + now);
    auto target = cell("SELECT vault_id FROM vaults WHERE kind = 'workspace' AND workspace_id = 'W'");
    // Expects one live row in the target, dirty as well and under another id. If the old id had
    // been reused, the count would be 0.
    EXPECT_EQ(cell("SELECT count(*) || ',' || min(dirty) || ',' || max(updated_at) FROM vault_entries WHERE vault_id = '" + target
                   + "' AND deleted = 0 AND entry_id <> '" + old_id + "'"),
              "1,1," + now);
    auto moved = entries_of(target);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(moved[0].username, "mover");
    EXPECT_EQ(ok("list_credentials", { { "workspaceId", "" } }).size(), 0u);
    auto listed = ok("list_credentials", { { "workspaceId", "W" } });
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_NE(listed[0]["id"], old_id);
}

// Three reasons to skip are put into one request: a login already in the target vault, one in a
// team vault and an id that does not exist. None of them is an error, and the command still
// succeeds.
TEST_F(CredentialMoves, EntriesThatCannotOrNeedNotMoveAreSkipped)
{
    add_workspace("W", "W");
    save("workspace", "W", "https://a.example", "already-there", "pw");
    auto there = cell("SELECT entry_id FROM vault_entries");
    auto team = make_vault(KIND_TEAM, "W");
    with_keys([&](sql::Connection& connection, Unlocked& keys) {
        EntryBlob entry;
        entry.origin = "https://t.example";
        entry.username = "team";
        entry.password = "pw";
        // The row is sealed with the team vault's own key and inserted by hand, so it is a
        // readable login. That leaves the kind of its vault, and not a failure to open it, as the
        // reason for the skip.
        auto sealed = seal_entry(keys.vault_keys.at(team).span(), entry);
        auto statement = connection.prepare("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) VALUES ('team-entry', ?1, ?2, 1)");
        ASSERT_TRUE(statement && statement->bind(1, team) && statement->bind_blob(2, *sealed) && statement->step());
    });
    debug::testing::reset();
    EXPECT_EQ(ok("move_credentials", { { "ids", { there, "team-entry", "nothing" } }, { "scope", "workspace" }, { "workspaceId", "W" } }),
              (nlohmann::json { { "moved", 0 }, { "skipped", 3 } }));
    // The log line is written only when something moved, and the skipped logins must not get
    // deletion markers either.
    EXPECT_TRUE(testing::log_lines("PW-ORG").empty());
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE deleted = 1"), "0");
    EXPECT_EQ(ok("move_credentials", { { "ids", nlohmann::json::array() }, { "scope", "personal" }, { "workspaceId", nullptr } }),
              (nlohmann::json { { "moved", 0 }, { "skipped", 0 } }));
}

TEST_F(CredentialMoves, ScopesAUserMayNotMoveToAreRefusedBeforeAnythingChanges)
{
    add_workspace("P", "Parent");
    add_workspace("C", "Child", "P");
    save("personal", nullptr, "https://a.example", "u", "pw");
    auto id = cell("SELECT entry_id FROM vault_entries");
    struct Case {
        nlohmann::json scope;
        nlohmann::json workspace;
        std::string error;
    };
    // These run while the vault is locked, which shows the order of the checks: the scope and the
    // workspace are judged first. Only the last case is a valid target, so it alone gets as far as
    // the lock. C is refused for tree because it has a parent, and "Personal" because scopes are
    // matched with their case.
    Case const refused_locked[] = {
        { "team", "C", "Use Share with the team for that." },
        { "tree", nullptr, "This scope needs a workspace." },
        { "workspace", nullptr, "This scope needs a workspace." },
        { "Personal", nullptr, "Unknown credential scope 'Personal'." },
        { "tree", "C", "Only a top-level Workspace has sub-workspaces." },
        { "tree", "P", "vault is locked" },
    };
    // A move can create the vault it moves into, so the number of vaults has to stay the same as
    // well as the logins.
    auto vaults_before = cell("SELECT count(*) FROM vaults");
    ASSERT_EQ(error_of("vault_lock"), "<ok>");
    for (auto const& c : refused_locked)
        EXPECT_EQ(error_of("move_credentials", { { "ids", { id } }, { "scope", c.scope }, { "workspaceId", c.workspace } }), c.error) << c.scope;
    EXPECT_EQ(cell("SELECT count(*) FROM vaults"), vaults_before);
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE deleted = 0"), "1");

    ASSERT_EQ(error_of("vault_unlock", { { "masterPassword", MASTER } }), "<ok>");
    // The same request that failed on the lock now succeeds, so it was the lock alone that stopped
    // it.
    EXPECT_EQ(ok("move_credentials", { { "ids", { id } }, { "scope", "tree" }, { "workspaceId", "P" } })["moved"], 1);
    EXPECT_EQ(entries_of(cell("SELECT vault_id FROM vaults WHERE kind = 'tree' AND workspace_id = 'P'")).size(), 1u);
}

TEST_F(CredentialMoves, AMoveThatFailsPartWayMovesNoneOfItsBatch)
{
    add_workspace("W", "W");
    for (auto const* origin : { "https://a.example", "https://b.example", "https://c.example" })
        save("personal", nullptr, origin, "u", "pw");
    auto ids = nlohmann::json::array();
    for (auto const& id : { cell("SELECT entry_id FROM vault_entries WHERE rowid = 1"), cell("SELECT entry_id FROM vault_entries WHERE rowid = 2"),
                            cell("SELECT entry_id FROM vault_entries WHERE rowid = 3") })
        ids.push_back(id);
    // The third entry's new row fails: two have moved by then.
    exec("CREATE TRIGGER refuse_third_move AFTER INSERT ON vault_entries WHEN (SELECT count(*) FROM vault_entries) > 5 "
         "BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    // Each move adds a row and keeps the old one, so three rows become 4, 5 and then 6, and the
    // trigger aborts at the sixth. The snapshot holds ids and deleted marks, so both a leftover
    // new row and a leftover marker would show.
    auto before = cell("SELECT group_concat(entry_id || ':' || deleted) FROM vault_entries");
    EXPECT_EQ(error_of("move_credentials", { { "ids", ids }, { "scope", "workspace" }, { "workspaceId", "W" } }), "disk full");
    EXPECT_EQ(cell("SELECT group_concat(entry_id || ':' || deleted) FROM vault_entries"), before);
    EXPECT_EQ(cell("SELECT count(*) FROM vaults WHERE kind = 'workspace'"), "0");
    // The move had made a workspace vault and put its key beside the others in memory. The
    // database's rollback does not reach that map, so the key has to be taken out separately; only
    // the personal vault's key may remain.
    with_keys([&](sql::Connection&, Unlocked& keys) { EXPECT_EQ(keys.vault_keys.size(), 1u) << "the rolled-back vault's key is gone too"; });
    exec("DROP TRIGGER refuse_third_move");
    // The same ids move once the trigger is gone, so the failed attempt left nothing behind that
    // blocks a second one.
    EXPECT_EQ(ok("move_credentials", { { "ids", ids }, { "scope", "workspace" }, { "workspaceId", "W" } }), (nlohmann::json { { "moved", 3 }, { "skipped", 0 } }));
}

TEST_F(CredentialMoves, AnEditOrADeletionWhileAMovePreparesIsKept)
{
    add_workspace("W", "W");
    for (auto const* origin : { "https://a.example", "https://b.example", "https://c.example" })
        save("personal", nullptr, origin, "u", "pw");
    auto a = cell("SELECT entry_id FROM vault_entries WHERE rowid = 1");
    auto b = cell("SELECT entry_id FROM vault_entries WHERE rowid = 2");
    auto c = cell("SELECT entry_id FROM vault_entries WHERE rowid = 3");
    int pauses_seen = 0;
    StepPauses pauses;
    pauses.prepared = [&] {
        // Only the first call makes changes. The hook may run again when the move prepares anew,
        // and further writes then would change the very logins it is trying to settle.
        if (++pauses_seen > 1)
            return;
        EXPECT_TRUE(update_credential(vault(), b, "u", "pw-changed", std::nullopt));
        EXPECT_TRUE(delete_credential(vault(), c));
    };
    // Called directly and not as a command, since the hook is passed in as an argument.
    auto moved = move_credentials(vault(), { a, b, c }, "workspace", "W", pauses);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->moved, 2u);
    EXPECT_EQ(moved->skipped, 1u);
    // A multiset keeps duplicates, so a login moved twice, once with the old password and once
    // with the new, would not go unnoticed.
    std::multiset<std::string> in_workspace;
    for (auto const& entry : entries_of(cell("SELECT vault_id FROM vaults WHERE kind = 'workspace'")))
        in_workspace.insert(entry.origin + " " + entry.password);
    EXPECT_EQ(in_workspace, (std::multiset<std::string> { "https://a.example pw", "https://b.example pw-changed" }));
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE deleted = 0"), "2") << "the deleted entry stays deleted";
}

TEST_F(CredentialMoves, AWriteBetweenTwoBatchesOfAMoveIsKept)
{
    add_workspace("W", "W");
    std::vector<std::string> ids;
    with_keys([&](sql::Connection& connection, Unlocked& keys) {
        // One transaction around the 1,500 inserts saves SQLite a commit for each of them.
        ASSERT_TRUE(connection.exec("BEGIN"));
        for (int i = 0; i < 1500; ++i) {
            EntryBlob entry;
            entry.origin = "https://site-" + std::to_string(i) + ".example";
            entry.username = "u";
            entry.password = "pw";
            ASSERT_TRUE(put_credential(connection, keys, clock, KIND_PERSONAL, std::nullopt, entry));
        }
        ASSERT_TRUE(connection.exec("COMMIT"));
    });
    // Rowids start at 1 and the vector at 0, so ids[1200] has rowid 1201 and belongs to site-1200.
    // The checks at the end rely on this match.
    for (int i = 1; i <= 1500; ++i)
        ids.push_back(cell("SELECT entry_id FROM vault_entries WHERE rowid = " + std::to_string(i)));
    int batches_seen = 0;
    StepPauses pauses;
    pauses.between_batches = [&] {
        // The writes are made once, at the first gap between batches, while the logins they touch
        // have not been moved yet.
        if (++batches_seen > 1)
            return;
        // Both wait in the second batch.
        EXPECT_TRUE(update_credential(vault(), ids[1200], "u", "pw-changed", std::nullopt));
        EXPECT_TRUE(delete_credential(vault(), ids[1300]));
    };
    auto moved = move_credentials(vault(), ids, "workspace", "W", pauses);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_EQ(moved->moved, 1499u);
    EXPECT_EQ(moved->skipped, 1u);
    std::map<std::string, std::string> in_workspace;
    // The map is keyed by origin, so a second copy of a login would not change its size; the count
    // of live rows at the end, 1499, is what would show it.
    for (auto const& entry : entries_of(cell("SELECT vault_id FROM vaults WHERE kind = 'workspace'")))
        in_workspace.insert_or_assign(entry.origin, entry.password);
    EXPECT_EQ(in_workspace.size(), 1499u) << "no entry twice, the deleted one not back";
    EXPECT_EQ(in_workspace["https://site-1200.example"], "pw-changed");
    EXPECT_FALSE(in_workspace.contains("https://site-1300.example"));
    EXPECT_EQ(cell("SELECT count(*) FROM vault_entries WHERE deleted = 0"), "1499");
}

TEST_F(CredentialMoves, ALockOrAKeyChangeWhileAMovePreparesMovesNothing)
{
    add_workspace("W", "W");
    save("personal", nullptr, "https://a.example", "u", "pw");
    save("personal", nullptr, "https://b.example", "u", "pw");
    auto personal = cell("SELECT vault_id FROM vaults WHERE kind = 'personal'");
    std::vector<std::string> ids = { cell("SELECT entry_id FROM vault_entries WHERE rowid = 1"), cell("SELECT entry_id FROM vault_entries WHERE rowid = 2") };
    // The helper supplies the things that can happen meanwhile, each with its own expected
    // message. The source vault's id is passed in so that one of the cases can replace that
    // vault's key.
    auto const cases = lock_or_key_changes("the source vault's key replaced", personal, "The vault was locked while the logins were moved - nothing was moved.",
                                           "The vault's keys changed while the logins were moved - nothing was moved.");
    // The number of vaults is part of the snapshot, so a target vault created for the abandoned
    // move would be noticed too.
    auto before = cell("SELECT group_concat(entry_id || ':' || deleted) FROM vault_entries") + " / " + cell("SELECT count(*) FROM vaults");
    for (auto const& c : cases) {
        StepPauses pauses;
        pauses.prepared = c.meanwhile;
        auto moved = move_credentials(vault(), ids, "workspace", "W", pauses);
        ASSERT_FALSE(moved) << c.name;
        EXPECT_EQ(moved.error(), c.error) << c.name;
        EXPECT_EQ(cell("SELECT group_concat(entry_id || ':' || deleted) FROM vault_entries") + " / " + cell("SELECT count(*) FROM vaults"), before)
            << c.name;
        // A case may leave the vault locked or its keys changed. Locking and unlocking gives the
        // next case an open vault with its keys loaded afresh.
        vault().lock();
        ASSERT_TRUE(vault().unlock(MASTER)) << c.name;
    }
}

TEST_F(CredentialMoves, MovingOneEntryInsideAnotherTransactionFailsAndChangesNothing)
{
    save("personal", nullptr, "https://a.example", "u", "pw");
    auto id = cell("SELECT entry_id FROM vault_entries");
    auto target = make_vault(KIND_PERSONAL_XTEAM);
    with_keys([&](sql::Connection& connection, Unlocked& keys) {
        ASSERT_TRUE(connection.exec("BEGIN"));
        auto moved = move_entry_between_vaults(connection, keys, clock, id, target);
        EXPECT_FALSE(moved);
        // The rollback has to succeed, so the refused move must leave the caller's transaction
        // open and not end it itself.
        ASSERT_TRUE(connection.exec("ROLLBACK"));
        // Asked again outside a transaction, so the error can only come from the unknown id.
        // Moving a single entry reports such an id as an error, whereas the batch command counts
        // it as skipped.
        auto missing = move_entry_between_vaults(connection, keys, clock, "nothing", target);
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), "Query returned no rows");
    });
    EXPECT_EQ(cell("SELECT count(*) || ',' || sum(deleted) FROM vault_entries"), "1,0");
}

} // namespace
} // namespace tovelin::vault
