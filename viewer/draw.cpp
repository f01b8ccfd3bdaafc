// draw.cpp - drawing the current animation frame.
//
// Every redraw sends the whole frame in immediate mode, one begin/end pair per
// triangle, corners in stored order. Texture coordinates are skin pixels over
// the image's own size (the texture holds the whole image stretched to its
// power-of-two size, so the fractions agree); nothing is flipped.
#include <GL/glut.h>  // Required for: glut*(), gl*()

#include "viewer.h"

Model model;
int32_t current_frame;

namespace {

// Divides in double and rounds once to float: exact for every 16-bit
// coordinate over an image side of at most 65536.
float texture_coordinate(int32_t pixels, int32_t image_size) {
    return static_cast<float>(static_cast<double>(pixels) / static_cast<double>(image_size));
}

}  // namespace

void display_callback() {
    const int32_t frame = current_frame;
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushMatrix();
    // A model without frames has nothing to draw: current_frame then names no frame.
    const Vertex *vertices = frame < model.num_frames ? model.frame_vertices[frame] : nullptr;
    for (int32_t i = 0; vertices && i < model.num_triangles; i++) {
        const Triangle &triangle = model.triangles[i];
        glBegin(GL_TRIANGLES);
        for (int k = 0; k < 3; k++) {
            const Vertex &v = vertices[triangle.vertex_index[k]];
            glTexCoord2f(texture_coordinate(triangle.tex_coords[k][0], skin.image_width),
                         texture_coordinate(triangle.tex_coords[k][1], skin.image_height));
            glNormal3f(v.nx, v.ny, v.nz);
            glVertex3f(v.x, v.y, v.z);
        }
        glEnd();
    }
    glPopMatrix();
    glFlush();
    glutSwapBuffers();
}

void idle_callback() {}
