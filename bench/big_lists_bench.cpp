#include "bench_child.h"
#include "support/build_paths.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

// A big screen of the program against a plain page showing the same rows, each in its own process
// tree, in rounds that alternate which side goes first. The screen: a workspace's contacts page
// with 20,000 contacts (one in twenty tagged, so both of its sections are filled). The plain page:
// one HTML table of the same 20,000 rows (name, role, company, e-mail, phone, tags), shown by the
// least GTK 4 + WebKitGTK 6 program (bench_least_webkit).
//
//   rows     the program: from the request for a tab at tovelin://contacts to the first card drawn
//            (a script in the tab reports it on the frame it sees it); the least program: from
//            its reload of the plain page to that load's end.
//   memory   settled PSS of each process tree with the list shown, and of the same tree with the
//            view on an empty page; the list's own cost is the difference, compared side by side.
//
// Needs a display and a session bus: xvfb-run -a dbus-run-session -- build/bench/bench_big_lists
// Options: --rounds N (default 3); --contacts N (default 20000); --program PATH (another build of
// the program, to compare before and after a change).
namespace {

using namespace bench_child;
using Figures = std::map<std::string, double>;

struct Setup {
    std::string program;
    std::string least;
    std::filesystem::path work;
    std::map<std::string, std::string> env;
    std::string workspace;
    std::string plain_url;
    int contacts { 20000 };
};

Json contact_row(int i)
{
    static char const* const FIRST[] = { "Ada", "Bo", "Chloé", "Dmitri", "Eun-ji", "Farah", "Gustav", "Hana", "Ivo", "Júlia", "Kofi", "Lena" };
    static char const* const LAST[] = { "Lovelace", "Chan", "Dubois", "Ivanov", "Kim", "Haddad", "Berg", "Sato", "Novak", "Costa", "Mensah", "Weber" };
    return Json { { "firstName", fmt::format("{} {}", FIRST[i % 12], i) }, { "lastName", LAST[(i / 12) % 12] }, { "role", i % 3 ? "Manager" : "Director" },
        { "company", fmt::format("Company {}", i % 400) }, { "email", fmt::format("person{}@example.test", i) },
        { "phone", fmt::format("+44 20 7946 {:04}", i % 10000) }, { "tags", i % 20 == 0 ? Json("[\"Billing\"]") : Json(nullptr) },
        { "links", nullptr }, { "notes", nullptr }, { "dnd", false } };
}

std::string html_escape(std::string const& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        default: out += c;
        }
    }
    return out;
}

void write_plain_page(Setup& setup)
{
    auto path = setup.work / "plain.html";
    std::ofstream out(path);
    out << "<!DOCTYPE html><meta charset=utf-8><title>contacts</title><table><thead><tr><th>Name<th>Role<th>Company<th>Email<th>Phone<th>Tags"
           "</thead><tbody>";
    for (int i = 0; i < setup.contacts; ++i) {
        auto row = contact_row(i);
        out << "<tr><td>" << html_escape(row["firstName"].get<std::string>() + " " + row["lastName"].get<std::string>()) << "<td>"
            << html_escape(row["role"].get<std::string>()) << "<td>" << html_escape(row["company"].get<std::string>()) << "<td>"
            << html_escape(row["email"].get<std::string>()) << "<td>" << html_escape(row["phone"].get<std::string>()) << "<td>"
            << (row["tags"].is_null() ? "" : "Billing") << "\n";
    }
    out << "</tbody></table>";
    setup.plain_url = "file://" + path.string();
}

// A remembered account with one workspace holding the contacts, its tab on an empty page.
bool prepare_program(Setup& setup)
{
    Child child({ setup.program, "--drive", "--data-dir", (setup.work / "program").string() }, setup.env);
    Drive drive(child);
    if (!child.wait([&] { return trace_at(child, "view main loaded").has_value(); })) {
        std::fputs("big lists: the program's home view did not load\n", stderr);
        return false;
    }
    std::string const email = "bench@x.test";
    std::string const password = "a long enough password";
    auto flow = drive.call("sync_sign_up_start", { { "email", email }, { "password", password } });
    std::string code;
    {
        std::ifstream in(setup.work / "service" / "verification-codes.txt");
        for (std::string address, each; in >> address >> each;)
            if (address == email)
                code = each;
    }
    auto finished = drive.call("sync_sign_up_finish", { { "email", email }, { "password", password }, { "name", "Bench" },
                                                         { "flowId", flow["ok"] }, { "code", code }, { "remember", true } });
    if (!finished.contains("ok")) {
        std::fprintf(stderr, "big lists: sign-up failed: %s\n", finished.dump().c_str());
        return false;
    }
    auto created = drive.call("create_workspace", { { "input", { { "name", "Freelancer" } } } });
    setup.workspace = created["ok"].value("id", std::string());
    if (setup.workspace.empty() || !drive.call("open_workspace", { { "id", setup.workspace } }).contains("ok"))
        return false;
    (void)drive.call("navigate_workspace", { { "workspaceId", setup.workspace }, { "url", "about:blank" } });
    double started = monotonic_ms();
    bool batches = true;
    for (int at = 0; at < setup.contacts;) {
        if (batches) {
            Json inputs = Json::array();
            for (int i = at; i < std::min(setup.contacts, at + 500); ++i) {
                auto row = contact_row(i);
                row["workspaceId"] = setup.workspace;
                inputs.push_back(row);
            }
            auto answer = drive.call("contacts_save_batch", { { "inputs", inputs } });
            if (answer.contains("ok")) {
                at += static_cast<int>(inputs.size());
                continue;
            }
            batches = false; // a build without the batch command saves one at a time
        }
        auto row = contact_row(at);
        row["workspaceId"] = setup.workspace;
        (void)drive.call("contact_save", { { "input", row } });
        ++at;
    }
    std::printf("seeded %d contacts in %.1f s (%s)\n", setup.contacts, (monotonic_ms() - started) / 1000.0, batches ? "batches of 500" : "one save a row");
    std::fflush(stdout);
    (void)drive.call("close_workspace", { { "id", setup.workspace } });
    (void)drive.control({ { "ctl", "quit" } });
    child.wait_exit(30s);
    return true;
}

// The tab's label, from its load of an empty page.
std::optional<std::string> blank_tab(Child& child, std::size_t from)
{
    std::optional<std::pair<std::string, double>> done;
    child.wait([&] { return (done = next_load(child, "tabwv_", from, [](auto const&) { return true; })).has_value(); });
    if (!done)
        return std::nullopt;
    return done->first;
}

Figures run_program(Setup const& setup)
{
    Figures figures;
    Child child({ setup.program, "--drive", "--data-dir", (setup.work / "program").string() }, setup.env);
    Drive drive(child);
    if (!child.wait([&] { return trace_at(child, "view main loaded").has_value(); }))
        return figures;
    auto from = child.traces.size();
    if (!drive.call("open_workspace", { { "id", setup.workspace } }).contains("ok"))
        return figures;
    auto label = blank_tab(child, from);
    if (!label) {
        std::fputs("program: the workspace's tab did not load\n", stderr);
        return figures;
    }
    figures["blank_pss_mib"] = settled_pss(child);
    auto ids = [&] {
        std::set<std::string> out;
        auto rows = drive.call("get_tabs", { { "workspaceId", setup.workspace } })["ok"];
        for (auto const& row : rows.is_array() ? rows : Json::array())
            out.insert(row.value("id", std::string()));
        return out;
    };
    auto blank = ids();
    from = child.traces.size();
    double asked = 0;
    // An internal page opens in a tab of its own, as the program's own links open it.
    (void)drive.call("create_tab", { { "workspaceId", setup.workspace }, { "url", "tovelin://contacts" } }, &asked);
    std::optional<std::pair<std::string, double>> loaded;
    child.wait([&] { return (loaded = next_load(child, "tabwv_", from, [&](auto const& l) { return l != *label; })).has_value(); });
    if (!loaded) {
        std::fputs("program: the contacts page did not load\n", stderr);
        (void)drive.call("close_workspace", { { "id", setup.workspace } });
        return figures;
    }
    // The workspace is left as it was found whatever happens: one tab on an empty page.
    auto restore = [&] {
        auto now = ids();
        (void)drive.call("create_tab", { { "workspaceId", setup.workspace }, { "url", "about:blank" } });
        for (auto const& id : now)
            (void)drive.call("close_tab", { { "workspaceId", setup.workspace }, { "tabId", id } });
        (void)drive.call("close_workspace", { { "id", setup.workspace } });
        (void)drive.control({ { "ctl", "quit" } });
        child.wait_exit(30s);
    };
    // Checks every frame for the first card (of either build's markup) and reports the frame it is drawn on.
    auto script = R"JS((() => {
const look = () => {
  const cards = document.querySelectorAll('article[aria-label], ul.grid > li[aria-label]');
  if (cards.length > 0) { window.__TOVELIN__.emit('bench-rows', cards.length); return; }
  requestAnimationFrame(look);
};
look();
})();)JS";
    (void)drive.control({ { "ctl", "eval" }, { "label", loaded->first }, { "script", script } });
    auto event = drive.wait_for([](Json const& line) { return line.value("event", "") == "bench-rows"; }, 120s);
    if (!event) {
        std::fputs("program: no card was drawn\n", stderr);
        restore();
        return figures;
    }
    figures["rows_ms"] = monotonic_ms() - asked;
    figures["drawn_cards"] = (*event)["payload"].is_number() ? (*event)["payload"].get<double>() : NAN;
    // The same views as the empty-page figure: home and the one tab, now the contacts page.
    for (auto const& id : blank)
        (void)drive.call("close_tab", { { "workspaceId", setup.workspace }, { "tabId", id } });
    figures["list_pss_mib"] = settled_pss(child);
    restore();
    return figures;
}

Figures run_least(Setup const& setup)
{
    Figures figures;
    auto data = setup.work / "least";
    std::filesystem::create_directories(data);
    {
        Child blank({ setup.least, "--data-dir", data.string(), "--url", "about:blank", "--views", "1" }, {});
        if (blank.wait([&] { return !loaded_views(blank, "v").empty(); }))
            figures["blank_pss_mib"] = settled_pss(blank);
        blank.write_line("quit");
        blank.wait_exit(10s);
    }
    Child child({ setup.least, "--data-dir", data.string(), "--url", setup.plain_url, "--views", "1" }, {});
    if (!child.wait([&] { return !loaded_views(child, "v").empty(); }, 120s))
        return figures;
    child.idle(1s);
    auto from = child.traces.size();
    double asked = child.write_line("reload");
    std::optional<std::pair<std::string, double>> done;
    child.wait([&] { return (done = next_load(child, "v", from, [](auto const& l) { return l == "v0"; })).has_value(); }, 120s);
    if (done)
        figures["rows_ms"] = done->second - asked;
    figures["list_pss_mib"] = settled_pss(child);
    child.write_line("quit");
    child.wait_exit(10s);
    return figures;
}

} // namespace

int main(int argc, char** argv)
{
    Setup setup;
    setup.program = tovelin::testing::built_path(TOVELIN_PROGRAM);
    setup.least = tovelin::testing::built_path(TOVELIN_LEAST_PROGRAM);
    int rounds = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string_view option = argv[i];
        if (option == "--rounds")
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (option == "--contacts")
            setup.contacts = std::max(1, std::atoi(argv[++i]));
        else if (option == "--program")
            setup.program = argv[++i];
    }
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::fputs("big lists bench: needs a display and a session bus (xvfb-run -a dbus-run-session -- ...)\n", stderr);
        return 0;
    }
    setup.work = std::filesystem::temp_directory_path() / fmt::format("big-lists-{}", getpid());
    std::filesystem::create_directories(setup.work / "config");
    std::filesystem::create_directories(setup.work / "service");
    Child service({ tovelin::testing::built_path(TOVELIN_SERVICE_PROGRAM), "--data", (setup.work / "service").string(), "--test-mode" }, {});
    std::string base;
    service.wait([&] {
        std::ifstream in(setup.work / "service" / "address");
        return std::getline(in, base) && !base.empty();
    }, 20s);
    if (base.empty()) {
        std::fputs("big lists: the stand-in service did not start\n", stderr);
        return 1;
    }
    setup.env = { { "TOVELIN_API_URL", base }, { "TOVELIN_IDENTITY_URL", base }, { "XDG_CONFIG_HOME", (setup.work / "config").string() } };
    write_plain_page(setup);
    if (!prepare_program(setup))
        return 1;

    std::printf("big lists: %d contacts, %d rounds, program %s; load before: %s\n", setup.contacts, rounds, setup.program.c_str(), load_average().c_str());
    std::vector<Figures> program, least;
    for (int round = 0; round < rounds; ++round) {
        bool least_first = round % 2 == 0;
        for (int turn = 0; turn < 2; ++turn) {
            if (least_first == (turn == 0))
                least.push_back(run_least(setup));
            else
                program.push_back(run_program(setup));
        }
        std::printf("round %d done; load: %s\n", round + 1, load_average().c_str());
        std::fflush(stdout);
    }
    auto column = [](std::vector<Figures> const& runs, std::string const& key) {
        std::vector<double> out;
        for (auto const& f : runs)
            if (auto it = f.find(key); it != f.end() && std::isfinite(it->second))
                out.push_back(it->second);
        return out;
    };
    auto cost = [](std::vector<Figures> const& runs) {
        std::vector<double> out;
        for (auto const& f : runs)
            if (f.contains("list_pss_mib") && f.contains("blank_pss_mib"))
                out.push_back(f.at("list_pss_mib") - f.at("blank_pss_mib"));
        return out;
    };
    auto ratio = [](double program_value, double least_value) { return least_value > 0 ? program_value / least_value : NAN; };
    double rows_p = median(column(program, "rows_ms")), rows_l = median(column(least, "rows_ms"));
    double tree_p = median(column(program, "list_pss_mib")), tree_l = median(column(least, "list_pss_mib"));
    double cost_p = median(cost(program)), cost_l = median(cost(least));
    std::printf("\n| contacts page, %d contacts | plain page | Tovelin | ratio |\n|---|---|---|---|\n", setup.contacts);
    std::printf("| first rows shown | %.0f ms | %.0f ms | %.2fx |\n", rows_l, rows_p, ratio(rows_p, rows_l));
    std::printf("| memory of the tree with the list shown | %.0f MiB | %.0f MiB | %.2fx |\n", tree_l, tree_p, ratio(tree_p, tree_l));
    std::printf("| the list's own memory (shown minus an empty page) | %.0f MiB | %.0f MiB | %.2fx |\n", cost_l, cost_p, ratio(cost_p, cost_l));
    std::printf("| cards drawn (program) | | %.0f | |\n", median(column(program, "drawn_cards")));
    std::printf("load after: %s\n", load_average().c_str());
    service.end();
    std::error_code ignored;
    std::filesystem::remove_all(setup.work, ignored);
    return 0;
}
