/*
 * Parses a release manifest in two stages. parse_manifest_document builds a JSON tree with a SAX
 * handler that refuses nesting past max_manifest_depth and records repeated keys in the root and
 * in each platform entry. read_manifest then checks those records and the member types, and
 * produces a ReleaseManifest. That manifest carries either a map of per-platform downloads or one
 * top-level url and signature. platform_keys and select_platform then choose one download from it,
 * trying the most specific key first.
 */
#include "plugins/updater/manifest.hpp"

#include <fmt/format.h>

#include "plugins/updater/rfc3339.hpp"
#include "url/url.hpp"

namespace fw::updater {
namespace {

using nlohmann::json;

// Builds the document while nlohmann's (iterative) parser walks the text, noting every key that
// an object already holds: a plain DOM parse would silently keep only one of them. Nesting is
// refused past the depth bound before the deeper container exists, so no document this builds
// is deeper than that: copying or dumping one (which recurses) stays within a thread's stack.
class DocumentBuilder {
  public:
    explicit DocumentBuilder(ManifestDocument &out) : out_(out) {}

    bool null() { return add(nullptr); }
    bool boolean(bool v) { return add(v); }
    bool number_integer(json::number_integer_t v) { return add(v); }
    bool number_unsigned(json::number_unsigned_t v) { return add(v); }
    bool number_float(json::number_float_t v, const std::string &) { return add(v); }
    bool string(std::string &v) { return add(std::move(v)); }
    bool binary(json::binary_t &v) { return add(json::binary(std::move(v))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // Key events come only inside an object, so the stack is not empty here. The check runs before
    // the slot exists, so only a repeat is noted.
    bool key(std::string &k) {
        if (stack_.back()->contains(k)) note_duplicate(k);
        key_ = std::move(k);
        return true;
    }

    // Returning false makes sax_parse return false; the prefixed what() text is trimmed later by
    // strip_exception_prefix.
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &e) {
        error_ = e.what();
        return false;
    }

    const std::string &error() const { return error_; }

  private:
    // Places a value in the innermost open container and returns where it now lives.
    json *place(json value) {
        // An empty stack means this value is the document itself.
        if (stack_.empty()) {
            out_.value = std::move(value);
            return &out_.value;
        }
        json &parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // operator[] creates the slot, or returns the existing one for a repeated key, so the
        // later value replaces the earlier.
        json &slot = parent[key_];
        slot = std::move(value);
        return &slot;
    }

    bool add(json value) {
        place(std::move(value));
        return true;
    }

    // Pointers on the stack stay valid: a container is only appended to while it is innermost.
    bool open(json container) {
        // The bound is checked before place, so an over-deep container is never inserted. Its
        // message has no "[...]" prefix, so strip_exception_prefix leaves it unchanged.
        if (stack_.size() >= max_manifest_depth) {
            error_ = fmt::format("the document nests deeper than {} levels", max_manifest_depth);
            return false;
        }
        // For {"platforms": {"linux-x86_64": {...}}}, opening "platforms" at depth 1 sets
        // in_platforms_, and opening the entry at depth 2 points platform_notes_ at the list kept
        // for "linux-x86_64". Any other container opened in the root clears the flag.
        if (stack_.size() == 1)
            in_platforms_ =
                container.is_object() && stack_.back()->is_object() && key_ == "platforms";
        else if (stack_.size() == 2 && in_platforms_)
            platform_notes_ = &out_.platform_duplicates[key_];
        stack_.push_back(place(std::move(container)));
        return true;
    }

    bool close() {
        stack_.pop_back();
        return true;
    }

    // Only the objects whose keys the manifest reads are watched. Notes for every object would
    // each need the path to it, and repeats under a long path could outgrow the text many times.
    void note_duplicate(const std::string &k) {
        // Depth 1 is a key directly in the root; depth 3 with in_platforms_ is a key directly in a
        // platform entry.
        if (stack_.size() == 1)
            out_.root_duplicates.push_back(k);
        else if (stack_.size() == 3 && in_platforms_)
            platform_notes_->push_back(k);
    }

    ManifestDocument &out_;
    std::vector<json *> stack_;
    std::string key_;
    bool in_platforms_ = false; // the open second-level container is the root's "platforms" object
    std::vector<std::string> *platform_notes_ = nullptr; // of the platform entry open inside it
    std::string error_;
};

std::string strip_exception_prefix(std::string text) {
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    if (!text.empty() && text[0] == '[') {
        auto end = text.find("] ");
        if (end != std::string::npos) text.erase(0, end + 2);
    }
    return text;
}

// A 70-character text becomes its first 64 characters plus "...", 67 in all.
std::string shorten(const std::string &text) {
    constexpr std::size_t limit = 64;
    if (text.size() <= limit) return text;
    return text.substr(0, limit) + "...";
}

// How a wrong value is named in "invalid type" texts.
std::string describe(const json &v) {
    switch (v.type()) {
    case json::value_t::null:
        return "null";
    case json::value_t::boolean:
        return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
        return fmt::format("integer `{}`", v.dump());
    case json::value_t::number_float:
        return fmt::format("floating point `{}`", v.dump());
    case json::value_t::string:
        // dump adds the quotes and escapes, and replaces invalid UTF-8 instead of throwing, so the
        // text can always be shown.
        return fmt::format("string {}",
                           shorten(v.dump(-1, ' ', false, json::error_handler_t::replace)));
    case json::value_t::array:
        return "sequence";
    case json::value_t::object:
        return "map";
    default:
        return "binary data";
    }
}

unexpected<Error> invalid_type(const json &v, std::string_view expected) {
    return fail(fmt::format("invalid type: {}, expected {}", describe(v), expected));
}

const json *member(const json &object, const char *name) {
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

// Optional members: absent and null mean the same.
const json *optional_member(const json &object, const char *name) {
    const json *v = member(object, name);
    return v && !v->is_null() ? v : nullptr;
}

Result<std::string> read_string(const json &v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

Result<std::string> read_url(const json &v) {
    auto text = read_string(v);
    if (!text) return text;
    // Parsed without a base, so a relative URL is refused. The value kept is the parser's href,
    // which can differ in form from the text given.
    auto parsed = url::parse(*text, nullptr);
    if (!parsed) return fail(fmt::format("invalid value for `url`: {}", parsed.error().text()));
    return parsed->href();
}

// The first of `keys` that `duplicates` names, in document order.
const std::string *first_duplicate(const std::vector<std::string> &duplicates,
                                   std::initializer_list<std::string_view> keys) {
    // The outer loop runs over the noted duplicates, so the earliest repeat in the document is
    // reported. With duplicates ["url", "version"] and both keys watched, "url" is returned.
    for (const auto &d : duplicates) {
        for (auto k : keys) {
            if (d == k) return &d;
        }
    }
    return nullptr;
}

// "version" is looked up before "name". member, not optional_member, is used, so a null value is
// reported as an invalid type rather than missing.
Result<semver::Version> read_version(const json &root) {
    const json *v = member(root, "version");
    if (!v) v = member(root, "name");
    if (!v) return fail("missing field `version`");
    auto text = read_string(*v);
    if (!text) return fail(std::move(text).error());
    std::string_view bare = *text;
    // Every leading 'v' is removed: "vv1.2.3" is parsed as "1.2.3".
    while (!bare.empty() && bare.front() == 'v')
        bare.remove_prefix(1);
    return semver::parse(bare);
}

Result<ReleasePlatform> read_platform(const ManifestDocument &doc, const std::string &key,
                                      const json &entry) {
    if (!entry.is_object()) return invalid_type(entry, "a platform entry object");
    // Repeats are checked before any value is read, so a second "url" fails even when both values
    // are valid.
    if (auto noted = doc.platform_duplicates.find(key); noted != doc.platform_duplicates.end()) {
        if (const auto *dup = first_duplicate(noted->second, {"url", "signature"}))
            return fail(fmt::format("duplicate field `{}`", *dup));
    }
    ReleasePlatform platform;
    const json *url = member(entry, "url");
    if (!url) return fail("missing field `url`");
    auto url_text = read_url(*url);
    if (!url_text) return fail(std::move(url_text).error());
    platform.url = std::move(*url_text);
    const json *signature = member(entry, "signature");
    if (!signature) return fail("missing field `signature`");
    auto signature_text = read_string(*signature);
    if (!signature_text) return fail(std::move(signature_text).error());
    platform.signature = std::move(*signature_text);
    return platform;
}

Result<std::map<std::string, ReleasePlatform>> read_platforms(const ManifestDocument &doc,
                                                              const json &platforms) {
    if (!platforms.is_object()) return invalid_type(platforms, "a map of platform entries");
    std::map<std::string, ReleasePlatform> out;
    // Every entry is read, so one malformed entry fails the whole manifest, even when it is not
    // the platform that will be selected.
    for (auto it = platforms.begin(); it != platforms.end(); ++it) {
        auto platform = read_platform(doc, it.key(), it.value());
        if (!platform) return fail(std::move(platform).error());
        out.emplace(it.key(), std::move(*platform));
    }
    return out;
}

// Used only when "platforms" is absent or null; here a null url or signature counts as not set.
Result<> read_top_level_download(const json &root, ReleaseManifest &m) {
    const json *url = optional_member(root, "url");
    if (!url) return fail("the `url` field was not set on the updater response");
    auto url_text = read_url(*url);
    if (!url_text) return fail(std::move(url_text).error());
    m.url = std::move(*url_text);
    const json *signature = optional_member(root, "signature");
    if (!signature) return fail("the `signature` field was not set on the updater response");
    auto signature_text = read_string(*signature);
    if (!signature_text) return fail(std::move(signature_text).error());
    m.signature = std::move(*signature_text);
    return {};
}

} // namespace

Result<ManifestDocument> parse_manifest_document(std::string_view text) {
    ManifestDocument doc;
    DocumentBuilder builder(doc);
    // False comes either from a syntax error or from the depth bound; both texts are in
    // builder.error().
    if (!json::sax_parse(text, &builder)) return fail(strip_exception_prefix(builder.error()));
    return doc;
}

Result<ReleaseManifest> read_manifest(const ManifestDocument &doc) {
    const json &root = doc.value;
    if (!root.is_object()) return invalid_type(root, "a release manifest object");
    // A repeated "name" is reported as `version`, the field it spells.
    if (const auto *dup =
            first_duplicate(doc.root_duplicates, {"version", "name", "notes", "pub_date",
                                                  "platforms", "url", "signature"}))
        return fail(fmt::format("duplicate field `{}`", *dup == "name" ? "version" : *dup));
    // "name" is another spelling of "version": giving both is giving "version" twice.
    if (member(root, "version") && member(root, "name")) return fail("duplicate field `version`");

    ReleaseManifest m;
    auto version = read_version(root);
    if (!version) return fail(std::move(version).error());
    m.version = std::move(*version);

    if (const json *notes = optional_member(root, "notes")) {
        auto text = read_string(*notes);
        if (!text) return fail(std::move(text).error());
        m.notes = std::move(*text);
    }
    if (const json *date = optional_member(root, "pub_date")) {
        auto text = read_string(*date);
        if (!text) return fail(std::move(text).error());
        if (auto valid = validate_rfc3339(*text); !valid)
            return fail(fmt::format("invalid value for `pub_date`: {}", valid.error().text()));
        m.pub_date = std::move(*text);
    }
    // A non-null "platforms" wins; the top-level url and signature are then never read or checked.
    if (const json *platforms = optional_member(root, "platforms")) {
        auto read = read_platforms(doc, *platforms);
        if (!read) return fail(std::move(read).error());
        m.platforms = std::move(*read);
        return m;
    }
    if (auto top = read_top_level_download(root, m); !top) return fail(std::move(top).error());
    return m;
}

// For os "linux", arch "x86_64" and kind "deb" this gives ["linux-x86_64-deb", "linux-x86_64"],
// most specific first.
std::vector<std::string> platform_keys(std::string_view os, std::string_view arch,
                                       std::optional<std::string_view> installer_kind) {
    std::vector<std::string> keys;
    if (installer_kind) keys.push_back(fmt::format("{}-{}-{}", os, arch, *installer_kind));
    keys.push_back(fmt::format("{}-{}", os, arch));
    return keys;
}

Result<ReleasePlatform> select_platform(const ReleaseManifest &m,
                                        const std::vector<std::string> &keys) {
    // A manifest without a platforms map gives the same download whatever keys are asked for.
    if (!m.platforms) return ReleasePlatform{m.url, m.signature};
    for (const auto &key : keys) {
        auto it = m.platforms->find(key);
        if (it != m.platforms->end()) return it->second;
    }
    // For the keys above, the list reads "linux-x86_64-deb", "linux-x86_64" in the error text.
    std::string list;
    for (const auto &key : keys)
        list += fmt::format("{}\"{}\"", list.empty() ? "" : ", ", key);
    return fail(fmt::format(
        "None of the fallback platforms `[{}]` were found in the response `platforms` object",
        list));
}

} // namespace fw::updater
