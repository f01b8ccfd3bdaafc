// skin.h - the skin: an 8-bit PCX image turned into a power-of-two RGBA texture.
//
// read_pcx decodes a version 5, run-length encoded, 8-bit PCX file into its
// size, its palette and one palette index per pixel; load_skin turns that into
// the texture the viewer uploads. Neither prints, exits or touches OpenGL.
#ifndef MORVEX_SKIN_H
#define MORVEX_SKIN_H

#include <cstdint>  // Required for: int32_t, uint8_t

struct Skin {
    int32_t image_width;     // the PCX image's size in pixels
    int32_t image_height;
    int32_t texture_width;   // powers of two, at most 512
    int32_t texture_height;
    uint8_t *pixels;         // texture_width x texture_height RGBA pixels, A = 255,
                             // rows in file order
};

// The viewer's one skin. load_skin fills it; it is all zero at program start.
extern Skin skin;

// read_pcx results, listed in the order in which they are tested: the first
// test that fails decides. Two codes are tested at two points each: a plane
// count other than 1 gives PCX_ERR_DEPTH after the size test, and a regular
// file too short for its declared pixels gives PCX_ERR_DATA before the index
// image is allocated, as pixel data that end early do after it.
enum {
    PCX_OK = 0,
    PCX_ERR_OPEN = -1,            // no path, or the file does not open (or no memory to read it)
    PCX_ERR_VERSION = -2,         // version is not 5, or encoding is not 1
    PCX_ERR_DEPTH = -3,           // not 8 bits per pixel (and, after the size, not one plane)
    PCX_ERR_SIZE = -9,            // width or height below 1
    PCX_ERR_SEEK = -4,            // header cut short and the stream cannot seek
    PCX_ERR_IMAGE_MEMORY = -128,  // no memory for the index image
    PCX_ERR_DATA = -5,            // the pixel data end before the image is complete
    PCX_ERR_PALETTE = -6,         // no palette marker 769 bytes before the end, or
                                  // a source that is not a regular file
    PCX_ERR_PALETTE_MEMORY = -7,  // no memory for the palette
};

// Decodes `path` (null counts as a file that does not open). `width` and
// `height` are written as soon as the header's bounds are read, so they hold
// the header's size after every result but -1, -2 and a bit-depth -3. On
// PCX_OK the caller owns `*palette` (768 bytes, RGB per entry) and `*indices`
// (width x height bytes, rows in file order) and releases both with free();
// after any other result nothing is left allocated.
int32_t read_pcx(const char *path, int32_t *width, int32_t *height, uint8_t **palette,
                 uint8_t **indices);

// Loads the skin file into `skin`: the image size through read_pcx, then the
// texture size and, through `pixels`, the texture. Returns 1, or 0 when the file
// cannot be decoded or memory runs out; after 0 the texture fields and *pixels
// are unchanged and nothing is left allocated.
int32_t load_skin(const char *path, uint8_t **pixels);

// The texture side for an image side: the smallest power of two not below it,
// at most 512.
int32_t texture_size(int32_t image_size);

#endif
