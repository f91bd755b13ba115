#include "contacts/tray_index.h"

#include "core/field_bounds.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <utility>

namespace tovelin::contacts::tray {

namespace {

    std::string ascii_lower(std::string_view text)
    {
        std::string out(text);
        std::ranges::transform(out, out.begin(), [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); });
        return out;
    }

    // A key travels from the key functions to the table as hexadecimal in a JSON list: any byte
    // an e-mail holds (a NUL, a control character, text that is not UTF-8) reaches the table as
    // it was, where a JSON string of it would not.
    void append_hex(std::string& out, std::string_view key)
    {
        constexpr char DIGITS[] = "0123456789abcdef";
        out += '"';
        for (unsigned char c : key) {
            out += DIGITS[c >> 4];
            out += DIGITS[c & 0x0f];
        }
        out += '"';
    }

    std::string hex_list(std::vector<std::string> const& keys)
    {
        std::string out = "[";
        for (auto const& key : keys) {
            if (out.size() > 1)
                out += ',';
            append_hex(out, key);
        }
        return out + "]";
    }

    std::string sender_keys(std::string_view from)
    {
        auto key = sender_key(from);
        if (key.empty() || key.size() > longest_key())
            return "[]";
        return hex_list({ key });
    }

    std::string recipients_keys(std::string_view recipients) { return hex_list(recipient_keys(recipients)); }

    constexpr char const* KEYS = "contact_email_tray_keys";

    // The keys of the e-mail in NEW, one row each.
    std::string keys_of(char const* row)
    {
        auto one = [&](char const* function, char const* column) { return fmt::format("SELECT unhex(value), {0}.id FROM json_each({1}({0}.{2}))", row, function, column); };
        return fmt::format("INSERT OR IGNORE INTO {} (address, email_id) {} UNION ALL {} UNION ALL {};", KEYS, one("tray_sender_keys", "from_addr"),
            one("tray_recipient_keys", "to_addrs"), one("tray_recipient_keys", "cc_addrs"));
    }

} // namespace

std::string sender_key(std::string_view from) { return ascii_lower(from); }

std::vector<std::string> recipient_keys(std::string_view recipients)
{
    auto lowered = ascii_lower(recipients);
    std::set<std::string, std::less<>> keys;
    for (auto open = lowered.find('"'); open != std::string::npos;) {
        auto close = lowered.find('"', open + 1);
        if (close == std::string::npos)
            break;
        if (close - open - 1 <= longest_key())
            keys.emplace(lowered.substr(open + 1, close - open - 1));
        open = close;
    }
    return { keys.begin(), keys.end() };
}

std::size_t longest_key()
{
    static std::size_t const most = [] {
        for (auto const& bound : bounds::all())
            if (bound.table == "contacts" && bound.column == "email")
                return static_cast<std::size_t>(bound.high) * 4;
        return std::size_t { 0 };
    }();
    return most;
}

Result<void> init_tray_index(sql::Connection& connection)
{
    TV_TRY_VOID(connection.define_text_function("tray_sender_keys", &sender_keys));
    TV_TRY_VOID(connection.define_text_function("tray_recipient_keys", &recipients_keys));
    auto had = connection.table_exists(KEYS);
    TV_TRY_VOID(connection.exec(fmt::format("CREATE TABLE IF NOT EXISTS {0} (address BLOB NOT NULL CHECK (length(address) <= {1}), "
                                            "email_id TEXT NOT NULL, PRIMARY KEY (address, email_id)) WITHOUT ROWID;"
                                            "CREATE INDEX IF NOT EXISTS idx_tray_keys_email ON {0} (email_id);",
        KEYS, longest_key())));
    auto triggers = TV_TRY(sql::StoredTriggers::read(connection));
    // Each trigger does only what its case needs, and of each pair one fires: filing an e-mail
    // (the batch's every row) only drops its keys, at half the cost of also making the keys of
    // nothing. An e-mail written again in place (INSERT OR REPLACE fires no delete trigger)
    // loses its old keys on insert.
    constexpr char const* CHANGED = "(NEW.id IS NOT OLD.id OR (NEW.contact_id IS NULL) <> (OLD.contact_id IS NULL) OR (NEW.contact_id IS NULL AND "
                                    "(NEW.from_addr IS NOT OLD.from_addr OR NEW.to_addrs IS NOT OLD.to_addrs OR NEW.cc_addrs IS NOT OLD.cc_addrs)))";
    constexpr char const* UPDATE_OF = "AFTER UPDATE OF id, contact_id, from_addr, to_addrs, cc_addrs ON contact_emails";
    auto drop = [](char const* row) { return fmt::format("DELETE FROM {} WHERE email_id = {}.id;", KEYS, row); };
    std::pair<char const*, std::string> const made[] = {
        { "trg_tray_keys_ai", fmt::format("AFTER INSERT ON contact_emails WHEN NEW.contact_id IS NOT NULL BEGIN {} END", drop("NEW")) },
        { "trg_tray_keys_ai_tray", fmt::format("AFTER INSERT ON contact_emails WHEN NEW.contact_id IS NULL BEGIN {} {} END", drop("NEW"), keys_of("NEW")) },
        { "trg_tray_keys_au", fmt::format("{} WHEN NEW.contact_id IS NOT NULL AND {} BEGIN {} END", UPDATE_OF, CHANGED, drop("OLD")) },
        { "trg_tray_keys_au_tray", fmt::format("{} WHEN NEW.contact_id IS NULL AND {} BEGIN {} {} END", UPDATE_OF, CHANGED, drop("OLD"), keys_of("NEW")) },
        { "trg_tray_keys_ad", fmt::format("AFTER DELETE ON contact_emails BEGIN {} END", drop("OLD")) },
    };
    for (auto const& [name, body] : made)
        TV_TRY_VOID(triggers.ensure(connection, name, fmt::format("CREATE TRIGGER {} {}", name, body)));
    if (had)
        return {};
    // A database made before the table: its tray is read once, in the schema's transaction.
    auto all = [](char const* function, char const* column) {
        return fmt::format("SELECT unhex(k.value), e.id FROM contact_emails e, json_each({}(e.{})) k WHERE e.contact_id IS NULL", function, column);
    };
    return connection.exec(fmt::format("INSERT OR IGNORE INTO {} (address, email_id) {} UNION ALL {} UNION ALL {}", KEYS, all("tray_sender_keys", "from_addr"),
        all("tray_recipient_keys", "to_addrs"), all("tray_recipient_keys", "cc_addrs")));
}

Result<Finder> Finder::prepare(sql::Connection& connection)
{
    // CROSS JOIN keeps the keys first: the other order reads every unfiled e-mail. An address is
    // bound as text (an empty blob would bind as NULL) and compared as the bytes it holds.
    auto by_key = TV_TRY(connection.prepare(fmt::format("SELECT e.rowid FROM {} k CROSS JOIN contact_emails e ON e.id = k.email_id "
                                                        "WHERE k.address = CAST(?1 AS BLOB) AND e.contact_id IS NULL",
        KEYS)));
    auto by_part = TV_TRY(connection.prepare(fmt::format("SELECT DISTINCT e.rowid, e.from_addr, e.to_addrs, e.cc_addrs FROM {} k CROSS JOIN contact_emails e "
                                                         "ON e.id = k.email_id WHERE k.address IN (CAST(?1 AS BLOB), CAST(?2 AS BLOB)) AND e.contact_id IS NULL",
        KEYS)));
    return Finder(std::move(by_key), std::move(by_part));
}

Result<std::vector<std::int64_t>> Finder::naming(std::string const& address)
{
    std::vector<std::int64_t> out;
    // No key is longer: a contact cannot hold such an address.
    if (address.size() > longest_key())
        return out;
    if (address.find('"') == std::string::npos) {
        // A key without a quote is the whole sender or one whole quoted recipient, either of
        // which names the address.
        m_by_key.reset();
        TV_TRY_VOID(m_by_key.bind(1, address));
        while (TV_TRY(m_by_key.step()))
            out.push_back(m_by_key.column_i64(0));
        return out;
    }
    // An address with quotes is named by its whole sender, or in the recipients as `"address"`,
    // which spans several neighbouring quoted texts: each piece between its quotes is one, so the
    // longest piece finds the e-mails that may name it, and their texts tell.
    std::string longest;
    for (std::size_t start = 0;;) {
        auto quote = address.find('"', start);
        auto piece = address.substr(start, quote == std::string::npos ? std::string::npos : quote - start);
        if (piece.size() > longest.size())
            longest = piece;
        if (quote == std::string::npos)
            break;
        start = quote + 1;
    }
    auto quoted = "\"" + address + "\"";
    m_by_part.reset();
    TV_TRY_VOID(m_by_part.bind(1, address));
    TV_TRY_VOID(m_by_part.bind(2, longest));
    while (TV_TRY(m_by_part.step())) {
        auto names = [&](int column) {
            auto text = m_by_part.column_optional_text(column);
            return text && ascii_lower(*text).find(quoted) != std::string::npos;
        };
        auto from = m_by_part.column_optional_text(1);
        if ((from && sender_key(*from) == address) || names(2) || names(3))
            out.push_back(m_by_part.column_i64(0));
    }
    return out;
}

} // namespace tovelin::contacts::tray
