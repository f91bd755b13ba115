#pragma once

#include "contacts/chat_state.h"
#include "contacts/webmail_watch_state.h"
#include "core/app.h"

// The contacts subsystem object: each workspace's contacts and profile, its deals pipeline and the
// e-mails filed against contacts, the chat and the unread watch of web-mail tabs. Start-up makes it after the calendar and money objects; the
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
    [[nodiscard]] chat::ChatState& chat() { return m_chat; }
    [[nodiscard]] mailwatch::WatchState& mail_watch() { return m_mail_watch; }

private:
    App& m_app;
    chat::ChatState m_chat;
    mailwatch::WatchState m_mail_watch;
};

// The App's contacts object; start-up makes it, so asking before is a programming error.
[[nodiscard]] Contacts& of(App&);

} // namespace tovelin::contacts
