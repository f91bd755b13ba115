/*
 * Holds secret bytes in libsodium's guarded memory, with one owner per buffer. Library setup
 * happens on the first non-empty allocation, and a failed setup or allocation trips TV_VERIFY. An
 * empty buffer is a null pointer with size 0, which is also the state a moved-from object is left
 * in.
 */
#include "platform/secret.h"

#include "core/expected.h"
#include "core/random.h"

#include <sodium.h>

#include <cstring>
#include <utility>

namespace tovelin::platform {

void ensure_sodium()
{
    // sodium_init gives 0 on first success, 1 when already initialised and -1 on failure, hence
    // the test for 0 or more.
    static bool const ready = sodium_init() >= 0;
    TV_VERIFY(ready);
}

SecretBytes::SecretBytes(std::size_t size)
{
    if (size == 0)
        return;
    ensure_sodium();
    m_data = static_cast<std::uint8_t*>(sodium_malloc(size));
    TV_VERIFY(m_data != nullptr);
    m_size = size;
    // sodium_malloc does not return zeroed memory, so the promised zero bytes are written here.
    sodium_memzero(m_data, size);
}

SecretBytes::SecretBytes(std::span<std::uint8_t const> bytes)
    : SecretBytes(bytes.size())
{
    if (!bytes.empty())
        std::memcpy(m_data, bytes.data(), bytes.size());
}

SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_size(std::exchange(other.m_size, 0))
{
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept
{
    // Without this test, self-assignment would free the buffer and then keep the dangling pointer.
    if (this != &other) {
        if (m_data)
            sodium_free(m_data);
        m_data = std::exchange(other.m_data, nullptr);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SecretBytes::~SecretBytes()
{
    // sodium_free zeroes the buffer before releasing it.
    if (m_data)
        sodium_free(m_data);
}

bool SecretBytes::equals(std::span<std::uint8_t const> other) const
{
    if (other.size() != m_size)
        return false;
    return m_size == 0 || sodium_memcmp(m_data, other.data(), m_size) == 0;
}

SecretBytes random_secret(std::size_t size)
{
    SecretBytes bytes(size);
    fill_random({ bytes.data(), size });
    return bytes;
}

} // namespace tovelin::platform
