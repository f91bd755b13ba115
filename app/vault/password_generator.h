#pragma once

#include "core/commands.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Random passwords for the credential editor: no state, no database.
namespace tovelin::vault {

// Each class leaves out the characters people misread (l, o, I, O, 0, 1) and, for symbols, those
// that break quoting in forms and shells (space, quotes, backslash, slash, angle brackets, `, ~, |).
inline constexpr std::string_view LOWER_CLASS = "abcdefghijkmnpqrstuvwxyz";
inline constexpr std::string_view UPPER_CLASS = "ABCDEFGHJKLMNPQRSTUVWXYZ";
inline constexpr std::string_view DIGIT_CLASS = "23456789";
inline constexpr std::string_view SYMBOL_CLASS = "!@#$%^&*()-_=+[]{};:,.?";

inline constexpr std::size_t MIN_PASSWORD_LENGTH = 8;
inline constexpr std::size_t MAX_PASSWORD_LENGTH = 128;

struct CharClasses {
    bool lower { false };
    bool upper { false };
    bool digits { false };
    bool symbols { false };
};

// The chosen classes joined in the order lower, upper, digits, symbols; with none chosen, the
// letters and digits together.
[[nodiscard]] std::string password_alphabet(CharClasses classes);
// A requested length brought into 8..128.
[[nodiscard]] std::size_t clamp_password_length(std::uint64_t requested);

// One 32-bit unsigned draw from a random source.
using Draw32 = std::function<std::uint32_t()>;
// Each character drawn uniformly from the alphabet: a draw at or above the largest multiple of
// the alphabet's size that fits below 2^32 - 1 is thrown away, so no character is favoured.
[[nodiscard]] std::string generate_password_with(std::uint64_t length, CharClasses classes, Draw32 const& draw);
// The same, drawing from libsodium's system random source; a failing source ends the process.
[[nodiscard]] std::string generate_password(std::uint64_t length, CharClasses classes);

// Registers "generate_password".
void register_generator_commands(commands::Registry& registry);

} // namespace tovelin::vault
