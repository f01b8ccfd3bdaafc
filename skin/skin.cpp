// skin.cpp - the skin texture.
//
// The decoded image is expanded to RGBA through its palette (A = 255), then
// resampled to power-of-two sides of at most 512 by taking, for each texture
// pixel, the image pixel at its top-left-anchored position: no blending, no
// half-pixel offset. Rows stay in file order: texture row 0 is the file's first.
#include "skin.h"

#include <cstdlib>  // Required for: malloc(), free()

Skin skin;

namespace {

constexpr int32_t max_texture_size = 512;

uint8_t *expand_to_rgba(const uint8_t *palette, const uint8_t *indices, int64_t pixel_count) {
    auto *rgba = static_cast<uint8_t *>(malloc(static_cast<size_t>(pixel_count * 4)));
    if (!rgba) return nullptr;
    for (int64_t p = 0; p < pixel_count; p++) {
        const uint8_t *colour = palette + 3 * indices[p];
        rgba[4 * p + 0] = colour[0];
        rgba[4 * p + 1] = colour[1];
        rgba[4 * p + 2] = colour[2];
        rgba[4 * p + 3] = 255;
    }
    return rgba;
}

// Source column j * image / texture: the divisor is a power of two and the
// product stays below 2^25, so integer arithmetic gives the exact integer part.
void resample(const uint8_t *rgba, int32_t image_width, int32_t image_height, uint8_t *texture,
              int32_t texture_width, int32_t texture_height) {
    for (int32_t i = 0; i < texture_height; i++) {
        const int64_t r = static_cast<int64_t>(i) * image_height / texture_height;
        for (int32_t j = 0; j < texture_width; j++) {
            const int64_t c = static_cast<int64_t>(j) * image_width / texture_width;
            const uint8_t *from = rgba + 4 * (r * image_width + c);
            uint8_t *to = texture + 4 * (static_cast<int64_t>(i) * texture_width + j);
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
            to[3] = 255;
        }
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
