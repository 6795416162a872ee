// The system opener on Windows: the shell's "open" verb for URIs and SHOpenFolderAndSelectItems
// for a file in its folder.
#include "platform/opener.hpp"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <fmt/format.h>

#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace fw::platform {

namespace {

struct ItemListFreer {
    void operator()(ITEMIDLIST *list) const { ILFree(list); }
};
using ItemList = std::unique_ptr<ITEMIDLIST, ItemListFreer>;

Result<ItemList> item_list(const std::filesystem::path &path) {
    ItemList list(ILCreateFromPathW(path.c_str()));
    if (!list) {
        return fail(
            fmt::format("Failed to convert path '{}' to ITEMIDLIST", win32::path_text(path)));
    }
    return list;
}

class ShellOpener final : public OpenerBackend {
  public:
    Result<> open_uri(std::string_view uri) override {
        win32::ComScope com;
        const std::wstring file = win32::widen(uri);
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = SEE_MASK_FLAG_NO_UI;
        info.lpVerb = L"open";
        info.lpFile = file.c_str();
        info.nShow = SW_SHOWNORMAL;
        if (!ShellExecuteExW(&info)) return fail(win32::last_error_text());
        return {};
    }

    Result<> show_item(const std::filesystem::path &item, const std::filesystem::path &folder,
                       std::function<void()> finished) override {
        // The shell's item lists need COM on this thread; it stays initialised for the thread's
        // later reveals.
        (void)CoInitialize(nullptr);
        auto folder_list = item_list(folder);
        if (!folder_list) return fail(std::move(folder_list).error());
        auto item_list_of_file = item_list(item);
        if (!item_list_of_file) return fail(std::move(item_list_of_file).error());
        LPCITEMIDLIST items[] = {item_list_of_file->get()};
        // A failure here is not reported: the reveal counts as done.
        (void)SHOpenFolderAndSelectItems(folder_list->get(), 1, items, 0);
        if (finished) finished();
        return {};
    }
};

} // namespace

std::unique_ptr<OpenerBackend> make_system_opener_backend() {
    return std::make_unique<ShellOpener>();
}

} // namespace fw::platform
