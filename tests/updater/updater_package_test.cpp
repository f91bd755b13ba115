/*
 * Tests the steps that turn a package file into a replaced program folder: checking its signature
 * against a public key, unpacking the tar archive and swapping the folder. Archives, keys and
 * signatures are made in memory by the fakes, while the code under test works on real files in a
 * temporary folder owned by each test. Refusals are mostly tables of cases that look for a
 * fragment of the error or for traces left on disk, so a case should be wrong in one respect only.
 */
#include "updater/updater_package.h"
#include "fakes/update_feed.h"
#include "support/temp_dir.h"
#include "updater/updater_signature.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

namespace tovelin {
namespace {

    namespace fs = std::filesystem;
    using fakes::SigningKey;
    using fakes::TarBuilder;
    using testing::TempDir;

    void write_file(fs::path const& path, std::string_view content)
    {
        // Opening truncates an existing file, so a test can write the same path again with other
        // content. The parent folder must already exist.
        std::ofstream out(path, std::ios::binary);
        out << content;
    }

    std::string read_file(fs::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Everything below `root`, as "name" for files, "name/" for folders and "name -> target" for links.
    std::set<std::string> listing(fs::path const& root)
    {
        std::set<std::string> out;
        // The iterator does not descend into linked folders, so their content is listed once,
        // under its real path.
        for (auto const& entry : fs::recursive_directory_iterator(root)) {
            auto name = entry.path().lexically_relative(root).string();
            // Links have to be tested first: is_directory() follows a link, so "bin/data" would
            // otherwise be listed as a folder.
            if (entry.is_symlink())
                out.insert(name + " -> " + fs::read_symlink(entry.path()).string());
            else if (entry.is_directory())
                out.insert(name + "/");
            else
                out.insert(name);
        }
        return out;
    }

    class Unpack : public ::testing::Test {
    protected:
        Result<void> unpack(std::string const& archive)
        {
            write_file(m_dir / "p.tar", archive);
            // Does nothing if the folder is already there, so a test that unpacks repeatedly must
            // remove "out" itself to start empty.
            fs::create_directory(m_dir / "out");
            return updater::unpack_tar(m_dir / "p.tar", m_dir / "out");
        }
        TempDir m_dir;
    };

    TEST_F(Unpack, WritesFilesFoldersAndInnerLinks)
    {
        // 127 characters in all, and the part after the slash alone has 123, so the name fits
        // neither the 100-byte name field of a tar header nor a split at the slash.
        std::string long_name = "lib/" + std::string(120, 'n') + ".so";
        // Mixes names with and without a leading "./", an entry for the top folder itself, a file
        // whose parents "share/data" have no entries of their own, and an empty file.
        auto archive = TarBuilder()
                           .folder("./")
                           .folder("./bin/")
                           .file("./bin/tovelin", "#!/bin/sh\n", 0755)
                           .file("share/data/notes.txt", "hello")
                           .file(long_name, "long")
                           .symlink("lib/libx.so", "libx.so.1")
                           .symlink("bin/data", "../share/data")
                           .file(".tovelin-program-folder", "")
                           .finish();
        ASSERT_TRUE(unpack(archive).has_value());
        auto out = m_dir / "out";
        // The "./" prefixes are gone and the missing parents were created. "libx.so.1" is not in
        // the archive, so a link may point to a name that does not exist as long as it stays
        // inside.
        EXPECT_EQ(listing(out),
            (std::set<std::string> { "bin/", "bin/tovelin", "bin/data -> ../share/data", "share/", "share/data/", "share/data/notes.txt",
                "lib/", long_name, "lib/libx.so -> libx.so.1", ".tovelin-program-folder" }));
        EXPECT_EQ(read_file(out / "share/data/notes.txt"), "hello");
        // Reads through the link: "../share/data" counts from "bin/", the folder that holds the
        // link, and so ends inside "out".
        EXPECT_EQ(read_file(out / "bin/data/notes.txt"), "hello");
        struct stat info { };
        ASSERT_EQ(::stat((out / "bin/tovelin").c_str(), &info), 0);
        // The mask drops the file type bits and leaves the permissions, which must be those of the
        // archive entry.
        EXPECT_EQ(info.st_mode & 0777, 0755u);
    }

    TEST_F(Unpack, RefusesEntriesThatLeaveTheFolderOrCannotBeTrusted)
    {
        struct Case {
            char const* name;
            std::string archive;
            char const* error;
        };
        auto damaged = TarBuilder().file("a", "x").finish();
        // The checksum field of a tar header starts at byte 148; with a changed digit the stored
        // sum no longer matches the header's bytes.
        damaged[148] = '7'; // checksum digit
        // The header announces 2000 bytes of data, but the cut leaves the 512-byte header and only
        // 512 bytes after it.
        auto truncated = TarBuilder().file("a", std::string(2000, 'x')).finish().substr(0, 1024);
        // Links are judged by where they lead: from "a/l", the first ".." reaches the top and the
        // second goes above it, while "a/../../x" enters "a", returns and then climbs out. The
        // link "l" to "sub" is allowed in itself; writing "l/f" through it is not. In the last
        // case 1024 bytes hold the header and the padded data block, so the entry is whole and
        // only the closing zero blocks are gone.
        Case const cases[] = {
            { "absolute name", TarBuilder().file("/etc/evil", "x").finish(), "absolute name" },
            { "dot-dot name", TarBuilder().file("bin/../../evil", "x").finish(), "leaves its folder" },
            { "absolute link", TarBuilder().symlink("l", "/etc").finish(), "link that leads outside" },
            { "link climbing above the top", TarBuilder().symlink("a/l", "../../x").finish(), "link that leads outside" },
            { "link climbing after a name", TarBuilder().symlink("l", "a/../../x").finish(), "link that leads outside" },
            { "file written through a link", TarBuilder().symlink("l", "sub").folder("sub").file("l/f", "x").finish(),
                "writes through a link" },
            { "hard link", TarBuilder().file("a", "x").hardlink("b", "a").finish(), "unsupported entry" },
            { "device", TarBuilder().entry('3', "tty", "").finish(), "unsupported entry" },
            { "duplicate file", TarBuilder().file("a", "x").file("a", "y").finish(), "cannot create a" },
            { "bad checksum", damaged, "bad header checksum" },
            { "truncated data", truncated, "ends early" },
            { "no end blocks", TarBuilder().file("a", "x").finish().substr(0, 1024), "ends early" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Starts each case with an empty folder; a file "a" left by an earlier case could
            // otherwise cause the "cannot create a" error by itself.
            fs::remove_all(m_dir / "out");
            auto unpacked = unpack(c.archive);
            ASSERT_FALSE(unpacked.has_value());
            EXPECT_NE(unpacked.error().find(c.error), std::string::npos) << unpacked.error();
        }
        // From "out", the name "bin/../../evil" leads to this path, one level above the unpack
        // folder.
        EXPECT_FALSE(fs::exists(m_dir / "evil"));
        EXPECT_FALSE(fs::exists("/etc/evil"));
    }

    class Install : public ::testing::Test {
    protected:
        Install()
        {
            // An installed program as the updater expects it: an old binary plus the marker file,
            // without which the folder may not be replaced.
            fs::create_directories(m_program / "bin");
            write_file(m_program / "bin/tovelin", "old");
            write_file(m_program / ".tovelin-program-folder", "");
        }
        fs::path archive(std::string const& content)
        {
            // The package lies next to the program folder, so it appears in the listings of the
            // parent folder that the tests compare.
            write_file(m_dir / "package.tar", content);
            return m_dir / "package.tar";
        }
        TempDir m_dir;
        fs::path m_program { m_dir / "tovelin" };
    };

    TEST_F(Install, SwapsTheProgramFolderAndLeavesNothingBeside)
    {
        // The new package brings the marker along; one without it is refused, as the next test
        // shows.
        auto package = TarBuilder().file("bin/tovelin", "new", 0755).file(".tovelin-program-folder", "").finish();
        auto installed = updater::install_package(archive(package), m_program);
        ASSERT_TRUE(installed.has_value()) << installed.error();
        EXPECT_EQ(read_file(m_program / "bin/tovelin"), "new");
        // Lists the parent folder, so that a staging folder or a copy of the old program left
        // beside the new one would be noticed.
        EXPECT_EQ(listing(m_dir.path()),
            (std::set<std::string> {
                "package.tar", "tovelin/", "tovelin/bin/", "tovelin/bin/tovelin", "tovelin/.tovelin-program-folder" }));
    }

    TEST_F(Install, LeavesTheProgramFolderUntouchedOnFailure)
    {
        // The first package has the marker, so only its "../x" entry can stop it. The second
        // unpacks without trouble and fails for want of the marker. The third is longer than one
        // 512-byte header block, so there is a full block to read and reject.
        struct Case {
            char const* name;
            std::string package;
        } const cases[] = {
            { "escaping package", TarBuilder().file(".tovelin-program-folder", "").file("../x", "y").finish() },
            { "package without the marker", TarBuilder().file("bin/tovelin", "new").finish() },
            { "not an archive", std::string(700, 'z') },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            auto package = archive(c.package);
            // Taken after the package is written, since "package.tar" belongs to both listings.
            auto before = listing(m_dir.path());
            EXPECT_FALSE(updater::install_package(package, m_program).has_value());
            EXPECT_EQ(read_file(m_program / "bin/tovelin"), "old");
            EXPECT_EQ(listing(m_dir.path()), before) << "no staging folder may stay behind";
        }
    }

    TEST_F(Install, RefusesAFolderWithoutTheMarker)
    {
        // The package below does carry the marker, so the refusal can only come from the installed
        // folder.
        fs::remove(m_program / ".tovelin-program-folder");
        auto package = TarBuilder().file("bin/tovelin", "new").file(".tovelin-program-folder", "").finish();
        auto installed = updater::install_package(archive(package), m_program);
        ASSERT_FALSE(installed.has_value());
        EXPECT_NE(installed.error().find("is not a program folder the updater may replace"), std::string::npos);
        EXPECT_EQ(read_file(m_program / "bin/tovelin"), "old");
    }

    class Signature : public ::testing::Test {
    protected:
        Signature() { write_file(m_file, m_content); }
        updater::PublicKey key(SigningKey const& signer)
        {
            // If parsing fails, the EXPECT records it and a default key is returned, so the test
            // does not read a value that is not there.
            auto parsed = updater::parse_public_key(signer.public_key_setting());
            EXPECT_TRUE(parsed.has_value());
            return parsed.value_or(updater::PublicKey {});
        }
        TempDir m_dir;
        fs::path m_file { m_dir / "package.tar" };
        std::string m_content { "package bytes\n" + std::string(100000, 'p') };
        SigningKey m_signer;
    };

    TEST_F(Signature, AcceptsBothAlgorithmsOfTheRightKey)
    {
        // In the minisign format "ED" signs a BLAKE2b hash of the file and "Ed" the file's bytes
        // themselves; the verifier has to tell them apart and accept both.
        for (bool prehashed : { true, false }) {
            SCOPED_TRACE(prehashed ? "ED" : "Ed");
            auto verified = updater::verify_file(m_file, m_signer.sign(m_content, prehashed), key(m_signer));
            EXPECT_TRUE(verified.has_value()) << verified.error();
        }
    }

    TEST_F(Signature, RefusesTamperingAndOtherKeys)
    {
        SigningKey other;
        auto good = m_signer.sign(m_content);
        // A signature made by the other key but carrying our key id reaches the Ed25519 check itself.
        auto forged_text = updater::base64_decode(other.sign(m_content)).value();
        // The decoded text begins with a comment line; the second line, itself base64, holds the
        // signature. Both layers have to be undone here and put back below.
        auto forged_line_start = forged_text.find('\n') + 1;
        auto forged_line_end = forged_text.find('\n', forged_line_start);
        auto forged_raw = updater::base64_decode(forged_text.substr(forged_line_start, forged_line_end - forged_line_start)).value();
        // The decoded line consists of 2 algorithm bytes, 8 bytes of key id and the signature.
        // Only the id is overwritten, so the signature is still the other key's.
        std::memcpy(forged_raw.data() + 2, m_signer.key_id().data(), 8);
        forged_text.replace(forged_line_start, forged_line_end - forged_line_start,
            updater::base64_encode({ reinterpret_cast<std::uint8_t const*>(forged_raw.data()), forged_raw.size() }));
        auto forged = updater::base64_encode({ reinterpret_cast<std::uint8_t const*>(forged_text.data()), forged_text.size() });

        auto comment_swapped = updater::base64_decode(good).value();
        // Swaps one character, ":" for ";", and keeps the length. The signature over the package
        // still holds, so only the one that covers the comment can fail.
        comment_swapped.replace(comment_swapped.find("timestamp:"), 10, "timestamp;");

        // The second case already stops at the key id, which is why the forged signature with a
        // matching id is needed to reach the check behind it. The last case has valid base64 but
        // only two lines where the format needs four.
        struct Case {
            char const* name;
            std::string signature;
            std::string content;
            char const* error;
        } const cases[] = {
            { "changed package", good, m_content + "x", "does not match the package" },
            { "signed by another key", other.sign(m_content), m_content, "signed with a different key" },
            { "other key behind our key id", forged, m_content, "does not match the package" },
            { "trusted comment changed",
                updater::base64_encode({ reinterpret_cast<std::uint8_t const*>(comment_swapped.data()), comment_swapped.size() }),
                m_content, "trusted comment does not match" },
            { "not base64", "%%%", m_content, "not valid base64" },
            { "two lines only", updater::base64_encode({ reinterpret_cast<std::uint8_t const*>("a\nb\n"), 4 }), m_content, "malformed" },
        };
        for (auto const& c : cases) {
            SCOPED_TRACE(c.name);
            // Written anew for each case, because the first one leaves changed content behind.
            write_file(m_file, c.content);
            auto verified = updater::verify_file(m_file, c.signature, key(m_signer));
            ASSERT_FALSE(verified.has_value());
            EXPECT_NE(verified.error().find(c.error), std::string::npos) << verified.error();
        }
    }

    TEST(PublicKeySetting, RefusesMalformedKeys)
    {
        auto encode = [](std::string_view text) {
            return updater::base64_encode({ reinterpret_cast<std::uint8_t const*>(text.data()), text.size() });
        };
        char const* refused[] = { "", "not base64!" };
        for (auto text : refused)
            EXPECT_FALSE(updater::parse_public_key(text).has_value()) << text;
        // The comment line is in order here, but "AAAA" decodes to 3 bytes, far too few for a key.
        EXPECT_FALSE(updater::parse_public_key(encode("untrusted comment: k\nAAAA\n")).has_value());
        // 56 base64 characters decode to 42 bytes, the size of 2 algorithm bytes, 8 of key id and
        // 32 of key, so the length is not what gets this one refused.
        EXPECT_FALSE(updater::parse_public_key(encode("no comment\n" + std::string(56, 'A') + "\n")).has_value());
        SigningKey signer;
        auto setting = signer.public_key_setting();
        EXPECT_EQ(setting.size(), 152u);
        EXPECT_TRUE(updater::parse_public_key(setting).has_value());
    }

} // namespace
} // namespace tovelin
