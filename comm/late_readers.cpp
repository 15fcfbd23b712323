#include "comm/late_readers.h"

#include <mutex>
#include <thread>
#include <vector>

#include "platform/process_static.h"
#include "platform/static_init.h"
#include "platform/thread.h"

namespace late_readers {

namespace {

struct List {
    std::mutex lock;
    std::vector<std::unique_ptr<platform::Thread>> readers;

    // At unload every reader has normally ended long ago; one that has not
    // gets a last second and is then let go, so unloading never hangs.
    ~List() {
        for (auto& reader : readers) {
            if (!reader->JoinFor(std::chrono::milliseconds(1000))) {
                reader->Detach();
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

void Adopt(std::unique_ptr<platform::Thread> reader) {
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.lock);
    list.readers.push_back(std::move(reader));
}

void ReapFinished() {
    List& list = TheList();
    std::lock_guard<std::mutex> guard(list.lock);
    auto& readers = list.readers;
    for (auto it = readers.begin(); it != readers.end();) {
        it = (*it)->JoinFor(std::chrono::milliseconds(0)) ? readers.erase(it) : it + 1;
    }
}

bool WaitForAll(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        ReapFinished();
        {
            List& list = TheList();
            std::lock_guard<std::mutex> guard(list.lock);
            if (list.readers.empty()) {
                return true;
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace late_readers
