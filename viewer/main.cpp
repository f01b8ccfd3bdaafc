// morvex - a viewer for animated MD2 models with a PCX skin.
//
//   morvex [toolkit options] <md2 file> <pcx file>
//
// Loads both files (progress on stderr), opens a 350 x 350 window and draws the
// current animation frame. Keys: 8 2 4 6 move, 7 9 turn, + - zoom, a d step
// frames, Esc or Q quits. Exit status 1 after a usage error, when the toolkit
// cannot start, after a failed load or a quit by key; 0 when the window manager
// closes the window.
#include <GL/glut.h>  // Required for: glutInit(), glut*Func(), glutMainLoop()
#include <fcntl.h>    // Required for: open(), fcntl()

#include <cerrno>   // Required for: errno, EBADF
#include <cstdio>   // Required for: fprintf(), fflush()
#include <cstdlib>  // Required for: exit()

#include "viewer.h"

static const char usage_text[] =
    "\n"
    "Morvex for Linux 1.0\n"
    "\n"
    "Usage: morvex <md2 file> <pcx file>\n"
    "\n"
    "Controls (Use Keypad):\n"
    "Translations: 8, 2, 4, 6\n"
    "Rotations   : 7, 9\n"
    "Zoom        : +, -\n"
    "Frames      : a, d\n"
    "\n";

static void progress(const char *text) {
    fputs(text, stderr);
    fflush(stderr);
}

// Else the X connection may take descriptor 2 and the progress texts go into its stream: a hang.
static void reopen_closed_standard_descriptors() {
    for (int fd = 0; fd <= 2; fd++)
        // open() takes the lowest free descriptor: `fd` itself, the lower ones being open by now.
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

int main(int argc, char **argv) {
    reopen_closed_standard_descriptors();
    // The count as received, toolkit options included, before the toolkit sees it.
    if (argc < 3) {
        fputs(usage_text, stderr);
        exit(1);
    }
    glutInit(&argc, argv);
    // The toolkit has taken its own options out; a missing name opens nothing.
    const char *model_path = argc > 1 ? argv[1] : nullptr;
    const char *skin_path = argc > 2 ? argv[2] : nullptr;

    progress("\nREADING md2 file...");
    const int model_loaded = load_md2(model_path, &model.frame_vertices, &model.triangles,
                                      &model.num_frames, &model.num_vertices, &model.num_triangles);
    fprintf(stderr, ": %d vertices, %d triangles", model.num_vertices, model.num_triangles);
    fflush(stderr);
    if (model_loaded != 1) exit(1);

    progress("\nREADING pcx file...");
    const int skin_loaded = load_skin(skin_path, &skin.pixels);
    fprintf(stderr, ": %d x %d pixels", skin.image_width, skin.image_height);
    fflush(stderr);
    if (skin_loaded != 1) exit(1);

    progress("\nINITIALIZING video...\n");
    init_graphics();
    glutDisplayFunc(display_callback);
    glutIdleFunc(idle_callback);
    glutKeyboardFunc(keyboard_callback);
    glutMainLoop();
    return 1;  // not reached: the event loop never returns
}
