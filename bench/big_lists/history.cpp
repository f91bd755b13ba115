#include "big_lists/big_lists.h"

#include "core/clock.h"
#include "core/db_open.h"
#include "core/sql.h"
#include "library/history.h"
#include "platform/device_key.h"
#include "vault/db_key.h"

#include <variant>

namespace big_lists {

namespace {

    // The visits span this many days back from now, oldest first, as months of browsing leave them.
    constexpr std::int64_t HISTORY_DAYS = 200;

    // Visit i of n: a page of one of 2,000 sites, at an even step back from `now_ms`.
    struct Visit {
        std::string url;
        std::string title;
        std::int64_t at_ms;
    };

    Visit history_visit(int i, int n, std::int64_t now_ms)
    {
        auto step = HISTORY_DAYS * 86'400'000 / std::max(1, n);
        int site = (i * 7919) % 2000;
        // One title in fifty is in another script, as a person's browsing has some.
        auto title = i % 50 == 0 ? fmt::format("Übersicht {} — Café Seite {}", i, site) : fmt::format("Notes page {} of site {}", i, site);
        return { fmt::format("https://site{}.example/page/{}", site, i), std::move(title), now_ms - static_cast<std::int64_t>(n - i) * step };
    }

    std::int64_t now_ms()
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

} // namespace

// History is written only by browsing, on this device, into the account's encrypted database: the
// bench, with the program not running, opens that database with the key the program keeps for
// this data folder (sealed with the same device key) and writes each visit through the history
// store's own writer, so every index and trigger of the program keeps it as a visit would.
bool seed_history(Setup& setup)
{
    using namespace tovelin;
    double started = monotonic_ms();
    auto data = setup.work / "program";
    auto account = read_last_account(data);
    auto store = platform::make_system_store(data);
    auto key = vault::db_key::read_existing(*store, data / vault::db_key::KEY_FILE);
    auto const* found = key ? std::get_if<vault::db_key::Key>(&*key) : nullptr;
    if (account.empty() || !found) {
        std::fputs("big lists: no remembered account or no database key to seed the history with\n", stderr);
        return false;
    }
    auto connection = sql::Connection::open(data / fmt::format("tovelin-{}.db", account));
    if (!connection || !apply_key(*connection, found->hex) || !connection->exec("BEGIN")) {
        std::fputs("big lists: the account database did not open for the history\n", stderr);
        return false;
    }
    ManualClock clock;
    auto const now = now_ms();
    int written = 0;
    for (int i = 0; i < setup.history; ++i) {
        auto visit = history_visit(i, setup.history, now);
        clock.set_wall(Clock::Wall(std::chrono::milliseconds(visit.at_ms)));
        written += library::history::record_visit(*connection, setup.workspace, visit.url, visit.title, clock).has_value() ? 1 : 0;
    }
    if (!connection->exec("COMMIT")) {
        std::fputs("big lists: the history rows were not committed\n", stderr);
        return false;
    }
    setup.history_seeded_ms = now;
    std::printf("seeded %d history rows in %.1f s (the history store's writer, in the account database)\n", written, (monotonic_ms() - started) / 1000.0);
    return written == setup.history;
}

// The plain page: every visit, newest first, as the history lists them (day, time, title, site).
void write_history_page(Setup const& setup, Screen& screen)
{
    auto const n = setup.history;
    auto const now = setup.history_seeded_ms;
    screen.plain_url = write_page(setup, "history", "<th>Day<th>Time<th>Title<th>Site", [&](int row) {
        auto visit = history_visit(n - 1 - row, n, now);
        std::time_t at = visit.at_ms / 1000;
        std::tm local {};
        localtime_r(&at, &local);
        auto host = visit.url.substr(8, visit.url.find('/', 8) - 8);
        return fmt::format("<td>{:04}-{:02}-{:02}<td>{:02}:{:02}<td>{}<td>{}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
            html_escape(visit.title), html_escape(host));
    }, n);
}

} // namespace big_lists
