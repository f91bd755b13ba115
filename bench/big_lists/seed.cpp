/*
 * Fills a fresh account with the rows the chosen screens will show, driving a running copy of the
 * program through its own commands. prepare_program starts that copy, signs up, makes a workspace
 * and seeds one kind of data after another, each gated by has_screen, then closes the workspace
 * and quits. Along the way it stores in Setup what later steps need, such as the workspace id, the
 * root folder and the renderer environment. Order matters: contacts are saved before the entries
 * whose guests they are, and probe_lock_waits runs while each contacts batch is in flight. A false
 * return means the data is incomplete and the bench must not go on.
 */
#include "big_lists/big_lists.h"
#include "big_lists/guests.h"

namespace big_lists {

// Decides what gets seeded as well as what was asked for. With all_data the answer is true for any
// name except "month", which shows the calendar's own entries and has no data of its own; "month"
// still counts when it is listed among the screens.
bool has_screen(Setup const& setup, std::string_view name)
{
    if (setup.all_data && name != "month")
        return true;
    return std::ranges::any_of(setup.screens, [&](Screen const& s) { return s.name == name; });
}

// The calendar with guests: pushed to the stand-in as another device of the account, then pulled
// by the program, as entries of a shared or linked calendar reach it.
bool seed_entries_with_guests(Setup const& setup, Drive& drive)
{
    // Taken before the first sync, so the printed time covers both the push and the pulls.
    double started = monotonic_ms();
    (void)drive.call("sync_push"); // the workspace is on the stand-in before its entries
    if (!big_lists::push_entries_with_guests(setup.env.at("TOVELIN_API_URL"), "bench@x.test", "a long enough password", setup.workspace, setup.entries,
            setup.contacts, [&](int i) { return calendar_entry(i, setup.workspace); }))
        return false;
    std::int64_t met = 0;
    // Pulls until some contact shows a last touch, which proves that pulled entries were matched
    // to contacts. The loop ends at the first non-empty result, or after 40 rounds with met still
    // 0, which makes the function fail.
    for (int round = 0; round < 40 && met == 0; ++round) {
        (void)drive.call("sync_pull");
        auto touch = drive.call("contacts_last_touch", { { "workspaceId", setup.workspace } });
        // An answer whose "ok" is not an object counts as no contacts met, so the loop pulls
        // again.
        met = touch["ok"].is_object() ? static_cast<std::int64_t>(touch["ok"].size()) : 0;
    }
    std::printf("seeded %d calendar entries with 8 guests each in %.1f s (pulled from the stand-in); %lld contacts have met\n", setup.entries,
                (monotonic_ms() - started) / 1000.0, static_cast<long long>(met));
    return met > 0;
}

// While a batch of contacts is saved (on the worker pool), a command the main thread answers
// under the database lock (`contacts_profile_get`, one row) is asked one after another: its
// longest round trip is how long a screen's read waited for the batch.
struct LockWaits {
    double longest { 0 };
    // Summed over all batches, as prepare_program passes one LockWaits to each call. A 20 ms probe
    // counts only in over_frame, a 150 ms probe in both.
    int probes { 0 }, over_frame { 0 }, over_100 { 0 };
};

// The caller has already sent the batch under batch_id; this asks small commands until that
// batch's reply turns up and returns the reply. The batch's reply can arrive in the middle of a
// probe, so each line is checked against both ids.
Json probe_lock_waits(Drive& drive, int batch_id, std::string const& workspace, LockWaits& waits)
{
    std::optional<Json> answer;
    // Checked only between probes; a probe under way has its own 120 s limit.
    auto const until = monotonic_ms() + 120'000;
    while (!answer && monotonic_ms() < until) {
        // The probe count carries over from batch to batch, so probe ids do not repeat, and they
        // start well above the batch ids, which count from 800000.
        int id = 900000 + waits.probes++;
        double sent = drive.send({ { "id", id }, { "cmd", "contacts_profile_get" }, { "args", { { "workspaceId", workspace } } }, { "from", "main" } });
        bool answered = false;
        (void)drive.wait_for([&](Json const& line) {
            if (line.value("id", -1) == batch_id)
                answer = line;
            answered = answered || line.value("id", -1) == id;
            // Waits for the probe even when the batch has just answered, so the last probe is
            // timed in full too.
            return answered;
        }, 120s);
        double took = monotonic_ms() - sent;
        waits.longest = std::max(waits.longest, took);
        waits.over_frame += took > 1000.0 / 60 ? 1 : 0;
        waits.over_100 += took > 100 ? 1 : 0;
        // A short pause keeps the probes from running back to back; it is skipped once the batch
        // is done.
        if (!answer)
            usleep(2000);
    }
    return answer.value_or(Json { { "err", "no answer" } });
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
    std::optional<std::string> renderer;
    // Gives up after 10 s with renderer left empty, and that empty value is passed on as it is.
    child.wait([&] { return (renderer = gsk_renderer_of(child.err_lines)).has_value(); }, 10s);
    setup.least_env = least_renderer_env(renderer, "big lists");
    std::string const email = "bench@x.test";
    std::string const password = "a long enough password";
    auto flow = drive.call("sync_sign_up_start", { { "email", email }, { "password", password } });
    std::string code;
    {
        // The file holds pairs of address and code. The last pair for the address wins: with two
        // sign-ups listed, the later code is used.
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
    if (has_screen(setup, "passwords")) {
        auto made = drive.call("vault_setup", { { "masterPassword", MASTER } });
        if (!made.contains("ok")) {
            std::fprintf(stderr, "big lists: vault set-up failed: %s\n", made.dump().c_str());
            return false;
        }
        double started = monotonic_ms();
        // Sends the logins in slices of 500: 1,200 logins go as 0-499, 500-999 and 1000-1199.
        for (int at = 0; at < setup.passwords; at += 500) {
            Json items = Json::array();
            for (int i = at; i < std::min(setup.passwords, at + 500); ++i)
                items.push_back(login_row(i));
            auto answer = drive.call("import_credentials", { { "scope", "workspace" }, { "workspaceId", setup.workspace }, { "items", items } });
            if (!answer.contains("ok")) {
                std::fprintf(stderr, "big lists: import failed: %s\n", answer.dump().c_str());
                return false;
            }
        }
        std::printf("seeded %d logins in %.1f s\n", setup.passwords, (monotonic_ms() - started) / 1000.0);
    }
    if (setup.all_data) {
        // Seeded last, below: the entries come with guests who are contacts.
    } else if (has_screen(setup, "calendar") || has_screen(setup, "month")) {
        double started = monotonic_ms();
        for (int i = 0; i < setup.entries; ++i) {
            auto answer = drive.call("create_entry", { { "input", calendar_entry(i, setup.workspace) } });
            if (!answer.contains("ok")) {
                std::fprintf(stderr, "big lists: entry %d failed: %s\n", i, answer.dump().c_str());
                return false;
            }
        }
        std::printf("seeded %d calendar entries in %.1f s\n", setup.entries, (monotonic_ms() - started) / 1000.0);
    }
    if (has_screen(setup, "pipeline") && !seed_deals(drive, setup))
        return false;
    if (has_screen(setup, "bookmarks") && !seed_bookmarks(setup, drive))
        return false;
    if (has_screen(setup, "timesheet")) {
        std::string category_name;
        if (!seed_timesheet(setup, drive, category_name))
            return false;
        // The plain page is written here because it needs the category name that seeding has just
        // filled in. With all_data and no timesheet screen listed, the loop finds nothing to
        // write.
        for (auto& screen : setup.screens)
            if (screen.name == "timesheet")
                write_timesheet_page(setup, screen, category_name);
    }
    if (has_screen(setup, "files")) {
        auto root = drive.call("cfm_ensure_root", { { "workspaceId", setup.workspace }, { "name", "Freelancer" } });
        // Any answer of another shape gives an empty id, which the next check turns into a
        // failure.
        setup.root_folder = root["ok"].is_object() && root["ok"]["folder"].is_object() ? root["ok"]["folder"].value("id", std::string()) : std::string();
        if (setup.root_folder.empty()) {
            std::fprintf(stderr, "big lists: no root folder: %s\n", root.dump().c_str());
            return false;
        }
        double started = monotonic_ms();
        for (int i = 0; i < setup.files; ++i) {
            auto answer = drive.call("cfm_upload_bytes", { { "workspaceId", setup.workspace }, { "folderId", setup.root_folder }, { "name", file_name(i) },
                                                           { "dataBase64", "aGk=" } });
            if (!answer.contains("ok")) {
                std::fprintf(stderr, "big lists: upload %d failed: %s\n", i, answer.dump().c_str());
                return false;
            }
        }
        std::printf("seeded %d files in %.1f s\n", setup.files, (monotonic_ms() - started) / 1000.0);
    }
    double started = monotonic_ms();
    bool batches = true;
    LockWaits lock_waits;
    std::vector<double> batch_ms; // each batch's round trip, the command's own time on the program's side
    // No step in the header: a saved batch moves `at` on by its size, a single save by one.
    // Without contacts to seed the bound is 0 and nothing runs.
    for (int at = 0; at < (has_screen(setup, "contacts") ? setup.contacts : 0);) {
        if (batches) {
            Json inputs = Json::array();
            for (int i = at; i < std::min(setup.contacts, at + 500); ++i) {
                auto row = contact_row(i);
                row["workspaceId"] = setup.workspace;
                inputs.push_back(row);
            }
            // Grows with each batch that succeeded: 20,000 contacts make 40 batches, ids 800000 to
            // 800039. A failed batch ends batching, so its id is not used again.
            int id = 800000 + static_cast<int>(batch_ms.size());
            double asked = drive.send({ { "id", id }, { "cmd", "contacts_save_batch" }, { "args", { { "inputs", inputs } } }, { "from", "main" } });
            auto answer = probe_lock_waits(drive, id, setup.workspace, lock_waits);
            if (answer.contains("ok")) {
                batch_ms.push_back(monotonic_ms() - asked);
                at += static_cast<int>(inputs.size());
                continue;
            }
            // `at` has not moved, so the rows of the failed batch are sent again singly. If the
            // second batch fails, single saves start at row 500 and the first batch stands.
            batches = false; // a build without the batch command saves one at a time
        }
        auto row = contact_row(at);
        row["workspaceId"] = setup.workspace;
        (void)drive.call("contact_save", { { "input", row } });
        ++at;
    }
    if (has_screen(setup, "contacts"))
        std::printf("seeded %d contacts in %.1f s (%s)\n", setup.contacts, (monotonic_ms() - started) / 1000.0, batches ? "batches of 500" : "one save a row");
    if (!batch_ms.empty()) {
        // Read before sorting, which would put the shortest time in front: for 300, 120 and 150 ms
        // the first is 300 and the range 120-300.
        auto first = batch_ms.front();
        std::ranges::sort(batch_ms);
        std::printf("contacts_save_batch of 500: median %.0f ms, range %.0f-%.0f, first %.0f; load %s\n", median(batch_ms), batch_ms.front(),
            batch_ms.back(), first, load_average().c_str());
        std::printf("main-thread command needing the lock, meanwhile: longest %.1f ms of %d, %d over a frame, %d over 100 ms\n", lock_waits.longest,
            lock_waits.probes, lock_waits.over_frame, lock_waits.over_100);
    }
    if (setup.all_data && !seed_entries_with_guests(setup, drive))
        return false;
    std::fflush(stdout);
    (void)drive.call("close_workspace", { { "id", setup.workspace } });
    (void)drive.control({ { "ctl", "quit" } });
    // The program has to be gone before the caller goes on, since history is then written straight
    // into the account database.
    child.wait_exit(30s);
    return true;
}

} // namespace big_lists
