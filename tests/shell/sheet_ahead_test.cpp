// A sheet decoded ahead of its use (a returning start's pet sheet) is taken
// only by a decode of the same source, the URL the pet showed last is kept
// for the next start, and a decode run off the main thread hands its result
// back to the main thread only.

#include "core/files.hpp"
#include "shell/sheet_image.hpp"
#include "shell/shown_sheet.hpp"
#include "support/temp_dir.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace mirevan;

namespace {

// A small opaque PNG of one colour.
std::filesystem::path write_sheet(std::filesystem::path const& path, guint32 rgba)
{
    auto* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 4, 4);
    gdk_pixbuf_fill(pixbuf, rgba);
    EXPECT_TRUE(gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr));
    g_object_unref(pixbuf);
    return path;
}

// The premultiplied ARGB32 pixel at the top left, or 0 without a surface.
uint32_t first_pixel(shell::DecodedSheet const& sheet)
{
    if (!sheet.surface)
        return 0;
    return *reinterpret_cast<uint32_t const*>(cairo_image_surface_get_data(sheet.surface.get()));
}

desktop::SheetSource file_source(std::filesystem::path const& path)
{
    return { desktop::SheetSource::Kind::File, path.string() };
}

}

TEST(SheetDecodedAhead, GoesOnlyToADecodeOfItsOwnSource)
{
    test::TempDir dir;
    auto red = file_source(write_sheet(dir.path() / "red.png", 0xff0000ff));
    auto blue = file_source(write_sheet(dir.path() / "blue.png", 0x0000ffff));

    shell::decode_sheet_ahead(red);
    // Another sheet asked for first is decoded from its own file.
    EXPECT_EQ(first_pixel(shell::decode_sheet(blue)), 0xff0000ffu);
    EXPECT_EQ(first_pixel(shell::decode_sheet(red)), 0xffff0000u);
    // Taken once: a later decode reads the file again.
    std::filesystem::remove(red.path);
    EXPECT_FALSE(shell::decode_sheet(red).surface);

    // Dropped, it is never taken: the decode after shows the file as it is
    // now, not as the dropped decode may have read it.
    write_sheet(dir.path() / "red.png", 0xff0000ff);
    shell::decode_sheet_ahead(red);
    shell::drop_sheet_decoded_ahead();
    write_sheet(dir.path() / "red.png", 0x00ff00ff);
    EXPECT_EQ(first_pixel(shell::decode_sheet(red)), 0xff00ff00u);
}

TEST(ShownSheet, IsKeptForTheNextStart)
{
    test::TempDir dir;
    EXPECT_FALSE(shell::read_shown_sheet(dir.path()));

    std::string const url = "app://localhost/assets/Tiru/spritesheet.webp";
    shell::note_shown_sheet(dir.path(), url);
    // Written off the calling thread.
    auto const file = dir.path() / std::string(shell::shown_sheet_file_name);
    for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(shell::read_shown_sheet(dir.path()), url);
}

// When no loop iterates the main context (the program is leaving and the
// main thread is taking its windows down), the closure still waits for the
// main context's own thread instead of running on the worker.
TEST(RunOffMain, FinishRunsOnlyWhereTheMainContextIsIterated)
{
    std::promise<void> worked;
    std::thread::id finished_on;
    auto alive = std::make_shared<bool>(true);
    shell::run_off_main(
        [&] {
            worked.set_value();
            return std::function<void()>([&] { finished_on = std::this_thread::get_id(); });
        },
        alive, "a test decode");
    worked.get_future().wait();
    // Time for the worker to hand the closure over, with the context free.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(finished_on, std::thread::id());

    for (int i = 0; i < 500 && finished_on == std::thread::id(); ++i) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(finished_on, std::this_thread::get_id());
}
