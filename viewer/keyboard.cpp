// keyboard.cpp - the keys and the orderly quit.
//
// Keys are characters, matched exactly (both cases of each letter are bound).
// Moves and turns multiply the model-view matrix on the right, so each acts in
// the model's own, already moved and turned coordinates; nothing resets them.
#include <GL/glut.h>  // Required for: glTranslatef(), glRotatef(), glutPostRedisplay()

#include <cstdlib>  // Required for: free(), exit()

#include "viewer.h"

void free_model() {
    if (model.frame_vertices) {
        for (int32_t f = 0; f < model.num_frames; f++) free(model.frame_vertices[f]);
        free(model.frame_vertices);
    }
    if (model.triangles) free(model.triangles);
}

void free_skin() {
    if (skin.pixels) {
        free(skin.pixels);
        skin.pixels = nullptr;
    }
}

void keyboard_callback(unsigned char key, int, int) {
    switch (key) {
    case 27: case 'Q': case 'q':
        free_model();
        free_skin();
        exit(1);
    case 'D': case 'd':
        if (current_frame < model.num_frames - 1) current_frame++;
        break;
    case 'A': case 'a':
        if (current_frame > 0) current_frame--;
        break;
    case '+':                     glTranslatef(1.0f, 0.0f, 0.0f); break;   // away
    case '-':                     glTranslatef(-1.0f, 0.0f, 0.0f); break;  // toward
    case '8': case 'M': case 'm': glTranslatef(0.0f, 0.0f, 1.0f); break;   // up
    case '2': case 'I': case 'i': glTranslatef(0.0f, 0.0f, -1.0f); break;  // down
    case '4': case 'J': case 'j': glTranslatef(0.0f, 1.0f, 0.0f); break;   // left
    case '6': case 'L': case 'l': glTranslatef(0.0f, -1.0f, 0.0f); break;  // right
    case '7': case 'F': case 'f': glRotatef(2.0f, 0.0f, 0.0f, 1.0f); break;
    case '9': case 'H': case 'h': glRotatef(2.0f, 0.0f, 0.0f, -1.0f); break;
    default: break;
    }
    glutPostRedisplay();
}
