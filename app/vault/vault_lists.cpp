/*
 * Builds the lists of stored logins and supplies the password rating, character count, site text
 * and sealed row reader they rest on. A list is made in two stages: inside `with_unlocked` the
 * vault keys and sealed entries are copied out, and once that call has returned the copies are
 * opened and turned into rows. A vault whose key is not held is passed over, and an entry that
 * does not open is dropped while the rest of the list stands. The rows carry a password's strength
 * or length at most, not its text. The personal count takes just the database lock and opens
 * nothing.
 */
#include "vault/vault_lists.h"

#include "vault/search_fold.h"
#include "vault/vault_records.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tovelin::vault {

namespace {

// Decodes the next code point of valid UTF-8 and advances `at`.
char32_t next_code_point(std::string_view text, std::size_t& at)
{
    auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the sequence length, and its remaining bits start the value. For the
    // bytes C3 A9, C3 is below E0, so the length is 2 and the value starts at 3; then (3 << 6) |
    // 0x29 gives 233, the letter é.
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t value = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
    // The second condition stops a sequence cut off at the end of the text from being read past
    // it. `at` may still end up beyond the size, so callers loop on `at < size`, not on equality.
    for (std::size_t i = 1; i < length && at + i < text.size(); ++i)
        value = (value << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    at += length;
    return value;
}

// The C library's Unicode character classes, independent of the process's own locale.
locale_t unicode_classes()
{
    // Made once, at the first call, and kept for the life of the process. `newlocale` gives null
    // where the system lacks this locale, and `password_strength` then falls back to ASCII tests.
    static locale_t const classes = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return classes;
}

void wipe(std::string& text)
{
    // `clear` alone would only set the length to zero and leave the characters in the buffer, so
    // they are overwritten while the size is still known.
    if (!text.empty())
        sodium_memzero(text.data(), text.size());
    text.clear();
}

} // namespace

// Counts code points, not bytes: é is two bytes and counts once, while a letter followed by a
// combining accent counts twice.
std::uint32_t character_count(std::string_view text)
{
    std::uint32_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count)
        (void)next_code_point(text, at); // only the count is wanted
    return count;
}

// Rates from 0 to 4. Under 10 characters is 0 whatever they are; otherwise the score starts at 1
// and gains one each for having both cases, a digit, and a character that is neither letter nor
// digit. "Password12" has exactly 10 characters, both cases and digits, so it gets 3. The page's
// weak filter takes scores 0 and 1.
std::uint8_t password_strength(std::string_view password)
{
    if (character_count(password) < 10)
        return 0;
    auto classes = unicode_classes();
    bool lower = false;
    bool upper = false;
    bool digit = false;
    bool other = false;
    for (std::size_t at = 0; at < password.size();) {
        auto c = static_cast<wint_t>(next_code_point(password, at));
        if (classes) {
            lower = lower || iswlower_l(c, classes);
            upper = upper || iswupper_l(c, classes);
            // Letters of scripts without case count as alphabetic, so they raise neither the case
            // point nor this one.
            other = other || !(iswalpha_l(c, classes) || iswdigit_l(c, classes));
        } else {
            lower = lower || (c >= 'a' && c <= 'z');
            upper = upper || (c >= 'A' && c <= 'Z');
            // Without the locale, a character beyond ASCII counts as other, so é earns this point
            // here but counts as lower case above. The range check comes first because `isalnum`
            // is defined only for unsigned char values and EOF.
            other = other || !(c < 0x80 && std::isalnum(static_cast<int>(c)));
        }
        digit = digit || (c >= '0' && c <= '9');
    }
    return static_cast<std::uint8_t>(1 + ((lower && upper) ? 1 : 0) + (digit ? 1 : 0) + (other ? 1 : 0));
}

namespace {

// What a list needs of one vault, read under the locks so that the entries are opened and the
// rows written after both are let go: a copy of the vault's key (wiped when the list is done),
// the vault's own columns and its sealed entries.
struct SealedEntry {
    std::string id;
    std::vector<std::uint8_t> sealed;
    // Stays 0 in `list_credentials`, whose query does not read the time; `full_rows` fills it.
    std::int64_t updated_at { 0 };
};

struct SealedVault {
    SecretBytes key;
    std::string kind;
    std::optional<std::string> workspace_id;
    // Name and colour stay null when the vault has no workspace or the workspace's row cannot be
    // read; the vault's logins are listed all the same.
    commands::Answer name = nullptr;
    commands::Answer colour = nullptr;
    bool may_reveal { false };
    bool in_view { true };
    std::vector<SealedEntry> entries;
};

} // namespace

// Lists the logins of the vaults in the workspace's scope chain, in the order of that chain.
// `Personal::Left` leaves out the personal vaults, but has no effect for the empty id, where they
// are all there is to show.
Result<commands::Answer> list_credentials(Vault& vault, std::string_view workspace_id, Personal personal)
{
    auto held = TV_TRY(with_unlocked(vault, [&](sql::Connection& connection, Unlocked& keys) -> Result<std::vector<SealedVault>> {
        std::vector<SealedVault> out;
        // For the empty id the chain holds just the two personal vaults: the personal view.
        auto chain = scope_chain(connection, workspace_id);
        for (auto const& vault_id : chain) {
            auto key = keys.vault_keys.find(vault_id);
            if (key == keys.vault_keys.end())
                continue;
            auto read_kind = connection.query_text("SELECT kind FROM vaults WHERE vault_id = ?1", vault_id);
            // A kind that cannot be read does not fail the list: the vault is then listed as a
            // workspace vault.
            std::string kind = read_kind && *read_kind ? std::move(**read_kind) : std::string(KIND_WORKSPACE);
            // The prefix test covers both "personal" and "personal_xteam".
            if (!workspace_id.empty() && personal == Personal::Left && kind.starts_with("personal"))
                continue;
            auto& sealed = out.emplace_back(SealedVault { SecretBytes(key->second.span()), std::move(kind) });
            auto statement = TV_TRY(connection.prepare("SELECT entry_id, enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0"));
            TV_TRY_VOID(statement.bind(1, vault_id));
            while (TV_TRY(statement.step())) {
                // A value of the wrong type fails the whole list here, whereas
                // `read_sealed_entries` skips such a row.
                if (statement.column_type(1) != sql::ColumnType::Blob)
                    return fail(statement.column_type_error(1));
                auto blob = statement.column_blob(1);
                // The bytes are copied because they are opened after the statement has gone and
                // the locks are released.
                sealed.entries.push_back({ statement.column_text(0), { blob.begin(), blob.end() } });
            }
        }
        return out;
    }));
    EntryOpener opener;
    auto rows = commands::Answer::array();
    for (auto const& sealed : held) {
        for (auto const& item : sealed.entries) {
            auto entry = opener.open(sealed.key.span(), item.sealed);
            if (!entry)
                continue;
            rows.push_back(commands::Answer { { "id", item.id }, { "origin", entry->origin }, { "username", entry->username }, { "scope", sealed.kind } });
        }
    }
    return rows;
}

namespace {

// One row of the full list with what the views need beside it: its password (for reuse, wiped
// with the row) and whether the workspace in view sees it.
struct Row {
    commands::Answer record;
    std::string password;
    bool in_view { true };
    // Declaring the copies and the destructor leaves the type without a move. When the vector
    // grows, rows are copied and the old ones wipe their passwords, where a moved short string
    // could leave its characters behind.
    Row() = default;
    Row(Row const&) = default;
    Row& operator=(Row const&) = default;
    ~Row() { wipe(password); }
};

// Every entry of every vault whose key is held, reuse marked. With a workspace, the rows of the
// vaults that fill there (its scope chain: the personal vaults it is offered included) are marked
// in view, so its list, counts and score are of what a person finds filled in its tabs.
Result<std::vector<Row>> full_rows(Vault& vault, std::optional<std::string> const& view_workspace)
{
    // Filled and read within the locked step below, so the chain and the vaults come from the same
    // hold of the locks.
    std::set<std::string> in_view;
    auto held = TV_TRY(with_unlocked(vault, [&](sql::Connection& connection, Unlocked& keys) -> Result<std::vector<SealedVault>> {
        if (view_workspace)
            for (auto& id : scope_chain(connection, *view_workspace))
                in_view.insert(std::move(id));
        std::vector<SealedVault> vaults;
        // Runs parallel to `vaults`: index i names the same vault in both, so the two must be
        // appended to together.
        std::vector<std::string> ids;
        {
            auto statement = TV_TRY(connection.prepare("SELECT vault_id, kind, workspace_id FROM vaults WHERE owner_user_id = ?1 AND deleted = 0"));
            TV_TRY_VOID(statement.bind(1, LOCAL_USER));
            while (TV_TRY(statement.step())) {
                ids.push_back(statement.column_text(0));
                vaults.push_back({ SecretBytes(), statement.column_text(1), statement.column_optional_text(2) });
            }
        }
        std::vector<SealedVault> out;
        for (std::size_t i = 0; i < vaults.size(); ++i) {
            auto key = keys.vault_keys.find(ids[i]);
            if (key == keys.vault_keys.end())
                continue;
            auto& sealed = out.emplace_back(std::move(vaults[i]));
            sealed.key = SecretBytes(key->second.span());
            sealed.may_reveal = can_reveal_in_vault(connection, vault.neighbours(), ids[i]);
            // A vault out of view is marked, not dropped, because its passwords still count
            // towards reuse.
            sealed.in_view = !view_workspace || in_view.contains(ids[i]);
            if (sealed.workspace_id) {
                auto workspace = connection.prepare("SELECT name, colour FROM workspaces WHERE id = ?1");
                if (workspace && workspace->bind(1, *sealed.workspace_id) && workspace->step().value_or(false)) {
                    sealed.name = workspace->column_text(0);
                    sealed.colour = workspace->column_text(1);
                }
            }
            TV_TRY_VOID(read_sealed_entries(connection, ids[i], [&](std::string id, std::span<std::uint8_t const> blob, std::int64_t updated_at) {
                sealed.entries.push_back({ std::move(id), { blob.begin(), blob.end() }, updated_at });
            }));
        }
        return out;
    }));
    std::vector<Row> rows;
    EntryOpener opener;
    for (auto const& sealed : held) {
        auto workspace = sealed.workspace_id ? commands::Answer(*sealed.workspace_id) : commands::Answer(nullptr);
        for (auto const& item : sealed.entries) {
            auto entry = opener.open(sealed.key.span(), item.sealed);
            if (!entry)
                continue;
            auto& row = rows.emplace_back();
            row.record = commands::Answer {
                { "id", item.id },
                { "origin", entry->origin },
                { "username", entry->username },
                { "scope", sealed.kind },
                { "workspaceId", workspace },
                { "workspaceName", sealed.name },
                { "workspaceColour", sealed.colour },
                { "strength", password_strength(entry->password) },
                { "length", character_count(entry->password) },
                { "reused", false },
                { "updatedAt", item.updated_at },
                { "canReveal", sealed.may_reveal },
                { "name", entry->name },
            };
            row.password = entry->password; // a copy: a moved short string would leave its bytes behind unwiped
            row.in_view = sealed.in_view;
        }
    }
    // The keys are views into the rows' own passwords, so `rows` must not grow or lose an element
    // while this map is in use.
    std::map<std::string_view, std::size_t> uses;
    for (auto const& row : rows)
        ++uses[row.password];
    for (auto& row : rows)
        row.record["reused"] = uses[row.password] >= 2;
    return rows;
}

} // namespace

// Reduces an origin to its lower-case host, plus the port where that is not the scheme's own.
// "Example.com:443/login" has no scheme, is read as https and gives "example.com";
// "example.com:80" keeps its port, since 80 belongs to http.
std::string listed_site(std::string_view origin)
{
    std::string_view rest = origin;
    std::string scheme = "https"; // an origin without one is read as a secure address
    if (auto end = origin.find("://"); end != std::string_view::npos && end > 0) {
        auto name = origin.substr(0, end);
        bool valid = std::isalpha(static_cast<unsigned char>(name[0])) != 0;
        for (char c : name)
            valid = valid && (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '.' || c == '-');
        if (valid) {
            rest = origin.substr(end + 3);
            scheme.clear();
            for (char c : name)
                scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
        }
    }
    // The path, query and fragment go first, so that an @ or a colon inside them is not taken for
    // the end of the user name or the start of a port.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    std::string_view host = rest;
    std::string_view port;
    // A bracketed IPv6 host has colons of its own, so the port is looked for only after the
    // closing bracket: "[::1]:3000" splits into "[::1]" and "3000". With no closing bracket the
    // whole rest is the host.
    if (rest.starts_with('[')) {
        auto close = rest.find(']');
        host = rest.substr(0, close == std::string_view::npos ? rest.size() : close + 1);
        if (close != std::string_view::npos && close + 1 < rest.size() && rest[close + 1] == ':')
            port = rest.substr(close + 2);
    } else if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
    }
    if (host.empty())
        return std::string(origin);
    std::string site;
    for (char c : host)
        site.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    // The scheme's own port says nothing; any other names a service of its own (127.0.0.1:3000).
    static constexpr std::pair<std::string_view, std::string_view> OWN_PORTS[] = { { "http", "80" }, { "https", "443" }, { "ws", "80" }, { "wss", "443" }, { "ftp", "21" } };
    // Ports are compared as text and against the lower-cased scheme. A scheme not in the table
    // keeps whatever port it has, and a bare trailing colon counts as no port.
    bool own = port.empty() || std::ranges::any_of(OWN_PORTS, [&](auto const& own_port) { return own_port.first == scheme && own_port.second == port; });
    if (!own) {
        site.push_back(':');
        site.append(port);
    }
    return site;
}

// Calls `row` for each undeleted entry of one vault. The bytes it hands over belong to the current
// statement row, so a callback that keeps them must copy them. Failing to prepare or bind is
// returned as an error.
Result<void> read_sealed_entries(sql::Connection& connection, std::string const& vault_id,
    std::function<void(std::string id, std::span<std::uint8_t const> sealed, std::int64_t updated_at)> const& row)
{
    auto statement = TV_TRY(connection.prepare("SELECT entry_id, enc_blob, updated_at FROM vault_entries WHERE vault_id = ?1 AND deleted = 0"));
    TV_TRY_VOID(statement.bind(1, vault_id));
    while (true) {
        auto step = statement.step();
        if (!step || !*step)
            return {}; // a failure while stepping ends this vault's rows
        // A row with an unexpected column type is passed over, so one odd entry does not hide the
        // vault's others.
        if (statement.column_type(1) != sql::ColumnType::Blob || statement.column_type(2) != sql::ColumnType::Integer)
            continue;
        row(statement.column_text(0), statement.column_blob(1), statement.column_i64(2));
    }
}

Result<commands::Answer> list_all_credentials(Vault& vault)
{
    auto rows = TV_TRY(full_rows(vault, std::nullopt));
    auto answer = commands::Answer::array();
    for (auto& row : rows)
        answer.push_back(std::move(row.record));
    return answer;
}

// Counts from the tables alone, without vault keys, so entries that would not open are included,
// unlike in the lists.
Result<std::uint32_t> personal_fill_count(Vault& vault, std::string_view workspace_id)
{
    auto* state = vault.app().try_state<DbState>();
    if (!state)
        return fail(POISONED_MESSAGE);
    // The guard must outlive `connection`, which is a reference obtained through it.
    auto guard = state->db.lock_or_error();
    if (!guard)
        return fail(guard.error());
    auto& connection = guard->connection();
    std::vector<std::string_view> kinds { KIND_PERSONAL };
    // A team workspace is offered just the first personal kind; elsewhere both are added up.
    if (!is_team_workspace(connection, workspace_id))
        kinds.push_back(KIND_PERSONAL_XTEAM);
    std::uint32_t total = 0;
    for (auto kind : kinds) {
        auto count = connection.query_i64("SELECT COUNT(*) FROM vault_entries e JOIN vaults v ON v.vault_id = e.vault_id\n"
                                          "WHERE v.owner_user_id = ?1 AND v.kind = ?2 AND v.deleted = 0 AND e.deleted = 0",
                                          LOCAL_USER, kind);
        // A count that cannot be read adds nothing, and the other kind's count still stands.
        if (count && *count)
            total += static_cast<std::uint32_t>(**count);
    }
    return total;
}

} // namespace tovelin::vault
