#pragma once

// The settings window: a web window plus the avatar cards' previews the
// shell draws over its page.

#include "desktop/window_layers.hpp"
#include "shell/web_window.hpp"

#include <memory>

namespace mirevan::shell {

class PreviewLayer;

class SettingsWindow final : public WebWindow, public desktop::AvatarPreviewLayer {
public:
    SettingsWindow(Application& app, WindowDefinition definition, WebKitWebView* related_view);
    ~SettingsWindow() override;

    // desktop::AvatarPreviewLayer
    Result<void> show_avatar_previews(desktop::AvatarPreviewScene const& scene) override;

    // The avatar previews drawn over the page, if any were asked for.
    PreviewLayer const* preview_layer() const { return m_previews.get(); }

private:
    // Made for the first previews asked for.
    std::unique_ptr<PreviewLayer> m_previews;
};

}
