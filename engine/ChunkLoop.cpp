#include "engine/ChunkLoop.h"

#include "base/Files.h"
#include "base/Format.h"
#include "base/SecureMemory.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <new>
#include <openssl/crypto.h>
#include <system_error>
#include <thread>
#include <utility>

namespace tarnwick {

namespace {

// One batch with what the loop keeps about it.
struct BatchSlot {
    ChunkBatch batch;
    // Encoding: the plaintext bytes of each chunk, which the transform replaces by the sealed length.
    std::array<std::size_t, ChunkBatch::kCapacity> plainCounts{};
    // The chunks the transform turned into output; fewer than batch.size after a piece that was no chunk.
    std::size_t usable = 0;
    std::string error;
    // The byte sum of the plaintext of the usable chunks, taken on the transform's thread.
    uint32_t plainSum = 0;
};

// The thread the transforms run on, one batch at a time. A system that cannot start a thread gets
// each transform done at once on the caller's thread.
class TransformThread {
public:
    TransformThread(ChunkCodec& codec, ChunkDirection direction) : m_codec(codec), m_direction(direction) {}
    ~TransformThread() {
        if (Running()) {
            {
                std::lock_guard lock(m_mutex);
                m_stop = true;
            }
            m_changed.notify_all();
            JoinThread();
        }
    }
    TransformThread(const TransformThread&) = delete;
    TransformThread& operator=(const TransformThread&) = delete;

    // Starts transforming slot. alone: nothing is read or written while this batch is transformed, so a
    // thread would only be waited for (a file of one batch never starts one).
    void Start(BatchSlot& slot, bool alone) {
        if (alone && !Running()) {
            Transform(slot);
            m_ranHere = true;
            return;
        }
        m_ranHere = false;
        if (!Running() && !m_inline) {
            m_inline = !m_codec.WorthAThread() || !StartThread();
        }
        if (m_inline) {
            Transform(slot);
            return;
        }
        std::lock_guard lock(m_mutex);
        m_job = &slot;
        m_changed.notify_all();
    }

    // Waits for the batch started last; an exception of its transform is thrown here.
    void Wait() {
        if (m_inline || m_ranHere) {
            return;
        }
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_job == nullptr; });
        if (m_failure) {
            std::rethrow_exception(std::exchange(m_failure, nullptr));
        }
    }

private:
    bool StartThread() {
        // A transform leaves pieces of key stream and cipher state in its frames: the loop runs on a
        // thread whose stack is secret pages, wiped when it ends; without memory for one, on an
        // ordinary thread.
        if (m_secretThread.Start([](void* self) { static_cast<TransformThread*>(self)->Loop(); }, this)) {
            return true;
        }
        try {
            m_thread = std::thread([this] { Loop(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    [[nodiscard]] bool Running() const { return m_secretThread.Joinable() || m_thread.joinable(); }

    void JoinThread() {
        m_secretThread.Join();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    void Loop() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_changed.wait(lock, [this] { return m_job != nullptr || m_stop; });
            if (m_job == nullptr) {
                return;
            }
            lock.unlock();
            std::exception_ptr failure;
            try {
                Transform(*m_job);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            m_failure = failure;
            m_job = nullptr;
            m_changed.notify_all();
        }
    }

    // The plaintext's byte sum is taken here too, before encoding and after decoding: the reading and
    // writing thread has the copies to do.
    void Transform(BatchSlot& slot) {
        ChunkBatch& batch = slot.batch;
        slot.plainSum = 0;
        if (m_direction == ChunkDirection::Encode) {
            slot.plainSum = SumOf(batch, batch.size);
            m_codec.EncodeBatch(batch);
            slot.usable = batch.size;
        } else {
            slot.usable = m_codec.DecodeBatch(batch, slot.error);
            slot.plainSum = SumOf(batch, slot.usable);
        }
    }

    static uint32_t SumOf(const ChunkBatch& batch, std::size_t chunks) {
        uint32_t sum = 0;
        for (std::size_t i = 0; i < chunks; ++i) {
            sum += ByteSum({batch.Slot(i), batch.counts[i]});
        }
        return sum;
    }

    ChunkCodec& m_codec;
    ChunkDirection m_direction;
    bool m_inline = false;
    // The batch started last was transformed by Start itself.
    bool m_ranHere = false;
    SecretThread m_secretThread;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    // The batch being transformed; set by the run, cleared by the thread.
    BatchSlot* m_job = nullptr;
    std::exception_ptr m_failure;
    bool m_stop = false;
};

constexpr std::size_t kBatchBytes = ChunkBatch::kCapacity * kChunkBufferSize;
// One batch is transformed while the other is written out and filled again.
constexpr std::size_t kBatches = 2;

// The memory of the batches, wiped when the loop ends: it held plaintext. Only the chunks a batch
// ever used are wiped; the rest was never written (a small file leaves most of it untouched).
class BatchMemory {
public:
    BatchMemory() {
        if (!m_memory.Allocate(kBatches * kBatchBytes)) {
            throw std::bad_alloc();
        }
    }
    ~BatchMemory() {
        for (std::size_t i = 0; i < kBatches; ++i) {
            OPENSSL_cleanse(Batch(i), m_usedChunks[i] * kChunkBufferSize);
        }
    }
    BatchMemory(const BatchMemory&) = delete;
    BatchMemory& operator=(const BatchMemory&) = delete;

    [[nodiscard]] uint8_t* Batch(std::size_t index) const { return m_memory.data() + index * kBatchBytes; }
    // The batch at index has held data in its first chunks slots.
    void NoteUsed(std::size_t index, std::size_t chunks) {
        m_usedChunks[index] = std::max(m_usedChunks[index], std::min(chunks, ChunkBatch::kCapacity));
    }

private:
    LargeBuffer m_memory;
    std::array<std::size_t, kBatches> m_usedChunks{};
};

class ChunkLoop {
public:
    ChunkLoop(ChunkCodec& codec, ChunkDirection direction, std::size_t pieceSize, const ChunkLoopSteps& steps)
        : m_direction(direction), m_pieceSize(pieceSize), m_steps(steps), m_transform(codec, direction) {
        for (std::size_t i = 0; i < m_slots.size(); ++i) {
            m_slots[i].batch.slots = m_memory.Batch(i);
        }
    }
    ChunkLoop(const ChunkLoop&) = delete;
    ChunkLoop& operator=(const ChunkLoop&) = delete;

    ChunkLoopResult Run() {
        BatchSlot* filling = &m_slots[0];
        BatchSlot* inFlight = nullptr;
        for (;;) {
            Fill(*filling);
            BatchSlot* done = inFlight;
            if (done != nullptr) {
                m_transform.Wait();
            }
            inFlight = nullptr;
            if (filling->batch.size > 0) {
                m_transform.Start(*filling, m_atEnd && done == nullptr);
                inFlight = filling;
            }
            const bool goOn = done == nullptr || Drain(*done);
            if (!goOn || inFlight == nullptr) {
                break;
            }
            filling = inFlight == &m_slots[0] ? &m_slots[1] : &m_slots[0];
        }
        if (inFlight != nullptr) {
            m_transform.Wait();
        }
        return m_result;
    }

private:
    // Batches start small and double, so that a small file is written without waiting for a large
    // batch and a large one hands over few batches.
    void Fill(BatchSlot& slot) {
        ChunkBatch& batch = slot.batch;
        batch.size = 0;
        const std::size_t want = m_nextBatch;
        m_nextBatch = std::min(2 * m_nextBatch, ChunkBatch::kCapacity);
        if (m_steps.readPieces && !m_atEnd) {
            FillFromPieces(slot, want);
            return;
        }
        while (batch.size < want && !m_atEnd) {
            // The read may put bytes into the slot even when it ends up giving none.
            m_memory.NoteUsed(static_cast<std::size_t>(&slot - m_slots.data()), batch.size + 1);
            uint8_t* chunk = batch.Slot(batch.size);
            const std::size_t count = m_steps.read(chunk, m_pieceSize);
            if (count == 0) {
                m_atEnd = true;
                break;
            }
            slot.plainCounts[batch.size] = count;
            batch.counts[batch.size++] = count;
        }
    }

    // One read of want chunks straight into the batch's slots; the last may be short.
    void FillFromPieces(BatchSlot& slot, std::size_t want) {
        ChunkBatch& batch = slot.batch;
        std::array<iovec, ChunkBatch::kCapacity> pieces{};
        for (std::size_t i = 0; i < want; ++i) {
            pieces[i] = {batch.Slot(i), m_pieceSize};
        }
        m_memory.NoteUsed(static_cast<std::size_t>(&slot - m_slots.data()), want);
        const std::size_t got = m_steps.readPieces({pieces.data(), want});
        m_atEnd = got < want * m_pieceSize;
        for (std::size_t left = got; left > 0;) {
            const std::size_t count = std::min(left, m_pieceSize);
            slot.plainCounts[batch.size] = count;
            batch.counts[batch.size++] = count;
            left -= count;
        }
    }

    // Writes the transformed chunks; false when the run stops here.
    bool Drain(BatchSlot& slot) {
        const ChunkBatch& batch = slot.batch;
        m_result.plainSum += slot.plainSum;
        for (std::size_t i = 0; i < slot.usable; ++i) {
            const uint8_t* chunk = batch.Slot(i);
            const std::size_t plainCount =
                m_direction == ChunkDirection::Decode ? batch.counts[i] : slot.plainCounts[i];
            if (!m_steps.write(chunk, batch.counts[i])) {
                ++m_result.writeErrors;
            }
            if (m_steps.afterChunk(plainCount)) {
                m_result.cancelled = true;
                return false;
            }
        }
        if (slot.usable < batch.size) {
            m_result.chunkError = slot.error;
            return false;
        }
        return true;
    }

    ChunkDirection m_direction;
    std::size_t m_pieceSize;
    const ChunkLoopSteps& m_steps;
    std::array<BatchSlot, kBatches> m_slots;
    BatchMemory m_memory;
    std::size_t m_nextBatch = 1;
    bool m_atEnd = false;
    ChunkLoopResult m_result;
    // Last member: it ends, waiting for a transform still running, before the batches go.
    TransformThread m_transform;
};

} // namespace

ChunkLoopResult RunChunkLoop(ChunkCodec& codec, ChunkDirection direction, std::size_t pieceSize,
                             const ChunkLoopSteps& steps) {
    ChunkLoop loop(codec, direction, pieceSize, steps);
    return loop.Run();
}

} // namespace tarnwick
