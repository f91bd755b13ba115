#include "library/bookmarks_import.h"
#include "library_fixture.h"

#include <fmt/format.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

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
        // A file of 100,000 takes many seconds on a loaded machine.
        return call("import_browser_bookmarks", { { "workspaceId", "ws1" }, { "browser", browser }, { "dir", profile } }, std::chrono::seconds(120));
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

// The nesting limit counts objects and arrays, 128 levels from the document's own: folders
// nested 62 deep reach level 127 and import, one more is refused. Brackets inside a text are text.
TEST_F(BookmarkImport, TheNestingLimitCountsLevelsNotBracketsInTexts)
{
    local_state(chrome, json::object());
    auto nested = [](int folders) {
        json inner = json::array();
        for (int i = 0; i < folders; ++i)
            inner = json::array({ folder("f" + std::to_string(i), std::move(inner)) });
        return inner;
    };
    auto brackets = std::string(300, '[') + "\" \\ {" + std::string(300, '{');
    write(chrome / "Deepest" / "Bookmarks", roots(json::array(), nested(62)).dump());
    write(chrome / "TooDeep" / "Bookmarks", roots(json::array(), nested(63)).dump());
    write(chrome / "Brackets" / "Bookmarks", roots(json { url(brackets, "https://b.test/") }, json::array()).dump());

    auto deepest = import("chrome", "Deepest");
    ASSERT_TRUE(deepest.ok) << deepest.text;
    EXPECT_EQ(deepest.json()["folders"], 62);
    auto too_deep = import("chrome", "TooDeep");
    EXPECT_FALSE(too_deep.ok);
    EXPECT_EQ(too_deep.text, "parse bookmarks: nesting deeper than 128 levels");
    auto texts = import("chrome", "Brackets");
    ASSERT_TRUE(texts.ok) << texts.text;
    EXPECT_EQ(text("SELECT title FROM bookmarks WHERE url = 'https://b.test/'"), brackets);
}

TEST_F(BookmarkImport, AFailureInTheFirstSliceKeepsNothing)
{
    exec("CREATE TRIGGER refuse BEFORE INSERT ON bookmarks WHEN NEW.url = 'https://bad.test/' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    local_state(chrome, json::object());
    write(chrome / "Default" / "Bookmarks", roots(json { url("A", "https://a.test/"), folder("F", json::array()) }, json { url("B", "https://bad.test/") }).dump());
    auto mark = event_mark();
    auto answer = import("chrome", "Default");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "refused by test");
    EXPECT_EQ(text("SELECT (SELECT COUNT(*) FROM bookmarks) + (SELECT COUNT(*) FROM bookmark_folders)"), "0");
    EXPECT_TRUE(events_since(mark).empty());
}

// A slice that fails takes back only its own rows: the slices before it were committed (and may
// be synced or edited by then), so they stay, and the answer is a failure that says so.
TEST_F(BookmarkImport, AFailureInALaterSliceKeepsTheSlicesBeforeAndAnswersAFailure)
{
    exec("CREATE TRIGGER refuse BEFORE INSERT ON bookmarks WHEN NEW.url = 'https://bad.test/' BEGIN SELECT RAISE(ABORT, 'refused by test'); END;");
    local_state(chrome, json::object());
    auto const slice = static_cast<int>(library::bookmarks_import::IMPORT_SLICE_ROWS);
    json bar = json::array();
    for (int i = 0; i < 4 * slice; ++i)
        bar.push_back(i == 2 * slice + 10 ? url("Bad", "https://bad.test/") : url("n" + std::to_string(i), "https://site.test/" + std::to_string(i)));
    write(chrome / "Default" / "Bookmarks", roots(bar, json::array()).dump());
    auto mark = event_mark();
    auto answer = import("chrome", "Default");
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("refused by test")) << answer.text;
    EXPECT_NE(answer.text.find(fmt::format("0 folders and {} bookmarks", 2 * slice)), std::string::npos) << answer.text;
    // The first two slices whole, in order, and nothing of the third.
    EXPECT_EQ(text("SELECT COUNT(*) FROM bookmarks"), std::to_string(2 * slice));
    EXPECT_EQ(text("SELECT COUNT(*) FROM bookmarks WHERE title = 'n' || position AND url = 'https://site.test/' || position"), std::to_string(2 * slice));
    EXPECT_EQ(text("SELECT children FROM bookmark_children WHERE workspace_id = 'ws1' AND parent = 'bar'"), std::to_string(2 * slice));
    // What was kept is shown.
    EXPECT_EQ(events_since(mark), (std::vector<std::string> { "bookmarks-changed-ws1" }));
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

// The tree as stored, one line per row in walk order: the folder path, the title, the address of a
// bookmark and its position, so two imports compare whole.
std::vector<std::string> stored_tree(std::function<std::vector<std::string>(std::string const&)> const& rows)
{
    std::vector<std::string> lines;
    std::function<void(std::string const&, std::string const&)> walk = [&](std::string const& parent, std::string const& path) {
        for (auto const& line : rows("SELECT kind, id, title, url, position FROM (SELECT 'folder' AS kind, id, title, '' AS url, position FROM bookmark_folders "
                                     "WHERE parent_id = '" + parent + "' UNION ALL SELECT 'url', id, title, url, position FROM bookmarks WHERE parent_id = '"
                + parent + "') ORDER BY position")) {
            auto cut = [](std::string const& text, std::size_t& at) {
                auto bar = text.find('|', at);
                auto piece = text.substr(at, bar - at);
                at = bar == std::string::npos ? text.size() : bar + 1;
                return piece;
            };
            std::size_t at = 0;
            auto kind = cut(line, at);
            auto id = cut(line, at);
            auto rest = line.substr(at);
            lines.push_back(path + "|" + kind + "|" + rest);
            if (kind == "folder")
                walk(id, path + "/" + rest.substr(0, rest.find('|')));
        }
    };
    for (auto const* root : { "bar", "other" })
        walk(root, root);
    return lines;
}

// Titles in any script, folders four deep, the same address twice (both are kept, as a browser
// keeps them), skipped addresses keeping their slots, and lists that run across slice ends, into a
// workspace that already has bookmarks so the dated container is made between the bar and the
// other roots.
TEST_F(BookmarkImport, ATreeLongerThanASliceIsStoredAsTheFileHasIt)
{
    clock.set_wall(std::chrono::system_clock::time_point(std::chrono::seconds(1797336000)));
    exec("INSERT INTO bookmarks (id, user_id, workspace_id, url, title, parent_id, position, created_at) VALUES "
         "('mine', 'local', 'ws1', 'https://mine.test/', 'Mine', 'bar', 0, 0), ('filed', 'local', 'ws1', 'https://f.test/', 'F', 'other', 4, 0)");
    local_state(chrome, { { "Default", { { "name", "Работа" } } } });
    auto const slice = static_cast<int>(library::bookmarks_import::IMPORT_SLICE_ROWS);
    json many = json::array();
    for (int i = 0; i < slice + slice / 2; ++i)
        many.push_back(url("ページ " + std::to_string(i), "https://many.test/" + std::to_string(i % 7)));
    json deep = folder("שורש", json { folder("Ebene 2", json { folder("레벨 3", json { url("🦉 Eule", "https://owl.test/"), url("🦉 Eule", "https://owl.test/") }) }) });
    write(chrome / "Default" / "Bookmarks",
        roots(json { url("Ünïcödé — 标题", "https://u.test/"), folder("Many", many), url("Skip", "javascript:void(0)"), deep, url("", "https://untitled.test/") },
            json { folder("Αρχεία", json { url("Ελληνικά", "https://gr.test/") }), url("Дубль", "https://u.test/") },
            json { url("📱", "https://phone.test/") })
            .dump());
    auto answer = import("chrome", "Default");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json(), (json { { "folders", 6 }, { "bookmarks", slice + slice / 2 + 7 } }));

    std::vector<std::string> expected { "bar|url|Mine|https://mine.test/|0", "bar|url|Ünïcödé — 标题|https://u.test/|1", "bar|folder|Many||2" };
    for (int i = 0; i < slice + slice / 2; ++i)
        expected.push_back("bar/Many|url|ページ " + std::to_string(i) + "|https://many.test/" + std::to_string(i % 7) + "|" + std::to_string(i));
    auto const container = std::string("Imported from Chrome \u00b7 Работа (15 Dec 2026)");
    for (auto const& line : std::vector<std::string> { "bar|folder|שורש||4", "bar/שורש|folder|Ebene 2||0", "bar/שורש/Ebene 2|folder|레벨 3||0",
             "bar/שורש/Ebene 2/레벨 3|url|🦉 Eule|https://owl.test/|0", "bar/שורש/Ebene 2/레벨 3|url|🦉 Eule|https://owl.test/|1",
             "bar|url|https://untitled.test/|https://untitled.test/|5", "other|url|F|https://f.test/|4", "other|folder|" + container + "||5",
             "other/" + container + "|folder|Αρχεία||0", "other/" + container + "/Αρχεία|url|Ελληνικά|https://gr.test/|0",
             "other/" + container + "|url|Дубль|https://u.test/|1", "other/" + container + "|url|📱|https://phone.test/|2" })
        expected.push_back(line);
    EXPECT_EQ(stored_tree([&](std::string const& sql) { return rows(sql); }), expected);
    // The kept counts agree with the rows.
    EXPECT_EQ(rows("SELECT parent, children FROM bookmark_children WHERE workspace_id = 'ws1' EXCEPT SELECT parent, COUNT(*) FROM ("
                   "SELECT parent_id AS parent FROM bookmarks WHERE workspace_id = 'ws1' UNION ALL SELECT parent_id FROM bookmark_folders WHERE workspace_id = 'ws1') "
                   "GROUP BY parent"),
        std::vector<std::string> {});
    EXPECT_EQ(text("SELECT COUNT(*) FROM bookmark_children WHERE workspace_id = 'ws1'"), "8");
}

// A bookmark the test's file names "pause here" stops the import inside its slice, holding the
// lock, until another thread waits for the lock; its parent's id is kept for the test. So a test
// can act as a screen's command at a known point of the import.
struct Pause {
    static inline std::atomic<TrackedDb*> db { nullptr };
    static inline std::atomic<bool> reached { false };
    static inline std::mutex mutex;
    static inline std::string parent;

    static std::string hold(std::string_view parent_id)
    {
        {
            std::lock_guard lock(mutex);
            parent = std::string(parent_id);
        }
        reached = true;
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (db.load()->waiting() == 0 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return std::string(parent_id);
    }
    static std::string parent_id()
    {
        std::lock_guard lock(mutex);
        return parent;
    }
};

class SlicedImport : public BookmarkImport {
protected:
    void SetUp() override
    {
        BookmarkImport::SetUp();
        Pause::db = &state().db;
        Pause::reached = false;
        {
            auto guard = state().db.lock_or_error();
            ASSERT_TRUE(guard);
            ASSERT_TRUE((*guard)->define_text_function("test_pause", &Pause::hold));
        }
        exec("CREATE TRIGGER pause AFTER INSERT ON bookmarks WHEN NEW.title = 'pause here' BEGIN SELECT test_pause(NEW.parent_id); END;");
        local_state(chrome, json::object());
    }
    void TearDown() override
    {
        BookmarkImport::TearDown();
        Pause::db = nullptr;
    }

    // A file of `size` bookmarks, the one at `pause_at` the pausing one, in a folder "Big" on the
    // bar or on the bar itself.
    void write_big(int size, int pause_at, bool in_folder = true)
    {
        json big = json::array();
        for (int i = 0; i < size; ++i)
            big.push_back(url(i == pause_at ? "pause here" : "n" + std::to_string(i), "https://site.test/" + std::to_string(i)));
        write(chrome / "Default" / "Bookmarks", roots(in_folder ? json { folder("Big", big) } : big, json::array()).dump());
    }

    // Starts the import and waits (with a deadline) for it to reach the pausing bookmark.
    std::shared_ptr<std::optional<Answer>> start_import()
    {
        auto answer = std::make_shared<std::optional<Answer>>();
        shell.invoke("main", "import_browser_bookmarks", json { { "workspaceId", "ws1" }, { "browser", "chrome" }, { "dir", "Default" } }.dump(),
            [answer](bool ok, std::string text) { *answer = Answer { ok, std::move(text) }; });
        EXPECT_TRUE(shell.run_until([] { return Pause::reached.load(); }, std::chrono::seconds(10)));
        return answer;
    }

    Answer finish(std::shared_ptr<std::optional<Answer>> const& answer)
    {
        EXPECT_TRUE(shell.run_until([&] { return answer->has_value(); }, std::chrono::seconds(20)));
        shell.run_until_idle();
        return answer->value_or(Answer { false, "no answer" });
    }
};

TEST_F(SlicedImport, AnotherCommandIsAnsweredBetweenSlices)
{
    auto const slice = static_cast<int>(library::bookmarks_import::IMPORT_SLICE_ROWS);
    // Many slices after the pause: each one's end lets the waiting command in.
    auto const total = 12 * slice;
    write_big(total, 2 * slice + 50, false);
    auto import = start_import();
    // The bar screen's read while the import is in its third slice: it waits for that slice (or,
    // on a slow machine, a few more) and sees whole slices, not the whole import.
    auto other = call("list_bookmarks", { { "workspaceId", "ws1" } });
    ASSERT_TRUE(other.ok) << other.text;
    EXPECT_FALSE(import->has_value()) << "the import had already answered";
    auto seen = static_cast<int>(other.json().size());
    EXPECT_GT(seen, 2 * slice + 50);
    EXPECT_LT(seen, total);
    EXPECT_EQ(seen % slice, 0) << seen;

    auto answer = finish(import);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json(), (json { { "folders", 0 }, { "bookmarks", total } }));
    EXPECT_EQ(text("SELECT COUNT(*) FROM bookmarks WHERE position = CAST(substr(url, 19) AS INTEGER)"), std::to_string(total));
}

TEST_F(SlicedImport, ASecondImportWhileOneRunsIsRefused)
{
    write_big(3 * library::bookmarks_import::IMPORT_SLICE_ROWS, 10);
    auto first = start_import();
    auto second = call("import_browser_bookmarks", { { "workspaceId", "ws1" }, { "browser", "chrome" }, { "dir", "Default" } });
    EXPECT_FALSE(second.ok);
    EXPECT_TRUE(second.text.starts_with("another import of bookmarks is still running")) << second.text;
    // Let the first go on (the lock taken by this thread), then it finishes alone.
    EXPECT_EQ(text("SELECT 1"), "1");
    auto answer = finish(first);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(text("SELECT COUNT(*) FROM bookmark_folders"), "1");
    EXPECT_EQ(text("SELECT COUNT(*) FROM bookmarks"), std::to_string(3 * library::bookmarks_import::IMPORT_SLICE_ROWS));
    // Once it is done another may run (without the pause): it finds the bookmarks and files its
    // own in a container.
    exec("DROP TRIGGER pause");
    auto again = call("import_browser_bookmarks", { { "workspaceId", "ws1" }, { "browser", "chrome" }, { "dir", "Default" } });
    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(text("SELECT COUNT(*) FROM bookmark_folders WHERE title LIKE 'Imported from Chrome%'"), "1");
}

// A folder the import made and the person deleted between two slices stays deleted: the rows it
// would have held are not written into a folder that is gone.
TEST_F(SlicedImport, AFolderDeletedBetweenSlicesIsNotFilledAgain)
{
    auto const slice = static_cast<int>(library::bookmarks_import::IMPORT_SLICE_ROWS);
    write_big(8 * slice, slice + 10);
    auto import = start_import();
    auto big = Pause::parent_id();
    ASSERT_FALSE(big.empty());
    auto deleted = call("delete_folder", { { "workspaceId", "ws1" }, { "id", big } });
    ASSERT_TRUE(deleted.ok) << deleted.text;
    auto answer = finish(import);
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(text("SELECT (SELECT COUNT(*) FROM bookmarks) + (SELECT COUNT(*) FROM bookmark_folders)"), "0");
    EXPECT_EQ(text("SELECT COUNT(*) FROM bookmark_children WHERE workspace_id = 'ws1'"), "0");
    // The answer counts what was written, the folder's slices before the delete included: the
    // folder and its first bookmarks in the first slice, whole slices of bookmarks after, up to
    // the one the delete came after (the second, or on a slow machine a later one).
    EXPECT_EQ(answer.json()["folders"], 1);
    auto bookmarks = answer.json()["bookmarks"].get<int>();
    EXPECT_GE(bookmarks, 2 * slice - 1);
    EXPECT_LT(bookmarks, 8 * slice);
    EXPECT_EQ((bookmarks + 1) % slice, 0) << bookmarks;
}

// A workspace removed between two slices gets no rows after its removal.
TEST_F(SlicedImport, AWorkspaceRemovedBetweenSlicesStopsTheImport)
{
    exec("CREATE TABLE IF NOT EXISTS workspaces (id TEXT PRIMARY KEY, name TEXT NOT NULL); INSERT INTO workspaces (id, name) VALUES ('ws1', 'One')");
    write_big(8 * library::bookmarks_import::IMPORT_SLICE_ROWS, 10);
    auto import = start_import();
    // As the permanent delete does, in one transaction under the lock.
    exec("BEGIN; DELETE FROM bookmarks WHERE workspace_id = 'ws1'; DELETE FROM bookmark_folders WHERE workspace_id = 'ws1'; "
         "DELETE FROM workspaces WHERE id = 'ws1'; COMMIT;");
    auto answer = finish(import);
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(answer.text.starts_with("the workspace was removed during the import")) << answer.text;
    EXPECT_EQ(text("SELECT (SELECT COUNT(*) FROM bookmarks) + (SELECT COUNT(*) FROM bookmark_folders)"), "0");
}

} // namespace
} // namespace tovelin::testing
