#pragma once

// Raw Deflate streams of the files of an archive, made ahead of the archive writer on worker
// threads. Files up to kSplitAbove bytes are compressed whole in one call; larger ones in pieces of
// kPieceSize, each primed with the 32 KiB before it and ended on a byte boundary, so that the pieces
// join into one stream. What comes out depends on the files and the level only, never on the number
// of workers or on timing. Every byte of a file is read once: a piece's 32 KiB come from the read of
// the piece before, so that the data, its CRC and its size describe one sequence of bytes even when
// the file changes while it is read.

#include "base/Files.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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

    // level: the packer's Deflate level, 1 to 9. workers: threads to compress on (at least one).
    // Relative paths are opened from folder (a descriptor of a folder); without one, from the working
    // directory.
    ParallelDeflate(int level, int workers, UniqueDescriptor folder = {});
    // Stops the workers and waits for them.
    ~ParallelDeflate();
    ParallelDeflate(const ParallelDeflate&) = delete;
    ParallelDeflate& operator=(const ParallelDeflate&) = delete;

    // Files opened ahead of the one the reader last asked for, at most: a set of many small files
    // keeps a record for these only, not for every file of the set.
    static constexpr std::size_t kAheadFiles = 8192;

    // Starts the workers. Called once, before or after the first files are added; without it nothing
    // is read.
    void Start();
    // Appends files, numbered in the order of adding from 0 on; the workers take them from here on.
    // A set of many files is best handed over in batches: each call may wake a worker. A batch's
    // paths are kept until its last file is opened.
    void Add(std::vector<std::string> paths);

    // Called about every 50 ms while the reader waits for a worker; true stops the wait (Cancelled).
    using WaitHook = std::function<bool()>;

    // What a read of a file's stream gave.
    struct Chunk {
        // Bytes copied.
        std::size_t count = 0;
        // Why nothing was copied: the file could not be opened, or its data not read. The bytes
        // before a failure come first, the failure with the next read.
        Fault fault = Fault::None;
        int error = 0;
        // The file as it was opened, of the descriptor that is read, and its permission bits then.
        FileIdentity identity{};
        uint32_t permissions = 0;
        // The bytes of the file's data read so far: the size it had when it was opened, or more where
        // it grew meanwhile.
        uint64_t size = 0;
        // The stream was read to its end: size is the file's, crc the CRC-32 of its data, and the
        // file's record is gone (a large set keeps none of the files already written).
        bool end = false;
        uint32_t crc = 0;
        // With end: the file was written, cut, grown or otherwise changed (its size or change time
        // moved) between its opening and its last read, so what was read may mix old and new contents.
        bool changed = false;
    };
    // Copies up to length bytes of the stream of file number file, in order, from where the last
    // read stopped; waits for the workers where needed. Never reads past the chunk that ends it.
    // Files are read in the order they were added, each to its end; the files after the one read are
    // opened ahead, up to kAheadFiles of them.
    Chunk Read(std::size_t file, uint8_t* data, uint64_t length, const WaitHook& hook);
    // How many files from number first on, up to limit, can be read to their end without a wait:
    // opened, and every piece made (or the opening failed).
    [[nodiscard]] std::size_t ReadyFrom(std::size_t first, std::size_t limit) const;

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
        // The piece's bytes in the file, whether the file has more than one and whether it is the
        // last: what compressing it needs, taken with it so that no lock is needed to start.
        uint64_t offset = 0;
        uint64_t length = 0;
        bool split = false;
        bool last = false;
    };

    // What compressing a piece made, kept until the reader has copied it.
    struct Made {
        Fault fault = Fault::None;
        int error = 0;
        std::vector<uint8_t> out;
        uint32_t crc = 0;
        // The bytes read: the piece's length, or more for a last piece that found more.
        uint64_t read = 0;
        // The file as its descriptor told once the piece was read.
        FileIdentity after{};
    };
    // The 32 KiB before a piece of a split file, handed on by the worker that read the piece before.
    struct Dictionary {
        bool ready = false;
        // Why the piece before could not give them (or Cancelled: the workers stop).
        Fault fault = Fault::None;
        int error = 0;
        std::vector<uint8_t> bytes;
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
    class DictionaryHandOver;
    // Waits until the piece before task's has handed on its last 32 KiB and takes them into bytes;
    // the fault that kept them from coming otherwise.
    Fault TakeDictionary(const Task& task, std::vector<uint8_t>& bytes, int& error);
    // The members below that take no lock are called with the mutex held (m_files grows under it).
    // The path of file number, which is not yet opened.
    [[nodiscard]] const std::string& PathOf(std::size_t number) const;
    // Whether the reader is near enough for the next file to be opened.
    [[nodiscard]] bool OpenFits() const;
    // Whether the budget allows the next piece in order.
    [[nodiscard]] bool PieceFits() const;
    // Whether there is a next task and the budget allows it.
    [[nodiscard]] bool Claimable() const;
    // Takes the next task when there is one and the budget allows it; false when there is none now.
    bool Claim(Task& task);
    // Takes the next piece in order, whatever the budget.
    void TakePiece(Task& task);
    // Gives file number a record with how opening it went (fd invalid: it failed with error, and the
    // next file is the next task) and cuts it in pieces. False when there was no memory for the record.
    bool NoteOpened(std::size_t number, UniqueDescriptor fd, const struct stat& st, int error);
    // No record could be made for file number: the files stop there, and the reader is told so.
    void NoMemoryFor(std::size_t number);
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
    // Workers wait on this for the piece before theirs to be read.
    std::condition_variable m_dictionaries;
    // A record per file from its opening until the reader has read it to its end; empty before and
    // after.
    std::vector<std::unique_ptr<File>> m_files;
    // The paths of the files not yet opened, in the batches they came in (the first file's number
    // and the paths); a batch goes once its last file is opened.
    struct Batch {
        std::size_t first = 0;
        std::vector<std::string> paths;
    };
    std::deque<Batch> m_pending;
    // Records of files already read, for the next ones to open.
    std::vector<std::unique_ptr<File>> m_spare;
    // The highest file number the reader asked for.
    std::size_t m_readerAt = 0;
    // The file whose record could not be made for lack of memory, if any.
    std::size_t m_noMemoryAt = SIZE_MAX;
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
