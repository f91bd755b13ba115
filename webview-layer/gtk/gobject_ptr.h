#pragma once

#include <glib-object.h>

#include <utility>

namespace tovelin::gtk {

// Owns one reference to a GObject. `adopt` takes over a reference the caller already holds
// (transfer full); `ref` adds a new one (transfer none). Floating references are sunk by `ref`.
template<typename T>
class GObjectPtr {
public:
    GObjectPtr() = default;
    ~GObjectPtr() { reset(); }

    GObjectPtr(GObjectPtr const&) = delete;
    GObjectPtr& operator=(GObjectPtr const&) = delete;
    GObjectPtr(GObjectPtr&& other) noexcept
        : m_ptr(std::exchange(other.m_ptr, nullptr))
    {
    }
    GObjectPtr& operator=(GObjectPtr&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_ptr = std::exchange(other.m_ptr, nullptr);
        }
        return *this;
    }

    static GObjectPtr adopt(T* ptr)
    {
        GObjectPtr owner;
        owner.m_ptr = ptr;
        return owner;
    }
    static GObjectPtr ref(T* ptr)
    {
        GObjectPtr owner;
        owner.m_ptr = ptr ? static_cast<T*>(g_object_ref_sink(ptr)) : nullptr;
        return owner;
    }

    void reset()
    {
        if (auto* ptr = std::exchange(m_ptr, nullptr))
            g_object_unref(ptr);
    }
    [[nodiscard]] T* get() const { return m_ptr; }
    [[nodiscard]] T* release() { return std::exchange(m_ptr, nullptr); }
    explicit operator bool() const { return m_ptr != nullptr; }

private:
    T* m_ptr { nullptr };
};

} // namespace tovelin::gtk
