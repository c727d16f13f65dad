/*
 * Keeps the per-label window flags and gives the rest of the module short, locked operations on
 * them. A label becomes ensured either when its window is ensured or when its page reports ready,
 * in whichever order the two come.
 */
#include "surface_windows/manager.hpp"

namespace mirevan::surface_windows {

SurfaceWindowState& SurfaceWindowManager::entry(std::string_view label)
{
    // The map compares views directly, so a key string is built only for a new label. The returned
    // reference survives later insertions, but may be used only under the lock.
    auto it = m_states.find(label);
    if (it == m_states.end())
        it = m_states.emplace(std::string(label), SurfaceWindowState {}).first;
    return it->second;
}

SurfaceWindowState const* SurfaceWindowManager::find(std::string_view label) const
{
    auto it = m_states.find(label);
    return it == m_states.end() ? nullptr : &it->second;
}

SurfaceWindowState* SurfaceWindowManager::find(std::string_view label)
{
    auto it = m_states.find(label);
    return it == m_states.end() ? nullptr : &it->second;
}

std::shared_ptr<SharedSurfaceWindowManager> new_shared_surface_window_manager()
{
    return std::make_shared<SharedSurfaceWindowManager>();
}

std::shared_ptr<SharedSurfaceWindowManager> shared_manager(AppHandle& app)
{
    return app.services().get<surface_windows::SharedSurfaceWindowManager>();
}

Result<void> mark_ensured(AppHandle& app, SurfaceWindowSpec const& spec, bool)
{
    return with_manager(app, [&](SurfaceWindowManager& manager) {
        auto& state = manager.entry(spec.label);
        // If the ready report came first, ensured is already true and ready stays set.
        if (!state.ensured) {
            state.ensured = true;
            state.visible = false;
            state.ready = false;
        }
        // Refreshed on each call, so a spec without an owner also clears an earlier one.
        state.close_on_hide = spec.close_on_hide;
        if (spec.owner)
            state.owner = SurfaceOwnerRecord { std::string(spec.owner->window), std::string(spec.owner->visibility_event) };
        else
            state.owner.reset();
    });
}

Result<void> mark_surface_ready(AppHandle& app, std::string_view label)
{
    return with_manager(app, [&](SurfaceWindowManager& manager) {
        auto& state = manager.entry(label);
        // Without this, a later mark_ensured would reset ready to false.
        state.ensured = true;
        state.ready = true;
    });
}

Result<bool> is_surface_ready(AppHandle& app, std::string_view label)
{
    // An unknown label answers false; an error means no manager or a broken lock.
    return with_manager_read(app, [&](SurfaceWindowManager const& manager) {
        auto const* state = manager.find(label);
        return state && state->ensured && state->ready;
    });
}

}
