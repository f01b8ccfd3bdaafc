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
// A regular file is read whole into memory and decoded from there. Any other
// source (a pipe, a character device) is read as a stream, each row into one
// reused line: its palette cannot be found from the end of the file, so it is
// always refused, but only once its header and pixel data have been checked
// as a file's would be.
//
// Doesn't support: other versions, 1/2/4/24-bit or multi-plane images, palettes
// in the header, sources that cannot seek.
#include "skin.h"

#include <sys/stat.h>  // Required for: fstat(), S_ISREG

#include <cstdio>   // Required for: fopen(), fread(), getc_unlocked(), fseek(), fclose()
#include <cstdlib>  // Required for: malloc(), free()
#include <cstring>  // Required for: memcpy(), memset()

namespace {

constexpr int64_t pixel_data_offset = 128;
constexpr int64_t palette_bytes = 768;
constexpr int palette_marker = 12;
constexpr int plane_offset = 65;
constexpr int header_end = 68;  // planes and bytes per line are the last fields used

// The decoder's two sources. A byte past the end reads as EOF, as fgetc's do.
struct MemoryBytes {
    const uint8_t *next, *end;  // the bytes of the file not yet taken
};

struct StreamBytes {
    FILE *file;
};

int take_byte(MemoryBytes &in) { return in.next < in.end ? *in.next++ : EOF; }
int take_byte(StreamBytes &in) { return getc_unlocked(in.file); }

// What the header gives beyond the size.
struct PcxLayout {
    int32_t line_pixels;    // pixels in an encoded line: the bytes per line, at least the width
    bool bound_cut_short;   // a size byte was missing
};

template <typename Source>
int32_t read_header(Source &in, int32_t *width, int32_t *height, PcxLayout *layout) {
    take_byte(in);  // manufacturer
    // A file that ends before the byte under test fails that test.
    if (take_byte(in) != 5) return PCX_ERR_VERSION;
    if (take_byte(in) != 1) return PCX_ERR_VERSION;
    if (take_byte(in) != 8) return PCX_ERR_DEPTH;

    // A missing size byte enters as EOF (-1): a value whose low byte is missing
    // is -1, one whose high byte alone is missing is its low byte minus 256.
    int32_t bound[4];
    layout->bound_cut_short = false;
    for (int32_t &value : bound) {
        const int low = take_byte(in), high = take_byte(in);
        if (low == EOF || high == EOF) layout->bound_cut_short = true;
        value = low | high * 256;
    }
    *width = bound[2] - bound[0] + 1;
    *height = bound[3] - bound[1] + 1;
    if (*width < 1 || *height < 1) return PCX_ERR_SIZE;

    int planes = EOF, line_low = EOF, line_high = EOF;
    for (int offset = 12; offset < header_end; offset++) {
        const int byte = take_byte(in);
        if (offset == plane_offset) planes = byte;
        if (offset == plane_offset + 1) line_low = byte;
        if (offset == plane_offset + 2) line_high = byte;
    }
    // A header too short to hold a plane count is not refused for it: its
    // pixel data are missing anyway.
    if (planes != EOF && planes != 1) return PCX_ERR_DEPTH;
    const int32_t bytes_per_line = line_low == EOF || line_high == EOF ? 0 : line_low | line_high << 8;
    layout->line_pixels = bytes_per_line > *width ? bytes_per_line : *width;
    return PCX_OK;
}

// Decodes one line of `line_pixels` pixels, keeping the first `width` in
// `out`. Returns false when the data end first.
template <typename Source>
bool decode_line(Source &source, int32_t width, int32_t line_pixels, uint8_t *out) {
    // Worked on as a local copy, which can stay in registers: a byte stored
    // through `out` could alias the caller's copy.
    Source in = source;
    bool complete = true;
    for (int32_t column = 0; column < line_pixels;) {
        const int code = take_byte(in);
        if (code == EOF) {
            complete = false;
            break;
        }
        if ((code & 0xC0) != 0xC0) {
            if (column < width) *out++ = static_cast<uint8_t>(code);
            column++;
            continue;
        }
        const int value = take_byte(in);
        if (value == EOF) {
            complete = false;
            break;
        }
        int32_t count = code & 0x3F;
        // The rest of a run at the end of the line is dropped.
        if (count > line_pixels - column) count = line_pixels - column;
        const int32_t kept = column >= width ? 0 : (count < width - column ? count : width - column);
        memset(out, value, static_cast<size_t>(kept));
        out += kept;
        column += count;
    }
    source = in;
    return complete;
}

// Decodes `height` lines, row r into out + r * row_stride: a stride of 0 has
// every row reuse the same line. Returns PCX_OK or PCX_ERR_DATA.
template <typename Source>
int32_t decode_rows(Source &in, int32_t width, int32_t height, int32_t line_pixels, uint8_t *out,
                    int64_t row_stride) {
    for (int32_t row = 0; row < height; row++)
        if (!decode_line(in, width, line_pixels, out + row * row_stride)) return PCX_ERR_DATA;
    return PCX_OK;
}

// The file's `size` bytes in memory: the header, the index image, then the
// marker 769 bytes before the end and the palette after it.
int32_t decode_bytes(const uint8_t *bytes, int64_t size, int32_t *width, int32_t *height,
                     uint8_t **palette, uint8_t **indices) {
    MemoryBytes in = {bytes, bytes + size};
    PcxLayout layout;
    const int32_t header = read_header(in, width, height, &layout);
    if (header != PCX_OK) return header;
    // Two bytes of RLE data make at most 63 pixels: a file too short for the
    // declared image is refused before the index image is allocated.
    const int64_t data_bytes = size > pixel_data_offset ? size - pixel_data_offset : 0;
    if (data_bytes < (2 * static_cast<int64_t>(layout.line_pixels) * *height + 62) / 63)
        return PCX_ERR_DATA;

    auto *image = static_cast<uint8_t *>(malloc(static_cast<size_t>(*width) * static_cast<size_t>(*height)));
    *indices = image;
    if (!image) return PCX_ERR_IMAGE_MEMORY;
    in.next = in.end - data_bytes;  // offset 128, or the end of a shorter file
    int32_t result = decode_rows(in, *width, *height, layout.line_pixels, image, *width);
    if (result == PCX_OK && (size < palette_bytes + 1 || bytes[size - palette_bytes - 1] != palette_marker))
        result = PCX_ERR_PALETTE;
    if (result == PCX_OK) {
        *palette = static_cast<uint8_t *>(malloc(palette_bytes));
        if (*palette)
            memcpy(*palette, bytes + size - palette_bytes, palette_bytes);
        else
            result = PCX_ERR_PALETTE_MEMORY;
    }
    if (result != PCX_OK) {
        free(image);
        *indices = nullptr;
    }
    return result;
}

// A regular file of `size` bytes, read whole with one read.
int32_t decode_file(FILE *file, int64_t size, int32_t *width, int32_t *height, uint8_t **palette,
                    uint8_t **indices) {
    auto *bytes = static_cast<uint8_t *>(malloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (!bytes) return PCX_ERR_OPEN;
    // A file that has shrunk since it was measured is as long as what it gives.
    size = static_cast<int64_t>(fread(bytes, 1, static_cast<size_t>(size), file));
    const int32_t result = decode_bytes(bytes, size, width, height, palette, indices);
    free(bytes);
    return result;
}

// A stream from its first byte on. Its palette cannot be reached, so the
// result is never PCX_OK; the rows pass through one line that each reuses.
int32_t decode_stream(FILE *file, int32_t *width, int32_t *height, uint8_t **indices) {
    StreamBytes in = {file};
    PcxLayout layout;
    const int32_t header = read_header(in, width, height, &layout);
    if (header != PCX_OK) return header;
    // Seeking clears the end-of-file state; where the stream cannot seek,
    // decoding goes on from where it stands.
    if (fseek(file, pixel_data_offset, SEEK_SET) != 0 && layout.bound_cut_short) return PCX_ERR_SEEK;

    *indices = nullptr;
    auto *line = static_cast<uint8_t *>(malloc(static_cast<size_t>(*width)));
    if (!line) return PCX_ERR_IMAGE_MEMORY;
    const int32_t result = decode_rows(in, *width, *height, layout.line_pixels, line, 0);
    free(line);
    return result == PCX_OK ? PCX_ERR_PALETTE : result;
}

}  // namespace

int32_t read_pcx(const char *path, int32_t *width, int32_t *height, uint8_t **palette,
                 uint8_t **indices) {
    FILE *file = path ? fopen(path, "rb") : nullptr;
    if (!file) return PCX_ERR_OPEN;
    struct stat info;
    int32_t result;
    if (fstat(fileno(file), &info) == 0 && S_ISREG(info.st_mode)) {
        result = decode_file(file, info.st_size, width, height, palette, indices);
    } else {
        // One thread reads the stream; take its lock once, not per byte.
        flockfile(file);
        result = decode_stream(file, width, height, indices);
        funlockfile(file);
    }
    fclose(file);
    return result;
}
