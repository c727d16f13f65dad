#include "notifications/model.hpp"

#include "notifications/reader.hpp"

#include <array>

namespace mirevan::notifications {

namespace {

constexpr std::array<std::string_view, 12> item_fields { "id", "revision", "type", "priority", "title", "summary", "body", "link", "startsAt",
    "endsAt", "target", "delivery" };
constexpr std::array<std::string_view, 4> target_fields { "platforms", "channels", "minVersion", "maxVersion" };
constexpr std::array<std::string_view, 2> delivery_fields { "inbox", "bubble" };

template<typename In>
Result<void> read_optional_text(In& input, std::optional<std::string>& field)
{
    return read_optional(input, field, [](In& in) { return in.string(); });
}

template<typename In>
Result<NotificationTarget> read_target(In& input)
{
    NotificationTarget target;
    MIREVAN_TRY(input.record("struct NotificationTarget", target_fields, [&](In& in, std::size_t index) -> Result<void> {
        switch (index) {
        case 0:
            return read_optional(in, target.platforms, [](In& list) { return read_string_list(list); });
        case 1:
            return read_optional(in, target.channels, [](In& list) { return read_string_list(list); });
        case 2:
            return read_optional_text(in, target.min_version);
        default:
            return read_optional_text(in, target.max_version);
        }
    }));
    return target;
}

template<typename In>
Result<NotificationDelivery> read_delivery(In& input)
{
    NotificationDelivery delivery;
    MIREVAN_TRY(input.record("struct NotificationDelivery", delivery_fields, [&](In& in, std::size_t index) -> Result<void> {
        MIREVAN_TRY_ASSIGN(bool flag, in.boolean());
        (index == 0 ? delivery.inbox : delivery.bubble) = flag;
        return {};
    }));
    return delivery;
}

template<typename In>
Result<NotificationItem> read_item_from(In& input)
{
    NotificationItem item;
    MIREVAN_TRY(input.record("struct NotificationItem", item_fields, [&](In& in, std::size_t index) -> Result<void> {
        switch (index) {
        case 0: {
            MIREVAN_TRY_ASSIGN(item.id, in.string());
            return {};
        }
        case 1:
            return read_optional(in, item.revision, [](In& number) { return number.u32(); });
        case 2:
            return read_optional_text(in, item.type);
        case 3:
            return read_optional_text(in, item.priority);
        case 4:
        case 5:
        case 6: {
            auto& map = index == 4 ? item.title : index == 5 ? item.summary : item.body;
            MIREVAN_TRY_ASSIGN(map, in.language_map());
            return {};
        }
        case 7:
            return read_optional_text(in, item.link);
        case 8:
            return read_optional_text(in, item.starts_at);
        case 9:
            return read_optional_text(in, item.ends_at);
        case 10:
            return read_optional(in, item.target, [](In& record) { return read_target(record); });
        default:
            return read_optional(in, item.delivery, [](In& record) { return read_delivery(record); });
        }
    }));
    return item;
}

}

Json language_map_to_json(LanguageMap const& map)
{
    Json object = Json::object();
    for (auto const& [tag, text] : map)
        object[tag] = text;
    return object;
}

Result<NotificationItem> read_item(ValueInput& input) { return read_item_from(input); }
Result<NotificationItem> read_item(TextInput& input) { return read_item_from(input); }

ipc::ShapeRef notification_item_shape()
{
    using namespace ipc::shape;
    using ipc::shape::text;
    static ipc::ShapeRef const shape = [] {
        auto const texts = nullable(list(text()));
        ipc::ShapeRef const target_kinds[] = { texts, texts, nullable(text()), nullable(text()) };
        std::vector<ipc::ShapeField> target;
        for (std::size_t i = 0; i < target_fields.size(); ++i)
            target.push_back(optional(std::string(target_fields[i]), target_kinds[i]));
        std::vector<ipc::ShapeField> delivery;
        for (auto key : delivery_fields)
            delivery.push_back(optional(std::string(key), boolean()));
        auto const language_map = named("LanguageMap", map(text()));
        ipc::ShapeRef const item_kinds[] = { text(), nullable(integer()), nullable(text()), nullable(text()), language_map, language_map,
            language_map, nullable(text()), nullable(text()), nullable(text()), nullable(named("NotificationTarget", object(std::move(target)))),
            nullable(named("NotificationDelivery", object(std::move(delivery)))) };
        std::vector<ipc::ShapeField> item;
        for (std::size_t i = 0; i < item_fields.size(); ++i)
            item.push_back(optional(std::string(item_fields[i]), item_kinds[i]));
        return named("NotificationItem", object(std::move(item)));
    }();
    return shape;
}

Result<NotificationItem> read_item_value(Json const& value)
{
    ValueInput input(value);
    return read_item(input);
}

Json target_to_json(NotificationTarget const& target)
{
    Json object = Json::object();
    object["platforms"] = nullable_json(target.platforms);
    object["channels"] = nullable_json(target.channels);
    object["minVersion"] = nullable_json(target.min_version);
    object["maxVersion"] = nullable_json(target.max_version);
    return object;
}

Json delivery_to_json(NotificationDelivery const& delivery)
{
    Json object = Json::object();
    object["inbox"] = delivery.inbox;
    object["bubble"] = delivery.bubble;
    return object;
}

Json item_to_json(NotificationItem const& item)
{
    Json object = Json::object();
    object["id"] = item.id;
    object["revision"] = nullable_json(item.revision);
    object["type"] = nullable_json(item.type);
    object["priority"] = nullable_json(item.priority);
    object["title"] = language_map_to_json(item.title);
    object["summary"] = language_map_to_json(item.summary);
    object["body"] = language_map_to_json(item.body);
    object["link"] = nullable_json(item.link);
    object["startsAt"] = nullable_json(item.starts_at);
    object["endsAt"] = nullable_json(item.ends_at);
    object["target"] = item.target ? target_to_json(*item.target) : Json(nullptr);
    object["delivery"] = item.delivery ? delivery_to_json(*item.delivery) : Json(nullptr);
    return object;
}

}
