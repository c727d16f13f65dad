#include "notifications/commands.hpp"

#include "notifications/service.hpp"
#include "notifications/view.hpp"

namespace mirevan::notifications {

namespace {

using ipc::ArgSpec;
using ipc::ArgType;
using ipc::CommandCall;
using ipc::CommandMode;
using ipc::CommandResult;

// The answer of a command that returns the view: the tray's label follows
// the unread count of every view a command hands out.
CommandResult answer_with_view(AppHandle& app, Result<NotificationsView> view)
{
    if (!view)
        return std::move(view).take_error();
    if (auto listener = app.services().get<UnreadCountListener>())
        listener->unread_count_changed(app, view->unread_count);
    return view_to_json(*view);
}

Result<std::any> read_feed_record(Json const& value)
{
    MIREVAN_TRY_ASSIGN(auto feed, read_feed_value(value));
    return std::any(std::move(feed));
}

CommandResult run_get_notifications(CommandCall& call) { return answer_with_view(call.app, get_view(call.app)); }

CommandResult run_mark_notification_read(CommandCall& call) { return answer_with_view(call.app, mark_read(call.app, call.args.text(0))); }

CommandResult run_ingest_notifications_feed(CommandCall& call)
{
    return answer_with_view(call.app, ingest_feed(call.app, call.args.take_record<NotificationsFeed>(0)));
}

CommandResult run_set_notifications_feed_url(CommandCall& call) { return answer_with_view(call.app, set_feed_url(call.app, call.args.text(0))); }

CommandResult run_record_notifications_refresh_failure(CommandCall& call)
{
    return answer_with_view(call.app, record_refresh_failure(call.app, call.args.text(0)));
}

CommandResult run_open_notification_link(CommandCall& call) { return ipc::null_or_error(open_link(call.app, call.args.text(0))); }

}

void register_notifications_commands(ipc::CommandTable& table)
{
    // Each command but the link's answers with the view.
    auto const view = notifications_view_shape();
    table.add({ .name = "get_notifications", .mode = CommandMode::Sync, .handler = run_get_notifications, .result = view });
    table.add({ .name = "mark_notification_read", .mode = CommandMode::Sync, .args = { ArgSpec { "key", ArgType::Text } },
        .handler = run_mark_notification_read, .result = view });
    // A feed may be megabytes of announcements (as many as a hostile feed
    // server sends): ranked on the pool, never on the main thread. The cache
    // has its own lock, and the change event reaches the windows from any
    // thread.
    table.add({ .name = "ingest_notifications_feed",
        .mode = CommandMode::Async,
        .args = { ArgSpec { .key = "feed", .type = ArgType::Record, .reader = read_feed_record, .shape = notifications_feed_shape() } },
        .handler = run_ingest_notifications_feed,
        .max_args_bytes = max_feed_bytes,
        .result = view });
    table.add({ .name = "set_notifications_feed_url", .mode = CommandMode::Sync, .args = { ArgSpec { "feedUrl", ArgType::Text } },
        .handler = run_set_notifications_feed_url, .result = view });
    table.add({ .name = "record_notifications_refresh_failure", .mode = CommandMode::Sync, .args = { ArgSpec { "error", ArgType::Text } },
        .handler = run_record_notifications_refresh_failure, .result = view });
    table.add({ "open_notification_link", CommandMode::Sync, { ArgSpec { "url", ArgType::Text } }, run_open_notification_link });
}

Result<std::uint64_t> cached_unread_count(AppHandle& app)
{
    MIREVAN_TRY_ASSIGN(auto view, get_view(app));
    return view.unread_count;
}

}
