/*
 * Turns the vault's JSON replies into plain structs, and such structs back into JSON text. A read
 * starts in parse_strict, wraps each record in an Object that checks members by name and type, and
 * copies the values out, so a result keeps no link to the parsed document. The first member that
 * fails ends the read through TV_TRY and its error becomes the result; the fields read by auth_of
 * and counter_of are different, since those two have no way to fail. Writing runs through the
 * *_json functions, which build ordered objects that are dumped as one string. No state is kept
 * between calls.
 */
#include "vault/vault_sync_wire.h"

#include "core/commands.h"
#include "core/strict_record.h"
#include "core/text_json.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <set>
#include <utility>

namespace tovelin::vault::wire {

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// The document, refused when any object in it holds a key twice (the general parser keeps the
// last one silently, which would let a reply say two things at once).
Result<Json> parse_strict(std::string_view text)
{
    // Run for its error alone: the text is parsed a second time below, and by then the depth bound
    // has already been checked.
    TV_TRY_VOID(text::read_json(text)); // the depth bound and the parser's own message
    // One set of seen keys per object still open, innermost last. In {"a":1,"b":{"a":2}} the inner
    // "a" goes into its own set and is no duplicate; in {"a":1,"a":2} the second insert fails and
    // "a" is reported.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> duplicate;
    Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
            open_objects.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            if (!open_objects.empty())
                open_objects.pop_back();
        } else if (event == Json::parse_event_t::key && !open_objects.empty() && parsed.is_string()) {
            // A key event arrives while its own object is innermost, so back() is the right set.
            // Only the first duplicate is kept for the message.
            if (!open_objects.back().insert(parsed.get<std::string>()).second && !duplicate)
                duplicate = parsed.get<std::string>();
        }
        // Returning false would make the parser drop the value from the document.
        return true;
    };
    // The last argument turns exceptions off, so a syntax error comes back as a discarded value,
    // which the next check turns into a failure.
    auto document = Json::parse(text.begin(), text.end(), watch, false);
    if (document.is_discarded())
        return fail("error decoding response body");
    if (duplicate)
        return fail(fmt::format("duplicate field `{}`", *duplicate));
    return document;
}

// One object of a record: required and optional members by type.
class Object {
public:
    // The only way to get an Object, as the constructor is private: the lookups below can
    // therefore rely on the value being a JSON object. The record name serves the error text
    // alone.
    static Result<Object> of(Json const& value, std::string_view record)
    {
        if (!value.is_object())
            return fail(commands::describe_mismatch(value, fmt::format("struct {}", record)));
        return Object(value);
    }

    // Checks presence, not type. A member that is null counts as present here and is then refused
    // by the typed readers as a mismatch, not as a missing field. The pointer leads into the
    // document and is valid only as long as that is.
    Result<Json const*> required(char const* key) const
    {
        auto found = m_value.find(key);
        if (found == m_value.end())
            return fail(fmt::format("missing field `{}`", key));
        return &*found;
    }
    // Absent and null both read as none.
    Json const* optional(char const* key) const
    {
        auto found = m_value.find(key);
        return found == m_value.end() || found->is_null() ? nullptr : &*found;
    }

    Result<std::string> text(char const* key) const { return as_text(*TV_TRY(required(key))); }
    // None for an absent or null member, but a member of another type, such as 5, is still an
    // error.
    Result<std::optional<std::string>> optional_text(char const* key) const
    {
        auto const* value = optional(key);
        if (!value)
            return std::optional<std::string>();
        return std::optional<std::string>(TV_TRY(as_text(*value)));
    }
    Result<std::int64_t> integer(char const* key) const { return records::read_i64(*TV_TRY(required(key))); }
    Result<bool> flag(char const* key) const { return as_flag(*TV_TRY(required(key))); }

    // Static, like as_flag, so that it also serves a value that has already been looked up.
    static Result<std::string> as_text(Json const& value)
    {
        if (!value.is_string())
            return fail(commands::describe_mismatch(value, "a string"));
        return value.get<std::string>();
    }
    static Result<bool> as_flag(Json const& value)
    {
        if (!value.is_boolean())
            return fail(commands::describe_mismatch(value, "a boolean"));
        return value.get<bool>();
    }

    // The member must be present and an array; null is refused and [] gives an empty vector. Items
    // keep their order, and one element that `read` refuses fails the whole list.
    template<typename Item, typename Read>
    Result<std::vector<Item>> list(char const* key, Read const& read) const
    {
        auto const* value = TV_TRY(required(key));
        if (!value->is_array())
            return fail(commands::describe_mismatch(*value, "a sequence"));
        std::vector<Item> items;
        items.reserve(value->size());
        for (auto const& element : *value)
            items.push_back(TV_TRY(read(element)));
        return items;
    }

private:
    explicit Object(Json const& value)
        : m_value(value)
    {
    }
    // Borrowed, not copied: the parsed document must outlive the Object, which is why the readers
    // below hold it in a local declared first.
    Json const& m_value;
};

// A record's authenticator fields: never a reason to refuse the page. One that does not read
// leaves an authenticator that matches nothing, so the record alone is refused by its check.
constexpr char const* UNREADABLE_AUTH = "";

std::optional<std::string> auth_of(Json const& value, char const* name = "auth")
{
    // Three outcomes: absent or null gives none, a string is taken as it stands without checking
    // its content, and another type, such as 7, gives the unreadable mark. No error leaves this
    // function, so the page goes on.
    auto found = value.find(name);
    if (found == value.end() || found->is_null())
        return std::nullopt;
    return found->is_string() ? found->get<std::string>() : std::string(UNREADABLE_AUTH);
}

// The counter; a value that does not read spoils the authenticator.
std::optional<std::int64_t> counter_of(Json const& value, char const* key, std::optional<std::string>& auth)
{
    auto found = value.find(key);
    if (found == value.end() || found->is_null())
        return std::nullopt;
    auto number = records::read_i64(*found);
    // Zero is a valid counter; a negative one is treated like one that does not read.
    if (!number || *number < 0) {
        // Set even when the record carried no authenticator, so a bad counter cannot pass as a
        // record that simply has none. An absent or null counter returned earlier and leaves
        // `auth` alone.
        auth = UNREADABLE_AUTH;
        return std::nullopt;
    }
    return *number;
}

Result<Identity> identity_of(Json const& value)
{
    auto object = TV_TRY(Object::of(value, "WireIdentity"));
    Identity identity;
    identity.kdf_salt = TV_TRY(object.text("kdfSalt"));
    identity.recovery_salt = TV_TRY(object.text("recoverySalt"));
    identity.enc_usk_master = TV_TRY(object.text("encUskMaster"));
    identity.enc_usk_recovery = TV_TRY(object.text("encUskRecovery"));
    identity.public_key = TV_TRY(object.text("publicKey"));
    identity.enc_private_key = TV_TRY(object.text("encPrivateKey"));
    identity.updated_at = TV_TRY(object.integer("updatedAt"));
    // Read leniently, unlike the members above: a signing key of the wrong type does not fail the
    // identity.
    identity.signing_key = auth_of(value, "signingKey");
    return identity;
}

// Shared by the pull and backfill replies; `record` only changes the name in the error for a value
// that is not an object.
Result<Vault> vault_of(Json const& value, std::string_view record)
{
    auto object = TV_TRY(Object::of(value, record));
    Vault vault;
    vault.vault_id = TV_TRY(object.text("vaultId"));
    vault.kind = TV_TRY(object.text("kind"));
    vault.workspace_id = TV_TRY(object.optional_text("workspaceId"));
    vault.inherit_parent = TV_TRY(object.flag("inheritParent"));
    vault.updated_at = TV_TRY(object.integer("updatedAt"));
    vault.deleted = TV_TRY(object.flag("deleted"));
    vault.auth = auth_of(value);
    vault.sig = auth_of(value, "sig");
    vault.signer = auth_of(value, "signer");
    return vault;
}

Result<Key> key_of(Json const& value)
{
    auto object = TV_TRY(Object::of(value, "WireKey"));
    Key key;
    key.vault_id = TV_TRY(object.text("vaultId"));
    key.recipient_account_id = TV_TRY(object.optional_text("recipientAccountId"));
    key.wrapped_vk = TV_TRY(object.text("wrappedVk"));
    key.updated_at = TV_TRY(object.integer("updatedAt"));
    key.deleted = TV_TRY(object.flag("deleted"));
    key.auth = auth_of(value);
    // Must come after `auth` is read, because counter_of may overwrite it; in the other order the
    // received value would undo the mark.
    key.generation = counter_of(value, "generation", key.auth);
    // Read before the check below, which may replace it. The signer stays as received either way.
    key.sig = auth_of(value, "sig");
    key.signer = auth_of(value, "signer");
    // A generation that does not read spoils the signature as well.
    if (key.auth && key.auth->empty())
        key.sig = UNREADABLE_AUTH;
    return key;
}

Result<Entry> entry_of(Json const& value, std::string_view record)
{
    auto object = TV_TRY(Object::of(value, record));
    Entry entry;
    entry.entry_id = TV_TRY(object.text("entryId"));
    entry.vault_id = TV_TRY(object.text("vaultId"));
    entry.enc_blob = TV_TRY(object.text("encBlob"));
    entry.updated_at = TV_TRY(object.integer("updatedAt"));
    entry.deleted = TV_TRY(object.flag("deleted"));
    entry.auth = auth_of(value);
    // As with a key's generation, `auth` has to be filled in before this call.
    entry.revision = counter_of(value, "revision", entry.auth);
    return entry;
}

// All four positions are required integers; one that is missing fails the whole pull reply.
Result<Cursors> cursors_of(Json const& value)
{
    auto object = TV_TRY(Object::of(value, "VaultCursors"));
    Cursors cursors;
    cursors.identity = TV_TRY(object.integer("identity"));
    cursors.vaults = TV_TRY(object.integer("vaults"));
    cursors.keys = TV_TRY(object.integer("keys"));
    cursors.entries = TV_TRY(object.integer("entries"));
    return cursors;
}

// The ordered type writes members in the order they are first assigned, so the sequence of these
// lines is the wire order. The plain Json type would sort them by name.
Ordered identity_json(Identity const& identity)
{
    Ordered out = Ordered::object();
    out["kdfSalt"] = identity.kdf_salt;
    out["recoverySalt"] = identity.recovery_salt;
    out["encUskMaster"] = identity.enc_usk_master;
    out["encUskRecovery"] = identity.enc_usk_recovery;
    out["publicKey"] = identity.public_key;
    out["encPrivateKey"] = identity.enc_private_key;
    out["updatedAt"] = identity.updated_at;
    if (identity.signing_key)
        out["signingKey"] = *identity.signing_key;
    return out;
}

Ordered vault_json(Vault const& vault)
{
    Ordered out = Ordered::object();
    out["vaultId"] = vault.vault_id;
    out["kind"] = vault.kind;
    // Written as an explicit null when there is none, while the other optional members are left
    // out. Reading takes both forms as none.
    out["workspaceId"] = vault.workspace_id ? Ordered(*vault.workspace_id) : Ordered(nullptr);
    out["inheritParent"] = vault.inherit_parent;
    out["updatedAt"] = vault.updated_at;
    out["deleted"] = vault.deleted;
    if (vault.auth)
        out["auth"] = *vault.auth;
    if (vault.sig)
        out["sig"] = *vault.sig;
    if (vault.signer)
        out["signer"] = *vault.signer;
    return out;
}

Ordered key_json(Key const& key)
{
    Ordered out = Ordered::object();
    out["vaultId"] = key.vault_id;
    // Left out, not null, for the account's own copy.
    if (key.recipient_account_id)
        out["recipientAccountId"] = *key.recipient_account_id;
    out["wrappedVk"] = key.wrapped_vk;
    out["updatedAt"] = key.updated_at;
    out["deleted"] = key.deleted;
    if (key.generation)
        out["generation"] = *key.generation;
    if (key.auth)
        out["auth"] = *key.auth;
    if (key.sig)
        out["sig"] = *key.sig;
    if (key.signer)
        out["signer"] = *key.signer;
    return out;
}

Ordered entry_json(Entry const& entry)
{
    Ordered out = Ordered::object();
    out["entryId"] = entry.entry_id;
    out["vaultId"] = entry.vault_id;
    out["encBlob"] = entry.enc_blob;
    out["updatedAt"] = entry.updated_at;
    out["deleted"] = entry.deleted;
    if (entry.revision)
        out["revision"] = *entry.revision;
    if (entry.auth)
        out["auth"] = *entry.auth;
    return out;
}

} // namespace

// dump() without an indent gives compact text. It throws on a string that is not valid UTF-8, so
// the fields must hold valid UTF-8; the same goes for write_push_body.
std::string write_identity(Identity const& identity) { return identity_json(identity).dump(); }

// The three lists are written even when empty, while a missing identity is left out: an empty body
// gives {"vaults":[],"keys":[],"entries":[]}.
std::string write_push_body(PushBody const& body)
{
    Ordered out = Ordered::object();
    if (body.identity)
        out["identity"] = identity_json(*body.identity);
    out["vaults"] = Ordered::array();
    for (auto const& vault : body.vaults)
        out["vaults"].push_back(vault_json(vault));
    out["keys"] = Ordered::array();
    for (auto const& key : body.keys)
        out["keys"].push_back(key_json(key));
    out["entries"] = Ordered::array();
    for (auto const& entry : body.entries)
        out["entries"].push_back(entry_json(entry));
    return out.dump();
}

Result<Identity> read_identity(std::string_view text) { return identity_of(TV_TRY(parse_strict(text))); }

Result<PullResp> read_pull_resp(std::string_view text)
{
    auto document = TV_TRY(parse_strict(text));
    auto object = TV_TRY(Object::of(document, "VaultPullResp"));
    PullResp resp;
    // Absent or null means no identity in this reply; one that is present but malformed fails the
    // whole page.
    if (auto const* identity = object.optional("identity"))
        resp.identity = TV_TRY(identity_of(*identity));
    resp.vaults = TV_TRY(object.list<Vault>("vaults", [](Json const& value) { return vault_of(value, "WireVault"); }));
    resp.keys = TV_TRY(object.list<Key>("keys", key_of));
    resp.entries = TV_TRY(object.list<Entry>("entries", [](Json const& value) { return entry_of(value, "WireEntry"); }));
    resp.cursors = TV_TRY(cursors_of(*TV_TRY(object.required("cursors"))));
    // Absent reads as the last page; null is not a flag.
    auto more = document.find("more");
    // Looked up in the document directly because Object::optional would turn null into none and so
    // accept it as the last page.
    if (more != document.end())
        resp.more = TV_TRY(Object::as_flag(*more));
    return resp;
}

Result<BackfillResp> read_backfill(std::string_view text)
{
    auto document = TV_TRY(parse_strict(text));
    auto object = TV_TRY(Object::of(document, "BackfillResp"));
    BackfillResp resp;
    resp.vault = TV_TRY(vault_of(*TV_TRY(object.required("vault")), "BackfillVault"));
    resp.entries = TV_TRY(object.list<Entry>("entries", [](Json const& value) { return entry_of(value, "BackfillEntry"); }));
    // Required here, unlike in the pull reply: a page without it is refused.
    resp.more = TV_TRY(object.flag("more"));
    resp.next_since = TV_TRY(object.integer("nextSince"));
    return resp;
}

Result<std::vector<MemberKey>> read_members(std::string_view text)
{
    auto document = TV_TRY(parse_strict(text));
    auto object = TV_TRY(Object::of(document, "TeamMembersResp"));
    // A member without a public key stays in the list with none, so the caller still sees the
    // account; a member without an account id fails the whole list.
    return object.list<MemberKey>("members", [](Json const& value) -> Result<MemberKey> {
        auto member = TV_TRY(Object::of(value, "TeamMemberKey"));
        MemberKey key;
        key.account_id = TV_TRY(member.text("accountId"));
        key.public_key = TV_TRY(member.optional_text("publicKey"));
        return key;
    });
}

} // namespace tovelin::vault::wire
