/*
 * Checks how e-mails waiting in a tray, the contact_emails rows whose contact_id is null, get
 * attached to contacts. Tests seed rows straight through SQL, then drive the store by saving
 * contacts singly or in a batch, or through the mail commands. They read back the row's contact,
 * the log lines and the contact-emails-changed events. Matching by address is compared with a
 * reference UPDATE run in SQL, and the listing commands are checked for order, caps and workspace.
 * Rows must be seeded before the save that is meant to file them, because filing happens as part
 * of that save.
 */
#include "contacts_fixture.h"

#include "contacts/contacts_store.h"

#include "sync/cloud_runtime.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class FiledEmails : public ContactsFixture {
    protected:
        // Leaves contact_id unset, which is what puts the row in the tray. The arguments are
        // pasted between single quotes, so they may hold double quotes, as the JSON lists do, but
        // not a single quote.
        void tray_row(std::string const& id, std::string const& from, std::string const& to, std::string const& cc = "[]")
        {
            exec(fmt::format("INSERT INTO contact_emails (id, from_addr, to_addrs, cc_addrs, created_at) VALUES ('{}', '{}', '{}', '{}', 1)", id, from, to, cc));
        }
        // The result has three forms: the contact's id, a null marker while the row is still in
        // the tray, and a none marker once the row is gone. The discard test depends on telling
        // the last two apart.
        std::string contact_of(std::string const& id) { return cell("SELECT contact_id FROM contact_emails WHERE id = '" + id + "'"); }
    };

    TEST_F(FiledEmails, SavingAContactFilesTheTrayRowsThatNameItsAddress)
    {
        // Each of the first three rows names the address in a different column, and in differing
        // case, so a match lost in one column shows up as one wrong row.
        tray_row("from", "bob@x.com", R"(["a@y.com"])");
        tray_row("to", "z@z.com", R"(["a@y.com","BOB@x.com"])");
        tray_row("cc", "z@z.com", R"([])", R"(["bob@X.COM"])");
        tray_row("longer", "z@z.com", R"(["xbob@x.com"])");
        tray_row("other", "z@z.com", R"(["carol@x.com"])");
        take_events();
        auto id = save({ { "workspaceId", "w1" }, { "firstName", "Bob" }, { "email", " Bob@X.com " } })["id"].get<std::string>();
        for (auto const* filed : { "from", "to", "cc" }) {
            EXPECT_EQ(contact_of(filed), id) << filed;
            EXPECT_EQ(cell(fmt::format("SELECT workspace_id FROM contact_emails WHERE id = '{}'", filed)), "w1");
        }
        EXPECT_EQ(contact_of("longer"), "<null>");
        EXPECT_EQ(contact_of("other"), "<null>");
        EXPECT_EQ(log_lines("mail: tray"), (std::vector<std::string> { "mail: tray self-filed 3 row(s) onto new contact" }));
        auto events = events_named("contact-emails-changed");
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(Json::parse(events[0].payload), (Json { { "filed", 3 }, { "trayed", 0 } }));
    }

    // A batch files the tray for its contacts in their order, under one hold of the lock: a row
    // naming two of them goes to the first, and the grant of each contact's workspace still holds.
    TEST_F(FiledEmails, ABatchFilesTheTrayForEachOfItsContactsInTurn)
    {
        tray_row("ann", "Ann@x.com", R"(["z@z.com"])");
        tray_row("both", "z@z.com", R"(["bob@x.com","ann@x.com"])");
        tray_row("bob", "z@z.com", R"([])", R"(["BOB@x.com"])");
        tray_row("carol", "carol@x.com", R"([])");
        tray_row("other", "z@z.com", R"(["dan@x.com"])");
        // w2 is shared with the contacts grant and without the e-mails one.
        sync::set_member_access(*app, { { "w2", sync::MemberAccess { "member", true, false } } });
        // Ann and Bob can file rows. Carol has a matching row but sits in w2, Dan has no address,
        // and Blank has only a space for one.
        Json const inputs { { { "workspaceId", "w1" }, { "firstName", "Ann" }, { "email", "ann@x.com" } },
            { { "workspaceId", "w1" }, { "firstName", "Bob" }, { "email", " bob@X.com" } },
            { { "workspaceId", "w2" }, { "firstName", "Carol" }, { "email", "carol@x.com" } },
            { { "workspaceId", "w1" }, { "firstName", "Dan" } }, { { "workspaceId", "w1" }, { "firstName", "Blank" }, { "email", " " } } };
        take_events();
        auto saved = ok("contacts_save_batch", { { "inputs", inputs } })["saved"];
        // The contacts that file nothing are saved too. The size is asserted first because the ids
        // below are looked up by input position.
        ASSERT_EQ(saved.size(), 5u);
        auto id = [&](std::size_t row) { return saved[row]["id"].get<std::string>(); };
        EXPECT_EQ(contact_of("ann"), id(0));
        EXPECT_EQ(contact_of("both"), id(0));
        EXPECT_EQ(contact_of("bob"), id(1));
        EXPECT_EQ(contact_of("carol"), "<null>");
        EXPECT_EQ(contact_of("other"), "<null>");
        // There is one line for each contact that filed something, in input order: Ann takes "ann"
        // and "both", which leaves only "bob" for Bob.
        EXPECT_EQ(log_lines("mail: tray"), (std::vector<std::string> { "mail: tray self-filed 2 row(s) onto new contact",
                                               "mail: tray self-filed 1 row(s) onto new contact" }));
        EXPECT_EQ(log_lines("contact " + id(2) + ": tray e-mails left unfiled").size(), 1u);
        auto events = events_named("contact-emails-changed");
        // The batch sends a single event carrying the total, 2 + 1 = 3, not one event per contact.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(Json::parse(events[0].payload), (Json { { "filed", 3 }, { "trayed", 0 } }));
    }

    // A batch reads the tray once and matches it in memory: it must file exactly the rows the
    // database's own comparison files contact after contact (the sender without ASCII case, or
    // `"address"` anywhere in the recipients by LIKE), over senders and recipient texts of every
    // awkward shape: case, pattern characters, quotes inside and around, other scripts, no JSON.
    TEST_F(FiledEmails, ABatchFilesTheRowsTheDatabasesOwnComparisonFiles)
    {
        std::vector<std::string> const emails { "ann@x.com", " Ann@X.com", "a_b@x.com", "a%b@x.com", "a\\b@x.com", "q\"uote@x.com", "åsa@x.com",
            "ÅSA@x.com", "b@x.com", "bob@x.com", "ann@x.com ", "", "\"", "x" };
        std::vector<std::optional<std::string>> const senders { "ANN@x.com", "åsa@x.com", "ÅSA@X.COM", "", "b@x.com ", "Bob@x.com", std::nullopt };
        std::vector<std::optional<std::string>> const recipients { R"(["ann@x.com"])", R"(["xann@x.com"])", R"(["ann@x.com ","BOB@x.com"])",
            R"("a_b@x.com")", R"(["axb@x.com"])", R"(["a%b@x.com","a\b@x.com"])", R"(["q"uote@x.com"])", R"(["q\"uote@x.com"])",
            R"(to "b@x.com" and "x")", R"(""b@x.com"")", R"("ann@x.com)", R"(["ÅSA@x.com"])", R"("""")", "", std::nullopt };
        std::size_t made = 0;
        for (auto const& from : senders)
            for (std::size_t to = 0; to < recipients.size(); ++to) {
                // Each recipient text once as the To list and once as the Cc list.
                auto cc = recipients[(to + made) % recipients.size()];
                // Taken anew for each row and released at the end of the pass. Binding the values,
                // unlike tray_row, lets a missing recipient list be stored as NULL; a missing
                // sender becomes an empty string.
                auto guard = db().db.lock_or_error();
                ASSERT_TRUE(guard);
                ASSERT_TRUE(guard->connection().execute("INSERT INTO contact_emails (id, from_addr, to_addrs, cc_addrs, created_at) VALUES (?1, coalesce(?2, ''), ?3, ?4, 1)",
                    fmt::format("m{}", made++), from, recipients[to], cc));
            }
        // The database's comparison, contact after contact, rolled back once read.
        std::map<std::string, std::string> expected;
        {
            // The guard lives only in this block, so the lock is free again before
            // contacts_save_batch is called.
            auto guard = db().db.lock_or_error();
            ASSERT_TRUE(guard);
            auto& connection = guard->connection();
            // The reference filing has to be undone, otherwise the batch would find its rows
            // already taken and file nothing.
            ASSERT_TRUE(connection.exec("SAVEPOINT reference"));
            for (std::size_t at = 0; at < emails.size(); ++at) {
                auto address = emails[at];
                // For an address of spaces only, the first search finds nothing and the erase
                // clears the string. The second search then also finds nothing, and npos + 1 wraps
                // to 0, which is harmless on an empty string.
                address.erase(0, address.find_first_not_of(' '));
                address.erase(address.find_last_not_of(' ') + 1);
                if (address.empty())
                    continue;
                std::ranges::transform(address, address.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
                // The contact_id IS NULL condition gives a row to the earliest contact that
                // matches it. A NULL recipient list makes its LIKE yield NULL, which neither files
                // the row nor stops another column from doing so. Escaping keeps the percent sign,
                // underscore and backslash of an address literal.
                ASSERT_TRUE(connection.execute("UPDATE contact_emails SET contact_id = ?1 WHERE contact_id IS NULL AND (lower(from_addr) = ?2 "
                                               "OR to_addrs LIKE ?3 ESCAPE '\\' OR cc_addrs LIKE ?3 ESCAPE '\\')",
                    fmt::format("c{}", at), address, "%\"" + contacts::like_escape(address) + "\"%"));
            }
            auto rows = connection.prepare("SELECT id, contact_id FROM contact_emails WHERE contact_id IS NOT NULL");
            ASSERT_TRUE(rows);
            while (rows->step().value_or(false))
                expected[rows->column_text(0)] = rows->column_text(1);
            // Ends the read before the rollback. ROLLBACK TO undoes the updates but leaves the
            // savepoint open, so the RELEASE after it is needed to close the transaction.
            rows->reset();
            ASSERT_TRUE(connection.exec("ROLLBACK TO reference; RELEASE reference"));
        }
        Json inputs = Json::array();
        // The contacts get the same ids, c0 onwards, that the reference wrote, so the two maps can
        // be compared directly.
        for (std::size_t at = 0; at < emails.size(); ++at)
            inputs.push_back({ { "id", fmt::format("c{}", at) }, { "workspaceId", "w1" }, { "firstName", fmt::format("P{}", at) }, { "email", emails[at] } });
        ASSERT_EQ(ok("contacts_save_batch", { { "inputs", inputs } })["saved"].size(), emails.size());
        std::map<std::string, std::string> filed;
        for (std::size_t at = 0; at < made; ++at)
            if (auto contact = contact_of(fmt::format("m{}", at)); contact != "<null>")
                filed[fmt::format("m{}", at)] = contact;
        EXPECT_EQ(filed, expected);
        EXPECT_GT(expected.size(), 20u); // the rows reach many filings, not a handful
        // Some rows must stay in the tray, or a matcher that files everything could pass.
        EXPECT_LT(expected.size(), made);
    }

    TEST_F(FiledEmails, AnAddressWithPatternCharactersFilesOnlyRowsNamingIt)
    {
        tray_row("plain", "z@z.com", R"(["ann@x.com"])");
        tray_row("under", "z@z.com", R"(["a_b@x.com"])");
        tray_row("lookalike", "z@z.com", R"(["axb@x.com"])");
        // Unescaped, this address would give a pattern matching any text with two double quotes in
        // it, and so would take the "plain" row.
        auto percent = save({ { "workspaceId", "w1" }, { "firstName", "P" }, { "email", "%" } })["id"].get<std::string>();
        EXPECT_EQ(contact_of("plain"), "<null>");
        auto under = save({ { "workspaceId", "w1" }, { "firstName", "U" }, { "email", "a_b@x.com" } })["id"].get<std::string>();
        EXPECT_EQ(contact_of("under"), under);
        // An unescaped underscore stands for any one character, so a_b would also match axb.
        EXPECT_EQ(contact_of("lookalike"), "<null>");
        EXPECT_NE(percent, under);
    }

    TEST_F(FiledEmails, ABlankAddressFilesNothing)
    {
        // An empty address would match this row twice over: it equals the empty sender, and a pair
        // of quotes around nothing occurs in the recipient list.
        tray_row("blank", "", R"([""])");
        take_events();
        for (auto const* email : { "", "   " })
            save({ { "workspaceId", "w1" }, { "firstName", "N" }, { "email", email } });
        EXPECT_EQ(contact_of("blank"), "<null>");
        EXPECT_TRUE(events_named("contact-emails-changed").empty());
    }

    TEST_F(FiledEmails, TheTrayAndATimelineListTheNewestUpToTheirCaps)
    {
        // 250 tray rows: row i is sent at 1000 + i, except that every tenth has no sent time and
        // sorts by its creation time 5000 + i.
        for (int i = 0; i < 250; ++i) {
            exec(fmt::format("INSERT INTO contact_emails (id, sent_at, created_at) VALUES ('t{}', {}, {})", i, i % 10 == 0 ? "NULL" : std::to_string(1000 + i),
                5000 + i));
        }
        auto tray = ok("mail_tray", Json::object());
        ASSERT_EQ(tray.size(), 200u);
        EXPECT_EQ(tray[0]["id"], "t240"); // created 5240: the newest of the unsent ones
        EXPECT_TRUE(tray[0]["sentAt"].is_null());
        EXPECT_EQ(tray[25]["id"], "t249"); // after the 25 unsent rows, the sent ones from 1249 down
        // 25 unsent + 175 sent, nine sent rows per ten: 249..71 give 18 x 9 = 162, 69..61 nine more
        // (171), then 59, 58, 57, 56.
        EXPECT_EQ(tray[199]["id"], "t56");
        // These rows carry a contact, so they belong to its timeline. Sent times run from 0 to
        // 599, and a cap of 500 leaves 599 down to 100.
        for (int i = 0; i < 600; ++i)
            exec(fmt::format("INSERT INTO contact_emails (id, contact_id, workspace_id, sent_at) VALUES ('c{}', 'k', 'w1', {})", i, i));
        auto timeline = ok("mail_timeline", { { "contactId", "k" } });
        ASSERT_EQ(timeline.size(), 500u);
        EXPECT_EQ(timeline[0]["sentAt"], 599);
        EXPECT_EQ(timeline[499]["sentAt"], 100);
    }

    TEST_F(FiledEmails, FilingByHandMovesATrayRowOnceAndDiscardingSparesFiledRows)
    {
        auto id = save({ { "workspaceId", "w2" }, { "firstName", "Ann" } })["id"].get<std::string>();
        tray_row("t1", "q@q.com", "[]");
        // Moves the clock on, so that updated_at can be checked against the time of filing.
        advance(std::chrono::seconds(42));
        take_events();
        ASSERT_TRUE(call("mail_tray_file", { { "id", "t1" }, { "contactId", id } }));
        // The workspace is w2 because it comes from the contact; the tray row had none.
        EXPECT_EQ(cell("SELECT contact_id || '|' || workspace_id || '|' || updated_at FROM contact_emails WHERE id = 't1'"),
            id + "|w2|" + std::to_string(now()));
        EXPECT_EQ(ok("mail_timeline", { { "contactId", id } }).size(), 1u);
        EXPECT_EQ(ok("mail_tray", Json::object()).size(), 0u);

        auto other = save({ { "workspaceId", "w1" }, { "firstName", "Other" } })["id"].get<std::string>();
        // Filing a row that already has a contact succeeds but leaves it where it is. An event is
        // still sent, which is why two are expected below.
        ASSERT_TRUE(call("mail_tray_file", { { "id", "t1" }, { "contactId", other } }));
        EXPECT_EQ(contact_of("t1"), id);
        auto events = events_named("contact-emails-changed");
        ASSERT_EQ(events.size(), 2u);
        EXPECT_EQ(Json::parse(events[1].payload), (Json { { "filed", 1 }, { "trayed", 0 } }));

        tray_row("t2", "q@q.com", "[]");
        auto refused = call("mail_tray_file", { { "id", "t2" }, { "contactId", "gone" } });
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "That contact no longer exists.");
        EXPECT_EQ(contact_of("t2"), "<null>");

        // Discarding a filed row also reports success and changes nothing; only rows still in the
        // tray are deleted.
        ASSERT_TRUE(call("mail_tray_discard", { { "id", "t1" } }));
        EXPECT_EQ(contact_of("t1"), id);
        ASSERT_TRUE(call("mail_tray_discard", { { "id", "t2" } }));
        EXPECT_EQ(contact_of("t2"), "<none>");
        EXPECT_EQ(Json::parse(events_named("contact-emails-changed").back().payload), (Json { { "filed", 0 }, { "trayed", 0 } }));
    }

    TEST_F(FiledEmails, LastEmailedIsTheLatestOfBothDirectionsInTheWorkspace)
    {
        exec("INSERT INTO contact_emails (id, contact_id, workspace_id, direction, sent_at, created_at) VALUES "
             "('a', 'k1', 'w1', 'in', 100, 1), ('b', 'k1', 'w1', 'out', NULL, 300), ('c', 'k1', 'w2', 'out', 900, 1), "
             "('d', 'k2', 'w1', 'out', 50, 1), ('e', NULL, 'w1', 'in', 999, 1)");
        // For k1 the answer is 300: the unsent row b counts by its creation time and beats 100,
        // while the 900 belongs to w2. Row e has the latest time but no contact, so it appears
        // nowhere.
        EXPECT_EQ(ok("mail_last_emailed", { { "workspaceId", "w1" } }), (Json { { "k1", 300 }, { "k2", 50 } }));
    }

} // namespace
} // namespace tovelin::testing
