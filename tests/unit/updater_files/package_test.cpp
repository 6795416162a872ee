// The downloaded package on disk: written piece by piece into a private folder and hashed on the
// way, moved or removed whole, and verified over the file with signatures made by minisign.
#include <regex>
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include "platform/files.hpp"
#include "plugins/updater/base64.hpp"
#include "plugins/updater/package_file.hpp"
#include "support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace fw::updater;
using namespace test_support;

// Gives each test a fresh TMPDIR, as the Install fixture does.
class Package : public testing::Test {
  protected:
    void SetUp() override {
        tmp_ = root_.path() / "tmp";
        fs::create_directory(tmp_);
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override { unsetenv("TMPDIR"); }

    // Walks recursively, so a file left anywhere under tmp_ counts.
    std::vector<fs::path> left_in_tmp() const {
        std::vector<fs::path> out;
        for (const auto &e : fs::recursive_directory_iterator(tmp_))
            out.push_back(e.path());
        return out;
    }

    scratch_dir root_;
    fs::path tmp_;
};

// Each byte is (i * 131) ^ (i >> 9), truncated to char, so pieces written at a wrong offset would
// change the content. For example, i = 1 gives 131 and i = 512 gives 67073, which truncates to 1.
std::string pseudo_random(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return out;
}

// crypto_generichash with no key and a 64-byte output is unkeyed BLAKE2b-512, the reference value
// for blake2b().
Blake2b512 blake2b_of(const std::string &s) {
    Blake2b512 digest{};
    crypto_generichash(digest.data(), digest.size(),
                       reinterpret_cast<const unsigned char *>(s.data()), s.size(), nullptr, 0);
    return digest;
}

TEST_F(Package, PiecesAreWrittenIntoAPrivateFolderAndHashedOnTheWay) {
    const std::string content = pseudo_random(300000);
    PackageWriter writer("Zorvi-1.4.0-download-");
    std::size_t at = 0;
    // The first three pieces total exactly 64 bytes, the size of the head checked below. These are
    // followed by larger pieces and an empty write.
    for (std::size_t piece : {1, 62, 1, 1000, 16384, 0}) {
        ASSERT_TRUE(writer.write(bytes_of(content.substr(at, piece))));
        at += piece;
    }
    // The remainder is the 282552 bytes past offset 17448.
    ASSERT_TRUE(writer.write(bytes_of(content.substr(at))));
    auto file = writer.finish();
    ASSERT_TRUE(file) << file.error().text();

    EXPECT_EQ(read_file(file->path()), content);
    EXPECT_EQ(file->size(), content.size());
    EXPECT_EQ(file->blake2b(), blake2b_of(content));
    EXPECT_EQ(std::string(file->head().begin(), file->head().end()), content.substr(0, 64));
    const fs::path folder = file->path().parent_path();
    EXPECT_EQ(folder.parent_path(), tmp_);
    EXPECT_TRUE(std::regex_match(folder.filename().string(),
                                 std::regex("Zorvi-1\\.4\\.0-download-[A-Za-z0-9]{6}")));
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A short package keeps all of its bytes as its head; an empty one is an empty file.
    auto tiny = write_package(bytes_of("MZ"), "Zorvi-1.4.0-download-");
    ASSERT_TRUE(tiny);
    EXPECT_EQ(std::string(tiny->head().begin(), tiny->head().end()), "MZ");
    PackageWriter nothing("Zorvi-1.4.0-download-");
    auto empty = nothing.finish();
    ASSERT_TRUE(empty);
    EXPECT_EQ(read_file(empty->path()), "");
    EXPECT_EQ(empty->blake2b(), blake2b_of(""));
}

// A writer destroyed before finish removes what it wrote.
TEST_F(Package, WhatIsNotHandedOverIsRemoved) {
    {
        PackageWriter unfinished("Zorvi-1.4.0-download-");
        ASSERT_TRUE(unfinished.write(bytes_of("half a package")));
        EXPECT_FALSE(left_in_tmp().empty());
    }
    EXPECT_TRUE(left_in_tmp().empty());
    {
        auto file = write_package(bytes_of("MZ"), "Zorvi-1.4.0-download-");
        ASSERT_TRUE(file);
        PackageFile moved = std::move(*file);
        // The moved-from file is left with an empty path, so only moved removes the package when
        // it goes out of scope.
        EXPECT_TRUE(file->path().empty());
        EXPECT_FALSE(left_in_tmp().empty());
    }
    EXPECT_TRUE(left_in_tmp().empty());

    // Nowhere to write: the error names the path.
    setenv("TMPDIR", (root_.path() / "missing").c_str(), 1);
    // The missing folder surfaces as an error from write, not from the constructor.
    PackageWriter writer("Zorvi-1.4.0-download-");
    auto r = writer.write(bytes_of("x"));
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().text().find(" at path " + (root_.path() / "missing").string()),
              std::string::npos)
        << r.error().text();
}

// A failed move keeps the file where it was. A successful one renames it and removes the download
// folder, after which discard must leave the moved file alone.
TEST_F(Package, AMoveRenamesTheFileAndTakesItsFolderAway) {
    auto file = write_package(bytes_of("MZ and the rest"), "Zorvi-1.4.0-download-");
    ASSERT_TRUE(file);
    const fs::path target_folder = root_.path() / "installer";
    fs::create_directory(target_folder);

    auto refused = file->move_to(root_.path() / "no-such-folder" / "setup.exe");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find(" at path "), std::string::npos);
    EXPECT_EQ(read_file(file->path()), "MZ and the rest") << "a failed move keeps the file";

    ASSERT_TRUE(file->move_to(target_folder / "setup.exe"));
    EXPECT_EQ(file->path(), target_folder / "setup.exe");
    EXPECT_TRUE(left_in_tmp().empty());
    file->discard(); // owns nothing any more
    EXPECT_EQ(read_file(target_folder / "setup.exe"), "MZ and the rest");
}

// Files of 100000 bytes and of zero bytes both map, the empty one to an empty span. A missing
// path, a FIFO and a directory are each refused.
TEST_F(Package, MappedFilesShowTheirBytesAndOnlyRegularFilesMap) {
    const std::string content = pseudo_random(100000);
    write_file(tmp_ / "file", content);
    write_file(tmp_ / "empty", "");
    auto mapped = fw::platform::map_regular_file(tmp_ / "file");
    ASSERT_TRUE(mapped) << mapped.error().text();
    EXPECT_EQ(std::string(mapped->bytes().begin(), mapped->bytes().end()), content);
    auto empty = fw::platform::map_regular_file(tmp_ / "empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->bytes().empty());
    ASSERT_EQ(mkfifo((tmp_ / "fifo").c_str(), 0600), 0);
    for (const char *name : {"missing", "fifo", "."}) {
        auto refused = fw::platform::map_regular_file(tmp_ / name);
        EXPECT_FALSE(refused) << name;
    }
}

// Over a file, a prehashed signature is checked against the digest taken while it was written, a
// legacy one against the file's bytes; the errors are those of the check over bytes.
TEST_F(Package, SignaturesAreCheckedOverTheFile) {
    // Both kinds of signature must verify for 1.4.0 and report a version mismatch for 1.4.1.
    const std::string content = "MZ" + pseudo_random(200000);
    auto file = write_package(bytes_of(content), "Zorvi-1.4.0-download-");
    ASSERT_TRUE(file);
    const fs::path keys = root_.path();
    // The key pair is generated without a password, so signing needs no prompt.
    ASSERT_EQ(run({ZORVI_MINISIGN, "-G", "-W", "-p", (keys / "key.pub").string(), "-s",
                   (keys / "key.sec").string()}),
              0);
    auto b64 = [](const std::string &s) {
        return base64_encode(reinterpret_cast<const std::uint8_t *>(s.data()), s.size());
    };
    // Keys and signatures are passed as the base64 of the whole file text.
    const std::string pubkey = b64(read_file(keys / "key.pub"));
    auto sign = [&](bool legacy) {
        std::vector<std::string> argv = {ZORVI_MINISIGN, "-S",
                                         "-s",           (keys / "key.sec").string(),
                                         "-m",           file->path().string(),
                                         "-x",           (keys / "sig").string(),
                                         "-t",           "timestamp:1\tversion:1.4.0"};
        if (legacy) argv.push_back("-l");
        EXPECT_EQ(run(argv), 0);
        return b64(read_file(keys / "sig"));
    };
    const std::string prehashed = sign(false);
    const std::string legacy = sign(true);

    for (const auto &sig : {prehashed, legacy}) {
        auto ok =
            verify_signature_of_file(file->path(), file->blake2b(), sig, pubkey, "1.4.0", true);
        EXPECT_TRUE(ok) << ok.error().text();
        auto other_version =
            verify_signature_of_file(file->path(), file->blake2b(), sig, pubkey, "1.4.1", true);
        ASSERT_FALSE(other_version);
        EXPECT_TRUE(other_version.error().text().starts_with("The update was signed for version"));
    }
    // One flipped bit of the digest breaks the prehashed signature, which is checked against the
    // digest and not the file.
    Blake2b512 wrong = file->blake2b();
    wrong[0] ^= 1;
    auto bad_digest =
        verify_signature_of_file(file->path(), wrong, prehashed, pubkey, "1.4.0", true);
    ASSERT_FALSE(bad_digest);
    EXPECT_EQ(bad_digest.error().text(), "The signature verification failed");

    // The file changes after hashing while the stored digest stays the same; the legacy signature
    // reads the file, so it fails.
    std::string changed = content;
    changed[changed.size() / 2] ^= 1;
    write_file(file->path(), changed);
    auto bad_bytes =
        verify_signature_of_file(file->path(), file->blake2b(), legacy, pubkey, "1.4.0", true);
    ASSERT_FALSE(bad_bytes);
    EXPECT_EQ(bad_bytes.error().text(), "The signature verification failed");

    // A missing file fails before any signature check.
    auto missing =
        verify_signature_of_file(tmp_ / "missing", file->blake2b(), legacy, pubkey, "1.4.0", true);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("cannot open ")) << missing.error().text();
}

} // namespace
