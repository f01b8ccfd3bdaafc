// skin.cpp - the skin texture.
//
// Each texture pixel takes the image pixel at its top-left-anchored position
// (no blending, no half-pixel offset) and becomes that pixel's palette colour
// with A = 255. The texture is made straight from the index image: the image
// is never expanded to RGBA as a whole, which for a large skin would cost four
// times its index image only to sample at most 512 x 512 pixels of it. Rows
// stay in file order: texture row 0 is the file's first.
#include "skin.h"

#include <cstdlib>  // Required for: malloc(), free()
#include <cstring>  // Required for: memcpy()

Skin skin;

namespace {

constexpr int32_t max_texture_size = 512;

// Source column j * image / texture: the divisor is a power of two and the
// product stays below 2^25, so integer arithmetic gives the exact integer part.
// Every row takes the same columns, so they are worked out once, not per pixel.
void resample(const uint8_t *palette, const uint8_t *indices, int32_t image_width,
              int32_t image_height, uint8_t *texture, int32_t texture_width, int32_t texture_height) {
    // Each palette entry as the four bytes it becomes, so that a pixel is one
    // 4-byte copy, not four byte stores that the compiler must keep in order
    // (a byte store may alias the palette and the indices).
    uint8_t colours[256][4];
    for (int k = 0; k < 256; k++) {
        colours[k][0] = palette[3 * k + 0];
        colours[k][1] = palette[3 * k + 1];
        colours[k][2] = palette[3 * k + 2];
        colours[k][3] = 255;
    }
    int64_t columns[max_texture_size];
    for (int32_t j = 0; j < texture_width; j++)
        columns[j] = static_cast<int64_t>(j) * image_width / texture_width;
    for (int32_t i = 0; i < texture_height; i++) {
        const int64_t r = static_cast<int64_t>(i) * image_height / texture_height;
        const uint8_t *row = indices + r * image_width;
        uint8_t *to = texture + 4 * static_cast<int64_t>(i) * texture_width;
        for (int32_t j = 0; j < texture_width; j++, to += 4) memcpy(to, colours[row[columns[j]]], 4);
    }
}

}  // namespace

int32_t texture_size(int32_t image_size) {
    if (image_size > max_texture_size / 2) return max_texture_size;
    int32_t size = 1;
    while (size < image_size) size *= 2;
    return size;
}

int32_t load_skin(const char *path, uint8_t **pixels) {
    uint8_t *palette = nullptr, *indices = nullptr;
    if (read_pcx(path, &skin.image_width, &skin.image_height, &palette, &indices) != PCX_OK)
        return 0;
    const int32_t texture_width = texture_size(skin.image_width);
    const int32_t texture_height = texture_size(skin.image_height);
    auto *texture = static_cast<uint8_t *>(
        malloc(static_cast<size_t>(texture_width) * static_cast<size_t>(texture_height) * 4));
    if (texture)
        resample(palette, indices, skin.image_width, skin.image_height, texture, texture_width,
                 texture_height);
    free(palette);
    free(indices);
    if (!texture) return 0;
    skin.texture_width = texture_width;
    skin.texture_height = texture_height;
    *pixels = texture;
    return 1;
}
