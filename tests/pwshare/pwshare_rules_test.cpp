/*
 * Checks the sharing rules that need no server: who may share, which keys are usable, how replies
 * are read, and how checklist cards are listed, exported and dismissed. The SharingRules tests
 * hand literal values to one function each and compare the result. The Cards tests start from a
 * new in-memory database, insert rows directly through card(), and then run the card functions on
 * that same connection. Several tests loop over a table of cases, so a rule can often be extended
 * by adding a row.
 */
#include "core/base64.h"
#include "core/sql.h"
#include "pwshare/pwshare.h"
#include "vault/vault_store.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tovelin::pwshare {
namespace {

    using Json = nlohmann::json;

    // The role must be exactly "owner", in lower case, to entitle by itself, and then the
    // permissions do not matter. Any other role needs an object whose shareCreds is the JSON
    // boolean true: the text "true", the number 1 and null all fail, and so does an array holding
    // true.
    TEST(SharingRules, EntitlementNeedsOwnerOrTheBooleanShareCreds)
    {
        struct Case {
            char const* role;
            char const* permissions; // JSON text; "" for absent
            bool entitled;
        } const cases[] = {
            { "owner", "", true },
            { "owner", R"({"shareCreds":false})", true },
            { "Owner", "", false },
            { "member", R"({"shareCreds":true})", true },
            { "admin", R"({"shareCreds":true,"contacts":false})", true },
            { "member", R"({"shareCreds":"true"})", false },
            { "member", R"({"shareCreds":1})", false },
            { "member", R"({"shareCreds":null})", false },
            { "member", R"({"contacts":true})", false },
            { "member", R"([true])", false },
            { "admin", "", false },
        };
        for (auto const& c : cases) {
            // Json::parse throws on an empty text, so "" is turned into JSON null here and stands
            // for absent permissions.
            Json permissions = *c.permissions ? Json::parse(c.permissions) : Json(nullptr);
            EXPECT_EQ(effective_share_creds(c.role, permissions), c.entitled) << c.role << " " << c.permissions;
        }
    }

    // A key is usable only if its text is exactly what encoding 32 bytes would give, so one key
    // has one accepted spelling. Wrong lengths, missing padding, a leading space and stray low
    // bits each give no key rather than an error.
    TEST(SharingRules, OnlyCanonicalBase64OfExactly32BytesIsAUsableKey)
    {
        std::vector<std::uint8_t> bytes31(31, 7), bytes32(32, 7), bytes33(33, 7);
        auto good = base64::encode(bytes32);
        // 32 bytes end in two bytes spread over three characters: the last of them carries two
        // unused low bits, which a canonical text leaves at zero.
        constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        auto stray = good;
        // The next step changes the character just before the padding, so the text must really end
        // in a single '='.
        ASSERT_EQ(stray.back(), '=');
        // Worked through: the last byte is 7, whose low four bits 0111 followed by two zero bits
        // make 011100, or 28, the letter 'c'. Setting the lowest bit gives 29, the letter 'd'. A
        // lenient decoder would still return the same 32 bytes, so only a check of the spelling
        // itself can refuse this text.
        stray[stray.size() - 2] = ALPHABET[ALPHABET.find(stray[stray.size() - 2]) | 1];
        struct Case {
            std::optional<std::string> text;
            bool usable;
        } const cases[] = {
            { std::nullopt, false },
            { base64::encode(bytes31), false },
            { base64::encode(bytes33), false },
            { good, true },
            { good.substr(0, good.size() - 1), false }, // padding missing
            { " " + good, false },
            { stray, false },
            { "not base64 at all!", false },
        };
        for (auto const& c : cases) {
            auto key = usable_key(c.text);
            EXPECT_EQ(key.has_value(), c.usable) << c.text.value_or("<none>");
            if (key) {
                EXPECT_EQ(*key, bytes32);
            }
        }
    }

    // Unknown keys are allowed, and publicKey may be absent or null, but accountId must be a
    // string in each member. A repeated key is refused at both levels; a plain Json::parse would
    // accept it silently, so the reader needs a check of its own. Trailing text after the object
    // is refused too.
    TEST(SharingRules, MemberKeyRepliesAreReadStrictly)
    {
        struct Case {
            char const* body;
            bool readable;
            std::size_t members;
        } const cases[] = {
            { R"({"members":[]})", true, 0 },
            { R"({"members":[{"accountId":"a"},{"accountId":"b","publicKey":null},{"accountId":"c","publicKey":"AAAA","extra":1}],"more":2})", true, 3 },
            { R"({})", false, 0 },
            { R"({"members":[],"members":[]})", false, 0 },
            { R"({"members":[{"accountId":"a","accountId":"b"}]})", false, 0 },
            { R"({"members":[{"publicKey":"AAAA"}]})", false, 0 },
            { R"({"members":[{"accountId":7}]})", false, 0 },
            { R"({"members":[{"accountId":"a","publicKey":5}]})", false, 0 },
            { R"({"members":{}})", false, 0 },
            { R"({"members":[]} x)", false, 0 },
            { "", false, 0 },
        };
        for (auto const& c : cases) {
            auto read = read_team_members(c.body);
            EXPECT_EQ(read.has_value(), c.readable) << c.body;
            if (read) {
                EXPECT_EQ(read->size(), c.members) << c.body;
            } else {
                // One message covers every way a body can be unreadable, so the text does not tell
                // the cases apart.
                EXPECT_EQ(read.error(), "error decoding response body") << c.body;
            }
        }
        // The table above only counts members, so this reads the values. A missing publicKey
        // becomes an empty optional, while "AAAA" is passed on unchanged although it decodes to
        // just three bytes: judging the key is left to usable_key.
        auto read = read_team_members(R"({"members":[{"accountId":"a"},{"accountId":"b","publicKey":"AAAA"}]})");
        ASSERT_TRUE(read);
        EXPECT_FALSE((*read)[0].public_key);
        EXPECT_EQ((*read)[1].public_key, "AAAA");
    }

    TEST(SharingRules, BackfillPagesAreReadStrictly)
    {
        // The tail is pasted in as raw text, starting with its own comma, so that a case can leave
        // out more or nextSince, give them the wrong type or repeat one of them.
        auto page = [](std::string vault, std::string entries, std::string tail) {
            return R"({"vault":)" + vault + R"(,"entries":)" + entries + tail + "}";
        };
        std::string const vault = R"({"vaultId":"v1","kind":"team","workspaceId":"ws","inheritParent":false,"updatedAt":5,"deleted":false})";
        // The blob is not valid base64 and the page is still readable: the reader hands the text
        // on without decoding it.
        std::string const entry = R"({"entryId":"e1","vaultId":"v1","encBlob":"not base64!","updatedAt":6,"deleted":true})";
        // Both more and nextSince are required and typed: 0 is not a boolean and 7.5 is not a
        // cursor, though a negative cursor such as -3 is accepted. One entry without its blob
        // makes the whole page unreadable.
        struct Case {
            std::string what;
            std::string body;
            bool readable;
        } const cases[] = {
            { "whole", page(vault, "[" + entry + "]", R"(,"more":true,"nextSince":7)"), true },
            { "no workspace", page(R"({"vaultId":"v1","kind":"team","inheritParent":true,"updatedAt":5,"deleted":false})", "[]", R"(,"more":false,"nextSince":0)"), true },
            { "null workspace", page(R"({"vaultId":"v1","kind":"team","workspaceId":null,"inheritParent":true,"updatedAt":5,"deleted":false})", "[]", R"(,"more":false,"nextSince":0)"), true },
            { "extra keys", page(vault, "[]", R"(,"more":false,"nextSince":-3,"cursor":"x")"), true },
            { "no more", page(vault, "[]", R"(,"nextSince":7)"), false },
            { "no nextSince", page(vault, "[]", R"(,"more":false)"), false },
            { "more as 0", page(vault, "[]", R"(,"more":0,"nextSince":7)"), false },
            { "fractional cursor", page(vault, "[]", R"(,"more":false,"nextSince":7.5)"), false },
            { "entry without blob", page(vault, R"([{"entryId":"e1","vaultId":"v1","updatedAt":6,"deleted":true}])", R"(,"more":false,"nextSince":7)"), false },
            { "key twice", page(vault, "[]", R"(,"more":false,"more":false,"nextSince":7)"), false },
        };
        for (auto const& c : cases)
            EXPECT_EQ(read_backfill(c.body).has_value(), c.readable) << c.what;
        // The checks below pick the first two cases by position, so a new case belongs after them.
        auto read = read_backfill(cases[0].body);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->vault.workspace_id, "ws");
        ASSERT_EQ(read->entries.size(), 1u);
        EXPECT_EQ(read->entries[0].enc_blob, "not base64!");
        EXPECT_TRUE(read->entries[0].deleted);
        EXPECT_TRUE(read->more);
        EXPECT_EQ(read->next_since, 7);
        EXPECT_FALSE(read_backfill(cases[1].body)->vault.workspace_id);
    }

    // A code without a standard reason, such as 599, still gives a complete text with a
    // placeholder in place of the words.
    TEST(SharingRules, StatusWordsNameTheStandardReason)
    {
        EXPECT_EQ(status_words(403), "403 Forbidden");
        EXPECT_EQ(status_words(404), "404 Not Found");
        EXPECT_EQ(status_words(500), "500 Internal Server Error");
        EXPECT_EQ(status_words(599), "599 <unknown status code>");
    }

    // The default Json type sorts its keys, which would put blocked first and wrapped last.
    // Comparing the dumped text therefore fails if the report loses its insertion order.
    TEST(SharingRules, ReportKeepsItsKeyOrder)
    {
        ReconcileReport report { .wrapped = 1, .rotated = 2, .waiting = 3, .blocked = 4, .migrated = 5 };
        EXPECT_EQ(report.to_json().dump(), R"({"wrapped":1,"rotated":2,"waiting":3,"blocked":4,"migrated":5})");
    }

    // --- Checklist cards on a bare account database ---------------------------------------------

    class Cards : public ::testing::Test {
    protected:
        // A fatal failure here keeps the test body from running. The cards table has to come from
        // init_passwords, since card() inserts into it without creating it; app_settings is
        // created separately for the consent test.
        void SetUp() override
        {
            auto opened = sql::Connection::open_memory();
            ASSERT_TRUE(opened);
            connection = std::move(*opened);
            ASSERT_TRUE(vault::init_passwords(connection));
            ASSERT_TRUE(connection.exec("CREATE TABLE IF NOT EXISTS app_settings (key TEXT PRIMARY KEY, value TEXT)"));
        }
        // Workspace and label are the same for each card, so tests differ only in id, items,
        // creation time and the dismissed flag. The items text is stored as given, even when it is
        // not readable JSON.
        void card(std::string const& id, std::string const& items, std::int64_t created, int dismissed = 0)
        {
            auto added = connection.execute("INSERT INTO pwshare_cards (id, workspace_id, member_label, items_json, created_at, dismissed) "
                                            "VALUES (?1, 'ws-1', 'Ben Ñandú', ?2, ?3, ?4)",
                id, items, created, dismissed);
            ASSERT_TRUE(added) << added.error();
        }
        // GoogleTest builds a new fixture object for each test, so no card carries over from one
        // test to the next.
        sql::Connection connection;
    };

    // Inserted as 1000, 3000, 2000 (dismissed) and 500, the cards come back as 3000, 1000, 500.
    // Each item is rebuilt as site then username, whatever the stored order, and the extra note is
    // dropped. A card whose items cannot be read stays in the list with no items, so one bad row
    // does not hide the others.
    TEST_F(Cards, ListsUndismissedCardsNewestFirstWithReadableItems)
    {
        card("old", R"([{"site":"https://a.example","username":"ben"}])", 1000);
        card("new", R"([{"username":"x","site":"https://b.example","note":"ignored"}])", 3000);
        card("gone", R"([])", 2000, 1);
        card("broken", R"([{"site":"https://c.example"}])", 500);
        auto cards = list_cards(connection);
        ASSERT_TRUE(cards) << cards.error();
        EXPECT_EQ(cards->dump(),
            R"([{"id":"new","workspaceId":"ws-1","memberLabel":"Ben Ñandú","items":[{"site":"https://b.example","username":"x"}],"createdAt":3000},)"
            R"({"id":"old","workspaceId":"ws-1","memberLabel":"Ben Ñandú","items":[{"site":"https://a.example","username":"ben"}],"createdAt":1000},)"
            R"({"id":"broken","workspaceId":"ws-1","memberLabel":"Ben Ñandú","items":[],"createdAt":500}])");
    }

    // Reading is all or nothing: a single bad item, a repeated key or trailing text empties the
    // whole list instead of giving part of it.
    TEST_F(Cards, ItemsThatDoNotReadAsAListOfPairsGiveNoItems)
    {
        char const* unreadable[] = {
            R"({"site":"a","username":"b"})",
            R"([{"site":"a"}])",
            R"([{"site":"a","username":null}])",
            R"([{"site":"a","site":"b","username":"c"}])",
            R"([{"site":"a","username":"b"}] trailing)",
            R"([1])",
            "",
        };
        for (auto const* text : unreadable)
            EXPECT_TRUE(read_card_items(text).empty()) << text;
    }

    // The header is not quoted, but each data field is, even an empty one. Lines end in CRLF while
    // a line break inside a field stays as it was. For a cell starting with =, +, - or @ an
    // apostrophe goes in front, inside the quotes, so a spreadsheet does not evaluate it; inner
    // quotes are doubled as well.
    TEST_F(Cards, CsvQuotesEveryFieldAndKeepsFormulasInert)
    {
        struct Case {
            std::vector<SiteUser> items;
            std::string csv;
        } const cases[] = {
            { {}, "Site,Username\r\n" },
            { { { "https://a.example", "bob" } }, "Site,Username\r\n\"https://a.example\",\"bob\"\r\n" },
            { { { "say \"hi\"", "" } }, "Site,Username\r\n\"say \"\"hi\"\"\",\"\"\r\n" },
            { { { "a,b\nc", "Ωmega €" } }, "Site,Username\r\n\"a,b\nc\",\"Ωmega €\"\r\n" },
            // A cell starting like a formula is kept as text.
            { { { "=HYPERLINK(\"x\")", "+1" }, { "@sum", "-2" } },
                "Site,Username\r\n\"'=HYPERLINK(\"\"x\"\")\",\"'+1\"\r\n\"'@sum\",\"'-2\"\r\n" },
        };
        for (auto const& c : cases)
            EXPECT_EQ(items_csv(c.items), c.csv);
    }

    // Dismissing a card does not stop its export. A known card with unreadable items exports just
    // the header, whereas an unknown id is an error, so the two can be told apart.
    TEST_F(Cards, ExportFindsDismissedCardsAndRefusesUnknownIds)
    {
        card("c1", R"([{"site":"https://a.example","username":"bob"}])", 1, 1);
        card("c2", R"({"not":"a list"})", 2);
        auto csv = card_csv(connection, "c1");
        ASSERT_TRUE(csv) << csv.error();
        EXPECT_EQ(*csv, "Site,Username\r\n\"https://a.example\",\"bob\"\r\n");
        EXPECT_EQ(card_csv(connection, "c2").value_or("?"), "Site,Username\r\n");
        auto missing = card_csv(connection, "nope");
        ASSERT_FALSE(missing);
        EXPECT_EQ(missing.error(), "card not found");
    }

    // The second pass dismisses a card that is already dismissed, and the call after the loop
    // names a card that does not exist; both succeed.
    TEST_F(Cards, DismissingHidesOnlyThatCardAndRepeatsHarmlessly)
    {
        card("c1", "[]", 1);
        card("c2", "[]", 2);
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(dismiss_card(connection, "c1"));
        ASSERT_TRUE(dismiss_card(connection, "no-such-card"));
        auto cards = list_cards(connection);
        ASSERT_TRUE(cards);
        ASSERT_EQ(cards->size(), 1u);
        EXPECT_EQ((*cards)[0]["id"], "c2");
        // Both rows are still stored: dismissing sets a flag and removes nothing, which is what
        // lets a dismissed card be exported later.
        EXPECT_EQ(connection.query_i64("SELECT COUNT(*) FROM pwshare_cards").value_or(0), 2);
    }

    // The key column is a primary key and a row holding '0' is already there, so a plain INSERT
    // would fail on the first call. The acknowledgement has to overwrite the value, and doing it
    // twice changes nothing more.
    TEST_F(Cards, ConsentAcknowledgementEndsAsOneRowHoldingOne)
    {
        ASSERT_TRUE(connection.exec("INSERT INTO app_settings (key, value) VALUES ('pwshare_consent_ack', '0')"));
        ASSERT_TRUE(ack_consent(connection));
        ASSERT_TRUE(ack_consent(connection));
        EXPECT_EQ(connection.query_i64("SELECT COUNT(*) FROM app_settings WHERE key = 'pwshare_consent_ack'").value_or(0), 1);
        // The query gives a result that itself holds an optional text. Falling back to an empty
        // optional makes a failed query and a NULL value both compare unequal to "1".
        EXPECT_EQ(connection.query_text("SELECT value FROM app_settings WHERE key = 'pwshare_consent_ack'").value_or(std::nullopt), "1");
    }

} // namespace
} // namespace tovelin::pwshare
