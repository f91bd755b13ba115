#pragma once

#include "core/app.h"

#include <mutex>
#include <utility>

namespace tovelin {

// What one module installs into each App for another to call (services, hooks), kept in the App's
// state registry under its own type. Readers get a copy, so that no call runs under the lock.
template<typename T>
class Installed {
public:
    void set(T value)
    {
        std::lock_guard lock(m_mutex);
        m_value = std::move(value);
    }
    [[nodiscard]] T get() const
    {
        std::lock_guard lock(m_mutex);
        return m_value;
    }

private:
    mutable std::mutex m_mutex;
    T m_value {};
};

template<typename T>
void install(App& app, T value)
{
    app.states().ensure<Installed<T>>().set(std::move(value));
}

// What was installed into `app`, or a default T when nothing was.
template<typename T>
[[nodiscard]] T installed(App& app)
{
    return app.states().ensure<Installed<T>>().get();
}

} // namespace tovelin
