// Build-time generator: turns the start-page folder into a C++ source holding each file as one
// brotli stream, the content-security hashes of its scripts and the raw bytes of the window icon.
//
//     embed_assets <page folder> <icon png> <output .cpp>
//
// Line ends: HTML is stored with LF and the style-nonce placeholder on its style elements;
// scripts and SVG are stored with CRLF. A script's hash is taken over its LF text, so it does not
// depend on how the file was checked out.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <sodium.h>

namespace {

namespace fs = std::filesystem;

constexpr std::string_view nonce_placeholder = "__FW_STYLE_NONCE__";

struct PageFile {
    std::string key; // "/index.html"
    std::string stored;
    std::vector<std::uint8_t> brotli;
};

std::optional<std::string> read_file(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string to_lf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    return out;
}

std::string to_crlf(std::string_view text) {
    std::string out;
    for (char c : to_lf(text)) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

bool has_extension(const fs::path &path, std::string_view ext) { return path.extension() == ext; }

// Gives every style element the nonce placeholder as its nonce attribute. A style element that
// already names some other nonce is refused: the asset protocol could never match it.
std::optional<std::string> add_style_nonce(std::string html, std::string &error) {
    std::size_t pos = 0;
    while ((pos = html.find("<style", pos)) != std::string::npos) {
        std::size_t name_end = pos + 6;
        if (name_end >= html.size()) break;
        char next = html[name_end];
        if (next != '>' && next != ' ' && next != '\n' && next != '\t' && next != '/') {
            pos = name_end;
            continue;
        }
        std::size_t tag_end = html.find('>', name_end);
        if (tag_end == std::string::npos) {
            error = "unterminated style tag";
            return std::nullopt;
        }
        std::string_view tag(html.data() + pos, tag_end - pos);
        if (tag.find("nonce") != std::string_view::npos) {
            if (tag.find(nonce_placeholder) == std::string_view::npos) {
                error = "a style element carries a nonce other than the placeholder";
                return std::nullopt;
            }
        } else {
            html.insert(name_end, " nonce=\"" + std::string(nonce_placeholder) + "\"");
        }
        pos = html.find('>', name_end) + 1;
    }
    return html;
}

std::optional<std::vector<std::uint8_t>> brotli_compress(std::string_view text, bool is_text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 64);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                               is_text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, text.size(),
                               reinterpret_cast<const std::uint8_t *>(text.data()), &size,
                               out.data())) {
        return std::nullopt;
    }
    out.resize(size);
    return out;
}

// The hash as it goes into a policy: 'sha256-<base64 of the digest>'.
std::string csp_sha256(std::string_view text) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char *>(text.data()), text.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

std::string byte_array(std::string_view name, std::span<const std::uint8_t> bytes) {
    std::ostringstream out;
    out << "constexpr std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(bytes[i]) << ',';
    }
    out << "\n};\n";
    return out.str();
}

struct Generated {
    std::vector<PageFile> files;
    std::vector<std::string> script_hashes;
};

bool collect(const fs::path &folder, Generated &gen, std::string &error) {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(folder, ec)) {
        if (entry.is_regular_file() && entry.path().filename().string().front() != '.') {
            paths.push_back(entry.path());
        }
    }
    if (ec) {
        error = "cannot list " + folder.string() + ": " + ec.message();
        return false;
    }
    std::sort(paths.begin(), paths.end());
    for (const auto &path : paths) {
        auto text = read_file(path);
        if (!text) {
            error = "cannot read " + path.string();
            return false;
        }
        PageFile file{"/" + path.filename().string(), {}, {}};
        bool is_text = true;
        if (has_extension(path, ".html")) {
            auto html = add_style_nonce(to_lf(*text), error);
            if (!html) {
                error = path.string() + ": " + error;
                return false;
            }
            file.stored = std::move(*html);
        } else if (has_extension(path, ".js")) {
            file.stored = to_crlf(*text);
            gen.script_hashes.push_back(csp_sha256(to_lf(*text)));
        } else if (has_extension(path, ".svg")) {
            file.stored = to_crlf(*text);
        } else {
            file.stored = std::move(*text);
            is_text = false;
        }
        auto compressed = brotli_compress(file.stored, is_text);
        if (!compressed) {
            error = "cannot compress " + path.string();
            return false;
        }
        file.brotli = std::move(*compressed);
        gen.files.push_back(std::move(file));
    }
    return true;
}

std::string render(const Generated &gen, std::span<const std::uint8_t> icon_png) {
    std::ostringstream out;
    out << "// Generated by tools/embed_assets from the start-page folder. Do not edit.\n"
           "#include \"embedded_assets.hpp\"\n\nnamespace {\n\n";
    for (std::size_t i = 0; i < gen.files.size(); ++i) {
        out << "// " << gen.files[i].key << ": " << gen.files[i].stored.size() << " bytes\n";
        out << byte_array("file_" + std::to_string(i), gen.files[i].brotli);
    }
    out << byte_array("icon_png", icon_png);
    out << "\nconstexpr fw::EmbeddedAsset entries[] = {\n";
    for (std::size_t i = 0; i < gen.files.size(); ++i) {
        out << "    {\"" << gen.files[i].key << "\", file_" << i << "},\n";
    }
    out << "};\n\n";
    if (gen.script_hashes.empty()) {
        out << "constexpr std::span<const fw::CspHash> global_hashes;\n";
    } else {
        out << "constexpr fw::CspHash global_hashes[] = {\n";
        for (const auto &hash : gen.script_hashes) {
            out << "    {fw::CspHash::Kind::script, \"" << hash << "\"},\n";
        }
        out << "};\n";
    }
    // No page has inline scripts, so every page's own list is empty.
    std::vector<std::string> pages;
    for (const auto &file : gen.files) {
        if (file.key.ends_with(".html")) pages.push_back(file.key);
    }
    if (pages.empty()) {
        out << "constexpr std::span<const fw::PageCspHashes> page_hashes;\n";
    } else {
        out << "constexpr fw::PageCspHashes page_hashes[] = {\n";
        for (const auto &page : pages)
            out << "    {\"" << page << "\", {}},\n";
        out << "};\n";
    }
    out << "\n} // namespace\n\nnamespace zorvi {\n\n"
           "fw::EmbeddedAssetTable embedded_asset_table() {\n"
           "    return fw::EmbeddedAssetTable(entries, global_hashes, page_hashes);\n}\n\n"
           "std::span<const std::uint8_t> embedded_icon_png() { return icon_png; }\n\n"
           "} // namespace zorvi\n";
    return out.str();
}

// Rewrites the output only when it changes, so an untouched page does not rebuild its users.
bool write_if_changed(const fs::path &path, const std::string &text) {
    if (auto old = read_file(path); old && *old == text) return true;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: embed_assets <page folder> <icon png> <output .cpp>\n");
        return 2;
    }
    if (sodium_init() < 0) {
        std::fprintf(stderr, "embed_assets: libsodium could not be initialised\n");
        return 1;
    }
    Generated gen;
    std::string error;
    if (!collect(argv[1], gen, error)) {
        std::fprintf(stderr, "embed_assets: %s\n", error.c_str());
        return 1;
    }
    auto icon = read_file(argv[2]);
    if (!icon) {
        std::fprintf(stderr, "embed_assets: cannot read %s\n", argv[2]);
        return 1;
    }
    if (icon->empty()) {
        std::fprintf(stderr, "embed_assets: %s is empty\n", argv[2]);
        return 1;
    }
    std::vector<std::uint8_t> icon_bytes(icon->begin(), icon->end());
    if (!write_if_changed(argv[3], render(gen, icon_bytes))) {
        std::fprintf(stderr, "embed_assets: cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
