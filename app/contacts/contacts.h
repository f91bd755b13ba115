#pragma once

#include "core/app.h"

// The contacts subsystem object: each workspace's contacts and profile, its deals pipeline and the
// e-mails filed against contacts. Start-up makes it after the calendar and money objects; the
// folder's free functions reach it through `contacts::of(app)`.
namespace tovelin::contacts {

class Contacts {
public:
    explicit Contacts(App& app)
        : m_app(app)
    {
    }
    Contacts(Contacts const&) = delete;
    Contacts& operator=(Contacts const&) = delete;

    [[nodiscard]] App& app() { return m_app; }

private:
    App& m_app;
};

// The App's contacts object; start-up makes it, so asking before is a programming error.
[[nodiscard]] Contacts& of(App&);

} // namespace tovelin::contacts
