// pcx.cpp - PCX decoder for 8-bit palette images.
//
// Supports: version 5, encoding 1 (run-length), 8 bits per pixel, one plane,
// with the 256-colour palette at the end of the file:
//
//   offset 0     manufacturer            ignored
//          1     version                 must be 5
//          2     encoding                must be 1
//          3     bits per pixel          must be 8
//          4..11 xmin, ymin, xmax, ymax  uint16, bounds inclusive
//          65    planes                  must be 1 where the file has it
//          66    bytes per line          uint16; rows are padded to it
//          128   RLE data, row after row
//   length-769   palette marker 12
//   length-768   palette, 256 x (R, G, B)
//
// RLE: a byte with both top bits set starts a run of (byte & 0x3F) copies of the
// next byte; any other byte is one pixel. A run never continues into the next
// encoded line; pixels of a line beyond the image width are padding.
//
// A regular file is mapped and decoded from memory. Any other source (a pipe,
// a character device) is read as a stream, one reused line at a time: its
// palette cannot be found from the end of the file, so it is always refused,
// but only once its header and pixel data have been checked as a file's would.
//
// Doesn't support: other versions, 1/2/4/24-bit or multi-plane images, palettes
// in the header, sources that cannot seek.
#include "skin.h"

#include <sys/mman.h>  // Required for: mmap(), munmap()
#include <sys/stat.h>  // Required for: fstat(), S_ISREG

#include <cstdio>   // Required for: fopen(), getc_unlocked(), fseek(), fclose()
#include <cstdlib>  // Required for: malloc(), free()
#include <cstring>  // Required for: memcpy(), memset()

namespace {

constexpr int64_t pixel_data_offset = 128;
constexpr int64_t palette_bytes = 768;
constexpr int palette_marker = 12;
constexpr int plane_offset = 65;
constexpr int header_end = 68;  // planes and bytes per line are the last fields used

// Where the decoder takes its bytes from: the whole file in memory, or a
// stream when `stream` is set. A byte past the end reads as EOF, as fgetc's do.
struct PcxInput {
    const uint8_t *bytes = nullptr;
    int64_t size = 0;
    int64_t position = 0;
    FILE *stream = nullptr;
};

int next_byte(PcxInput &in) {
    if (in.stream) return getc_unlocked(in.stream);
    return in.position < in.size ? in.bytes[in.position++] : EOF;
}

// The length of the stretch of single pixels at the input's position, at most
// `limit` bytes; 0 for a stream, whose bytes come one at a time.
int32_t literal_stretch(const PcxInput &in, int32_t limit) {
    if (in.stream) return 0;
    const uint8_t *p = in.bytes + in.position;
    const int64_t left = in.size - in.position;
    const int32_t end = left < limit ? static_cast<int32_t>(left) : limit;
    int32_t n = 0;
    while (n < end && (p[n] & 0xC0) != 0xC0) n++;
    return n;
}

// Decodes one line of `line_pixels` pixels, keeping the first `width` in
// `out`. Returns false when the data end first.
bool decode_line(PcxInput &in, int32_t width, int32_t line_pixels, uint8_t *out) {
    int32_t column = 0;
    while (column < line_pixels) {
        // Single pixels stored straight are copied as one block.
        const int32_t literals = literal_stretch(in, line_pixels - column);
        if (literals > 0) {
            const int32_t kept = column >= width ? 0 : (literals < width - column ? literals : width - column);
            memcpy(out, in.bytes + in.position, static_cast<size_t>(kept));
            out += kept;
            column += literals;
            in.position += literals;
            continue;
        }
        const int code = next_byte(in);
        if (code == EOF) return false;
        if ((code & 0xC0) != 0xC0) {
            if (column < width) *out++ = static_cast<uint8_t>(code);
            column++;
            continue;
        }
        const int value = next_byte(in);
        if (value == EOF) return false;
        int32_t count = code & 0x3F;
        // The rest of a run at the end of the line is dropped.
        if (count > line_pixels - column) count = line_pixels - column;
        const int32_t kept = column >= width ? 0 : (count < width - column ? count : width - column);
        memset(out, value, static_cast<size_t>(kept));
        out += kept;
        column += count;
    }
    return true;
}

// The file in memory from its first row on: the index image, then the marker
// 769 bytes before the end and the palette after it.
int32_t decode_file(PcxInput &in, int32_t width, int32_t height, int32_t line_pixels,
                    uint8_t **palette, uint8_t **indices) {
    // Two bytes of RLE data make at most 63 pixels: a file too short for the
    // declared image is refused before the index image is allocated.
    const int64_t left = in.size > pixel_data_offset ? in.size - pixel_data_offset : 0;
    if (left < (2 * static_cast<int64_t>(line_pixels) * height + 62) / 63) return PCX_ERR_DATA;

    const int64_t image_bytes = static_cast<int64_t>(width) * height;
    auto *image = static_cast<uint8_t *>(malloc(static_cast<size_t>(image_bytes)));
    *indices = image;
    if (!image) return PCX_ERR_IMAGE_MEMORY;

    int32_t result = PCX_OK;
    for (int32_t row = 0; row < height && result == PCX_OK; row++)
        if (!decode_line(in, width, line_pixels, image + static_cast<int64_t>(row) * width))
            result = PCX_ERR_DATA;
    if (result == PCX_OK &&
        (in.size < palette_bytes + 1 || in.bytes[in.size - palette_bytes - 1] != palette_marker))
        result = PCX_ERR_PALETTE;
    if (result == PCX_OK) {
        *palette = static_cast<uint8_t *>(malloc(palette_bytes));
        if (*palette)
            memcpy(*palette, in.bytes + in.size - palette_bytes, palette_bytes);
        else
            result = PCX_ERR_PALETTE_MEMORY;
    }
    if (result != PCX_OK) {
        free(image);
        *indices = nullptr;
    }
    return result;
}

// A stream from its first row on, through one line that every row reuses.
// Its palette cannot be reached, so the result is never PCX_OK.
int32_t decode_stream(PcxInput &in, int32_t width, int32_t height, int32_t line_pixels,
                      uint8_t **indices) {
    *indices = nullptr;
    auto *line = static_cast<uint8_t *>(malloc(static_cast<size_t>(width)));
    if (!line) return PCX_ERR_IMAGE_MEMORY;
    int32_t result = PCX_ERR_PALETTE;
    for (int32_t row = 0; row < height && result != PCX_ERR_DATA; row++)
        if (!decode_line(in, width, line_pixels, line)) result = PCX_ERR_DATA;
    free(line);
    return result;
}

int32_t decode(PcxInput &in, int32_t *width, int32_t *height, uint8_t **palette, uint8_t **indices) {
    next_byte(in);  // manufacturer
    // A file that ends before the byte under test fails that test.
    if (next_byte(in) != 5) return PCX_ERR_VERSION;
    if (next_byte(in) != 1) return PCX_ERR_VERSION;
    if (next_byte(in) != 8) return PCX_ERR_DEPTH;

    // A missing size byte enters as EOF (-1): a value whose low byte is missing
    // is -1, one whose high byte alone is missing is its low byte minus 256.
    int32_t bound[4];
    bool bound_cut_short = false;
    for (int32_t &value : bound) {
        const int low = next_byte(in), high = next_byte(in);
        if (low == EOF || high == EOF) bound_cut_short = true;
        value = low | high * 256;
    }
    *width = bound[2] - bound[0] + 1;
    *height = bound[3] - bound[1] + 1;
    if (*width < 1 || *height < 1) return PCX_ERR_SIZE;

    int planes = EOF, line_low = EOF, line_high = EOF;
    for (int offset = 12; offset < header_end; offset++) {
        const int byte = next_byte(in);
        if (offset == plane_offset) planes = byte;
        if (offset == plane_offset + 1) line_low = byte;
        if (offset == plane_offset + 2) line_high = byte;
    }
    // A header too short to hold a plane count is not refused for it: its
    // pixel data are missing anyway.
    if (planes != EOF && planes != 1) return PCX_ERR_DEPTH;
    const int32_t bytes_per_line = line_low == EOF || line_high == EOF ? 0 : line_low | line_high << 8;
    const int32_t line_pixels = bytes_per_line > *width ? bytes_per_line : *width;

    if (!in.stream) {
        in.position = pixel_data_offset;
        return decode_file(in, *width, *height, line_pixels, palette, indices);
    }
    // Seeking clears the end-of-file state; where the stream cannot seek,
    // decoding goes on from where it stands.
    if (fseek(in.stream, pixel_data_offset, SEEK_SET) != 0 && bound_cut_short) return PCX_ERR_SEEK;
    return decode_stream(in, *width, *height, line_pixels, indices);
}

}  // namespace

int32_t read_pcx(const char *path, int32_t *width, int32_t *height, uint8_t **palette,
                 uint8_t **indices) {
    FILE *file = path ? fopen(path, "rb") : nullptr;
    if (!file) return PCX_ERR_OPEN;
    PcxInput in;
    struct stat info;
    void *mapping = MAP_FAILED;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
        in.size = info.st_size;
        // An empty file cannot be mapped; it has no bytes to map either.
        if (in.size > 0) {
            mapping = mmap(nullptr, static_cast<size_t>(in.size), PROT_READ, MAP_PRIVATE, fileno(file), 0);
            if (mapping == MAP_FAILED) {
                fclose(file);
                return PCX_ERR_OPEN;
            }
            in.bytes = static_cast<const uint8_t *>(mapping);
        }
    } else {
        in.stream = file;
        // One thread reads the stream; take its lock once, not per byte.
        flockfile(file);
    }
    const int32_t result = decode(in, width, height, palette, indices);
    if (in.stream) funlockfile(file);
    if (mapping != MAP_FAILED) munmap(mapping, static_cast<size_t>(in.size));
    fclose(file);
    return result;
}
