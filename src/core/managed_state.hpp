#pragma once

// Process-wide values kept by the application, one per type, which commands
// and hooks fetch by type. Each value carries its own lock where it needs one;
// this registry only guards its own map.

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace mirevan {

class ManagedState {
public:
    template<typename T>
    void manage(std::shared_ptr<T> value)
    {
        std::lock_guard lock(m_mutex);
        m_values[std::type_index(typeid(T))] = std::move(value);
    }

    // The value registered for T, or null when none is.
    template<typename T>
    std::shared_ptr<T> try_get() const
    {
        std::lock_guard lock(m_mutex);
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end())
            return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
};

}
