#pragma once

#include <any>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace tovelin {

// One instance per type, owned by the App and alive as long as it is. Start-up (and a test's
// fixture, the same way) registers every state in order (`manage`); nothing is made on first use.
// A second registration of the same type keeps the first.
class StateRegistry {
public:
    // True when registered; false when an instance of T already existed (the new one is dropped).
    template<typename T>
    bool manage(std::unique_ptr<T> instance, std::string name)
    {
        std::lock_guard lock(m_mutex);
        auto key = std::type_index(typeid(T));
        if (m_states.contains(key))
            return false;
        m_states.emplace(key, std::shared_ptr<void>(instance.release(), [](void* p) { delete static_cast<T*>(p); }));
        m_order.push_back(std::move(name));
        return true;
    }

    template<typename T>
    [[nodiscard]] T* try_get() const
    {
        std::lock_guard lock(m_mutex);
        auto found = m_states.find(std::type_index(typeid(T)));
        return found == m_states.end() ? nullptr : static_cast<T*>(found->second.get());
    }

    // Names in the order of registration.
    [[nodiscard]] std::vector<std::string> order() const
    {
        std::lock_guard lock(m_mutex);
        return m_order;
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_states;
    std::vector<std::string> m_order;
};

} // namespace tovelin
