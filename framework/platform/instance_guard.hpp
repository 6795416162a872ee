#pragma once
// The single-instance guard: one copy of the application runs per user session. The first copy
// holds the guard and receives the hand-over text of every later launch; a later launch (a second
// copy) delivers its text to the first and ends. How the guard and the hand-over travel is the
// platform's; the text itself is the caller's.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "core/error.hpp"

namespace fw::platform {

/// Runs a task on the main thread (AppHandle::post_to_main); a task that cannot run any more is
/// destroyed unrun.
using MainThreadPoster = std::function<void(std::function<void()> task)>;

/// The longest hand-over text, its NUL included, that a second copy sends: a second copy with a
/// longer one refuses to hand over. The Linux receiver accepts no more; the Win32 receiving window
/// takes whatever one WM_COPYDATA message carries.
inline constexpr std::size_t max_handover_text_bytes = std::size_t{1} << 20;

/// One hand-over as the first copy receives it.
struct ReceivedHandover {
    /// The bytes the second copy sent, up to and without their first NUL.
    std::string_view text;
    /// The second launch's activation token (its startup-notification id), which lets the first
    /// copy bring a window forward on the launch's behalf; empty when it brought none or the
    /// platform needs none.
    std::string_view activation_token;
};

/// Receives one hand-over. Runs on the main thread; the second copy waits until it has returned.
using HandoverHandler = std::function<void(const ReceivedHandover &handover)>;

/// Held by the first copy while it runs.
class InstanceGuard {
  public:
    virtual ~InstanceGuard() = default;

    /// Main thread. Starts handing hand-overs to `handler`, reached through `post`. Until then
    /// second copies wait for their turn (on Windows, whose receiving window answers on the main
    /// thread as soon as it is asked, an earlier hand-over is kept and handed over, in order,
    /// once receiving starts). No peer can hold up another or the main thread.
    virtual void receive(MainThreadPoster post, HandoverHandler handler) = 0;

    /// Main thread. Releases the guard first, then stops receiving: later launches become the
    /// first copy. A hand-over still waiting is left unanswered.
    virtual void release() = 0;
};

/// What became of a hand-over that reached a first copy.
enum class Delivery {
    handled,   // the first copy answered once it had handled it
    not_taken, // the first copy went away or dropped it without an answer, also when sent again
};

/// Held by a second copy: the way to the first copy.
class InstanceSender {
  public:
    virtual ~InstanceSender() = default;

    /// Delivers `text`, with this launch's activation token where the platform has one, and
    /// waits, without a time limit, until the first copy has handled it. A first copy that
    /// drops it without an answer may be sent it again for a while (Linux); not_taken says that
    /// it still was not handled. An error means no first copy could be reached (or none of this
    /// user): this copy then runs on its own.
    virtual Result<Delivery> deliver(std::string_view text) = 0;
};

struct FirstCopy {
    /// Null when no guard could be set up; the copy then runs unguarded.
    std::unique_ptr<InstanceGuard> guard;
    /// Why there is no guard, when there is none.
    std::string unguarded_reason;
};

struct SecondCopy {
    std::unique_ptr<InstanceSender> sender;
};

/// Decides, without a display or an event loop, whether this process is the first copy of the
/// application named `identifier` in the user's session. Failing to set the guard up counts as
/// being the first copy.
std::variant<FirstCopy, SecondCopy> acquire_instance(std::string_view identifier);

} // namespace fw::platform
