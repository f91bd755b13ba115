// Opening a cloud file from a private local copy: with the system's application, or in a tab of
// the workspace's window; and the types that must never be opened in place.
#include "files_fixture.h"

#include <gtest/gtest.h>

namespace tovelin::testing {
namespace {

    using Json = nlohmann::json;
    namespace fs = std::filesystem;

    class FilesOpen : public FilesFixture {
    protected:
        // Follows the XDG_CACHE_HOME that the fixture sets, so copies land in the test's temporary
        // folder and not in the user's cache.
        fs::path open_folder() const { return dir / "cache" / "com.tovelin.app" / "cfm-open"; }
    };

    // Nobody signs in here on purpose: a name that passes the guard then fails with "not signed
    // in", which shows where the command stopped.
    TEST_F(FilesOpen, UnsafeNamesAreRefusedBeforeAnythingIsFetchedEvenSignedOut)
    {
        struct Case {
            // Sent exactly as written. "lib.jar." and "run.sh  " check that a trailing dot or
            // spaces do not hide the ending, "setup.EXE" that case does not matter, and "command"
            // that a bare word is refused too.
            std::string name;
            bool unsafe;
        };
        // The guard judges the name as received and the local name it would be stored under.
        std::vector<Case> const cases {
            { "setup.EXE", true },    { "Tool.App", true },  { "lib.jar.", true },  { "run.sh  ", true }, { "command", true },
            { "COMMAND", true },      { "app.desktop", true }, { "x.AppImage", true }, { "report.PDF", false }, { "a.tar.gz", false },
            { "Makefile", false },    { "name.", false },
        };
        // Both commands must apply the same guard, giving 12 names times 2 commands. The tab
        // command also takes a workspace, so each pair brings its own extra arguments.
        for (auto const& [command, extra] : { std::pair { "cfm_open", Json::object() }, std::pair { "cfm_open_in_tab", Json { { "workspaceId", "w" } } } }) {
            for (auto const& c : cases) {
                SCOPED_TRACE(std::string(command) + " " + c.name);
                service.reset();
                auto args = extra;
                args["fileId"] = "f1";
                args["name"] = c.name;
                auto text = error(command, args);
                if (c.unsafe) {
                    // The message quotes the name as received, trailing dot or spaces included,
                    // not a tidied form.
                    EXPECT_EQ(text, "\"" + c.name
                                  + "\" looks like an executable or script - for safety it can't be opened in place. Use Download to save it, "
                                    "then run it yourself if you trust it.");
                } else {
                    EXPECT_EQ(text, "not signed in");
                }
                // Holds for both outcomes: neither a refused name nor a missing session may cause
                // a request.
                EXPECT_TRUE(service.requests().empty());
            }
        }
        EXPECT_TRUE(shell.opened_uris().empty());
        EXPECT_TRUE(tabs.opened.empty());
    }

    TEST_F(FilesOpen, ACopyOpensWithTheSystemAndTheSameNameReplacesTheEarlierCopy)
    {
        sign_in();
        auto top = root("w");
        auto first = upload_text("w", top, "report.pdf", "first");
        auto other = folder("w", top, "Other");
        // Same name, different cloud folder: the local folder is flat, so both files map to one
        // local path.
        auto second = upload_text("w", other, "report.pdf", "second");

        EXPECT_TRUE(ok("cfm_open", { { "fileId", first }, { "name", "report.pdf" } }).is_null());
        EXPECT_EQ(read_file(open_folder() / "report.pdf"), "first");
        EXPECT_TRUE(ok("cfm_open", { { "fileId", second }, { "name", "report.pdf" } }).is_null());
        // The content has to be read after each open, because both opens hand the system the same
        // address and that alone cannot tell the copies apart.
        EXPECT_EQ(read_file(open_folder() / "report.pdf"), "second");
        EXPECT_EQ(names_in(open_folder()), (std::vector<std::string> { "report.pdf" }));
        auto expected = "file://" + (open_folder() / "report.pdf").string();
        EXPECT_EQ(shell.opened_uris(), (std::vector<std::string> { expected, expected }));
    }

    TEST_F(FilesOpen, ACopyOpensInATabOfTheWorkspaceOrTheTabLayersRefusalComesBack)
    {
        sign_in();
        auto top = root("w");
        auto id = upload_text("w", top, "Q1 plan: ü.pdf", "%PDF-1.4");

        EXPECT_TRUE(ok("cfm_open_in_tab", { { "workspaceId", "w" }, { "fileId", id }, { "name", "Q1 plan: ü.pdf" } }).is_null());
        ASSERT_EQ(tabs.opened.size(), 1u);
        EXPECT_EQ(tabs.opened[0].first, "w");
        // The colon is replaced by a hyphen in the local name, while the space and the "ü" stay.
        EXPECT_EQ(tabs.opened[0].second, open_folder() / "Q1 plan- ü.pdf");
        EXPECT_EQ(read_file(tabs.opened[0].second), "%PDF-1.4");
        EXPECT_TRUE(shell.opened_uris().empty());

        tabs.refusal = "Open the Workspace first.";
        // The file is valid and opened a moment ago, so the error can only be the tab layer's own
        // text, passed on unchanged.
        EXPECT_EQ(error("cfm_open_in_tab", { { "workspaceId", "w" }, { "fileId", id }, { "name", "Q1 plan: ü.pdf" } }), "Open the Workspace first.");

        // A download that fails never reaches the tab layer.
        tabs.opened.clear();
        // The refusal is still set, yet the answer is "not_found": the download failed before the
        // tab layer was asked. The list was cleared because it also keeps refused copies.
        EXPECT_EQ(error("cfm_open_in_tab", { { "workspaceId", "w" }, { "fileId", "missing" }, { "name", "x.pdf" } }), "not_found");
        EXPECT_TRUE(tabs.opened.empty());
    }

    TEST_F(FilesOpen, PagesThatRunScriptsOpenOutsideButNeverInATab)
    {
        sign_in();
        auto top = root("w");
        // Upper case and a trailing space are included because neither may get a page into a tab.
        for (std::string name : { "invoice.html", "logo.SVG", "feed.xml", "page.htm " }) {
            SCOPED_TRACE(name);
            auto id = upload_text("w", top, name, "<script>alert(1)</script>");
            // Drops the upload's requests from the record so that the check below sees just the
            // tab command's. The uploaded file and the session must survive this, as cfm_open
            // still needs them.
            service.reset();
            EXPECT_EQ(error("cfm_open_in_tab", { { "workspaceId", "w" }, { "fileId", id }, { "name", name } }),
                      "\"" + name + "\" could run scripts inside the Workspace - for safety it can't be opened in a tab. Use Open outside instead.");
            EXPECT_TRUE(service.requests().empty());
            // The same file under the same name is accepted here, so the refusal above concerns
            // the tab and not the file.
            EXPECT_TRUE(ok("cfm_open", { { "fileId", id }, { "name", name } }).is_null());
        }
        EXPECT_TRUE(tabs.opened.empty());
        // Four names, one outside open each; the refused tab opens add nothing.
        EXPECT_EQ(shell.opened_uris().size(), 4u);
    }

} // namespace
} // namespace tovelin::testing
