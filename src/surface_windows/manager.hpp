#pragma once

// The bookkeeping of the auxiliary windows: one state per surface label,
// behind a single lock. The lock is taken for one short read or update at a
// time and never across a window request, an event emission or a sleep:
// window requests re-enter the event loop, whose window events take the same
// lock.

#include "core/app_handle.hpp"
#include "core/result.hpp"
#include "surface_windows/specs.hpp"

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace mirevan::surface_windows {

inline constexpr std::string_view lock_poisoned_text = "surface window manager lock poisoned";
// No manager registered (the headless command runner has no windows).
inline constexpr std::string_view manager_unavailable_text = "surface window manager unavailable";

struct AnchorPosition {
    double x { 0 };
    double y { 0 };
};

struct SurfaceOwnerRecord {
    std::string window;
    std::string visibility_event;
};

struct SurfaceWindowState {
    // A window for this label has been found or created since the last reset.
    bool ensured { false };
    // Shown and not hidden since.
    bool visible { false };
    // The page has reported that its event listeners are registered.
    bool ready { false };
    // The window was built and its page has not finished loading yet.
    bool loading { false };
    // Counts the show requests and the hides: a show that waits for the page
    // to load goes ahead only if nothing was asked of the window since.
    std::uint64_t show_request { 0 };
    // The applied anchored position must be sent again at the next
    // synchronisation even if it has not changed.
    bool anchor_stale { false };
    bool close_on_hide { false };
    std::optional<SurfaceOwnerRecord> owner;
    // The latest anchored target not yet sent to the window.
    std::optional<AnchorPosition> pending_anchor_position;
    // The anchored position last sent to the window.
    std::optional<AnchorPosition> applied_anchor_position;
    std::uint64_t anchor_generation { 0 };
};

class SurfaceWindowManager {
public:
    // The label's state, created with the default values when absent.
    SurfaceWindowState& entry(std::string_view label);
    // The label's state, or null; creates nothing.
    SurfaceWindowState const* find(std::string_view label) const;
    SurfaceWindowState* find(std::string_view label);

    std::map<std::string, SurfaceWindowState, std::less<>>& states() { return m_states; }
    std::map<std::string, SurfaceWindowState, std::less<>> const& states() const { return m_states; }

private:
    std::map<std::string, SurfaceWindowState, std::less<>> m_states;
};

// The manager and its lock: the SharedSurfaceWindowManager service. Code that
// throws while it holds the lock marks the lock broken for the rest of the
// process: every later access then answers lock_poisoned_text.
class SharedSurfaceWindowManager {
public:
    template<typename Action>
    auto with(Action&& action) -> Result<std::invoke_result_t<Action, SurfaceWindowManager&>>
    {
        std::lock_guard lock(m_mutex);
        if (m_poisoned)
            return make_error(std::string(lock_poisoned_text));
        PoisonOnThrow guard { m_poisoned };
        if constexpr (std::is_void_v<std::invoke_result_t<Action, SurfaceWindowManager&>>) {
            action(m_manager);
            return {};
        } else {
            return action(m_manager);
        }
    }

    template<typename Query>
    auto read(Query&& query) const -> Result<std::invoke_result_t<Query, SurfaceWindowManager const&>>
    {
        std::lock_guard lock(m_mutex);
        if (m_poisoned)
            return make_error(std::string(lock_poisoned_text));
        PoisonOnThrow guard { m_poisoned };
        return query(static_cast<SurfaceWindowManager const&>(m_manager));
    }

    bool poisoned() const
    {
        std::lock_guard lock(m_mutex);
        return m_poisoned;
    }

    // Set once the overlay has said that it is shaped to its markers because
    // no compositing manager runs; the line is written once per process.
    std::atomic<bool> reported_uncomposited_overlay { false };

private:
    struct PoisonOnThrow {
        bool& poisoned;
        int uncaught { std::uncaught_exceptions() };
        ~PoisonOnThrow()
        {
            if (std::uncaught_exceptions() > uncaught)
                poisoned = true;
        }
    };

    mutable std::mutex m_mutex;
    mutable bool m_poisoned { false };
    SurfaceWindowManager m_manager;
};

// A fresh, empty manager to register before any window exists.
std::shared_ptr<SharedSurfaceWindowManager> new_shared_surface_window_manager();

// The registered manager, or null.
std::shared_ptr<SharedSurfaceWindowManager> shared_manager(AppHandle& app);

// Runs the action (which may change the manager) or the query (which only
// reads it) under the lock and returns its result; the lock text when it is
// broken, and manager_unavailable_text when none is registered.
template<typename Action>
auto with_manager(AppHandle& app, Action&& action) -> Result<std::invoke_result_t<Action, SurfaceWindowManager&>>
{
    auto manager = shared_manager(app);
    if (!manager)
        return make_error(std::string(manager_unavailable_text));
    return manager->with(std::forward<Action>(action));
}

template<typename Query>
auto with_manager_read(AppHandle& app, Query&& query) -> Result<std::invoke_result_t<Query, SurfaceWindowManager const&>>
{
    auto manager = shared_manager(app);
    if (!manager)
        return make_error(std::string(manager_unavailable_text));
    return static_cast<SharedSurfaceWindowManager const&>(*manager).read(std::forward<Query>(query));
}

// The bookkeeping step of ensuring a surface's window: a label seen for the
// first time (or again after a reset) starts hidden and not ready; a label
// already ensured keeps its flags, so that a ready report that came in
// before this step survives it.
Result<void> mark_ensured(AppHandle& app, SurfaceWindowSpec const& spec, bool created);

// The page's ready report: the label's entry (created when absent) becomes
// ensured and ready.
Result<void> mark_surface_ready(AppHandle& app, std::string_view label);

// Whether the label's page has reported ready (ensured and ready); creates no
// entry.
Result<bool> is_surface_ready(AppHandle& app, std::string_view label);

}
