// The platform's windowing services in a build without a display (ZORVI_BACKEND=fake): the fake
// backend, and dialogs and default handlers that are not available.
#include "platform/backend.hpp"
#include "platform/dialog.hpp"
#include "platform/fake/fake_backend.hpp"
#include "platform/opener.hpp"

namespace fw::platform {

namespace {

class UnavailableOpener final : public OpenerBackend {
  public:
    Result<> open_uri(std::string_view) override {
        return fail("this build has no default handlers");
    }
    Result<> show_item(const std::filesystem::path &, const std::filesystem::path &,
                       std::function<void()>) override {
        return fail("this build has no file manager");
    }
};

} // namespace

Result<std::unique_ptr<Backend>> make_backend(const AppContext &context) {
    return fake::backend_factory()(context);
}

void show_message_dialog(const MessageDialogContent &, MessageDialogDone done) {
    // Nothing can be shown: the dialog counts as dismissed.
    done(std::nullopt);
}

std::unique_ptr<OpenerBackend> make_system_opener_backend() {
    return std::make_unique<UnavailableOpener>();
}

} // namespace fw::platform
