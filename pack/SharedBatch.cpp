/*
 * Runs each batch's items on the calling thread and one helper thread that share an atomic
 * counter. Start stores the work, then sets m_handed to wake Run. Finish takes what is left and
 * waits until Run clears m_handed before dropping the work. Batches below kWorthAThread never wake
 * the helper.
 */
#include "pack/SharedBatch.h"

#include <system_error>

namespace tarnwick {

SharedBatch::~SharedBatch() {
    Abandon();
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable()) {
        m_thread.join();
    }
}

void SharedBatch::Start(std::size_t count, std::function<void(std::size_t)> work) {
    {
        const std::lock_guard lock(m_mutex);
        m_work = std::move(work);
        m_count = count;
        m_next.store(0, std::memory_order_relaxed);
    }
    if (count < kWorthAThread) {
        return;
    }
    if (!m_thread.joinable()) {
        try {
            m_thread = std::thread(&SharedBatch::Run, this);
        } catch (const std::system_error&) {
            // Finish does the whole batch.
            return;
        }
    }
    {
        const std::lock_guard lock(m_mutex);
        m_handed = true;
    }
    m_changed.notify_all();
}

void SharedBatch::Finish() {
    TakeItems();
    std::unique_lock lock(m_mutex);
    // Returns at once when nothing was handed; otherwise the helper clears m_handed after its last
    // item.
    m_changed.wait(lock, [this] { return !m_handed; });
    m_work = nullptr;
    m_count = 0;
}

void SharedBatch::Abandon() {
    // Every later fetch_add then lands at or past m_count, so TakeItems calls work no more.
    m_next.store(m_count, std::memory_order_relaxed);
    Finish();
}

void SharedBatch::Run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_handed || m_stop; });
        // Woken by m_stop alone: the thread ends.
        if (!m_handed) {
            return;
        }
        lock.unlock();
        TakeItems();
        lock.lock();
        m_handed = false;
        m_changed.notify_all();
    }
}

void SharedBatch::TakeItems() {
    // m_work and m_count change only while no thread takes items.
    for (std::size_t i = m_next.fetch_add(1, std::memory_order_relaxed); i < m_count;
         i = m_next.fetch_add(1, std::memory_order_relaxed)) {
        m_work(i);
    }
}

} // namespace tarnwick
