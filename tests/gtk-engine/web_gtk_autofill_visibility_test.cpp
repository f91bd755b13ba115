#include "support/autofill_cases.h"
#include "support/gtk_run.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstddef>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>

// On a real WebKitGTK, the program's fill reaches only the login fields a person can see. Each page
// has a user-name field in view and a password field, or a framed login form, that the page hides
// from the person in one way (where a page could read a filled password back unnoticed); three
// control pages show theirs. The scan of the loaded page is what the program acts on:
// `scan_password` is what it says of password fields, `values` what every field holds after the program's fill
// ("<id>=<value>", fields of the frame prefixed with "f"; the page typed "x" into its text fields
// before).
namespace {

using namespace tovelin;

struct UnseenCase {
    char const* name;
    char const* body;
    bool scan_password;
    char const* values;
};

constexpr char const* FRAME = R"H(<input id="u" autocomplete="username"><input id="p" type="password">)H";

constexpr UnseenCase UNSEEN_CASES[] = {
    { "a password field in view", R"H(<input id="u" autocomplete="username"><input id="p" type="password">)H", true, "u=ann p=s3cret" },
    { "a password field under its own label", R"H(<input id="u" autocomplete="username"><div style="position:relative">
<input id="p" type="password"><label for="p" style="position:absolute;left:10px;top:10px;width:190px;background:#fff">Password</label></div>)H", true,
        "u=ann p=s3cret" },
    { "off the page", R"H(<input id="u" autocomplete="username"><input id="p" type="password" style="position:absolute;left:-9999px">)H", false,
        "u=ann p=" },
    { "below the window", R"H(<input id="u" autocomplete="username"><input id="p" type="password" style="position:absolute;top:3000px">)H",
        false, "u=ann p=" },
    { "transparent", R"H(<input id="u" autocomplete="username"><input id="p" type="password" style="opacity:0">)H", false, "u=ann p=" },
    { "inside a transparent box", R"H(<input id="u" autocomplete="username"><div style="opacity:0.02"><input id="p" type="password"></div>)H",
        false, "u=ann p=" },
    { "one pixel", R"H(<input id="u" autocomplete="username"><input id="p" type="password" style="width:1px;height:1px;padding:0;border:0">)H",
        false, "u=ann p=" },
    { "clipped to nothing", R"H(<input id="u" autocomplete="username"><input id="p" type="password" style="position:absolute;clip:rect(0 0 0 0)">)H",
        false, "u=ann p=" },
    { "clipped by its path", R"H(<input id="u" autocomplete="username"><input id="p" type="password" style="clip-path:inset(50%)">)H", false,
        "u=ann p=" },
    { "inside a box that hides its overflow",
        R"H(<input id="u" autocomplete="username"><div style="width:2px;height:2px;overflow:hidden"><input id="p" type="password"></div>)H", false,
        "u=ann p=" },
    { "covered by another element", R"H(<input id="u" autocomplete="username"><div style="position:relative"><input id="p" type="password">
<div style="position:absolute;left:0;top:0;width:300px;height:60px;background:#fff"></div></div>)H",
        false, "u=ann p=" },
    { "in a frame in view", R"H(<input id="u" autocomplete="username"><iframe src="/frame"></iframe>)H", true, "u=x fu=ann fp=s3cret" },
    { "in a frame hidden by its style", R"H(<input id="u" autocomplete="username"><iframe src="/frame" style="display:none"></iframe>)H", false,
        "u=ann fu=x fp=" },
    { "in a frame of no size", R"H(<input id="u" autocomplete="username"><iframe src="/frame" style="width:0;height:0;border:0"></iframe>)H",
        false, "u=ann fu=x fp=" },
    { "in a frame off the page",
        R"H(<input id="u" autocomplete="username"><iframe src="/frame" style="position:absolute;left:-3000px"></iframe>)H", false, "u=ann fu=x fp=" },
};

std::string unseen_page(std::size_t index)
{
    return R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>case</title>
<style>body{margin:0} input{display:block;margin:8px;width:200px;height:24px} iframe{width:400px;height:200px}</style></head><body>
<form action="/never" method="get">)"
        + std::string(UNSEEN_CASES[index].body) + R"(</form>
<script>
// Once everything is in, the page types into its text fields: the autofill script scans the page
// as it now stands, and reports it (a field that went from empty to filled changes what it reports).
window.addEventListener('load', function () {
  var frame = document.querySelector('iframe'), docs = [document].concat(frame && frame.contentDocument ? [frame.contentDocument] : []);
  docs.forEach(function (d) { d.querySelectorAll('input:not([type=password])').forEach(function (i) {
    i.value = 'x'; i.dispatchEvent(new Event('input', {bubbles: true})); }); });
  document.title = 'ready )"
        + std::to_string(index) + R"(';
});
</script></body></html>)";
}

// The page's own world reads back every field, the frame's too.
constexpr char const* READ_VALUES = R"JS((function (tag) {
  var list = Array.from(document.querySelectorAll('input')).map(function (i) { return i.id + '=' + i.value; });
  var frame = document.querySelector('iframe');
  if (frame && frame.contentDocument)
    list = list.concat(Array.from(frame.contentDocument.querySelectorAll('input')).map(function (i) { return 'f' + i.id + '=' + i.value; }));
  document.title = 'values ' + tag + ' ' + list.join(' ');
}))JS";

TEST(WebGtkAutofillVisibility, OnlyFieldsAPersonCanSeeAreFoundAndFilled)
{
    TV_RUN_IN_CHILD_PROCESS();
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs a display (scripts/test runs the tests under xvfb-run)";

    tovelin::testing::LoopbackServer loopback;
    loopback.server.Get(R"(/case/(\d+))", [](httplib::Request const& request, httplib::Response& response) {
        auto index = std::stoul(request.matches[1].str());
        if (index >= std::size(UNSEEN_CASES)) {
            response.status = 404;
            return;
        }
        response.set_content(unseen_page(index), "text/html");
    });
    loopback.server.Get("/frame", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(std::string("<!DOCTYPE html><html><head><style>body{margin:0} input{display:block;margin:8px;width:200px;height:24px}"
                                         "</style></head><body><form>")
                + FRAME + "</form></body></html>",
            "text/html");
    });
    loopback.start();
    // The first scan after the page typed is of the page as it stands.
    auto run = tovelin::testing::fill_each_case(loopback,
        { .app_name = "autofill-unseen", .tab = "tab_v1", .count = std::size(UNSEEN_CASES),
            .read_values = [](std::string const& number) { return std::string(READ_VALUES) + "('" + number + "');"; },
            .scan_after_load = true });

    ASSERT_EQ(run.status, 0) << "stopped at case " << run.stopped_at << ":\n" << run.log;
    ASSERT_EQ(run.values.size(), std::size(UNSEEN_CASES)) << run.log;
    for (std::size_t i = 0; i < std::size(UNSEEN_CASES); ++i) {
        auto const& expected = UNSEEN_CASES[i];
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(run.scan_password[i], std::optional<bool>(expected.scan_password)) << run.log;
        EXPECT_EQ(run.values[i], expected.values) << run.log;
    }
}

} // namespace
