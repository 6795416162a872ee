#include "plugins/dialog/dialog_plugin.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/log.hpp"

namespace fw::dialog {

namespace {

constexpr const char *log_target = "fw::dialog";

// One answer handed from the main thread to the waiting caller; the first value sent wins.
class AnswerSlot {
  public:
    void send(bool value) {
        {
            std::lock_guard lock(mutex_);
            if (value_) return;
            value_ = value;
        }
        ready_.notify_all();
    }
    bool receive() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return value_.has_value(); });
        return *value_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<bool> value_;
};

// The sending side. Every path that drops the request without an answer (a post refused after
// the loop has ended, a posted task destroyed unrun, a presenter that discards its callback)
// destroys the last sender, which then answers false, so the caller never waits forever.
class AnswerSender {
  public:
    explicit AnswerSender(std::shared_ptr<AnswerSlot> slot) : slot_(std::move(slot)) {}
    AnswerSender(const AnswerSender &) = delete;
    AnswerSender &operator=(const AnswerSender &) = delete;
    ~AnswerSender() { slot_->send(false); }
    void send(bool value) { slot_->send(value); }

  private:
    std::shared_ptr<AnswerSlot> slot_;
};

class DialogPlugin final : public Plugin {
  public:
    std::string name() const override { return "dialog"; }

    Result<> setup(AppHandle &app, const nlohmann::json &) override {
        auto state = std::make_shared<DialogState>();
        state->presenter = platform::show_message_dialog;
        app.manage<DialogState>(std::move(state));
        return {};
    }
};

} // namespace

MessageDialogBuilder::MessageDialogBuilder(AppHandle app, Presenter presenter, std::string message)
    : app_(std::move(app)), presenter_(std::move(presenter)) {
    content_.message = std::move(message);
}

MessageDialogBuilder &MessageDialogBuilder::title(std::string title) {
    content_.title = std::move(title);
    return *this;
}

MessageDialogBuilder &MessageDialogBuilder::kind(MessageKind kind) {
    content_.kind = kind;
    return *this;
}

MessageDialogBuilder &MessageDialogBuilder::buttons(std::vector<std::string> labels) {
    content_.buttons = std::move(labels);
    return *this;
}

MessageDialogBuilder build_message_box(const DialogState &state, AppHandle app,
                                       std::string message) {
    return {std::move(app), state.presenter, std::move(message)};
}

bool show_message_box_blocking(const MessageDialogBuilder &box) {
    if (box.app().on_main_thread()) {
        FW_LOG(log::Level::error, log_target,
               "a blocking message dialog was asked for on the main thread; treated as dismissed");
        return false;
    }
    if (!box.presenter()) return false;
    auto slot = std::make_shared<AnswerSlot>();
    auto sender = std::make_shared<AnswerSender>(slot);
    box.app().post_to_main([sender = std::move(sender), content = box.content(),
                            presenter = box.presenter()]() mutable {
        presenter(content, [sender = std::move(sender)](std::optional<std::size_t> pressed) {
            sender->send(pressed == std::size_t{0});
        });
    });
    return slot->receive();
}

PluginPtr make_plugin() { return std::make_unique<DialogPlugin>(); }

} // namespace fw::dialog
