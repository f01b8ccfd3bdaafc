// skin_fuzz - libFuzzer target for load_skin, and through it read_pcx.
//
// Each input is loaded as a regular file into the global `skin`; a texture that
// loads is read through to its last byte, so a short array shows under
// AddressSanitizer, then released and `skin` reset, so that anything left over
// shows as a leak. The same bytes through a pipe must always be refused: the
// palette is found from the end of the file, which a pipe cannot reach.
#include <cstdint>
#include <cstdlib>

#include "fuzz_input.h"
#include "skin.h"

namespace {

bool power_of_two_up_to_512(int32_t side) { return side >= 1 && side <= 512 && (side & (side - 1)) == 0; }

// The invariants the viewer relies on; any break stops the run as a finding.
void check(int32_t result, uint8_t *pixels) {
    if (result != 1) {
        if (result != 0 || pixels || skin.texture_width != 0 || skin.texture_height != 0) abort();
        return;
    }
    if (!pixels || skin.image_width < 1 || skin.image_height < 1 ||
        !power_of_two_up_to_512(skin.texture_width) || !power_of_two_up_to_512(skin.texture_height))
        abort();
    // Every alpha byte is read, the texture's last byte among them, so a short
    // texture shows; through a volatile pointer, so that the loads stay.
    const volatile uint8_t *texture = pixels;
    const size_t bytes = 4 * static_cast<size_t>(skin.texture_width) * static_cast<size_t>(skin.texture_height);
    for (size_t b = 3; b < bytes; b += 4)
        if (texture[b] != 255) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    skin = Skin{};
    uint8_t *pixels = nullptr;
    const int32_t result = load_skin(input_file(data, size), &pixels);
    check(result, pixels);
    free(pixels);

    skin = Skin{};
    pixels = nullptr;
    int32_t from_pipe;
    {
        PipeFeed feed(data, size);
        from_pipe = load_skin(feed.path(), &pixels);
    }
    if (from_pipe != 0) abort();
    check(from_pipe, pixels);
    skin = Skin{};
    return 0;
}
