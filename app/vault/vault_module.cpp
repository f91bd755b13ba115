/*
 * Connects the vault to the command registry and adds its step to the database schema. A typical
 * handler fetches the Vault from the call's state, reads its arguments, calls one Vault method and
 * wraps the result in an Answer; TV_TRY leaves the handler with the error at the first step that
 * fails. Passwords and recovery keys are held in SecretArgument objects for the length of a
 * handler. Saving the recovery key is different: it asks for a path on the main thread while the
 * worker waits, then writes the file without using the Vault.
 */
#include "core/commands.h"
#include "core/db_open.h"
#include "core/debug_log.h"
#include "core/private_file.h"
#include "platform/platform.h"
#include "vault/vault.h"
#include "vault/vault_autofill_capture.h"
#include "vault/vault_autofill_match.h"
#include "vault/vault_autofill_panel.h"
#include "vault/vault_held_reads.h"
#include "vault/vault_records.h"
#include "vault/vault_store.h"

#include <fmt/format.h>
#include <sodium.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <utility>

namespace tovelin::vault {

namespace {

using commands::Answer;
using commands::Call;

// A password or recovery key read from the arguments, wiped when the command is done with it.
class SecretArgument {
public:
    explicit SecretArgument(std::string text)
        : m_text(std::move(text))
    {
    }
    // Copied, then the source wiped: a moved short string would leave its bytes behind.
    SecretArgument(SecretArgument&& other) noexcept
        : m_text(other.m_text)
    {
        other.wipe();
    }
    // With copying and assignment ruled out, a secret can only be handed on by the constructor
    // above, which empties its source.
    SecretArgument& operator=(SecretArgument&&) = delete;
    SecretArgument(SecretArgument const&) = delete;
    SecretArgument& operator=(SecretArgument const&) = delete;
    // Runs on every way out of a handler, including an early return by TV_TRY.
    ~SecretArgument() { wipe(); }
    // Points into m_text, so it must not be kept beyond this object's life.
    [[nodiscard]] std::string_view view() const { return m_text; }

private:
    void wipe()
    {
        // The bytes are overwritten before clear(), which only resets the length and leaves them
        // in the buffer. sodium_memzero is used because a compiler may drop a plain memset whose
        // result is not read.
        if (!m_text.empty())
            sodium_memzero(m_text.data(), m_text.size());
        m_text.clear();
    }
    std::string m_text;
};

// A missing argument comes back as the error of required, before any object is made.
Result<SecretArgument> secret(Call& call, std::string_view key) { return SecretArgument(TV_TRY(call.required<std::string>(key))); }

Result<Vault*> vault_of(Call& call) { return call.state<Vault>("state"); }

inline constexpr char const* RECOVERY_FILE_NAME = "tovelin-recovery-key.txt";

// The save dialog for the recovery key file, on the main thread, owned by the asking view's
// window; none when the person cancels or the loop ends first. Called from a worker thread.
std::optional<std::filesystem::path> ask_recovery_file_path(App& app, std::string const& from)
{
    shell::FileChooserSpec spec;
    spec.mode = shell::FileChooserSpec::Mode::Save;
    spec.title = "Save your recovery key";
    spec.suggested_name = RECOVERY_FILE_NAME;
    spec.filters = { { "Text file", { "*.txt" } } };
    // HOME stands in when a documents folder is named but is not a directory. When no documents
    // folder is named, initial_folder stays unset.
    if (auto documents = platform::user_folder("XDG_DOCUMENTS_DIR", "Documents"); !documents.empty()) {
        // Selects the overload of is_directory that reports failure through the code instead of
        // throwing; a failure counts as "not a directory".
        std::error_code error;
        if (std::filesystem::is_directory(documents, error))
            spec.initial_folder = documents;
        else if (char const* home = std::getenv("HOME"); home && *home)
            spec.initial_folder = std::filesystem::path(home);
    }
    // Shared because the file callback may run after the posted lambda has returned, so each holds
    // its own reference to the promise.
    auto chosen = std::make_shared<std::promise<std::optional<std::filesystem::path>>>();
    // Waiting on this future blocks the calling thread. On the main thread that would hold up the
    // very loop that has to show the dialog.
    auto answer = chosen->get_future();
    // Mutable because the parent is filled into the captured spec, on the main thread where the
    // windows are looked up.
    bool posted = app.shell().post_to_main([&app, spec = std::move(spec), chosen, from]() mutable {
        // The caller may be a view inside a window or a window itself: the view's window is tried
        // first, then the caller's own name if a window has it.
        spec.parent = app.shell().webview_window(from);
        if (!spec.parent && app.shell().has_window(from))
            spec.parent = from;
        app.shell().choose_files(spec, [chosen](std::vector<std::filesystem::path> paths) {
            // An empty list or an empty first path counts as cancelled; of several paths only the
            // first is used.
            if (paths.empty() || paths.front().empty())
                chosen->set_value(std::nullopt);
            else
                chosen->set_value(paths.front());
        });
    });
    // A lambda that was not posted will never fill the promise, so waiting for it would not end.
    if (!posted)
        return std::nullopt;
    try {
        return answer.get();
    } catch (std::future_error const&) {
        return std::nullopt;
    }
}

} // namespace

void register_module(commands::Registry& registry)
{
    registry.add("vault_setup", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        auto password = TV_TRY(secret(call, "masterPassword"));
        return Answer(TV_TRY(vault->setup(password.view())));
    });
    registry.add("vault_status", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        return Answer(TV_TRY(vault->status()));
    });
    registry.add("vault_unlock", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        auto password = TV_TRY(secret(call, "masterPassword"));
        // Only success or failure matters here, so success answers null and a failure goes back as
        // the command's error.
        TV_TRY_VOID(vault->unlock(password.view()));
        return Answer(nullptr);
    });
    registry.add("vault_lock", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        vault->lock();
        return Answer(nullptr);
    });
    registry.add("vault_change_master", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        auto old_password = TV_TRY(secret(call, "oldPassword"));
        // Both passwords are read before the change starts, so a call that lacks one fails with
        // nothing changed.
        auto new_password = TV_TRY(secret(call, "newPassword"));
        TV_TRY_VOID(vault->change_master(old_password.view(), new_password.view()));
        return Answer(nullptr);
    });
    registry.add("regenerate_recovery_key", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        auto password = TV_TRY(secret(call, "masterPassword"));
        return Answer(TV_TRY(vault->regenerate_recovery_key(password.view())));
    });
    registry.add("vault_recovery_key_shown", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        TV_TRY_VOID(vault->recovery_key_shown());
        return Answer(nullptr);
    });
    registry.add("vault_unlock_with_recovery", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        auto recovery_key = TV_TRY(secret(call, "recoveryKey"));
        // Read before the vault is touched, so a recovery key sent without a new password does not
        // start an unlock.
        auto new_password = TV_TRY(secret(call, "newMasterPassword"));
        TV_TRY_VOID(vault->unlock_with_recovery(recovery_key.view(), new_password.view()));
        return Answer(nullptr);
    });
    registry.add("vault_reset", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        TV_TRY_VOID(vault->reset());
        return Answer(nullptr);
    });
    registry.add("set_autolock", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        // The inner TV_TRY runs first: a missing or mistyped "mins" returns before set_autolock is
        // called.
        TV_TRY_VOID(vault->set_autolock(TV_TRY(call.required<std::int64_t>("mins"))));
        return Answer(nullptr);
    });
    registry.add("set_lock_by_default", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        TV_TRY_VOID(vault->set_lock_by_default(TV_TRY(call.required<bool>("enabled"))));
        return Answer(nullptr);
    });
    registry.add("get_vault_settings", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        return TV_TRY(vault->get_vault_settings());
    });
    registry.add("vault_key_fingerprint", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        auto fingerprint = TV_TRY(vault->key_fingerprint());
        // Having no fingerprint is a normal answer, null, and not an error.
        return fingerprint ? Answer(*fingerprint) : Answer(nullptr);
    });
    registry.add("vault_adopt_cloud", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        auto account_password = TV_TRY(secret(call, "accountPassword"));
        // An absent local password and an empty one are different: absent passes nullopt to
        // adopt_cloud, empty passes an empty view.
        auto local = TV_TRY(call.optional<std::string>("localPassword"));
        // Declared outside the if so that the view taken from it stays valid during the
        // adopt_cloud call.
        std::optional<SecretArgument> local_password;
        if (local) {
            // Copied on purpose, then the original is overwritten, since `local` is a plain string
            // that would release its memory with the password still in it.
            local_password.emplace(std::string(*local));
            sodium_memzero(local->data(), local->size());
        }
        auto moved = TV_TRY(vault->adopt_cloud(account_password.view(),
                                               local_password ? std::optional<std::string_view>(local_password->view()) : std::nullopt));
        return Answer(moved);
    });
    registry.add("vault_merge_bak", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        auto password = TV_TRY(secret(call, "oldPassword"));
        return Answer(TV_TRY(vault->merge_bak(password.view(), {})));
    });
    // The recovery key's text file goes where the person chooses in the save dialog, readable by
    // its owner only: the key resets the master password. Answers false when cancelled.
    registry.add("vault_save_recovery_key", [](Call& call) -> Result<Answer> {
        // Read before the dialog opens, so a call without the text fails without asking the person
        // for a place.
        auto text = TV_TRY(secret(call, "text"));
        auto path = ask_recovery_file_path(call.app(), call.from());
        if (!path)
            return Answer(false);
        // A view of the text's own bytes, not a copy: `text` has to live until the write is done.
        auto bytes = std::span(reinterpret_cast<std::uint8_t const*>(text.view().data()), text.view().size());
        // Zero means written; another value is an errno number that generic_category turns into
        // words, for example EACCES into "Permission denied". The log line carries that reason but
        // neither the path nor the key.
        if (int error = replace_private_file(*path, bytes); error != 0) {
            debug::logf("VAULT recovery key file not saved - {}", std::generic_category().message(error));
            return fail(fmt::format("Couldn't save the recovery key there: {}", std::generic_category().message(error)));
        }
        return Answer(true);
    });
    registry.add("vault_sync_info", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        return TV_TRY(vault->sync_info());
    });
    registry.add("vault_trust_owner_key", [](Call& call) -> Result<Answer> {
        auto* vault = TV_TRY(vault_of(call));
        auto workspace_id = TV_TRY(call.required<std::string>("workspaceId"));
        auto fingerprint = TV_TRY(call.required<std::string>("fingerprint"));
        // Checked before the vault is asked: a length of 200 passes, while 0 and 201 are refused.
        if (workspace_id.empty() || workspace_id.size() > 200)
            return fail("workspaceId must be 1 to 200 characters");
        if (fingerprint.size() > 64)
            return fail("fingerprint must be at most 64 characters");
        return Answer(TV_TRY(vault->trust_owner_key(workspace_id, fingerprint)));
    });
    // These add their own commands to the same registry, so this one call registers the whole
    // vault.
    register_credential_commands(registry);
    register_capture_commands(registry);
    register_match_commands(registry);
    register_panel_commands(registry);
}

// Only hands over the function's address; init_passwords runs when the schema carries out its
// steps, in the place the Passwords slot gives it.
void add_schema_steps(Schema& schema) { schema.add_step(SchemaSlot::Passwords, &init_passwords); }

} // namespace tovelin::vault
