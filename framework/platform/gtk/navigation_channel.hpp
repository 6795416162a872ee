#pragma once
// What the navigation guard in each web process and the UI process say to each other. Both sides
// are built from this header; it includes neither GTK nor WebKit, so it can be tested alone.
//
// The guard hands the UI one end of a private socket pair (a SOCK_SEQPACKET pair, one message per
// datagram) in a user message named `channel_message`. It asks there, and waits for the answer
// with the same id, whenever the answer must come before the page goes on: when a page is created
// (the UI then knows that the page's process has a guard that answers), and for every document
// request of a page's main frame (a refused request is pointed at `refused_uri`, whose scheme the
// UI registers to fail at once, so the page keeps what it showed).
//
// What the guard sees of a page's document (a new document, its frames, its link clicks and form
// submissions; navigation::Report) needs no answer: it goes to the page's web view as a user
// message named `report_message`, with the page's own navigation requests, so that it arrives
// before the navigations that follow it.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>

namespace fw::gtk::navigation_channel {

inline constexpr const char *channel_message = "fw.navigation-channel";
inline constexpr const char *report_message = "fw.navigation-report";
/// The report's parameters: kind, turn, url, target, submitter's target, base target.
inline constexpr const char *report_format = "(yusmsmsms)";
inline constexpr const char *refused_scheme = "fw-refused";
inline constexpr const char *refused_uri = "fw-refused:";

/// Longer URLs are refused without asking: they do not fit in one datagram.
inline constexpr std::size_t max_url_size = std::size_t{64} * 1024;
inline constexpr std::size_t question_header_size = 4 + 8 + 1;
inline constexpr std::size_t max_question_size = question_header_size + max_url_size;
inline constexpr std::size_t answer_size = 4 + 1;

enum class Subject : std::uint8_t {
    document_request, // may `url` load as the page's top-level document?
    page_created,     // the page's process has a guard for this page (no url)
};

struct Question {
    std::uint32_t id = 0;
    std::uint64_t page_id = 0;
    Subject subject = Subject::document_request;
    std::string url; // empty for page_created
};

struct Answer {
    std::uint32_t id = 0;
    bool allow = false;
};

namespace detail {

template <class T> void put(std::uint8_t *out, T value) { std::memcpy(out, &value, sizeof value); }

template <class T> T get(const std::uint8_t *in) {
    T value;
    std::memcpy(&value, in, sizeof value);
    return value;
}

} // namespace detail

// Both ends run on the same machine from the same build: integers travel in host byte order.

inline std::vector<std::uint8_t> encode(const Question &q) {
    std::vector<std::uint8_t> out(question_header_size + q.url.size());
    detail::put(out.data(), q.id);
    detail::put(out.data() + 4, q.page_id);
    out[12] = static_cast<std::uint8_t>(q.subject);
    std::memcpy(out.data() + question_header_size, q.url.data(), q.url.size());
    return out;
}

inline std::optional<Question> decode_question(std::span<const std::uint8_t> in) {
    if (in.size() < question_header_size || in.size() > max_question_size) return std::nullopt;
    Question q;
    q.id = detail::get<std::uint32_t>(in.data());
    q.page_id = detail::get<std::uint64_t>(in.data() + 4);
    if (in[12] > static_cast<std::uint8_t>(Subject::page_created)) return std::nullopt;
    q.subject = static_cast<Subject>(in[12]);
    q.url.assign(reinterpret_cast<const char *>(in.data()) + question_header_size,
                 in.size() - question_header_size);
    return q;
}

inline std::array<std::uint8_t, answer_size> encode(const Answer &a) {
    std::array<std::uint8_t, answer_size> out{};
    detail::put(out.data(), a.id);
    out[4] = a.allow ? 1 : 0;
    return out;
}

inline std::optional<Answer> decode_answer(std::span<const std::uint8_t> in) {
    if (in.size() != answer_size || in[4] > 1) return std::nullopt;
    return Answer{detail::get<std::uint32_t>(in.data()), in[4] == 1};
}

/// Answers waiting for the channel to take them, in order. The UI never waits on a web process:
/// an answer the socket cannot take at once waits here until it can.
class AnswerQueue {
  public:
    enum class Outcome { sent, waiting, broken };

    /// Sends `answer` after the ones still waiting, or keeps it.
    Outcome send(int fd, const Answer &answer) {
        waiting_.push_back(encode(answer));
        return flush(fd);
    }
    /// Sends what is waiting, as far as the socket takes it.
    Outcome flush(int fd) {
        while (!waiting_.empty()) {
            const auto &bytes = waiting_.front();
            ssize_t sent = -1;
            do {
                sent = ::send(fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            } while (sent < 0 && errno == EINTR);
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Outcome::waiting;
            if (sent < 0) return Outcome::broken;
            waiting_.pop_front();
        }
        return Outcome::sent;
    }
    bool empty() const { return waiting_.empty(); }

  private:
    std::deque<std::array<std::uint8_t, answer_size>> waiting_;
};

} // namespace fw::gtk::navigation_channel
