/*
 * Fills `contact_emails` by plain SQL, saves a contact and checks which of the unfiled rows, the
 * tray, are filed onto it. The filing rests on `contact_email_tray_keys`, which holds address keys
 * for rows with no contact; the tests compare that table with keys made again from the tray by
 * `sender_key` and `recipient_keys`, both before and after a filing. One test starts from a
 * database without the keys, and the last counts database steps to show that filing a batch does
 * not grow with the tray.
 */
#include "contacts_fixture.h"

#include "contacts/contacts_mail.h"
#include "contacts/tray_index.h"

#include "support/db_steps.h"

#include <fmt/format.h>

#include <set>

namespace tovelin::testing {
namespace {

    // A tray row's SQL: `to` and `cc` are SQL expressions (so a case can hold bytes no literal
    // shows), NULL for none.
    std::string row(std::string const& id, std::string const& from, std::string const& to, std::string const& cc = "NULL", std::string const& contact = "NULL")
    {
        // `id` and `from` are quoted here, while the other three are put in as they stand, so a
        // text given for them needs its own single quotes: `'k0'`, not `k0`.
        return fmt::format("INSERT INTO contact_emails (id, from_addr, to_addrs, cc_addrs, contact_id, created_at) VALUES ('{}', '{}', {}, {}, {}, 1)", id, from, to, cc,
            contact);
    }

    // Both views of the keys are sets of "hex id" texts, so they compare whatever the order of the
    // rows.
    class TrayIndex : public ContactsFixture {
    protected:
        // The tray's keys as the table holds them, and as they are made afresh from the tray.
        std::set<std::string> kept()
        {
            std::set<std::string> out;
            auto guard = db().db.lock_or_error();
            EXPECT_TRUE(guard);
            // As hex, keys with quotes, control characters or bytes that are not UTF-8 compare
            // exactly and can be printed when a test fails.
            auto statement = (*guard)->prepare("SELECT hex(address), email_id FROM contact_email_tray_keys");
            EXPECT_TRUE(statement);
            // EXPECT_TRUE does not leave the function, so the loop tests the statement itself
            // before stepping it.
            while (statement && statement->step().value_or(false))
                out.insert(statement->column_text(0) + " " + statement->column_text(1));
            return out;
        }
        std::set<std::string> afresh()
        {
            // Writes what SQLite's `hex()` writes, two capital digits a byte. Reading each byte as
            // unsigned keeps those above 127 positive, so the first byte of `Å` comes out as C3.
            auto hex = [](std::string const& key) {
                std::string out;
                for (unsigned char c : key)
                    out += fmt::format("{:02X}", c);
                return out;
            };
            std::set<std::string> out;
            auto guard = db().db.lock_or_error();
            EXPECT_TRUE(guard);
            // A row filed onto a contact must have no keys, so filing has to remove them and
            // unfiling has to bring them back.
            auto statement = (*guard)->prepare("SELECT id, from_addr, to_addrs, cc_addrs FROM contact_emails WHERE contact_id IS NULL");
            EXPECT_TRUE(statement);
            while (statement && statement->step().value_or(false)) {
                auto id = statement->column_text(0);
                if (auto sender = contacts::tray::sender_key(statement->column_text(1)); !sender.empty())
                    out.insert(hex(sender) + " " + id);
                // Columns 2 and 3 are `to_addrs` and `cc_addrs`; a NULL field adds nothing, and an
                // address in both gives one member of the set.
                for (int column : { 2, 3 })
                    if (auto text = statement->column_optional_text(column))
                        for (auto const& key : contacts::tray::recipient_keys(*text))
                            out.insert(hex(key) + " " + id);
            }
            return out;
        }
        std::string filed_onto(std::string const& contact)
        {
            // `group_concat` over no rows is NULL; the coalesce turns that into the empty text the
            // cases use for nothing filed.
            return cell(fmt::format("SELECT coalesce(group_concat(id, ' '), '') FROM (SELECT id FROM contact_emails WHERE contact_id = '{}' ORDER BY id)", contact));
        }
    };

    // Saving a contact files the tray rows the scan of the whole tray filed, and only those,
    // whichever writer left the rows as they are: the keys follow every insert, change, filing,
    // unfiling, replacement and deletion, and after each case they are the ones made afresh.
    TEST_F(TrayIndex, AContactFilesTheRowsTheScanFiledAfterEveryWriter)
    {
        // `writes` run in order as plain SQL before the contact exists, so the rows are matched
        // when the contact is saved and not as they arrive.
        struct Case {
            char const* name;
            std::vector<std::string> writes;
            char const* email;
            char const* filed; // the rows filed onto the contact, by id
        };
        // SQL literals with their single quotes, as `row` wants its recipients.
        auto const ann = "'[\"ann@x.com\"]'";
        auto const bob = "'[\"bob@x.com\"]'";
        std::vector<Case> const cases {
            { "case and spaces", { row("s", "ANN@X.com", "NULL"), row("t", "z@z.com", "'[\"Ann@X.COM\"]'") }, "  Ann@x.COM ", "s t" },
            { "several in a field", { row("t", "z@z.com", "'[\"z@z.com\",\"ann@x.com\",\"q@q.com\"]'"), row("c", "z@z.com", bob, "'[\"q@q.com\", \"ann@x.com\"]'") },
                "ann@x.com", "c t" },
            { "near addresses",
                { row("a", "ann@x.com.evil", "NULL"), row("b", "z@z.com", "'[\"xann@x.com\",\"ann@x.co\",\"ann@x.com \"]'"), row("c", " ann@x.com", "'ann@x.com'"),
                    row("d", "z@z.com", "NULL", "'[\"bob@x.com\", \"nn@x.com\"]'") },
                "ann@x.com", "" },
            { "already filed", { row("f", "ann@x.com", ann, "NULL", "'k0'"), row("u", "z@z.com", ann) }, "ann@x.com", "u" },
            { "filed by hand, then unfiled", { row("u", "ann@x.com", "NULL", "NULL", "'k0'"), "UPDATE contact_emails SET contact_id = NULL WHERE id = 'u'" },
                "ann@x.com", "u" },
            { "filed, then its addresses changed", { row("f", "z@z.com", bob, "NULL", "'k0'"), "UPDATE contact_emails SET to_addrs = '[\"ann@x.com\"]' WHERE id = 'f'" },
                "ann@x.com", "" },
            { "recipients changed to name the address", { row("c", "z@z.com", bob), "UPDATE contact_emails SET cc_addrs = '[\"ann@x.com\"]' WHERE id = 'c'" },
                "ann@x.com", "c" },
            { "addresses changed to name another",
                { row("c", "ann@x.com", ann), "UPDATE contact_emails SET from_addr = 'z@z.com', to_addrs = '[\"bob@x.com\"]' WHERE id = 'c'" }, "ann@x.com", "" },
            { "deleted", { row("d", "ann@x.com", ann), "DELETE FROM contact_emails WHERE id = 'd'" }, "ann@x.com", "" },
            { "written again in place",
                { row("r", "ann@x.com", ann), "INSERT OR REPLACE INTO contact_emails (id, from_addr, to_addrs, created_at) VALUES ('r', 'z@z.com', '[]', 2)", row("s", "z@z.com", bob),
                    "INSERT OR REPLACE INTO contact_emails (id, from_addr, to_addrs, created_at) VALUES ('s', 'z@z.com', '[\"ann@x.com\"]', 2)" },
                "ann@x.com", "s" },
            { "a pulled change", { row("p", "z@z.com", bob), "INSERT INTO contact_emails (id, from_addr, cc_addrs) VALUES ('p', 'z@z.com', '[\"ann@x.com\"]') "
                                                              "ON CONFLICT (id) DO UPDATE SET cc_addrs = excluded.cc_addrs" },
                "ann@x.com", "p" },
            { "id changed", { row("o", "ann@x.com", "NULL"), "UPDATE contact_emails SET id = 'n' WHERE id = 'o'" }, "ann@x.com", "n" },
            { "other bytes beside it",
                { row("a", "z@z.com", "'[\"ann@x.com\",\"' || char(1) || '\"]'"), row("b", "z@z.com", "'[\"\\\\\",\"ann@x.com\",\"' || CAST(X'FF' AS TEXT) || '\"]'") },
                "ann@x.com", "a b" },
            { "not ASCII keeps its case", { row("a", "ÅSA@x.com", "NULL"), row("b", "åsa@X.com", "NULL"), row("c", "z@z.com", "'[\"åsa@x.COM\"]'") }, "åsa@x.com",
                "b c" },
            { "a quote in the address",
                { row("a", "z@z.com", "'[\"q\"uote@x.com\"]'"), row("b", "z@z.com", "'[\"q\\\"uote@x.com\"]'"), row("c", "Q\"UOTE@x.com", "NULL"),
                    row("d", "z@z.com", "'[\"q\",\"uote@x.com\"]'"), row("e", "z@z.com", "'\"Q\"UOTE@X.COM\"'") },
                "q\"uote@x.com", "a c e" },
            { "only quotes", { row("a", "z@z.com", "'[\"\"\"]'"), row("b", "z@z.com", "'[\"x\"]'"), row("c", "z@z.com", "'\"\"\"'"), row("d", "z@z.com", "'[\"\"]'") },
                "\"", "a c" },
        };
        int made = 0;
        for (auto const& each : cases) {
            SCOPED_TRACE(each.name);
            // Contacts of earlier cases stay, many with the same address; the new rows go to none
            // of them, since plain SQL files nothing.
            exec("DELETE FROM contact_emails");
            for (auto const& write : each.writes)
                exec(write);
            // Checked before the save too, so that a key the writes left wrong is not hidden by
            // the filing that follows.
            EXPECT_EQ(kept(), afresh());
            // A fresh id for each case, so `filed_onto` cannot pick up an earlier contact's rows.
            auto id = fmt::format("c{}", made++);
            save({ { "id", id }, { "workspaceId", "w1" }, { "firstName", "Ann" }, { "email", each.email } });
            EXPECT_EQ(filed_onto(id), each.filed);
            EXPECT_EQ(kept(), afresh());
        }
        exec("DELETE FROM contact_emails");
        EXPECT_EQ(cell("SELECT count(*) FROM contact_email_tray_keys"), "0");
    }

    // A database an earlier build made has a tray and no keys: the open makes them from it, and
    // the rows file as they did.
    TEST_F(TrayIndex, ADatabaseMadeBeforeTheKeysGetsThemAtOpen)
    {
        exec("DROP TRIGGER trg_tray_keys_ai; DROP TRIGGER trg_tray_keys_ai_tray; DROP TRIGGER trg_tray_keys_au; DROP TRIGGER trg_tray_keys_au_tray; "
             "DROP TRIGGER trg_tray_keys_ad; DROP TABLE contact_email_tray_keys");
        // Written with the triggers gone, so no keys are made for them until the open.
        exec(row("s", "Ann@x.com", "NULL") + ";" + row("t", "z@z.com", "'[\"bob@x.com\",\"ANN@x.com\"]'", "'[\"carol@x.com\"]'") + ";"
            + row("f", "ann@x.com", "NULL", "NULL", "'k0'"));
        {
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            auto opened = init_all_tables(app->schema(), guard->connection());
            ASSERT_TRUE(opened) << opened.error();
        }
        // `f` adds none, because it already has a contact.
        EXPECT_EQ(cell("SELECT count(*) FROM contact_email_tray_keys"), "6"); // s: its sender; t: its sender and four quoted texts
        EXPECT_EQ(kept(), afresh());
        auto id = save({ { "workspaceId", "w1" }, { "firstName", "Ann" }, { "email", "ann@x.com" } })["id"].get<std::string>();
        EXPECT_EQ(filed_onto(id), "s t");
        EXPECT_EQ(filed_onto("k0"), "f");
    }

    // `counted` is built before SetUp and lives until after TearDown, so one CountedSteps exists
    // for the whole of each test.
    class TrayCost : public TrayIndex {
    protected:
        CountedSteps counted;
    };

    // Filing a batch's tray rows costs what its addresses name, not what the tray holds: twenty
    // times the unfiled e-mails cost the batch about the same.
    TEST_F(TrayCost, ABatchCostsItsAddressesNotTheTray)
    {
        auto add_tray = [&](int from, int count) {
            exec(fmt::format("WITH RECURSIVE n(i) AS (SELECT {0} UNION ALL SELECT i + 1 FROM n WHERE i < {1}) "
                             "INSERT INTO contact_emails (id, from_addr, to_addrs, cc_addrs, created_at) SELECT 't' || i, 'sender' || i || '@else.test', "
                             "'[\"me@own.test\",\"colleague' || (i % 40) || '@own.test\"]', '[\"list' || (i % 300) || '@lists.test\"]', i FROM n",
                from, from + count - 1));
        };
        std::vector<contacts::TrayMatch> batch;
        for (int i = 0; i < 50; ++i) {
            exec(row(fmt::format("p{}", i), fmt::format("Person{}@example.test", i), "NULL") + ";"
                + row(fmt::format("q{}", i), "z@z.com", "'[\"me@own.test\"]'", fmt::format("'[\"person{}@example.TEST\"]'", i)));
            batch.push_back({ fmt::format("c{}", i), fmt::format(" person{}@Example.test", i), "w1" });
        }
        auto file = [&] {
            // Reset and read stand right around the filing, so the checks and the undoing below
            // are not counted.
            CountedSteps::reset();
            contacts::match_tray_for_contacts(*app, batch);
            auto steps = CountedSteps::read();
            EXPECT_EQ(cell("SELECT count(*) FROM contact_emails WHERE contact_id IS NOT NULL"), "100");
            EXPECT_EQ(filed_onto("c7"), "p7 q7");
            // Puts the hundred rows back in the tray, so the second run files the same ones and
            // the two counts can be compared.
            exec("UPDATE contact_emails SET contact_id = NULL, workspace_id = NULL WHERE contact_id IS NOT NULL");
            return steps;
        };
        add_tray(0, 1'000);
        auto few = file();
        add_tray(1'000, 19'000);
        auto many = file();
        // The bound is one and a half times the small run: 10,000 steps would allow fewer than
        // 15,000. Work that went through the whole tray would grow by about twenty.
        EXPECT_LT(many, few + few / 2) << few << " steps beside 1,000 unfiled e-mails, " << many << " beside 20,000";
    }

} // namespace
} // namespace tovelin::testing
