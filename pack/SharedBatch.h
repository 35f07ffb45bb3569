#pragma once

// A second thread that works through a batch of items together with the thread that handed the batch
// over. Each item is done once, by whichever thread takes it first from a shared counter, so the
// handing thread may first do something else (get the next batch ready) and then help with what is
// left; neither waits for the other while an item is left.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick {

class SharedBatch {
public:
    SharedBatch() = default;
    // Abandons the batch in hand, then ends the thread.
    ~SharedBatch();
    SharedBatch(const SharedBatch&) = delete;
    SharedBatch& operator=(const SharedBatch&) = delete;

    // Hands over a batch: work(i) for each i below count, each once, on either thread, in no set
    // order. The batch before must be finished. A batch too small to be worth waking a thread for
    // (or one handed over where no thread can be started) is left for Finish alone.
    void Start(std::size_t count, std::function<void(std::size_t)> work);
    // Does the batch's items left on this thread, then waits until the other thread's are done too.
    // Once it returns, work is no longer called; without a batch in hand it returns at once.
    void Finish();
    // Leaves the items no thread has taken yet undone and waits for the other thread's item in hand.
    void Abandon();

private:
    // Below this many items waking the thread costs more than it saves.
    static constexpr std::size_t kWorthAThread = 8;

    void Run();
    // Takes items until none is left.
    void TakeItems();

    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // Set by Start for the thread, cleared by the thread once it took no more items.
    bool m_handed = false;
    bool m_stop = false;
    std::function<void(std::size_t)> m_work;
    std::size_t m_count = 0;
    std::atomic<std::size_t> m_next{0};
};

} // namespace tarnwick
