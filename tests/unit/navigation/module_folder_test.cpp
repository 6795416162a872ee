// The folder the program loads modules into the web view's processes from: only its owner may
// be able to change it, the folders above it or what is in it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/module_folder.hpp"

namespace {

namespace fs = std::filesystem;

// Each test gets a fresh tree under /tmp from mkdtemp, with the module folder three levels below
// it. Every folder is set to 0755 and the one module to 0644, so that the unchanged tree is
// accepted and each test loosens exactly one thing.
class ModuleFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zorvi-modules-XXXXXX"; // /tmp is sticky: allowed above
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        modules = root / "lib" / "zorvi" / "web-extensions";
        fs::create_directories(modules);
        // The walk starts at the module folder and stops at the parent of root. The mkdtemp folder
        // is changed too, but /tmp itself keeps its own mode.
        for (auto dir = modules; dir != root.parent_path(); dir = dir.parent_path()) {
            chmod(dir.c_str(), 0755);
        }
        module = modules / "libguard.so";
        std::ofstream(module) << "module";
        chmod(module.c_str(), 0644);
    }
    // remove_all also takes any link a test leaves behind when it fails before cleaning up.
    void TearDown() override { fs::remove_all(root); }

    fs::path root, modules, module;
};

TEST_F(ModuleFolder, APrivateFolderIsTakenInItsCanonicalForm) {
    auto found = fw::platform::trusted_module_folder(root / "lib" / "zorvi" / ".." / "zorvi" /
                                                     "web-extensions");
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_EQ(*found, fs::canonical(modules));
}

TEST_F(ModuleFolder, WhatOthersCanChangeIsRefused) {
    struct Case {
        const char *what;
        fs::path path;
        mode_t mode;
    };
    // Each case loosens one path, either a folder, a folder above it or a module, and expects
    // refusal with the same "others can write" reason.
    const Case cases[] = {
        {"the folder, by its group", modules, 0775},
        {"the folder, by anyone, even sticky", modules, 01777},
        {"a folder above", modules.parent_path(), 0777},
        {"a module in it", module, 0666},
    };
    for (const auto &c : cases) {
        // The mode is saved before the change so that the case can be undone afterwards.
        struct stat st {};
        ASSERT_EQ(stat(c.path.c_str(), &st), 0);
        chmod(c.path.c_str(), c.mode);
        auto found = fw::platform::trusted_module_folder(modules);
        EXPECT_FALSE(found) << c.what;
        if (!found) {
            EXPECT_NE(found.error().text().find("others can write"), std::string::npos) << c.what;
        }
        // Masking with 07777 drops the file-type bits of st_mode, so chmod gets only permission
        // bits. Restoring before the next case means each refusal comes from that case's change
        // alone; the check after the loop confirms the restored tree passes again.
        chmod(c.path.c_str(), st.st_mode & 07777);
    }
    EXPECT_TRUE(fw::platform::trusted_module_folder(modules));
}

TEST_F(ModuleFolder, AStickyWorldWritableFolderAboveIsAllowed) {
    chmod(modules.parent_path().c_str(), 01777);
    EXPECT_TRUE(fw::platform::trusted_module_folder(modules));
}

TEST_F(ModuleFolder, AnotherUsersFileOrALinkOutIsRefused) {
    // The link points at a file outside the folder. It is removed again so that, in the second
    // half, only the module's owner decides.
    fs::create_symlink("/etc/hostname", modules / "link.so");
    EXPECT_FALSE(fw::platform::trusted_module_folder(modules)) << "a link is writable by anyone";
    fs::remove(modules / "link.so");
    // Changing a file's owner needs root, so unprivileged runs stop after the link check.
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs the superuser";
    ASSERT_EQ(chown(module.c_str(), 65534, 65534), 0);
    auto found = fw::platform::trusted_module_folder(modules);
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().text().find("belongs to another user"), std::string::npos);
}

TEST_F(ModuleFolder, AMissingFolderOrAFileIsRefused) {
    EXPECT_FALSE(fw::platform::trusted_module_folder(root / "missing"));
    EXPECT_FALSE(fw::platform::trusted_module_folder(module));
}

} // namespace
