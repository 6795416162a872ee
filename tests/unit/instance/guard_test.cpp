// The instance guard through its portable interface: first and second copy, a hand-over handled
// on the main thread before the sender goes on, and a guard released while one waits.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>

#include "platform/instance_guard.hpp"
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
        dir_ = fs::temp_directory_path() /
               ("zorvi-guard-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        ASSERT_FALSE(create_private_dir(dir_));
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::unique_ptr<InstanceGuard> first_copy() {
        auto outcome = acquire_instance("com.zorvi.test");
        auto *first = std::get_if<FirstCopy>(&outcome);
        return first ? std::move(first->guard) : nullptr;
    }
    static std::unique_ptr<InstanceSender> second_copy() {
        auto outcome = acquire_instance("com.zorvi.test");
        auto *second = std::get_if<SecondCopy>(&outcome);
        return second ? std::move(second->sender) : nullptr;
    }

    fs::path dir_;
    TaskQueue main_;
};

TEST_F(Guard, ASecondCopyWaitsUntilTheFirstHasHandledItsText) {
    auto guard = first_copy();
    ASSERT_TRUE(guard);
    EXPECT_TRUE(fs::exists(dir_ / "com.zorvi.test-sim"));
    std::vector<std::string> received;
    guard->receive(main_.poster(), [&](std::string_view text) { received.emplace_back(text); });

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
    EXPECT_TRUE(delivered.get());
    EXPECT_EQ(received, (std::vector<std::string>{"/w|/bin/zorvi|x"}));
}

TEST_F(Guard, AReleasedGuardMakesTheNextLaunchTheFirstCopy) {
    auto guard = first_copy();
    ASSERT_TRUE(guard);
    guard->receive(main_.poster(), [](std::string_view) {});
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
    guard->receive(main_.poster(), [&](std::string_view) { handled = true; });
    auto sender = second_copy();
    ASSERT_TRUE(sender);
    auto delivered = std::async(std::launch::async, [&] { return sender->deliver("text"); });
    auto task = main_.take();
    ASSERT_TRUE(task);
    guard->release();             // the exit event: the loop will never run the task
    EXPECT_TRUE(delivered.get()); // the connection closed: delivered, as far as the sender knows
    task = nullptr;               // dropped unrun, after the guard has gone
    guard.reset();
    EXPECT_FALSE(handled);
}

TEST_F(Guard, ATaskDroppedUnrunStillLetsTheSenderGoAndTheNextOneIn) {
    auto guard = first_copy();
    ASSERT_TRUE(guard);
    std::vector<std::string> received;
    guard->receive(main_.poster(), [&](std::string_view text) { received.emplace_back(text); });
    auto sender = second_copy();
    ASSERT_TRUE(sender);
    auto first = std::async(std::launch::async, [&] { return sender->deliver("first"); });
    main_.take() = nullptr; // the loop has ended and drops what it is given
    EXPECT_TRUE(first.get());
    auto second = std::async(std::launch::async, [&] { return sender->deliver("second"); });
    auto task = main_.take();
    ASSERT_TRUE(task);
    task();
    EXPECT_TRUE(second.get());
    EXPECT_EQ(received, (std::vector<std::string>{"second"}));
}

TEST_F(Guard, ARuntimeFolderOthersMayEnterIsNotUsed) {
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    auto dir = linux_os::runtime_dir();
    ASSERT_TRUE(dir) << dir.error().text();
    EXPECT_NE(*dir, dir_);
    EXPECT_TRUE(linux_os::is_private_dir(*dir));
    ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
    EXPECT_EQ(*linux_os::runtime_dir(), dir_);
}

} // namespace
} // namespace fw::platform
