#pragma once

#include "core/app.h"
#include "platform/secret.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Where the device key lives. On a desktop it is one item of the Secret Service (libsecret) with
// the attributes service="com.tovelin.device-key" and account="tovelin"; where no secret service
// answers, a 0600 file "device.key" in the data folder, said once in the log. Each App has its own
// store, made for its own data folder, so two data folders never share a key file. Tests put an
// in-memory store in place of either.
namespace tovelin::platform {

inline constexpr std::size_t DEVICE_KEY_BYTES = 32;
inline constexpr std::string_view DEVICE_KEY_SERVICE = "com.tovelin.device-key";
inline constexpr std::string_view DEVICE_KEY_ACCOUNT = "tovelin";
inline constexpr std::string_view DEVICE_KEY_FILE = "device.key";

// A store's failure: its own error code (GError code, errno) and message.
struct StoreFailure {
    int code { 0 };
    std::string message;
};

struct KeyLookup {
    enum class Status { Found, NotFound, Failed };
    Status status { Status::NotFound };
    SecretBytes value;     // Found: the stored bytes, whatever their length
    StoreFailure failure;  // Failed
};

class DeviceKeyStore {
public:
    virtual ~DeviceKeyStore() = default;
    // How log lines name the store ("secret store", "device key file").
    [[nodiscard]] virtual std::string name() const = 0;
    [[nodiscard]] virtual KeyLookup lookup() = 0;
    // Stores a new key. Never called while a lookup finds an item.
    [[nodiscard]] virtual std::optional<StoreFailure> store(std::span<std::uint8_t const> key) = 0;
    // Puts a new key in place of an item that cannot be used. Only the key file allows it; other
    // stores refuse, since their item may just be locked for now.
    [[nodiscard]] virtual std::optional<StoreFailure> replace(std::span<std::uint8_t const> key);
    // Whether the key lives in a secret service (a keyring that keeps it out of the data folder).
    // False for the key file, whose copy travels with a copy of the data folder, and for a store
    // that has not looked for its key yet.
    [[nodiscard]] virtual bool held_by_secret_service() const { return false; }
};

// The App's store; none until one is set or installed. Any thread; the store itself serialises its
// accesses.
void set_device_key_store(App& app, std::shared_ptr<DeviceKeyStore> store);
[[nodiscard]] std::shared_ptr<DeviceKeyStore> device_key_store(App& app);
// Installs the system's store (secret service, else the key file in the App's data folder) unless
// the App has a store already, and answers the App's store. Start-up calls it before the first seal.
std::shared_ptr<DeviceKeyStore> use_system_device_key_store(App& app);

// For a caller that knows nothing was sealed with the device key yet (no sealed database
// exists): a stored key that cannot be used (another length than 32 bytes, or unreadable) is
// replaced with a new one where the store allows it, and logged. Returns whether it replaced one.
bool replace_unusable_device_key(DeviceKeyStore& store);

// The system's stores, for start-up and tests.
[[nodiscard]] std::shared_ptr<DeviceKeyStore> make_key_file_store(std::filesystem::path file);
[[nodiscard]] std::shared_ptr<DeviceKeyStore> make_system_store(std::filesystem::path data_dir);

// An in-memory store that behaves like the secret store; for tests and the headless run.
class MemoryDeviceKeyStore final : public DeviceKeyStore {
public:
    [[nodiscard]] std::string name() const override { return "secret store"; }
    [[nodiscard]] KeyLookup lookup() override;
    [[nodiscard]] std::optional<StoreFailure> store(std::span<std::uint8_t const> key) override;
    [[nodiscard]] bool held_by_secret_service() const override;

    // False: it behaves like the key file instead (no keyring on this machine).
    void set_secret_service(bool held);
    void put(std::span<std::uint8_t const> bytes);
    void clear();
    // Every lookup and store fails with this until cleared by fail_with(none).
    void fail_with(std::optional<StoreFailure> failure);
    [[nodiscard]] int lookups() const;
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> item() const;

private:
    mutable std::mutex m_mutex;
    std::optional<std::vector<std::uint8_t>> m_item;
    std::optional<StoreFailure> m_failure;
    int m_lookups { 0 };
    bool m_secret_service { true };
};

} // namespace tovelin::platform
