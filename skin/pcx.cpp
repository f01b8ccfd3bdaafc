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
// Doesn't support: other versions, 1/2/4/24-bit or multi-plane images, palettes
// in the header, sources that cannot seek (the palette is found from the end).
#include "skin.h"

#include <sys/stat.h>  // Required for: fstat(), S_ISREG

#include <cstdio>   // Required for: fopen(), getc_unlocked(), fseek(), fread(), fclose()
#include <cstdlib>  // Required for: malloc(), calloc(), realloc(), free()
#include <cstring>  // Required for: memset()

namespace {

constexpr long pixel_data_offset = 128;
constexpr long palette_bytes = 768;
constexpr int palette_marker = 12;
constexpr int plane_offset = 65;
constexpr int header_end = 68;  // planes and bytes per line are the last fields used

// The bytes a regular file holds after the current position (0 when it stands
// past the end), or -1 for a stream that cannot tell.
int64_t bytes_left_in_file(FILE *file) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    const long position = ftell(file);
    if (position < 0) return -1;
    const int64_t left = static_cast<int64_t>(info.st_size) - position;
    return left > 0 ? left : 0;
}

// Decodes one line of `line_pixels` pixels, keeping the first `width` in
// `out`. Returns false when the data end first.
bool decode_row(FILE *file, int32_t width, int32_t line_pixels, uint8_t *out) {
    int32_t column = 0;
    while (column < line_pixels) {
        const int code = getc_unlocked(file);
        if (code == EOF) return false;
        if ((code & 0xC0) != 0xC0) {
            // One pixel, stored straight: a memset call for a single byte
            // doubled the time of an image made of such bytes.
            if (column < width) *out++ = static_cast<uint8_t>(code);
            column++;
            continue;
        }
        const int value = getc_unlocked(file);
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

// Decodes `height` rows into *image, which holds `capacity` bytes; where that
// is less than the whole image (a stream whose size is unknown), the image is
// doubled as rows arrive, so that a pipe declaring 65,536 x 65,536 pixels costs
// what it sends. Returns PCX_OK, PCX_ERR_DATA or PCX_ERR_IMAGE_MEMORY.
int32_t decode_rows(FILE *file, int32_t width, int32_t height, int32_t line_pixels,
                    uint8_t **image, int64_t capacity) {
    const int64_t image_bytes = static_cast<int64_t>(width) * height;
    for (int32_t row = 0; row < height; row++) {
        const int64_t row_end = static_cast<int64_t>(row + 1) * width;
        if (row_end > capacity) {
            capacity = capacity * 2 > row_end ? capacity * 2 : row_end;
            if (capacity > image_bytes) capacity = image_bytes;
            auto *bigger = static_cast<uint8_t *>(realloc(*image, static_cast<size_t>(capacity)));
            if (!bigger) return PCX_ERR_IMAGE_MEMORY;
            *image = bigger;
        }
        if (!decode_row(file, width, line_pixels, *image + (row_end - width))) return PCX_ERR_DATA;
    }
    return PCX_OK;
}

// The marker 769 bytes before the end, then the palette after it.
int32_t read_palette(FILE *file, uint8_t **palette) {
    if (fseek(file, -(palette_bytes + 1), SEEK_END) != 0 || getc_unlocked(file) != palette_marker)
        return PCX_ERR_PALETTE;
    // calloc'ed: a device that reports a seek it cannot honour still leaves
    // no byte of the palette undefined.
    *palette = static_cast<uint8_t *>(calloc(1, palette_bytes));
    if (!*palette) return PCX_ERR_PALETTE_MEMORY;
    fread(*palette, 3, 256, file);
    return PCX_OK;
}

int32_t decode(FILE *file, int32_t *width, int32_t *height, uint8_t **palette, uint8_t **indices) {
    getc_unlocked(file);  // manufacturer
    // A file that ends before the byte under test fails that test.
    if (getc_unlocked(file) != 5) return PCX_ERR_VERSION;
    if (getc_unlocked(file) != 1) return PCX_ERR_VERSION;
    if (getc_unlocked(file) != 8) return PCX_ERR_DEPTH;

    // A missing size byte enters as EOF (-1): a value whose low byte is missing
    // is -1, one whose high byte alone is missing is its low byte minus 256.
    int32_t bound[4];
    bool bound_cut_short = false;
    for (int32_t &value : bound) {
        const int low = getc_unlocked(file), high = getc_unlocked(file);
        if (low == EOF || high == EOF) bound_cut_short = true;
        value = low | high * 256;
    }
    *width = bound[2] - bound[0] + 1;
    *height = bound[3] - bound[1] + 1;
    if (*width < 1 || *height < 1) return PCX_ERR_SIZE;

    int planes = EOF, line_low = EOF, line_high = EOF;
    for (int offset = 12; offset < header_end; offset++) {
        const int byte = getc_unlocked(file);
        if (offset == plane_offset) planes = byte;
        if (offset == plane_offset + 1) line_low = byte;
        if (offset == plane_offset + 2) line_high = byte;
    }
    // A header too short to hold a plane count is not refused for it: its
    // pixel data are missing anyway.
    if (planes != EOF && planes != 1) return PCX_ERR_DEPTH;
    const int32_t bytes_per_line = line_low == EOF || line_high == EOF ? 0 : line_low | line_high << 8;
    const int32_t line_pixels = bytes_per_line > *width ? bytes_per_line : *width;

    // Seeking clears the end-of-file state; where the stream cannot seek,
    // decoding goes on from where it stands.
    if (fseek(file, pixel_data_offset, SEEK_SET) != 0 && bound_cut_short) return PCX_ERR_SEEK;

    // Two bytes of RLE data make at most 63 pixels: a file too short for the
    // declared image is refused before the index image is allocated.
    const int64_t decoded_pixels = static_cast<int64_t>(line_pixels) * *height;
    const int64_t left = bytes_left_in_file(file);
    if (left >= 0 && left < (2 * decoded_pixels + 62) / 63) return PCX_ERR_DATA;

    const int64_t image_bytes = static_cast<int64_t>(*width) * *height;
    constexpr int64_t first_stream_bytes = 65536;
    const int64_t capacity =
        left >= 0 || image_bytes < first_stream_bytes ? image_bytes : first_stream_bytes;
    uint8_t *image = static_cast<uint8_t *>(malloc(static_cast<size_t>(capacity)));
    *indices = image;
    if (!image) return PCX_ERR_IMAGE_MEMORY;

    int32_t result = decode_rows(file, *width, *height, line_pixels, &image, capacity);
    *indices = image;
    if (result == PCX_OK && feof(file)) result = PCX_ERR_DATA;
    if (result == PCX_OK) result = read_palette(file, palette);
    if (result != PCX_OK) {
        free(image);
        *indices = nullptr;
    }
    return result;
}

}  // namespace

int32_t read_pcx(const char *path, int32_t *width, int32_t *height, uint8_t **palette,
                 uint8_t **indices) {
    FILE *file = path ? fopen(path, "rb") : nullptr;
    if (!file) return PCX_ERR_OPEN;
    // One thread reads the file; take the stream's lock once, not per byte.
    flockfile(file);
    const int32_t result = decode(file, width, height, palette, indices);
    funlockfile(file);
    fclose(file);
    return result;
}
