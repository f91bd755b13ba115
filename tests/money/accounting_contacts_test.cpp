#include "accounting_fixture.h"
#include "money/accounting_access.h"

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;

    class AccountingContacts : public AccountingFixture {
    protected:
        // On failure the test is marked failed and a null Json comes back, so comparisons that
        // follow fail as well and nothing dereferences a missing answer.
        Json contacts(std::string const& provider)
        {
            auto answer = task("accounting_contacts", { { "provider", provider } });
            EXPECT_TRUE(answer) << answer.error();
            return answer ? *answer : Json();
        }

        // The archived entries are those at i = 0, 10, 20 and so on: 10 in a page of 100, leaving
        // 90. Names are padded to four digits so that sorting them as text keeps number order,
        // with Client 0002 ahead of Client 0010.
        static Json xero_page(int size, int first)
        {
            auto out = Json::array();
            for (int i = 0; i < size; ++i) {
                out.push_back({ { "ContactID", fmt::format("c{}", first + i) }, { "Name", fmt::format("Client {:04}", first + i) },
                    { "ContactStatus", i % 10 == 0 ? "ARCHIVED" : "ACTIVE" } });
            }
            return Json { { "Contacts", out } };
        }
    };

    TEST_F(AccountingContacts, XeroSkipsOnlyArchivedAndReadsTheNextPageAfterAFullOne)
    {
        broker("xero", { { "accessToken", "t" }, { "externalId", "ten" } });
        // Page 1 holds 100 entries (10 archived); page 2 is short and ends the listing.
        service.script("GET", "/api.xro/2.0/Contacts", 200, xero_page(100, 0), 1);
        // Of these four, two stay. The status filter compares exact case, so the lower-case
        // archived on x1 does not exclude it, and x2 with no status counts as current. A name of
        // spaces and a record without an id are dropped.
        service.script("GET", "/api.xro/2.0/Contacts", 200,
            { { "Contacts",
                Json::array({
                    { { "ContactID", " x1 " }, { "Name", " beta " }, { "EmailAddress", " b@example.com " }, { "ContactStatus", "archived" } },
                    { { "ContactID", "x2" }, { "Name", "Alpha" }, { "EmailAddress", "  " } },
                    { { "ContactID", "x3" }, { "Name", "   " } },
                    { { "Name", "No id" } },
                }) } },
            1);
        auto listed = contacts("xero");
        // 90 from the first page and 2 from the second.
        ASSERT_EQ(listed.size(), 92U);
        EXPECT_EQ(listed[0], Json::parse(R"({"id":"x2","name":"Alpha","email":null})"));
        EXPECT_EQ(listed[1], Json::parse(R"({"id":"x1","name":"beta","email":"b@example.com"})"));
        EXPECT_EQ(listed[2]["id"], "c1");
        auto pages = service.requests_to("GET", "/api.xro/2.0/Contacts");
        ASSERT_EQ(pages.size(), 2U);
        EXPECT_EQ(pages[0]["query"], Json::parse(R"({"summaryOnly":"true","page":"1"})"));
        EXPECT_EQ(pages[1]["query"]["page"], "2");
    }

    TEST_F(AccountingContacts, EachServiceReadsItsOwnFields)
    {
        broker("quickbooks", { { "accessToken", "t" }, { "externalId", "realm-1" } });
        service.script("GET", "/v3/company/realm-1/query", 200,
            { { "QueryResponse",
                { { "Customer",
                    Json::array({
                        { { "Id", "7" }, { "DisplayName", "Gamma" }, { "PrimaryEmailAddr", { { "Address", "" } } } },
                        { { "Id", "8" }, { "DisplayName", "delta" }, { "PrimaryEmailAddr", { { "Address", " d@x.io " } } } },
                        { { "Id", "9" }, { "DisplayName", "Epsilon" } },
                    }) } } } });
        // The QuickBooks email is passed on as received: spaces stay, an empty address stays an
        // empty string, and a missing address object gives null. Xero's blank email, by contrast,
        // becomes null.
        EXPECT_EQ(contacts("quickbooks"), Json::parse(R"([{"id":"8","name":"delta","email":" d@x.io "},
            {"id":"9","name":"Epsilon","email":null},{"id":"7","name":"Gamma","email":""}])"));
        auto query = service.requests_to("GET", "/v3/company/realm-1/query").at(0)["query"];
        EXPECT_EQ(query["query"], "select * from Customer where Active = true startposition 1 maxresults 1000");

        broker("freeagent", { { "accessToken", "t" } });
        service.script("GET", "/v2/contacts", 200,
            { { "contacts",
                Json::array({
                    { { "url", "https://fa/contacts/1" }, { "last_name", " Smith " }, { "email", "s@x.io" } },
                    { { "url", "https://fa/contacts/2" }, { "organisation_name", " Acme " }, { "first_name", "Jo" } },
                    { { "url", "https://fa/contacts/3" }, { "first_name", " " } },
                }) } });
        // The organisation name wins over the person's: Acme, not Jo. Contact 1 has just a last
        // name, which is trimmed, and contact 3 is dropped because its one name is blank.
        EXPECT_EQ(contacts("freeagent"), Json::parse(R"([{"id":"https://fa/contacts/2","name":"Acme","email":null},
            {"id":"https://fa/contacts/1","name":"Smith","email":"s@x.io"}])"));

        broker("zoho", { { "accessToken", "t" }, { "externalId", "org1" } });
        service.script("GET", "/books/v3/contacts", 200,
            { { "code", 0 }, { "contacts", Json::array({ { { "contact_id", "z1" }, { "contact_name", "Zed" }, { "email", "" } } }) },
                { "page_context", { { "has_more_page", true } } } });
        // The one script answers every page with the same contact, so 50 pages give 50 entries;
        // repeated ids are not merged.
        EXPECT_EQ(contacts("zoho").size(), 50U); // has_more_page on page 50 still ends the listing
        EXPECT_EQ(service.requests_to("GET", "/books/v3/contacts").back()["query"]["page"], "50");
    }

    TEST_F(AccountingContacts, SortsByLowerCaseNameKeepingTheServiceOrderForTies)
    {
        broker("zoho", { { "accessToken", "t" }, { "externalId", "org1" } });
        service.script("GET", "/books/v3/contacts", 200,
            { { "code", 0 },
                { "contacts",
                    Json::array({
                        { { "contact_id", "1" }, { "contact_name", "Bob" } },
                        { { "contact_id", "2" }, { "contact_name", "bob" } },
                        { { "contact_id", "3" }, { "contact_name", "alice" } },
                        { { "contact_id", "4" }, { "contact_name", "Bo" } },
                        { { "contact_id", "5" }, { "contact_name", "Émile" } },
                    }) } });
        std::vector<std::string> ids;
        for (auto const& contact : contacts("zoho"))
            ids.push_back(contact["id"]);
        // In lower case the names compare as alice, bo, bob, bob. The two bobs are equal, so 1
        // stays ahead of 2, and Bo precedes them as their prefix. Émile starts with a byte above
        // the ASCII letters in UTF-8 and therefore comes last.
        EXPECT_EQ(ids, (std::vector<std::string> { "3", "4", "1", "2", "5" }));
    }

    TEST_F(AccountingContacts, AFailingPageFailsTheListing)
    {
        broker("xero", { { "accessToken", "t" }, { "externalId", "ten" } });
        // A full page of 100 is what makes the command ask for page 2; with a shorter one the
        // scripted 500 would not be reached.
        service.script("GET", "/api.xro/2.0/Contacts", 200, xero_page(100, 0), 1);
        service.script("GET", "/api.xro/2.0/Contacts", 500, { { "Message", "boom" } }, 1);
        EXPECT_EQ(task_error("accounting_contacts", { { "provider", "xero" } }), "Xero contacts failed (500): boom");
        EXPECT_EQ(task_error("accounting_contacts", { { "provider", "sage" } }), "Unknown accounting package 'sage'.");
    }

    TEST_F(AccountingContacts, CreatingSendsTheTrimmedNameAndEmailAndReadsTheRecord)
    {
        struct Case {
            std::string provider;
            std::string method;
            std::string path;
            // What the service answers, then the JSON body it must have received, then what the
            // command must return.
            Json reply;
            Json sent;
            Json created;
        };
        std::vector<Case> const cases = {
            { "xero", "PUT", "/api.xro/2.0/Contacts", { { "Contacts", Json::array({ { { "ContactID", " n1 " } } }) } },
                Json::parse(R"({"Contacts":[{"Name":"New Co","EmailAddress":"a@b.c"}]})"),
                Json::parse(R"({"id":"n1","name":"New Co","email":null})") },
            { "quickbooks", "POST", "/v3/company/r/customer",
                { { "Customer", { { "Id", "55" }, { "DisplayName", "New Co Ltd" }, { "PrimaryEmailAddr", { { "Address", "a@b.c" } } } } } },
                Json::parse(R"({"DisplayName":"New Co","PrimaryEmailAddr":{"Address":"a@b.c"}})"),
                Json::parse(R"({"id":"55","name":"New Co Ltd","email":"a@b.c"})") },
            { "freeagent", "POST", "/v2/contacts", { { "contact", { { "url", "https://fa/c/9" }, { "email", " a@b.c " } } } },
                Json::parse(R"({"contact":{"organisation_name":"New Co","email":"a@b.c"}})"),
                Json::parse(R"({"id":"https://fa/c/9","name":"New Co","email":"a@b.c"})") },
            { "zoho", "POST", "/books/v3/contacts", { { "code", 0 }, { "contact", { { "contact_id", "z9" }, { "contact_name", "New Co" } } } },
                Json::parse(R"({"contact_name":"New Co","contact_type":"customer","contact_persons":[{"email":"a@b.c","is_primary_contact":true}]})"),
                Json::parse(R"({"id":"z9","name":"New Co","email":null})") },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.provider);
            // QuickBooks puts the external id into its path, so r here has to match
            // /v3/company/r/customer in the table.
            broker(c.provider, { { "accessToken", "t" }, { "externalId", c.provider == "quickbooks" ? "r" : "org" } });
            service.script(c.method, c.path, 200, c.reply, 1);
            auto created = task("accounting_create_contact", { { "provider", c.provider }, { "name", "  New Co " }, { "email", " a@b.c " } });
            ASSERT_TRUE(created) << created.error();
            EXPECT_EQ(*created, c.created);
            auto sent = service.requests_to(c.method, c.path);
            ASSERT_EQ(sent.size(), 1U);
            EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>()), c.sent);
            service.reset();
        }
    }

    TEST_F(AccountingContacts, CreatingChecksTheConnectionThenTheNameThenTheReply)
    {
        // The name is empty as well, so getting the connection message shows that access is
        // checked before the name.
        broker("xero", { { "error", "not_connected" } }, 404, 1);
        EXPECT_EQ(task_error("accounting_create_contact", { { "provider", "xero" }, { "name", "" } }),
            "Xero isn't connected. Connect it under Settings › Invoicing › Accounting.");
        broker("zoho", { { "accessToken", "t" }, { "externalId", "org" } });
        EXPECT_EQ(task_error("accounting_create_contact", { { "provider", "zoho" }, { "name", "  " } }), "Give the contact a name first.");
        EXPECT_TRUE(service.requests_to("POST", "/books/v3/contacts").empty());

        // An email of spaces sends no email parts; a reply without a record fails.
        service.script("POST", "/books/v3/contacts", 200, { { "code", 0 } }, 1);
        EXPECT_EQ(task_error("accounting_create_contact", { { "provider", "zoho" }, { "name", "Co" }, { "email", "   " } }),
            "Zoho Books returned no contact id.");
        auto sent = service.requests_to("POST", "/books/v3/contacts");
        ASSERT_EQ(sent.size(), 1U);
        EXPECT_EQ(Json::parse(sent[0]["body"].get<std::string>()), Json::parse(R"({"contact_name":"Co","contact_type":"customer"})"));
    }

} // namespace
} // namespace tovelin::testing
