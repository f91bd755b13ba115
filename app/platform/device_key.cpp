/*
 * Finds, creates and replaces the device key, held either by the secret service or in a key file.
 * device_key looks the key up and creates one when the store reports that none exists; a failed
 * lookup or a wrong length yields no key and changes nothing. SystemStore picks the backend during
 * lookup, so lookup has to run before store or replace. Once it has chosen the file it stays with
 * it. The App holds one shared store in a slot guarded by a mutex, and the stores lock their own
 * state as well.
 */
#include "platform/device_key.h"

#include "core/app.h"
#include "core/debug_log.h"
#include "core/private_file.h"
#include "platform/platform.h"
#include "platform/platform_state.h"

#include <libsecret/secret.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace tovelin::platform {

namespace {

// The slot behind the three store accessors below; they take its mutex before touching `store`.
DeviceKeyState& device_key_state(App& app) { return app.state<Platform>().books().device_key; }

StoreFailure errno_failure(int error) { return StoreFailure { error, std::strerror(error) }; }

// The key file: created once with create-new and 0600, replaced only when it cannot be used and
// nothing depends on it. Both are written to a temporary file first, so a kill never leaves a
// partly written key.
class KeyFileStore final : public DeviceKeyStore {
public:
    explicit KeyFileStore(std::filesystem::path file)
        : m_file(std::move(file))
    {
    }

    [[nodiscard]] std::string name() const override { return "device key file"; }

    [[nodiscard]] KeyLookup lookup() override
    {
        std::lock_guard lock(m_mutex);
        // With O_NOFOLLOW a symlink at this path fails to open. That is reported as Failed, not
        // NotFound, so device_key does not go on to create a key.
        int fd = ::open(m_file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            // Saved at once, because later calls may overwrite errno.
            int error = errno;
            // A missing file is the one error that means "no key yet"; the others must not lead to
            // a new key.
            if (error == ENOENT)
                return KeyLookup { KeyLookup::Status::NotFound, {}, {} };
            return KeyLookup { KeyLookup::Status::Failed, {}, errno_failure(error) };
        }
        // Far more than a key; a bigger file is still reported by its length, capped here.
        SecretBytes buffer(4096);
        std::size_t total = 0;
        // A read may return fewer bytes than asked for, so this goes on until end of file or a
        // full buffer. A 5000-byte file is reported as 4096 bytes, and an empty one as Found with
        // 0 bytes, which device_key then rejects by length.
        while (total < buffer.size()) {
            auto got = ::read(fd, buffer.data() + total, buffer.size() - total);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                // Kept before close, which can set errno itself.
                int error = errno;
                ::close(fd);
                return KeyLookup { KeyLookup::Status::Failed, {}, errno_failure(error) };
            }
            if (got == 0)
                break;
            total += static_cast<std::size_t>(got);
        }
        ::close(fd);
        return KeyLookup { KeyLookup::Status::Found, SecretBytes(buffer.span().first(total)), {} };
    }

    [[nodiscard]] std::optional<StoreFailure> store(std::span<std::uint8_t const> key) override
    {
        std::lock_guard lock(m_mutex);
        // The helper returns an errno value, with 0 for success.
        if (int error = write_new_private_file(m_file, key); error != 0)
            return errno_failure(error);
        return std::nullopt;
    }

    [[nodiscard]] std::optional<StoreFailure> replace(std::span<std::uint8_t const> key) override
    {
        std::lock_guard lock(m_mutex);
        if (int error = replace_private_file(m_file, key); error != 0)
            return errno_failure(error);
        return std::nullopt;
    }

private:
    std::mutex m_mutex;
    std::filesystem::path m_file;
};

// Items are matched by the service and account attributes alone, since the schema name is excluded
// from matching. Lookup, search and store must all pass the same two attributes, or a stored key
// would not be found again. The schema is static because callers receive a pointer to it.
SecretSchema const* device_key_schema()
{
    static SecretSchema const schema = {
        "com.tovelin.DeviceKey",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

struct SecretLookup {
    KeyLookup result;
    bool unavailable { false }; // no secret service answered at all
};

// Errors of the bus itself (no session bus, nobody owning the service name) mean there is no
// secret service here; anything else is the service refusing.
bool is_unavailable(GError const* error) { return error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR; }

// Blocks until the secret service answers. The outcome has three forms: an error, which also says
// whether a service was there at all; no error and no value, meaning no item was found; or the
// item's bytes.
SecretLookup secret_service_lookup()
{
    GError* error = nullptr;
    std::string service(DEVICE_KEY_SERVICE);
    std::string account(DEVICE_KEY_ACCOUNT);
    SecretValue* value = secret_password_lookup_binary_sync(device_key_schema(), nullptr, &error, "service", service.c_str(),
                                                            "account", account.c_str(), nullptr);
    // Checked before the value, because a failed lookup returns null too and would otherwise pass
    // for a missing key.
    if (error) {
        SecretLookup answer { KeyLookup { KeyLookup::Status::Failed, {}, StoreFailure { error->code, error->message } },
                              is_unavailable(error) };
        g_error_free(error);
        return answer;
    }
    if (!value)
        return SecretLookup { KeyLookup { KeyLookup::Status::NotFound, {}, {} }, false };
    gsize length = 0;
    // The bytes belong to `value`, so the answer is built before the value is released.
    auto const* bytes = reinterpret_cast<std::uint8_t const*>(secret_value_get(value, &length));
    SecretLookup answer { KeyLookup { KeyLookup::Status::Found, SecretBytes(std::span(bytes, length)), {} }, false };
    secret_value_unref(value);
    return answer;
}

// Creates the item and never overwrites one: it searches first and stores only when the search
// succeeds and finds nothing.
std::optional<StoreFailure> secret_service_store(std::span<std::uint8_t const> key)
{
    GError* error = nullptr;
    std::string service(DEVICE_KEY_SERVICE);
    std::string account(DEVICE_KEY_ACCOUNT);
    // A lookup whose unlock prompt was dismissed reads like "no item". Storing then would replace
    // the one key every sealed file depends on, so an item that exists at all is never replaced.
    GList* existing = secret_password_search_sync(device_key_schema(), SECRET_SEARCH_ALL, nullptr, &error, "service", service.c_str(),
                                                  "account", account.c_str(), nullptr);
    // A failed search leaves it unknown whether a key exists, so nothing is stored.
    if (error) {
        StoreFailure failure { error->code, error->message };
        g_error_free(error);
        return failure;
    }
    if (existing) {
        // The list owns a reference to each item found, so the items are released along with the
        // list.
        g_list_free_full(existing, g_object_unref);
        return StoreFailure { 0, "a device key item exists but could not be read (is the keyring locked?) - not replacing it" };
    }
    SecretValue* value = secret_value_new(reinterpret_cast<gchar const*>(key.data()), static_cast<gssize>(key.size()),
                                          "application/octet-stream");
    gboolean stored = secret_password_store_binary_sync(device_key_schema(), SECRET_COLLECTION_DEFAULT, "Tovelin device key", value,
                                                        nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
    secret_value_unref(value);
    if (stored)
        return std::nullopt;
    // Code 0 stands for a refusal that came without a GError.
    StoreFailure failure { error ? error->code : 0, error ? error->message : "the secret service refused the item" };
    if (error)
        g_error_free(error);
    return failure;
}

// The secret service where one answers. A key file already in the data folder wins, so a key made
// while no secret service ran stays the key after one appears.
class SystemStore final : public DeviceKeyStore {
public:
    // Touches neither the disk nor the secret service; the backend is chosen at the first lookup.
    explicit SystemStore(std::filesystem::path data_dir)
        : m_file_store(make_key_file_store(data_dir / DEVICE_KEY_FILE))
        , m_file(data_dir / DEVICE_KEY_FILE)
    {
    }

    // Follows the current choice, so the name can change from "secret store" to "device key file"
    // during a lookup. The log lines in device_key ask for it after looking up and so name the
    // store really used.
    [[nodiscard]] std::string name() const override
    {
        std::lock_guard lock(m_mutex);
        return m_use_file ? m_file_store->name() : "secret store";
    }

    // With no key file and no secret service, the first call logs the fallback, sets m_use_file
    // and returns the file store's NotFound. The store call that follows in device_key then writes
    // the file. With a key file present the secret service is not asked at all.
    [[nodiscard]] KeyLookup lookup() override
    {
        {
            std::lock_guard lock(m_mutex);
            std::error_code ignored;
            // Tested apart from exists, which follows links and reports a dangling one as absent.
            // Choosing the file here lets the file store refuse the link, so the key is not looked
            // for elsewhere.
            if (!m_use_file && std::filesystem::is_symlink(m_file, ignored))
                m_use_file = true;
            if (!m_use_file && std::filesystem::exists(m_file, ignored))
                m_use_file = true;
        }
        if (!using_file()) {
            // Called without the mutex, because it can block for long and name() and
            // held_by_secret_service() need that mutex.
            auto answer = secret_service_lookup();
            if (!answer.unavailable) {
                std::lock_guard lock(m_mutex);
                // Set for a refusal or a missing item too: what counts is that a service answered.
                m_secret_service_answered = true;
                return std::move(answer.result);
            }
            std::lock_guard lock(m_mutex);
            // The mutex was released during the call, so another thread may have switched already;
            // the fallback is logged just once.
            if (!m_use_file)
                debug::logf("platform: no secret service answered ({}) - keeping the device key in a 0600 file in the data folder",
                            answer.result.failure.message);
            m_use_file = true;
        }
        return m_file_store->lookup();
    }

    // Relies on an earlier lookup. Before one, m_use_file is still false and the key would go to
    // the secret service even with a key file in the folder.
    [[nodiscard]] std::optional<StoreFailure> store(std::span<std::uint8_t const> key) override
    {
        if (using_file())
            return m_file_store->store(key);
        return secret_service_store(key);
    }

    [[nodiscard]] std::optional<StoreFailure> replace(std::span<std::uint8_t const> key) override
    {
        if (using_file())
            return m_file_store->replace(key);
        // The base class refuses, so a key in the secret service is never replaced.
        return DeviceKeyStore::replace(key);
    }

    // False until a lookup has had an answer from the service, and false for good once the file is
    // in use.
    [[nodiscard]] bool held_by_secret_service() const override
    {
        std::lock_guard lock(m_mutex);
        return !m_use_file && m_secret_service_answered;
    }

private:
    // Takes the mutex, which is not recursive, so it must not be called while m_mutex is held.
    bool using_file() const
    {
        std::lock_guard lock(m_mutex);
        return m_use_file;
    }

    mutable std::mutex m_mutex;
    std::shared_ptr<DeviceKeyStore> m_file_store;
    std::filesystem::path m_file;
    // Goes from false to true and never back, so one run does not move a key between backends.
    bool m_use_file { false };
    bool m_secret_service_answered { false };
};

} // namespace

// The default for stores that do not override it: refuse and leave the key as it is.
std::optional<StoreFailure> DeviceKeyStore::replace(std::span<std::uint8_t const>)
{
    return StoreFailure { 0, "this store never replaces its device key" };
}

// Takes effect even when a store is already set. Callers that fetched the old one keep it alive
// through their shared_ptr. Setting null makes the next use_system_device_key_store build a new
// system store.
void set_device_key_store(App& app, std::shared_ptr<DeviceKeyStore> store)
{
    auto& state = device_key_state(app);
    std::lock_guard lock(state.mutex);
    state.store = std::move(store);
}

// Null when no store has been set or built yet; this does not create one.
std::shared_ptr<DeviceKeyStore> device_key_store(App& app)
{
    auto& state = device_key_state(app);
    std::lock_guard lock(state.mutex);
    return state.store;
}

std::shared_ptr<DeviceKeyStore> use_system_device_key_store(App& app)
{
    auto& state = device_key_state(app);
    std::lock_guard lock(state.mutex);
    // Checked and filled under one lock, so concurrent callers share a single store. One installed
    // earlier, such as a test's, is kept.
    if (!state.store)
        state.store = make_system_store(app.data_dir());
    return state.store;
}

std::shared_ptr<DeviceKeyStore> make_key_file_store(std::filesystem::path file) { return std::make_shared<KeyFileStore>(std::move(file)); }

std::shared_ptr<DeviceKeyStore> make_system_store(std::filesystem::path data_dir) { return std::make_shared<SystemStore>(std::move(data_dir)); }

// Returns a key of exactly DEVICE_KEY_BYTES or nothing. Callers have to handle nothing, which
// covers a wrong length, a failed lookup and a failed store.
std::optional<SecretBytes> device_key(DeviceKeyStore& store)
{
    auto found = store.lookup();
    switch (found.status) {
    case KeyLookup::Status::Found:
        // A key of another length is not overwritten here, since existing data may depend on it;
        // replace_unusable_device_key is the separate, deliberate step for that.
        if (found.value.size() == DEVICE_KEY_BYTES)
            return std::move(found.value);
        debug::logf("platform: the {} device key is {} bytes, not 32 - leaving it alone", store.name(), found.value.size());
        return std::nullopt;
    case KeyLookup::Status::NotFound: {
        auto key = random_secret(DEVICE_KEY_BYTES);
        // The key is handed out only once it is stored. Otherwise data could be sealed with a key
        // that is gone after this run.
        if (auto failure = store.store(key.span())) {
            debug::logf("platform: could not create the device key in the {} (error {}): {}", store.name(), failure->code, failure->message);
            return std::nullopt;
        }
        debug::logf("platform: created the device key in the {}", store.name());
        return key;
    }
    // The key may still exist behind the error, so no new one is made.
    case KeyLookup::Status::Failed:
        debug::logf("platform: the {} did not give up the device key (error {}): {}", store.name(), found.failure.code, found.failure.message);
        return std::nullopt;
    }
    return std::nullopt;
}

// The caller must already know that nothing is sealed with the present key; this function does not
// check it. It returns true only if a new key was stored. The key itself is not returned and has
// to be fetched through device_key.
bool replace_unusable_device_key(DeviceKeyStore& store)
{
    auto found = store.lookup();
    // A missing key is left for device_key to create, and one of the right length is usable, so
    // neither is replaced.
    if (found.status == KeyLookup::Status::NotFound || (found.status == KeyLookup::Status::Found && found.value.size() == DEVICE_KEY_BYTES))
        return false;
    // A 16-byte key, for example, is described as "16 bytes, not 32"; a failed lookup is described
    // by its message.
    auto what = found.status == KeyLookup::Status::Found ? fmt::format("{} bytes, not 32", found.value.size())
                                                          : fmt::format("unreadable: {}", found.failure.message);
    auto key = random_secret(DEVICE_KEY_BYTES);
    // Refused when the secret service holds the key, so in that case the result is false and the
    // item stays.
    if (auto failure = store.replace(key.span())) {
        debug::logf("platform: the device key in the {} cannot be used ({}) and was not replaced: {}", store.name(), what, failure->message);
        return false;
    }
    debug::logf("platform: replaced the unusable device key in the {} ({}) - nothing was sealed with it", store.name(), what);
    return true;
}

KeyLookup MemoryDeviceKeyStore::lookup()
{
    std::lock_guard lock(m_mutex);
    // Counted before the outcome is decided, so failed and empty lookups count as well.
    ++m_lookups;
    // A set failure hides the item but does not remove it.
    if (m_failure)
        return KeyLookup { KeyLookup::Status::Failed, {}, *m_failure };
    if (!m_item)
        return KeyLookup { KeyLookup::Status::NotFound, {}, {} };
    return KeyLookup { KeyLookup::Status::Found, SecretBytes(std::span<std::uint8_t const>(*m_item)), {} };
}

// Overwrites an item already held, unlike the secret service's store, which refuses.
std::optional<StoreFailure> MemoryDeviceKeyStore::store(std::span<std::uint8_t const> key)
{
    std::lock_guard lock(m_mutex);
    if (m_failure)
        return m_failure;
    m_item = std::vector<std::uint8_t>(key.begin(), key.end());
    return std::nullopt;
}

bool MemoryDeviceKeyStore::held_by_secret_service() const
{
    std::lock_guard lock(m_mutex);
    return m_secret_service;
}

void MemoryDeviceKeyStore::set_secret_service(bool held)
{
    std::lock_guard lock(m_mutex);
    m_secret_service = held;
}

// Ignores a set failure and accepts any length, so an unusable key can be planted.
void MemoryDeviceKeyStore::put(std::span<std::uint8_t const> bytes)
{
    std::lock_guard lock(m_mutex);
    m_item = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// After this a lookup reports NotFound, unless a failure is set.
void MemoryDeviceKeyStore::clear()
{
    std::lock_guard lock(m_mutex);
    m_item.reset();
}

// Makes lookup and store fail until it is called again with no value.
void MemoryDeviceKeyStore::fail_with(std::optional<StoreFailure> failure)
{
    std::lock_guard lock(m_mutex);
    m_failure = std::move(failure);
}

int MemoryDeviceKeyStore::lookups() const
{
    std::lock_guard lock(m_mutex);
    return m_lookups;
}

// Returns a copy and ignores a set failure, so the contents can be inspected without adding to the
// lookup count.
std::optional<std::vector<std::uint8_t>> MemoryDeviceKeyStore::item() const
{
    std::lock_guard lock(m_mutex);
    return m_item;
}

} // namespace tovelin::platform
