// window.cpp - the window and the fixed render state.
//
// The eye looks down -z through a frustum that spans -20..20 at the near plane
// (40 units): at the model's origin, 100 units away, the window shows 100 x 100
// model units. The starting model-view matrix puts the model's +x away from the
// viewer, +y to the left and +z up.
#include <GL/glut.h>  // Required for: glut*(), gl*()

#include "viewer.h"

void init_graphics() {
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(350, 350);
    glutInitWindowPosition(20, 20);
    glutCreateWindow("Morvex 1.0 for Linux");

    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glColor3f(1.0f, 1.0f, 1.0f);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-20.0, 20.0, -20.0, 20.0, 40.0, 99999.0);
    // The matrix mode stays GL_MODELVIEW for the rest of the run: the keys and
    // the display callback all act on the model-view matrix.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0.0f, 0.0f, -100.0f);
    glRotatef(-90.0f, 1.0f, 0.0f, 0.0f);
    glRotatef(90.0f, 0.0f, 0.0f, 1.0f);

    glEnable(GL_DEPTH_TEST);
    glCullFace(GL_BACK);
    glEnable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glPolygonMode(GL_FRONT, GL_FILL);

    // Rows of the skin are packed with nothing between them. Every texel has
    // A = 255, so decal shows texel colours unchanged.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexEnvf(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, 4, skin.texture_width, skin.texture_height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, skin.pixels);
}
