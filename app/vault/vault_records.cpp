/*
 * Turns one login into the sealed bytes kept in `vault_entries` and back, and looks saved logins
 * up by site. On the way in, an EntryBlob becomes JSON, is measured, and is sealed with its
 * vault's key; on the way out the sealed bytes are opened and parsed into an EntryBlob again. The
 * lookups take their keys from the caller's Unlocked and pass over entries whose key is not held
 * or which do not open. The buffer the JSON is built in is reserved in full before it is filled
 * and zeroed after use, an order that changes here have to keep.
 */
#include "vault/vault_records.h"

#include "core/commands.h"
#include "core/field_bounds.h"
#include "vault/site_address.h"
#include "vault/vault_crypto.h"
#include "vault/vault_scopes.h"
#include "vault/vault_site_index.h"
#include "vault/vault_store.h"
#include "vault/vault_sync_store.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <set>

namespace tovelin::vault {

namespace {

// Zeroes through sodium_memzero, which the compiler may not drop as a dead store the way it may a
// plain memset. This comes before clear(), since afterwards size() is 0 and no bytes would be
// covered.
void wipe(std::string& text)
{
    if (!text.empty())
        sodium_memzero(text.data(), text.size());
    text.clear();
}

// Every string of a parsed record, wiped before the tree lets go of it.
void wipe_tree(nlohmann::json& tree)
{
    if (tree.is_string()) {
        wipe(tree.get_ref<std::string&>());
    } else if (tree.is_structured()) {
        // Iterating an object yields its values, so nested arrays and objects are reached by
        // recursion; numbers, booleans and null hold no text and are left alone.
        for (auto& item : tree)
            wipe_tree(item);
    }
}

// Appends `text` as a JSON string. UTF-8 passes through; quotes, backslashes and control
// characters are escaped. Never grows past the capacity the caller reserved (six bytes a byte).
void append_json_string(std::string& out, std::string_view text)
{
    out += '"';
    for (char c : text) {
        // A signed char would make the bytes of UTF-8 letters negative and so smaller than 0x20;
        // as unsigned, 0xC3 is 195 and passes through.
        auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (byte < 0x20) {
                constexpr char const* HEX = "0123456789abcdef";
                out += "\\u00";
                // High half, then low half: 0x1F gives 1 and f, so six bytes in all, the worst
                // case that the bound in write_entry counts on.
                out += HEX[byte >> 4];
                out += HEX[byte & 0x0F];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

} // namespace

EntryBlob::~EntryBlob()
{
    wipe(origin);
    wipe(username);
    wipe(password);
    wipe(notes);
    wipe(totp);
    wipe(name);
}

Result<SecretBytes> write_entry(EntryBlob const& entry)
{
    std::array<std::pair<char const*, std::string const*>, 6> const members = { {
        { "origin", &entry.origin },
        { "username", &entry.username },
        { "password", &entry.password },
        { "notes", &entry.notes },
        { "totp", &entry.totp },
        { "name", &entry.name },
    } };
    // Two braces, then for each member four quotes, a colon and a comma, which are the 6, and six
    // bytes for each value byte. A password of 10 bytes is allotted 8 + 6 + 60 = 74, enough even
    // if all ten are control characters.
    std::size_t bound = 2;
    for (auto const& [name, value] : members)
        bound += std::string_view(name).size() + 6 + value->size() * 6;
    std::string text;
    text.reserve(bound); // no reallocation, so no copy of the secret is left behind unwiped
    text += '{';
    for (auto const& [name, value] : members) {
        // Compares addresses, not texts: only the name member is left out when empty, while empty
        // `notes` or `totp` are still written.
        if (value == &entry.name && value->empty())
            continue;
        if (text.size() > 1)
            text += ',';
        append_json_string(text, name);
        text += ':';
        append_json_string(text, *value);
    }
    text += '}';
    SecretBytes out(std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size()));
    wipe(text);
    return out;
}

Result<EntryBlob> read_entry(std::string_view json)
{
    // The parser keeps the last of two equal keys without complaint, so repeats have to be caught
    // while parsing. Names unknown here count as well: a record with "x" twice is refused.
    std::set<std::string> seen;
    std::optional<std::string> duplicate;
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        // Depth 1 is the keys of the outermost object; keys inside nested values arrive with a
        // greater depth and may repeat.
        if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed.is_string()) {
            auto const& name = parsed.get_ref<std::string const&>();
            if (!seen.insert(name).second && !duplicate)
                duplicate = name;
        }
        return true;
    };
    auto tree = nlohmann::json::parse(json, watch, false);
    // Declared after `tree` and so destroyed before it: the strings are zeroed while the tree
    // still owns them, on each return below, failures included.
    struct Wiper {
        nlohmann::json& tree;
        ~Wiper() { wipe_tree(tree); }
    } wiper { tree };
    if (tree.is_discarded())
        return fail("the record is not valid JSON");
    if (!tree.is_object())
        return fail(commands::describe_mismatch(tree, "struct EntryBlob"));
    if (duplicate)
        return fail(fmt::format("duplicate field `{}`", *duplicate));
    EntryBlob entry;
    struct Member {
        char const* name;
        std::string* target;
        bool required;
    };
    std::array<Member, 6> const members = { {
        { "origin", &entry.origin, true },
        { "username", &entry.username, true },
        { "password", &entry.password, true },
        { "notes", &entry.notes, false },
        { "totp", &entry.totp, false },
        { "name", &entry.name, false },
    } };
    for (auto const& member : members) {
        auto found = tree.find(member.name);
        if (found == tree.end()) {
            if (member.required)
                return fail(fmt::format("missing field `{}`", member.name));
            continue;
        }
        // A member that is present but not a string fails even when optional: "notes" set to null
        // is an error, and only an absent one stays empty.
        if (!found->is_string())
            return fail(commands::describe_mismatch(*found, "a string"));
        *member.target = found->get_ref<std::string const&>();
    }
    return entry;
}

// Base64 writes 4 characters for every 3 bytes begun: 10 bytes give (10 + 2) / 3 * 4 = 16 in
// whole-number division. Raising ENTRY_PLAIN_MOST past what a push can carry stops the build here.
static_assert((ENTRY_PLAIN_MOST + crypto::SEAL_OVERHEAD + 2) / 3 * 4 <= LARGEST_PUSHED_ENTRY, "the largest login goes in one push");

// `plain_bytes` has to be the size of the JSON from write_entry, not the sum of the texts, since
// member names and escapes take room too. The member limits alone do not bound the whole: added up
// they give 12,504, above the 12,248 of ENTRY_PLAIN_MOST.
Result<void> check_syncable(EntryBlob const& entry, std::size_t plain_bytes)
{
    struct Member {
        char const* label;
        std::string const* text;
        std::size_t most;
    };
    Member const members[] = {
        { "Site address", &entry.origin, ENTRY_ORIGIN_MOST },
        { "Username", &entry.username, ENTRY_USERNAME_MOST },
        { "Password", &entry.password, ENTRY_PASSWORD_MOST },
        { "Notes", &entry.notes, ENTRY_NOTES_MOST },
        { "One-time code", &entry.totp, ENTRY_TOTP_MOST },
        { "Name", &entry.name, ENTRY_NAME_MOST },
    };
    for (auto const& member : members)
        TV_TRY_VOID(bounds::fits(member.label, *member.text, member.most));
    // Letters beyond ASCII take more than a byte each: the sealed whole, as the push writes it,
    // must still go on the wire, or the login would never reach the account's other devices.
    auto sealed = plain_bytes + crypto::SEAL_OVERHEAD;
    if ((sealed + 2) / 3 * 4 <= LARGEST_PUSHED_ENTRY)
        return {};
    // Each member passed its own limit, so the message names the one with the most bytes, the
    // first of equals.
    auto longest = std::ranges::max_element(members, {}, [](Member const& member) { return member.text->size(); });
    return fail(fmt::format("{} is too long to reach your other devices: a login holds at most {} bytes of text in all (this one {})",
        longest->label, ENTRY_PLAIN_MOST, plain_bytes));
}

Result<std::vector<std::uint8_t>> seal_entry(std::span<std::uint8_t const> vault_key, EntryBlob const& entry)
{
    // Written before it is checked, because the check needs the written size; a refusal returns
    // before anything is encrypted.
    auto plain = TV_TRY(write_entry(entry));
    TV_TRY_VOID(check_syncable(entry, plain.size()));
    return crypto::seal(vault_key, plain.span());
}

Result<EntryBlob> open_entry(std::span<std::uint8_t const> vault_key, std::span<std::uint8_t const> sealed)
{
    auto plain = TV_TRY(crypto::open(vault_key, sealed));
    return read_entry(plain.view());
}

Result<EntryBlob> EntryOpener::open(std::span<std::uint8_t const> vault_key, std::span<std::uint8_t const> sealed)
{
    // Input no longer than the overhead counts as 0, because the unsigned subtraction would
    // otherwise wrap round to a huge size.
    auto needed = sealed.size() > crypto::SEAL_OVERHEAD ? sealed.size() - crypto::SEAL_OVERHEAD : 0;
    if (m_scratch.size() < needed) {
        // Grown rarely: entries are small, and the region only ever grows.
        constexpr std::size_t FIRST_SIZE = 4096;
        // A first entry needing 300 bytes gets 4096; a later one needing 5000 gets max(5000, 4096,
        // 8192) = 8192, so growing sizes do not allocate anew each time.
        m_scratch = SecretBytes(std::max({ needed, FIRST_SIZE, m_scratch.size() * 2 }));
    }
    auto length = TV_TRY(crypto::open_into(vault_key, sealed, { m_scratch.data(), m_scratch.size() }));
    auto entry = read_entry({ reinterpret_cast<char const*>(m_scratch.data()), length });
    // Runs before the result is looked at, so the plaintext is also zeroed when read_entry refused
    // it.
    sodium_memzero(m_scratch.data(), length);
    return entry;
}

// Origins without a domain share a key only when their texts are identical.
std::string site_key(std::string_view origin)
{
    auto domain = origin_domain(origin);
    return domain ? std::move(*domain) : std::string(origin);
}

Result<void> put_credential(sql::Connection& connection, Unlocked& keys, Clock const& clock, std::string_view kind,
                            std::optional<std::string_view> workspace_id, EntryBlob const& entry)
{
    // A vault made here already has its key in `keys`, so the check below concerns a vault that
    // existed before. If sealing then refuses the entry, the new vault stays, empty, and the next
    // save to that scope finds it.
    auto vault_id = TV_TRY(get_or_create_vault(connection, keys, clock, kind, workspace_id));
    auto key = keys.vault_keys.find(vault_id);
    if (key == keys.vault_keys.end())
        return fail(MISSING_VAULT_KEY);
    auto sealed = TV_TRY(seal_entry(key->second.span(), entry));
    auto statement = TV_TRY(connection.prepare("INSERT INTO vault_entries (entry_id, vault_id, enc_blob, updated_at) VALUES (?1, ?2, ?3, ?4)"));
    TV_TRY_VOID(statement.bind(1, new_uuid()));
    TV_TRY_VOID(statement.bind(2, vault_id));
    TV_TRY_VOID(statement.bind_blob(3, sealed));
    TV_TRY_VOID(statement.bind(4, now_ms(clock)));
    while (TV_TRY(statement.step())) { }
    return {};
}

std::optional<EntryBlob> find_credential(sql::Connection& connection, Unlocked& keys, std::string_view workspace_id, std::string_view origin)
{
    auto domain = origin_domain(origin);
    std::optional<EntryBlob> candidate;
    EntryOpener opener;
    for (auto const& item : site_entries(connection, keys, workspace_id, origin)) {
        auto key = keys.vault_keys.find(item.vault_id);
        if (key == keys.vault_keys.end())
            continue;
        auto entry = opener.open(key->second.span(), item.sealed);
        if (!entry)
            continue;
        // An exact origin ends the search at once, but a same-site entry is only remembered, since
        // an exact one may still follow. With entries for example.com and then login.example.com,
        // a lookup for the latter passes over the first and answers the second.
        if (entry->origin == origin)
            return std::move(*entry);
        if (!candidate && domain && same_site(entry->origin, origin))
            candidate = std::move(*entry);
    }
    return candidate;
}

bool have_same_secret(sql::Connection& connection, Unlocked& keys, std::string_view workspace_id, std::string_view origin,
                      std::string_view username, std::string_view password)
{
    auto domain = origin_domain(origin);
    EntryOpener opener;
    for (auto const& item : site_entries(connection, keys, workspace_id, origin)) {
        auto key = keys.vault_keys.find(item.vault_id);
        if (key == keys.vault_keys.end())
            continue;
        auto entry = opener.open(key->second.span(), item.sealed);
        if (!entry)
            continue;
        bool same_password = entry->password == password;
        bool same_user = username.empty() || entry->username == username;
        // Testing `domain` first matters: two origins that both lack a domain would otherwise
        // compare equal and count as one site.
        bool same_site = entry->origin == origin || (domain && origin_domain(entry->origin) == domain);
        if (same_password && same_user && same_site)
            return true;
    }
    return false;
}

} // namespace tovelin::vault
