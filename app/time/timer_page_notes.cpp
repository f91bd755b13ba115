#include "time/timer_page_notes.h"

#include "time/timer_hooks.h"

namespace tovelin::time::timer {

namespace {

class TimerPageNotes final : public web::PageNotes {
public:
    void append_note(App& app, std::string const& workspace_id, std::string const& text) override
    {
        // A blank note or a workspace without entries has nowhere to go; the page is not told.
        (void)timer::append_note(app, workspace_id, text);
    }
};

} // namespace

web::PageNotes& page_notes()
{
    static TimerPageNotes notes;
    return notes;
}

} // namespace tovelin::time::timer
