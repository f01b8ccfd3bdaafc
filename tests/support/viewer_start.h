// viewer_start.h - what a start of the viewer writes (its window's title and
// its texts on stderr) and the small files that several tests start it with.
#ifndef MORVEX_VIEWER_START_H
#define MORVEX_VIEWER_START_H

#include <string>

#include "fixtures.h"

extern const char window_title[];

// "\nINITIALIZING video...\n", the last text of a good start.
extern const char video_text[];

// A READING text and the summary after its load: "\nREADING md2 file...:
// V vertices, T triangles" and "\nREADING pcx file...: W x H pixels".
std::string model_text(int vertices, int triangles);
std::string skin_text(int width, int height);

// The sample box: 24 vertices, 12 triangles, a 96 x 64 skin.
std::string sample_model_text();
std::string sample_skin_text();
// Everything a good start with the sample writes.
std::string sample_start_text();

// A model that loads: 3 vertices, 1 triangle, 3 texture coordinates, `frames`
// frames, all alike.
Md2Desc small_model(int frames = 1);

// Entry k of 256 is grey k / 3.
std::array<uint8_t, 768> grey_palette();

// A skin that loads: 4 x 2 pixels of indices 1 to 8, grey palette.
PcxDesc small_skin();

#endif
