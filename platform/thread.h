// A thread that can be waited for with a time limit, for the few places that
// must not wait forever (the trace log's writer at unload). Everything else in
// the library uses std::thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

class Thread {
public:
    // Starts `body` on a new thread. Throws std::system_error if the system
    // refuses to create it.
    explicit Thread(std::function<void()> body);
    // Joins the thread unless it was released with Detach().
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Waits at most `limit` for the thread to end. True once it has ended
    // (and been joined); false if it still runs.
    bool JoinFor(std::chrono::milliseconds limit);

    // Lets the thread run on alone; its body must own everything it touches.
    void Detach();

    struct Native;  // the OS thread; defined per platform

private:
    // Shared with the running thread, so a detached thread keeps what it uses.
    std::shared_ptr<Native> native_;
};

}  // namespace platform
