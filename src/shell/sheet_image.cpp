/*
 * Turns sprite sheets into premultiplied cairo surfaces and runs such work on short-lived threads.
 * decode_sheet first looks for a result that decode_sheet_ahead started for the same source, and
 * otherwise reads and decodes on the calling thread; both decoders end in the same premultiplying
 * copy. The one-entry slot behind decoded_ahead_mutex is the state these calls share. run_off_main
 * does not touch it: it takes any work and brings the closure that work returns to the main
 * thread.
 */
#include "shell/sheet_image.hpp"

#include "shell/callback_guard.hpp"
#include "shell/gobject_ptr.hpp"
#include "shell/main_context.hpp"
#include "shell/schemes.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>
#include <webp/decode.h>

#include <cstring>
#include <future>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace mirevan::shell {

namespace {

// cairo blends premultiplied colour, so each channel is scaled by its alpha, with 127 added to
// round to nearest: 200 at alpha 128 gives (25600 + 127) / 255 = 100. The result cannot exceed the
// alpha, as cairo requires. The B, G, R, A byte order matches ARGB32 on a little-endian machine.
SurfacePtr surface_from_straight_bgra(uint8_t const* pixels, int width, int height, int source_stride)
{
    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // cairo reports a failed creation through the surface's status, not with a null pointer.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        return nullptr;
    auto* data = cairo_image_surface_get_data(surface.get());
    int const stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y) {
        auto const* from = pixels + std::size_t(y) * source_stride;
        auto* to = data + std::size_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            unsigned const a = from[x * 4 + 3];
            to[x * 4 + 0] = uint8_t((from[x * 4 + 0] * a + 127) / 255);
            to[x * 4 + 1] = uint8_t((from[x * 4 + 1] * a + 127) / 255);
            to[x * 4 + 2] = uint8_t((from[x * 4 + 2] * a + 127) / 255);
            to[x * 4 + 3] = uint8_t(a);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

DecodedSheet decode_webp(uint8_t const* bytes, std::size_t size)
{
    int width = 0, height = 0;
    uint8_t* pixels = WebPDecodeBGRA(bytes, size, &width, &height);
    if (!pixels)
        return { nullptr, "the sheet is not a readable WebP image" };
    auto surface = surface_from_straight_bgra(pixels, width, height, width * 4);
    WebPFree(pixels);
    if (!surface)
        return { nullptr, "the sheet is too large" };
    return { std::move(surface), {} };
}

DecodedSheet decode_other(uint8_t const* bytes, std::size_t size)
{
    auto const owned_loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
    auto* loader = owned_loader.get();
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader, bytes, size, &error) && gdk_pixbuf_loader_close(loader, &error);
    DecodedSheet out;
    if (!ok) {
        out.error = error ? error->message : "the sheet is not a readable image";
        if (error)
            g_error_free(error);
        return out;
    }
    auto* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    int const width = gdk_pixbuf_get_width(pixbuf);
    int const height = gdk_pixbuf_get_height(pixbuf);
    int const channels = gdk_pixbuf_get_n_channels(pixbuf);
    int const stride = gdk_pixbuf_get_rowstride(pixbuf);
    auto const* data = gdk_pixbuf_read_pixels(pixbuf);
    std::vector<uint8_t> bgra(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Pixbuf rows may be padded, so the offset uses the stride and the channel count: with
            // 3 channels, pixel 2 of a row starts at byte 6. A pixel without alpha becomes opaque.
            auto const* p = data + std::size_t(y) * stride + std::size_t(x) * channels;
            auto* q = bgra.data() + (std::size_t(y) * width + x) * 4;
            q[0] = p[2];
            q[1] = p[1];
            q[2] = p[0];
            q[3] = channels == 4 ? p[3] : 255;
        }
    }
    out.surface = surface_from_straight_bgra(bgra.data(), width, height, width * 4);
    if (!out.surface)
        out.error = "the sheet is too large";
    return out;
}

// Reads the sheet's bytes and decodes them.
DecodedSheet decode_now(desktop::SheetSource const& source)
{
    GBytes* bytes = nullptr;
    if (source.kind == desktop::SheetSource::Kind::PageResource) {
        bytes = lookup_page_resource(source.path);
    } else {
        auto const file = GObjectPtr<GFile>::adopt(g_file_new_for_path(source.path.c_str()));
        bytes = g_file_load_bytes(file.get(), nullptr, nullptr, nullptr);
    }
    if (!bytes)
        return { nullptr, "the sheet could not be read" };
    gsize size = 0;
    auto const* data = static_cast<uint8_t const*>(g_bytes_get_data(bytes, &size));
    // The size test comes first so that both compares stay inside the data: "WEBP" sits at bytes 8
    // to 11. The content decides the decoder; the file's name plays no part.
    bool const webp = size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
    auto decoded = webp ? decode_webp(data, size) : decode_other(data, size);
    g_bytes_unref(bytes);
    return decoded;
}

// The sheet decode_sheet_ahead started, until a decode takes it.
struct DecodedAhead {
    desktop::SheetSource source;
    std::shared_future<std::shared_ptr<DecodedSheet>> result;
};
std::mutex decoded_ahead_mutex;
std::optional<DecodedAhead> decoded_ahead;

// Empties the slot as it hands over the result, so each decode made ahead has one taker and a
// later decode of the same source starts afresh. A result for another source stays in place.
std::optional<std::shared_future<std::shared_ptr<DecodedSheet>>> take_decoded_ahead(desktop::SheetSource const& source)
{
    std::lock_guard lock(decoded_ahead_mutex);
    if (!decoded_ahead || decoded_ahead->source.kind != source.kind || decoded_ahead->source.path != source.path)
        return std::nullopt;
    auto result = std::move(decoded_ahead->result);
    decoded_ahead.reset();
    return result;
}

}

DecodedSheet decode_sheet(desktop::SheetSource const& source)
{
    // The wait happens here, after the mutex is released, so it does not block other users of the
    // slot. With a single taker, the sheet can be moved out of the shared result.
    if (auto ahead = take_decoded_ahead(source))
        return std::move(*ahead->get());
    return decode_now(source);
}

void decode_sheet_ahead(desktop::SheetSource source)
{
    std::promise<std::shared_ptr<DecodedSheet>> promise;
    {
        std::lock_guard lock(decoded_ahead_mutex);
        // Stored before the thread starts, so a decode_sheet that follows at once finds it and
        // waits.
        decoded_ahead = DecodedAhead { source, promise.get_future().share() };
    }
    std::thread([source = std::move(source), promise = std::move(promise)]() mutable {
        // Made outside the guard: if the decode throws, a waiting decode_sheet still gets a sheet,
        // with no surface and no error text, not a null pointer.
        auto decoded = std::make_shared<DecodedSheet>();
        guarded("decoding a sprite sheet ahead", [&] { *decoded = decode_now(source); });
        promise.set_value(std::move(decoded));
        // As in run_off_main: the decode's buffers go back from this
        // thread's malloc arena.
        malloc_trim(0);
    }).detach();
}

void drop_sheet_decoded_ahead()
{
    // A decode still running ends on its own, and its result with it.
    std::lock_guard lock(decoded_ahead_mutex);
    decoded_ahead.reset();
}

// The work runs even if alive has expired; the flag is read on the main thread, just before the
// closure. The what pointer is not copied as text, so it must outlast both steps, as a string
// literal does.
void run_off_main(std::function<std::function<void()>()> work, std::weak_ptr<bool> alive, char const* what)
{
    std::thread([work = std::move(work), alive = std::move(alive), what]() mutable {
        std::function<void()> finish;
        guarded(what, [&] { finish = work(); });
        // A decode's buffers were freed in this thread's own malloc arena,
        // which glibc otherwise keeps for the process's lifetime (tens of MB
        // for a few sheets): give the free pages back.
        malloc_trim(0);
        post_to_main_context(what, [finish = std::move(finish), alive = std::move(alive)]() mutable {
            auto live = alive.lock();
            if (live && *live && finish)
                finish();
            // What the finish let go of (a whole sheet once its cells are
            // cut) goes back too.
            finish = nullptr;
            malloc_trim(0);
        });
    }).detach();
}

}
