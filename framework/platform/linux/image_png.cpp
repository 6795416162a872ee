// The window icon's decoder: PNG through zlib alone. The icon is decoded while the configuration
// is built, before the process knows whether it is the first copy, so this must not need the
// windowing libraries (a second copy never loads them).
#include "platform/image.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>

namespace fw::platform {

namespace {

// Far above any icon; keeps a forged header from asking for gigabytes.
constexpr std::uint32_t max_side = 4096;

// The fixed eight bytes every PNG stream starts with.
constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// PNG stores its lengths, sizes and checksums as 32-bit big-endian numbers.
std::uint32_t read_be32(const std::uint8_t *p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
           std::uint32_t(p[3]);
}

// Only the IHDR fields the decoder uses after validation; the depth is always 8 once read_header
// accepts it.
struct Header {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t colour_type = 0;
};

// Samples a pixel of each colour type holds at 8 bits a sample: grey, -, RGB, palette index,
// grey + alpha, -, RGBA.
std::size_t channels_of(std::uint8_t colour_type) {
    switch (colour_type) {
    case 0:
    case 3:
        return 1;
    case 2:
        return 3;
    case 4:
        return 2;
    case 6:
        return 4;
    default:
        return 0;
    }
}

// IHDR's 13 bytes are: width (0–3), height (4–7), bit depth (8), colour type (9), compression
// (10), filter method (11) and interlace (12).
Result<Header> read_header(std::span<const std::uint8_t> data) {
    if (data.size() != 13) return fail("the image header is damaged");
    Header header{read_be32(data.data()), read_be32(data.data() + 4), data[9]};
    const std::uint8_t depth = data[8], compression = data[10], filter = data[11],
                       interlace = data[12];
    if (header.width == 0 || header.height == 0 || header.width > max_side ||
        header.height > max_side) {
        return fail(fmt::format("unsupported image size {}x{}", header.width, header.height));
    }
    // A colour type that channels_of maps to 0 (1, 5, or anything above 6) is rejected here, so
    // later code only sees 0, 2, 3, 4 or 6.
    if (depth != 8 || channels_of(header.colour_type) == 0 || compression != 0 || filter != 0 ||
        interlace != 0) {
        return fail("unsupported PNG format (only 8-bit, non-interlaced images are read)");
    }
    return header;
}

// Returns whichever neighbour is closest to a + b − c, preferring a, then b, on ties. For example,
// a=10, b=20, c=15 gives p=15, pa=5, pb=5 and pc=0, so c wins.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int p = int(a) + int(b) - int(c);
    const int pa = std::abs(p - int(a)), pb = std::abs(p - int(b)), pc = std::abs(p - int(c));
    if (pa <= pb && pa <= pc) return a;
    return pb <= pc ? b : c;
}

// Undoes the per-row filters in place; `rows` holds each row's filter byte, then its samples.
Result<> unfilter(std::vector<std::uint8_t> &rows, std::size_t stride, std::uint32_t height,
                  std::size_t bytes_per_pixel) {
    // Each stored row is one filter byte followed by stride sample bytes.
    const std::size_t line = stride + 1;
    for (std::uint32_t y = 0; y < height; ++y) {
        std::uint8_t *row = rows.data() + y * line + 1;
        // The first row has no row above, so b and c read as 0 there.
        const std::uint8_t *above = y == 0 ? nullptr : row - line;
        const std::uint8_t kind = row[-1];
        for (std::size_t x = 0; x < stride; ++x) {
            // a is the same channel one pixel to the left; within the first pixel it is 0.
            const std::uint8_t a = x >= bytes_per_pixel ? row[x - bytes_per_pixel] : 0;
            const std::uint8_t b = above ? above[x] : 0;
            const std::uint8_t c = above && x >= bytes_per_pixel ? above[x - bytes_per_pixel] : 0;
            switch (kind) {
            case 0:
                break;
            case 1:
                // The additions wrap modulo 256, as the filters are defined. For example, 250 + 10
                // stores 4.
                row[x] = std::uint8_t(row[x] + a);
                break;
            case 2:
                row[x] = std::uint8_t(row[x] + b);
                break;
            case 3:
                // The average is taken in int so the sum cannot wrap first. For example, a=200 and
                // b=100 add 150, not (300 mod 256)/2.
                row[x] = std::uint8_t(row[x] + (int(a) + int(b)) / 2);
                break;
            case 4:
                row[x] = std::uint8_t(row[x] + paeth(a, b, c));
                break;
            default:
                return fail(fmt::format("unknown PNG row filter {}", kind));
            }
        }
    }
    return {};
}

// Inflates exactly `expected` bytes; a stream that holds fewer or more is damaged.
Result<std::vector<std::uint8_t>> inflate_exactly(const std::string &compressed,
                                                  std::size_t expected) {
    // One spare byte lets a stream holding more than expected fill it, so produced exceeds
    // expected and the image is rejected.
    std::vector<std::uint8_t> out(expected + 1);
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return fail("cannot start the PNG decompressor");
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    // A single Z_FINISH call has all input and all output room. It yields Z_STREAM_END only when
    // the whole stream ended inside the buffer.
    const int rc = inflate(&stream, Z_FINISH);
    const std::size_t produced = out.size() - stream.avail_out;
    inflateEnd(&stream);
    if (rc != Z_STREAM_END || produced != expected) return fail("the image data is damaged");
    out.resize(expected);
    return out;
}

} // namespace

Result<Icon> decode_icon(std::span<const std::uint8_t> encoded) {
    if (encoded.size() < png_signature.size() ||
        std::memcmp(encoded.data(), png_signature.data(), png_signature.size()) != 0) {
        return fail("the image is not a PNG");
    }
    std::optional<Header> header;
    std::string compressed;
    std::vector<std::uint8_t> palette;
    std::vector<std::uint8_t> palette_alpha;
    bool ended = false;
    // Each chunk is a 4-byte length, a 4-byte type, the body and a 4-byte CRC: 12 bytes around the
    // body.
    for (std::size_t at = png_signature.size(); !ended;) {
        // The bounds are written as subtractions from the remaining size, so no sum can overflow.
        // at never passes encoded.size(), because the next check caps each step.
        if (encoded.size() - at < 12) return fail("the image ends early");
        const std::uint32_t length = read_be32(encoded.data() + at);
        if (length > encoded.size() - at - 12) return fail("the image ends early");
        const auto type = encoded.subspan(at + 4, 4);
        const auto body = encoded.subspan(at + 8, length);
        const std::uint32_t stored_crc = read_be32(encoded.data() + at + 8 + length);
        // The CRC covers the type and body, which lie next to each other, starting at type.data().
        if (crc32(0, type.data(), static_cast<uInt>(4 + length)) != stored_crc) {
            return fail("the image is damaged (checksum)");
        }
        at += 12 + std::size_t(length);
        const std::string name(type.begin(), type.end());
        // Every chunk before a header fails here, so IHDR must come first. That is why header is
        // set once the loop ends.
        if (!header && name != "IHDR") return fail("the image header is missing");
        if (name == "IHDR") {
            if (header) return fail("the image has two headers");
            auto read = read_header(body);
            if (!read) return fail(std::move(read).error());
            header = *read;
        } else if (name == "PLTE") {
            if (length % 3 != 0 || length == 0) return fail("the image palette is damaged");
            palette.assign(body.begin(), body.end());
        } else if (name == "tRNS") {
            palette_alpha.assign(body.begin(), body.end());
        } else if (name == "IDAT") {
            compressed.append(body.begin(), body.end());
        } else if (name == "IEND") {
            ended = true;
        } else if ((type[0] & 0x20) == 0) {
            return fail(fmt::format("unsupported PNG chunk {}", name));
        }
    }

    const std::size_t channels = channels_of(header->colour_type);
    // Eight-bit samples make bytes equal samples. For example, a 16-pixel RGBA row is 64 bytes,
    // and 16 rows inflate to (64+1)×16 = 1040 bytes.
    const std::size_t stride = std::size_t(header->width) * channels;
    auto rows = inflate_exactly(compressed, (stride + 1) * header->height);
    if (!rows) return fail(std::move(rows).error());
    // At 8 bits, one pixel's byte count equals its channel count, which the filters use as their
    // left distance.
    if (auto r = unfilter(*rows, stride, header->height, channels); !r) return fail(r.error());
    if (header->colour_type == 3 && palette.empty()) return fail("the image palette is missing");

    Icon icon;
    icon.width = header->width;
    icon.height = header->height;
    icon.rgba.reserve(std::size_t(icon.width) * icon.height * 4);
    for (std::uint32_t y = 0; y < header->height; ++y) {
        // Skips the row's filter byte.
        const std::uint8_t *row = rows->data() + y * (stride + 1) + 1;
        for (std::uint32_t x = 0; x < header->width; ++x) {
            const std::uint8_t *px = row + std::size_t(x) * channels;
            std::array<std::uint8_t, 4> out{};
            switch (header->colour_type) {
            case 0:
                // For grey images, tRNS holds one big-endian 16-bit grey value.
                out = {px[0], px[0], px[0], 255};
                // A grey key (16 bits, the low byte at this depth) marks transparent pixels.
                if (palette_alpha.size() == 2 && palette_alpha[1] == px[0]) out[3] = 0;
                break;
            case 2:
                out = {px[0], px[1], px[2], 255};
                // An RGB key (16 bits a sample) marks transparent pixels.
                if (palette_alpha.size() == 6 && palette_alpha[1] == px[0] &&
                    palette_alpha[3] == px[1] && palette_alpha[5] == px[2]) {
                    out[3] = 0;
                }
                break;
            case 3: {
                const std::size_t index = px[0];
                // A palette of 4 entries holds 12 bytes, so index 4 needs byte 14 and fails.
                if (index * 3 + 2 >= palette.size()) return fail("a pixel is outside the palette");
                const std::uint8_t alpha =
                    index < palette_alpha.size() ? palette_alpha[index] : 255;
                out = {palette[index * 3], palette[index * 3 + 1], palette[index * 3 + 2], alpha};
                break;
            }
            case 4:
                out = {px[0], px[0], px[0], px[1]};
                break;
            default:
                // Only colour type 6 (RGBA) reaches here, because read_header rejects every other
                // type.
                out = {px[0], px[1], px[2], px[3]};
                break;
            }
            icon.rgba.insert(icon.rgba.end(), out.begin(), out.end());
        }
    }
    return icon;
}

// This build has no icon resource: the default icon is the embedded PNG, decoded like any other.
Result<Icon> load_default_window_icon(std::span<const std::uint8_t> embedded) {
    return decode_icon(embedded);
}

} // namespace fw::platform
