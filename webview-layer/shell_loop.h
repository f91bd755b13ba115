#pragma once

#include <functional>

// The main-loop role of the shell: posting work to the main thread, and ending or restarting the
// run. Main thread only unless a comment says otherwise.
namespace tovelin::shell {

class Loop {
public:
    virtual ~Loop() = default;

    // Threads. Safe from any thread. False when the loop is gone.
    virtual bool post_to_main(std::function<void()>) = 0;
    [[nodiscard]] virtual bool is_main_thread() const = 0;

    // Lifecycle. exit ends the event loop and the process with the status; safe from any thread.
    virtual void exit(int status) = 0;
    virtual void restart() = 0;
};

} // namespace tovelin::shell
