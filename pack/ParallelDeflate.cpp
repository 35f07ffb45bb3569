#include "pack/ParallelDeflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace tarnwick {

namespace {

// Deflate looks back this far: a piece primed with as much of what precedes it compresses as if the
// stream had never been cut.
constexpr uint64_t kWindow = 32 * 1024;
// Input bytes claimed ahead of the writer; one piece or file more may start while less is pending.
constexpr uint64_t kBudget = 8 * 1024 * 1024;
constexpr auto kHookInterval = std::chrono::milliseconds(50);

// libdeflate's level for the packer's level. Its levels 1, 2 and 5 are a little smaller and much
// faster than zlib's; its level 7 makes what zlib's 9 makes to within a per cent or so, in a third of
// the time, where its 8 and 9 gain a few tenths of a per cent for twice and three times that.
int LibdeflateLevel(int level) {
    return level >= 9 ? 7 : std::clamp(level, 1, 9);
}

// zlib's level for the pieces of a large file: for the best level, 7, which is within a per cent or
// two of 9 at less than half its time (8 is no faster than 9 on text with many matches).
int ZlibLevel(int level) {
    return level >= 9 ? 7 : std::clamp(level, 1, 9);
}

} // namespace

// Fills in from the file at offset from; toEnd goes on to the file's end. What a file cut short or
// a failed read leaves is told by the fault.
ParallelDeflate::Fault ParallelDeflate::ReadPiece(int fd, InputBuffer& in, uint64_t from, bool toEnd, int& error) {
    const std::size_t want = in.size();
    std::size_t have = 0;
    for (bool atEnd = false; !atEnd && (toEnd || have < want);) {
        // The file ends where reading ends, as a file read in one pass would: the last piece takes
        // what was added after the opening, and what a file that tells no size holds. Each of its
        // reads asks for a window more than it has.
        if (toEnd) {
            in.resize(std::max(want, have) + kWindow);
        }
        const std::size_t asked = in.size() - have;
        const ssize_t got = ::pread(fd, in.data() + have, asked, static_cast<off_t>(from + have));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = errno;
            return Fault::Read;
        }
        have += static_cast<std::size_t>(got);
        // A file on a disk gives fewer bytes than asked only at its end: once the piece's own bytes
        // are in, a short read ends it without asking once more. One that told no size (a kernel's
        // file) may give a page at a time: it ends when a read gives nothing.
        atEnd = got == 0 || (want > 0 && have >= want && static_cast<std::size_t>(got) < asked);
    }
    in.resize(have);
    return have < want ? Fault::Cut : Fault::None;
}

struct ParallelDeflate::Piece {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool done = false;
    // What compressing it made, once done.
    Made made;
};

struct ParallelDeflate::File {
    std::string path;
    bool opened = false;
    Opened result;
    // Shared by the workers reading its pieces; closes when the last of them is done with it.
    std::shared_ptr<UniqueDescriptor> fd;
    std::vector<Piece> pieces;
    // Where the writer is: the piece, the byte in it, and the CRC of the pieces read whole.
    std::size_t readPiece = 0;
    std::size_t readAt = 0;
    uint32_t crc = 0;
    uint64_t size = 0;
};

// What one thread compresses with, made once and used for every piece it takes.
class ParallelDeflate::Worker {
public:
    explicit Worker(int level) : m_level(level) {}
    ~Worker() {
        if (m_compressor != nullptr) {
            libdeflate_free_compressor(m_compressor);
        }
        if (m_zlibReady) {
            deflateEnd(&m_zlib);
        }
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // A whole file in one final stream. False when there is no memory.
    bool Whole(const uint8_t* data, std::size_t count, std::vector<uint8_t>& out) {
        if (m_compressor == nullptr) {
            m_compressor = libdeflate_alloc_compressor(LibdeflateLevel(m_level));
            if (m_compressor == nullptr) {
                return false;
            }
        }
        m_scratch.resize(libdeflate_deflate_compress_bound(m_compressor, count));
        const std::size_t made =
            libdeflate_deflate_compress(m_compressor, data, count, m_scratch.data(), m_scratch.size());
        if (made == 0) {
            return false;
        }
        out.assign(m_scratch.begin(), m_scratch.begin() + static_cast<std::ptrdiff_t>(made));
        return true;
    }

    // One piece of a larger stream: dictionary is what precedes it, last ends the stream. False when
    // there is no memory.
    bool Piece(const uint8_t* dictionary, std::size_t dictionaryLength, const uint8_t* data, std::size_t count,
               bool last, std::vector<uint8_t>& out) {
        if (!m_zlibReady) {
            std::memset(&m_zlib, 0, sizeof m_zlib);
            if (deflateInit2(&m_zlib, ZlibLevel(m_level), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
                return false;
            }
            m_zlibReady = true;
        } else if (deflateReset(&m_zlib) != Z_OK) {
            return false;
        }
        if (dictionaryLength > 0 &&
            deflateSetDictionary(&m_zlib, dictionary, static_cast<uInt>(dictionaryLength)) != Z_OK) {
            return false;
        }
        // The bound of a finished stream, and room for the empty block a flush ends with.
        m_scratch.resize(deflateBound(&m_zlib, static_cast<uLong>(count)) + 16);
        m_zlib.next_in = const_cast<Bytef*>(data);
        m_zlib.avail_in = static_cast<uInt>(count);
        std::size_t made = 0;
        for (;;) {
            m_zlib.next_out = m_scratch.data() + made;
            m_zlib.avail_out = static_cast<uInt>(m_scratch.size() - made);
            const int status = deflate(&m_zlib, last ? Z_FINISH : Z_SYNC_FLUSH);
            made = m_scratch.size() - m_zlib.avail_out;
            if (status == Z_STREAM_END || (!last && status == Z_OK && m_zlib.avail_out > 0)) {
                break;
            }
            if (status != Z_OK && status != Z_BUF_ERROR) {
                return false;
            }
            m_scratch.resize(m_scratch.size() * 2);
        }
        out.assign(m_scratch.begin(), m_scratch.begin() + static_cast<std::ptrdiff_t>(made));
        return true;
    }

    // The worker's buffer for the data it reads: kept from piece to piece at its largest size.
    InputBuffer& Input() { return m_in; }

private:
    int m_level;
    InputBuffer m_in;
    // What is compressed, at the bound's size; only the bytes made are copied out.
    std::vector<uint8_t> m_scratch;
    libdeflate_compressor* m_compressor = nullptr;
    z_stream m_zlib{};
    bool m_zlibReady = false;
};

ParallelDeflate::ParallelDeflate(int level, int workers, UniqueDescriptor folder)
    : m_level(level), m_workerCount(std::max(workers, 1)), m_folder(std::move(folder)) {}

ParallelDeflate::~ParallelDeflate() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_work.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

void ParallelDeflate::Start() {
    try {
        for (int i = 0; i < m_workerCount; ++i) {
            m_threads.emplace_back(&ParallelDeflate::WorkerLoop, this);
        }
    } catch (const std::system_error&) {
        // Fewer threads do the same work; with none, the reader does it while it waits.
    }
    if (m_threads.empty()) {
        m_inline = std::make_unique<Worker>(m_level);
    }
}

void ParallelDeflate::Add(std::vector<std::string> paths) {
    std::vector<std::unique_ptr<File>> files(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        files[i] = std::make_unique<File>();
        files[i]->path = std::move(paths[i]);
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_files.insert(m_files.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
        if (!Claimable()) {
            return;
        }
    }
    m_work.notify_one();
}

bool ParallelDeflate::PieceFits() const {
    return m_inFlight == 0 || m_inFlight + m_files[m_nextFile]->pieces[m_nextPiece].length <= kBudget;
}

bool ParallelDeflate::Claimable() const {
    if (m_stop || m_halted || m_opening || m_nextFile >= m_files.size()) {
        return false;
    }
    return m_files[m_nextFile]->opened ? PieceFits() : m_inFlight < kBudget;
}

bool ParallelDeflate::Claim(Task& task) {
    if (!Claimable()) {
        return false;
    }
    if (!m_files[m_nextFile]->opened) {
        m_opening = true;
        task = {m_nextFile, 0, true, nullptr};
        return true;
    }
    TakePiece(task);
    return true;
}

void ParallelDeflate::TakePiece(Task& task) {
    File& file = *m_files[m_nextFile];
    m_inFlight += file.pieces[m_nextPiece].length;
    task = {m_nextFile, m_nextPiece, false, file.fd};
    if (++m_nextPiece == file.pieces.size()) {
        ++m_nextFile;
        m_nextPiece = 0;
        // The workers that took pieces keep their own references.
        file.fd.reset();
    }
}

void ParallelDeflate::NoteOpened(std::size_t number, UniqueDescriptor fd, const struct stat& st, int error) {
    File& file = *m_files[number];
    file.opened = true;
    // Opened once: a large set keeps no path it no longer needs.
    std::string().swap(file.path);
    if (!fd.Valid()) {
        file.result.fault = Fault::Open;
        file.result.error = error;
        m_halted = true;
        return;
    }
    file.result.identity = IdentityOfStat(st);
    const auto size = static_cast<uint64_t>(st.st_size);
    try {
        file.fd = std::make_shared<UniqueDescriptor>(std::move(fd));
        if (size <= kSplitAbove) {
            file.pieces.resize(1);
            file.pieces[0].length = size;
        } else {
            file.pieces.resize((size + kPieceSize - 1) / kPieceSize);
            for (std::size_t i = 0; i < file.pieces.size(); ++i) {
                file.pieces[i].offset = i * kPieceSize;
                file.pieces[i].length = std::min(kPieceSize, size - i * kPieceSize);
            }
        }
    } catch (const std::bad_alloc&) {
        file.result.fault = Fault::Memory;
        m_halted = true;
    }
}

std::vector<ParallelDeflate::Task> ParallelDeflate::OpenRun(std::size_t first) {
    std::vector<Task> mine;
    try {
        mine.reserve(kRunFiles);
    } catch (const std::bad_alloc&) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_files[first]->opened = true;
        m_files[first]->result.fault = Fault::Memory;
        m_halted = true;
        EndOpening();
        return mine;
    }
    uint64_t runBytes = 0;
    // The files' records stay where they are while more are added; the list of them may move.
    const File* next = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        next = m_files[first].get();
    }
    for (std::size_t number = first;; ++number) {
        struct stat st {};
        UniqueDescriptor fd = OpenRegularFileAt(m_folder.Valid() ? m_folder.Get() : AT_FDCWD, next->path, st);
        const int error = errno;
        const std::lock_guard<std::mutex> lock(m_mutex);
        NoteOpened(number, std::move(fd), st, error);
        // The file is next in order (no other task is claimed while one opens): its first piece is
        // this worker's where the budget allows.
        bool goOn = !m_stop && !m_halted && PieceFits();
        if (goOn) {
            Task piece;
            TakePiece(piece);
            runBytes += m_files[number]->pieces[0].length;
            goOn = m_files[number]->pieces.size() == 1;
            // Within the room reserved: a piece taken is never dropped.
            mine.push_back(std::move(piece));
        }
        goOn = goOn && mine.size() < kRunFiles && runBytes < kRunBytes && number + 1 < m_files.size() &&
               m_inFlight < kBudget;
        if (!goOn) {
            EndOpening();
            return mine;
        }
        next = m_files[number + 1].get();
    }
}

void ParallelDeflate::EndOpening() {
    m_opening = false;
    // The reader may wait for a file opened; another worker may take the next task.
    if (Claimable()) {
        m_work.notify_one();
    }
    m_results.notify_all();
}

ParallelDeflate::Made ParallelDeflate::Compress(const Task& task, Worker& worker) {
    uint64_t offset = 0;
    uint64_t length = 0;
    bool split = false;
    bool last = false;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const File& file = *m_files[task.file];
        const Piece& piece = file.pieces[task.piece];
        offset = piece.offset;
        length = piece.length;
        split = file.pieces.size() > 1;
        last = task.piece + 1 == file.pieces.size();
    }
    Made made;
    try {
        const uint64_t before = std::min(offset, kWindow);
        InputBuffer& in = worker.Input();
        in.resize(before + length);
        made.fault = ReadPiece(task.fd->Get(), in, offset - before, last, made.error);
        if (made.fault == Fault::None) {
            length = in.size() - before;
            made.read = length;
            const uint8_t* data = in.data() + before;
            made.crc = static_cast<uint32_t>(libdeflate_crc32(0, data, length));
            const bool done = split ? worker.Piece(in.data(), before, data, length, last, made.out)
                                    : worker.Whole(data, length, made.out);
            if (!done) {
                made.fault = Fault::Memory;
            }
        }
    } catch (const std::bad_alloc&) {
        made.fault = Fault::Memory;
    }
    return made;
}

void ParallelDeflate::Publish(const Task& task, Made& made) {
    Piece& piece = m_files[task.file]->pieces[task.piece];
    if (made.fault != Fault::None) {
        m_halted = true;
    }
    piece.made = std::move(made);
    piece.done = true;
}

void ParallelDeflate::Run(Task task, Worker& worker) {
    std::vector<Task> tasks;
    if (task.open) {
        // This worker alone opens files while it holds the opening, so it opens the next ones in turn
        // without waking anyone, then compresses the whole ones among them and hands them over
        // together: one exchange per run of small files instead of several per file.
        tasks = OpenRun(task.file);
    } else {
        tasks.push_back(std::move(task));
    }
    std::vector<Made> made;
    made.reserve(tasks.size());
    for (Task& each : tasks) {
        made.push_back(Compress(each, worker));
        // The descriptor goes once read: a file is not held open until the whole run is done.
        each.fd.reset();
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t i = 0; i < tasks.size(); ++i) {
            Publish(tasks[i], made[i]);
        }
    }
    m_results.notify_all();
}

void ParallelDeflate::WorkerLoop() {
    std::unique_ptr<Worker> worker;
    try {
        worker = std::make_unique<Worker>(m_level);
    } catch (const std::bad_alloc&) {
        return;
    }
    for (;;) {
        Task task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_work.wait(lock, [&] { return m_stop || Claim(task); });
            if (m_stop) {
                return;
            }
            // Another worker may take what is left.
            if (Claimable()) {
                m_work.notify_one();
            }
        }
        Run(std::move(task), *worker);
    }
}

bool ParallelDeflate::WaitFor(std::unique_lock<std::mutex>& lock, const std::function<bool()>& ready,
                              const WaitHook& hook) {
    while (!ready()) {
        if (m_inline) {
            Task task;
            if (Claim(task)) {
                lock.unlock();
                Run(std::move(task), *m_inline);
                lock.lock();
                continue;
            }
        }
        if (!m_results.wait_for(lock, kHookInterval, ready) && hook) {
            lock.unlock();
            const bool stop = hook();
            lock.lock();
            if (stop) {
                return false;
            }
        }
    }
    return true;
}

ParallelDeflate::Opened ParallelDeflate::WaitOpened(std::size_t number, const WaitHook& hook) {
    std::unique_lock<std::mutex> lock(m_mutex);
    File& file = *m_files[number];
    if (!WaitFor(
            lock, [&] { return file.opened; }, hook)) {
        Opened cancelled;
        cancelled.fault = Fault::Cancelled;
        return cancelled;
    }
    return file.result;
}

int64_t ParallelDeflate::Read(std::size_t number, uint8_t* data, uint64_t length, Fault& fault, int& error,
                              const WaitHook& hook) {
    std::unique_lock<std::mutex> lock(m_mutex);
    File& file = *m_files[number];
    uint64_t copied = 0;
    while (copied < length && file.readPiece < file.pieces.size()) {
        Piece& piece = file.pieces[file.readPiece];
        if (!WaitFor(
                lock, [&] { return piece.done; }, hook)) {
            fault = Fault::Cancelled;
            return -1;
        }
        Made& made = piece.made;
        if (made.fault != Fault::None) {
            // What was copied before the failing piece goes first; the failure comes with the next call.
            if (copied > 0) {
                break;
            }
            fault = made.fault;
            error = made.error;
            return -1;
        }
        const std::size_t count = std::min<uint64_t>(length - copied, made.out.size() - file.readAt);
        std::memcpy(data + copied, made.out.data() + file.readAt, count);
        copied += count;
        file.readAt += count;
        if (file.readAt == made.out.size()) {
            file.crc = file.readPiece == 0
                           ? made.crc
                           : static_cast<uint32_t>(crc32_combine(file.crc, made.crc, static_cast<z_off_t>(made.read)));
            file.size += made.read;
            m_inFlight -= piece.length;
            std::vector<uint8_t>().swap(made.out);
            ++file.readPiece;
            file.readAt = 0;
            if (file.readPiece == file.pieces.size()) {
                // Read to its end: the pieces go (every worker is done with them); what stays is the
                // CRC and the size.
                std::vector<Piece>().swap(file.pieces);
                file.readPiece = 0;
            }
            // Workers that stopped at the budget go on once half of it is free again, and then take
            // many files at a time: waking one for every small file read cost more than the file.
            if (m_inFlight <= kBudget / 2 && Claimable()) {
                m_work.notify_one();
            }
        }
    }
    return static_cast<int64_t>(copied);
}

uint32_t ParallelDeflate::Crc(std::size_t number) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_files[number]->crc;
}

uint64_t ParallelDeflate::Size(std::size_t number) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_files[number]->size;
}

void ParallelDeflate::Forget(std::size_t number) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_files[number].reset();
}

} // namespace tarnwick
