/*
 * Creates the preview layer over the settings page when the first scene with previews arrives, and
 * hands it that scene and each later one.
 */
#include "shell/settings_window.hpp"

#include "shell/application.hpp"
#include "shell/preview_layer.hpp"

namespace mirevan::shell {

SettingsWindow::SettingsWindow(Application& app, WindowDefinition definition, WebKitWebView* related_view)
    : WebWindow(app, std::move(definition), related_view)
{
}

// The previews go before the window they are drawn in.
SettingsWindow::~SettingsWindow() = default;

Result<void> SettingsWindow::show_avatar_previews(desktop::AvatarPreviewScene const& scene)
{
    if (!m_previews) {
        if (scene.previews.empty())
            return {};
        m_previews = std::make_unique<PreviewLayer>(app().asset_scope(), GTK_WIDGET(web_view()));
    }
    // An empty scene must reach an existing layer too, or the earlier cards would stay drawn.
    m_previews->show(scene);
    return {};
}

}
