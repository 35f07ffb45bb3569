#pragma once

// Raw Deflate streams of the files of an archive, made ahead of the archive writer on worker
// threads. Files up to kSplitAbove bytes are compressed whole in one call; larger ones in pieces of
// kPieceSize, each primed with the 32 KiB before it and ended on a byte boundary, so that the pieces
// join into one stream. What comes out depends on the files and the level only, never on the number
// of workers or on timing.

#include "base/Files.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwick {

class ParallelDeflate {
public:
    static constexpr uint64_t kPieceSize = 1024 * 1024;
    static constexpr uint64_t kSplitAbove = 4 * 1024 * 1024;

    // Why a file's stream stops short.
    enum class Fault {
        None,
        // The file could not be opened (error: errno).
        Open,
        // Reading failed (error: errno).
        Read,
        // The file ended before the size it had when it was opened.
        Cut,
        // No memory for the data or the compressor.
        Memory,
        // The waiting hook asked to stop.
        Cancelled,
    };

    struct Opened {
        Fault fault = Fault::None;
        int error = 0;
        // Of the descriptor that was read.
        FileIdentity identity{};
    };

    // level: the packer's Deflate level, 1 to 9. workers: threads to compress on (at least one).
    // Relative paths are opened from folder (a descriptor of a folder); without one, from the working
    // directory.
    ParallelDeflate(int level, int workers, UniqueDescriptor folder = {});
    // Stops the workers and waits for them.
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    // Starts the workers. Called once, before or after the first files are added; without it nothing
    // is read.
    void Start();
    // Appends files, numbered in the order of adding from 0 on; the workers take them from here on.
    // A set of many files is best handed over in batches: each call may wake a worker.
    void Add(std::vector<std::string> paths);

    // Called about every 50 ms while the reader waits for a worker; true stops the wait (Cancelled).
    using WaitHook = std::function<bool()>;

    // Waits until file number file is open and tells how that went.
    Opened WaitOpened(std::size_t file, const WaitHook& hook);
    // Copies up to length bytes of the stream of file number file, in order, from where the last
    // call stopped; waits for the workers where needed. The count copied (0 at the end), or -1 with
    // fault and error telling why.
    int64_t Read(std::size_t file, uint8_t* data, uint64_t length, Fault& fault, int& error, const WaitHook& hook);
    // The CRC-32 of the file's data, once its stream has been read to the end.
    [[nodiscard]] uint32_t Crc(std::size_t file) const;
    // The size of the file's data as read, once its stream has been read to the end: the size it
    // had when it was opened, or more where it grew meanwhile.
    [[nodiscard]] uint64_t Size(std::size_t file) const;
    // Forgets file number file once its stream was read to the end and its CRC and size taken: a large
    // set keeps no record of the files already written.
    void Forget(std::size_t file);

private:
    struct Piece;
    struct File;
    class Worker;
    struct Task {
        std::size_t file = 0;
        std::size_t piece = 0;
        bool open = false;
        // The file's descriptor, for a piece.
        std::shared_ptr<UniqueDescriptor> fd;
    };

    // What compressing a piece made, kept until the reader has copied it.
    struct Made {
        Fault fault = Fault::None;
        int error = 0;
        std::vector<uint8_t> out;
        uint32_t crc = 0;
        // The bytes read: the piece's length, or more for a last piece that found more.
        uint64_t read = 0;
    };
    // A worker that opens files goes on with the next ones, up to this many files or bytes.
    static constexpr std::size_t kRunFiles = 64;
    static constexpr uint64_t kRunBytes = 1024 * 1024;

    // A vector of bytes that grows without zeroing what a read fills in next.
    template <typename T> struct Uninitialised : std::allocator<T> {
        template <typename U> struct rebind { using other = Uninitialised<U>; };
        template <typename U> void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
        template <typename U, typename... Args> void construct(U* at, Args&&... args) {
            ::new (static_cast<void*>(at)) U(std::forward<Args>(args)...);
        }
    };
    using InputBuffer = std::vector<uint8_t, Uninitialised<uint8_t>>;

    static Fault ReadPiece(int fd, InputBuffer& in, uint64_t from, bool toEnd, int& error);
    // The members below that take no lock are called with the mutex held (m_files grows under it).
    // Whether the budget allows the next piece in order.
    [[nodiscard]] bool PieceFits() const;
    // Whether there is a next task and the budget allows it.
    [[nodiscard]] bool Claimable() const;
    // Takes the next task when there is one and the budget allows it; false when there is none now.
    bool Claim(Task& task);
    // Takes the next piece in order, whatever the budget.
    void TakePiece(Task& task);
    // Records how opening file number went (fd invalid: it failed with error) and cuts it in pieces.
    void NoteOpened(std::size_t number, UniqueDescriptor fd, const struct stat& st, int error);
    // Opens files from first on, in order, for as long as they are small and the run and the budget
    // allow; the pieces it took of them (at most one of a large file, which ends the run).
    std::vector<Task> OpenRun(std::size_t first);
    // Lets other workers open files again and wakes who can go on.
    void EndOpening();
    // Reads and compresses a piece, without the mutex.
    Made Compress(const Task& task, Worker& worker);
    void Publish(const Task& task, Made& made);
    // Does a task: a piece, or the opening of a run and its pieces.
    void Run(Task task, Worker& worker);
    void WorkerLoop();
    // Waits on the condition (or, without threads, does the work itself) until ready() holds; false
    // when the hook stopped the wait.
    bool WaitFor(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready, const WaitHook& hook);

    const int m_level;
    const int m_workerCount;
    const UniqueDescriptor m_folder;
    mutable std::mutex m_mutex;
    // Workers wait on m_work for a task, the reader on m_results for a file opened or a piece made.
    // Each event wakes only the side that can use it: with many small files, waking everyone at
    // every step cost more than the files themselves.
    std::condition_variable m_work;
    std::condition_variable m_results;
    std::vector<std::unique_ptr<File>> m_files;
    // The next task to claim: a file to open, or the piece of the file being cut.
    std::size_t m_nextFile = 0;
    std::size_t m_nextPiece = 0;
    bool m_opening = false;
    // Input bytes of pieces claimed and not yet read by the writer.
    uint64_t m_inFlight = 0;
    // A file failed: nothing after it is wanted.
    bool m_halted = false;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
    // Compresses on the reader's own thread where no thread could be started.
    std::unique_ptr<Worker> m_inline;
};

} // namespace tarnwick
