// The instance guard through its portable interface: first and second copy, a hand-over handled
// on the main thread before the sender goes on, a guard released while one waits, peers that
// hold nothing up, the activation token, and the runtime folder it lives in.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <variant>

#include "platform/instance_guard.hpp"
#include "platform/linux/instance_peers.hpp"
#include "platform/linux/instance_socket.hpp"
#include "platform/linux/runtime_dir.hpp"
#include "platform/process.hpp"

namespace fw::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the main thread: posted tasks wait until the test runs them.
class TaskQueue {
  public:
    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        changed_.notify_all();
    }
    /// Takes the next task, waiting for it at most `within`.
    std::function<void()> take(std::chrono::milliseconds within = 10s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, within, [this] { return !tasks_.empty(); })) return {};
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        return task;
    }
    MainThreadPoster poster() {
        return [this](std::function<void()> task) { post(std::move(task)); };
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> tasks_;
};

class Guard : public ::testing::Test {
  protected:
    void SetUp() override {
        // Socket paths are short (108 bytes): the folder is numbered, not named after the test.
        static int count = 0;
        base_ = fs::temp_directory_path() /
                ("zorvi-guard-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
        fs::remove_all(base_);
        ASSERT_FALSE(create_private_dir(base_));
        dir_ = base_ / "runtime";
        ASSERT_FALSE(create_private_dir(dir_));
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        // The fallback folders go here, not into the machine's temporary folder.
        ASSERT_FALSE(create_private_dir(base_ / "tmp"));
        ::setenv("TMPDIR", (base_ / "tmp").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (base_ / "cache").c_str(), 1);
        for (const char *name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
            ::unsetenv(name);
    }
    void TearDown() override {
        ::unsetenv("TMPDIR");
        ::unsetenv("XDG_CACHE_HOME");
        fs::remove_all(base_);
    }

    static std::unique_ptr<InstanceGuard> first_copy() {
        auto outcome = acquire_instance("com.zorvi.test");
        auto *first = std::get_if<FirstCopy>(&outcome);
        return first ? std::move(first->guard) : nullptr;
    }
    static linux_os::UniqueFd connect_to(const fs::path &socket) {
        linux_os::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket.c_str());
        if (::connect(fd.get(), reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
            return linux_os::UniqueFd();
        }
        return fd;
    }
    static std::unique_ptr<InstanceSender> second_copy() {
        auto outcome = acquire_instance("com.zorvi.test");
        auto *second = std::get_if<SecondCopy>(&outcome);
        return second ? std::move(second->sender) : nullptr;
    }

    fs::path base_;
    fs::path dir_;
    TaskQueue main_;
};

// Collects what the main thread received.
struct Received {
    std::vector<std::string> texts;
    std::vector<std::string> tokens;
    HandoverHandler handler() {
        return [this](const ReceivedHandover &h) {
            texts.emplace_back(h.text);
            tokens.emplace_back(h.activation_token);
        };
    }
};

std::string outcome(const Result<Delivery> &delivered) {
    if (!delivered) return "error: " + delivered.error().text();
    return *delivered == Delivery::handled ? "handled" : "not taken";
}

TEST_F(Guard, ASecondCopyWaitsUntilTheFirstHasHandledItsText) {
    auto guard = first_copy();
    ASSERT_TRUE(guard);
    EXPECT_TRUE(fs::exists(dir_ / "com.zorvi.test-sim"));
    Received received;
    guard->receive(main_.poster(), received.handler());

    auto sender = second_copy();
    ASSERT_TRUE(sender);
    using namespace std::string_literals;
    auto delivered =
        std::async(std::launch::async, [&] { return sender->deliver("/w|/bin/zorvi|x\0"s); });
    auto task = main_.take();
    ASSERT_TRUE(task);
    EXPECT_EQ(delivered.wait_for(200ms), std::future_status::timeout);
    task();
    task = nullptr;
    EXPECT_EQ(outcome(delivered.get()), "handled");
    EXPECT_EQ(received.texts, (std::vector<std::string>{"/w|/bin/zorvi|x"}));
    EXPECT_EQ(received.tokens, (std::vector<std::string>{""}));
}

// The launch's activation token travels beside the text, which stays exactly the text.
TEST_F(Guard, TheLaunchsActivationTokenTravelsBesideTheText) {
    auto guard = first_copy();
    ASSERT_TRUE(guard);
    Received received;
    guard->receive(main_.poster(), received.handler());
    auto sender = second_copy();
    ASSERT_TRUE(sender);
    const struct {
        const char *activation, *startup, *expected;
    } cases[] = {
        {nullptr, "launcher-1_TIME42", "launcher-1_TIME42"},
        {"wayland-token", "launcher-2_TIME43", "wayland-token"},
        {"", "launcher-3_TIME44", "launcher-3_TIME44"},
        {nullptr, nullptr, ""},
    };
    for (const auto &c : cases) {
        for (auto [name, value] : {std::pair{"XDG_ACTIVATION_TOKEN", c.activation},
                                   std::pair{"DESKTOP_STARTUP_ID", c.startup}}) {
            if (value) {
                ::setenv(name, value, 1);
            } else {
                ::unsetenv(name);
            }
        }
        auto delivered = std::async(std::launch::async, [&] { return sender->deliver("t|p"); });
        auto task = main_.take();
        ASSERT_TRUE(task);
        task();
        EXPECT_EQ(outcome(delivered.get()), "handled");
    }
    EXPECT_EQ(received.texts, std::vector<std::string>(4, "t|p"));
    EXPECT_EQ(received.tokens, (std::vector<std::string>{"launcher-1_TIME42", "wayland-token",
                                                         "launcher-3_TIME44", ""}));
}

// Idle and slow peers are served beside a real one, which needs neither to finish nor to time out.
TEST_F(Guard, IdleAndSlowPeersDoNotHoldUpAHandOver) {
    auto guard = first_copy();
    ASSERT_TRUE(guard);
    Received received;
    guard->receive(main_.poster(), received.handler());
    const auto socket = dir_ / "com.zorvi.test-sic";
    std::vector<linux_os::UniqueFd> idle;
    for (int i = 0; i < 10; ++i) {
        idle.push_back(connect_to(socket));
        ASSERT_TRUE(idle.back());
    }
    // One peer has sent part of a header, another part of its text.
    ASSERT_EQ(::send(idle[0].get(), "\x06\x06", 2, 0), 2);
    const std::string partial = linux_os::frame_handover(1542, "abcdef").substr(0, 10);
    ASSERT_EQ(::send(idle[1].get(), partial.data(), partial.size(), 0), ssize_t(partial.size()));

    auto sender = second_copy();
    ASSERT_TRUE(sender);
    auto delivered = std::async(std::launch::async, [&] { return sender->deliver("real"); });
    auto task = main_.take();
    ASSERT_TRUE(task);
    task();
    EXPECT_EQ(outcome(delivered.get()), "handled");
    EXPECT_EQ(received.texts, (std::vector<std::string>{"real"}));
    // The others are still connected and unanswered: nothing had to wait for them to end.
    for (auto &peer : idle) {
        char byte;
        errno = 0;
        EXPECT_EQ(::recv(peer.get(), &byte, 1, MSG_DONTWAIT), -1);
        EXPECT_EQ(errno, EAGAIN);
    }
}

// Out of descriptors, a waiting connection cannot be accepted: the receiver tries again now and
// then instead of spinning, and takes the hand-over once descriptors are free again.
TEST_F(Guard, OutOfDescriptorsTheReceiverWaitsAndThenTakesTheHandOver) {
    auto guard = first_copy();
    ASSERT_TRUE(guard);
    Received received;
    guard->receive(main_.poster(), received.handler());
    auto peer = connect_to(dir_ / "com.zorvi.test-sic");
    ASSERT_TRUE(peer);
    const timeval answer_within{10, 0};
    ASSERT_EQ(
        ::setsockopt(peer.get(), SOL_SOCKET, SO_RCVTIMEO, &answer_within, sizeof answer_within), 0);

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = static_cast<rlim_t>(::dup(0));
    ::close(static_cast<int>(lowered.rlim_cur));
    std::vector<linux_os::UniqueFd> fillers;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0))
        fillers.emplace_back(fd);

    const std::string frame = linux_os::frame_handover(linux_os::handover_marker, "late");
    ASSERT_EQ(::send(peer.get(), frame.data(), frame.size(), 0), ssize_t(frame.size()));
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    std::this_thread::sleep_for(1s);
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    fillers.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    auto cpu = [](const rusage &r) {
        return std::chrono::seconds(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
               std::chrono::microseconds(r.ru_utime.tv_usec + r.ru_stime.tv_usec);
    };
    EXPECT_LT(cpu(after) - cpu(before), 300ms) << "the receiver spun on the waiting connection";

    auto task = main_.take();
    ASSERT_TRUE(task);
    task();
    char answer = 0;
    EXPECT_EQ(::recv(peer.get(), &answer, 1, 0), 1);
    EXPECT_EQ(received.texts, (std::vector<std::string>{"late"}));
}

TEST_F(Guard, AReleasedGuardMakesTheNextLaunchTheFirstCopy) {
    auto guard = first_copy();
    ASSERT_TRUE(guard);
    guard->receive(main_.poster(), [](const ReceivedHandover &) {});
    EXPECT_TRUE(second_copy());
    guard->release();
    EXPECT_FALSE(fs::exists(dir_ / "com.zorvi.test-sic"));
    // The guard is free again, although the releasing copy still runs.
    EXPECT_TRUE(first_copy());
}

TEST_F(Guard, ASecondCopyWithoutAReceiverRunsOnItsOwn) {
    auto guard = first_copy(); // holds the lock but has not started receiving
    ASSERT_TRUE(guard);
    guard.reset();
    auto held = first_copy();
    ASSERT_TRUE(held);
    ::unlink((dir_ / "com.zorvi.test-sic").c_str());
    auto sender = second_copy();
    ASSERT_TRUE(sender);
    EXPECT_FALSE(sender->deliver("text"));
}

TEST_F(Guard, ReleasingWhileAHandOverWaitsForTheMainThreadEndsItUnanswered) {
    auto guard = first_copy();
    ASSERT_TRUE(guard);
    bool handled = false;
    guard->receive(main_.poster(), [&](const ReceivedHandover &) { handled = true; });
    auto sender = second_copy();
    ASSERT_TRUE(sender);
    auto delivered = std::async(std::launch::async, [&] { return sender->deliver("text"); });
    auto task = main_.take();
    ASSERT_TRUE(task);
    guard->release(); // the exit event: the loop will never run the task
    // The connection closed without an answer and the socket is gone: the sender tries again for
    // a while, then knows that its hand-over was not taken.
    EXPECT_EQ(outcome(delivered.get()), "not taken");
    task = nullptr; // dropped unrun, after the guard has gone
    guard.reset();
    EXPECT_FALSE(handled);
}

// A hand-over whose task is dropped unrun is not answered: its sender sends it again, and the
// next task carries it.
TEST_F(Guard, ATaskDroppedUnrunIsSentAgainAndHandledByTheNextTask) {
    auto guard = first_copy();
    ASSERT_TRUE(guard);
    Received received;
    guard->receive(main_.poster(), received.handler());
    auto sender = second_copy();
    ASSERT_TRUE(sender);
    auto delivered = std::async(std::launch::async, [&] { return sender->deliver("again"); });
    main_.take() = nullptr; // dropped unrun
    auto task = main_.take();
    ASSERT_TRUE(task) << "the sender did not send again";
    task();
    EXPECT_EQ(outcome(delivered.get()), "handled");
    EXPECT_EQ(received.texts, (std::vector<std::string>{"again"}));
}

// Launches that connect before the first copy receives (during its start-up, or while it is
// stopped) wait in the socket's queue. A crowd of idle peers behind them fills the table, but
// pushes out nobody: the real launches are read in the order they came, each in its turn.
TEST_F(Guard, IdlePeersThatFillTheTablePushOutNoRealLaunch) {
    auto guard = first_copy();
    ASSERT_TRUE(guard);
    const auto socket = dir_ / "com.zorvi.test-sic";
    auto early = connect_to(socket);
    ASSERT_TRUE(early);
    const std::string frame = linux_os::frame_handover(linux_os::handover_marker, "early");
    ASSERT_EQ(::send(early.get(), frame.data(), frame.size(), 0), ssize_t(frame.size()));
    std::vector<linux_os::UniqueFd> idle;
    for (std::size_t i = 0; i < linux_os::max_instance_peers + 36; ++i) {
        idle.push_back(connect_to(socket));
        ASSERT_TRUE(idle.back());
    }
    auto sender = second_copy();
    ASSERT_TRUE(sender);
    auto late = std::async(std::launch::async, [&] { return sender->deliver("late"); });

    Received received;
    guard->receive(main_.poster(), received.handler());
    auto task = main_.take();
    ASSERT_TRUE(task);
    task();
    char answer = 0;
    EXPECT_EQ(::recv(early.get(), &answer, 1, 0), 1);
    // The late launch waits behind the idle peers until their deadlines have passed.
    task = main_.take(20s);
    ASSERT_TRUE(task);
    task();
    EXPECT_EQ(outcome(late.get()), "handled");
    EXPECT_EQ(received.texts, (std::vector<std::string>{"early", "late"}));
}

// Where the lock and the socket may live: only in a folder of the user's own that nobody else
// may enter, and where the socket's path fits in a socket address. An unusable XDG_RUNTIME_DIR
// leads to the first private folder of a fixed series under the temporary folder, passing over
// names another user holds, and last to a folder in the user's own cache folder.
TEST_F(Guard, TheRuntimeFolderIsPrivateToTheUser) {
    const bool root = ::geteuid() == 0;
    const auto fallback = base_ / "tmp" / ("zorvi-runtime-" + std::to_string(::geteuid()));
    const auto next = fs::path(fallback.string() + "-1");
    const auto cached = base_ / "cache" / "zorvi-runtime";
    auto squat_every_temporary_name = [&] {
        for (int i = 0; i < linux_os::runtime_dir_candidates; ++i) {
            auto name = i == 0 ? fallback : fs::path(fallback.string() + "-" + std::to_string(i));
            ASSERT_FALSE(create_private_dir(name));
            (void)!::chown(name.c_str(), 65534, 65534);
        }
    };
    // A private folder whose socket path would not fit: 121 bytes, and the socket's name.
    const auto long_dir = base_ / std::string(120 - base_.native().size(), 'l');
    struct Case {
        const char *what;
        std::function<void()> arrange;
        fs::path expected;
        bool needs_root = false;
    };
    const Case cases[] = {
        {"private", [] {}, dir_},
        {"missing", [&] { fs::remove_all(dir_); }, fallback},
        {"group may write", [&] { ::chmod(dir_.c_str(), 0770); }, fallback},
        {"others may enter", [&] { ::chmod(dir_.c_str(), 0701); }, fallback},
        {"a symbolic link to a private folder",
         [&] {
             fs::rename(dir_, base_ / "real");
             fs::create_directory_symlink(base_ / "real", dir_);
         },
         fallback},
        {"another user's", [&] { (void)!::chown(dir_.c_str(), 65534, 65534); }, fallback, true},
        {"too long a path for the socket",
         [&] {
             ASSERT_FALSE(create_private_dir(long_dir));
             ASSERT_EQ(long_dir.native().size(), 121u);
             ::setenv("XDG_RUNTIME_DIR", long_dir.c_str(), 1);
         },
         fallback},
        {"the fallback name is another user's",
         [&] {
             fs::remove_all(dir_);
             ASSERT_FALSE(create_private_dir(fallback));
             (void)!::chown(fallback.c_str(), 65534, 65534);
         },
         next, true},
        {"the fallback name is a symbolic link",
         [&] {
             fs::remove_all(dir_);
             fs::create_directory_symlink(base_, fallback);
         },
         next},
        {"the fallback name is group-writable",
         [&] {
             fs::remove_all(dir_);
             ASSERT_FALSE(create_private_dir(fallback));
             ::chmod(fallback.c_str(), 0770);
         },
         next},
        {"every name under the temporary folder another user's",
         [&] {
             fs::remove_all(dir_);
             squat_every_temporary_name();
         },
         cached, true},
        {"the temporary folder too long a path as well",
         [&] {
             ASSERT_FALSE(create_private_dir(long_dir));
             ::setenv("XDG_RUNTIME_DIR", long_dir.c_str(), 1);
             ::setenv("TMPDIR", long_dir.c_str(), 1);
         },
         cached},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs_root && !root) continue;
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::setenv("TMPDIR", (base_ / "tmp").c_str(), 1);
        for (const auto &gone : {base_ / "real", base_ / "cache", long_dir})
            fs::remove_all(gone);
        fs::remove(dir_);
        fs::remove_all(dir_);
        for (auto &entry : fs::directory_iterator(base_ / "tmp"))
            fs::remove_all(entry.path());
        ASSERT_FALSE(create_private_dir(dir_));
        c.arrange();
        auto dir = linux_os::runtime_dir(std::string_view("com.zorvi.test-sic").size());
        ASSERT_TRUE(dir) << dir.error().text();
        EXPECT_EQ(*dir, c.expected);
        struct stat st {};
        ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700);
        EXPECT_EQ(st.st_uid, ::geteuid());
        // Every launch walks the same series and meets in the same folder.
        auto again = linux_os::runtime_dir(std::string_view("com.zorvi.test-sic").size());
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, *dir);
    }
}

// With every candidate taken the copy runs unguarded and says why.
TEST_F(Guard, WithoutAPrivateRuntimeFolderTheCopyRunsUnguarded) {
    fs::remove_all(dir_);
    const auto first = base_ / "tmp" / ("zorvi-runtime-" + std::to_string(::geteuid()));
    for (int i = 0; i < linux_os::runtime_dir_candidates; ++i) {
        auto name = i == 0 ? first : fs::path(first.string() + "-" + std::to_string(i));
        fs::create_directory_symlink(base_, name);
    }
    ASSERT_FALSE(create_private_dir(base_ / "cache"));
    fs::create_directory_symlink(base_, base_ / "cache" / "zorvi-runtime");
    auto outcome = acquire_instance("com.zorvi.test");
    auto *copy = std::get_if<FirstCopy>(&outcome);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(copy->guard);
    EXPECT_NE(copy->unguarded_reason.find("no private runtime folder"), std::string::npos)
        << copy->unguarded_reason;
    EXPECT_NE(copy->unguarded_reason.find(first.string() + " is a symbolic link"),
              std::string::npos)
        << copy->unguarded_reason;
    EXPECT_NE(copy->unguarded_reason.find("cache/zorvi-runtime is a symbolic link"),
              std::string::npos)
        << copy->unguarded_reason;
}

// A socket that cannot listen (here: its name is held by a folder) leaves no lock behind that
// would make later launches wait for an answer; each runs unguarded and says why.
TEST_F(Guard, ACopyThatCannotListenHoldsNoLockAndSaysWhy) {
    fs::create_directories(dir_ / "com.zorvi.test-sic" / "kept");
    for (int launch = 0; launch < 2; ++launch) {
        auto outcome = acquire_instance("com.zorvi.test");
        auto *copy = std::get_if<FirstCopy>(&outcome);
        ASSERT_TRUE(copy) << "launch " << launch << " was taken for a second copy";
        EXPECT_FALSE(copy->guard);
        EXPECT_NE(copy->unguarded_reason.find("cannot listen on"), std::string::npos)
            << copy->unguarded_reason;
    }
}

} // namespace
} // namespace fw::platform
