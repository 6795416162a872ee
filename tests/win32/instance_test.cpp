// The single-instance guard on Windows: the mutex and receiving window of a first copy, the
// WM_COPYDATA hand-over between two real processes, and the roads of later launches.
#include <windows.h>

#include <atomic>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "platform/instance_guard.hpp"
#include "platform/win32/text.hpp"
#include "platform/win32/thread_poster.hpp"
#include "win32_support.hpp"

namespace fw::test {
namespace {

using platform::win32::widen;

struct Guarded {
    std::unique_ptr<platform::InstanceGuard> guard;
};

Guarded acquire_first(const std::string &identifier) {
    auto outcome = platform::acquire_instance(identifier);
    auto *first = std::get_if<platform::FirstCopy>(&outcome);
    if (!first) return {};
    return {std::move(first->guard)};
}

HWND receiving_window(const std::string &identifier) {
    return FindWindowW(widen(identifier + "-sic").c_str(), widen(identifier + "-siw").c_str());
}

bool mutex_exists(const std::string &identifier) {
    HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, widen(identifier + "-sim").c_str());
    if (mutex) CloseHandle(mutex);
    return mutex != nullptr;
}

// Sends WM_COPYDATA from another thread, as a second copy would, while this thread (the
// window's) retrieves messages; answers what the window answered.
LRESULT send_copy_data(HWND window, ULONG_PTR marker, std::string_view bytes) {
    std::atomic<bool> answered{false};
    LRESULT answer = 0;
    std::thread sender([&] {
        COPYDATASTRUCT data{marker, static_cast<DWORD>(bytes.size()),
                            const_cast<char *>(bytes.data())};
        answer = SendMessageW(window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data));
        answered = true;
    });
    pump_messages_until([&] { return answered.load(); });
    sender.join();
    return answer;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

TEST(InstanceGuard, FirstLaunchHoldsTheMutexAndAnInvisibleReceivingWindow) {
    const std::string id = unique_name("com.zorvi.test-first-");
    auto first = acquire_first(id);
    ASSERT_TRUE(first.guard);
    EXPECT_TRUE(mutex_exists(id));
    HWND window = receiving_window(id);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(GetWindowLongPtrW(window, GWL_EXSTYLE), 0x080800A0);
    // WS_POPUP | WS_VISIBLE; the system adds WS_CLIPSIBLINGS to every top-level window.
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & ~DWORD{WS_CLIPSIBLINGS},
              0x90000000u);
    EXPECT_EQ(GetParent(window), nullptr);
    // Layered without layering attributes, it draws nothing; it never takes the focus.
    EXPECT_FALSE(GetLayeredWindowAttributes(window, nullptr, nullptr, nullptr));
    EXPECT_NE(GetForegroundWindow(), window);
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());

    first.guard->release();
    EXPECT_FALSE(mutex_exists(id));
    EXPECT_EQ(receiving_window(id), nullptr);
    // The next launch is a first copy again.
    auto again = acquire_first(id);
    EXPECT_TRUE(again.guard);
}

TEST(InstanceGuard, ReadsOnlyWithinTheDataAndUpToTheFirstNul) {
    const std::string id = unique_name("com.zorvi.test-read-");
    auto first = acquire_first(id);
    ASSERT_TRUE(first.guard);
    const platform::win32::ThreadPoster poster;
    std::vector<std::string> received;
    first.guard->receive(
        [&](std::function<void()> task) { poster.post(std::move(task)); },
        [&](const platform::ReceivedHandover &h) { received.emplace_back(h.text); });
    HWND window = receiving_window(id);
    const std::string buffer("C:\\dir|a.exe|x\0after", 20);

    EXPECT_EQ(send_copy_data(window, 7, buffer), 1); // another dwData: answered, ignored
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(send_copy_data(window, 1542, buffer), 1);
    // Without a NUL inside cbData, nothing past cbData is read.
    EXPECT_EQ(send_copy_data(window, 1542, std::string_view(buffer).substr(0, 9)), 1);
    EXPECT_EQ(send_copy_data(window, 1542, {}), 1);
    EXPECT_EQ(received, (std::vector<std::string>{"C:\\dir|a.exe|x", "C:\\dir|a.", ""}));
}

TEST(InstanceGuard, HandOversBeforeReceivingWaitForIt) {
    const std::string id = unique_name("com.zorvi.test-early-");
    auto first = acquire_first(id);
    ASSERT_TRUE(first.guard);
    EXPECT_EQ(send_copy_data(receiving_window(id), 1542, std::string("cwd|early\0", 10)), 1);
    const platform::win32::ThreadPoster poster;
    std::vector<std::string> received;
    first.guard->receive(
        [&](std::function<void()> task) { poster.post(std::move(task)); },
        [&](const platform::ReceivedHandover &h) { received.emplace_back(h.text); });
    EXPECT_TRUE(received.empty()); // handed over in the loop, not inside receive()
    EXPECT_TRUE(pump_messages_until([&] { return !received.empty(); }));
    EXPECT_EQ(received, std::vector<std::string>{"cwd|early"});
}

TEST(InstanceGuard, SecondLaunchHandsItsDirectoryAndArgumentsOverAndEnds) {
    const std::string id = unique_name("com.zorvi.test-handover-");
    TempFolder folder;
    TempFolder cwd(L"-d\u00efr");
    const auto report = folder.path() / L"report.txt";
    auto first_copy = ChildProcess::start(probe_path(), {L"first", widen(id), report, L"2"});
    ASSERT_TRUE(
        pump_messages_until([&] { return std::filesystem::exists(report.wstring() + L".ready"); }));

    const std::wstring link = L"zorvi://open?path=/app/x";
    auto second =
        ChildProcess::start(probe_path(), {L"second", widen(id), link, L"", L"a b"}, cwd.path());
    EXPECT_EQ(second.wait(), 0u);
    // SendMessageW returned only once the first copy had handled the hand-over.
    const auto after_first = lines_of(read_text_file(report));
    const std::string probe = platform::win32::narrow(probe_path().native());
    EXPECT_EQ(after_first, (std::vector<std::string>{platform::win32::narrow(cwd.path().native()),
                                                     probe, "second", id,
                                                     "zorvi://open?path=/app/x", "", "a b", "--"}));

    // Without arguments the text is the directory, "|" and the program path.
    EXPECT_EQ(ChildProcess::start(probe_path(), {L"second", widen(id)}, cwd.path()).wait(), 0u);
    EXPECT_EQ(first_copy.wait(), 0u);
    auto lines = lines_of(read_text_file(report));
    ASSERT_EQ(lines.size(), 13u);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 8, lines.end()),
              (std::vector<std::string>{platform::win32::narrow(cwd.path().native()), probe,
                                        "second", id, "--"}));

    // The first copy has ended: the next launch is a first copy.
    EXPECT_EQ(ChildProcess::start(probe_path(), {L"second", widen(id)}).wait(), 10u);
}

TEST(InstanceGuard, MutexWithoutAWindowMakesAnIndependentCopy) {
    const std::string id = unique_name("com.zorvi.test-independent-");
    HANDLE mutex = CreateMutexW(nullptr, TRUE, widen(id + "-sim").c_str());
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(ChildProcess::start(probe_path(), {L"second", widen(id)}).wait(), 11u);
    CloseHandle(mutex);
}

} // namespace
} // namespace fw::test
