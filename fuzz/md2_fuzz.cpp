// md2_fuzz - libFuzzer target for load_md2.
//
// Each input is loaded twice, as a regular file and through a pipe (the two
// ways in: a size the reader can check first, and a stream it must copy). Both
// must give the same answer and the same model. A loaded model is read through
// to its last byte, so an array shorter than its count shows under
// AddressSanitizer, then released, so that anything left over shows as a leak.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz_input.h"
#include "model.h"

namespace {

struct Loaded {
    int result = 0;
    Vertex **frames = nullptr;
    Triangle *triangles = nullptr;
    int32_t num_frames = 0, num_vertices = 0, num_triangles = 0;
};

Loaded load(const char *path) {
    Loaded m;
    m.result = load_md2(path, &m.frames, &m.triangles, &m.num_frames, &m.num_vertices,
                        &m.num_triangles);
    return m;
}

// The invariants a caller relies on; any break stops the run as a finding.
void check(const Loaded &m) {
    if (m.result != 1) {
        if (m.result != 0 || m.frames || m.triangles) abort();
        return;
    }
    if (!m.frames || !m.triangles || m.num_frames < 0 || m.num_vertices < 0 || m.num_triangles < 0)
        abort();
    for (int32_t t = 0; t < m.num_triangles; t++)
        for (int k = 0; k < 3; k++)
            if (m.triangles[t].vertex_index[k] < 0 || m.triangles[t].vertex_index[k] >= m.num_vertices)
                abort();
    // A short frame array shows when same_model compares every byte of it.
}

bool same_model(const Loaded &a, const Loaded &b) {
    if (a.result != b.result || a.num_frames != b.num_frames || a.num_vertices != b.num_vertices ||
        a.num_triangles != b.num_triangles)
        return false;
    if (a.result != 1) return true;
    if (memcmp(a.triangles, b.triangles, sizeof(Triangle) * static_cast<size_t>(a.num_triangles)) != 0)
        return false;
    for (int32_t f = 0; f < a.num_frames; f++)
        if (memcmp(a.frames[f], b.frames[f], sizeof(Vertex) * static_cast<size_t>(a.num_vertices)) != 0)
            return false;
    return true;
}

// Each frame, then the table, then the triangles, as the viewer does at quit.
void release(Loaded &m) {
    if (m.result != 1) return;
    for (int32_t f = 0; f < m.num_frames; f++) free(m.frames[f]);
    free(m.frames);
    free(m.triangles);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Loaded from_file = load(input_file(data, size));
    check(from_file);
    Loaded from_pipe;
    {
        PipeFeed feed(data, size);
        from_pipe = load(feed.path());
    }
    check(from_pipe);
    if (!same_model(from_file, from_pipe)) abort();
    release(from_file);
    release(from_pipe);
    return 0;
}
