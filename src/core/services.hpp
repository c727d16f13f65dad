#pragma once

// The application's long-lived services, owned by the application handle:
// one shared object per interface type, which the subsystem that uses the
// service declares (the desktop backend in desktop/, the AI runtime registry
// in ai_chat/, ...) and the start-up step builds. The store names none of
// them: it keeps each under its interface type, so the base layer needs
// nothing of the layers above it (see
// docs/decisions/base-layer-names-no-subsystem.md).
//
// The desktop program builds every service in one place at start-up (the AI
// runtime registry as soon as the handle exists, the rest in
// startup/setup.cpp, the tray's after the pet's first frame), before the
// first command that needs it runs; they are not replaced afterwards. The
// headless command runner has no desktop: there the desktop's services stay
// empty, and each caller says what it does without them. Tests fill in the
// ones they need.
//
//   app.services().set<desktop::DesktopBackend>(backend);
//   auto backend = app.services().get<desktop::DesktopBackend>(); // null when unset

#include <any>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

namespace mirevan {

class Services {
public:
    Services() = default;
    Services(Services const&) = delete;
    Services& operator=(Services const&) = delete;
    // Releases the services in the reverse order of their setting, so that
    // one set later (the input listener, the tray) goes before those it may
    // use.
    ~Services()
    {
        while (!m_slots.empty())
            m_slots.pop_back();
    }

    // The service of this interface type, or null when none was set. May be
    // called from any thread.
    template<typename Service>
    std::shared_ptr<Service> get() const
    {
        std::lock_guard lock(m_mutex);
        auto const* slot = find(key<Service>());
        if (!slot)
            return nullptr;
        return std::any_cast<std::shared_ptr<Service> const&>(slot->value);
    }

    // Sets (or, with null, clears) the service of this interface type; the
    // type is named, never deduced, so that an implementation is stored under
    // the interface its users ask for. The service it replaces is released
    // after the lock (its destructor may wait for a thread that reads the
    // services).
    template<typename Service>
    void set(std::type_identity_t<std::shared_ptr<Service>> service)
    {
        std::any replaced { std::move(service) };
        {
            std::lock_guard lock(m_mutex);
            if (auto* slot = find(key<Service>()))
                std::swap(slot->value, replaced);
            else
                m_slots.push_back({ key<Service>(), std::move(replaced) });
        }
    }

private:
    // Keyed by the shared pointer's type, which is complete even where the
    // service's own type is only declared.
    template<typename Service>
    static std::type_index key() { return typeid(std::shared_ptr<Service>); }

    struct Slot {
        std::type_index type;
        std::any value;
    };

    // A dozen services at most: a list searched in order.
    Slot const* find(std::type_index type) const
    {
        for (auto const& slot : m_slots) {
            if (slot.type == type)
                return &slot;
        }
        return nullptr;
    }
    Slot* find(std::type_index type) { return const_cast<Slot*>(std::as_const(*this).find(type)); }

    // A lock, because the tray's services are set after the first commands
    // run, on other threads too.
    mutable std::mutex m_mutex;
    std::vector<Slot> m_slots;
};

}
