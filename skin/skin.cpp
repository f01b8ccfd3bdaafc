// skin.cpp - the skin texture.
//
// The decoded image is expanded to RGBA through its palette (A = 255), then
// resampled to power-of-two sides of at most 512 by taking, for each texture
// pixel, the image pixel at its top-left-anchored position: no blending, no
// half-pixel offset. Rows stay in file order: texture row 0 is the file's first.
#include "skin.h"

#include <cstdlib>  // Required for: malloc(), free()
#include <cstring>  // Required for: memcpy()

Skin skin;

namespace {

constexpr int32_t max_texture_size = 512;

uint8_t *expand_to_rgba(const uint8_t *palette, const uint8_t *indices, int64_t pixel_count) {
    auto *rgba = static_cast<uint8_t *>(malloc(static_cast<size_t>(pixel_count * 4)));
    if (!rgba) return nullptr;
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
    for (int64_t p = 0; p < pixel_count; p++) memcpy(rgba + 4 * p, colours[indices[p]], 4);
    return rgba;
}

// Source column j * image / texture: the divisor is a power of two and the
// product stays below 2^25, so integer arithmetic gives the exact integer part.
// Every row takes the same columns, so they are worked out once, not per pixel.
void resample(const uint8_t *rgba, int32_t image_width, int32_t image_height, uint8_t *texture,
              int32_t texture_width, int32_t texture_height) {
    int64_t columns[max_texture_size];
    for (int32_t j = 0; j < texture_width; j++)
        columns[j] = static_cast<int64_t>(j) * image_width / texture_width;
    for (int32_t i = 0; i < texture_height; i++) {
        const int64_t r = static_cast<int64_t>(i) * image_height / texture_height;
        const uint8_t *row = rgba + 4 * r * image_width;
        uint8_t *to = texture + 4 * static_cast<int64_t>(i) * texture_width;
        // The RGBA image's A is already 255: each pixel is copied whole.
        for (int32_t j = 0; j < texture_width; j++, to += 4) memcpy(to, row + 4 * columns[j], 4);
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
    const int32_t width = skin.image_width, height = skin.image_height;
    uint8_t *rgba = expand_to_rgba(palette, indices, static_cast<int64_t>(width) * height);
    free(palette);
    free(indices);
    if (!rgba) return 0;

    const int32_t texture_width = texture_size(width), texture_height = texture_size(height);
    auto *texture = static_cast<uint8_t *>(
        malloc(static_cast<size_t>(texture_width) * static_cast<size_t>(texture_height) * 4));
    if (!texture) {
        free(rgba);
        return 0;
    }
    resample(rgba, width, height, texture, texture_width, texture_height);
    free(rgba);
    skin.texture_width = texture_width;
    skin.texture_height = texture_height;
    *pixels = texture;
    return 1;
}
