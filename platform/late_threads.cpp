#include "platform/late_threads.h"

#include <mutex>
#include <thread>
#include <vector>

#include "platform/process_static.h"
#include "platform/static_init.h"
#include "platform/thread.h"

namespace platform::late_threads {

namespace {

struct List {
    std::mutex lock;
    std::vector<std::unique_ptr<platform::Thread>> threads;

    // At unload every thread has normally ended long ago; one that has not
    // gets a last second and is then let go, so unloading never hangs.
    ~List() {
        for (auto& thread : threads) {
            if (!thread->JoinFor(std::chrono::milliseconds(1000))) {
                thread->Detach();
            }
        }
    }
};

// Built before and destroyed after the channel arbiter, so channels destroyed
// at unload can still hand their readers over.
// Left standing when the process ends (see platform/process_static.h).
QSO_INIT_ORDER_LATE_READERS platform::ProcessStatic<List> g_LateReaders;

List& TheList() {
    return g_LateReaders.object;
}

}  // namespace

void Adopt(std::unique_ptr<platform::Thread> thread) {
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.lock);
    list.threads.push_back(std::move(thread));
}

void ReapFinished() {
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.lock);
    auto& threads = list.threads;
    for (auto it = threads.begin(); it != threads.end();) {
        it = (*it)->JoinFor(std::chrono::milliseconds(0)) ? threads.erase(it) : it + 1;
    }
}

bool WaitForAll(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        ReapFinished();
        {
            List& list = TheList();
            std::lock_guard<std::mutex> guard(list.lock);
            if (list.threads.empty()) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace platform::late_threads
