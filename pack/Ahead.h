#pragma once

// Works out the results of a loop's steps on a thread of its own while the loop goes through them in
// the same order: for a loop over many files whose every step first waits on the system for one of
// them (a stat per file), so that the loop's own thread only takes the answers.

#include <atomic>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

namespace tarnwick {

template <typename Result> class Ahead {
    // Each result is written by one thread and read by the other: no two may share a word.
    static_assert(!std::is_same_v<Result, bool>, "a vector of bool packs results into shared words");

public:
    // work(i) for i from 0 to count - 1, in order, begun at once where there are enough steps to be
    // worth a thread.
    Ahead(std::size_t count, std::function<Result(std::size_t)> work) : m_work(std::move(work)), m_results(count) {
        if (count < kWorthAThread) {
            return;
        }
        try {
            m_thread = std::thread(&Ahead::Run, this);
        } catch (const std::system_error&) {
            // Without a thread each result is worked out when it is asked for.
        }
    }
    ~Ahead() {
        m_stop.store(true, std::memory_order_relaxed);
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    Ahead(const Ahead&) = delete;
    Ahead& operator=(const Ahead&) = delete;

    // The result of step i, waiting for it where needed. Steps are asked for in order.
    const Result& Get(std::size_t i) {
        if (!m_thread.joinable()) {
            m_results[i] = m_work(i);
            return m_results[i];
        }
        for (std::size_t done = m_done.load(std::memory_order_acquire); done <= i;
             done = m_done.load(std::memory_order_acquire)) {
            m_done.wait(done, std::memory_order_acquire);
        }
        return m_results[i];
    }

private:
    // The results are handed over this many at a time: one wake-up per step would cost more than
    // the step saves.
    static constexpr std::size_t kBatch = 64;
    static constexpr std::size_t kWorthAThread = 2 * kBatch;

    void Run() {
        for (std::size_t i = 0; i < m_results.size() && !m_stop.load(std::memory_order_relaxed); ++i) {
            m_results[i] = m_work(i);
            if ((i + 1) % kBatch == 0 || i + 1 == m_results.size()) {
                m_done.store(i + 1, std::memory_order_release);
                m_done.notify_one();
            }
        }
    }

    std::function<Result(std::size_t)> m_work;
    std::vector<Result> m_results;
    std::atomic<std::size_t> m_done{0};
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

} // namespace tarnwick
