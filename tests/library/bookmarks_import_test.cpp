#include "library/bookmarks_import.h"
#include "library_fixture.h"

#include <cstdlib>
#include <fstream>

namespace tovelin::testing {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A made-up home folder holding Chrome and Edge data folders in the documented layout: "Local
// State" with `profile.info_cache`, and one "Bookmarks" file per profile folder.
class BookmarkImport : public LibraryFixture {
protected:
    void SetUp() override
    {
        LibraryFixture::SetUp();
        for (auto const* name : { "HOME", "XDG_CONFIG_HOME" }) {
            if (char const* value = std::getenv(name))
                saved.emplace_back(name, std::string(value));
            else
                saved.emplace_back(name, std::nullopt);
        }
        ::setenv("HOME", (dir / "home").c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
        chrome = dir / "home" / ".config" / "google-chrome";
        edge = dir / "home" / ".config" / "microsoft-edge";
    }
    void TearDown() override
    {
        for (auto const& [name, value] : saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        LibraryFixture::TearDown();
    }

    static void write(fs::path const& path, std::string const& text)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    void local_state(fs::path const& base, json const& cache) { write(base / "Local State", json { { "profile", { { "info_cache", cache } } } }.dump()); }
    static json url(std::string const& name, std::string const& address) { return { { "type", "url" }, { "name", name }, { "url", address } }; }
    static json folder(std::string const& name, json children) { return { { "type", "folder" }, { "name", name }, { "children", std::move(children) } }; }
    static json roots(json bar, json other, json synced = json::array())
    {
        return { { "roots", { { "bookmark_bar", folder("Bookmarks bar", std::move(bar)) }, { "other", folder("Other", std::move(other)) },
                                { "synced", folder("Mobile", std::move(synced)) } } } };
    }
    Answer import(std::string const& browser, std::string const& profile)
    {
        return call("import_browser_bookmarks", { { "workspaceId", "ws1" }, { "browser", browser }, { "dir", profile } });
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
    fs::path chrome;
    fs::path edge;
};

TEST_F(BookmarkImport, TheBasesComeFromTheConfigFolder)
{
    auto bases = [](std::map<std::string, std::string> env) {
        std::vector<std::string> found;
        for (auto const& [key, path] : library::bookmarks_import::chromium_bases([&](char const* name) -> std::optional<std::string> {
                 auto hit = env.find(name);
                 return hit == env.end() ? std::nullopt : std::optional(hit->second);
             }))
            found.push_back(key + " " + path.string());
        return found;
    };
    EXPECT_TRUE(bases({}).empty());
    EXPECT_EQ(bases({ { "HOME", "/h" } }), (std::vector<std::string> { "chrome /h/.config/google-chrome", "edge /h/.config/microsoft-edge" }));
    EXPECT_EQ(bases({ { "HOME", "/h" }, { "XDG_CONFIG_HOME", "/x" } }),
        (std::vector<std::string> { "chrome /x/google-chrome", "edge /x/microsoft-edge" }));
    // A relative XDG_CONFIG_HOME is ignored, as the base-directory rules say.
    EXPECT_EQ(bases({ { "HOME", "/h" }, { "XDG_CONFIG_HOME", "rel" } }).front(), "chrome /h/.config/google-chrome");
}

TEST_F(BookmarkImport, ProfilesWithBookmarksAreListedByNamePerBrowser)
{
    EXPECT_EQ(ok("list_browser_profiles", json::object()), json::array());
    local_state(chrome, { { "Profile 2", { { "name", "work" } } }, { "Default", { { "name", "Alpha" } } }, { "Profile 3", { { "name", "beta" } } },
                            { "Profile 4", { { "name", 7 } } }, { "No Bookmarks", { { "name", "Ghost" } } } });
    for (auto const* profile : { "Profile 2", "Default", "Profile 3", "Profile 4" })
        write(chrome / profile / "Bookmarks", "{}");
    fs::create_directories(chrome / "No Bookmarks");
    local_state(edge, { { "Default", { { "name", "Edgy" } } } });
    write(edge / "Default" / "Bookmarks", "{}");
    write(dir / "home" / ".config" / "other" / "Local State", "not json");

    std::vector<std::string> listed;
    for (auto const& profile : ok("list_browser_profiles", json::object()))
        listed.push_back(profile["browser"].get<std::string>() + "/" + profile["dir"].get<std::string>() + "/" + profile["name"].get<std::string>());
    EXPECT_EQ(listed, (std::vector<std::string> { "chrome/Default/Alpha", "chrome/Profile 3/beta", "chrome/Profile 4/Profile 4",
                          "chrome/Profile 2/work", "edge/Default/Edgy" }));

    // A broken "Local State" only hides that browser.
    write(chrome / "Local State", "{\"profile\": [");
    EXPECT_EQ(ok("list_browser_profiles", json::object()).size(), 1u);
}

TEST_F(BookmarkImport, AnEmptyWorkspaceTakesTheTreeWithoutAContainer)
{
    local_state(chrome, { { "Default", { { "name", "Work" } } } });
    write(chrome / "Default" / "Bookmarks",
        roots(json { url("News", "https://news.test/"), url("", "http://plain.test/"), folder("", json::array()) },
            json { folder("Refs", json { url("Spec", "https://spec.test/") }) }, json { url("Phone", "https://phone.test/") })
            .dump());
    auto mark = event_mark();
    auto answer = import("chrome", "Default");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json(), (json { { "folders", 2 }, { "bookmarks", 4 } }));
    EXPECT_EQ(rows("SELECT parent_id, title, position FROM bookmarks WHERE parent_id IN ('bar', 'other') ORDER BY parent_id, position"),
        (std::vector<std::string> { "bar|News|0", "bar|http://plain.test/|1", "other|Phone|1" }));
    EXPECT_EQ(rows("SELECT parent_id, title, position FROM bookmark_folders ORDER BY parent_id, position"),
        (std::vector<std::string> { "bar|Folder|2", "other|Refs|0" }));
    EXPECT_EQ(text("SELECT b.title FROM bookmarks b JOIN bookmark_folders f ON b.parent_id = f.id WHERE f.title = 'Refs'"), "Spec");
    EXPECT_EQ(events_since(mark), (std::vector<std::string> { "bookmarks-changed-ws1" }));
}

TEST_F(BookmarkImport, AWorkspaceWithBookmarksGetsADatedContainerAndUnsafeAddressesLeaveGaps)
{
    // 15 December 2026, midday UTC: the same local date in every zone within twelve hours.
    clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1797336000)));
    exec("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) VALUES "
         "('mine', 'local', 'ws1', 'https://mine.test/', 'Mine', 'bar', 0, 0), ('filed', 'local', 'ws1', 'https://f.test/', 'F', 'other', 4, 0)");
    local_state(chrome, { { "Default", { { "name", "Work" } } } });
    write(chrome / "Default" / "Bookmarks",
        roots(json { url("Script", "javascript:alert(1)"), url("Local", "file:///etc/passwd"), url("Caps", "HTTPS://caps.test/"),
                  url("Inner", "chrome://settings"), url("<b>Kept</b>", "https://kept.test/") },
            json { url("Other", "https://other.test/") })
            .dump());
    auto answer = import("chrome", "Default");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json(), (json { { "folders", 1 }, { "bookmarks", 2 } }));
    EXPECT_EQ(rows("SELECT title, position FROM bookmarks WHERE parent_id = 'bar' ORDER BY position"),
        (std::vector<std::string> { "Mine|0", "<b>Kept</b>|5" }));
    EXPECT_EQ(rows("SELECT title, position FROM bookmark_folders WHERE parent_id = 'other'"),
        (std::vector<std::string> { "Imported from Chrome \u00b7 Work (15 Dec 2026)|5" }));
    EXPECT_EQ(text("SELECT b.title FROM bookmarks b JOIN bookmark_folders f ON b.parent_id = f.id"), "Other");
}

// Control characters after the scheme never reach a stored address: tabs and line breaks are
// dropped and blanks at the ends cut (as a browser reads the address), anything else skips it.
TEST_F(BookmarkImport, ControlCharactersInAnAddressAreCleanedOrTheAddressSkipped)
{
    local_state(chrome, { { "Default", { { "name", "Work" } } } });
    write(chrome / "Default" / "Bookmarks",
        roots(json { url("Tab", "https://tab.test/a\tb\n"), url("Bell", "https://bell.test/\x07x"), url("Nul", std::string("http://nul.test/\0x", 18)),
                  url("Escape", "https://esc.test/\x1b[2J"), url("Delete", "https://del.test/\x7fx"), url("Blank", "https://blank.test/a b") },
            json::array())
            .dump());
    auto answer = import("chrome", "Default");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json(), (json { { "folders", 0 }, { "bookmarks", 2 } }));
    EXPECT_EQ(rows("SELECT title, url FROM bookmarks ORDER BY position"),
        (std::vector<std::string> { "Tab|https://tab.test/ab", "Blank|https://blank.test/a%20b" }));
}

TEST_F(BookmarkImport, BadFilesAreRefusedWithNothingWritten)
{
    local_state(chrome, { { "Default", { { "name", "Work" } } } });
    std::string deep;
    for (int i = 0; i < 200; ++i)
        deep += "{\"children\":[";
    for (int i = 0; i < 200; ++i)
        deep += "]}";
    write(chrome / "Deep" / "Bookmarks", "{\"roots\":{\"other\":" + deep + "}}");
    write(chrome / "Truncated" / "Bookmarks", roots(json { url("A", "https://a.test/") }, json::array()).dump().substr(0, 40));
    write(chrome / "NoRoots" / "Bookmarks", "{\"version\":1}");
    write(chrome / "Binary" / "Bookmarks", std::string("\xff\xfe\x00\x01", 4));

    struct Case {
        char const* browser;
        char const* dir;
        char const* starts;
    } const cases[] = {
        { "firefox", "Default", "unknown browser" },
        { "chrome", "Missing", "read bookmarks: " },
        { "chrome", "Deep", "parse bookmarks: " },
        { "chrome", "Truncated", "parse bookmarks: " },
        { "chrome", "Binary", "parse bookmarks: " },
        { "chrome", "NoRoots", "no roots" },
        { "chrome", "../../../../etc", "read bookmarks: " },
        { "chrome", "/etc", "read bookmarks: " },
        { "chrome", "..", "read bookmarks: " },
        { "edge", "Default", "read bookmarks: " },
    };
    auto mark = event_mark();
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.browser) + " " + c.dir);
        auto answer = import(c.browser, c.dir);
        EXPECT_FALSE(answer.ok);
        EXPECT_TRUE(answer.text.starts_with(c.starts)) << answer.text;
    }
    EXPECT_EQ(text("SELECT (SELECT COUNT(*) FROM bookmarks) + (SELECT COUNT(*) FROM bookmark_folders)"), "0");
    EXPECT_TRUE(events_since(mark).empty());
}

TEST_F(BookmarkImport, AFailureHalfWayKeepsNothing)
{
    exec("CREATE TRIGGER refuse BEFORE INSERT ON bookmarks WHEN NEW.url = 'https://bad.test/' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    local_state(chrome, json::object());
    write(chrome / "Default" / "Bookmarks", roots(json { url("A", "https://a.test/"), folder("F", json::array()) }, json { url("B", "https://bad.test/") }).dump());
    auto answer = import("chrome", "Default");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "refused by test");
    EXPECT_EQ(text("SELECT (SELECT COUNT(*) FROM bookmarks) + (SELECT COUNT(*) FROM bookmark_folders)"), "0");
}

TEST_F(BookmarkImport, ALargeFileImportsWhole)
{
    json bar = json::array();
    for (int i = 0; i < 100000; ++i)
        bar.push_back(url("n" + std::to_string(i), "https://site.test/" + std::to_string(i)));
    write(chrome / "Default" / "Bookmarks", roots(bar, json::array()).dump());
    auto answer = import("chrome", "Default");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json()["bookmarks"], 100000);
    EXPECT_EQ(text("SELECT MAX(position) FROM bookmarks"), "99999");
}

} // namespace
} // namespace tovelin::testing
