#include "e2e/e2e_fixture.h"

// The money screens in the real window: the timesheet and invoices billed from it, billing rates,
// the invoice editor, and an accounting package (the stand-in's) mapped and raised into, each step
// waited for and photographed.
namespace tovelin::testing {
namespace {

// The stand-in serves the accounting packages too, and the program's package hosts point at it.
class MoneyWithAccounting : public EndToEnd {
protected:
    MoneyWithAccounting()
        : EndToEnd(true)
    {
    }
    // The account holds a live connection to the package, as a finished sign-in leaves it.
    void connect(std::string const& email, std::string const& provider)
    {
        httplib::Client client(service.base());
        auto answer = client.Post("/__test/broker/connect", json { { "email", email }, { "provider", provider }, { "externalId", "org-e2e" } }.dump(),
            "application/json");
        ASSERT_TRUE(answer && answer->status == 200) << (answer ? answer->body : std::string("no answer"));
    }
};

// A closed drop-down's value changed with real arrow keys (WebKitGTK steps a focused menu list
// without opening it), one step at a time, until it holds `value`.
bool choose(Drive& drive, View& view, std::string const& select, std::string const& value)
{
    drive.eval(view.label(), fmt::format("document.querySelector({}).focus()", json(select).dump()));
    if (!view.wait_for(select, [](json const& at) { return at.value("focused", false); }, STEP_LIMIT))
        return false;
    for (auto const* key : { "Down", "Up" }) {
        for (int step = 0; step < 8; ++step) {
            std::string held;
            if (!view.wait_for(select, [&](json const& at) { held = at["text"]; return true; }, STEP_LIMIT))
                return false;
            if (held == value)
                return true;
            if (!press(key))
                return false;
            // The next step is taken once this one has landed (or the list ends there).
            (void)view.wait_for(select, [&](json const& at) { return at["text"] != held; }, 5s);
        }
    }
    return view.wait_for(select, [&](json const& at) { return at["text"] == value; }, 1s);
}

// A real click on the field, its text selected with Ctrl+A and replaced by real typing.
bool retype(View& view, json const& selector, std::string const& text)
{
    if (!view.click_on(selector) || !view.wait_for(selector, [](json const& at) { return at.value("focused", false); }, STEP_LIMIT))
        return false;
    if (!press("ctrl+a") || !view.wait_for(selector, [](json const& at) { return at.value("selected", false); }, STEP_LIMIT) || !type_text(text))
        return false;
    return view.wait_for(selector, [&](json const& at) { return at["text"] == text; }, STEP_LIMIT);
}

// Screenshots of the window at 1280x800 and stretched to the whole 1920x1080 screen, where a
// layout fault shows at one size only; the window gets its size back after.
void shots_at_both_sizes(Drive& drive, std::string const& window, std::string const& name)
{
    auto size = [&] { return capture("xdotool getwindowgeometry " + window + " | sed -n 's/.*Geometry: //p'"); };
    auto const before = size();
    shot(name + "-1280");
    (void)run("xdotool windowsize " + window + " 1920 1080");
    (void)drive.eventually([&] { return size() == "1920x1080"; }, STEP_LIMIT);
    drive.drain(1s);
    shot(name + "-1920");
    (void)run("xdotool windowsize " + window + " " + (before.empty() ? "1280 800" : before.substr(0, before.find('x')) + " " + before.substr(before.find('x') + 1)));
    (void)drive.eventually([&] { return size() == before; }, STEP_LIMIT);
    drive.drain(1s);
}

// The timesheet, reached from a Home card: the period's figures, then the detailed activity where
// recorded time is edited and merged in the real dialogs, each change landing in the journal.
TEST_F(EndToEnd, TimesheetFromHomeEditsAndMergesRecordedTime)
{
    auto ids = start_at_home({ "Acme" });
    ASSERT_EQ(ids.size(), 1U);
    auto const workspace = ids["Acme"];
    auto const category = first_category(*drive, workspace);
    ASSERT_FALSE(category.empty());
    // Three entries of this month, one, two and three hours long, one after the other and ending
    // ten minutes ago: the newest is "Work 2".
    auto const [now, month_start] = month_clock();
    std::int64_t start = now - 6 * 3600 - 600;
    if (start < month_start)
        GTEST_SKIP() << "the month began less than seven hours ago: its timesheet cannot hold the entries yet";
    for (int k = 0; k < 3; ++k) {
        auto added = drive->call("add_time_entry", { { "workspaceId", workspace }, { "categoryId", category }, { "startedAtUnix", start },
                                                     { "durationSeconds", (k + 1) * 3600 }, { "note", fmt::format("Work {}", k) },
                                                     { "projectId", nullptr }, { "account", nullptr } });
        ASSERT_TRUE(added["ok"].is_string()) << added;
        start += (k + 1) * 3600;
    }
    auto entries = [&] {
        std::map<std::string, std::int64_t> by_note;
        auto answer = drive->call("list_time_entries", { { "workspaceId", workspace }, { "startUnix", 0 }, { "endUnix", now + 86400 } });
        for (auto const& row : answer.value("ok", json::array()))
            by_note[row["note"].is_string() ? row["note"].get<std::string>() : ""] = row["durationSeconds"].get<std::int64_t>();
        return by_note;
    };
    ASSERT_EQ(entries().size(), 3U) << drive->call("list_time_entries", { { "workspaceId", workspace }, { "startUnix", 0 }, { "endUnix", now + 86400 } });

    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty());
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    auto card = "[data-workspace-id][aria-label='Acme']";
    ASSERT_TRUE(screen->wait_for(card, nullptr, STEP_LIMIT)) << "Home did not show the workspace";
    ASSERT_TRUE(screen->click_on({ { "css", card + std::string(" button") }, { "text", "Timesheets" } }));
    auto total = "[role=group][aria-label='Total time']";
    auto six_hours = [](json const& at) { return at["text"].get<std::string>().find("6:00:00") != std::string::npos; };
    ASSERT_TRUE(screen->wait_for(total, six_hours, STEP_LIMIT)) << "the timesheet did not show the month's six hours";
    drive->drain(500ms);
    shot("timesheet-01-summary");

    ASSERT_TRUE(screen->click_on(button("Detailed activity")));
    // The list is windowed: a row is found by its place in the whole list, not among the rows drawn.
    auto row_box = [](int n) { return fmt::format("[aria-label='Time entries'] [aria-posinset='{}'] input[type=checkbox]", n); };
    ASSERT_TRUE(screen->wait_for(row_box(3), nullptr, STEP_LIMIT)) << "the detailed activity did not list the entries";
    shot("timesheet-02-detailed");

    // Edit the newest entry's note in the edit dialog.
    ASSERT_TRUE(screen->click_on(row_box(1)));
    ASSERT_TRUE(screen->wait_for(row_box(1), [](json const& at) { return at.value("checked", false); }, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(button("Edit")));
    auto note = "[role=dialog][aria-label='Edit time entry'] input[aria-label=Note]";
    ASSERT_TRUE(screen->wait_for(note, [](json const& at) { return at["text"] == "Work 2"; }, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(note));
    ASSERT_TRUE(screen->wait_for(note, [](json const& at) { return at.value("focused", false); }, STEP_LIMIT));
    ASSERT_TRUE(press("ctrl+a"));
    ASSERT_TRUE(type_text("Edited by hand"));
    ASSERT_TRUE(screen->wait_for(note, [](json const& at) { return at["text"] == "Edited by hand"; }, STEP_LIMIT));
    shot("timesheet-03-edit");
    ASSERT_TRUE(screen->click_on({ { "css", "[role=dialog] button" }, { "text", "Save" } }));
    ASSERT_TRUE(screen->wait_gone("[role=dialog]"));
    std::map<std::string, std::int64_t> after_edit;
    (void)drive->eventually([&] { return (after_edit = entries()).contains("Edited by hand"); });
    EXPECT_EQ(after_edit, (std::map<std::string, std::int64_t> { { "Edited by hand", 3 * 3600 }, { "Work 0", 3600 }, { "Work 1", 2 * 3600 } }));

    // Merge the two older entries into one.
    ASSERT_TRUE(screen->wait_for(row_box(3), [](json const& at) { return !at.value("checked", true); }, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(row_box(2)));
    ASSERT_TRUE(screen->wait_for(row_box(2), [](json const& at) { return at.value("checked", false); }, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(row_box(3)));
    ASSERT_TRUE(screen->wait_for(row_box(3), [](json const& at) { return at.value("checked", false); }, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(button("Merge")));
    auto merge = json { { "css", "[role=dialog][aria-label='Merge time entries'] button" }, { "text", "Merge" } };
    ASSERT_TRUE(screen->wait_for(merge, nullptr, STEP_LIMIT));
    shot("timesheet-04-merge");
    ASSERT_TRUE(screen->click_on(merge));
    ASSERT_TRUE(screen->wait_gone("[role=dialog]"));
    std::map<std::string, std::int64_t> after_merge;
    (void)drive->eventually([&] { return (after_merge = entries()).size() == 2; });
    EXPECT_EQ(after_merge, (std::map<std::string, std::int64_t> { { "Edited by hand", 3 * 3600 }, { "Work 0 · Work 1", 3 * 3600 } }));
    ASSERT_TRUE(screen->wait_gone(row_box(3))) << "the list still shows three entries";
    drive->drain(500ms);
    shot("timesheet-05-merged");

    ASSERT_TRUE(screen->click_on("button[aria-label=Back]"));
    ASSERT_TRUE(screen->wait_for(total, six_hours, STEP_LIMIT)) << "the summary did not come back with the same total";
}

TEST_F(EndToEnd, InvoiceFromTheTimesheetBillsThePeriodAndFinalises)
{
    auto ids = start_at_home({ "Acme" });
    ASSERT_EQ(ids.size(), 1U);
    auto const workspace = ids["Acme"];
    auto const category = first_category(*drive, workspace);
    ASSERT_FALSE(category.empty());
    auto rate = drive->call("set_rate", { { "workspaceId", workspace }, { "billRate", 80.0 }, { "costRate", 30.0 } });
    ASSERT_TRUE(rate.contains("ok")) << rate;
    // Two hours of this month, ending ten minutes ago.
    auto const [now, month_start] = month_clock();
    std::int64_t const start = now - 2 * 3600 - 600;
    if (start < month_start)
        GTEST_SKIP() << "the month began less than three hours ago: its period cannot hold the entry yet";
    auto added = drive->call("add_time_entry", { { "workspaceId", workspace }, { "categoryId", category }, { "startedAtUnix", start },
                                                 { "durationSeconds", 2 * 3600 }, { "note", "Design review" },
                                                 { "projectId", nullptr }, { "account", nullptr } });
    ASSERT_TRUE(added["ok"].is_string()) << added;

    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty());
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    auto card = "[data-workspace-id][aria-label='Acme']";
    ASSERT_TRUE(screen->wait_for(card, nullptr, STEP_LIMIT)) << "Home did not show the workspace";
    ASSERT_TRUE(screen->click_on({ { "css", card + std::string(" button") }, { "text", "Timesheets" } }));
    // The period's figures, and the owner's export buttons before "Invoice" (they move it when they come).
    auto two_hours = [](json const& at) { return at["text"].get<std::string>().find("2:00:00") != std::string::npos; };
    ASSERT_TRUE(screen->wait_for("[role=group][aria-label='Total time']", two_hours, STEP_LIMIT)) << "the timesheet did not show the two hours";
    ASSERT_TRUE(screen->wait_for(button("Export"), nullptr, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(button("Invoice")));
    ASSERT_TRUE(screen->wait_for(button("New invoice"), nullptr, STEP_LIMIT)) << "the invoices screen did not open";
    ASSERT_TRUE(screen->wait_for({ { "css", "p" }, { "text", "No invoices yet. Pick a period and create one." } }, nullptr, STEP_LIMIT));
    shot("invoices-01-empty");

    // A new invoice for the current period bills the two hours at the bill rate.
    ASSERT_TRUE(screen->click_on(button("New invoice")));
    auto totals = "dl[aria-label=Totals]";
    auto bills_160 = [](json const& at) { return at["text"].get<std::string>().find("160.00") != std::string::npos; };
    ASSERT_TRUE(screen->wait_for(totals, bills_160, STEP_LIMIT)) << "the draft did not total the period's two hours at 80 an hour";
    drive->drain(500ms);
    shot("invoices-02-draft");

    // Scrolled to its end, the editor keeps its title in view below the way back to the workspaces.
    drive->eval("main", "[...document.querySelectorAll('h1')].find((h) => h.textContent.startsWith('Draft invoice'))"
                        ".closest('.overflow-y-auto').scrollTop = 100000");
    drive->drain(500ms);
    {
        auto at = screen->find({ { "title", { { "css", "h1" }, { "text", "Draft invoice · Acme" } } }, { "back", button("← Workspaces") },
            { "finalise", button("Finalise") } });
        ASSERT_TRUE(at["title"].is_object() && at["back"].is_object() && at["finalise"].is_object()) << at;
        EXPECT_GE(at["title"]["y"].get<int>() - at["title"]["height"].get<int>() / 2, at["back"]["y"].get<int>() + at["back"]["height"].get<int>() / 2)
            << "the title is clipped under the bar: " << at;
        EXPECT_GT(at["finalise"]["y"].get<int>(), at["title"]["y"].get<int>()) << at;
        shot("invoices-02-draft-scrolled");
    }

    // The due date is the one the 30-day terms give, and a date typed by hand replaces it.
    auto const day_after = [&](int days) {
        std::time_t at = now + days * 86'400;
        std::tm local {};
        localtime_r(&at, &local);
        return fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    };
    auto due = "input[aria-label='Due date']";
    ASSERT_TRUE(screen->wait_for(due, [&](json const& at) { return at["text"] == day_after(30); }, STEP_LIMIT)) << "the due date is not the terms' date";
    ASSERT_TRUE(screen->click_on(due));
    ASSERT_TRUE(screen->wait_for(due, [](json const& at) { return at.value("focused", false); }, STEP_LIMIT));
    ASSERT_TRUE(press("ctrl+a"));
    auto const typed_due = day_after(45);
    ASSERT_TRUE(type_text(typed_due));
    ASSERT_TRUE(screen->wait_for(due, [&](json const& at) { return at["text"] == typed_due; }, STEP_LIMIT)) << "the typed due date was not taken";

    // Finalising without a seller address asks for it first, and leads to Business details.
    ASSERT_TRUE(screen->click_on(button("Finalise")));
    ASSERT_TRUE(screen->wait_for("[role=alert][aria-label='No seller address']", nullptr, STEP_LIMIT)) << "finalising did not ask for the address";
    ASSERT_TRUE(screen->wait_for(button("Finalise without address"), nullptr, STEP_LIMIT));
    drive->drain(300ms);
    shot("invoices-03-confirm-no-address");
    ASSERT_TRUE(screen->click_on(button("Add business details")));
    // The live preview shows the sample invoice's page as printed: a picture with a page's shape.
    auto page = "img[alt='Live preview - page 1 of 1']";
    auto page_shaped = [](json const& at) { return at.value("height", 0) > at.value("width", 0) && at.value("width", 0) > 100; };
    ASSERT_TRUE(screen->wait_for(page, page_shaped, STEP_LIMIT)) << "the live preview shows no page";
    // Typed with real keys, so only letters of the test keyboard's map: every script surviving into
    // the preview and the PDF is shown by the page and printer tests.
    std::string const address = "12 Harbour Road, Leith EH6 6LX";
    ASSERT_TRUE(screen->type_into("[role=dialog][aria-label='Business details'] textarea", address));
    drive->drain(1s);
    shot("invoices-03-business-details");
    ASSERT_TRUE(screen->click_on({ { "css", "[role=dialog][aria-label='Business details'] button" }, { "text", "Save" } }));
    ASSERT_TRUE(screen->wait_gone("[role=dialog][aria-label='Business details']", STEP_LIMIT));
    ASSERT_TRUE(screen->wait_gone("[role=alert][aria-label='No seller address']", STEP_LIMIT)) << "the address was not taken";
    ASSERT_TRUE(screen->wait_for(button("Finalise invoice"), nullptr, STEP_LIMIT));
    drive->drain(300ms);
    shot("invoices-03-confirm");
    ASSERT_TRUE(screen->click_on(button("Finalise invoice")));
    ASSERT_TRUE(screen->wait_for("article[aria-label=Invoice]", bills_160, STEP_LIMIT)) << "the finalised invoice did not show";
    drive->drain(500ms);
    shot("invoices-04-finalised");

    json finalised;
    (void)drive->eventually([&] {
        auto answer = drive->call("list_invoices", { { "wsId", workspace } });
        if (answer["ok"].is_array() && answer["ok"].size() == 1 && answer["ok"][0].value("status", "") == "finalised")
            finalised = answer["ok"][0];
        return finalised.is_object();
    });
    ASSERT_TRUE(finalised.is_object()) << "the invoice was not finalised";
    EXPECT_EQ(finalised.value("totalMinor", std::int64_t { 0 }), 16000);
    EXPECT_TRUE(finalised["number"].is_string()) << finalised;
    EXPECT_NE(finalised.value("businessSnapshot", "").find(address), std::string::npos) << finalised;
    {
        std::time_t due_at = finalised.value("dueDate", std::int64_t { 0 });
        std::tm local {};
        localtime_r(&due_at, &local);
        EXPECT_EQ(fmt::format("{:04}-{:02}-{:02}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday), typed_due);
    }

    // The Home rail's invoices of every workspace list it; the business overview bills the month.
    ASSERT_TRUE(screen->click_on("nav[aria-label='Home rail'] button[aria-label=Invoices]"));
    auto listed = [&](json const& at) { return at["text"].get<std::string>().find(finalised.value("number", "?")) != std::string::npos; };
    ASSERT_TRUE(screen->wait_for("table tbody", listed, STEP_LIMIT)) << "the all-invoices screen did not list the invoice";
    drive->drain(500ms);
    shot("invoices-05-all");
    ASSERT_TRUE(screen->click_on("nav[aria-label='Home rail'] button[aria-label='Business overview']"));
    auto acme_billed = [](json const& at) {
        auto text = at["text"].get<std::string>();
        return text.find("Acme") != std::string::npos && text.find("160") != std::string::npos;
    };
    ASSERT_TRUE(screen->wait_for("section[aria-label='Billable by workspace']", acme_billed, STEP_LIMIT)) << "the business overview did not bill the month";
    drive->drain(500ms);
    shot("invoices-06-business");
}
// Billing Rates on Home: each change of "Applies to" shows one Default rate card, the chosen
// sheet's, and the Billing settings card only for a workspace.
TEST_F(EndToEnd, BillingRatesShowOnlyTheChosenSheetHoweverOftenThePickerChanges)
{
    auto ids = start_at_home({ "Acme", "Bolt" });
    ASSERT_EQ(ids.size(), 2U);
    for (auto const& [name, bill] : { std::pair { "Acme", 80.0 }, std::pair { "Bolt", 60.0 } }) {
        auto rate = drive->call("set_rate", { { "workspaceId", ids[name] }, { "billRate", bill }, { "costRate", 30.0 } });
        ASSERT_TRUE(rate.contains("ok")) << rate;
    }
    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty());
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    ASSERT_TRUE(screen->click_on("nav[aria-label='Home rail'] button[aria-label='Billing Rates']"));
    auto const picker = std::string("select[aria-label='Applies to']");
    ASSERT_TRUE(screen->wait_for(picker, nullptr, STEP_LIMIT)) << "the billing rates screen did not open";

    // How many cards of a kind the page shows, and the bill rate in each Default rate card.
    auto read = [&] {
        auto const id = fmt::format("e2e-rates-{}", drive->event_count());
        drive->eval("main", fmt::format("window.__TOVELIN__.emit('{}', {{ defaults: [...document.querySelectorAll(\"section[aria-label='Default rate']\")]"
                                        ".map((s) => s.querySelector(\"input[aria-label='Bill / hr']\")?.value ?? '?'),"
                                        " settings: document.querySelectorAll(\"section[aria-label='Billing settings']\").length }})",
                                        id));
        auto seen = drive->wait_event([&](json const& event) { return event["event"] == id; }, STEP_LIMIT);
        return seen ? (*seen)["payload"] : json();
    };
    struct Step {
        std::string sheet; // "" for the global sheet
        char const* bill;
        int settings;
    };
    std::vector<Step> const steps { { ids["Acme"], "80", 1 }, { ids["Bolt"], "60", 1 }, { ids["Acme"], "80", 1 }, { "", "", 0 }, { ids["Bolt"], "60", 1 } };
    int shown = 0;
    for (auto const& step : steps) {
        SCOPED_TRACE(step.sheet.empty() ? std::string("Global default") : step.sheet);
        focus_window("Tovelin");
        ASSERT_TRUE(choose(*drive, *screen, picker, step.sheet));
        json const want { { "defaults", json::array({ step.bill }) }, { "settings", step.settings } };
        json got;
        EXPECT_TRUE(drive->eventually([&] { return (got = read()) == want; })) << "the page shows " << got;
        // Nothing more comes in later: the page stays at one card of the chosen sheet.
        drive->drain(1s);
        EXPECT_EQ(read(), want);
        if (++shown == 1)
            shots_at_both_sizes(*drive, home_window, "rates-01-sheet");
        else
            shot(fmt::format("rates-0{}-sheet", shown));
    }
}

// The invoice editor in the real window: a short time line reads in hours and minutes beside its
// quantity, and a line added by hand is taxed like the lines already there.
TEST_F(EndToEnd, InvoiceEditorShowsTimeInHoursAndMinutesAndTaxesAnAddedLineLikeTheOthers)
{
    auto ids = start_at_home({ "Acme" });
    ASSERT_EQ(ids.size(), 1U);
    auto const workspace = ids["Acme"];
    auto const category = first_category(*drive, workspace);
    ASSERT_FALSE(category.empty());
    auto rate = drive->call("set_rate", { { "workspaceId", workspace }, { "billRate", 90.0 }, { "costRate", 30.0 } });
    ASSERT_TRUE(rate.contains("ok")) << rate;
    auto const [now, month_start] = month_clock();
    std::int64_t const start = now - 4 * 60 - 600;
    if (start < month_start)
        GTEST_SKIP() << "the month began less than a quarter of an hour ago";
    auto added = drive->call("add_time_entry", { { "workspaceId", workspace }, { "categoryId", category }, { "startedAtUnix", start },
                                                 { "durationSeconds", 4 * 60 }, { "note", "Quick call" }, { "projectId", nullptr }, { "account", nullptr } });
    ASSERT_TRUE(added["ok"].is_string()) << added;

    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty());
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    auto card = "[data-workspace-id][aria-label='Acme']";
    ASSERT_TRUE(screen->wait_for(card, nullptr, STEP_LIMIT)) << "Home did not show the workspace";
    ASSERT_TRUE(screen->click_on({ { "css", card + std::string(" button") }, { "text", "Timesheets" } }));
    ASSERT_TRUE(screen->wait_for(button("Export"), nullptr, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(button("Invoice")));
    ASSERT_TRUE(screen->click_on(button("New invoice")));
    auto totals = "dl[aria-label=Totals]";
    // Four minutes at 90 an hour is 6.00 to the cent.
    ASSERT_TRUE(screen->wait_for(totals, [](json const& at) { return at["text"].get<std::string>().find("6.00") != std::string::npos; }, STEP_LIMIT))
        << "the draft did not bill the four minutes";
    auto row = [](int n, char const* what) { return fmt::format("tbody tr:nth-child({}) {}", n, what); };
    EXPECT_TRUE(screen->wait_for(row(1, "td:nth-child(2)"), [](json const& at) { return at["text"].get<std::string>().find("h (4 min)") != std::string::npos; }, STEP_LIMIT))
        << "the time line does not read its hours and minutes";
    EXPECT_TRUE(screen->wait_for(row(1, "input[aria-label=Amount]"), [](json const& at) { return at["text"] == "6.00"; }, STEP_LIMIT));
    bool const first_taxed = screen->find({ { "box", row(1, "input[aria-label=Taxable]") } })["box"].value("checked", false);
    drive->drain(300ms);
    shot("editor-01-time-line");

    ASSERT_TRUE(screen->click_on(button("Add line")));
    ASSERT_TRUE(screen->wait_for(row(2, "input[aria-label=Description]"), nullptr, STEP_LIMIT)) << "no line was added";
    EXPECT_TRUE(screen->wait_for(row(2, "input[aria-label=Taxable]"), [&](json const& at) { return at.value("checked", !first_taxed) == first_taxed; }, STEP_LIMIT))
        << "the added line's Tax box differs from the time line's";
    ASSERT_TRUE(screen->type_into(row(2, "input[aria-label=Description]"), "Printing"));
    ASSERT_TRUE(retype(*screen, row(2, "input[aria-label=Amount]"), "12.35"));
    EXPECT_TRUE(screen->wait_for(totals, [](json const& at) { return at["text"].get<std::string>().find("18.35") != std::string::npos; }, STEP_LIMIT))
        << "the totals do not add the typed line to the cent";
    drive->drain(300ms);
    shots_at_both_sizes(*drive, home_window, "editor-02-added-line");

    // The preview is the printed page: a picture with a page's shape.
    ASSERT_TRUE(screen->click_on(button("Preview")));
    auto page = "img[alt='Invoice preview - page 1 of 1']";
    EXPECT_TRUE(screen->wait_for(page, [](json const& at) { return at.value("height", 0) > at.value("width", 0) && at.value("width", 0) > 100; }, STEP_LIMIT))
        << "the preview shows no page";
    drive->drain(500ms);
    shot("editor-03-preview");
    ASSERT_TRUE(screen->click_on("[role=dialog] button[aria-label=Close]"));
    ASSERT_TRUE(screen->wait_gone(page, STEP_LIMIT));

    // Finalised, the invoice reads the time as a person would bill it, and adds up to the cent.
    ASSERT_TRUE(screen->click_on(button("Finalise")));
    ASSERT_TRUE(screen->click_on(button("Finalise without address")));
    auto time_row = "article[aria-label=Invoice] tbody tr:first-child";
    json shown;
    EXPECT_TRUE(screen->wait_for(time_row, [&](json const& at) {
        shown = at["text"];
        return at["text"] == "Admin (Chargeable)4 min£90.00/h£6.00";
    }, STEP_LIMIT)) << "the time line reads " << shown;
    EXPECT_TRUE(screen->wait_for("article[aria-label=Invoice]", [](json const& at) { return at["text"].get<std::string>().find("£18.35") != std::string::npos; }, STEP_LIMIT));
    drive->drain(300ms);
    shots_at_both_sizes(*drive, home_window, "editor-04-finalised");
}

// An accounting package connected in the real window: its mapping refuses a taxing rate for
// non-taxable lines, and raising a draft whose number the ledger would repeat warns first.
TEST_F(MoneyWithAccounting, MappingRefusesATaxingRateAndRaisingWarnsOfANumberAlreadyUsed)
{
    auto ids = start_at_home({ "Acme" });
    ASSERT_EQ(ids.size(), 1U);
    auto const workspace = ids["Acme"];
    auto const category = first_category(*drive, workspace);
    ASSERT_FALSE(category.empty());
    auto rate = drive->call("set_rate", { { "workspaceId", workspace }, { "billRate", 80.0 }, { "costRate", 30.0 } });
    ASSERT_TRUE(rate.contains("ok")) << rate;
    auto const [now, month_start] = month_clock();
    if (now - 3 * 3600 < month_start)
        GTEST_SKIP() << "the month began less than three hours ago: its period cannot hold the entries yet";
    auto add_hour = [&, now = now](std::int64_t ago, char const* note) {
        auto added = drive->call("add_time_entry", { { "workspaceId", workspace }, { "categoryId", category }, { "startedAtUnix", now - ago },
                                                     { "durationSeconds", 3600 }, { "note", note }, { "projectId", nullptr }, { "account", nullptr } });
        EXPECT_TRUE(added["ok"].is_string()) << added;
    };
    add_hour(3 * 3600, "First hour");

    auto home_window = focus_window("Tovelin");
    ASSERT_FALSE(home_window.empty());
    auto screen = home_view(*drive, home_window);
    ASSERT_TRUE(screen);
    auto bills = [](std::string amount) {
        return [amount](json const& at) { return at["text"].get<std::string>().find(amount) != std::string::npos; };
    };
    auto const card_of = std::string("[data-workspace-id][aria-label='Acme']");
    auto new_draft = [&] {
        ASSERT_TRUE(screen->click_on({ { "css", card_of + " button" }, { "text", "Timesheets" } }));
        ASSERT_TRUE(screen->wait_for(button("Export"), nullptr, STEP_LIMIT));
        ASSERT_TRUE(screen->click_on(button("Invoice")));
        ASSERT_TRUE(screen->click_on(button("New invoice")));
        ASSERT_TRUE(screen->wait_for("dl[aria-label=Totals]", bills("80.00"), STEP_LIMIT)) << "the draft did not bill the hour";
    };

    // Before any package is connected, a first invoice finalised here takes the local series' first number.
    ASSERT_NO_FATAL_FAILURE(new_draft());
    ASSERT_TRUE(screen->click_on(button("Finalise")));
    ASSERT_TRUE(screen->wait_for(button("Finalise without address"), nullptr, STEP_LIMIT));
    ASSERT_TRUE(screen->click_on(button("Finalise without address")));
    ASSERT_TRUE(screen->wait_for("article[aria-label=Invoice]", bills("80.00"), STEP_LIMIT)) << "the finalised invoice did not show";
    std::string local_number;
    (void)drive->eventually([&] {
        for (auto const& invoice : drive->call("list_invoices", { { "wsId", workspace } }).value("ok", json::array()))
            if (invoice.value("status", "") == "finalised" && invoice["number"].is_string())
                local_number = invoice["number"];
        return !local_number.empty();
    });
    ASSERT_FALSE(local_number.empty()) << "the invoice was not finalised";
    ASSERT_TRUE(screen->click_on(button("← Workspaces")));

    // Xero connected, its line kinds and taxable lines' rate mapped; the rate for non-taxable lines
    // is chosen in the card, where the taxing rate is offered greyed out and the keys step past it.
    connect("home.e2e@x.test", "xero");
    json const sales { { "id", "200" }, { "label", "200 · Sales" } };
    json const mapping { { "time", sales }, { "retainer", sales }, { "expense", sales }, { "manual", sales },
        { "taxTaxable", { { "id", "OUTPUT2" }, { "label", "20% (VAT on Income)" } } }, { "taxExempt", nullptr } };
    ASSERT_EQ(drive->call("account_pref_set", { { "key", "accounting.mapping.xero" }, { "value", mapping.dump() } })["ok"], nullptr);
    ASSERT_TRUE(screen->click_on("button[aria-haspopup=menu]"));
    ASSERT_TRUE(screen->click_on({ { "css", "[role=menuitem]" }, { "text", "Settings" } }));
    ASSERT_TRUE(screen->click_on({ { "css", "[role=dialog][aria-label=Settings] button" }, { "text", "Invoicing" } }));
    auto const card = std::string("section[aria-label='Xero mapping']");
    auto const exempt = card + " div.grid:nth-of-type(2) label:nth-of-type(2) select";
    auto const status = card + " [role=status]";
    ASSERT_TRUE(screen->wait_for(exempt, nullptr, STEP_LIMIT)) << "the Xero mapping shows no tax rates";
    EXPECT_TRUE(screen->wait_for(status, [](json const& at) { return at["text"].get<std::string>().starts_with("Choose one of"); }, STEP_LIMIT));
    auto taxing = screen->find({ { "option", exempt + " option[value=OUTPUT2]" } })["option"];
    ASSERT_TRUE(taxing.is_object()) << "the taxing rate is not listed";
    EXPECT_TRUE(taxing.value("disabled", false)) << "the taxing rate can be picked for non-taxable lines";
    EXPECT_EQ(taxing["text"], "20% (VAT on Income) - charges tax");
    drive->eval("main", fmt::format("document.querySelector({}).scrollIntoView({{ block: 'center' }})", json(exempt).dump()));
    drive->drain(300ms);
    shot("accounting-01-taxing-rate-barred");
    focus_window("Tovelin");
    drive->eval("main", fmt::format("document.querySelector({}).focus()", json(exempt).dump()));
    ASSERT_TRUE(screen->wait_for(exempt, [](json const& at) { return at.value("focused", false); }, STEP_LIMIT));
    ASSERT_TRUE(press("Down"));
    EXPECT_TRUE(screen->wait_for(exempt, [](json const& at) { return at["text"] == "NONE"; }, STEP_LIMIT)) << "the arrow key did not step to the zero rate";
    EXPECT_TRUE(screen->wait_for(status, [](json const& at) { return at["text"].get<std::string>().starts_with("Mapping complete"); }, STEP_LIMIT));
    std::string stored;
    EXPECT_TRUE(drive->eventually([&] {
        auto text = drive->call("account_pref_get", { { "key", "accounting.mapping.xero" } })["ok"];
        stored = text.is_string() ? text.get<std::string>() : "";
        auto parsed = json::parse(stored, nullptr, false);
        return parsed.is_object() && parsed["taxExempt"].is_object() && parsed["taxExempt"]["id"] == "NONE";
    })) << "stored: " << stored;
    drive->drain(300ms);
    shot("accounting-02-mapping-complete");
    ASSERT_TRUE(screen->click_on("button[aria-label='Close settings']"));
    ASSERT_TRUE(screen->wait_gone("[role=dialog][aria-label=Settings]", STEP_LIMIT));

    // A second draft raised in Xero, whose fresh ledger starts its own series at INV-0001: the
    // dialog says the number is already used before anything is sent.
    add_hour(3600 + 600, "Second hour");
    ASSERT_NO_FATAL_FAILURE(new_draft());
    ASSERT_TRUE(screen->click_on(button("Raise in Xero")));
    auto warning = "[role=alert][aria-label='Number already used']";
    ASSERT_TRUE(screen->wait_for(warning, bills(local_number), STEP_LIMIT)) << "raising did not warn that " << local_number << " is already used";
    ASSERT_TRUE(screen->click_on(button("+ Create \"Acme\" in Xero")));
    EXPECT_TRUE(screen->wait_for(button("Raise in Xero anyway"), [](json const& at) { return !at.value("disabled", true); }, STEP_LIMIT))
        << "the raise button does not say it goes ahead anyway";
    drive->drain(300ms);
    shot("accounting-03-number-used");
    EXPECT_EQ(drive->call("accounting_raised_count", { { "provider", "xero" } })["ok"], 0) << "something was raised before the person confirmed";
}

} // namespace
} // namespace tovelin::testing
