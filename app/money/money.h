#pragma once

#include "core/app.h"
#include "money/accounting_access.h"
#include "money/accounting_push.h"
#include "money/billing_services.h"

#include <mutex>
#include <optional>

// The money subsystem object: billing, invoices and the accounting connections. Start-up makes
// it with what billing needs of the subsystems above (billing_services.h) and the accounting
// services' hosts (none: the build's, overridden by the environment).
namespace tovelin::money {

class Money {
public:
    Money(App& app, billing::Services& billing, std::optional<accounting::Hosts> hosts = std::nullopt)
        : m_app(app)
        , m_billing(billing)
        , m_hosts(std::move(hosts))
    {
    }
    Money(Money const&) = delete;
    Money& operator=(Money const&) = delete;

    [[nodiscard]] App& app() { return m_app; }
    [[nodiscard]] billing::Services& billing() { return m_billing; }
    // The invoices being raised in an accounting service right now.
    [[nodiscard]] accounting::PushesInFlight& pushes() { return m_pushes; }
    [[nodiscard]] std::optional<accounting::Hosts> hosts() const
    {
        std::lock_guard lock(m_hosts_mutex);
        return m_hosts;
    }
    // Tests point one App's accounting requests at their own stand-in.
    void replace_hosts_for_testing(std::optional<accounting::Hosts> hosts)
    {
        std::lock_guard lock(m_hosts_mutex);
        m_hosts = std::move(hosts);
    }

private:
    App& m_app;
    billing::Services& m_billing;
    mutable std::mutex m_hosts_mutex; // guards m_hosts
    std::optional<accounting::Hosts> m_hosts;
    accounting::PushesInFlight m_pushes;
};

// The App's money object; start-up makes it, so asking before is a programming error.
[[nodiscard]] Money& of(App&);

} // namespace tovelin::money
