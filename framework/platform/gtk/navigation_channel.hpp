#pragma once
// What the navigation guard in each web process and the UI process say to each other. Both sides
// are built from this header; it includes neither GTK nor WebKit, so it can be tested alone.
//
// The guard hands the UI one end of a private socket pair (a SOCK_SEQPACKET pair, one message per
// datagram) in a user message named `channel_message`. For every document request of a page's
// main frame it sends a question and waits for the answer with the same id; a refused request is
// pointed at `refused_uri`, whose scheme the UI registers to fail at once, so the page keeps what
// it showed.
//
// The guard also tells the UI, the same way, when the first frame of a page's current document
// has a document of its own, and when the page starts a new document: until then every link
// click, form submission, reload and history step of that page is the top-level document's. And
// it tells when the top-level document itself is about to follow a link or submit a form. The UI
// judges those navigations at once, before WebKit starts them.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw::gtk::navigation_channel {

inline constexpr const char *channel_message = "fw.navigation-channel";
inline constexpr const char *refused_scheme = "fw-refused";
inline constexpr const char *refused_uri = "fw-refused:";

/// Longer URLs are refused without asking: they do not fit in one datagram.
inline constexpr std::size_t max_url_size = 64 * 1024;
inline constexpr std::size_t question_header_size = 4 + 8 + 1;
inline constexpr std::size_t max_question_size = question_header_size + max_url_size;
inline constexpr std::size_t answer_size = 4 + 1;

enum class Subject : std::uint8_t {
    document_request, // may `url` load as the page's top-level document?
    frames_appeared,  // a frame of the page's document has a document of its own
    new_document,     // the page has a new top-level document, without frames so far
    link_followed,    // the top-level document is about to follow a link to `url`
    form_submitted,   // the top-level document is about to submit a form to `url`
};

struct Question {
    std::uint32_t id = 0;
    std::uint64_t page_id = 0;
    Subject subject = Subject::document_request;
    std::string url; // empty for frames_appeared and new_document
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
    if (in[12] > static_cast<std::uint8_t>(Subject::form_submitted)) return std::nullopt;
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

/// What the guard sees of a request in the web process.
struct RequestFacts {
    /// The request's Sec-Fetch-Dest header, when it has one.
    std::optional<std::string_view> fetch_dest;
    std::string_view uri;
    /// The URI of the response that redirected here, for a redirect.
    std::optional<std::string_view> redirected_from;
    /// The page's URI: the main frame's provisional URI while its load starts.
    std::string_view page_uri;
};

/// True when the request loads the document of the page's main frame.
///
/// WebKit names the request's destination ("document" for the main frame, "iframe" for frames)
/// only for potentially trustworthy URLs. Without that header the page's URI tells: it holds the
/// main frame's provisional URI when its load starts, and on a redirect the URI that redirected
/// (the page's URI moves only after this point). A frame loading exactly the URI the main frame
/// was last refused is taken for the main frame; that errs towards judging.
inline bool is_main_document(const RequestFacts &r) {
    if (r.fetch_dest) return *r.fetch_dest == "document";
    if (r.page_uri.empty()) return false;
    if (r.redirected_from) return *r.redirected_from == r.page_uri;
    return r.uri == r.page_uri;
}

} // namespace fw::gtk::navigation_channel
