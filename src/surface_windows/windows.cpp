#include "surface_windows/windows.hpp"

#include "surface_windows/backend.hpp"
#include "surface_windows/placement.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

namespace mirevan::surface_windows {

namespace {

// Two anchored positions are the same when both coordinates differ by less
// than the machine epsilon; a difference that is not a number never is.
bool same_position(AnchorPosition const& a, AnchorPosition const& b)
{
    constexpr double epsilon = std::numeric_limits<double>::epsilon();
    return std::fabs(a.x - b.x) < epsilon && std::fabs(a.y - b.y) < epsilon;
}

// Makes the pending position the applied one, unless it equals the applied
// one and nothing asked for it to be sent again. Returns whether it did.
bool promote_pending_anchor(SurfaceWindowState& state)
{
    if (!state.pending_anchor_position)
        return false;
    auto pending = *state.pending_anchor_position;
    if (state.applied_anchor_position && !state.anchor_stale && same_position(*state.applied_anchor_position, pending))
        return false;
    state.applied_anchor_position = pending;
    ++state.anchor_generation;
    state.anchor_stale = false;
    state.pending_anchor_position.reset();
    return true;
}

void reset_surface_state(SurfaceWindowState& state)
{
    state.ensured = false;
    state.visible = false;
    state.ready = false;
    state.loading = false;
    state.anchor_stale = false;
}

// Whether the labelled surface is still hidden as it was by the hide that
// counted `hidden_at` (its show count moves with every show and hide).
bool still_hidden_since(AppHandle& app, std::string const& label, std::uint64_t hidden_at)
{
    auto* window = app.window(label);
    if (!window || window->is_visible())
        return false;
    auto unchanged = with_manager_read(app, [&](SurfaceWindowManager const& manager) {
        auto const* state = manager.find(label);
        return state && !state->visible && state->show_request == hidden_at;
    });
    return unchanged && *unchanged;
}

void release_later(AppHandle& app, std::string_view label);

// Destroys a surface's hidden window unless something showed it, or began
// to, since the hide that asked for this, or its page still has work under
// way (it is asked again after another delay); its next show or event
// builds it again.
void release_if_still_hidden(AppHandle& app, std::string const& label, std::uint64_t hidden_at)
{
    auto backend = surface_backend(app);
    auto* window = app.window(label);
    if (!backend || !window || !still_hidden_since(app, label, hidden_at))
        return;
    backend->when_release_allowed(*window, [&app, label, hidden_at](bool allowed) {
        auto backend = surface_backend(app);
        // Looked up again: the page answered a moment later.
        if (!backend || !app.window(label) || !still_hidden_since(app, label, hidden_at))
            return;
        if (!allowed) {
            release_later(app, label);
            return;
        }
        if (!with_manager(app, [&](SurfaceWindowManager& manager) { reset_surface_state(manager.entry(label)); }))
            return;
        if (auto closed = backend->close(app, *app.window(label)); !closed) {
            std::fprintf(stderr, "warning: failed to release the hidden %s window: %s\n", label.c_str(), closed.error().c_str());
            std::fflush(stderr);
        }
    });
}

// After a surface was hidden: its window is released once it has stayed
// hidden for the backend's release delay.
void release_later(AppHandle& app, std::string_view label)
{
    auto const* spec = find_surface_window_spec(label);
    auto backend = surface_backend(app);
    if (!spec || !spec->release_when_hidden || !backend)
        return;
    auto hidden_at = with_manager_read(app, [&](SurfaceWindowManager const& manager) {
        auto const* state = manager.find(label);
        return state ? state->show_request : std::uint64_t { 0 };
    });
    if (!hidden_at)
        return;
    backend->run_later(backend->release_delay(), [&app, label = std::string(label), hidden_at = *hidden_at] {
        release_if_still_hidden(app, label, hidden_at);
    });
}

// After a hide or a close turned into a hide: a shown-again surface sends its
// anchored position anew.
void record_hidden(SurfaceWindowState& state)
{
    if (!state.ensured)
        return;
    state.visible = false;
    if (state.applied_anchor_position)
        state.anchor_stale = true;
}

void tell_owner(AppHandle& app, SurfaceOwnerRecord const& owner, bool visible)
{
    (void)app.emit_to(owner.window, owner.visibility_event, Json(visible));
}

void tell_owner(AppHandle& app, SurfaceWindowSpec const& spec, bool visible)
{
    if (spec.owner)
        (void)app.emit_to(spec.owner->window, spec.owner->visibility_event, Json(visible));
}

}

Result<SurfaceWindowHandle> ensure_surface_window(AppHandle& app, SurfaceWindowSpec const& spec)
{
    if (auto* window = app.window(spec.label)) {
        MIREVAN_TRY(mark_ensured(app, spec, false));
        return SurfaceWindowHandle { window, false };
    }
    auto backend = surface_backend(app);
    if (!backend)
        return make_error(std::string(backend_unavailable_text));
    MIREVAN_TRY_ASSIGN(auto* window, backend->create_window(app, spec));
    MIREVAN_TRY(mark_ensured(app, spec, true));
    if (backend->page_loading(*window)) {
        // Events for the page wait until it has loaded (see emit_surface_event).
        MIREVAN_TRY(with_manager(app, [&](SurfaceWindowManager& manager) { manager.entry(spec.label).loading = true; }));
        backend->when_page_loaded(*window, [&app, label = spec.label] {
            (void)with_manager(app, [&](SurfaceWindowManager& manager) {
                if (auto* state = manager.find(label))
                    state->loading = false;
            });
        });
    }
    return SurfaceWindowHandle { window, true };
}

namespace {

// Builds the surface's window hidden unless it exists already; only a window
// built here is made a menu panel (one that existed keeps what it has, and
// the shows configure again anyway). Returns the window it built, or null.
ShellWindow* prepare_surface_window(AppHandle& app, SurfaceWindowSpec const& spec)
{
    auto handle = ensure_surface_window(app, spec);
    if (!handle) {
        std::fprintf(stderr, "warning: failed to prepare %.*s surface window: %s\n", int(spec.label.size()), spec.label.data(),
            handle.error().c_str());
        std::fflush(stderr);
        return nullptr;
    }
    if (!handle->created)
        return nullptr;
    (void)handle->window->configure_menu_panel();
    return handle->window;
}

}

void prepare_surface_window_now(AppHandle& app, std::string_view label)
{
    auto const* spec = find_surface_window_spec(label);
    if (!spec || app.window(spec->label))
        return;
    auto backend = surface_backend(app);
    if (backend && !backend->provides_page(*spec))
        return;
    (void)prepare_surface_window(app, *spec);
}

Result<void> apply_surface_placement(AppHandle& app, ShellWindow& window, SurfaceWindowSpec const& spec, LogicalRect const& placement)
{
    auto backend = surface_backend(app);
    if (!backend)
        return make_error(std::string(backend_unavailable_text));
    MIREVAN_TRY(backend->set_always_on_top(window, spec.always_on_top));
    MIREVAN_TRY(backend->set_skip_taskbar(window, spec.skip_taskbar));
    MIREVAN_TRY(backend->set_decorations(window, !spec.frameless));
    MIREVAN_TRY(window.set_position(placement.x, placement.y));
    return window.set_size(placement.width, placement.height);
}

Result<void> show_prepared_surface(AppHandle& app, ShellWindow& window, SurfaceWindowSpec const& spec, LogicalRect const&)
{
    MIREVAN_TRY_ASSIGN(auto to_apply, with_manager(app, [&](SurfaceWindowManager& manager) -> std::optional<AnchorPosition> {
        auto* state = manager.find(spec.label);
        if (!state || !state->pending_anchor_position)
            return std::nullopt;
        auto pending = *state->pending_anchor_position;
        if (!promote_pending_anchor(*state))
            return std::nullopt;
        return pending;
    }));
    if (to_apply)
        MIREVAN_TRY(window.set_position(to_apply->x, to_apply->y));
    MIREVAN_TRY(window.show());
    tell_owner(app, spec, true);
    return with_manager(app, [&](SurfaceWindowManager& manager) {
        auto& state = manager.entry(spec.label);
        state.ensured = true;
        state.visible = true;
        if (state.applied_anchor_position)
            state.anchor_stale = true;
    });
}

Result<void> show_surface_when_loaded(AppHandle& app, ShellWindow& window, SurfaceWindowSpec const& spec, LogicalRect const& placement,
    AfterSurfaceShown after_shown)
{
    auto backend = surface_backend(app);
    if (!backend)
        return make_error(std::string(backend_unavailable_text));
    MIREVAN_TRY_ASSIGN(auto request, with_manager(app, [&](SurfaceWindowManager& manager) { return ++manager.entry(spec.label).show_request; }));
    auto show = [&app, spec, placement, request, after_shown = std::move(after_shown)]() -> Result<void> {
        // Looked up again: a hide or another show may have come meanwhile.
        auto* current = app.window(spec.label);
        if (!current)
            return {};
        MIREVAN_TRY_ASSIGN(bool wanted, with_manager_read(app, [&](SurfaceWindowManager const& manager) {
            auto const* state = manager.find(spec.label);
            return state && state->show_request == request;
        }));
        if (!wanted)
            return {};
        MIREVAN_TRY(show_prepared_surface(app, *current, spec, placement));
        return after_shown ? after_shown(*current) : Result<void> {};
    };
    if (!backend->page_loading(window))
        return show();
    backend->when_page_loaded(window, [show = std::move(show), label = spec.label] {
        if (auto shown = show(); !shown) {
            std::fprintf(stderr, "warning: failed to show %.*s surface window: %s\n", int(label.size()), label.data(), shown.error().c_str());
            std::fflush(stderr);
        }
    });
    return {};
}

Result<void> hide_surface_window(AppHandle& app, SurfaceWindowSpec const& spec)
{
    // A show still waiting for the page to load is dropped.
    MIREVAN_TRY(with_manager(app, [&](SurfaceWindowManager& manager) { ++manager.entry(spec.label).show_request; }));
    auto* window = app.window(spec.label);
    if (!window) {
        return with_manager(app, [&](SurfaceWindowManager& manager) { reset_surface_state(manager.entry(spec.label)); });
    }
    tell_owner(app, spec, false);
    if (spec.close_on_hide) {
        auto backend = surface_backend(app);
        if (!backend)
            return make_error(std::string(backend_unavailable_text));
        // The window is gone after this; its pointer is not touched again.
        MIREVAN_TRY(backend->close(app, *window));
        return with_manager(app, [&](SurfaceWindowManager& manager) { reset_surface_state(manager.entry(spec.label)); });
    }
    MIREVAN_TRY(window->hide());
    MIREVAN_TRY(with_manager(app, [&](SurfaceWindowManager& manager) { record_hidden(manager.entry(spec.label)); }));
    release_later(app, spec.label);
    return {};
}

Result<void> sync_anchored_surfaces(AppHandle& app, std::span<SurfaceWindowSpec const> specs, std::string_view anchor_label,
    LogicalRect const& anchor, MoveWindows move)
{
    for (auto const& spec : specs) {
        if (!spec.anchor || spec.anchor->window != anchor_label)
            continue;
        // A window not made yet has no place to keep; finding its place would
        // read the monitors from the X server at each of the pet's moves.
        auto* window = app.window(spec.label);
        if (!window)
            continue;
        auto target = anchored_surface_position(app, *spec.anchor, spec.width, spec.height, anchor);

        MIREVAN_TRY_ASSIGN(auto generation_before, with_manager_read(app, [&](SurfaceWindowManager const& manager) {
            auto const* state = manager.find(spec.label);
            return state ? state->anchor_generation : std::uint64_t { 0 };
        }));
        MIREVAN_TRY(with_manager(app, [&](SurfaceWindowManager& manager) {
            manager.entry(spec.label).pending_anchor_position = AnchorPosition { target.x, target.y };
            if (move == MoveWindows::No)
                return;
            // Every visible surface with a waiting target catches up, not
            // only this one: the anchor moved for all of them.
            for (auto& [label, state] : manager.states()) {
                if (state.ensured && state.visible)
                    promote_pending_anchor(state);
            }
        }));
        if (move == MoveWindows::No)
            continue;
        MIREVAN_TRY_ASSIGN(auto advanced, with_manager_read(app, [&](SurfaceWindowManager const& manager) {
            auto const* state = manager.find(spec.label);
            return state && state->anchor_generation > generation_before;
        }));
        MIREVAN_TRY_ASSIGN(auto applied, with_manager_read(app, [&](SurfaceWindowManager const& manager) {
            auto const* state = manager.find(spec.label);
            return state ? state->applied_anchor_position : std::nullopt;
        }));
        if (advanced && applied)
            MIREVAN_TRY(window->set_position(applied->x, applied->y));
    }
    return {};
}

std::optional<SurfaceOwnerRecord> managed_surface_visibility_event(AppHandle& app, std::string_view label)
{
    auto owner = with_manager_read(app, [&](SurfaceWindowManager const& manager) -> std::optional<SurfaceOwnerRecord> {
        auto const* state = manager.find(label);
        return state ? state->owner : std::nullopt;
    });
    return owner ? *owner : std::nullopt;
}

void handle_window_event(AppHandle& app, ShellWindow& window, SurfaceWindowEvent event)
{
    // Copied: a hide below may run window code that touches the window.
    std::string const label = window.label();
    auto known = with_manager_read(app, [&](SurfaceWindowManager const& manager) { return manager.find(label) != nullptr; });
    if (!known || !*known)
        return;

    switch (event) {
    case SurfaceWindowEvent::CloseRequested: {
        auto close_on_hide = with_manager_read(app, [&](SurfaceWindowManager const& manager) {
            auto const* state = manager.find(label);
            return state && state->close_on_hide;
        });
        if (close_on_hide && *close_on_hide) {
            if (auto owner = managed_surface_visibility_event(app, label))
                tell_owner(app, *owner, false);
            auto reset = with_manager(app, [&](SurfaceWindowManager& manager) { reset_surface_state(manager.entry(label)); });
            if (!reset)
                return;
            // The shell never destroys a window on its own; let the close go ahead.
            if (auto backend = surface_backend(app))
                (void)backend->close(app, window);
            return;
        }
        (void)window.hide();
        if (auto owner = managed_surface_visibility_event(app, label))
            tell_owner(app, *owner, false);
        (void)with_manager(app, [&](SurfaceWindowManager& manager) { record_hidden(manager.entry(label)); });
        release_later(app, label);
        return;
    }
    case SurfaceWindowEvent::Destroyed:
        (void)with_manager(app, [&](SurfaceWindowManager& manager) { reset_surface_state(manager.entry(label)); });
        return;
    case SurfaceWindowEvent::Other:
        return;
    }
}

Result<void> emit_surface_event(AppHandle& app, std::string_view label, std::string_view event, Json const& payload)
{
    auto backend = surface_backend(app);
    auto now = [&] { return backend ? backend->now() : std::chrono::steady_clock::now(); };
    auto sleep = [&](std::chrono::milliseconds duration) {
        if (backend)
            backend->sleep_for(duration);
        else
            std::this_thread::sleep_for(duration);
    };

    // A surface whose window is not built yet (pages load on first use) is
    // built now, so that the event reaches its page.
    (void)app.run_on_main([&app, label = std::string(label)] { prepare_surface_window_now(app, label); });

    // The 1.5 s for the ready report count from the end of the page's load:
    // a page built just now first loads, for at most page_load_wait_limit.
    auto const start = now();
    auto ready_since = start;
    bool was_loading = false;
    while (true) {
        // The check comes before the time test, so a surface that is ready
        // at once gets its event without sleeping, and the last check falls
        // after the limit.
        MIREVAN_TRY_ASSIGN(auto status, with_manager_read(app, [&](SurfaceWindowManager const& manager) {
            auto const* state = manager.find(label);
            return std::pair { state && state->ensured && state->ready, state && state->loading };
        }));
        auto [ready, loading] = status;
        if (ready)
            return app.emit_to(label, event, payload);
        auto const at = now();
        if (loading && at - start < page_load_wait_limit) {
            was_loading = true;
        } else {
            // The first check that finds the page loaded starts the count.
            if (was_loading)
                ready_since = at;
            was_loading = false;
            if (at - ready_since >= ready_wait_limit)
                return make_error(std::string(surface_not_ready_text));
        }
        sleep(ready_check_interval);
    }
}

}
