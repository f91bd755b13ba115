#pragma once

#include "core/app.h"
#include "core/commands.h"
#include "core/expected.h"
#include "platform/secret.h"

#include "shell.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The few services that talk to the operating system directly: the device key, local sealing with
// it, the system opener, platform facts and the focus bookkeeping of native windows.
namespace tovelin::platform {

class DeviceKeyStore;
struct PlatformBooks;

// The App's platform records: its device-key store, focus record, colour picker and whether the
// blocked-update warning was shown. Start-up makes it first, before the device key is asked for;
// this folder's functions reach it through `app.state<platform::Platform>()`.
class Platform {
public:
    Platform();
    ~Platform();
    Platform(Platform const&) = delete;
    Platform& operator=(Platform const&) = delete;

    // The records themselves (platform_state.h).
    [[nodiscard]] PlatformBooks& books() { return *m_books; }

private:
    std::unique_ptr<PlatformBooks> m_books;
};

// The 32-byte device key from the device-key store, created there on first need; none when the
// store refuses or holds a key of another length. Never cached. Any thread.
[[nodiscard]] std::optional<SecretBytes> device_key(DeviceKeyStore& store);

// Seals with the device key: nonce(24) || ciphertext || tag(16), XChaCha20-Poly1305, no associated
// data, a fresh nonce each time; always plaintext size + 40 bytes. None without a device key.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> dpapi_protect(DeviceKeyStore& store, std::span<std::uint8_t const> plaintext);
// Opens a sealed blob; none for a blob of 24 bytes or fewer (without asking the store), without a
// device key, or when it does not authenticate. Neither function logs.
[[nodiscard]] std::optional<SecretBytes> dpapi_unprotect(DeviceKeyStore& store, std::span<std::uint8_t const> blob);
// The same with the App's device-key store; none (said in the log) while the App has no store.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> dpapi_protect(App& app, std::span<std::uint8_t const> plaintext);
[[nodiscard]] std::optional<SecretBytes> dpapi_unprotect(App& app, std::span<std::uint8_t const> blob);

// The AEAD under the sealing, exposed for its known-answer tests.
namespace aead {
inline constexpr std::size_t KEY_BYTES = 32;
inline constexpr std::size_t NONCE_BYTES = 24;
inline constexpr std::size_t TAG_BYTES = 16;
// ciphertext || tag.
[[nodiscard]] std::vector<std::uint8_t> encrypt(std::span<std::uint8_t const> key, std::span<std::uint8_t const> nonce,
                                                std::span<std::uint8_t const> associated, std::span<std::uint8_t const> plaintext);
// None when the tag does not match.
[[nodiscard]] std::optional<SecretBytes> decrypt(std::span<std::uint8_t const> key, std::span<std::uint8_t const> nonce,
                                                 std::span<std::uint8_t const> associated, std::span<std::uint8_t const> sealed);
} // namespace aead

// Whether the system opener may be given this address: it begins, case-sensitively, with
// "mailto:", "tel:", "https://" or "http://".
[[nodiscard]] bool is_openable_url(std::string_view url);
// Hands an allowed address to the shell's opener (which never blocks the main thread); any other
// address fails with "Unsupported URL scheme." and starts nothing. Main thread.
[[nodiscard]] Result<void> open_external(shell::Shell& shell, std::string_view url);

// Facts about the system, read once per process.
struct Facts {
    std::string os_version; // VERSION_ID of /etc/os-release
    std::string os_build;   // the kernel release (uname)
    std::string model;      // /sys/class/dmi/id/product_name
    std::string arch;       // the machine (uname)
};
// Where the facts come from; tests point these elsewhere.
struct FactSources {
    std::string os_release = "/etc/os-release";
    std::string product_name = "/sys/class/dmi/id/product_name";
};
[[nodiscard]] Facts const& facts();
[[nodiscard]] Facts read_facts(FactSources const& sources);
// {"arch","model","os","osBuild","osVersion"}: model and osBuild null when empty; os is "linux".
[[nodiscard]] nlohmann::json platform_facts_json(Facts const& facts);
[[nodiscard]] nlohmann::json platform_facts();
// The start-up log text: "linux {version} ({build}) {arch} {model}".
[[nodiscard]] std::string facts_line(Facts const& facts);

// The App's focus bookkeeping. Handles are the shell's native handles; 0 is none.
void set_focused(App&, std::intptr_t handle);
// Clears the focus record only while it still names `handle` (another window may hold it).
void clear_focused(App&, std::intptr_t handle);
[[nodiscard]] std::intptr_t focused(App&);
void set_home_window(App&, std::intptr_t handle);
[[nodiscard]] std::intptr_t home_window(App&);
void remember_workspace_hwnd(App&, std::intptr_t handle, std::string workspace_id);
void forget_workspace_windows(App&, std::string_view workspace_id);
[[nodiscard]] std::optional<std::string> foreground_workspace(App&);

// The user's folder of one kind from the desktop's user-dirs.dirs ("XDG_DOWNLOAD_DIR",
// "XDG_DOCUMENTS_DIR"), with $HOME expanded; else `fallback` under the home folder; empty without
// a home folder. Any thread.
[[nodiscard]] std::filesystem::path user_folder(std::string_view key, std::string_view fallback);

// Registers "open_external" and "platform_facts".
void register_commands(commands::Registry& registry);

} // namespace tovelin::platform
