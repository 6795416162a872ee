// The platform's windowing services in a build without a display (ZORVI_BACKEND=fake): the fake
// backend, and dialogs, default handlers and images that are not available.
#include "platform/backend.hpp"
#include "platform/dialog.hpp"
#include "platform/fake/fake_backend.hpp"
#include "platform/image.hpp"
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

Result<Icon> decode_icon(std::span<const std::uint8_t>) {
    return fail("this build decodes no images");
}

Result<Icon> load_default_window_icon(std::span<const std::uint8_t> embedded) {
    return decode_icon(embedded);
}

} // namespace fw::platform
