// The auxiliary-window manager driven through a fake shell: windows that
// record what is asked of them, a fake backend with monitors, a pointer, a
// task queue and a clock that only moves when the code sleeps.

#include "core/asset_scope.hpp"
#include "ipc/command_table.hpp"
#include "ipc/router.hpp"
#include "support/fake_app.hpp"
#include "support/headless.hpp"
#include "support/temp_dir.hpp"
#include "surface_windows/actions.hpp"
#include "surface_windows/backend.hpp"
#include "surface_windows/commands.hpp"
#include "surface_windows/manager.hpp"
#include "surface_windows/placement.hpp"
#include "surface_windows/screen_osd.hpp"
#include "surface_windows/show.hpp"
#include "surface_windows/specs.hpp"
#include "surface_windows/windows.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

namespace mirevan::surface_windows {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

using test::FakeApp;
using test::SentEvent;

// Stands in for the shell in three ways. Window steps are written to the app's log, in one
// sequence with what the fake windows write themselves. Tasks, timers, page loads and late release
// answers are queued until the test runs them. Time is a plain value that sleep_for moves. It
// keeps a reference to the app, which must outlive it.
class FakeBackend final : public SurfaceWindowBackend {
public:
    explicit FakeBackend(FakeApp& app)
        : m_app(app)
    {
    }

    Result<ShellWindow*> create_window(AppHandle&, SurfaceWindowSpec const& spec) override
    {
        m_app.log.push_back("create " + std::string(spec.label));
        // Both sets give the same error, but a label in refuse_to_create still counts as having a
        // page in provides_page. That makes its failure one to warn about, while a page that is
        // not built is passed over quietly.
        if (refuse_to_create.count(std::string(spec.label)) || pages_not_built.count(std::string(spec.label)))
            return make_error("cannot build " + std::string(spec.label));
        auto& window = m_app.add_window(std::string(spec.label));
        // A new window starts hidden, so a test that finds it visible knows that the code under
        // test asked for it.
        window.visible = false;
        window.frame = { 0, 0, spec.width, spec.height };
        if (pages_load_slowly)
            loading.insert(std::string(spec.label));
        return static_cast<ShellWindow*>(&window);
    }
    bool page_loading(ShellWindow& window) override { return loading.count(window.label()) > 0; }
    void when_page_loaded(ShellWindow& window, std::function<void()> then) override
    {
        // With the page loaded, the callback runs before this call returns. Tests that leave
        // pages_load_slowly off therefore see a whole show finish within one call.
        if (!page_loading(window)) {
            then();
            return;
        }
        load_waits.emplace_back(window.label(), std::move(then));
    }
    // The page of the labelled window finishes loading.
    void finish_loading(std::string const& label)
    {
        // Removed before the callbacks run, so that one which asks page_loading again gets false.
        loading.erase(label);
        // The list is moved away first, because a callback may register a new wait while the loop
        // runs. Waits for other windows are put back in their old order.
        auto waits = std::move(load_waits);
        load_waits.clear();
        for (auto& [waiting, then] : waits) {
            if (waiting == label)
                then();
            else
                load_waits.emplace_back(waiting, std::move(then));
        }
    }
    Result<void> set_always_on_top(ShellWindow& window, bool value) override { return flag(window, "on_top", value); }
    Result<void> set_skip_taskbar(ShellWindow& window, bool value) override { return flag(window, "skip_taskbar", value); }
    Result<void> set_decorations(ShellWindow& window, bool value) override { return flag(window, "decorations", value); }
    Result<void> focus(ShellWindow& window) override
    {
        m_app.log.push_back(window.label() + " focus");
        return {};
    }
    Result<void> close(AppHandle&, ShellWindow& window) override
    {
        m_app.log.push_back(window.label() + " close");
        // The window leaves the app's table, but no Destroyed event follows; tests that need one
        // send it themselves.
        m_app.windows.erase(window.label());
        return {};
    }
    bool provides_page(SurfaceWindowSpec const& spec) const override { return !pages_not_built.count(std::string(spec.label)); }
    Result<void> show_markers(AppHandle&, MarkerOverlayShow const& show) override
    {
        m_app.log.push_back("show markers");
        markers_shown.push_back(show);
        return {};
    }
    Result<void> hide_markers(AppHandle&) override
    {
        m_app.log.push_back("hide markers");
        return {};
    }
    std::optional<PhysicalPoint> cursor_position(AppHandle&) override { return cursor; }
    std::optional<std::vector<Monitor>> monitors(AppHandle&) override { return monitor_list; }
    // Nothing runs here: a spawned task waits until the test calls run_tasks, so a test can look
    // at the state in between.
    void spawn(AppHandle&, std::function<void()> task) override { tasks.push_back(std::move(task)); }
    void run_later(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        delayed.emplace_back(delay, std::move(task));
    }
    void when_release_allowed(ShellWindow& window, std::function<void(bool)> then) override
    {
        // The answer is fixed when the page is asked. Changing pages_keeping afterwards does not
        // alter an answer that still waits in release_answers.
        bool allowed = !pages_keeping.count(window.label());
        if (answer_release_later)
            release_answers.push_back([then = std::move(then), allowed] { then(allowed); });
        else
            then(allowed);
    }
    // The pages asked so far answer.
    void answer_releases()
    {
        // Moved out before the loop, so a question put by one of the answers waits for the next
        // call.
        auto answers = std::move(release_answers);
        release_answers.clear();
        for (auto& answer : answers)
            answer();
    }
    // Runs the delayed tasks queued so far, as their timers would.
    void run_delayed()
    {
        // A task that queues a follow-up adds to the emptied list, and the follow-up stays there
        // for the test to count. The delays are not waited for and the clock does not move.
        auto due = std::move(delayed);
        delayed.clear();
        for (auto& [delay, task] : due)
            task();
    }
    std::chrono::steady_clock::time_point now() override { return clock; }
    void sleep_for(std::chrono::milliseconds duration) override
    {
        ++sleeps;
        // The clock moves before the hook runs, so the hook sees the time at which the sleeper
        // wakes. Tests use the hook to let a page load or report while the code under test is
        // blocked in its wait.
        clock += duration;
        if (on_sleep)
            on_sleep();
    }

    void run_tasks()
    {
        // Runs until the queue is empty, tasks added on the way included. Each task is taken out
        // before it runs, so it can add to the queue itself.
        while (!tasks.empty()) {
            auto task = std::move(tasks.front());
            tasks.pop_front();
            task();
        }
    }
    std::chrono::milliseconds elapsed() const
    {
        // The clock starts at the epoch of steady_clock, so its distance from there is the time
        // slept. Setting the clock back to {} restarts the count.
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock - std::chrono::steady_clock::time_point {});
    }

    // Labels whose windows cannot be built until the test clears the set.
    std::set<std::string> refuse_to_create;
    std::vector<MarkerOverlayShow> markers_shown;
    // Windows built from now on load their page until finish_loading.
    bool pages_load_slowly { false };
    // Labels of windows whose page is still loading. Tests can also add one by hand.
    std::set<std::string> loading;
    std::vector<std::pair<std::string, std::function<void()>>> load_waits;
    // Surfaces whose page this build does not hold.
    std::set<std::string> pages_not_built;
    // Pages that answer that they have work under way when asked to go.
    std::set<std::string> pages_keeping;
    // The pages' answers wait for answer_releases.
    bool answer_release_later { false };
    std::vector<std::function<void()>> release_answers;
    // Empty when the pointer's place cannot be read.
    std::optional<PhysicalPoint> cursor;
    // Empty when the monitors cannot be read, which the placement code takes as a different case
    // from a list with no monitor in it.
    std::optional<std::vector<Monitor>> monitor_list;
    std::deque<std::function<void()>> tasks;
    // Each entry keeps its requested delay, so a test can check it without waiting.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> delayed;
    std::chrono::steady_clock::time_point clock {};
    int sleeps { 0 };
    // Called after each sleep, once the clock has moved.
    std::function<void()> on_sleep;

private:
    Result<void> flag(ShellWindow& window, char const* name, bool value)
    {
        m_app.log.push_back(window.label() + " " + name + (value ? " on" : " off"));
        return {};
    }

    FakeApp& m_app;
};

// A 2880 × 1800 monitor at scale 2 whose work area starts below a 50-pixel
// bar: logically 1440 × 875 at (0, 25).
Monitor retina_monitor()
{
    return { { 0, 0, 2880, 1800 }, { 0, 50, 2880, 1750 }, 2, true };
}

// A fake app holding the real manager and the fake backend as services, one monitor at scale 2,
// the pointer at physical (100, 100) and a visible main window, the pet. Each test gets a new one.
// The aliases further down only give the suites their names.
struct Fixture : testing::Test {
    Fixture()
    {
        app.services().set<surface_windows::SharedSurfaceWindowManager>(new_shared_surface_window_manager());
        app.services().set<surface_windows::SurfaceWindowBackend>(backend);
        backend->monitor_list = std::vector<Monitor> { retina_monitor() };
        backend->cursor = PhysicalPoint { 100, 100 };
        app.add_window("main").visible = true;
    }

    // Copies the entry out, so nothing points into the manager after the read ends. A label
    // without an entry fails the test but gives a default state, so the remaining checks still
    // run.
    SurfaceWindowState state(std::string_view label)
    {
        auto found = with_manager_read(app, [&](SurfaceWindowManager const& manager) {
            auto const* entry = manager.find(label);
            return entry ? std::optional<SurfaceWindowState>(*entry) : std::nullopt;
        });
        EXPECT_TRUE(found.ok());
        EXPECT_TRUE(found->has_value()) << "no state for " << label;
        return found->value_or(SurfaceWindowState {});
    }

    // Builds every surface's window hidden, as their first uses would.
    void build_every_surface()
    {
        // Preparing returns nothing to check: a window that cannot be built becomes a warning on
        // stderr and the loop goes on.
        for (auto const& spec : surface_window_specs)
            prepare_surface_window_now(app, spec.label);
    }

    // Tells a surface the manager has no entry for from one whose entry has its flags off; state()
    // would fail the test for the first.
    bool has_state(std::string_view label)
    {
        return *with_manager_read(app, [&](SurfaceWindowManager const& manager) { return manager.find(label) != nullptr; });
    }

    // The log lines of one window since the log was last cleared.
    std::vector<std::string> window_log(std::string const& label)
    {
        std::vector<std::string> lines;
        for (auto const& line : app.log) {
            // Fake windows write "label.step" and the backend writes "label step"; both lose their
            // prefix here. A line that names the label between two spaces, such as "emit_to
            // mirevan-help pal-guide-reset", stays whole. "create mirevan-help" ends with the
            // label and is left out, so tests look for it in app.log.
            if (line.rfind(label + ".", 0) == 0 || line.rfind(label + " ", 0) == 0)
                lines.push_back(line.substr(label.size() + 1));
            else if (line.find(" " + label + " ") != std::string::npos || line.rfind("emit ", 0) == 0)
                lines.push_back(line);
        }
        return lines;
    }

    // Runs the command through the router, as a page's call does, and waits
    // for its answer.
    ipc::CommandResult call(std::string const& command, Json args = Json::object())
    {
        ipc::CommandRequest request;
        request.name = command;
        // Arguments travel as JSON text, so the parsing and its error messages are part of what is
        // tested.
        request.args_json = args.dump();
        request.window_label = "main";
        std::promise<ipc::CommandResult> answer;
        auto answered = answer.get_future();
        // The responder holds a reference to the local promise. That works because the function
        // does not return before get() has the answer.
        router.dispatch(std::move(request), ipc::Responder([&answer](ipc::CommandResult result) { answer.set_value(std::move(result)); }));
        return answered.get();
    }

    // The order of the members matters: the backend is built from the app, and the router from the
    // table, the app and the runtime. Destruction runs the other way, so the router goes before
    // what it refers to.
    FakeApp app;
    std::shared_ptr<FakeBackend> backend { std::make_shared<FakeBackend>(app) };
    ipc::CommandTable table = [] {
        ipc::CommandTable commands;
        register_surface_commands(commands);
        return commands;
    }();
    ipc::AsyncRuntime runtime { 1 };
    ipc::Router router { table, app, runtime };
};

TEST(SurfaceSpecs, the_table_lists_the_surfaces_with_a_page_in_the_order_the_pet_commands_use)
{
    std::vector<std::string_view> labels;
    for (auto const& spec : surface_window_specs)
        labels.push_back(spec.label);
    // The marker overlay has no page: the shell draws it.
    std::vector<std::string_view> with_page;
    // The full list of labels also holds "screen-osd", which has no entry among the specs. Without
    // it, both lists must agree in content and order.
    for (auto label : surface_window_labels) {
        if (label != "screen-osd")
            with_page.push_back(label);
    }
    EXPECT_THAT(labels, testing::ElementsAreArray(with_page));

    auto const& play = surface_window_spec("play-menu");
    // The owner is the window that is told when the surface appears or goes; here the pet hears
    // about the play menu.
    ASSERT_TRUE(play.owner);
    EXPECT_EQ(play.owner->window, "main");
    EXPECT_EQ(play.owner->visibility_event, "pal-play-game-menu-visibility");
    auto const& chat = surface_window_spec("murro-chat");
    ASSERT_TRUE(chat.anchor);
    // A negative offset points up, so the chat keeps a gap of 18 points above the pet.
    EXPECT_EQ(chat.anchor->offset_y, -18);
    for (auto const& spec : surface_window_specs) {
        // Comparing with the label checks both directions: the chat must be resizable, and every
        // other surface must not be.
        EXPECT_EQ(spec.resizable, spec.label == "murro-chat") << spec.label;
        EXPECT_TRUE(spec.accept_first_mouse) << spec.label;
        EXPECT_EQ(spec.owner.has_value(), spec.label == "play-menu") << spec.label;
        EXPECT_EQ(spec.anchor.has_value(), spec.label == "murro-chat") << spec.label;
        EXPECT_TRUE(spec.frameless && spec.transparent && spec.always_on_top && spec.skip_taskbar);
        EXPECT_FALSE(spec.shadow || spec.close_on_hide);
        // Every hidden surface hands its page back after a while.
        EXPECT_TRUE(spec.release_when_hidden) << spec.label;
    }
}

using SurfacePreparation = Fixture;

// Building must not look like showing. The window's log holds a single step, with no show and no
// focus, and the entry is ensured but not ready, because readiness comes from the page's own
// report.
TEST_F(SurfacePreparation, builds_each_surface_hidden_not_ready_and_configured_as_a_menu_panel)
{
    build_every_surface();
    for (auto const& spec : surface_window_specs) {
        ASSERT_TRUE(app.windows.count(std::string(spec.label))) << spec.label;
        EXPECT_FALSE(app.at(spec.label).visible);
        auto entry = state(spec.label);
        EXPECT_TRUE(entry.ensured);
        EXPECT_FALSE(entry.visible);
        EXPECT_FALSE(entry.ready);
        EXPECT_THAT(window_log(std::string(spec.label)), ElementsAre("configure_menu_panel")) << spec.label;
    }
    // The owner is recorded at build time, before any show needs it.
    EXPECT_TRUE(state("play-menu").owner.has_value());
}

// A build may lack a page on purpose, so nothing is printed and no window appears, unlike the next
// test, where building fails and is reported.
TEST_F(SurfacePreparation, a_surface_whose_page_is_not_built_is_left_out_quietly)
{
    backend->pages_not_built.insert("murro-chat");
    testing::internal::CaptureStderr();
    build_every_surface();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(app.windows.count("murro-chat"));
    EXPECT_EQ(app.windows.size(), 6u); // the pet and five surfaces
}

// A failed build must leave nothing behind. With neither a window nor an entry, the next show
// starts from the beginning and succeeds once the cause is gone.
TEST_F(SurfacePreparation, a_surface_that_cannot_be_built_warns_and_is_built_by_its_next_use)
{
    backend->refuse_to_create.insert("mirevan-help");
    testing::internal::CaptureStderr();
    prepare_surface_window_now(app, "mirevan-help");
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "warning: failed to prepare mirevan-help surface window: cannot build mirevan-help\n");
    EXPECT_FALSE(app.windows.count("mirevan-help"));
    EXPECT_FALSE(has_state("mirevan-help"));

    backend->refuse_to_create.clear();
    ASSERT_TRUE(surface_windows::show_help_window(app).ok());
    EXPECT_TRUE(app.at("mirevan-help").visible);
    // Visible and ready are separate: the window is on screen although its page has not reported
    // yet.
    EXPECT_FALSE(state("mirevan-help").ready);
}

// A ready report can come before the manager knows the window. Ensuring the window must then add
// to the entry and not replace it, or the report would be lost and later events would wait in
// vain.
TEST_F(SurfacePreparation, a_window_that_exists_is_not_reconfigured_and_keeps_an_early_ready_report)
{
    // The page reports ready between the window's creation and its
    // bookkeeping.
    app.add_window("pal-menu").visible = false;
    ASSERT_TRUE(mark_surface_ready(app, "pal-menu").ok());
    auto handle = ensure_surface_window(app, surface_window_spec("pal-menu"));
    ASSERT_TRUE(handle.ok());
    // The handle tells whether this call built the window. An existing one is not configured
    // again, which is why its log stays empty below.
    EXPECT_FALSE(handle->created);
    EXPECT_TRUE(state("pal-menu").ready);

    build_every_surface();
    EXPECT_THAT(window_log("pal-menu"), testing::IsEmpty());
    EXPECT_TRUE(state("pal-menu").ready);
}

using SurfaceFirstUse = Fixture;

// Showing a window whose page is still loading answers at once and leaves the rest to a callback.
// Until the load ends, neither the window nor the manager's entry counts as visible.
TEST_F(SurfaceFirstUse, a_window_built_by_its_show_appears_and_takes_the_keyboard_once_its_page_has_loaded)
{
    backend->pages_load_slowly = true;
    ASSERT_TRUE(surface_windows::show_about_window(app).ok());
    auto& about = app.at("mirevan-about");
    EXPECT_FALSE(about.visible);
    EXPECT_FALSE(state("mirevan-about").visible);
    EXPECT_THAT(window_log("mirevan-about"), testing::Not(testing::Contains("focus_for_keyboard")));

    backend->finish_loading("mirevan-about");
    EXPECT_TRUE(about.visible);
    EXPECT_TRUE(state("mirevan-about").visible);
    auto lines = window_log("mirevan-about");
    auto shown = std::find(lines.begin(), lines.end(), "show");
    ASSERT_NE(shown, lines.end());
    // Compared from "show" onwards, since the placement steps before it are checked elsewhere.
    // Focus follows the show.
    EXPECT_THAT(std::vector<std::string>(shown, lines.end()), ElementsAre("show", "focus_for_keyboard", "focus"));
}

// A delayed show must check that it is still wanted when the load ends. A hide cancels it, and of
// two waiting shows just one may act.
TEST_F(SurfaceFirstUse, a_hide_or_a_second_show_before_the_load_ends_wins)
{
    backend->pages_load_slowly = true;
    ASSERT_TRUE(call("show_play_game_menu").ok());
    ASSERT_TRUE(call("hide_play_game_menu").ok());
    backend->finish_loading("play-menu");
    EXPECT_FALSE(app.at("play-menu").visible);
    // The owner heard the hide only, never a show.
    for (auto const& sent : app.events_named(play_menu_visibility_event))
        EXPECT_EQ(sent.payload, Json(false));

    // Marks the page as loading before its window exists, so both shows below have to wait.
    backend->loading.insert("mirevan-help");
    app.log.clear();
    ASSERT_TRUE(surface_windows::show_help_window(app).ok());
    ASSERT_TRUE(surface_windows::show_help_window(app).ok());
    backend->finish_loading("mirevan-help");
    EXPECT_TRUE(app.at("mirevan-help").visible);
    // Both shows left a callback, but the window is shown once.
    EXPECT_EQ(std::count(app.log.begin(), app.log.end(), "mirevan-help.show"), 1);
}

// The wait has two parts: first the load, which the ready limit does not cover, then at most 1.5 s
// for the report. Here the load alone takes twice that limit and the event still goes out.
TEST_F(SurfaceFirstUse, an_event_for_a_page_not_built_yet_builds_it_and_waits_for_its_load_beyond_the_ready_limit)
{
    backend->pages_load_slowly = true;
    // The page takes 3 s to load, then reports ready 100 ms later.
    backend->on_sleep = [&] {
        // The hook compares exact times, so the sleeps must land on 3000 and 3100 ms. With a step
        // that jumped over them the page would not report and the event would fail.
        if (backend->elapsed() == std::chrono::milliseconds(3000))
            backend->finish_loading("mirevan-about");
        if (backend->elapsed() == std::chrono::milliseconds(3100))
            (void)mark_surface_ready(app, "mirevan-about");
    };
    auto sent = emit_surface_event(app, "mirevan-about", "probe", Json(1));
    ASSERT_TRUE(sent.ok()) << sent.error();
    ASSERT_TRUE(app.windows.count("mirevan-about"));
    EXPECT_EQ(app.events_named("probe").size(), 1u);
    // Delivered at the very check that follows the report, without one more sleep.
    EXPECT_EQ(backend->elapsed(), std::chrono::milliseconds(3100));

    // Loaded but silent: the 1.5 s count from the end of the load.
    backend->clock = {};
    // The load ends at 2000 ms and no report follows, so giving up is due at 2000 + 1500 = 3500
    // ms.
    backend->on_sleep = [&] {
        if (backend->elapsed() == std::chrono::milliseconds(2000))
            backend->finish_loading("mirevan-help");
    };
    auto silent = emit_surface_event(app, "mirevan-help", "probe", Json(2));
    ASSERT_FALSE(silent.ok());
    EXPECT_EQ(silent.error(), surface_not_ready_text);
    EXPECT_GE(backend->elapsed(), std::chrono::milliseconds(3500));
    // Leaves room for a few more checks after the limit, but not for a second wait.
    EXPECT_LT(backend->elapsed(), std::chrono::milliseconds(3600));
}

// The pointer is divided by the monitor's scale and moved by 12, then the menu is held 8 points
// inside the work area. For (2800, 1700) that gives 1412 and 862 at first, past the last places
// that fit, 912 and 472. When the menu is larger than the area, the left and top limits win.
TEST(SurfacePlacement, menus_sit_beside_the_pointer_inside_the_work_area_in_logical_points)
{
    Monitors retina = std::vector<Monitor> { retina_monitor() };
    Monitors small = std::vector<Monitor> { { { 0, 0, 400, 300 }, { 0, 0, 400, 300 }, 1, true } };
    // An empty list and unreadable monitors are separate inputs with the same result: no scale is
    // known, so the pointer's numbers are taken as they are.
    Monitors none = std::vector<Monitor> {};
    struct Case {
        char const* what;
        std::optional<PhysicalPoint> cursor;
        Monitors monitors;
        double x, y;
    };
    Case const cases[] = {
        // 100 / 2 + 12 on each axis.
        { "near the top-left", PhysicalPoint { 100, 100 }, retina, 62, 62 },
        // Right edge 1440 - 520 - 8, bottom edge 25 + 875 - 420 - 8.
        { "near the bottom-right", PhysicalPoint { 2800, 1700 }, retina, 912, 472 },
        { "work area smaller than the menu", PhysicalPoint { 200, 200 }, small, 8, 8 },
        { "no pointer", std::nullopt, retina, 96, 96 },
        { "no monitor: the pointer as reported", PhysicalPoint { 500, 300 }, none, 512, 312 },
        { "monitors unreadable", PhysicalPoint { 500, 300 }, std::nullopt, 512, 312 },
    };
    for (auto const& c : cases) {
        // Only the height is passed. The width of 520 in the right-edge case belongs to the
        // function itself.
        auto corner = cursor_menu_position_for(c.cursor, c.monitors, 420);
        EXPECT_EQ(corner.x, c.x) << c.what;
        EXPECT_EQ(corner.y, c.y) << c.what;
    }
}

// Centring uses the work area, not the monitor: the guide sits at 222.5, where the full 900 points
// of height would give 210. A window larger than the area starts 8 points inside it, and with no
// monitor to measure, the corner is (96, 96).
TEST(SurfacePlacement, document_windows_are_centred_on_the_work_area_under_the_pointer)
{
    Monitors retina = std::vector<Monitor> { retina_monitor() };
    Monitors small = std::vector<Monitor> { { { 0, 0, 400, 300 }, { 0, 0, 400, 300 }, 1, true } };
    struct Case {
        char const* what;
        std::optional<PhysicalPoint> cursor;
        Monitors monitors;
        double width, height, x, y;
    };
    Case const cases[] = {
        // (1440 - 460) / 2, 25 + (875 - 480) / 2.
        { "guide", PhysicalPoint { 100, 100 }, retina, 460, 480, 490, 222.5 },
        { "notifications", PhysicalPoint { 100, 100 }, retina, 480, 520, 480, 202.5 },
        { "about", PhysicalPoint { 100, 100 }, retina, 400, 270, 520, 327.5 },
        { "no pointer: the primary monitor", std::nullopt, retina, 400, 270, 520, 327.5 },
        { "larger than the work area", PhysicalPoint { 10, 10 }, small, 460, 480, 8, 8 },
        { "no monitor at all", PhysicalPoint { 500, 300 }, std::vector<Monitor> {}, 460, 480, 96, 96 },
    };
    for (auto const& c : cases) {
        auto corner = centered_window_position_for(c.cursor, c.monitors, c.width, c.height);
        EXPECT_EQ(corner.x, c.x) << c.what;
        EXPECT_EQ(corner.y, c.y) << c.what;
    }
}

// The side is chosen first and the result is then held inside the work area. For the pet at (2900,
// 10), above would be 10 - 278 = -268, so the surface goes below, at 10 + 190 + 18 = 218. Its x of
// 2900 + 80 - 180 = 2800 is then held to 2888. Without monitors neither step applies and even -238
// stands.
TEST(SurfacePlacement, anchored_surfaces_stay_in_the_work_area_of_the_pets_monitor)
{
    // Work area in points: x 0..1440, y 25..900; 8 points in: 8..1432, 33..892.
    Monitors retina = std::vector<Monitor> { retina_monitor() };
    // A second monitor right of it at scale 1: points 2880..4800 (the first
    // is halved, the second is not).
    Monitors two = std::vector<Monitor> { retina_monitor(), { { 2880, 0, 1920, 1080 }, { 2880, 0, 1920, 1080 }, 1, false } };
    Monitors small = std::vector<Monitor> { { { 0, 0, 400, 300 }, { 0, 0, 400, 300 }, 1, true } };
    // The sign of the offset goes with the side: -18 lifts the surface above the pet, 18 lowers it
    // below. A flip to the other side mirrors it, so the gap stays 18.
    SurfaceAnchor const above { "main", 0, -18, SurfaceAnchorPlacement::AboveCentered };
    SurfaceAnchor const below { "main", 0, 18, SurfaceAnchorPlacement::BelowCentered };
    struct Case {
        char const* what;
        SurfaceAnchor anchor;
        LogicalRect pet;
        Monitors monitors;
        double x, y;
    };
    Case const cases[] = {
        // 1000 + (240 - 360) / 2, 700 - 260 - 18.
        { "room above", above, { 1000, 700, 240, 256 }, retina, 940, 422 },
        // Above would be 40 - 278 = -238: below instead, 40 + 190 + 18.
        { "pet at the top: flipped below", above, { 600, 40, 160, 190 }, retina, 500, 248 },
        // 500 - 278 = 222 fits; x -100 is shifted to the left edge.
        { "pet at the left edge", above, { 0, 500, 160, 190 }, retina, 8, 222 },
        // 1300 is shifted to 1432 - 360.
        { "pet at the right edge", above, { 1400, 500, 160, 190 }, retina, 1072, 222 },
        // Below would end at 908 + 260: above instead, 800 - 260 - 18.
        { "below, pet at the bottom: flipped above", below, { 600, 800, 160, 90 }, retina, 500, 522 },
        // Fits on neither side: held to the top-left corner 8 points in.
        { "work area smaller than the surface", above, { 100, 100, 100, 100 }, small, 8, 8 },
        // The pet's own monitor, not the primary one: 2900 - 100 held to 2888.
        { "pet on the second monitor", above, { 2900, 10, 160, 190 }, two, 2888, 218 },
        { "monitors unreadable: as anchored", above, { 600, 40, 160, 190 }, std::nullopt, 500, -238 },
    };
    for (auto const& c : cases) {
        // 360 × 260 is the size of the surface, which the sums in the cases use.
        auto corner = anchored_surface_position_for(c.anchor, 360, 260, c.pet, c.monitors);
        EXPECT_EQ(corner.x, c.x) << c.what;
        EXPECT_EQ(corner.y, c.y) << c.what;
    }
}

using SurfaceShow = Fixture;

// The complete list is compared, so a missing, added or moved step fails. Position and size are
// set while the window is still hidden, and the reset event goes out last. The position is the one
// worked out for the guide in the placement test.
TEST_F(SurfaceShow, the_guide_is_placed_configured_shown_focused_and_reset_in_that_order)
{
    build_every_surface();
    // Drops the steps logged while building, so the list holds those of the show.
    app.log.clear();
    ASSERT_TRUE(surface_windows::show_help_window(app).ok());
    EXPECT_THAT(window_log("mirevan-help"),
        ElementsAre("on_top on", "skip_taskbar on", "decorations off", "set_position 490,222.5", "set_size 460x480",
            "configure_menu_panel", "show", "focus_for_keyboard", "focus", "emit_to mirevan-help pal-guide-reset"));
    EXPECT_TRUE(state("mirevan-help").visible);
}

TEST_F(SurfaceShow, a_failing_step_ends_the_show_and_keeps_what_was_done)
{
    build_every_surface();
    // The step that fails comes after "show", so the test can tell stopping from undoing.
    app.at("mirevan-about").failing.insert("focus_for_keyboard");
    app.log.clear();
    auto shown = surface_windows::show_about_window(app);
    ASSERT_FALSE(shown.ok());
    EXPECT_EQ(shown.error(), "focus_for_keyboard failed");
    EXPECT_TRUE(app.at("mirevan-about").visible);
    // Contains compares whole lines, so the failed "focus_for_keyboard" would not be taken for
    // "focus".
    EXPECT_THAT(window_log("mirevan-about"), testing::Not(testing::Contains("focus")));
}

// Sizes are held between 1 and 4096, so 0 becomes 1 and 5000 becomes 4096. The corner is held
// inside the work area: y 10 becomes 25 + 8 = 33. The menu is taller than the area, and there the
// top edge wins.
TEST_F(SurfaceShow, the_menu_clamps_its_size_and_position)
{
    // Far off screen: brought into the primary work area, 8 points in.
    ASSERT_TRUE(surface_windows::show_menu_window(app, -250000, 10, 0, 5000).ok());
    EXPECT_EQ(app.at("pal-menu").frame.x, 8);
    EXPECT_EQ(app.at("pal-menu").frame.y, 33);
    EXPECT_EQ(app.at("pal-menu").frame.width, 1);
    EXPECT_EQ(app.at("pal-menu").frame.height, 4096);
    // A value that is not a number cannot be clamped, so it is replaced: the position by 0 and the
    // size by 520 × 420.
    ASSERT_TRUE(surface_windows::show_menu_window(app, std::nan(""), 10, std::nan(""), std::nan("")).ok());
    EXPECT_EQ(app.at("pal-menu").frame.x, 0);
    EXPECT_EQ(app.at("pal-menu").frame.width, 520);
    EXPECT_EQ(app.at("pal-menu").frame.height, 420);
}

TEST_F(SurfaceShow, the_play_menu_tells_the_pet_after_it_is_shown_and_before_it_is_hidden)
{
    build_every_surface();
    app.log.clear();
    ASSERT_TRUE(show_play_game_menu_now(app).ok());
    ASSERT_TRUE(surface_windows::hide_surface_window(app, surface_window_spec("play-menu")).ok());
    auto lines = window_log("play-menu");
    auto at = [&](std::string const& line) { return std::find(lines.begin(), lines.end(), line) - lines.begin(); };
    EXPECT_LT(at("show"), at("emit_to main pal-play-game-menu-visibility"));
    auto visibility = app.events_named("pal-play-game-menu-visibility");
    // One show and one hide make exactly two events, true and then false. A doubled event would
    // leave the pet with more changes than there were.
    ASSERT_EQ(visibility.size(), 2u);
    EXPECT_EQ(visibility[0].payload, Json(true));
    EXPECT_EQ(visibility[1].payload, Json(false));
    EXPECT_EQ(lines.back(), "hide");
    // Beside the pointer: 100 / 2 + 12.
    EXPECT_EQ(app.at("play-menu").frame.x, 62);
}

// A close request is turned into a hide, which keeps the page loaded. The next show then needs no
// new ready report. Its owner hears about it as after any other hide.
TEST_F(SurfaceShow, a_close_request_hides_the_surface_and_keeps_it_ready)
{
    build_every_surface();
    ASSERT_TRUE(mark_surface_ready(app, "play-menu").ok());
    ASSERT_TRUE(show_play_game_menu_now(app).ok());
    // Drops the event of the show, so the one left below comes from the close request.
    app.events.clear();

    handle_window_event(app, app.at("play-menu"), SurfaceWindowEvent::CloseRequested);
    EXPECT_TRUE(app.windows.count("play-menu"));
    EXPECT_FALSE(app.at("play-menu").visible);
    auto entry = state("play-menu");
    EXPECT_FALSE(entry.visible);
    EXPECT_TRUE(entry.ready);
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].target, "main");
    EXPECT_EQ(app.events[0].payload, Json(false));

    // The pet window is no surface: its events change nothing.
    app.log.clear();
    handle_window_event(app, app.at("main"), SurfaceWindowEvent::CloseRequested);
    handle_window_event(app, app.at("main"), SurfaceWindowEvent::Destroyed);
    EXPECT_TRUE(app.log.empty());
    // An event for a window that is no surface must not create an entry for it either.
    EXPECT_FALSE(has_state("main"));

    // Destruction switches the flags off but keeps the entry, so state() still finds one.
    handle_window_event(app, app.at("play-menu"), SurfaceWindowEvent::Destroyed);
    entry = state("play-menu");
    EXPECT_FALSE(entry.ensured || entry.visible || entry.ready);
}

TEST_F(SurfaceShow, a_page_without_state_is_released_once_it_has_stayed_hidden_and_built_again_by_its_next_show)
{
    build_every_surface();
    ASSERT_TRUE(mark_surface_ready(app, "mirevan-about").ok());
    ASSERT_TRUE(surface_windows::show_about_window(app).ok());
    ASSERT_TRUE(surface_windows::hide_surface_window(app, surface_window_spec("mirevan-about")).ok());
    // Building five hidden surfaces queued no release; the hide did. A page that was not shown yet
    // is therefore not taken away by this timer.
    ASSERT_EQ(backend->delayed.size(), 1u);
    // Read from the queue entry, since the fake clock does not run timers.
    EXPECT_EQ(backend->delayed[0].first, std::chrono::minutes(1));
    app.log.clear();
    backend->run_delayed();
    EXPECT_THAT(app.log, testing::Contains("mirevan-about close"));
    EXPECT_FALSE(app.windows.count("mirevan-about"));
    auto entry = state("mirevan-about");
    // The release resets the entry as a destroyed window does, so the next show takes the path of
    // a first use.
    EXPECT_FALSE(entry.ensured || entry.visible || entry.ready);

    ASSERT_TRUE(surface_windows::show_about_window(app).ok());
    // The log was cleared after the first build, so this line proves a second one.
    EXPECT_THAT(app.log, testing::Contains("create mirevan-about"));
    EXPECT_TRUE(app.at("mirevan-about").visible);
}

// Timers are not cancelled by a later show. Each one has to find out for itself, when it fires,
// whether its hide is still the latest and whether the window is still hidden.
TEST_F(SurfaceShow, a_hidden_page_is_kept_when_it_was_shown_again_or_holds_what_the_user_typed)
{
    build_every_surface();
    // Shown and hidden again before the delay: only the latest hide's
    // release counts, and a close request turned into a hide asks for one
    // of its own.
    ASSERT_TRUE(surface_windows::show_about_window(app).ok());
    ASSERT_TRUE(surface_windows::hide_surface_window(app, surface_window_spec("mirevan-about")).ok());
    ASSERT_TRUE(surface_windows::show_about_window(app).ok());
    ASSERT_TRUE(surface_windows::hide_surface_window(app, surface_window_spec("mirevan-about")).ok());
    ASSERT_EQ(backend->delayed.size(), 2u);
    // Runs the timer of the first hide alone. The window is hidden at this moment, so what stops
    // the release is that a newer hide has taken its place.
    backend->delayed.front().second();
    EXPECT_TRUE(app.windows.count("mirevan-about"));
    // The second timer is dropped unrun, so the part below starts with an empty queue.
    backend->delayed.clear();
    ASSERT_TRUE(surface_windows::show_about_window(app).ok());
    handle_window_event(app, app.at("mirevan-about"), SurfaceWindowEvent::CloseRequested);
    ASSERT_EQ(backend->delayed.size(), 1u);
    // Shown by other means meanwhile (the window itself, not the manager).
    app.at("mirevan-about").visible = true;
    // The manager still has the surface down as hidden. The window is kept because its real
    // visibility is looked at as well.
    backend->run_delayed();
    EXPECT_TRUE(app.windows.count("mirevan-about"));

}

// A release asks the page before it closes the window. A refusal changes nothing and queues
// another timer; a consent closes the window and queues none.
TEST_F(SurfaceShow, a_page_with_work_under_way_keeps_its_window_until_it_lets_it_go)
{
    build_every_surface();
    ASSERT_TRUE(mark_surface_ready(app, "murro-chat").ok());
    ASSERT_TRUE(show_murro_chat_surface_now(app, 400, 400, 200, 200).ok());
    ASSERT_TRUE(surface_windows::hide_surface_window(app, surface_window_spec("murro-chat")).ok());

    // A question is being answered: asked again after another delay.
    backend->pages_keeping.insert("murro-chat");
    backend->run_delayed();
    EXPECT_TRUE(app.windows.count("murro-chat"));
    EXPECT_TRUE(state("murro-chat").ready);
    // The follow-up timer was added while run_delayed was running, so it is still waiting here.
    ASSERT_EQ(backend->delayed.size(), 1u);

    backend->pages_keeping.clear();
    backend->run_delayed();
    EXPECT_FALSE(app.windows.count("murro-chat"));
    EXPECT_FALSE(state("murro-chat").ready);
    EXPECT_TRUE(backend->delayed.empty());

    // An answer that comes after the window was shown again releases nothing.
    ASSERT_TRUE(show_murro_chat_surface_now(app, 400, 400, 200, 200).ok());
    ASSERT_TRUE(surface_windows::hide_surface_window(app, surface_window_spec("murro-chat")).ok());
    // From here on the page's answer waits, which leaves time for a show between the question and
    // the answer.
    backend->answer_release_later = true;
    backend->run_delayed();
    ASSERT_TRUE(show_murro_chat_surface_now(app, 400, 400, 200, 200).ok());
    // The waiting answer allows the release, as pages_keeping was empty when it was asked. The
    // window must stay all the same, so its visibility has to be looked at again after the answer.
    backend->answer_releases();
    EXPECT_TRUE(app.windows.count("murro-chat"));
    EXPECT_TRUE(app.at("murro-chat").visible);
}

// A ready report without a window creates an entry that matches nothing. The hide succeeds, sends
// the owner no event because nothing was hidden, and clears the ready flag. Otherwise an event for
// the rebuilt page could go out before it listens.
TEST_F(SurfaceShow, hiding_a_missing_window_resets_it_and_the_next_show_builds_it_anew)
{
    ASSERT_TRUE(mark_surface_ready(app, "play-menu").ok());
    ASSERT_TRUE(surface_windows::hide_surface_window(app, surface_window_spec("play-menu")).ok());
    EXPECT_TRUE(app.events.empty());
    EXPECT_FALSE(state("play-menu").ready);

    ASSERT_TRUE(show_play_game_menu_now(app).ok());
    EXPECT_THAT(app.log, testing::Contains("create play-menu"));
    EXPECT_FALSE(*is_surface_ready(app, "play-menu"));
}

using SurfaceAnchoring = Fixture;

// Runs the placement sums through the real show. The same window stays up for all cases, so each
// show also has to move a surface that is already visible.
TEST_F(SurfaceAnchoring, the_chat_surface_is_centred_above_the_pet)
{
    struct Case {
        LogicalRect pet;
        double x, y;
    } const cases[] = {
        // 1000 + (240 - 360) / 2, 700 - 260 - 18.
        { { 1000, 700, 240, 256 }, 940, 422 },
        { { 100, 500, 200, 200 }, 20, 222 },
        { { 1000, 700, 160, 190 }, 900, 422 },
        // A width of 0 counts as 1; 100 - 179.5 is held 8 points inside.
        { { 100, 500, 0, 200 }, 8, 222 },
        // At the top of the screen: below the pet, 20 + 190 + 18.
        { { 600, 20, 160, 190 }, 500, 228 },
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(show_murro_chat_surface_now(app, c.pet.x, c.pet.y, c.pet.width, c.pet.height).ok());
        EXPECT_EQ(app.at("murro-chat").frame.x, c.x);
        EXPECT_EQ(app.at("murro-chat").frame.y, c.y);
        // The surface keeps its own width, whatever the width of the pet.
        EXPECT_EQ(app.at("murro-chat").frame.width, 360);
    }
}

// The pet can report its place often, so a target equal to the last one sent is not sent again.
// The first sync gives 1100 + (240 - 360) / 2 = 1040 and moves the window; the second changes
// nothing.
TEST_F(SurfaceAnchoring, two_identical_syncs_of_a_visible_surface_move_it_once)
{
    ASSERT_TRUE(show_murro_chat_surface_now(app, 1000, 700, 240, 256).ok());
    app.log.clear();
    LogicalRect pet { 1100, 700, 240, 256 };
    ASSERT_TRUE(surface_windows::sync_anchored_surfaces(app, surface_window_specs, "main", pet).ok());
    ASSERT_TRUE(surface_windows::sync_anchored_surfaces(app, surface_window_specs, "main", pet).ok());
    EXPECT_THAT(window_log("murro-chat"), ElementsAre("set_position 1040,422"));

    // After a hide and a show the same target goes out once more.
    ASSERT_TRUE(surface_windows::hide_surface_window(app, surface_window_spec("murro-chat")).ok());
    // Shown without a new position. The hide must have forgotten the last target, or the next sync
    // would take the window to be in place already.
    ASSERT_TRUE(show_prepared_surface(app, app.at("murro-chat"), surface_window_spec("murro-chat"), {}).ok());
    app.log.clear();
    ASSERT_TRUE(surface_windows::sync_anchored_surfaces(app, surface_window_specs, "main", pet).ok());
    EXPECT_THAT(window_log("murro-chat"), ElementsAre("set_position 1040,422"));
}

// Hidden windows are not moved; each sync replaces the stored target. Of the two, the latter
// survives: 500 + (240 - 360) / 2 = 440. The show applies it before the window appears, so it does
// not jump on screen.
TEST_F(SurfaceAnchoring, a_hidden_surface_keeps_its_latest_target_until_it_is_shown)
{
    build_every_surface();
    app.log.clear();
    ASSERT_TRUE(surface_windows::sync_anchored_surfaces(app, surface_window_specs, "main", { 1000, 700, 240, 256 }).ok());
    ASSERT_TRUE(surface_windows::sync_anchored_surfaces(app, surface_window_specs, "main", { 500, 700, 240, 256 }).ok());
    EXPECT_TRUE(window_log("murro-chat").empty());

    ASSERT_TRUE(show_prepared_surface(app, app.at("murro-chat"), surface_window_spec("murro-chat"), {}).ok());
    EXPECT_THAT(window_log("murro-chat"), ElementsAre("set_position 440,422", "show"));

    // Anchors to another window and windows that do not exist change nothing.
    app.log.clear();
    ASSERT_TRUE(surface_windows::sync_anchored_surfaces(app, surface_window_specs, "pal-menu", { 0, 0, 10, 10 }).ok());
    // Takes the window away without a Destroyed event, so the manager's entry stays as it was. The
    // sync has to notice by itself that there is nothing to move.
    app.windows.erase("murro-chat");
    auto before = state("murro-chat");
    ASSERT_TRUE(surface_windows::sync_anchored_surfaces(app, surface_window_specs, "main", { 0, 0, 10, 10 }).ok());
    EXPECT_TRUE(app.log.empty());
    // A sync for a missing window must store no target either, or a window built later would start
    // at an old place.
    EXPECT_EQ(state("murro-chat").anchor_generation, before.anchor_generation);
    EXPECT_FALSE(state("murro-chat").pending_anchor_position.has_value());
}

TEST_F(SurfaceAnchoring, the_move_error_of_the_shell_is_the_answer)
{
    ASSERT_TRUE(show_murro_chat_surface_now(app, 1000, 700, 240, 256).ok());
    app.at("murro-chat").failing.insert("set_position");
    // The pet moves far enough that the held target, x 8, differs from the 940 already sent. With
    // an equal target no move would be tried and nothing would fail.
    auto synced = surface_windows::sync_anchored_surfaces(app, surface_window_specs, "main", { 0, 700, 240, 256 });
    ASSERT_FALSE(synced.ok());
    EXPECT_EQ(synced.error(), "set_position failed");
}

using SurfaceReadiness = Fixture;

TEST_F(SurfaceReadiness, an_event_for_a_ready_surface_goes_out_at_once)
{
    app.add_window("pal-menu").visible = false;
    ASSERT_TRUE(mark_surface_ready(app, "pal-menu").ok());
    ASSERT_TRUE(emit_surface_event(app, "pal-menu", "x-event", Json { { "a", 1 } }).ok());
    // The first check comes before the first sleep, so a ready surface costs no delay.
    EXPECT_EQ(backend->sleeps, 0);
    ASSERT_EQ(app.events.size(), 1u);
    EXPECT_EQ(app.events[0].target, "pal-menu");
}

TEST_F(SurfaceReadiness, an_event_waits_for_the_ready_report_and_follows_it_within_one_check)
{
    build_every_surface();
    // Runs at each wake-up of the waiting code, before its next check. That is why the report at
    // 300 ms and the test for no events can share one hook.
    backend->on_sleep = [&] {
        if (backend->elapsed() == std::chrono::milliseconds(300))
            (void)mark_surface_ready(app, "mirevan-about");
        EXPECT_TRUE(app.events.empty()) << "nothing goes out before the report";
    };
    ASSERT_TRUE(emit_surface_event(app, "mirevan-about", "x-event", Json(nullptr)).ok());
    // The clock still reads 300 ms, so the check straight after the report sent the event.
    EXPECT_EQ(backend->elapsed(), std::chrono::milliseconds(300));
    EXPECT_EQ(app.events.size(), 1u);
}

// The event's caller does not have to show or prepare the surface first. The window is built and
// configured but stays hidden, and the event follows the page's report.
TEST_F(SurfaceReadiness, an_event_for_a_surface_not_built_yet_builds_it_and_follows_its_ready_report)
{
    backend->on_sleep = [&] {
        if (backend->elapsed() == std::chrono::milliseconds(100))
            (void)mark_surface_ready(app, "mirevan-notifications");
    };
    ASSERT_TRUE(emit_surface_event(app, "mirevan-notifications", "x-event", Json(nullptr)).ok());
    EXPECT_THAT(window_log("mirevan-notifications"), ElementsAre("configure_menu_panel", "emit_to mirevan-notifications x-event"));
    EXPECT_EQ(backend->elapsed(), std::chrono::milliseconds(100));
}

// A label with no spec cannot be built, so the wait runs its full length: 1500 / 20 = 75 sleeps
// between 76 checks. It ends in an error and leaves no entry behind.
TEST_F(SurfaceReadiness, a_surface_that_never_reports_gives_up_after_one_and_a_half_seconds)
{
    auto sent = emit_surface_event(app, "no-such-surface", "x-event", Json(nullptr));
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), "surface_not_ready");
    // Checks at 0, 20, ..., 1500 ms: the last one falls on the limit.
    EXPECT_EQ(backend->elapsed(), std::chrono::milliseconds(1500));
    EXPECT_EQ(backend->sleeps, 75);
    EXPECT_TRUE(app.events.empty());
    EXPECT_FALSE(has_state("no-such-surface"));
}

TEST_F(SurfaceReadiness, the_command_delivers_any_json_payload_unchanged)
{
    app.add_window("murro-chat").visible = false;
    EXPECT_EQ(call("surface_window_ready", { { "label", "murro-chat" } }).value(), Json(nullptr));
    // Covers null, a fraction, text, an array and a nested object. The payload has to arrive as
    // sent, without being wrapped or turned into text.
    for (auto const& payload : { Json(nullptr), Json(2.5), Json("text"), Json::array({ 1, "a" }), Json { { "k", { { "n", 1 } } } } }) {
        app.events.clear();
        auto reply = call("emit_surface_window_event", { { "label", "murro-chat" }, { "event", "e" }, { "payload", payload } });
        ASSERT_TRUE(reply.ok()) << reply.error();
        ASSERT_EQ(app.events.size(), 1u);
        EXPECT_EQ(app.events[0].payload, payload);
    }
    // A missing payload is refused, although a payload of null is accepted above; the two must not
    // be treated alike.
    auto missing = call("emit_surface_window_event", { { "label", "murro-chat" }, { "event", "e" } });
    EXPECT_EQ(missing.error(), "invalid args `payload` for command `emit_surface_window_event`: command emit_surface_window_event missing required key payload");
}

TEST_F(SurfaceReadiness, a_hidden_and_shown_surface_stays_ready_until_its_window_is_rebuilt)
{
    build_every_surface();
    ASSERT_TRUE(mark_surface_ready(app, "pal-menu").ok());
    ASSERT_TRUE(surface_windows::show_menu_window(app, 0, 0, 520, 420).ok());
    ASSERT_TRUE(surface_windows::hide_surface_window(app, surface_window_spec("pal-menu")).ok());
    ASSERT_TRUE(surface_windows::show_menu_window(app, 0, 0, 520, 420).ok());
    // Hiding keeps the page loaded, so its one ready report holds through later shows.
    EXPECT_TRUE(*is_surface_ready(app, "pal-menu"));

    // The event clears the ready flag and the erase removes the window, which together make up
    // what the shell does when a window goes. The new page has to report for itself.
    handle_window_event(app, app.at("pal-menu"), SurfaceWindowEvent::Destroyed);
    app.windows.erase("pal-menu");
    ASSERT_TRUE(surface_windows::show_menu_window(app, 0, 0, 520, 420).ok());
    EXPECT_FALSE(*is_surface_ready(app, "pal-menu"));
}

// An exception thrown while the manager is held reaches the caller and also marks the lock as
// broken. From then on each call that needs the manager answers with the same error, rather than
// work on a state that may be half changed.
TEST_F(SurfaceReadiness, a_failure_under_the_lock_breaks_it_for_good)
{
    build_every_surface();
    EXPECT_THROW((void)with_manager(app, [](SurfaceWindowManager&) -> int { throw std::runtime_error("boom"); }), std::runtime_error);

    EXPECT_EQ(mark_surface_ready(app, "pal-menu").error(), "surface window manager lock poisoned");
    EXPECT_EQ(emit_surface_event(app, "pal-menu", "e", nullptr).error(), "surface window manager lock poisoned");
    EXPECT_EQ(call("surface_window_ready", { { "label", "pal-menu" } }).error(), "surface window manager lock poisoned");
    EXPECT_EQ(surface_windows::hide_surface_window(app, surface_window_spec("pal-menu")).error(), "surface window manager lock poisoned");
    // This query has no way to return an error, so it answers that there is no event.
    EXPECT_FALSE(managed_surface_visibility_event(app, "play-menu").has_value());
    // The window-event hook does nothing rather than fail.
    app.log.clear();
    handle_window_event(app, app.at("pal-menu"), SurfaceWindowEvent::CloseRequested);
    EXPECT_TRUE(app.log.empty());
}

using SurfaceCommands = Fixture;

// The failure does not come back as the command's error. The command answers null, and the text
// goes to stderr and, as an event with the target "*", to the windows.
TEST_F(SurfaceCommands, a_failing_action_answers_null_warns_and_tells_every_window)
{
    backend->refuse_to_create.insert("mirevan-help");
    testing::internal::CaptureStderr();
    auto reply = call("open_help_window");
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(*reply, Json(nullptr));
    EXPECT_EQ(err, "warning: surface action failed: open help window: cannot build mirevan-help\n");
    auto errors = app.events_named("pal-surface-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].target, "*");
    EXPECT_EQ(errors[0].payload, Json("open help window: cannot build mirevan-help"));
    // The failed show ended before its last step, so no page is asked to reset.
    EXPECT_TRUE(app.events_named("pal-guide-reset").empty());

    // A hide that fails is reported the same way.
    backend->refuse_to_create.clear();
    build_every_surface();
    app.at("play-menu").failing.insert("hide");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(call("hide_play_game_menu").ok());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "warning: surface action failed: hide play menu: hide failed\n");
}

// Here the action cannot even be queued, so there is no later moment at which to send an event.
// The error therefore goes straight into the reply, unlike a failure of an action that ran.
TEST_F(SurfaceCommands, a_refused_action_is_the_commands_error_and_changes_nothing)
{
    build_every_surface();
    app.loop_gone = true;
    app.log.clear();
    EXPECT_EQ(call("hide_pal_menu").error(), "hide pal menu: the event loop is not running");
    EXPECT_EQ(call("show_screen_osd", { { "points", Json::array({ { { "x", 1 }, { "y", 2 } } }) } }).error(),
        "show screen osd: the event loop is not running");
    EXPECT_TRUE(app.log.empty());
}

// The menu is opened here through the AI chat settings, since its own show command needs four
// numbers, but both share one surface and the one hide command.
TEST_F(SurfaceCommands, each_command_acts_on_its_own_surface)
{
    build_every_surface();
    struct Case {
        char const* show;
        char const* hide;
        char const* label;
    } const cases[] = {
        { "open_help_window", "hide_help_window", "mirevan-help" },
        { "open_about_window", "hide_about_window", "mirevan-about" },
        { "show_play_game_menu", "hide_play_game_menu", "play-menu" },
        { "open_notifications_window", "hide_notifications_window", "mirevan-notifications" },
        { "open_ai_chat_settings", "hide_pal_menu", "pal-menu" },
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(call(c.show).ok());
        EXPECT_TRUE(app.at(c.label).visible) << c.show;
        ASSERT_TRUE(call(c.hide).ok());
        EXPECT_FALSE(app.at(c.label).visible) << c.hide;
    }
    ASSERT_TRUE(call("show_murro_chat_surface", { { "x", 100 }, { "y", 500 }, { "width", 200 }, { "height", 200 } }).ok());
    EXPECT_TRUE(app.at("murro-chat").visible);
    ASSERT_TRUE(call("hide_murro_chat_surface").ok());
    EXPECT_FALSE(app.at("murro-chat").visible);
    // Needed because a command answers ok even when its action fails; without this check a
    // reported failure could go unnoticed.
    EXPECT_TRUE(app.events_named("pal-surface-error").empty());
}

TEST_F(SurfaceCommands, the_menu_command_clamps_its_width_and_needs_all_four_numbers)
{
    ASSERT_TRUE(call("show_pal_menu", { { "x", 10 }, { "y", 10 }, { "width", 100000 }, { "height", 420 } }).ok());
    // The width has the same upper limit of 4096 as the height.
    EXPECT_EQ(app.at("pal-menu").frame.width, 4096);
    ASSERT_TRUE(call("hide_pal_menu").ok());
    app.log.clear();
    EXPECT_EQ(call("show_pal_menu", { { "x", 10 }, { "y", 10 }, { "width", 300 } }).error(),
        "invalid args `height` for command `show_pal_menu`: command show_pal_menu missing required key height");
    // A number sent as text is refused and not converted. Arguments are parsed before any action
    // is queued, so the log stays empty.
    EXPECT_EQ(call("show_pal_menu", { { "x", "10" }, { "y", 10 }, { "width", 300 }, { "height", 1 } }).error(),
        "invalid args `x` for command `show_pal_menu`: invalid type: string \"10\", expected f64");
    EXPECT_TRUE(app.log.empty());
}

// The request goes out twice: at once, for a page that already listens, and from a spawned task
// after the ready wait, for one that was still starting. A ready page therefore gets both.
TEST_F(SurfaceCommands, the_ai_chat_settings_request_reaches_a_ready_page_twice)
{
    build_every_surface();
    ASSERT_TRUE(mark_surface_ready(app, "pal-menu").ok());
    ASSERT_TRUE(call("open_ai_chat_settings").ok());
    EXPECT_EQ(app.events_named("pal-open-settings-panel").size(), 1u);
    backend->run_tasks();
    auto requests = app.events_named("pal-open-settings-panel");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].target, "pal-menu");
    EXPECT_EQ(requests[1].payload, Json("murro-chat"));
    // The menu at the pointer: 100 / 2 + 12.
    EXPECT_EQ(app.at("pal-menu").frame.x, 62);
}

// The spawned task waits its full time on the fake clock and then gives up without a warning,
// since the first request was already sent. One event is left.
TEST_F(SurfaceCommands, the_ai_chat_settings_request_is_silent_about_a_page_that_never_reports)
{
    build_every_surface();
    testing::internal::CaptureStderr();
    ASSERT_TRUE(call("open_ai_chat_settings").ok());
    backend->run_tasks();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(app.events_named("pal-open-settings-panel").size(), 1u);

    // A menu that cannot be shown sends no request at all.
    app.events.clear();
    app.at("pal-menu").failing.insert("show");
    testing::internal::CaptureStderr();
    ASSERT_TRUE(call("open_ai_chat_settings").ok());
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("surface action failed: open AI Chat settings: show failed"));
    EXPECT_TRUE(app.events_named("pal-open-settings-panel").empty());
    // The show failed before the second request was queued, so no task is left to send it later.
    EXPECT_TRUE(backend->tasks.empty());
}

// The hooks take labels as text from the rest of the desktop code, so an unknown one is an
// ordinary error and not a broken precondition. They work on the same manager as the commands.
TEST_F(SurfaceCommands, the_desktop_hooks_reach_the_same_surfaces)
{
    build_every_surface();
    auto hooks = make_surface_window_hooks();
    ASSERT_TRUE(hooks->show_help_window(app).ok());
    EXPECT_TRUE(app.at("mirevan-help").visible);
    ASSERT_TRUE(hooks->hide_surface_window(app, "mirevan-help").ok());
    EXPECT_FALSE(app.at("mirevan-help").visible);
    EXPECT_EQ(hooks->hide_surface_window(app, "nope").error(), "unknown surface window: nope");
    auto corner = hooks->cursor_menu_position(app, 420);
    EXPECT_EQ(corner.x, 62);

    ASSERT_TRUE(show_murro_chat_surface_now(app, 1000, 700, 240, 256).ok());
    app.log.clear();
    // Recording only: the window stays where it is until the next move.
    ASSERT_TRUE(hooks->sync_anchored_surfaces(app, "main", { 0, 700, 240, 256 }, false).ok());
    // The last argument decides whether a sync moves the window. With false the target is stored
    // even though the surface is visible.
    EXPECT_TRUE(window_log("murro-chat").empty());
    // The same target again, this time applied. A target that was merely recorded must not count
    // as sent, or this call would be skipped as a repeat.
    ASSERT_TRUE(hooks->sync_anchored_surfaces(app, "main", { 0, 700, 240, 256 }, true).ok());
    // -60 would leave the screen: held 8 points inside the work area.
    EXPECT_THAT(window_log("murro-chat"), ElementsAre("set_position 8,422"));
}

using ScreenOsdOverlay = Fixture;

TEST_F(ScreenOsdOverlay, the_shell_draws_the_markers_over_the_anchor_monitor_in_the_configured_appearance)
{
    backend->monitor_list = std::vector<Monitor> {
        { { 0, 0, 2880, 1800 }, { 0, 0, 2880, 1800 }, 2, true },
        { { 2880, 0, 2880, 1800 }, { 2880, 0, 2880, 1800 }, 2, false },
    };
    // The first point has no number and takes its position, 1, so both points end up numbered 1
    // and the first is the anchor. Its x of 1500 is past the left monitor, which ends at 2880 / 2
    // = 1440.
    Json points = Json::array({ { { "x", 1500 }, { "y", 100 }, { "label", "Save" } }, { { "n", 1 }, { "x", 1600 }, { "y", 200 } } });
    ASSERT_TRUE(call("show_screen_osd", { { "points", points }, { "durationMs", 5000 } }).ok());

    ASSERT_EQ(backend->markers_shown.size(), 1u);
    auto const& shown = backend->markers_shown[0];
    // The anchor is the point numbered 1, on the right monitor: 2880 / 2.
    EXPECT_EQ(shown.placement, (LogicalRect { 1440, 0, 1440, 900 }));
    // Points keep their desktop coordinates and the origin of the monitor travels beside them. The
    // drawing side subtracts it, so 1500 becomes 60 in the window.
    EXPECT_EQ(to_json(shown.payload).dump(),
        R"({"points":[{"n":1,"x":1500.0,"y":100.0,"label":"Save"},{"n":1,"x":1600.0,"y":200.0,"label":"Here"}],"originX":1440.0,"originY":0.0,"durationMs":5000})");
    // The appearance used before a config file has been written.
    EXPECT_EQ(shown.appearance, "dark");
    // No web window and no event: nothing but the shell draws them.
    EXPECT_FALSE(app.windows.count("screen-osd"));
    EXPECT_TRUE(app.events_named("mirevan-screen-osd-show").empty());
    EXPECT_TRUE(backend->tasks.empty());

    // Written between two shows of one running app. The second one is light, so the appearance is
    // read at each show and not kept from the first.
    std::filesystem::create_directories(app.data_dir());
    std::ofstream(app.data_dir() / "config.yaml") << "version: 11\npreferences:\n  appearance: light\n";
    ASSERT_TRUE(call("show_screen_osd", { { "points", points } }).ok());
    ASSERT_EQ(backend->markers_shown.size(), 2u);
    EXPECT_EQ(backend->markers_shown[1].appearance, "light");
    EXPECT_EQ(backend->markers_shown[1].payload.duration_ms, 2800u);
}

// A show without a usable point counts as a hide, so old markers do not stay behind. The three
// hides come from the empty show, the hide command and the hook.
TEST_F(ScreenOsdOverlay, no_usable_point_a_hide_and_the_pet_toggle_clear_the_markers)
{
    ASSERT_TRUE(call("show_screen_osd", { { "points", Json::array({ { { "x", 10 }, { "y", 10 } } }) } }).ok());
    EXPECT_EQ(*call("show_screen_osd", { { "points", Json::array() } }), Json(nullptr));
    EXPECT_EQ(*call("hide_screen_osd"), Json(nullptr));
    auto hooks = make_surface_window_hooks();
    EXPECT_TRUE(hooks->hide_surface_window(app, "screen-osd").ok());
    EXPECT_EQ(std::count(app.log.begin(), app.log.end(), "show markers"), 1);
    EXPECT_EQ(std::count(app.log.begin(), app.log.end(), "hide markers"), 3);
}

// The missing compositor is no failure: both shows reach the backend. The warning appears for the
// first alone, as it would otherwise repeat with each show.
TEST_F(ScreenOsdOverlay, without_a_compositor_the_markers_are_shown_shaped_and_it_is_said_once)
{
    app.composited = false;
    testing::internal::CaptureStderr();
    Json points = Json::array({ { { "x", 300 }, { "y", 200 } } });
    ASSERT_TRUE(call("show_screen_osd", { { "points", points } }).ok());
    ASSERT_TRUE(call("show_screen_osd", { { "points", points } }).ok());
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "warning: no compositing manager is running: the screen OSD overlay shows only its markers\n");
    EXPECT_EQ(backend->markers_shown.size(), 2u);
}

// Each case breaks one rule of the arguments and must fail with its exact text. A point may be an
// object or a sequence of number, x, y and label, so five elements are too many. In either form
// the number and the label may be left out.
TEST_F(ScreenOsdOverlay, malformed_points_are_refused_before_anything_is_queued)
{
    struct Case {
        Json args;
        char const* error;
    } const cases[] = {
        { Json::object(), "invalid args `points` for command `show_screen_osd`: command show_screen_osd missing required key points" },
        { { { "points", "x" } }, "invalid args `points` for command `show_screen_osd`: invalid type: string \"x\", expected a sequence" },
        { { { "points", Json::array({ { { "x", 1 } } }) } }, "invalid args `points` for command `show_screen_osd`: missing field `y`" },
        { { { "points", Json::array({ { { "x", 1 }, { "y", 2 }, { "n", -1 } } }) } }, "invalid args `points` for command `show_screen_osd`: invalid value: integer `-1`, expected u32" },
        { { { "points", Json::array({ { { "x", 1 }, { "y", 2 }, { "label", 7 } } }) } }, "invalid args `points` for command `show_screen_osd`: invalid type: integer `7`, expected a string" },
        { { { "points", Json::array({ Json::array({ 1, 2, 3, "a", 5 }) }) } }, "invalid args `points` for command `show_screen_osd`: invalid length 5, expected fewer elements in array" },
        { { { "points", Json::array() }, { "durationMs", -5 } }, "invalid args `durationMs` for command `show_screen_osd`: invalid value: integer `-5`, expected usize" },
    };
    for (auto const& c : cases) {
        app.log.clear();
        auto reply = call("show_screen_osd", c.args);
        // Prints the arguments on failure, as the cases carry no name.
        ASSERT_FALSE(reply.ok()) << c.args.dump();
        EXPECT_EQ(reply.error(), c.error);
        EXPECT_TRUE(app.log.empty());
    }
    // The sequence form, with and without its label.
    EXPECT_TRUE(call("show_screen_osd", { { "points", Json::array({ Json::array({ nullptr, 5, 6 }), Json::array({ 2, 5, 6, "b" }) }) } }).ok());
}

TEST_F(ScreenOsdOverlay, the_target_point_clamps_and_never_fails)
{
    // The x is held at 100000, while -3 is within the range and stays.
    EXPECT_EQ(call("screen_tutor_target_point", { { "x", 150000 }, { "y", -3 } })->dump(), R"({"available":true,"x":100000.0,"y":-3.0,"scaleFactor":1.0})");
    EXPECT_EQ(call("screen_tutor_target_point", { { "x", 1 } }).error(),
        "invalid args `y` for command `screen_tutor_target_point`: command screen_tutor_target_point missing required key y");
    // A coordinate that is not a number gives an answer marked unavailable, with both coordinates
    // at 0, so the caller gets a result of the same shape and no error.
    auto unavailable = screen_tutor_target_point(std::nan(""), 4);
    EXPECT_FALSE(unavailable.available);
    EXPECT_EQ(to_json(unavailable).dump(), R"({"available":false,"x":0.0,"y":0.0,"scaleFactor":1.0})");
}

// The real program without windows: the action fails, and with no pages to
// tell, the failure is the command's error.
TEST(SurfaceHeadless, a_window_command_without_windows_fails_with_its_failure)
{
    // A home folder of its own keeps the run away from the user's real settings. It is declared
    // before the run so that it still exists while the program works in it.
    test::TempDir home;
    auto run = test::run_headless(home.path(), "open_help_window");
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(run.out, "");
    // Just the start is compared, because the rest of the text comes from the failure below the
    // action.
    EXPECT_THAT(run.err, testing::StartsWith("open help window: "));
    EXPECT_TRUE(run.events().empty()) << run.err;
}

}
}
