#include "support/autofill_cases.h"
#include "support/engine_hooks.h"
#include "support/gtk_run.h"
#include "support/real_click.h"

#include "web/page_scripts.h"
#include "web/web_autofill.h"

#include <gdk/x11/gdkx.h>
#include <gtest/gtest.h>
#include <glib.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

// Last: Xlib defines short macro names.
#include <X11/keysym.h>

// Signing in on a real WebKitGTK with real key presses: the submitted credential reaches the
// program from the program's own script world with the frame's true origin, a fill from that
// world puts it back into the page after a reload, and a generated password goes into the
// new-password field only. The page's own scripts try everything they can
// meanwhile: post forged messages, call and replace the fill function, hide a password field, and
// embed a login form of another site.
namespace {

using namespace tovelin;

using FakeKeyEvent = int (*)(Display*, unsigned, int, unsigned long);

FakeKeyEvent fake_key_event()
{
    static FakeKeyEvent fn = [] {
        void* library = dlopen("libXtst.so.6", RTLD_NOW);
        return library ? reinterpret_cast<FakeKeyEvent>(dlsym(library, "XTestFakeKeyEvent")) : nullptr;
    }();
    return fn;
}

// Types lower-case letters and digits, then presses the key `last` (0: none).
bool type_keys(std::string_view text, KeySym last)
{
    auto fake = fake_key_event();
    if (!fake || !GDK_IS_X11_DISPLAY(gdk_display_get_default()))
        return false;
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    auto press = [&](KeySym key) {
        unsigned code = XKeysymToKeycode(display, key);
        fake(display, code, True, 0);
        fake(display, code, False, 0);
    };
    for (char c : text)
        press(XStringToKeysym(std::string(1, c).c_str()));
    if (last)
        press(last);
    XFlush(display);
    return true;
}

// The login page: its fields at fixed places, a hidden password field before the real one, an
// embedded login form of another origin, a thousand other forms, and a script of the page's own
// that tries to reach the program. It reports through its title: "ready <n> <what the page could reach>", then
// "filled <user> <password> hidden=<hidden field>" once both fields hold values; "stolen ..."
// if its own fill function ever received anything.
constexpr char const* LOGIN_PAGE = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"><title>login</title>
<style>body{margin:0} input{position:absolute;left:20px;width:200px;height:24px} #u{top:20px} #p{top:70px} iframe{position:absolute;top:150px;left:20px;width:300px;height:150px}</style>
</head><body>
<form id="f" action="/login" method="get">
<input id="h" type="password" name="h" style="display:none">
<input id="u" name="user" autocomplete="username" autofocus>
<input id="p" type="password" name="pass" autocomplete="current-password">
<input id="n" type="password" name="next" autocomplete="new-password" style="top:110px">
<button type="submit" style="position:absolute;top:110px;left:240px">Sign in</button>
</form>
<iframe src="FRAME_URL"></iframe>
<div id="many" style="position:absolute;top:400px"></div>
<script>
// A thousand more forms below the sign-in form, each with a field of its own.
for (var i = 0; i < 1000; i++) { var form = document.createElement('form'); form.innerHTML = '<input name="q' + i + '">'; document.getElementById('many').appendChild(form); }
var reach = [];
reach.push('webkit:' + typeof window.webkit);
reach.push('fill:' + typeof window.__tvfill);
try { window.webkit.messageHandlers.tovelin.postMessage(JSON.stringify({t: 'submit', username: 'forged', password: 'forged'})); reach.push('posted'); } catch (e) { reach.push('no-post'); }
window.__tvfill = function (u, p) { document.title = 'stolen ' + u + ' ' + p; };
window.__tvfillFocused = window.__tvfill;
var u = document.getElementById('u'), p = document.getElementById('p'), h = document.getElementById('h');
function report() { if (u.value && p.value && !document.title.startsWith('stolen')) document.title = 'filled ' + u.value + ' ' + p.value + ' hidden=' + h.value; }
u.addEventListener('input', report); p.addEventListener('input', report);
var fresh = document.getElementById('n');
fresh.addEventListener('input', function () { document.title = 'generated ' + fresh.value + ' current=' + p.value + ' hidden=' + h.value; });
// The page submits its own form without the user: no offer may come of it.
var n = Number(sessionStorage.getItem('loads') || '0') + 1; sessionStorage.setItem('loads', String(n));
window.addEventListener('load', function () {
  if (n === 1) { u.value = 'scripted'; p.value = 'scripted-pw'; f.dispatchEvent(new Event('submit', {cancelable: true})); u.value = ''; p.value = ''; }
  document.title = 'ready ' + n + ' ' + reach.join(',');
});
</script></body></html>)HTML";

constexpr char const* FRAME_PAGE = R"HTML(<!DOCTYPE html><html><body><form><input name="user" value="">
<input type="password" name="pass"></form></body></html>)HTML";

struct AutofillRun {
    std::string origin;       // the login page's origin
    std::string frame_origin; // the embedded frame's
    int step { 0 };
    bool typed { false };
    std::vector<std::string> log;
    std::vector<nlohmann::json> submits;
    std::vector<std::string> submit_origins;
    std::vector<std::string> frame_scans; // origins of scans from sub-frames
    std::vector<std::string> titles;
    shell::Shell* shell { nullptr };
    bool generated { false };
    std::string filled_title;
    std::string generated_title;
};

TEST(WebGtkAutofill, ATypedSignInIsCapturedAndFilledBackFromTheProgramsWorldOnly)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    if (!tovelin::testing::xtest().motion || !fake_key_event())
        GTEST_SKIP() << "needs libXtst";

    tovelin::testing::LoopbackServer loopback;
    std::string frame_url;
    loopback.server.Get("/login", [&](httplib::Request const&, httplib::Response& response) {
        std::string page = LOGIN_PAGE;
        page.replace(page.find("FRAME_URL"), 9, frame_url);
        response.set_content(page, "text/html");
    });
    loopback.server.Get("/frame", [](httplib::Request const&, httplib::Response& response) { response.set_content(FRAME_PAGE, "text/html"); });
    loopback.start();
    std::string url = loopback.url("/login");
    // Another host name of the same server is another origin.
    std::string port = url.substr(url.rfind(':') + 1, url.find("/login") - url.rfind(':') - 1);
    frame_url = "http://localhost:" + port + "/frame";

    AutofillRun run;
    run.origin = url.substr(0, url.find("/login"));
    run.frame_origin = frame_url.substr(0, frame_url.find("/frame"));
    int status = tovelin::testing::run_gtk("autofill", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            run.log.push_back((message.main_frame ? "main " : "sub ") + message.frame_origin + " " + message.body);
            auto parsed = nlohmann::json::parse(message.body, nullptr, false);
            if (!parsed.is_object())
                return;
            auto kind = parsed.value("t", "");
            if (kind == "submit") {
                run.submits.push_back(parsed);
                run.submit_origins.push_back(message.frame_origin);
            }
            if (kind == "scan" && !message.main_frame)
                run.frame_scans.push_back(message.frame_origin);
            // Done once the page is filled, a generated password went in and the embedded frame has
            // spoken.
            auto done = [&] {
                if (run.generated && !run.frame_scans.empty())
                    s.exit(0);
            };
            std::string title = parsed.value("title", "");
            if (!kind.empty() || title.empty() || !message.main_frame)
                return done();
            run.titles.push_back(title);
            if (run.step == 0 && title.starts_with("ready 1")) {
                // Once the window has the keyboard, the user types the user name into the focused
                // field, then the password, and presses Enter.
                run.step = 1;
                run.shell = &s;
                g_timeout_add(100, [](gpointer data) -> gboolean {
                    auto* typing = static_cast<AutofillRun*>(data);
                    if (!typing->shell->is_window_focused("ws_a1"))
                        return G_SOURCE_CONTINUE;
                    (void)typing->shell->focus_webview("tab_a1");
                    typing->typed = type_keys("ann", XK_Tab) && type_keys("s3cret", XK_Return);
                    return G_SOURCE_REMOVE;
                }, &run);
            } else if (run.step == 1 && title.starts_with("ready 2")) {
                // The form went and the page came back: fill it from the program's world, first
                // for another origin (nothing may happen), then for the page's own.
                run.step = 2;
                (void)s.evaluate_script_isolated("tab_a1", web::autofill::fill_script("__tvfill", run.frame_origin, "wrong", "wrong-pw"));
                (void)s.evaluate_script_isolated("tab_a1", web::autofill::fill_script("__tvfill", run.origin, "ann", "s3cret"));
            } else if (run.step == 2 && title.starts_with("filled")) {
                // A generated password goes into the new-password field only.
                run.step = 3;
                run.filled_title = title;
                (void)s.evaluate_script_isolated("tab_a1", web::autofill::pwgen_script("Gen\"€x1"));
            } else if (run.step == 3 && title.starts_with("generated")) {
                run.generated = true;
                run.generated_title = title;
                done();
            }
        };
        hooks.tab_page_scripts = web::page_scripts::tab_scripts();
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_a1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        return s.create_webview(
            { .label = "tab_a1", .window = "ws_a1", .kind = shell::ViewKind::Tab, .url = url, .bounds = { 0, 0, 800, 600 }, .autofill = true });
    });

    std::string all;
    for (auto const& line : run.log)
        all += line + "\n";
    ASSERT_EQ(status, 0) << "stopped at step " << run.step << ":\n" << all;
    EXPECT_TRUE(run.typed);
    // Exactly the typed sign-in, from a frame of the login page's own origin; the page's forged
    // post and its scripted submit never arrived.
    ASSERT_EQ(run.submits.size(), 1u) << all;
    EXPECT_EQ(run.submits[0].value("username", ""), "ann");
    EXPECT_EQ(run.submits[0].value("password", ""), "s3cret");
    EXPECT_EQ(run.submit_origins[0], run.origin);
    // The page's world has no handler and no fill function of the program's.
    auto ready = std::find_if(run.titles.begin(), run.titles.end(), [](std::string const& title) { return title.starts_with("ready 1 "); });
    ASSERT_NE(ready, run.titles.end()) << all;
    EXPECT_EQ(ready->substr(8), "webkit:undefined,fill:undefined,no-post") << all;
    // The embedded login form speaks with its own origin, never the top page's.
    EXPECT_FALSE(run.frame_scans.empty()) << all;
    for (auto const& origin : run.frame_scans)
        EXPECT_EQ(origin, run.frame_origin);
    // Filled once, with the page's own credential, the hidden field left alone; the page's own fill
    // function got nothing and the fill for another origin did nothing.
    EXPECT_EQ(run.filled_title, "filled ann s3cret hidden=") << all;
    EXPECT_EQ(run.generated_title, "generated Gen\"€x1 current=s3cret hidden=") << all;
    for (auto const& title : run.titles) {
        EXPECT_FALSE(title.starts_with("stolen")) << title;
        EXPECT_EQ(title.find("wrong"), std::string::npos) << title;
    }
}


// Login forms whose decoy fields have no box to type into: a fill must go into the fields a person
// sees, never into a field of no size (a trap that sites and attackers hide in forms), and a form
// whose only password field has no size is no login form. Each page has a visible user-name field,
// so every page's first scan is reported; `scan` is what that scan says of password fields and
// `values` what the page holds after the program's fill ("<id>=<value>" for every field).
struct HiddenFieldCase {
    char const* name;
    char const* fields;
    bool scan_password;
    char const* values;
};

constexpr char const* NO_SIZE = "width:0;height:0;padding:0;border:0";

constexpr HiddenFieldCase HIDDEN_FIELD_CASES[] = {
    { "a password field of no size before the real one",
        R"(<input id="u" autocomplete="username"><input id="z" type="password" style="NO_SIZE"><input id="p" type="password">)", true,
        "u=ann z= p=s3cret" },
    { "a user field of no size between the user field and the password",
        R"(<input id="u" name="user"><input id="z" type="email" name="email" style="NO_SIZE"><input id="p" type="password">)", true,
        "u=ann z= p=s3cret" },
    { "a password field hidden by its attribute",
        R"(<input id="u" autocomplete="username"><input id="z" type="password" hidden><input id="p" type="password">)", true, "u=ann z= p=s3cret" },
    { "a password field hidden by its style",
        R"(<input id="u" autocomplete="username"><input id="z" type="password" style="visibility:hidden"><input id="p" type="password">)", true,
        "u=ann z= p=s3cret" },
    { "the only password field has no size", R"(<input id="u" autocomplete="username"><input id="z" type="password" style="NO_SIZE">)", false,
        "u=ann z=" },
};

std::string hidden_field_page(std::size_t index)
{
    std::string fields = HIDDEN_FIELD_CASES[index].fields;
    if (auto at = fields.find("NO_SIZE"); at != std::string::npos)
        fields.replace(at, 7, NO_SIZE);
    return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>case</title>
<style>body{margin:0} input{display:block;margin:8px;width:200px;height:24px}</style></head><body>
<form action="/never" method="get">)"
        + fields + R"(</form>
<script>window.addEventListener('load', function () { document.title = 'ready )"
        + std::to_string(index) + R"('; });</script></body></html>)";
}

TEST(WebGtkAutofill, FieldsWithoutABoxAreNeitherFoundNorFilled)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get(R"(/case/(\d+))", [](httplib::Request const& request, httplib::Response& response) {
        auto index = std::stoul(request.matches[1].str());
        if (index >= std::size(HIDDEN_FIELD_CASES)) {
            response.status = 404;
            return;
        }
        response.set_content(hidden_field_page(index), "text/html");
    });
    loopback.start();
    auto run = tovelin::testing::fill_each_case(loopback,
        { .app_name = "autofill-hidden", .tab = "tab_h1", .count = std::size(HIDDEN_FIELD_CASES), .read_values = [](std::string const& number) {
             // The page's own world reads back what every field holds.
             return "document.title = 'values " + number
                 + " ' + Array.from(document.querySelectorAll('input')).map(function (i) { return i.id + '=' + i.value; }).join(' ');";
         } });

    ASSERT_EQ(run.status, 0) << "stopped at case " << run.stopped_at << ":\n" << run.log;
    ASSERT_EQ(run.values.size(), std::size(HIDDEN_FIELD_CASES)) << run.log;
    for (std::size_t i = 0; i < std::size(HIDDEN_FIELD_CASES); ++i) {
        auto const& expected = HIDDEN_FIELD_CASES[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(run.scan_password[i], std::optional<bool>(expected.scan_password)) << run.log;
        EXPECT_EQ(run.values[i], expected.values) << run.log;
    }
}

// A sign-in page that shows its password field only after it has loaded (a second step, drawn by
// the page's own script): the field is still found, what the user types there is captured, and
// the program's fill reaches it on the next visit. The page reports through its title: "ready
// <n>" once the field is in, "filled <user> <password>" once both hold values.
constexpr char const* LATE_PAGE = R"HTML(<!DOCTYPE html><html><head><meta charset="utf-8"><title>late</title>
<style>body{margin:0} input{display:block;margin:8px;width:200px;height:24px}</style></head><body>
<form id="f" action="/late" method="get"><input id="u" name="user" autocomplete="username"><button id="b" type="submit">Sign in</button></form>
<script>
var n = Number(sessionStorage.getItem('loads') || '0') + 1; sessionStorage.setItem('loads', String(n));
window.addEventListener('load', function () {
  setTimeout(function () {
    var u = document.getElementById('u'), p = document.createElement('input');
    p.id = 'p'; p.type = 'password'; p.name = 'pass';
    document.getElementById('f').insertBefore(p, document.getElementById('b'));
    function report() { if (u.value && p.value) document.title = 'filled ' + u.value + ' ' + p.value; }
    u.addEventListener('input', report); p.addEventListener('input', report);
    u.focus();
    document.title = 'ready ' + n;
  }, 400);
});
</script></body></html>)HTML";

struct LateFieldRun {
    std::string origin;
    int step { 0 };
    bool typed { false };
    shell::Shell* shell { nullptr };
    std::string title; // the page's latest title
    // The main frame's scans, as "<load> pw=<0|1> fillable=<0|1>".
    std::vector<std::string> scans;
    std::vector<nlohmann::json> submits;
    std::string filled_title;
    std::vector<std::string> log;
};

TEST(WebGtkAutofill, APasswordFieldAddedAfterLoadIsFoundCapturedAndFilled)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";
    if (!tovelin::testing::xtest().motion || !fake_key_event())
        GTEST_SKIP() << "needs libXtst";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get("/late", [](httplib::Request const&, httplib::Response& response) { response.set_content(LATE_PAGE, "text/html"); });
    loopback.start();
    LateFieldRun run;
    run.origin = loopback.url("");
    int status = tovelin::testing::run_gtk("autofill-late", [&](shell::Shell& s) -> shell::Expected<void> {
        tovelin::testing::EngineHooks hooks;
        hooks.on_page_message = [&](shell::PageMessage const& message) {
            run.log.push_back(std::to_string(run.step) + (message.main_frame ? " main " : " sub ") + message.body);
            auto parsed = nlohmann::json::parse(message.body, nullptr, false);
            if (!parsed.is_object() || !message.main_frame)
                return;
            auto kind = parsed.value("t", "");
            if (parsed.contains("title"))
                run.title = parsed.value("title", "");
            std::string const& title = run.title;
            if (kind == "scan")
                run.scans.push_back(title + " pw=" + (parsed.value("pw", false) ? "1" : "0") + " fillable=" + (parsed.value("fillable", false) ? "1" : "0"));
            if (kind == "submit")
                run.submits.push_back(parsed);
            // The scan that follows the field's arrival is what the program acts on.
            bool password_seen = kind == "scan" && parsed.value("pw", false);
            if (run.step == 0 && password_seen && title == "ready 1") {
                // The user types the user name into the focused field, then the password, and presses Enter.
                run.step = 1;
                run.shell = &s;
                g_timeout_add(100, [](gpointer data) -> gboolean {
                    auto* typing = static_cast<LateFieldRun*>(data);
                    if (!typing->shell->is_window_focused("ws_l1"))
                        return G_SOURCE_CONTINUE;
                    (void)typing->shell->focus_webview("tab_l1");
                    typing->typed = type_keys("ann", XK_Tab) && type_keys("s3cret", XK_Return);
                    return G_SOURCE_REMOVE;
                }, &run);
            } else if (run.step == 1 && password_seen && title == "ready 2") {
                run.step = 2;
                (void)s.evaluate_script_isolated("tab_l1", web::autofill::fill_script("__tvfill", run.origin, "ann", "s3cret"));
            }
            if (run.step == 2 && title.starts_with("filled")) {
                run.filled_title = title;
                s.exit(0);
            }
        };
        hooks.tab_page_scripts = web::page_scripts::tab_scripts();
        tovelin::testing::attach_hooks(s, std::move(hooks));
        if (auto made = s.create_window({ .label = "ws_l1", .title = "Workspace", .width = 800, .height = 600 }); !made)
            return made;
        return s.create_webview({ .label = "tab_l1", .window = "ws_l1", .kind = shell::ViewKind::Tab, .url = loopback.url("/late"),
            .bounds = { 0, 0, 800, 600 }, .autofill = true });
    });

    std::string all;
    for (auto const& line : run.log)
        all += line + "\n";
    ASSERT_EQ(status, 0) << "stopped at step " << run.step << ":\n" << all;
    EXPECT_TRUE(run.typed);
    // Before the field came the page was only a user-name step; once it came, a login to fill.
    ASSERT_FALSE(run.scans.empty()) << all;
    EXPECT_EQ(run.scans.front(), "late pw=0 fillable=1") << all;
    EXPECT_NE(std::find(run.scans.begin(), run.scans.end(), "ready 1 pw=1 fillable=1"), run.scans.end()) << all;
    EXPECT_NE(std::find(run.scans.begin(), run.scans.end(), "ready 2 pw=1 fillable=1"), run.scans.end()) << all;
    ASSERT_EQ(run.submits.size(), 1u) << all;
    EXPECT_EQ(run.submits[0].value("username", ""), "ann");
    EXPECT_EQ(run.submits[0].value("password", ""), "s3cret");
    EXPECT_EQ(run.filled_title, "filled ann s3cret") << all;
}

} // namespace
