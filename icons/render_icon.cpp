// Renders the SVG artwork to a square PNG at build time: render_icon IN.svg SIZE OUT.png
#include <cstdio>
#include <cstdlib>
#include <gdk-pixbuf/gdk-pixbuf.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: render_icon IN.svg SIZE OUT.png\n");
        return 2;
    }
    const int size = std::atoi(argv[2]);
    GError* error = nullptr;
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(argv[1], size, size, &error);
    if (!pixbuf) {
        std::fprintf(stderr, "render_icon: %s (is librsvg2-common installed?)\n", error->message);
        return 1;
    }
    if (!gdk_pixbuf_save(pixbuf, argv[3], "png", &error, nullptr)) {
        std::fprintf(stderr, "render_icon: %s\n", error->message);
        return 1;
    }
    g_object_unref(pixbuf);
    return 0;
}
