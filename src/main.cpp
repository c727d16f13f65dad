// Process entry: assembles the shell, builds the application context on a
// start-up thread and runs the event loop on the main thread.

#include "ai_chat/registry.hpp"
#include "app/commands.hpp"
#include "core/app_info.hpp"
#include "core/files.hpp"
#include "core/instance.hpp"
#include "core/paths.hpp"
#include "core/window_labels.hpp"
#include "platform/rendering_environment.hpp"
#include "shell/application.hpp"
#include "shell/surface_backend.hpp"
#include "shell/test_control.hpp"
#include "shell/tray.hpp"
#include "startup/startup.hpp"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <pthread.h>

// Generated from the built pages (tools/embed_pages.cmake).
extern "C" void mirevan_pages_register_resource(void);

namespace {

using namespace mirevan;

struct ContextJob {
    std::optional<shell::Context> context;
    std::string error;
};

void collect_pages(std::string const& folder, std::string const& relative, std::vector<std::string>& pages)
{
    char** children = g_resources_enumerate_children(folder.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!children)
        return;
    for (char** child = children; *child; ++child) {
        std::string name = *child;
        if (!name.empty() && name.back() == '/')
            collect_pages(folder + name, relative + name, pages);
        else
            pages.push_back(relative + name);
    }
    g_strfreev(children);
}

void* build_context(void* data)
{
    auto* job = static_cast<ContextJob*>(data);
    auto data_dir = application_data_dir();
    if (!data_dir) {
        job->error = data_dir.error();
        return nullptr;
    }
    shell::Context context;
    context.data_dir = *data_dir;
    context.main_window = shell::pet_window_definition();
    mirevan_pages_register_resource();
    collect_pages("/app/mirevan/pages/", "", context.embedded_pages);
    if (context.embedded_pages.empty()) {
        job->error = "no pages are embedded in this build";
        return nullptr;
    }
    job->context = std::move(context);
    return nullptr;
}

// A second start on the same data folder: the running pet is brought
// forward, and this process ends without opening anything.
int hand_over_to_running_instance(std::filesystem::path const& data_dir)
{
    auto holder = instance_lock_holder(data_dir);
    auto who = holder ? " (process " + std::to_string(*holder) + ")" : std::string();
    auto shown = ask_running_instance_to_show(data_dir, std::chrono::seconds(15));
    if (!shown) {
        std::fprintf(stderr, "%s is already running with the data folder %s%s; it was not asked to show its pet: %s\n", product_name.data(),
            path_text(data_dir).c_str(), who.c_str(), shown.error().c_str());
        return 1;
    }
    std::printf("%s is already running with the data folder %s%s: its pet was brought to the front.\n", product_name.data(),
        path_text(data_dir).c_str(), who.c_str());
    return 0;
}

// Shows the pet window and brings it above the other windows without taking
// the keyboard, as a second start asks.
void show_pet(shell::Application& app)
{
    auto shown = app.run_on_main([&app] {
        auto* pet = app.window(pet_window_label);
        if (!pet)
            return;
        if (!pet->is_visible())
            (void)pet->show();
        (void)pet->configure_pal_panel();
        (void)pet->order_front_without_activation();
    });
    if (!shown)
        std::fprintf(stderr, "warning: the pet could not be shown: %s\n", shown.error().c_str());
}

}

int main(int argc, char** argv)
{
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        print_usage(stdout);
        return 0;
    }
    if (argc >= 2 && std::strcmp(argv[1], "--invoke") == 0)
        return run_headless_invoke(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("%s %s (%s)\n", product_name.data(), product_version.data(), build_commit().c_str());
        return 0;
    }

    // One pet per data folder: a second start hands over to the first. A
    // lock that cannot be taken at all (a read-only folder) is no reason
    // not to start.
    std::optional<FileLock> instance;
    auto instance_dir = application_data_dir();
    if (instance_dir) {
        auto lock = acquire_instance_lock(*instance_dir);
        if (!lock)
            std::fprintf(stderr, "warning: %s\n", lock.error().c_str());
        else if (!*lock)
            return hand_over_to_running_instance(*instance_dir);
        else
            instance = std::move(*lock);
    }

    // How WebKit draws on this machine and display; before GTK starts.
    x11::set_rendering_environment();

    // 1. The shell's application builder.
    shell::Builder builder;
    // 2. Native file dialogs for the pages.
    builder.with_dialogs();
    // 3. Window events (auxiliary windows hide on close).
    builder.on_window_event(shell::handle_surface_window_event);
    // 4. Tray menu events.
    builder.on_menu_event([](shell::Application& app, std::string const& id) { handle_tray_menu_event(app, id); });
    // 5. The one-time setup, which builds the application's services.
    builder.setup(setup_application);
    // 6. The command router.
    builder.invoke_handler(build_command_table());

    // 7. The application context, built on a start-up thread with an 8 MiB stack.
    ContextJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attributes, build_context, &job) != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        return 1;
    }
    pthread_attr_destroy(&attributes);
    pthread_join(thread, nullptr);
    if (!job.context) {
        std::fprintf(stderr, "the generated application context failed during creation: %s\n", job.error.c_str());
        return 101;
    }

    // 8. Run the event loop.
    shell::Application app(std::move(builder), std::move(*job.context));
    app.services().set<ai_chat::AiRuntimeRegistry>(ai_chat::new_shared_runtime_registry());
    if (instance) {
        if (auto served = serve_instance_requests(*instance_dir, [&app] { show_pet(app); }); !served)
            std::fprintf(stderr, "warning: a second start cannot reach this one: %s\n", served.error().c_str());
    }
    if (char const* socket = std::getenv("MIREVAN_TEST_SOCKET"); socket && socket[0])
        shell::start_test_control(app, socket);
    auto result = app.run();
    // The agent runtimes we started end with us.
    ai_chat::stop_all_runtimes(*app.services().get<ai_chat::AiRuntimeRegistry>());
    if (!result) {
        std::fprintf(stderr, "error while running %s: %s\n", product_name.data(), result.error().c_str());
        return 1;
    }
    return *result;
}
