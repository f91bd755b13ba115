/*
 * One test seeds a file store over HTTP, then drives the files page by running scripts in it and
 * checks what follows. Each step is judged where its effect shows: in the page's text, in the
 * count of commands the page has called, in the store itself, or in the application's tabs table.
 * The store must be filled before the window runs, since the first listing is expected to hold the
 * seeded files. Steps build on each other, so their order matters: the restored folder counts in
 * the later selection, and the drop comes after it. Failures inside the window are gathered as
 * text and asserted once after the run.
 */
#include "support/workspace_window.h"

#include "files/files.h"
#include "files/files_module.h"
#include "startup/file_tabs.h"
#include "sync/sync_fixture.h"
#include "sync/sync_session.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>

// The files screen in a real workspace window: it lists the workspace's root from the stand-in,
// its Trash section shows a deleted folder that Restore brings back, the grid view and Ctrl+A work
// on the engine, a file dropped onto the screen is stored, the viewer shows a JSON file above the
// screen and takes its keys, and a PDF opened from the viewer lands in a new tab of the window as a
// private local copy.
namespace {

using namespace tovelin;
using nlohmann::json;
using tovelin::testing::WorkspaceWindow;

// A session of a new account at the stand-in, made through its own flows.
std::string sign_up(tovelin::testing::StandIn& service)
{
    // The address and password must match the ones posted below; the address also goes into the
    // session data the test gives the application.
    service.create_verified_account("files-gtk@example.com", "correct horse battery");
    auto client = service.admin();
    // Login takes two requests: the first opens a flow, and its id must go in the query of the
    // second, which carries the password.
    auto flow = json::parse(client.Get("/self-service/login/api")->body)["id"].get<std::string>();
    auto login = client.Post(("/self-service/login?flow=" + flow).c_str(),
        json { { "method", "password" }, { "identifier", "files-gtk@example.com" }, { "password", "correct horse battery" } }.dump(), "application/json");
    // An empty token stands for a failed login, which the caller asserts on before using it.
    if (!login || login->status != 200)
        return {};
    return json::parse(login->body)["session_token"].get<std::string>();
}

// One request to the stand-in's file store with the session; the parsed answer or null.
json api(tovelin::testing::StandIn& service, std::string const& token, std::string const& method, std::string const& path, json const& body = nullptr)
{
    auto client = service.admin();
    httplib::Headers headers { { "X-Session-Token", token } };
    // A null body is sent as empty text, not as the word "null"; only POST uses it.
    auto text = body.is_null() ? std::string() : body.dump();
    // Any method other than POST and DELETE is sent as GET.
    auto answer = method == "POST" ? client.Post(path, headers, text, "application/json")
        : method == "DELETE"       ? client.Delete(path, headers)
                                   : client.Get(path, headers);
    // Integer division accepts the whole 2xx range: 201 / 100 is 2, 302 / 100 is 3. Parsing
    // without exceptions turns an unreadable body into a discarded value, which is not an object
    // either, so is_object() catches both kinds of failure.
    return answer && answer->status / 100 == 2 ? json::parse(answer->body, nullptr, false) : json();
}

// Runs `script` in the files page: a click on the button whose text is `text` inside `scope`.
std::string click(std::string const& scope, std::string const& text)
{
    // Both arguments are pasted unescaped into single-quoted script strings, so neither may hold a
    // single quote. The text must match the whole trimmed label, and only the first match is
    // clicked; the script answers false when there is none.
    return "(function(){ var b = Array.from(document.querySelectorAll('" + scope + " button')).find(function(x){ return x.textContent.trim() === '"
        + text + "'; }); if (b) b.click(); return !!b; })()";
}

TEST(FilesGtk, TrashRestoreAndAPdfInATabInARealWindow)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    // Declared before the window so that it is destroyed after it and can answer requests for the
    // whole run.
    tovelin::testing::StandIn service;
    ::setenv(sync::API_BASE_ENV, service.base().c_str(), 1);
    // The process id keeps runs at the same time out of each other's cache; the directory is
    // removed at the end.
    auto cache = std::filesystem::path(::testing::TempDir()) / ("files-gtk-cache-" + std::to_string(getpid()));
    ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    auto token = sign_up(service);
    ASSERT_FALSE(token.empty());
    // This folder's id is the parent of everything seeded below, and the listing after the drop is
    // read from it.
    auto root = api(service, token, "POST", "/v1/cfm/folders/ensure-root", { { "workspaceId", "a" }, { "name", "Acme" } })["folder"]["id"].get<std::string>();
    // An upload has two steps: this request registers the name and size and answers with an upload
    // address, then a PUT sends the bytes. The size 8 is the length of "%PDF-1.4".
    auto made = api(service, token, "POST", "/v1/cfm/files",
        { { "contentType", "application/pdf" }, { "folderId", root }, { "name", "Report.pdf" }, { "size", 8 }, { "workspaceId", "a" } });
    ASSERT_TRUE(made.is_object());
    // The upload address starts with the service's base, which is cut off because the client
    // already holds the host and needs only the path.
    auto put = service.admin().Put(made["uploadUrl"].get<std::string>().substr(service.base().size()), "%PDF-1.4", "application/octet-stream");
    ASSERT_TRUE(put && put->status == 200);
    // 28 counts UTF-8 bytes: the text has 27 characters, but the "ë" takes two bytes. The viewer's
    // bar is checked for the same number later.
    auto data = api(service, token, "POST", "/v1/cfm/files",
        { { "contentType", "application/json" }, { "folderId", root }, { "name", "data.json" }, { "size", 28 }, { "workspaceId", "a" } });
    ASSERT_TRUE(data.is_object());
    auto put_data = service.admin().Put(data["uploadUrl"].get<std::string>().substr(service.base().size()), "{\"sums\":[1,2],\"name\":\"Zo\u00eb\"}", "application/octet-stream");
    ASSERT_TRUE(put_data && put_data->status == 200);
    // Created and deleted before the window opens, so the folder is missing from the first root
    // listing and waiting in the Trash.
    auto old = api(service, token, "POST", "/v1/cfm/folders", { { "workspaceId", "a" }, { "parentId", root }, { "name", "Old plans" } })["folder"]["id"];
    api(service, token, "DELETE", "/v1/cfm/folders/" + old.get<std::string>());

    WorkspaceWindow window("files", { {}, [](auto& registry) { files::register_module(registry); } });
    ASSERT_TRUE(window.prepare("files_tab", "tovelin://files"));
    // Steps append here and carry on, so one run can report several failures; only a missing first
    // listing ends the exercise early.
    std::string problems;
    // Each step is written as it starts, so a run cut off by the test timeout shows where it stood.
    auto step = [](char const* what) { std::fprintf(stderr, "files-gtk step: %s\n", what); };
    auto exercise = [&](WorkspaceWindow& w) {
        step("waiting for the first listing");
        auto const& label = w.tab_label();
        if (!tovelin::testing::spin_until([&] { return w.called(label, "cfm_list"); }, std::chrono::seconds(30))) {
            // Lists every command recorded so far with its sender, to show how far the page got
            // before the wait ran out.
            for (auto const& [from, command] : w.calls)
                problems += from + " " + command + "\n";
            problems += "the files page never listed\n";
            return;
        }
        std::chrono::seconds const limit { 20 };
        // A missing or non-text answer becomes a marker that none of the searched names match, so
        // the check fails and the marker appears in the report.
        auto page_text = [&](std::string const& ready) {
            auto answer = w.ask(label, ready, "document.body.innerText", limit);
            return answer && answer->is_string() ? answer->get<std::string>() : std::string("<no answer>");
        };
        step("reading the root listing");
        // Waiting for Report.pdf first gives the second check its meaning: a page still empty
        // would also lack "Old plans".
        auto listed = page_text("document.body.innerText.indexOf('Report.pdf') >= 0");
        if (listed.find("Report.pdf") == std::string::npos || listed.find("Old plans") != std::string::npos)
            problems += "root listing: " + listed + "\n";

        step("opening the trash");
        (void)w.ask(label, "true", click("nav[aria-label=Sections]", "Trash"), limit);
        auto trash = page_text("document.body.innerText.indexOf('Old plans') >= 0");
        if (trash.find("Old plans") == std::string::npos || trash.find("Delete forever") == std::string::npos)
            problems += "trash: " + trash + "\n";
        step("restoring");
        (void)w.ask(label, "true", click("[role=list][aria-label=Files]", "Restore"), limit);
        // The command count shows that the click reached the application; the page text in the
        // next step shows that the folder came back.
        if (!tovelin::testing::spin_until([&] { return w.count(label, "cfm_restore_folder") == 1; }))
            problems += "no restore\n";
        step("back to all files");
        (void)w.ask(label, "true", click("nav[aria-label=Sections]", "All files"), limit);
        auto back = page_text("document.body.innerText.indexOf('Old plans') >= 0");
        if (back.find("Old plans") == std::string::npos)
            problems += "after restore: " + back + "\n";

        // The grid and the keys on the engine itself: tiles replace the rows, and Ctrl+A on the
        // page selects every listed item.
        std::chrono::seconds const brief { 10 };
        step("the grid view and Ctrl+A");
        (void)w.ask(label, "!!document.querySelector('button[title=\"Grid view\"]')",
            "(function(){ document.querySelector('button[title=\"Grid view\"]').click(); return true; })()", brief);
        // The same query is both the condition and the result, so a false answer fails just as a
        // missing one does.
        auto tile = w.ask(label, "!!document.querySelector('li[title=\"Double-click to view\"][aria-label=\"Report.pdf\"]')",
            "!!document.querySelector('li[title=\"Double-click to view\"][aria-label=\"Report.pdf\"]')", brief);
        if (!tile || *tile != json(true))
            problems += "no grid tile for Report.pdf\n";
        (void)w.ask(label, "true",
            "document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', ctrlKey: true, bubbles: true, cancelable: true }))", brief);
        // Without a selection section the body's text is returned instead, which gives the report
        // something to show rather than a script error. Three items are expected: Report.pdf,
        // data.json and the restored folder. The file dropped later would make it four.
        auto chosen = w.ask(label, "!!document.querySelector('section[aria-label=Selection]')",
            "(document.querySelector('section[aria-label=Selection]') || document.body).innerText", brief);
        if (!chosen || !chosen->is_string() || chosen->get<std::string>().find("3 selected") == std::string::npos)
            problems += "selection after Ctrl+A: " + (chosen ? chosen->dump() : std::string("<no answer>")) + "\n";
        (void)w.ask(label, "true", "(function(){ document.querySelector('button[title=\"List view\"]').click(); return true; })()", brief);

        // A file dropped from the desktop reaches the page as a File without a path; its bytes go
        // through the bridge to the store.
        step("dropping a file onto the screen");
        // Taken before the drop so that only a new upload command ends the wait below.
        auto before_drop = w.count(label, "cfm_upload_bytes");
        // One DataTransfer goes through the three events in the order of a real drag, and they
        // bubble so that a handler above the main element gets them too. The returned types serve
        // only the failure report.
        auto drop_answer = w.ask(label, "true",
            "(function(){ var dt = new DataTransfer(); dt.items.add(new File(['dropped bytes'], 'Dropped \u00e9.txt', { type: 'text/plain' }));"
            " var m = document.querySelector('main'); ['dragenter', 'dragover', 'drop'].forEach(function(kind){"
            " m.dispatchEvent(new DragEvent(kind, { bubbles: true, cancelable: true, dataTransfer: dt })); }); return dt.types.join(','); })()",
            brief);
        if (!tovelin::testing::spin_until([&] { return w.count(label, "cfm_upload_bytes") > before_drop; }, brief))
            problems += "the drop sent nothing: " + (drop_answer ? drop_answer->dump() : std::string("<no answer>")) + "\n";
        auto dropped = page_text("document.body.innerText.indexOf('Dropped \u00e9.txt') >= 0 && document.body.innerText.indexOf('\u2713') >= 0");
        if (dropped.find("Dropped \u00e9.txt") == std::string::npos)
            problems += "after the drop: " + dropped + "\n";
        // Read from the store rather than the page, since a name on the screen does not prove that
        // the bytes arrived.
        auto stored = api(service, token, "GET", "/v1/cfm/list?workspaceId=a&parentId=" + root);
        bool found = false;
        // 13 is the length of "dropped bytes"; matching name and size together rules out an entry
        // registered with no content.
        for (auto const& file : stored.value("files", json::array()))
            found = found || (file.value("name", "") == "Dropped \u00e9.txt" && file.value("size", 0) == 13);
        if (!found)
            problems += "the store has no dropped file: " + stored.dump() + "\n";

        // The viewer on the engine: drawn above the whole screen, a JSON file re-indented, and the
        // keys its own: the right arrow steps on, Escape closes.
        step("viewing the JSON file");
        // Matches by the label's beginning, so the same expression finds the viewer whichever file
        // it has stepped to.
        std::string const viewer = "document.querySelector('[role=dialog][aria-label^=\"Viewing \"]')";
        (void)w.ask(label, "!!document.querySelector('button[aria-label=\"View data.json\"]')",
            "(function(){ document.querySelector('button[aria-label=\"View data.json\"]').click(); return true; })()", limit);
        // The hit test takes a point 4 pixels inside the file name, at half its height; if the
        // topmost element there belongs to the dialog, nothing covers it. The position text gives
        // the place in the list: "2 of 2" is the last file, "1 of 3" is not.
        auto shown = w.ask(label, "!!document.querySelector('[role=dialog][aria-label=\"Viewing data.json\"] pre')",
            "(function(){ var d = " + viewer + "; var name = d.querySelector('p'); var r = name.getBoundingClientRect();"
            " var top = document.elementFromPoint(r.left + 4, r.top + r.height / 2);"
            " var place = /(\\d+) of (\\d+)/.exec(name.parentNode.innerText) || [];"
            " return { text: d.querySelector('pre').textContent, bar: name.parentNode.innerText, above: d.contains(top), last: place[1] === place[2] }; })()",
            limit);
        // The expected text keeps "sums" before "name", so a viewer that sorted the keys would
        // fail. The bar must show the 28 stored bytes, not the length of the re-indented text.
        if (!shown || !shown->is_object() || shown->value("text", "") != "{\n  \"sums\": [\n    1,\n    2\n  ],\n  \"name\": \"Zo\u00eb\"\n}"
            || shown->value("bar", "").find("28 bytes \u00b7 ") == std::string::npos || !shown->value("above", false))
            problems += "the viewer of data.json: " + (shown ? shown->dump() : std::string("<no answer>")) + "\n";
        auto key = [](char const* name) {
            // Sent to the focused element and bubbling, so the key takes the path of a real one
            // and depends on where the viewer has put the focus.
            return std::string("(function(){ (document.activeElement || document.body).dispatchEvent(new KeyboardEvent('keydown', { key: '") + name
                + "', bubbles: true, cancelable: true })); return true; })()";
        };
        auto name_now = [&] {
            auto answer = w.ask(label, "true", "(function(){ var d = " + viewer + "; return d ? d.getAttribute('aria-label') : null; })()", brief);
            return answer && answer->is_string() ? answer->get<std::string>() : std::string("<none>");
        };
        auto const first = name_now();
        // The last of the list steps back; any other file steps on.
        bool const last = shown && shown->is_object() && shown->value("last", false);
        (void)w.ask(label, "true", key(last ? "ArrowLeft" : "ArrowRight"), brief);
        if (!tovelin::testing::spin_until([&] { auto now = name_now(); return now != first && now != "<none>"; }, brief))
            problems += std::string("the arrow key stayed on ") + first + "\n";
        (void)w.ask(label, "true", key("Escape"), brief);
        if (!tovelin::testing::spin_until([&] { return name_now() == "<none>"; }, brief))
            problems += "Escape left the viewer open\n";

        step("viewing the PDF");
        (void)w.ask(label, "!!document.querySelector('button[aria-label=\"View Report.pdf\"]')",
            "(function(){ var b = document.querySelector('button[aria-label=\"View Report.pdf\"]'); if (b) b.click(); return !!b; })()", limit);
        (void)w.ask(label, "Array.from(document.querySelectorAll('button')).some(function(b){ return b.textContent === 'Open in a tab'; })",
            click("[role=dialog]", "Open in a tab"), limit);
        step("waiting for the tab");
        auto* db = w.app().try_state<DbState>();
        if (!tovelin::testing::spin_until([&] { return read_text(db, "SELECT url FROM tabs WHERE url LIKE 'file://%'").has_value(); }))
            problems += "no tab for the copy\n";
        // The command answers once the tab's view is made and focused; another listing is no sign
        // of it, since the screen also lists again on its own events.
        auto tab = tabs::tab_label(read_text(db, "SELECT id FROM tabs WHERE url LIKE 'file://%'").value_or(""));
        if (!tovelin::testing::spin_until([&] { return w.app().shell().focused_webview_label() == tab; }))
            problems += "the copy's tab was never shown\n";
        auto url = read_text(db, "SELECT url FROM tabs WHERE url LIKE 'file://%'").value_or("");
        // Only the end is compared, because the directories before it depend on the machine and
        // the run.
        if (!url.ends_with("/com.tovelin.app/cfm-open/Report.pdf"))
            problems += "tab url: " + url + "\n";
    };
    // Sets up the state the files screen needs. The session is registered before it is filled with
    // the token, and the copy tabs before Files, whose constructor takes a reference to them.
    auto started = [&](App& app) {
        app.states().manage(std::make_unique<sync::SyncSession>(), "SyncSession");
        (void)app.state<sync::SyncSession>().replace(sync::SessionData { token, "acct", "files-gtk@example.com" });
        app.states().manage(std::make_unique<startup::CopyTabsOfApp>(app), "CopyTabs");
        app.states().manage(std::make_unique<files::Files>(app, app.state<startup::CopyTabsOfApp>()), "Files");
    };
    // Both checks are needed: the exit status covers the run itself, while failed steps show only
    // in the collected text.
    EXPECT_EQ(window.run(exercise, started), 0);
    EXPECT_EQ(problems, "");
    ::unsetenv(sync::API_BASE_ENV);
    ::unsetenv("XDG_CACHE_HOME");
    // The error code overload keeps a cache that cannot be removed from throwing and failing a
    // finished test.
    std::error_code ec;
    std::filesystem::remove_all(cache, ec);
}

} // namespace
