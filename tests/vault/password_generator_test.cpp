/*
 * Checks the password generator from three sides: the text it returns for real random draws, the
 * text it builds from a scripted list of draws, and the command that exposes it. The first tests
 * look at length, alphabet and evenness, so they rely on statistics with margins wide enough not
 * to fail by chance. The scripted test replaces the random source with a lambda and can therefore
 * name the exact password. The last test builds an App over a headless shell and sends JSON
 * arguments, good and bad, through the registered command.
 */
#include "core/app.h"
#include "core/commands.h"
#include "core/debug_log.h"
#include "vault/password_generator.h"

#include "headless/headless_shell.h"
#include "support/command_call.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tovelin {
namespace {

using ::testing::HasSubstr;
using vault::CharClasses;

// The classes as the credential editor's users know them, written out here independently of the
// generator's own constants.
constexpr char const* LOWER = "abcdefghijkmnpqrstuvwxyz";
constexpr char const* UPPER = "ABCDEFGHJKLMNPQRSTUVWXYZ";
constexpr char const* DIGITS = "23456789";
constexpr char const* SYMBOLS = "!@#$%^&*()-_=+[]{};:,.?";

std::set<char> chars_of(std::string const& text) { return { text.begin(), text.end() }; }

// The order in which the classes are joined does not matter here, since the result is compared as
// a set of characters. With no class chosen the expectation falls back to letters and digits, so
// masks 0 and 7 below want the same 56 characters.
std::string expected_alphabet(CharClasses classes)
{
    std::string alphabet;
    if (classes.lower)
        alphabet += LOWER;
    if (classes.upper)
        alphabet += UPPER;
    if (classes.digits)
        alphabet += DIGITS;
    if (classes.symbols)
        alphabet += SYMBOLS;
    if (alphabet.empty())
        alphabet = std::string(LOWER) + UPPER + DIGITS;
    return alphabet;
}

// Lengths outside the range are clamped, not refused: 7 gives 8 and 129 gives 128. The largest
// 64-bit value guards the conversion: narrowed to a signed int before the clamp, it would become
// -1 and come out as 8.
TEST(PasswordGenerator, LengthIsBroughtIntoEightToOneHundredTwentyEight)
{
    struct Case {
        std::uint64_t asked;
        std::size_t got;
    };
    Case const cases[] = {
        { 0, 8 }, { 1, 8 }, { 7, 8 }, { 8, 8 }, { 20, 20 }, { 127, 127 }, { 128, 128 }, { 129, 128 }, { 10'000, 128 },
        { std::numeric_limits<std::uint64_t>::max(), 128 },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.asked);
        EXPECT_EQ(vault::generate_password(test.asked, { true, true, true, true }).size(), test.got);
    }
}

TEST(PasswordGenerator, EveryClassChoiceDrawsExactlyItsAlphabet)
{
    // 300 passwords of 128 characters per choice: each of at most 79 characters is missed with a
    // chance below (78/79)^38400, so every character must show up.
    std::string const confusable = "loIO01";
    std::string const never_symbols = " \"'\\/<>`~|";
    for (int mask = 0; mask < 16; ++mask) {
        CharClasses classes { (mask & 1) != 0, (mask & 2) != 0, (mask & 4) != 0, (mask & 8) != 0 };
        SCOPED_TRACE(mask);
        auto const wanted = chars_of(expected_alphabet(classes));
        std::set<char> seen;
        for (int i = 0; i < 300; ++i) {
            auto password = vault::generate_password(128, classes);
            seen.insert(password.begin(), password.end());
        }
        EXPECT_EQ(seen, wanted);
        // Guards the constants at the top as well: a look-alike such as 'l' added both to LOWER
        // and to the generator would pass the set comparison but fail here.
        for (char c : confusable + never_symbols)
            EXPECT_FALSE(seen.contains(c)) << "'" << c << "' occurred";
    }
}

TEST(PasswordGenerator, CharactersAreDrawnWithEqualFrequency)
{
    // 79 characters (24 + 24 + 8 + 23), 1,000 passwords of 128: 128,000 draws, about 1,620 per
    // character. Pearson's statistic has 78 degrees of freedom (mean 78, deviation about 12.5); above 170 happens by
    // chance far less than once in a million runs, while an index off by one or a folded range
    // pushes it into the thousands.
    CharClasses const all { true, true, true, true };
    std::map<char, int> counts;
    int total = 0;
    for (int i = 0; i < 1000; ++i) {
        for (char c : vault::generate_password(128, all)) {
            ++counts[c];
            ++total;
        }
    }
    // A character that never occurs has no entry in the map, so the sum below would leave out its
    // share. The count of entries has to be right before the statistic means anything.
    ASSERT_EQ(counts.size(), 79u);
    double const expected = static_cast<double>(total) / 79.0;
    // Each character adds its squared distance from the expected count, divided by that count:
    // 1,700 occurrences against about 1,620 add roughly 3.9.
    double chi_square = 0;
    for (auto const& [c, count] : counts)
        chi_square += (count - expected) * (count - expected) / expected;
    EXPECT_LT(chi_square, 170.0);
}

// The top 32 of the 2^32 possible draws do not fill a whole round of 56; kept, they would favour
// indices 0 to 31. With 8 characters the limit is still taken from max, so the last eight values
// are thrown away although 2^32 divides evenly.
TEST(PasswordGenerator, DrawsAtOrAboveTheLastFullMultipleAreThrownAway)
{
    struct Case {
        char const* name;
        CharClasses classes;
        std::vector<std::uint32_t> draws;
        std::string password;
    };
    constexpr std::uint32_t max = std::numeric_limits<std::uint32_t>::max(); // 4,294,967,295
    // Default alphabet, n = 56: 2^32 is 0 mod 8 and 4 mod 7 (2^3 = 1 mod 7, 2^32 = 2^30 * 4), so
    // 2^32 = 32 mod 56 and max = 31 mod 56; the limit is max - 31 = 4,294,967,264 (a multiple of 56).
    // Index 55 is '9' (24 lower, 24 upper, then 2..9), 24 is 'A', 48 is '2'.
    constexpr std::uint32_t limit56 = 4'294'967'264u;
    // Digits only, n = 8: max = 7 mod 8, limit = 4,294,967,288; limit - 1 = 7 mod 8 gives '9'.
    constexpr std::uint32_t limit8 = 4'294'967'288u;
    Case const cases[] = {
        { "default", {}, { limit56, max, limit56 - 1, 0, 57, 111, 24, 48, 55, 1 }, "9ab9A29b" },
        { "digits", { false, false, true, false }, { limit8, max, limit8 + 3, limit8 - 1, 0, 1, 2, 3, 4, 5, 6 }, "92345678" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        std::size_t next = 0;
        // In the default case ten draws make eight characters: the first two are rejected, limit56
        // - 1 gives index 55, 57 wraps to 1 and 111 to 55. Past the end of the script the lambda
        // returns 0, an accepted draw, so a generator that asks too often fails the test instead
        // of looping or reading beyond the vector.
        auto password = vault::generate_password_with(8, test.classes, [&] {
            EXPECT_LT(next, test.draws.size()) << "drew more than scripted";
            return next < test.draws.size() ? test.draws[next++] : 0u;
        });
        EXPECT_EQ(password, test.password);
        EXPECT_EQ(next, test.draws.size()) << "every scripted draw is used, rejected ones included";
    }
}

TEST(PasswordGenerator, TheCommandChecksItsArgumentsAndAnswersAString)
{
    debug::testing::reset();
    // Locals are destroyed in reverse order, so the App goes before the shell and the folder it
    // was built with.
    testing::TempDir dir;
    headless::HeadlessShell shell;
    App app(shell, dir.path(), 1);
    vault::register_generator_commands(app.commands());

    auto digits = testing::call_command(app, shell, "generate_password",
        { { "length", 7 }, { "lower", false }, { "upper", false }, { "digits", true }, { "symbols", false } }, std::chrono::seconds(5));
    ASSERT_TRUE(digits) << digits.error();
    ASSERT_TRUE(digits->is_string());
    auto text = digits->get<std::string>();
    EXPECT_EQ(text.size(), 8u);
    EXPECT_EQ(text.find_first_not_of(DIGITS), std::string::npos) << text;

    struct Refused {
        char const* name;
        nlohmann::json args;
        char const* message;
    };
    // Each entry spoils a single argument and keeps the others valid, so the message can only come
    // from that one. The number 1 is not accepted for true, nor the text "20" for 20.
    Refused const refused[] = {
        { "symbols missing", { { "length", 20 }, { "lower", true }, { "upper", true }, { "digits", true } }, "missing required key symbols" },
        { "negative length", { { "length", -1 }, { "lower", true }, { "upper", true }, { "digits", true }, { "symbols", true } }, "invalid args `length`" },
        { "length as text", { { "length", "20" }, { "lower", true }, { "upper", true }, { "digits", true }, { "symbols", true } }, "invalid args `length`" },
        { "class as number", { { "length", 20 }, { "lower", 1 }, { "upper", true }, { "digits", true }, { "symbols", true } }, "invalid args `lower`" },
    };
    for (auto const& test : refused) {
        SCOPED_TRACE(test.name);
        auto answer = testing::call_command(app, shell, "generate_password", test.args, std::chrono::seconds(5));
        ASSERT_FALSE(answer);
        EXPECT_THAT(answer.error(), HasSubstr(test.message));
    }
}

} // namespace
} // namespace tovelin
