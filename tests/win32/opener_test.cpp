// Revealing a file: SHOpenFolderAndSelectItems opens the file manager on the file's folder.
#include <windows.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/opener.hpp"
#include "platform/win32/text.hpp"
#include "win32_support.hpp"

namespace fw::test {
namespace {

// Wine's file manager window on a folder; closed as a user closes it. It shares the test's
// standard streams, so it must not outlive the test.
class FileManagerWindow {
  public:
    explicit FileManagerWindow(const std::wstring &folder_name) : name_(folder_name) {}
    ~FileManagerWindow() {
        if (HWND window = find()) PostMessageW(window, WM_CLOSE, 0, 0);
    }
    HWND find() const { return FindWindowW(L"ExplorerWClass", name_.c_str()); }

  private:
    std::wstring name_;
};

TEST(Reveal, OpensTheFileManagerOnTheFolder) {
    TempFolder folder;
    const auto file = folder.path() / L"report.txt";
    write_text_file(file, "done");
    FileManagerWindow manager(folder.path().filename().native());
    auto opener = platform::make_system_opener_backend();
    bool finished = false;
    auto shown = opener->show_item(file, folder.path(), [&] { finished = true; });
    ASSERT_TRUE(shown) << shown.error().text();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(pump_messages_until([&] { return manager.find() != nullptr; }));
}

TEST(Reveal, APathTheShellCannotNameIsAnError) {
    TempFolder folder;
    const auto missing = folder.path() / L"gone" / L"report.txt";
    auto opener = platform::make_system_opener_backend();
    auto shown = opener->show_item(missing, missing.parent_path(), {});
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text(), "Failed to convert path '" +
                                        platform::win32::narrow(missing.parent_path().native()) +
                                        "' to ITEMIDLIST");
}

} // namespace
} // namespace fw::test
