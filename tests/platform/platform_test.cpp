/*
 * Checks how the platform layer seals data, keeps its device key, opens addresses, reports facts
 * about the machine and tracks window focus. The sealing tests share a fixture whose App reads its
 * key from a store; a test swaps that store or its contents, then looks at the sealed bytes, the
 * key file and the logged lines. Sealing needs a store installed on the App first, and logged
 * lines are compared as whole lists, so the log must be reset before the steps that are checked.
 * The remaining tests build their own Apps in temporary folders, because stores, windows and focus
 * are held per App.
 */
#include "core/app.h"
#include "core/commands.h"
#include "core/debug_log.h"
#include "platform/device_key.h"
#include "platform/platform.h"

#include "headless/headless_shell.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "support/startup_objects.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace tovelin {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Turns two hex digits at a time into one byte, so "0a1f" gives 10 and 31. The bound i + 1 < size
// drops an odd last digit without a word, and std::stoi throws if a pair does not start with a hex
// digit.
std::vector<std::uint8_t> from_hex(std::string_view hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return bytes;
}

std::vector<std::uint8_t> bytes_of(std::string_view text) { return { text.begin(), text.end() }; }

using testing::log_lines;

// XChaCha20-Poly1305 vector A.3.1 of draft-irtf-cfrg-xchacha-03.
struct XChaChaVector {
    // 64 hex digits make the 32-byte key; the nonce below is 24 bytes and the associated data 12.
    std::vector<std::uint8_t> key = from_hex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    std::vector<std::uint8_t> nonce = from_hex("404142434445464748494a4b4c4d4e4f5051525354555657");
    std::vector<std::uint8_t> associated = from_hex("50515253c0c1c2c3c4c5c6c7");
    std::vector<std::uint8_t> plaintext = bytes_of(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would be it.");
    // The ciphertext comes first, as long as the plaintext, and the 16-byte tag is the last
    // string, since encrypt returns both as one run of bytes.
    std::vector<std::uint8_t> sealed = from_hex(
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e"
        "1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b13b52e"
        "c0875924c1c7987947deafd8780acf49");
};

TEST(PlatformAead, MatchesThePublishedVectorAndRefusesATamperedOne)
{
    XChaChaVector v;
    // The nonce is passed in by the caller here, so the output is fixed and can be compared byte
    // for byte. dpapi_protect picks a fresh nonce and can only be checked by opening its result.
    EXPECT_EQ(platform::aead::encrypt(v.key, v.nonce, v.associated, v.plaintext), v.sealed);
    auto opened = platform::aead::decrypt(v.key, v.nonce, v.associated, v.sealed);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->equals(v.plaintext));

    // The last byte belongs to the tag: 0x49 becomes 0x48. One wrong bit there must make decrypt
    // return nothing, although the ciphertext itself is intact.
    auto tampered = v.sealed;
    tampered.back() ^= 0x01;
    EXPECT_FALSE(platform::aead::decrypt(v.key, v.nonce, v.associated, tampered));
    EXPECT_FALSE(platform::aead::decrypt(v.key, v.nonce, {}, v.sealed)) << "the associated data is authenticated";
}

// Gives each test an App whose device key is known, so a blob can also be opened by hand with the
// same key. The test and the App share the store object, which lets a test change the item, make
// lookups fail or count them behind the App's back.
class PlatformSealTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs after the members are built, so lines logged while the App started are gone and
        // log_lines returns only what the test itself causes.
        debug::testing::reset();
        store = std::make_shared<platform::MemoryDeviceKeyStore>();
        store->put(key);
        platform::set_device_key_store(app, store);
    }

    // The key from the App's store, as sealing reads it.
    std::optional<platform::SecretBytes> device_key() { return platform::device_key(*platform::device_key_store(app)); }
    bool replace_unusable_device_key() { return platform::replace_unusable_device_key(*platform::device_key_store(app)); }

    // 32 bytes, 00 to 1f: the one length that is accepted as a device key.
    std::vector<std::uint8_t> key = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    std::shared_ptr<platform::MemoryDeviceKeyStore> store;
    // Declaration order matters from here on: the App is built from the shell and the folder, and
    // the startup objects from the App. They are destroyed in reverse, so nothing outlives what it
    // was built on.
    testing::TempDir app_dir;
    headless::HeadlessShell shell;
    App app { shell, app_dir.path(), 1 };
    ::tovelin::testing::WithStartupObjects objects { app };
};

TEST_F(PlatformSealTest, BlobIsNonceCiphertextTagUnderTheDeviceKey)
{
    auto message = bytes_of("session cookies");
    auto blob = platform::dpapi_protect(app, message);
    ASSERT_TRUE(blob);
    // The overhead is 24 bytes of nonce in front and 16 bytes of tag behind. "session cookies" has
    // 15 bytes, so the blob has 55.
    ASSERT_EQ(blob->size(), message.size() + 40);
    // Opening by hand with the layout proves the framing.
    auto opened = platform::aead::decrypt(key, std::span(*blob).first(24), {}, std::span(*blob).subspan(24));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->equals(message));

    auto round_trip = platform::dpapi_unprotect(app, *blob);
    ASSERT_TRUE(round_trip);
    EXPECT_TRUE(round_trip->equals(message));
}

TEST_F(PlatformSealTest, EmptyInputSealsTo40BytesWithAFreshNonceEachTime)
{
    // With no plaintext the blob is only nonce and tag, 24 + 16 = 40 bytes, which is also the
    // smallest size that can ever open.
    auto first = platform::dpapi_protect(app, {});
    auto second = platform::dpapi_protect(app, {});
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->size(), 40u);
    // The first 24 bytes are the nonce. XChaCha20-Poly1305 must not use a nonce twice under one
    // key, so two seals of the same input have to differ here.
    EXPECT_NE(std::vector(first->begin(), first->begin() + 24), std::vector(second->begin(), second->begin() + 24));
    auto opened = platform::dpapi_unprotect(app, *first);
    ASSERT_TRUE(opened);
    // An opened empty message is an optional that holds zero bytes. Callers must test the
    // optional, not its length, to tell it from a refusal.
    EXPECT_TRUE(opened->empty());
}

TEST_F(PlatformSealTest, EveryFlippedBitIsRefused)
{
    auto blob = platform::dpapi_protect(app, bytes_of("abc"));
    ASSERT_TRUE(blob);
    // "abc" gives 3 + 40 = 43 bytes, so the loop tries 344 single-bit changes and reaches the
    // nonce, the ciphertext and the tag.
    for (std::size_t bit = 0; bit < blob->size() * 8; ++bit) {
        auto damaged = *blob;
        // Bit 10, for example, is byte 1 with mask 0x04. The copy is made anew each round, so
        // exactly one bit is wrong at a time.
        damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
        EXPECT_FALSE(platform::dpapi_unprotect(app, damaged)) << "bit " << bit;
    }
}

TEST_F(PlatformSealTest, ShortBlobsAreRefusedAndOnlyTheShortestSkipTheStore)
{
    struct Case {
        std::size_t size;
        int lookups;
    };
    // A blob of 24 bytes or less has nothing after the nonce and is refused before the key is
    // fetched. From 25 to 39 bytes the key is looked up once, and opening then fails because a
    // full tag cannot fit.
    for (auto test : { Case { 0, 0 }, Case { 24, 0 }, Case { 25, 1 }, Case { 39, 1 } }) {
        SCOPED_TRACE(test.size);
        // The counter runs on over the whole test, so only the difference belongs to this case.
        int before = store->lookups();
        EXPECT_FALSE(platform::dpapi_unprotect(app, std::vector<std::uint8_t>(test.size, 0x5a)));
        EXPECT_EQ(store->lookups() - before, test.lookups);
    }
}

TEST_F(PlatformSealTest, SealWithAnotherDeviceKeyDoesNotOpen)
{
    auto blob = platform::dpapi_protect(app, bytes_of("x"));
    ASSERT_TRUE(blob);
    // Only the first byte differs from the fixture's key, ff instead of 00, and that is enough for
    // the tag check to fail.
    store->put(from_hex("ff0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"));
    EXPECT_FALSE(platform::dpapi_unprotect(app, *blob));
}

TEST_F(PlatformSealTest, DeviceKeyIsCreatedOnceAndAWrongLengthItemIsLeftAlone)
{
    // An empty store is the one state in which reading the key also creates it. The second read
    // must find the stored key, which is why the creation line may appear only once.
    store->clear();
    auto made = device_key();
    ASSERT_TRUE(made);
    EXPECT_EQ(made->size(), 32u);
    auto again = device_key();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->equals(made->span()));
    EXPECT_THAT(log_lines("platform:"), ElementsAre("platform: created the device key in the secret store"));

    debug::testing::reset();
    // A 16-byte item counts as unusable, not as missing. Creating a new key over it would destroy
    // whatever the item is, so sealing and opening both fail and the item keeps its bytes.
    std::vector<std::uint8_t> short_item(16, 7);
    store->put(short_item);
    EXPECT_FALSE(platform::dpapi_protect(app, bytes_of("x")));
    // 48 bytes is past the length check, so this call really asks for the key and logs the second
    // of the two lines expected below.
    EXPECT_FALSE(platform::dpapi_unprotect(app, std::vector<std::uint8_t>(48, 1)));
    EXPECT_EQ(store->item(), short_item);
    EXPECT_THAT(log_lines("platform:"), ElementsAre("platform: the secret store device key is 16 bytes, not 32 - leaving it alone",
                                                    "platform: the secret store device key is 16 bytes, not 32 - leaving it alone"));

    debug::testing::reset();
    // From here lookups fail instead of returning an item. The error number and the message must
    // both reach the log line, and no key is made up in place of the one that could not be read.
    store->fail_with(platform::StoreFailure { 2, "The name org.freedesktop.secrets was not provided" });
    EXPECT_FALSE(platform::dpapi_protect(app, bytes_of("x")));
    EXPECT_THAT(log_lines("platform:"),
                ElementsAre("platform: the secret store did not give up the device key (error 2): The name org.freedesktop.secrets was "
                            "not provided"));
}

TEST_F(PlatformSealTest, KeyFileStoreCreatesAPrivateFileOnceAndKeepsIt)
{
    testing::TempDir dir;
    auto file = dir / "device.key";
    // Takes the place of the memory store from SetUp. The helper device_key() asks the App for its
    // store on each call, so it follows the change.
    platform::set_device_key_store(app, platform::make_key_file_store(file));
    auto made = device_key();
    ASSERT_TRUE(made);
    struct stat info { };
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries. 0600 leaves reading and writing
    // to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);
    auto again = device_key();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->equals(made->span()));
    EXPECT_THAT(log_lines("platform:"), ElementsAre("platform: created the device key in the device key file"));
    EXPECT_FALSE(platform::device_key_store(app)->held_by_secret_service()) << "a copy of the data folder carries this key";
}

TEST_F(PlatformSealTest, SystemStorePrefersAKeyFileAlreadyInTheDataFolder)
{
    testing::TempDir dir;
    {
        // The inner scope closes the stream, and so flushes the 32 bytes, before the store looks
        // at the file.
        std::ofstream out(dir / "device.key", std::ios::binary);
        out.write(reinterpret_cast<char const*>(key.data()), static_cast<std::streamsize>(key.size()));
    }
    // Only the folder is given; the store finds device.key in it by itself and must then use that
    // key rather than ask the secret service.
    platform::set_device_key_store(app, platform::make_system_store(dir.path()));
    auto found = device_key();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->equals(key));
    EXPECT_FALSE(platform::device_key_store(app)->held_by_secret_service());
}

TEST_F(PlatformSealTest, AnUnusableDeviceKeyIsReplacedOnlyWhereItIsTheKeyFile)
{
    // An empty key file (a start killed while writing it) is replaced by a whole new key.
    testing::TempDir dir;
    // Opening and closing at once leaves a file of zero bytes, which is present but cannot be a
    // key.
    std::ofstream(dir / "device.key", std::ios::binary).close();
    platform::set_device_key_store(app, platform::make_system_store(dir.path()));
    EXPECT_TRUE(replace_unusable_device_key());
    struct stat info { };
    ASSERT_EQ(::stat((dir / "device.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 32);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto found = device_key();
    ASSERT_TRUE(found);
    // The second call meets a 32-byte key and must return false without touching it. A new key
    // here would make everything sealed under the first one unreadable.
    EXPECT_FALSE(replace_unusable_device_key()) << "a usable key stays";
    auto again = device_key();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->equals(found->span()));
    EXPECT_THAT(log_lines("platform:"),
                ElementsAre("platform: replaced the unusable device key in the device key file (0 bytes, not 32) - nothing was sealed with it"));

    // A secret store item may only be locked for now: it is never replaced.
    debug::testing::reset();
    // Back to the fixture's memory store, which stands for an item held outside the data folder.
    // The same 16-byte item is used as in the test for wrong lengths.
    platform::set_device_key_store(app, store);
    std::vector<std::uint8_t> short_item(16, 7);
    store->put(short_item);
    EXPECT_FALSE(replace_unusable_device_key());
    EXPECT_EQ(store->item(), short_item);
}

TEST_F(PlatformSealTest, SystemStoreFallsBackToAPrivateKeyFileWhenNoSecretServiceAnswers)
{
    testing::TempDir dir;
    // A session bus address that leads nowhere: the secret service cannot answer.
    char const* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // Copied at once, because the setenv call that follows may invalidate the pointer getenv
    // returned.
    std::string previous = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
    platform::set_device_key_store(app, platform::make_system_store(dir.path()));
    auto made = device_key();
    auto again = device_key();
    // The address is restored before the first ASSERT, since a failed ASSERT returns from the test
    // and would leave the changed variable to later tests. An unset variable must be unset again,
    // not set to an empty string.
    if (saved)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

    ASSERT_TRUE(made && again);
    EXPECT_TRUE(again->equals(made->span()));
    EXPECT_FALSE(platform::device_key_store(app)->held_by_secret_service());
    struct stat info { };
    ASSERT_EQ(::stat((dir / "device.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    auto lines = log_lines("platform:");
    // Two reads of the key give two lines in all: one for the fallback and one for creating the
    // file. The second read must repeat neither.
    ASSERT_EQ(lines.size(), 2u) << "the fallback is said once";
    // The part in brackets is the reason for the failure and depends on the system, so only the
    // text around it is compared.
    EXPECT_THAT(lines[0], ::testing::StartsWith("platform: no secret service answered ("));
    EXPECT_THAT(lines[0], ::testing::EndsWith(") - keeping the device key in a 0600 file in the data folder"));
    EXPECT_EQ(lines[1], "platform: created the device key in the device key file");
}

TEST(PlatformDeviceKeyStores, EachAppKeepsTheDeviceKeyOfItsOwnDataFolder)
{
    debug::testing::reset();
    testing::TempDir first_dir;
    testing::TempDir second_dir;
    // 32 bytes of 01, written to the first folder only. The first App must find this key, while
    // the second has to create one.
    auto first_key = from_hex("0101010101010101010101010101010101010101010101010101010101010101");
    {
        std::ofstream out(first_dir / "device.key", std::ios::binary);
        out.write(reinterpret_cast<char const*>(first_key.data()), static_cast<std::streamsize>(first_key.size()));
    }
    headless::HeadlessShell shell;
    App first(shell, first_dir.path(), 1);
    ::tovelin::testing::add_startup_objects(first);
    App second(shell, second_dir.path(), 1);
    ::tovelin::testing::add_startup_objects(second);
    // No secret service answers: the second data folder must get a key file of its own.
    char const* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    std::string previous = saved ? saved : "";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (second_dir / "no-bus").string()).c_str(), 1);
    // Both stores are installed while the bus address leads nowhere, so neither App can end up
    // with a key from a real secret service.
    auto first_store = platform::use_system_device_key_store(first);
    auto second_store = platform::use_system_device_key_store(second);
    // Everything that may reach for the secret service is done before the address is restored; the
    // results are kept and checked afterwards.
    auto sealed = platform::dpapi_protect(first, bytes_of("first account"));
    auto second_key = platform::device_key(*second_store);
    auto second_sealed = platform::dpapi_protect(second, bytes_of("second account"));
    if (saved)
        ::setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
    else
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

    ASSERT_TRUE(first_store && second_store);
    // A second call returns the very same store object, compared by pointer, instead of building
    // another one.
    EXPECT_EQ(platform::use_system_device_key_store(first), first_store) << "installed once per App";
    auto first_found = platform::device_key(*first_store);
    ASSERT_TRUE(first_found && second_key);
    EXPECT_TRUE(first_found->equals(first_key));
    EXPECT_FALSE(second_key->equals(first_key)) << "the second data folder has a key of its own";
    struct stat info { };
    ASSERT_EQ(::stat((second_dir / "device.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 32);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    ASSERT_TRUE(sealed && second_sealed);
    EXPECT_TRUE(platform::dpapi_unprotect(first, *sealed));
    // Each seal is tried with both Apps, in both directions, so a key shared between them by
    // mistake would show up as a blob that opens in the wrong place.
    EXPECT_FALSE(platform::dpapi_unprotect(second, *sealed)) << "one account's seal never opens with another's key";
    EXPECT_TRUE(platform::dpapi_unprotect(second, *second_sealed));
    EXPECT_FALSE(platform::dpapi_unprotect(first, *second_sealed));
}

TEST(PlatformDeviceKeyStores, AnAppWithoutAStoreSealsNothing)
{
    debug::testing::reset();
    testing::TempDir dir;
    headless::HeadlessShell shell;
    // No store is installed on this App. Sealing must then fail rather than fall back to a default
    // one, and no key file may appear in the folder.
    App app(shell, dir.path(), 1);
    ::tovelin::testing::add_startup_objects(app);
    EXPECT_FALSE(platform::dpapi_protect(app, bytes_of("x")));
    EXPECT_FALSE(platform::dpapi_unprotect(app, std::vector<std::uint8_t>(48, 1)));
    EXPECT_THAT(log_lines("platform:"), ElementsAre("platform: no device key store is set up - no device key",
                                                    "platform: no device key store is set up - no device key"));
    EXPECT_FALSE(std::filesystem::exists(dir / "device.key"));
}

TEST(PlatformOpener, OnlyTheFourPrefixesAreOpenedAndCaseMatters)
{
    struct Case {
        char const* url;
        bool allowed;
    };
    Case const cases[] = {
        { "https://example.com", true }, { "http://x", true },       { "mailto:", true },           { "tel:", true },
        { "https://", true },            { "MAILTO:a@b", false },    { "HTTPS://example.com", false }, { "file:///etc/passwd", false },
        { "javascript:alert(1)", false }, { " https://x", false },   { "", false },                 { "ftp://host", false },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.url);
        EXPECT_EQ(platform::is_openable_url(test.url), test.allowed);
    }
}

TEST(PlatformOpener, CommandsHandOnlyAllowedAddressesToTheShell)
{
    testing::TempDir dir;
    headless::HeadlessShell shell;
    App app(shell, dir.path(), 1);
    ::tovelin::testing::add_startup_objects(app);
    platform::register_commands(app.commands());
    // Connects the headless shell to the command dispatcher, so the calls below run through
    // argument parsing and the registered command instead of calling a function directly.
    shell.set_command_handler([&](shell::Invocation&& call) { return commands::dispatch(app, std::move(call)); });
    // Sends one command and returns its answer as text, with "ok " or "err " in front. The
    // callback writes to a local variable, so the shell must run until idle before the function
    // returns.
    auto invoke = [&](std::string_view command, std::string_view args) {
        std::string answer;
        shell.invoke("main", command, args, [&](bool ok, std::string text) { answer = (ok ? "ok " : "err ") + text; });
        shell.run_until_idle();
        return answer;
    };
    EXPECT_EQ(invoke("open_external", R"({"url":"MAILTO:a@b"})"), "err Unsupported URL scheme.");
    EXPECT_EQ(invoke("open_external", R"({"url":"file:///etc/passwd"})"), "err Unsupported URL scheme.");
    EXPECT_THAT(invoke("open_external", R"({"url":5})"), ::testing::StartsWith("err invalid args `url` for command `open_external`"));
    // Two refused schemes and one argument of the wrong type have gone by; none of them may have
    // reached the shell.
    EXPECT_THAT(shell.opened_uris(), IsEmpty());
    // The space in the address is passed on as it is: the command checks the prefix and does not
    // rewrite the rest.
    EXPECT_EQ(invoke("open_external", R"({"url":"https://example.com/a b"})"), "ok null");
    EXPECT_THAT(shell.opened_uris(), ElementsAre("https://example.com/a b"));

    // substr(3) cuts off the "ok " that the helper put in front, leaving plain JSON.
    auto facts = nlohmann::json::parse(invoke("platform_facts", "{}").substr(3));
    EXPECT_EQ(facts["os"], "linux");
    EXPECT_EQ(facts.size(), 5u);
}

TEST(PlatformFacts, ObjectHasTheFiveKeysInOrderWithNullsForMissingFacts)
{
    testing::TempDir dir;
    {
        std::ofstream out(dir / "os-release");
        out << "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION_CODENAME=bookworm\n";
    }
    // The second path does not exist. A source that cannot be read leaves its field empty instead
    // of failing the whole call.
    platform::FactSources sources { (dir / "os-release").string(), (dir / "missing-product-name").string() };
    auto facts = platform::read_facts(sources);
    EXPECT_EQ(facts.os_version, "12");
    EXPECT_EQ(facts.model, "");
    auto json = platform::platform_facts_json(facts);
    std::vector<std::string> keys;
    for (auto const& item : json.items())
        keys.push_back(item.key());
    EXPECT_THAT(keys, ElementsAre("arch", "model", "os", "osBuild", "osVersion"));
    // The empty model string turns into null in the JSON, so the key is still there for the
    // reader.
    EXPECT_TRUE(json["model"].is_null());
    EXPECT_EQ(json["os"], "linux");
    EXPECT_EQ(json["osVersion"], "12");

    // All fields are empty here. osBuild becomes null, but osVersion stays an empty string, so a
    // reader may treat it as text in every case.
    platform::Facts empty;
    auto bare = platform::platform_facts_json(empty);
    EXPECT_TRUE(bare["osBuild"].is_null());
    EXPECT_EQ(bare["osVersion"], "") << "the version is never null";
    // The fields are given as version, build, model, architecture, while the line prints the
    // architecture before the model.
    EXPECT_EQ(platform::facts_line(platform::Facts { "12", "6.1.0", "Latitude 7490", "x86_64" }), "linux 12 (6.1.0) x86_64 Latitude 7490");
}

TEST(PlatformFocus, ForegroundWorkspaceFollowsTheFocusedHandle)
{
    testing::TempDir dir;
    headless::HeadlessShell shell;
    App app(shell, dir.path(), 1);
    ::tovelin::testing::add_startup_objects(app);
    // Handles are plain integers to this code, so made-up values do and no real window is needed.
    constexpr std::intptr_t A = 0x1000, B = 0x2000, HOME = 0x3000;
    platform::remember_workspace_hwnd(app, A, "ws1");
    platform::remember_workspace_hwnd(app, A, "ws2"); // the same window now shows another workspace
    platform::remember_workspace_hwnd(app, B, "ws2"); // a torn-off window of that workspace
    platform::set_home_window(app, HOME);

    platform::set_focused(app, A);
    EXPECT_EQ(platform::foreground_workspace(app), "ws2");
    // The home window was never linked to a workspace, so focusing it gives no workspace, not the
    // last one seen.
    platform::set_focused(app, HOME);
    EXPECT_EQ(platform::foreground_workspace(app), std::nullopt);
    platform::set_focused(app, 0);
    EXPECT_EQ(platform::foreground_workspace(app), std::nullopt);

    // Drops every window of the workspace. Both A and B belonged to ws2 by now, so focusing either
    // one finds nothing.
    platform::forget_workspace_windows(app, "ws2");
    platform::set_focused(app, A);
    EXPECT_EQ(platform::foreground_workspace(app), std::nullopt);
    platform::set_focused(app, B);
    EXPECT_EQ(platform::foreground_workspace(app), std::nullopt);
}

TEST(PlatformFocus, EachAppKeepsItsOwnFocusRecordAndWindows)
{
    testing::TempDir dir;
    headless::HeadlessShell shell;
    App first(shell, dir.path(), 1);
    ::tovelin::testing::add_startup_objects(first);
    // Both Apps use the same folder on purpose: what keeps their records apart is the App object,
    // not the path.
    App second(shell, dir.path(), 1);
    ::tovelin::testing::add_startup_objects(second);
    constexpr std::intptr_t A = 0x1000;
    platform::remember_workspace_hwnd(first, A, "ws1");
    platform::set_focused(first, A);
    platform::set_home_window(first, A);
    EXPECT_EQ(platform::foreground_workspace(first), "ws1");
    EXPECT_EQ(platform::focused(second), 0);
    EXPECT_EQ(platform::home_window(second), 0);
    // The second App has focus on the same number but no workspace linked to it, so the answer
    // must not come from the first App's table.
    platform::set_focused(second, A);
    EXPECT_EQ(platform::foreground_workspace(second), std::nullopt) << "the window is the first App's";
    // A + 1 is not the focused handle, so the call changes nothing. A late clear for one window
    // can therefore not wipe the focus another has taken since.
    platform::clear_focused(second, A + 1);
    EXPECT_EQ(platform::focused(second), A) << "only the named handle is cleared";
    platform::clear_focused(second, A);
    EXPECT_EQ(platform::focused(second), 0);
    EXPECT_EQ(platform::focused(first), A);
}

} // namespace
} // namespace tovelin
