// The benchmarks' yardstick: a bare pet of our own. A transparent,
// undecorated, always-on-top GTK window the size of the pet window, holding
// one WebKit view that shows one frame of the bundled sprite sheet and steps
// to the next frame at a fixed rate (once a second by default). With
// --walk it also moves its window along the bottom of the screen 30 times a
// second, turning at the screen's sides, as a walking pet does. It sets up
// the same rendering environment as the program does at start-up, so the
// two are measured on the same footing. Build target mirevan_bench_bare_page;
// run build/tools/mirevan_bench_bare_page [--fps N] [--walk] [--sheet PATH]
// [--views N]. With --views N it shows N - 1 more windows beside it, each
// a related view of the same web process holding a small static page: the
// yardstick for the program with that many web views shown.

#include "platform/rendering_environment.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int window_width = 240;
constexpr int window_height = 256;
// The bundled sheet's grid: 8 columns and 9 rows of 192 x 208 frames.
constexpr int sheet_columns = 8;
constexpr int frame_width = 192;
constexpr int frame_height = 208;
constexpr int walk_steps_per_second = 30;
constexpr double walk_speed = 110.0; // pixels a second, the pet's run speed

struct Walker {
    GtkWidget* window = nullptr;
    double x = 0;
    int y = 0;
    int direction = 1;
    int right_limit = 0;
};

// The page: the sheet as a data URL behind one frame-sized box, and a timer
// that moves the sheet by one column per tick.
std::string page_html(std::string const& sheet_data_url, double fps)
{
    char script[512];
    std::snprintf(script, sizeof script,
        "let column = 0;"
        "const sprite = document.getElementById('sprite');"
        "setInterval(() => {"
        "  column = (column + 1) %% %d;"
        "  sprite.style.backgroundPosition = `${-column * %d}px 0px`;"
        "}, %d);",
        sheet_columns, frame_width, static_cast<int>(1000.0 / fps));
    return "<!doctype html><html><head><style>"
           "html,body{margin:0;background:transparent;overflow:hidden}"
           "#sprite{position:absolute;left:24px;bottom:0;width:" + std::to_string(frame_width) + "px;height:"
        + std::to_string(frame_height) + "px;background-image:url(" + sheet_data_url
        + ");background-repeat:no-repeat;background-position:0 0}"
          "</style></head><body><div id=\"sprite\"></div><script>"
        + script + "</script></body></html>";
}

gboolean walk_step_cb(gpointer data)
{
    auto* walker = static_cast<Walker*>(data);
    walker->x += walker->direction * walk_speed / walk_steps_per_second;
    if (walker->x <= 0 || walker->x >= walker->right_limit) {
        walker->x = walker->x <= 0 ? 0 : walker->right_limit;
        walker->direction = -walker->direction;
    }
    gtk_window_move(GTK_WINDOW(walker->window), static_cast<int>(walker->x), walker->y);
    return G_SOURCE_CONTINUE;
}

void print_usage()
{
    std::fprintf(stderr, "usage: mirevan_bench_bare_page [--fps N] [--walk] [--sheet PATH] [--views N]\n");
}

}

int main(int argc, char** argv)
{
    double fps = 1;
    bool walk = false;
    int views = 1;
    std::string sheet_path = MIREVAN_SOURCE_DIR "/web/public/assets/spritesheet.webp";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fps") == 0 && i + 1 < argc) {
            fps = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--walk") == 0) {
            walk = true;
        } else if (std::strcmp(argv[i], "--views") == 0 && i + 1 < argc) {
            views = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--sheet") == 0 && i + 1 < argc) {
            sheet_path = argv[++i];
        } else {
            print_usage();
            return 2;
        }
    }
    if (!(fps > 0 && fps <= 60)) {
        std::fprintf(stderr, "--fps must be above 0 and at most 60\n");
        return 2;
    }
    if (views < 1 || views > 16) {
        std::fprintf(stderr, "--views must be 1 to 16\n");
        return 2;
    }

    gchar* sheet = nullptr;
    gsize sheet_size = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(sheet_path.c_str(), &sheet, &sheet_size, &error)) {
        std::fprintf(stderr, "cannot read the sprite sheet: %s\n", error->message);
        g_error_free(error);
        return 1;
    }
    gchar* encoded = g_base64_encode(reinterpret_cast<guchar const*>(sheet), sheet_size);
    std::string data_url = std::string("data:image/webp;base64,") + encoded;
    g_free(encoded);
    g_free(sheet);

    mirevan::x11::set_rendering_environment();
    gtk_init(&argc, &argv);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "mirevan-bench-bare-page");
    gtk_window_set_default_size(GTK_WINDOW(window), window_width, window_height);
    gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(window), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_widget_set_app_paintable(window, TRUE);
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
        gtk_widget_set_visual(window, visual);

    // The program's web context keeps little in its memory cache too.
    webkit_web_context_set_cache_model(webkit_web_context_get_default(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    GtkWidget* view = webkit_web_view_new();
    GdkRGBA clear = { 0, 0, 0, 0 };
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page_html(data_url, fps).c_str(), "about:blank");

    GdkRectangle area;
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    gdk_monitor_get_workarea(monitor ? monitor : gdk_display_get_monitor(display, 0), &area);
    Walker walker;
    walker.window = window;
    walker.right_limit = area.x + area.width - window_width;
    walker.x = area.x + (area.width - window_width) / 2;
    walker.y = area.y + area.height - window_height;
    gtk_window_move(GTK_WINDOW(window), static_cast<int>(walker.x), walker.y);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    for (int extra = 1; extra < views; ++extra) {
        GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(other), "mirevan-bench-bare-view");
        gtk_window_set_default_size(GTK_WINDOW(other), 400, 300);
        gtk_window_set_decorated(GTK_WINDOW(other), FALSE);
        gtk_window_set_accept_focus(GTK_WINDOW(other), FALSE);
        GtkWidget* related = webkit_web_view_new_with_related_view(WEBKIT_WEB_VIEW(view));
        gtk_container_add(GTK_CONTAINER(other), related);
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(related), "<!doctype html><body style=\"margin:0;font:14px sans-serif\"><p>Bare view</p></body>", "about:blank");
        gtk_window_move(GTK_WINDOW(other), 20 * extra, 20 * extra);
        gtk_widget_show_all(other);
    }
    if (walk)
        g_timeout_add(1000 / walk_steps_per_second, walk_step_cb, &walker);
    gtk_main();
    return 0;
}
