// The guard of every C callback: a body's answer, or, when it throws, the answer given beside it
// and a report that never throws itself.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "core/guarded.hpp"
#include "core/log.hpp"

namespace fw {
namespace {

int fails() { throw std::runtime_error("boom"); }

TEST(CallGuarded, AnswersWithTheBodyOrInItsPlace) {
    EXPECT_EQ(call_guarded(
                  "a test", [] { return 5; }, 7),
              5);
    EXPECT_EQ(call_guarded("a test", fails, 7), 7);
    int ran = 0;
    EXPECT_EQ(call_guarded("a test", fails, [&] { return ++ran; }), 1);
    call_guarded("a test", [] { throw 3; });
    // The callable answers only for a failure.
    EXPECT_EQ(call_guarded(
                  "a test", [] { return 2; }, [&] { return ++ran; }),
              2);
    EXPECT_EQ(ran, 1);
}

// Without a log taking error records, a report goes to standard error; when the log itself fails,
// a fixed text does.
TEST(CallGuarded, AReportReachesStandardErrorWhateverTheLogDoes) {
    struct ThrowingLogger final : log::Logger {
        void log(const log::Record &) override { throw std::bad_alloc(); }
    } throwing;
    struct Case {
        const char *what;
        log::Logger *logger;
        log::Level level;
        const char *written;
    } cases[] = {
        {"no log", nullptr, log::Level::off, "uncaught exception in the test's callback: boom\n"},
        {"a log that throws", &throwing, log::Level::info,
         "uncaught exception in the test's callback (it could not be logged)\n"},
    };
    for (const auto &c : cases) {
        log::set_logger(c.logger);
        log::set_max_level(c.level);
        ::testing::internal::CaptureStderr();
        call_guarded("the test's callback", [] { fails(); });
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.written) << c.what;
    }
    log::set_max_level(log::Level::off);
    log::set_logger(nullptr);
}

} // namespace
} // namespace fw
