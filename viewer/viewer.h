// viewer.h - the viewer's state and the toolkit's callbacks.
#ifndef MORVEX_VIEWER_H
#define MORVEX_VIEWER_H

#include <cstdint>  // Required for: int32_t

#include "model.h"
#include "skin.h"

// The one model on show (the skin is `skin`, from skin.h), and the index of
// its frame on screen: only the frame keys move it, never outside the frames.
extern Model model;
extern int32_t current_frame;

// Creates the window and sets the fixed OpenGL state, uploading the skin.
void init_graphics();

// Draws frame current_frame with the skin, then swaps buffers.
void display_callback();

// Registered so that the event loop polls instead of waiting; does nothing.
void idle_callback();

// Steps frames, moves, turns, or quits on Esc, Q and q.
void keyboard_callback(unsigned char key, int x, int y);

void free_model();
void free_skin();

#endif
