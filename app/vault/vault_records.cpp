#include "vault/vault_records.h"

#include "core/commands.h"
#include "vault/site_address.h"
#include "vault/vault_crypto.h"
#include "vault/vault_scopes.h"
#include "vault/vault_store.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include <array>
#include <set>

namespace tovelin::vault {

namespace {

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
                out += HEX[byte >> 4];
                out += HEX[byte & 0x0F];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// The plaintext entries of one vault, each handed to `visit` and wiped afterwards; rows that do
// not read, open or parse are passed over. `visit` answers false to stop.
template<typename Visit>
void for_each_entry(sql::Connection& connection, std::string const& vault_id, SecretBytes const& key, Visit&& visit)
{
    auto statement = connection.prepare("SELECT enc_blob FROM vault_entries WHERE vault_id = ?1 AND deleted = 0");
    if (!statement || !statement->bind(1, vault_id))
        return;
    while (true) {
        auto row = statement->step();
        if (!row || !*row)
            return;
        if (statement->column_type(0) != sql::ColumnType::Blob)
            continue;
        auto entry = open_entry(key.span(), statement->column_blob(0));
        if (entry && !visit(*entry))
            return;
    }
}

// The entries of every vault of a workspace's chain whose key is held, in chain order.
template<typename Visit>
void for_each_chain_entry(sql::Connection& connection, Unlocked const& keys, std::string_view workspace_id, Visit&& visit)
{
    if (keys.vault_keys.empty())
        return;
    for (auto const& vault_id : scope_chain(connection, workspace_id)) {
        auto key = keys.vault_keys.find(vault_id);
        if (key == keys.vault_keys.end())
            continue;
        bool go_on = true;
        for_each_entry(connection, vault_id, key->second, [&](EntryBlob& entry) { return go_on = visit(entry); });
        if (!go_on)
            return;
    }
}

} // namespace

EntryBlob::~EntryBlob()
{
    wipe(origin);
    wipe(username);
    wipe(password);
    wipe(notes);
    wipe(totp);
}

Result<SecretBytes> write_entry(EntryBlob const& entry)
{
    std::array<std::pair<char const*, std::string const*>, 5> const members = { {
        { "origin", &entry.origin },
        { "username", &entry.username },
        { "password", &entry.password },
        { "notes", &entry.notes },
        { "totp", &entry.totp },
    } };
    std::size_t bound = 2;
    for (auto const& [name, value] : members)
        bound += std::string_view(name).size() + 6 + value->size() * 6;
    std::string text;
    text.reserve(bound); // no reallocation, so no copy of the secret is left behind unwiped
    text += '{';
    for (auto const& [name, value] : members) {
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
    std::set<std::string> seen;
    std::optional<std::string> duplicate;
    auto watch = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed.is_string()) {
            auto const& name = parsed.get_ref<std::string const&>();
            if (!seen.insert(name).second && !duplicate)
                duplicate = name;
        }
        return true;
    };
    auto tree = nlohmann::json::parse(json, watch, false);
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
    std::array<Member, 5> const members = { {
        { "origin", &entry.origin, true },
        { "username", &entry.username, true },
        { "password", &entry.password, true },
        { "notes", &entry.notes, false },
        { "totp", &entry.totp, false },
    } };
    for (auto const& member : members) {
        auto found = tree.find(member.name);
        if (found == tree.end()) {
            if (member.required)
                return fail(fmt::format("missing field `{}`", member.name));
            continue;
        }
        if (!found->is_string())
            return fail(commands::describe_mismatch(*found, "a string"));
        *member.target = found->get_ref<std::string const&>();
    }
    return entry;
}

Result<std::vector<std::uint8_t>> seal_entry(std::span<std::uint8_t const> vault_key, EntryBlob const& entry)
{
    auto plain = TV_TRY(write_entry(entry));
    return crypto::seal(vault_key, plain.span());
}

Result<EntryBlob> open_entry(std::span<std::uint8_t const> vault_key, std::span<std::uint8_t const> sealed)
{
    auto plain = TV_TRY(crypto::open(vault_key, sealed));
    return read_entry(plain.view());
}

std::string site_key(std::string_view origin)
{
    auto domain = origin_domain(origin);
    return domain ? std::move(*domain) : std::string(origin);
}

Result<void> put_credential(sql::Connection& connection, Unlocked& keys, Clock const& clock, std::string_view kind,
                            std::optional<std::string_view> workspace_id, EntryBlob const& entry)
{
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

std::optional<EntryBlob> find_credential(sql::Connection& connection, Unlocked const& keys, std::string_view workspace_id, std::string_view origin)
{
    auto domain = origin_domain(origin);
    std::optional<EntryBlob> exact;
    std::optional<EntryBlob> candidate;
    for_each_chain_entry(connection, keys, workspace_id, [&](EntryBlob& entry) {
        if (entry.origin == origin) {
            exact = std::move(entry);
            return false;
        }
        if (!candidate && domain && same_site(entry.origin, origin))
            candidate = std::move(entry);
        return true;
    });
    return exact ? std::move(exact) : std::move(candidate);
}

bool have_same_secret(sql::Connection& connection, Unlocked const& keys, std::string_view workspace_id, std::string_view origin,
                      std::string_view username, std::string_view password)
{
    auto domain = origin_domain(origin);
    bool found = false;
    for_each_chain_entry(connection, keys, workspace_id, [&](EntryBlob& entry) {
        bool same_password = entry.password == password;
        bool same_user = username.empty() || entry.username == username;
        bool same_site = entry.origin == origin || (domain && origin_domain(entry.origin) == domain);
        found = same_password && same_user && same_site;
        return !found;
    });
    return found;
}

} // namespace tovelin::vault
