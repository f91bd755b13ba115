/*
 * Builds random passwords from chosen character classes and offers that as a command. The command
 * handler reads its arguments and calls generate_password, which must ready libsodium before
 * system_draw is used. It then passes system_draw to generate_password_with, which builds the
 * alphabet, clamps the length and turns draws into characters. Nothing is kept between calls.
 */
#include "vault/password_generator.h"

#include "core/debug_log.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <limits>

namespace tovelin::vault {

std::string password_alphabet(CharClasses classes)
{
    std::string alphabet;
    if (classes.lower)
        alphabet += LOWER_CLASS;
    if (classes.upper)
        alphabet += UPPER_CLASS;
    if (classes.digits)
        alphabet += DIGIT_CLASS;
    if (classes.symbols)
        alphabet += SYMBOL_CLASS;
    // Keeps the alphabet from being empty, since generate_password_with divides by its size.
    if (alphabet.empty()) {
        alphabet += LOWER_CLASS;
        alphabet += UPPER_CLASS;
        alphabet += DIGIT_CLASS;
    }
    return alphabet;
}

std::size_t clamp_password_length(std::uint64_t requested)
{
    // Clamped while still 64 bits wide, so a huge request becomes 128 instead of wrapping when
    // narrowed.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(requested, MIN_PASSWORD_LENGTH, MAX_PASSWORD_LENGTH));
}

std::string generate_password_with(std::uint64_t length, CharClasses classes, Draw32 const& draw)
{
    auto const alphabet = password_alphabet(classes);
    auto const size = static_cast<std::uint32_t>(alphabet.size());
    constexpr auto top = std::numeric_limits<std::uint32_t>::max();
    // Digits alone give size 8: top % 8 is 7, so limit is 4294967288 and each digit has exactly
    // 536870911 accepted draws.
    auto const limit = top - (top % size);
    std::string password;
    auto const wanted = clamp_password_length(length);
    password.reserve(wanted);
    while (password.size() < wanted) {
        auto value = draw();
        // A rejected draw adds no character; a source stuck at or above limit would keep the loop
        // running.
        if (value >= limit)
            continue;
        password.push_back(alphabet[value % size]);
    }
    return password;
}

namespace {

std::uint32_t system_draw()
{
    std::array<unsigned char, 4> bytes {};
    randombytes_buf(bytes.data(), bytes.size());
    // Each byte is widened before its shift because it would otherwise promote to signed int.
    // Bytes 1, 2, 0, 0 give 513.
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8)
        | (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

} // namespace

std::string generate_password(std::uint64_t length, CharClasses classes)
{
    // sodium_init is idempotent and cheap once done.
    if (sodium_init() < 0) {
        // A password from a weak source is worse than none.
        debug::log("OS CSPRNG unavailable");
        std::abort();
    }
    return generate_password_with(length, classes, system_draw);
}

void register_generator_commands(commands::Registry& registry)
{
    registry.add("generate_password", [](commands::Call& call) -> Result<commands::Answer> {
        // An out-of-range length is not refused here; asking for 3 yields 8 characters.
        auto length = TV_TRY(call.required<std::uint64_t>("length"));
        CharClasses classes;
        classes.lower = TV_TRY(call.required<bool>("lower"));
        classes.upper = TV_TRY(call.required<bool>("upper"));
        classes.digits = TV_TRY(call.required<bool>("digits"));
        classes.symbols = TV_TRY(call.required<bool>("symbols"));
        return commands::Answer(generate_password(length, classes));
    });
}

} // namespace tovelin::vault
