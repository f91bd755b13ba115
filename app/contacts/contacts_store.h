#pragma once

#include "core/app.h"
#include "core/db_handle.h"
#include "core/expected.h"
#include "core/sql.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The contacts of every workspace, the workspace's own profile and the last meeting per contact.
namespace tovelin::contacts {

using OptText = std::optional<std::string>;

struct Contact {
    std::string id;
    std::string workspace_id;
    std::string name;
    OptText role, company, email, phone, links, notes, created_by;
    std::int64_t updated_at { 0 };
    OptText tags;
    bool dnd { false };
    OptText first_name, last_name;
    std::int64_t created_at { 0 };
    std::optional<std::int64_t> archived_at;
};

struct ContactInput {
    OptText id;
    std::string workspace_id;
    OptText first_name, last_name, role, company, email, phone, links, notes, tags;
    std::optional<bool> dnd;
};

struct WorkspaceProfile {
    std::string workspace_id;
    OptText address, phone, notes;
};

// The 17 columns every read of a contact selects, in the order row_contact reads them.
inline constexpr char const* CONTACT_COLUMNS
    = "id, workspace_id, name, role, company, email, phone, links, notes, created_by, updated_at, tags, dnd, first_name, last_name, "
      "created_at, archived_at";

[[nodiscard]] Result<Contact> row_contact(sql::Statement const& row, int first = 0);
[[nodiscard]] nlohmann::ordered_json to_json(Contact const&);
[[nodiscard]] nlohmann::ordered_json to_json(WorkspaceProfile const&);

// The input as an object or as the array of twelve values; the reader's description of a bad shape.
[[nodiscard]] Result<ContactInput> parse_contact_input(nlohmann::json const& value);

[[nodiscard]] Result<Contact> contact_save(App&, ContactInput const&);
[[nodiscard]] Result<void> contact_archive(App&, std::string const& id, bool archived);
[[nodiscard]] Result<void> contact_delete(App&, std::string const& id);
// A row's place in the lists' one order: its name without case, then its id.
struct PageKey {
    std::string name;
    std::string id;
};
// A slice of a list in its one order (name without case, then id, so pages neither overlap nor skip).
// With `after` (the last row of the page before, as it was read), the slice starts right after
// that row, found in the names' index, instead of stepping over the `offset` rows before it.
struct Page {
    std::int64_t offset { 0 };
    std::int64_t limit { -1 }; // -1: to the end
    std::optional<PageKey> after {};
};

[[nodiscard]] Result<std::vector<Contact>> contacts_list(DbState&, std::string const& workspace_id, Page page = {});
// A picker's page: the workspace's unarchived contacts whose name holds `text` (case aside for
// ASCII letters), in the list's order, so a person finds anyone without the whole list being read.
[[nodiscard]] Result<std::vector<Contact>> contacts_search(DbState&, std::string const& workspace_id, std::string const& text, Page page);
struct ContactCounts {
    std::int64_t total { 0 };
    std::int64_t unarchived { 0 };
};
[[nodiscard]] Result<ContactCounts> contacts_count(DbState&, std::string const& workspace_id);
// Every contact of an unarchived workspace, each with its workspace's name; with `only`, those of
// the contacts named there.
[[nodiscard]] Result<std::vector<std::pair<Contact, std::string>>> contacts_list_all(DbState&, Page page = {},
    std::optional<std::vector<std::string>> const& only = std::nullopt);
// How many contacts contacts_list_all holds, and in how many workspaces.
[[nodiscard]] Result<std::pair<std::int64_t, std::int64_t>> contacts_count_all(DbState&);

// One refusal of a batch: the row's position in the batch and the message a single save gives.
struct RowRefusal {
    std::size_t row { 0 };
    std::string message;
};
struct BatchResult {
    std::vector<Contact> saved;
    std::vector<RowRefusal> refused;
};
// Saves many contacts, each row under the single save's rules; a refused row leaves nothing of
// itself and the others are kept. The rows are written in slices of at most this many, each one
// transaction under its own take of the lock. When the database fails, the slices written before
// stay and every row from the failing slice on is refused with the database's error; with none
// written before, the error is the answer.
inline constexpr std::size_t BATCH_SLICE_ROWS = 50;
[[nodiscard]] Result<BatchResult> contacts_save_batch(App&, std::vector<Result<ContactInput>> const& inputs);
// Contact id to the start of the latest calendar entry at or before `now` that lists its address
// (compared without ASCII case) among its guests; with `only`, for those contacts alone.
[[nodiscard]] Result<std::vector<std::pair<std::string, std::int64_t>>> contacts_last_touch(DbState&,
    std::string const& workspace_id, std::int64_t now, std::optional<std::vector<std::string>> const& only = std::nullopt);

[[nodiscard]] Result<WorkspaceProfile> contacts_profile_get(DbState&, std::string const& workspace_id);
[[nodiscard]] Result<void> contacts_profile_set(App&, WorkspaceProfile const&);

// A text placed inside a LIKE pattern matches only itself: %, _ and the escape are escaped with '\'.
[[nodiscard]] std::string like_escape(std::string_view text);

} // namespace tovelin::contacts
