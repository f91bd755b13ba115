/*
 * Hands out and confirms sequence numbers over HTTP and keeps them in a SQLite file. The handler
 * checks the session and the JSON body first, then holds the register's mutex until it has
 * answered, so looking a number up and storing it act as one step. A body with "number" goes down
 * the confirming branch, any other down the issuing one, and both store through take(). Two tables
 * carry the state: who holds each number, and the highest sequence reached per account and prefix,
 * which outlives a released number.
 */
#include "service_invoice_numbers.h"

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <cstdio>
#include <mutex>
#include <optional>

namespace tovelin::service {

// A named namespace of its own: the unity build puts this file beside others with helpers of the
// same names.
namespace invoice_series {

    using Json = nlohmann::json;

    constexpr std::size_t MAX_ID = 128;
    constexpr std::size_t MAX_PREFIX = 32;
    // Roomy enough for anything format_number can build: a prefix of 32 bytes and 9 digits make
    // 41.
    constexpr std::size_t MAX_NUMBER = 64;
    constexpr std::int64_t LARGEST_SEQ = 999'999'999;

    void reply(httplib::Response& response, int status, Json const& body)
    {
        response.status = status;
        response.set_content(body.dump(), "application/json");
    }

    // Gives nothing for a missing key, a value that is not a string, or a text over `longest`
    // bytes (bytes, not characters). An empty text passes, so callers that need one filled in test
    // for that themselves.
    std::optional<std::string> text_of(Json const& body, char const* key, std::size_t longest)
    {
        if (!body.contains(key) || !body[key].is_string())
            return std::nullopt;
        auto text = body[key].get<std::string>();
        if (text.size() > longest)
            return std::nullopt;
        return text;
    }

    // Accepts 1 to LARGEST_SEQ and JSON integers only: 7 passes, 7.0 and "7" do not. An unsigned
    // value too large for int64 turns negative in the conversion and fails the lower bound.
    std::optional<std::int64_t> seq_of(Json const& body, char const* key)
    {
        if (!body.contains(key) || !body[key].is_number_integer())
            return std::nullopt;
        auto value = body[key].get<std::int64_t>();
        if (value < 1 || value > LARGEST_SEQ)
            return std::nullopt;
        return value;
    }

    // One SQLite connection shared by all requests. The methods take no lock themselves: the
    // caller holds `mutex` across the whole run of calls, since an answer from holder() or last()
    // is only good until the next write.
    class Register {
    public:
        explicit Register(std::filesystem::path const& file)
        {
            if (sqlite3_open(file.c_str(), &m_db) != SQLITE_OK) {
                std::fprintf(stderr, "tovelin-service: cannot open %s\n", file.c_str());
                return;
            }
            // Waits up to five seconds for a lock held by another connection before a statement
            // fails as busy.
            sqlite3_busy_timeout(m_db, 5000);
            sqlite3_exec(m_db,
                "PRAGMA journal_mode=WAL;"
                "CREATE TABLE IF NOT EXISTS numbers (account TEXT NOT NULL, number TEXT NOT NULL, invoice_id TEXT NOT NULL, "
                "prefix TEXT NOT NULL, seq INTEGER NOT NULL, PRIMARY KEY (account, number));"
                "CREATE TABLE IF NOT EXISTS counters (account TEXT NOT NULL, prefix TEXT NOT NULL, last INTEGER NOT NULL, "
                "PRIMARY KEY (account, prefix));",
                nullptr, nullptr, nullptr);
        }

        // Everything below runs under one mutex: two installations asking at once get two numbers.
        std::mutex mutex;

        std::optional<std::string> holder(std::string const& account, std::string const& number)
        {
            auto* statement = prepare("SELECT invoice_id FROM numbers WHERE account = ?1 AND number = ?2");
            bind(statement, { account, number });
            std::optional<std::string> out;
            // Copied into a string here because SQLite's column pointer ends with the finalize
            // below.
            if (sqlite3_step(statement) == SQLITE_ROW)
                out = reinterpret_cast<char const*>(sqlite3_column_text(statement, 0));
            sqlite3_finalize(statement);
            return out;
        }

        // The number the invoice already holds under the prefix.
        std::optional<std::pair<std::string, std::int64_t>> held_by(std::string const& account, std::string const& invoice, std::string const& prefix)
        {
            auto* statement = prepare("SELECT number, seq FROM numbers WHERE account = ?1 AND invoice_id = ?2 AND prefix = ?3 ORDER BY seq LIMIT 1");
            bind(statement, { account, invoice, prefix });
            std::optional<std::pair<std::string, std::int64_t>> out;
            if (sqlite3_step(statement) == SQLITE_ROW)
                out.emplace(reinterpret_cast<char const*>(sqlite3_column_text(statement, 0)), sqlite3_column_int64(statement, 1));
            sqlite3_finalize(statement);
            return out;
        }

        // Gives 0 for a prefix without a counter, so that the caller's "last + 1" starts a new
        // series at 1.
        std::int64_t last(std::string const& account, std::string const& prefix)
        {
            auto* statement = prepare("SELECT last FROM counters WHERE account = ?1 AND prefix = ?2");
            bind(statement, { account, prefix });
            std::int64_t out = 0;
            if (sqlite3_step(statement) == SQLITE_ROW)
                out = sqlite3_column_int64(statement, 0);
            sqlite3_finalize(statement);
            return out;
        }

        // Stores the number and raises the prefix's counter. A number already held is left as it
        // is and still counts as success, which makes a repeated confirmation harmless; the caller
        // must therefore have ruled out another holder first.
        bool take(std::string const& account, std::string const& number, std::string const& invoice, std::string const& prefix, std::int64_t seq)
        {
            auto* statement = prepare("INSERT OR IGNORE INTO numbers (account, number, invoice_id, prefix, seq) VALUES (?1, ?2, ?3, ?4, ?5)");
            bind(statement, { account, number, invoice, prefix });
            sqlite3_bind_int64(statement, 5, seq);
            bool ok = sqlite3_step(statement) == SQLITE_DONE;
            sqlite3_finalize(statement);
            // The counter only rises: with last at 12, confirming 9 offline leaves 12, while
            // confirming 15 makes the next issued number 16.
            statement = prepare("INSERT INTO counters (account, prefix, last) VALUES (?1, ?2, ?3) "
                                "ON CONFLICT(account, prefix) DO UPDATE SET last = max(last, excluded.last)");
            bind(statement, { account, prefix });
            sqlite3_bind_int64(statement, 3, seq);
            ok = sqlite3_step(statement) == SQLITE_DONE && ok;
            sqlite3_finalize(statement);
            return ok;
        }

        // Deletes only when the invoice itself holds the number, so naming another invoice's
        // number changes nothing. The counter stays, and the series does not go back to the freed
        // number.
        void release(std::string const& account, std::string const& number, std::string const& invoice)
        {
            auto* statement = prepare("DELETE FROM numbers WHERE account = ?1 AND number = ?2 AND invoice_id = ?3");
            bind(statement, { account, number, invoice });
            sqlite3_step(statement);
            sqlite3_finalize(statement);
        }

    private:
        sqlite3_stmt* prepare(char const* sql)
        {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr);
            return statement;
        }
        static void bind(sqlite3_stmt* statement, std::initializer_list<std::string> values)
        {
            int index = 1;
            // SQLITE_TRANSIENT makes SQLite copy the bytes, as the strings in the list are gone by
            // the time the statement is stepped.
            for (auto const& value : values)
                sqlite3_bind_text(statement, index++, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
        }
        sqlite3* m_db { nullptr };
    };

    // Pads to at least four digits and never cuts: "INV-" with 7 gives "INV-0007", with 12345
    // "INV-12345".
    std::string format_number(std::string const& prefix, std::int64_t seq) { return fmt::format("{}{:04}", prefix, seq); }

} // namespace invoice_series

void install_invoice_numbers(AddRoute const& add, Store& store, std::filesystem::path const& folder)
{
    using namespace invoice_series;
    auto* numbers = new Register(folder / "invoice-numbers.db"); // lives as long as the server process

    add("POST", "/v1/invoice-numbers", [&store, numbers](httplib::Request const& request, httplib::Response& response) {
        auto identity
            = request.has_header("X-Session-Token") ? store.identity_by_token(request.get_header_value("X-Session-Token")) : std::nullopt;
        if (!identity)
            return reply(response, 401, Json { { "error", "unauthorized" } });
        // With exceptions off, malformed JSON comes back as a discarded value, which is no object
        // and gets the 400 below.
        auto body = Json::parse(request.body, nullptr, false);
        if (!body.is_object())
            return reply(response, 400, Json { { "error", "bad_request" } });
        auto invoice = text_of(body, "invoiceId", MAX_ID);
        auto prefix = text_of(body, "prefix", MAX_PREFIX);
        // An empty prefix is allowed and gives bare numbers such as "0001"; an empty invoice id is
        // not.
        if (!invoice || invoice->empty() || !prefix)
            return reply(response, 400, Json { { "error", "bad_request" } });
        auto const& account = identity->id;
        std::lock_guard lock(numbers->mutex);

        if (body.contains("number")) {
            auto number = text_of(body, "number", MAX_NUMBER);
            auto seq = seq_of(body, "seq");
            // The text must be exactly what prefix and seq produce, or the counter would rise for
            // a different number than the one stored.
            if (!number || number->empty() || !seq || *number != format_number(*prefix, *seq))
                return reply(response, 400, Json { { "error", "bad_request" } });
            if (auto holder = numbers->holder(account, *number); holder && *holder != *invoice)
                return reply(response, 409, Json { { "error", "number_taken" }, { "number", *number }, { "heldBy", *holder } });
            if (!numbers->take(account, *number, *invoice, *prefix, *seq))
                return reply(response, 500, Json { { "error", "store_failed" } });
            return reply(response, 200, Json { { "number", *number }, { "seq", *seq } });
        }

        auto floor = seq_of(body, "floor");
        if (!floor)
            return reply(response, 400, Json { { "error", "bad_request" } });
        // Must come before the held_by lookup, which would otherwise hand the given-up number
        // straight back.
        if (body.contains("release")) {
            auto released = text_of(body, "release", MAX_NUMBER);
            if (!released)
                return reply(response, 400, Json { { "error", "bad_request" } });
            numbers->release(account, *released, *invoice);
        }
        if (auto held = numbers->held_by(account, *invoice, *prefix)) {
            if (held->second >= *floor)
                return reply(response, 200, Json { { "number", held->first }, { "seq", held->second } });
            // Asked again from a higher point (the number was refused where it was given): a new one.
            numbers->release(account, held->first, *invoice);
        }
        // With last at 7, a floor of 5 gives 8 and a floor of 12 gives 12, skipping 8 to 11.
        auto seq = std::max(numbers->last(account, *prefix) + 1, *floor);
        // Numbers are unique by their text, and two prefixes can meet in one: "A" with 10001 and
        // "A1" with 1 both read "A10001". The counter of one prefix knows nothing of the other,
        // hence the step past held numbers.
        while (seq <= LARGEST_SEQ && numbers->holder(account, format_number(*prefix, seq)))
            ++seq;
        if (seq > LARGEST_SEQ)
            return reply(response, 409, Json { { "error", "series_full" } });
        auto number = format_number(*prefix, seq);
        if (!numbers->take(account, number, *invoice, *prefix, seq))
            return reply(response, 500, Json { { "error", "store_failed" } });
        reply(response, 200, Json { { "number", number }, { "seq", seq } });
    });
}

} // namespace tovelin::service
