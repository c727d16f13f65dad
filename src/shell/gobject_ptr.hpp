#pragma once

// Owning handles for GLib objects: one reference, released on destruction,
// so that no code path has to remember an unref.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace mirevan::shell {

template<typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;

    // Takes over a reference the caller owns (a new object, a "transfer
    // full" result). A floating reference is sunk first.
    static GObjectPtr adopt(T* object)
    {
        GObjectPtr pointer;
        if (object && g_object_is_floating(object))
            g_object_ref_sink(object);
        pointer.m_object = object;
        return pointer;
    }

    // Adds a reference of its own to an object someone else owns.
    static GObjectPtr retain(T* object)
    {
        GObjectPtr pointer;
        pointer.m_object = object ? static_cast<T*>(g_object_ref_sink(object)) : nullptr;
        return pointer;
    }

    GObjectPtr(GObjectPtr const& other)
        : m_object(other.m_object ? static_cast<T*>(g_object_ref(other.m_object)) : nullptr)
    {
    }
    GObjectPtr(GObjectPtr&& other) noexcept
        : m_object(std::exchange(other.m_object, nullptr))
    {
    }
    GObjectPtr& operator=(GObjectPtr other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GObjectPtr() { reset(); }

    void reset()
    {
        if (auto* object = std::exchange(m_object, nullptr))
            g_object_unref(object);
    }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object { nullptr };
};

// A string or other block that GLib hands over with "transfer full".
struct GFreeDeleter {
    void operator()(void* block) const { g_free(block); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

}
