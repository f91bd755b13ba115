#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Key material in locked memory that is wiped when it goes away.
namespace tovelin::platform {

// A move-only byte buffer backed by sodium_malloc: guarded, kept out of swap, zeroed on free.
class SecretBytes {
public:
    SecretBytes() = default;
    // `size` zero bytes.
    explicit SecretBytes(std::size_t size);
    explicit SecretBytes(std::span<std::uint8_t const> bytes);
    SecretBytes(SecretBytes&& other) noexcept;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(SecretBytes const&) = delete;
    SecretBytes& operator=(SecretBytes const&) = delete;
    ~SecretBytes();

    [[nodiscard]] std::uint8_t* data() { return m_data; }
    [[nodiscard]] std::uint8_t const* data() const { return m_data; }
    [[nodiscard]] std::size_t size() const { return m_size; }
    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] std::span<std::uint8_t const> span() const { return { m_data, m_size }; }
    [[nodiscard]] std::string_view view() const { return { reinterpret_cast<char const*>(m_data), m_size }; }

    // Constant-time comparison.
    [[nodiscard]] bool equals(std::span<std::uint8_t const> other) const;

private:
    std::uint8_t* m_data { nullptr };
    std::size_t m_size { 0 };
};

// Makes libsodium usable; cheap after the first call. A failure ends the process.
void ensure_sodium();

// `size` bytes from the system's secure random source.
[[nodiscard]] SecretBytes random_secret(std::size_t size);

} // namespace tovelin::platform
