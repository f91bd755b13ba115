/*
 * Turns pulled vault rows, key copies and entries into JSON text for `vault_sync_state` and reads
 * that text back, so a record that cannot be applied yet can be judged again later. The writers
 * stamp each text with an identity and a reason: `of_identity` tests the first, `vault_aside_list`
 * shows the second, and the readers return the record without them. A record signed by another
 * owner key than the pinned one also gets its workspace from `with_owner_key_workspace`, and
 * `waiting_owner_key` looks for that mark when the person chooses to trust the key. Readers answer
 * none on malformed text instead of throwing.
 */
#include "vault/vault_sync_aside.h"

#include "core/base64.h"
#include "vault/vault_crypto.h"
#include "vault/vault_store.h"
#include "vault/vault_sync_check.h"
#include "vault/vault_sync_store.h"

namespace tovelin::vault {

namespace {

std::optional<std::vector<std::uint8_t>> bytes_of_text(std::string const& text)
{
    auto bytes = base64::decode(text);
    if (!bytes)
        return std::nullopt;
    return std::vector<std::uint8_t>(bytes->begin(), bytes->end());
}

// The authenticator fields of a record kept aside or waiting, written and read back alike.
void put_auth(nlohmann::json& out, std::optional<std::string> const& auth, char const* counter_name, std::optional<std::int64_t> counter)
{
    // An absent value is left out instead of written as null, and so reads back as none. The
    // counter goes under the name its reader asks for: "generation" for a key copy, "revision" for
    // an entry.
    if (auth)
        out["auth"] = *auth;
    if (counter)
        out[counter_name] = *counter;
}

std::optional<std::string> auth_from(nlohmann::json const& json, char const* name = "auth")
{
    // `contains` has to come first, because `operator[]` on a const json must not be given a
    // missing name. A value of another type reads as none, like a missing one.
    return json.contains(name) && json[name].is_string() ? std::optional<std::string>(json[name].get<std::string>()) : std::nullopt;
}

// A team record's owner signature, kept and read back alike.
void put_signature(nlohmann::json& out, std::optional<std::string> const& sig, std::optional<std::string> const& signer)
{
    // The two halves are written independently, so a record that came with just one of them is
    // read back that way and `judge_signed` sees what arrived.
    if (sig)
        out["sig"] = *sig;
    if (signer)
        out["signer"] = *signer;
}

std::optional<std::int64_t> counter_from(nlohmann::json const& json, char const* name)
{
    // Integers only: 3 is read, while 3.0 or "3" gives none, which the judges count as 0.
    return json.contains(name) && json[name].is_number_integer() ? std::optional<std::int64_t>(json[name].get<std::int64_t>()) : std::nullopt;
}

} // namespace

// The identity a record set aside is checked with: this device's, or during a split the account's
// identity that waits for the user, whose rows arrive before this device can open them.
std::string aside_identity(sql::Connection& connection, std::string const& own)
{
    if (vstate(connection, "merge_pending") != "1")
        return own;
    // No stored identity, an unreadable one and a public key that is not base64 all end in the
    // same fallback, `own`.
    auto pending = vstate(connection, "pending_cloud_identity");
    auto identity = pending ? wire::read_identity(*pending) : Result<wire::Identity>(fail("none"));
    auto public_key = identity ? bytes_of_text(identity->public_key) : std::nullopt;
    return public_key ? crypto::fingerprint(*public_key) : own;
}

std::string key_text(wire::Key const& key, std::string const& identity, std::string const& why)
{
    nlohmann::json out { { "vaultId", key.vault_id }, { "wrappedVk", key.wrapped_vk }, { "updatedAt", key.updated_at }, { "deleted", key.deleted },
                         { "identity", identity }, { "why", why } };
    // `judge_key` takes its path for another member's copy by this field, so losing it here would
    // have the copy judged as the account's own.
    if (key.recipient_account_id)
        out["recipientAccountId"] = *key.recipient_account_id;
    put_auth(out, key.auth, "generation", key.generation);
    put_signature(out, key.sig, key.signer);
    return out.dump();
}

std::optional<wire::Key> read_key_text(std::string const& text)
{
    // With exceptions turned off, text that does not parse gives a discarded value, which is no
    // object and so answers none below.
    auto json = nlohmann::json::parse(text, nullptr, false);
    // The json is not const, so `operator[]` on a missing name inserts null and the type check
    // then turns it down. The object test must stay first: on a number or a string the same
    // operator throws.
    if (!json.is_object() || !json["vaultId"].is_string() || !json["wrappedVk"].is_string() || !json["updatedAt"].is_number_integer()
        || !json["deleted"].is_boolean())
        return std::nullopt;
    // Filled by position: the second member is the recipient account, left empty here and set
    // below only when the text names one.
    wire::Key key { json["vaultId"].get<std::string>(), std::nullopt, json["wrappedVk"].get<std::string>(), json["updatedAt"].get<std::int64_t>(),
                    json["deleted"].get<bool>() };
    if (json.contains("recipientAccountId") && json["recipientAccountId"].is_string())
        key.recipient_account_id = json["recipientAccountId"].get<std::string>();
    key.auth = auth_from(json);
    key.generation = counter_from(json, "generation");
    key.sig = auth_from(json, "sig");
    key.signer = auth_from(json, "signer");
    return key;
}

std::string vault_text(wire::Vault const& vault, std::string const& identity, std::string const& why)
{
    nlohmann::json out { { "vaultId", vault.vault_id }, { "kind", vault.kind }, { "inheritParent", vault.inherit_parent },
                         { "updatedAt", vault.updated_at }, { "deleted", vault.deleted }, { "identity", identity }, { "why", why } };
    // Written as an explicit null for a vault without a workspace, unlike the optional fields
    // below, which are left out.
    out["workspaceId"] = vault.workspace_id ? nlohmann::json(*vault.workspace_id) : nlohmann::json(nullptr);
    // A vault row is given no counter, so the name passed here is not written.
    put_auth(out, vault.auth, "generation", std::nullopt);
    put_signature(out, vault.sig, vault.signer);
    return out.dump();
}

std::optional<wire::Vault> read_vault_text(std::string const& text)
{
    auto json = nlohmann::json::parse(text, nullptr, false);
    // Null is a valid `workspaceId`. A missing one turns into null through `operator[]` and is
    // accepted the same way, while a number rejects the whole record.
    if (!json.is_object() || !json["vaultId"].is_string() || !json["kind"].is_string() || !json["inheritParent"].is_boolean()
        || !json["updatedAt"].is_number_integer() || !json["deleted"].is_boolean() || !(json["workspaceId"].is_string() || json["workspaceId"].is_null()))
        return std::nullopt;
    wire::Vault vault { json["vaultId"].get<std::string>(), json["kind"].get<std::string>(),
                        json["workspaceId"].is_string() ? std::optional<std::string>(json["workspaceId"].get<std::string>()) : std::nullopt,
                        json["inheritParent"].get<bool>(), json["updatedAt"].get<std::int64_t>(), json["deleted"].get<bool>() };
    vault.auth = auth_from(json);
    vault.sig = auth_from(json, "sig");
    vault.signer = auth_from(json, "signer");
    return vault;
}

std::string entry_text(wire::Entry const& entry, bool own_vault_only, std::string const& identity, std::string const& why)
{
    // `ownVaultOnly` is no part of the entry itself. It is stored beside it so that a later retry
    // still knows which kind of page the entry came on.
    nlohmann::json out { { "entryId", entry.entry_id }, { "vaultId", entry.vault_id }, { "encBlob", entry.enc_blob },
                         { "updatedAt", entry.updated_at }, { "deleted", entry.deleted }, { "ownVaultOnly", own_vault_only },
                         { "identity", identity }, { "why", why } };
    put_auth(out, entry.auth, "revision", entry.revision);
    return out.dump();
}

// Whether a record set aside belongs to the identity this device has now.
bool of_identity(std::string const& text, std::string const& identity)
{
    // Text that does not parse or has no identity string belongs to no identity, whatever is asked
    // for.
    auto json = nlohmann::json::parse(text, nullptr, false);
    return json.is_object() && json["identity"].is_string() && json["identity"].get<std::string>() == identity;
}

std::optional<std::pair<wire::Entry, bool>> read_entry_text(std::string const& text)
{
    auto json = nlohmann::json::parse(text, nullptr, false);
    // The page flag is required too: a text without it is rejected, not read as false.
    if (!json.is_object() || !json["entryId"].is_string() || !json["vaultId"].is_string() || !json["encBlob"].is_string()
        || !json["updatedAt"].is_number_integer() || !json["deleted"].is_boolean() || !json["ownVaultOnly"].is_boolean())
        return std::nullopt;
    wire::Entry entry { json["entryId"].get<std::string>(), json["vaultId"].get<std::string>(), json["encBlob"].get<std::string>(),
                        json["updatedAt"].get<std::int64_t>(), json["deleted"].get<bool>() };
    entry.auth = auth_from(json);
    entry.revision = counter_from(json, "revision");
    return std::pair { std::move(entry), json["ownVaultOnly"].get<bool>() };
}

std::string with_owner_key_workspace(std::string const& text, std::optional<std::string> const& other_signer, std::string const& workspace_id)
{
    if (!other_signer)
        return text;
    // This parse throws on bad text, unlike those in the readers, so `text` must be a JSON object
    // such as `key_text` or `vault_text` writes.
    auto json = nlohmann::json::parse(text);
    json["ownerKeyWorkspace"] = workspace_id;
    return json.dump();
}

namespace {

// The workspace and the signer of a record that waits for an owner key to be trusted.
std::optional<std::pair<std::string, std::string>> waits_for_owner_key(nlohmann::json const& json)
{
    // Both names are needed. A signed record set aside for some other reason has a signer but no
    // workspace mark, and is therefore not offered for trust.
    if (!json.is_object() || !json.contains("ownerKeyWorkspace") || !json["ownerKeyWorkspace"].is_string() || !json.contains("signer")
        || !json["signer"].is_string())
        return std::nullopt;
    return std::pair { json["ownerKeyWorkspace"].get<std::string>(), json["signer"].get<std::string>() };
}

} // namespace

std::optional<std::string> waiting_owner_key(sql::Connection& connection, std::string const& workspace_id, std::string const& fingerprint)
{
    // `substr` is used because `_` is a wildcard in LIKE. The lengths are those of the prefixes,
    // 12 and 10 characters, and must change with them. Entries are not searched, since their text
    // has no signer.
    auto statement = connection.prepare("SELECT v FROM vault_sync_state WHERE substr(k, 1, 12) = 'aside_vault_' OR substr(k, 1, 10) = 'aside_key_'");
    // `signer_fingerprint` answers an empty string for a signer that is no key, so an empty
    // fingerprint would otherwise match such a record.
    if (!statement || fingerprint.empty())
        return std::nullopt;
    while (statement->step().value_or(false)) {
        auto waits = waits_for_owner_key(nlohmann::json::parse(statement->column_text(0), nullptr, false));
        // The workspace must match as well, because one signer may have records waiting for
        // several workspaces and trust is given for one at a time.
        if (waits && waits->first == workspace_id && signer_fingerprint(waits->second) == fingerprint)
            return waits->second;
    }
    return std::nullopt;
}

nlohmann::ordered_json vault_aside_list(sql::Connection& connection, std::size_t limit)
{
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    // Ordering by key keeps the choice of rows stable when more wait than `limit` allows.
    auto statement = connection.prepare("SELECT k, v FROM vault_sync_state WHERE substr(k, 1, 6) = 'aside_' ORDER BY k LIMIT ?1");
    if (!statement || !statement->bind(1, static_cast<std::int64_t>(limit)))
        return out;
    while (statement->step().value_or(false)) {
        auto name = statement->column_text(0).substr(6);
        auto json = nlohmann::json::parse(statement->column_text(1), nullptr, false);
        std::string why = json.is_object() && json.contains("why") && json["why"].is_string() ? json["why"].get<std::string>() : "";
        // Only the first `_` after the prefix splits, so an id may contain more: `aside_vault_a_b`
        // gives "vault" and "a_b", and `aside_identity` gives "identity" with an empty id.
        auto split = name.find('_');
        std::string what = split == std::string::npos ? name : name.substr(0, split);
        std::string id = split == std::string::npos ? "" : name.substr(split + 1);
        // Rows with no reason, or whose value does not parse, are still listed, under a reason
        // chosen by their kind.
        if (why.empty())
            why = what == "identity" ? "a new wrapping of the vault identity that does not open with this device's keys" : WHY_LOCKED;
        nlohmann::ordered_json item { { "what", what }, { "id", id }, { "why", why } };
        // These two fields are what `Vault::trust_owner_key` takes back: the workspace and the
        // fingerprint the person compared.
        if (auto waits = waits_for_owner_key(json)) {
            item["workspaceId"] = waits->first;
            item["ownerKey"] = signer_fingerprint(waits->second);
        }
        out.push_back(std::move(item));
    }
    return out;
}

} // namespace tovelin::vault
