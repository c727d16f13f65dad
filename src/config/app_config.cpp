#include "config/app_config.hpp"

#include "config/yaml_scalars.hpp"
#include "core/strict_json.hpp"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <map>
#include <sstream>

namespace mirevan::config {

PreferencesConfig PreferencesConfig::defaults(EnvironmentLookup const& environment)
{
    PreferencesConfig preferences;
    preferences.language = detect_system_language(environment);
    return preferences;
}

AppConfig AppConfig::defaults(EnvironmentLookup const& environment)
{
    AppConfig config;
    config.avatar = AvatarConfig::defaults();
    config.preferences = PreferencesConfig::defaults(environment);
    return config;
}

// --- reading -----------------------------------------------------------------

namespace {

// The keys of one mapping, each with its value; a key that occurs twice is
// an error. Keys that are not scalars can never name a field and are left out.
Result<std::map<std::string, YAML::Node>> index_mapping(YAML::Node const& mapping)
{
    std::map<std::string, YAML::Node> index;
    for (auto it = mapping.begin(); it != mapping.end(); ++it) {
        YAML::Node key = it->first;
        if (!key.IsScalar())
            continue;
        auto [slot, inserted] = index.emplace(key.Scalar(), it->second);
        if (!inserted)
            return make_error(duplicate_field_text(key.Scalar()) + yaml_location(key));
    }
    return index;
}

class YamlReader {
public:
    explicit YamlReader(std::map<std::string, YAML::Node> top)
        : m_top(std::move(top))
    {
    }

    template<typename T>
    void field(std::string_view key, T& value)
    {
        if (m_error)
            return;
        auto it = m_top.find(std::string(key));
        if (it == m_top.end())
            return;
        if (auto error = read_yaml_scalar(it->second, value))
            m_error = std::string(key) + ": " + *error + yaml_location(it->second);
    }

    template<typename Section>
    void section(std::string_view key, Section& section)
    {
        if (m_error)
            return;
        auto it = m_top.find(std::string(key));
        // An absent section, or one written with no value, keeps its defaults.
        if (it == m_top.end() || it->second.IsNull())
            return;
        YAML::Node const& node = it->second;
        if (!node.IsMap()) {
            m_error = std::string(key) + ": " + invalid_yaml_type(node, "a mapping") + yaml_location(node);
            return;
        }
        auto fields = index_mapping(node);
        if (!fields) {
            m_error = std::string(key) + ": " + fields.error();
            return;
        }
        Section::fields(section, [&](std::string_view name, auto& value) {
            if (m_error)
                return;
            auto found = fields->find(std::string(name));
            if (found == fields->end())
                return;
            if (auto error = read_yaml_scalar(found->second, value))
                m_error = std::string(key) + "." + std::string(name) + ": " + *error + yaml_location(found->second);
        });
    }

    std::optional<std::string> const& error() const { return m_error; }

private:
    std::map<std::string, YAML::Node> m_top;
    std::optional<std::string> m_error;
};

// Receives the parser's events and keeps none: used to count documents.
class DocumentCounter final : public YAML::EventHandler {
public:
    void OnDocumentStart(YAML::Mark const&) override { }
    void OnDocumentEnd() override { }
    void OnNull(YAML::Mark const&, YAML::anchor_t) override { }
    void OnAlias(YAML::Mark const&, YAML::anchor_t) override { }
    void OnScalar(YAML::Mark const&, std::string const&, YAML::anchor_t, std::string const&) override { }
    void OnSequenceStart(YAML::Mark const&, std::string const&, YAML::anchor_t, YAML::EmitterStyle::value) override { }
    void OnSequenceEnd() override { }
    void OnMapStart(YAML::Mark const&, std::string const&, YAML::anchor_t, YAML::EmitterStyle::value) override { }
    void OnMapEnd() override { }
};

std::string yaml_error_text(std::string message)
{
    constexpr std::string_view prefix = "yaml-cpp: ";
    if (message.starts_with(prefix))
        message.erase(0, prefix.size());
    return message;
}

}

namespace {

// How much text may be mended and parsed again (well under a second's
// work): each mend covers one scalar and the document is copied and parsed
// anew, so a file full of such scalars gives up instead of taking minutes,
// while a configuration of a few kilobytes may hold a thousand of them.
constexpr std::size_t max_mended_reading = 8 * 1024 * 1024;

// Where a surrogate escape that the parser refused ends in `text`: the
// parser counts the bytes after a UTF-8 byte order mark.
std::optional<std::string> mended_text(std::string const& text, YAML::Exception const& error)
{
    if (!error.msg.starts_with(YAML::ErrorMsg::INVALID_UNICODE) || error.mark.pos < 0)
        return std::nullopt;
    auto end = static_cast<std::size_t>(error.mark.pos);
    if (auto mended = mend_surrogate_escapes(text, end))
        return mended;
    if (text.starts_with("\xEF\xBB\xBF"))
        return mend_surrogate_escapes(text, end + 3);
    return std::nullopt;
}

}

Result<AppConfig> parse_config_yaml(std::string_view text, AppConfig const& defaults)
{
    YAML::Node root;
    std::string input(text);
    std::size_t reread = 0;
    while (true) {
        try {
            // Count the documents first, stopping at two: yaml-cpp's LoadAll
            // can loop for ever on some malformed texts, producing empty
            // documents.
            std::istringstream stream(input);
            YAML::Parser parser(stream);
            DocumentCounter counter;
            int documents = 0;
            while (documents < 2 && parser.HandleNextDocument(counter))
                ++documents;
            if (documents == 0)
                return make_error("the file holds no YAML document");
            if (documents > 1)
                return make_error("the file holds more than one YAML document");
            root = YAML::Load(input);
            break;
        } catch (YAML::Exception const& error) {
            // A UTF-16 surrogate escape costs only its own scalar, not the
            // whole file: mended, the document is read again.
            reread += input.size();
            auto mended = reread < max_mended_reading ? mended_text(input, error) : std::nullopt;
            if (!mended)
                return make_error(yaml_error_text(error.what()));
            input = std::move(*mended);
        } catch (std::exception const& error) {
            return make_error(error.what());
        }
    }
    if (!root.IsMap())
        return make_error("invalid type: " + describe_yaml_kind(root) + ", expected a mapping of the configuration" + yaml_location(root));

    try {
        MIREVAN_TRY_ASSIGN(auto top, index_mapping(root));
        AppConfig config = defaults;
        YamlReader reader(std::move(top));
        AppConfig::sections(config, reader);
        if (reader.error())
            return make_error(*reader.error());
        return config;
    } catch (YAML::Exception const& error) {
        return make_error(yaml_error_text(error.what()));
    } catch (std::exception const& error) {
        return make_error(error.what());
    }
}

// --- writing -----------------------------------------------------------------

namespace {

class YamlWriter {
public:
    template<typename T>
    void field(std::string_view key, T const& value)
    {
        m_out.append(key).append(": ").append(yaml_scalar_text(value)).append("\n");
    }

    template<typename Section>
    void section(std::string_view key, Section const& section)
    {
        m_out.append(key).append(":\n");
        Section::fields(section, [&](std::string_view name, auto const& value) {
            m_out.append("  ").append(name).append(": ").append(yaml_scalar_text(value)).append("\n");
        });
    }

    std::string take() { return std::move(m_out); }

private:
    std::string m_out;
};

Json json_value(double value)
{
    if (!std::isfinite(value))
        return nullptr;
    return value;
}
Json json_value(std::uint64_t value) { return value; }
Json json_value(std::uint32_t value) { return value; }
Json json_value(bool value) { return value; }
Json json_value(std::string const& value) { return value; }

class JsonWriter {
public:
    template<typename T>
    void field(std::string_view key, T const& value)
    {
        m_out[std::string(key)] = json_value(value);
    }

    template<typename Section>
    void section(std::string_view key, Section const& section)
    {
        Json object = Json::object();
        Section::fields(section, [&](std::string_view name, auto const& value) { object[std::string(name)] = json_value(value); });
        m_out[std::string(key)] = std::move(object);
    }

    Json take() { return std::move(m_out); }

private:
    Json m_out = Json::object();
};

}

std::string config_to_yaml(AppConfig const& config)
{
    YamlWriter writer;
    AppConfig::sections(config, writer);
    return writer.take();
}

Json config_to_json(AppConfig const& config)
{
    JsonWriter writer;
    AppConfig::sections(config, writer);
    return writer.take();
}

}
