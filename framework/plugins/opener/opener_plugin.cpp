#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/app.hpp"
#include "plugins/opener/opener.hpp"

namespace fw {

namespace {

// One answer from the main thread to the waiting caller. A request dropped unrun (the loop has
// ended) destroys the last sender, which then answers with that failure, so nobody waits forever.
class OpenAnswer {
  public:
    void send(Result<> value) {
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_ = std::move(value);
        }
        ready_.notify_all();
    }
    Result<> receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return value_.has_value(); });
        return std::move(*value_);
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<Result<>> value_;
};

class OpenSender {
  public:
    explicit OpenSender(std::shared_ptr<OpenAnswer> answer) : answer_(std::move(answer)) {}
    OpenSender(const OpenSender &) = delete;
    OpenSender &operator=(const OpenSender &) = delete;
    ~OpenSender() { answer_->send(fail("the event loop ended before the URL could be opened")); }
    void send(Result<> value) { answer_->send(std::move(value)); }

  private:
    std::shared_ptr<OpenAnswer> answer_;
};

Result<> open_now(const AppHandle &app, std::string_view url) {
    auto *opener = app.try_state<opener::Opener>();
    if (!opener) return fail("the opener component is not set up");
    return opener->open_url(url);
}

class OpenerPlugin final : public Plugin {
  public:
    /// Without a state of its own the plugin opens through the system's opener, made at set-up:
    /// by then the windowing side is loaded, and a second copy never makes one.
    explicit OpenerPlugin(std::shared_ptr<opener::Opener> state) : state_(std::move(state)) {}

    std::string name() const override { return "opener"; }

    Result<> setup(AppHandle &app, const nlohmann::json &settings) override {
        (void)settings;
        if (!state_) {
            state_ = std::make_shared<opener::SystemOpener>(platform::make_system_opener_backend());
        }
        app.manage<opener::Opener>(state_);
        return {};
    }

  private:
    std::shared_ptr<opener::Opener> state_;
};

} // namespace

Result<> opener::open_url_and_wait(const AppHandle &app, std::string url) {
    if (app.on_main_thread()) return open_now(app, url);
    auto answer = std::make_shared<OpenAnswer>();
    auto sender = std::make_shared<OpenSender>(answer);
    app.post_to_main([app, url = std::move(url), sender = std::move(sender)] {
        sender->send(open_now(app, url));
    });
    return answer->receive();
}

PluginPtr make_opener_plugin() { return std::make_unique<OpenerPlugin>(nullptr); }

PluginPtr make_opener_plugin(std::shared_ptr<opener::Opener> state) {
    return std::make_unique<OpenerPlugin>(std::move(state));
}

} // namespace fw
