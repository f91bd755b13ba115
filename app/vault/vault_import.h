#pragma once

#include "core/clock.h"
#include "core/expected.h"
#include "core/sql.h"
#include "vault/vault.h"
#include "vault/vault_held_reads.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Taking in many logins at once: rows the front end read from a CSV file, and the passwords the
// earlier cloud kept. Either import is written in one transaction: it lands whole or not at all.
namespace tovelin::vault {

inline constexpr std::size_t MAX_IMPORT_ROWS = 5000;
// The longest title an imported login keeps, in characters.
inline constexpr std::size_t MAX_LOGIN_NAME = 200;

// One login to import. Its texts are wiped when it goes.
struct ImportItem {
    std::string origin;
    std::string username;
    std::string password;
    std::string notes;
    std::string name; // the file's title of the login; may be empty
    std::optional<std::string> scope;
    std::optional<std::string> workspace_id;

    ImportItem() = default;
    ImportItem(ImportItem&&) noexcept = default;
    ImportItem& operator=(ImportItem&&) noexcept = default;
    ImportItem(ImportItem const&) = delete;
    ImportItem& operator=(ImportItem const&) = delete;
    ~ImportItem();
};

struct ImportCounts {
    std::uint32_t imported { 0 };
    std::uint32_t skipped { 0 };
};

// "import_credentials": rows go to the vault of their destination (made when needed), all or
// none, skipping rows without a password or origin and rows whose (site as `login_site` tells it,
// user name, password) the vault already holds, also from earlier rows of the call. What the
// destination vaults hold is read under a short hold of the database lock and the vault lock;
// the duplicate check and the sealing run with neither held; then one transaction writes every
// new entry, once the locks show that no vault write came in between (one that did has the check
// made again, a few times at most). A lock, a change of the vault keys or of the account
// meanwhile fails the import with nothing written.
[[nodiscard]] Result<ImportCounts> import_credentials(Vault& vault, std::string_view scope, std::optional<std::string> const& workspace_id,
                                                      std::vector<ImportItem> const& items, StepPauses const& pauses = {});

struct V1ImportResult {
    std::uint32_t imported { 0 };
    std::uint32_t duplicates { 0 };
    std::uint32_t unmatched { 0 };
    std::uint32_t rehomed { 0 };
    bool rehomed_to_personal { false };
    bool needs_migration { false };
};

// "import_v1_passwords": fetches the earlier cloud's logins (no lock held meanwhile) and files
// them by workspace, all or none; logins without one, or whose workspace is not here, go to the
// Default Workspace, else the personal vault. In the three steps of "import_credentials": what the
// destinations hold, and where the logins go, is read under a short hold of the locks, checked
// and sealed with neither held, and written in one transaction once nothing read has changed.
[[nodiscard]] Result<V1ImportResult> import_v1_passwords(Vault& vault, StepPauses const& pauses = {});

// An HTTP status's standard reason phrase (the reply's own for codes not listed, else
// "<unknown status code>"), for "<code> <phrase>" in messages and log lines.
[[nodiscard]] std::string reason_phrase(int status, std::string const& given);

} // namespace tovelin::vault
