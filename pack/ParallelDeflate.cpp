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
    // For a piece after the first of a split file: the bytes before it, from the read of the piece
    // before.
    Dictionary dictionary;
};

struct ParallelDeflate::File {
    bool opened = false;
    // How opening it went; the identity is that of the descriptor read.
    Fault openFault = Fault::None;
    int openError = 0;
    FileIdentity identity{};
    uint32_t permissions = 0;
    // Shared by the workers reading its pieces; closes when the last of them is done with it.
    std::shared_ptr<UniqueDescriptor> fd;
    std::vector<Piece> pieces;
    // Where the writer is: the piece, the byte in it, and the CRC of the pieces read whole.
    std::size_t readPiece = 0;
    std::size_t readAt = 0;
    uint32_t crc = 0;
    uint64_t size = 0;
    // A piece found the file other than it was opened.
    bool changed = false;

    // Ready for another file; the list of pieces keeps its room unless it was a long one.
    void Clear() {
        constexpr std::size_t kKeptPieces = 64;
        opened = false;
        openFault = Fault::None;
        openError = 0;
        identity = {};
        permissions = 0;
        fd.reset();
        pieces.clear();
        if (pieces.capacity() > kKeptPieces) {
            std::vector<Piece>().swap(pieces);
        }
        readPiece = 0;
        readAt = 0;
        crc = 0;
        size = 0;
        changed = false;
    }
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
    // The worker's buffer for the bytes before a piece.
    std::vector<uint8_t>& DictionaryBuffer() { return m_dictionary; }

private:
    int m_level;
    InputBuffer m_in;
    std::vector<uint8_t> m_dictionary;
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
    m_dictionaries.notify_all();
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
    if (paths.empty()) {
        return;
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        const std::size_t first = m_files.size();
        m_files.resize(first + paths.size());
        m_pending.push_back({first, std::move(paths)});
        if (!Claimable()) {
            return;
        }
    }
    m_work.notify_one();
}

const std::string& ParallelDeflate::PathOf(std::size_t number) const {
    // Files are opened in order and a batch goes with its last file: the first batch holds number.
    const Batch& batch = m_pending.front();
    return batch.paths[number - batch.first];
}

bool ParallelDeflate::OpenFits() const {
    return m_nextFile < m_readerAt + kAheadFiles;
}

bool ParallelDeflate::PieceFits() const {
    return m_inFlight == 0 || m_inFlight + m_files[m_nextFile]->pieces[m_nextPiece].length <= kBudget;
}

bool ParallelDeflate::Claimable() const {
    if (m_stop || m_halted || m_opening || m_nextFile >= m_files.size()) {
        return false;
    }
    return m_files[m_nextFile] ? PieceFits() : m_inFlight < kBudget && OpenFits();
}

bool ParallelDeflate::Claim(Task& task) {
    if (!Claimable()) {
        return false;
    }
    if (!m_files[m_nextFile]) {
        m_opening = true;
        task = {};
        task.file = m_nextFile;
        task.open = true;
        return true;
    }
    TakePiece(task);
    return true;
}

void ParallelDeflate::TakePiece(Task& task) {
    File& file = *m_files[m_nextFile];
    m_inFlight += file.pieces[m_nextPiece].length;
    const Piece& piece = file.pieces[m_nextPiece];
    task = {m_nextFile,
            m_nextPiece,
            false,
            file.fd,
            piece.offset,
            piece.length,
            file.pieces.size() > 1,
            m_nextPiece + 1 == file.pieces.size()};
    if (++m_nextPiece == file.pieces.size()) {
        ++m_nextFile;
        m_nextPiece = 0;
        // The workers that took pieces keep their own references.
        file.fd.reset();
    }
}

bool ParallelDeflate::NoteOpened(std::size_t number, UniqueDescriptor fd, const struct stat& st, int error) {
    // The record of a file already read, or a new one: a set of many small files reuses a few
    // thousand records instead of making one per file on one thread and freeing it on another.
    if (m_spare.empty()) {
        try {
            m_files[number] = std::make_unique<File>();
        } catch (const std::bad_alloc&) {
            return false;
        }
    } else {
        m_files[number] = std::move(m_spare.back());
        m_spare.pop_back();
    }
    File& file = *m_files[number];
    file.opened = true;
    // Opened once: a large set keeps no path it no longer needs.
    if (const Batch& batch = m_pending.front(); number + 1 == batch.first + batch.paths.size()) {
        m_pending.pop_front();
    }
    if (!fd.Valid()) {
        // The reader is told; the files after it go on (it was next in order and has no piece).
        file.openFault = Fault::Open;
        file.openError = error;
        ++m_nextFile;
        m_nextPiece = 0;
        return true;
    }
    file.identity = IdentityOfStat(st);
    file.permissions = st.st_mode & 07777;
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
        file.openFault = Fault::Memory;
        m_halted = true;
    }
    return true;
}

void ParallelDeflate::NoMemoryFor(std::size_t number) {
    m_noMemoryAt = number;
    m_halted = true;
    EndOpening();
}

std::vector<ParallelDeflate::Task> ParallelDeflate::OpenRun(std::size_t first) {
    std::vector<Task> mine;
    try {
        mine.reserve(kRunFiles);
    } catch (const std::bad_alloc&) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        NoMemoryFor(first);
        return mine;
    }
    uint64_t runBytes = 0;
    // A batch's paths stay where they are while more are added, until its last file is opened here.
    const std::string* path = nullptr;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        path = &PathOf(first);
    }
    for (std::size_t number = first;; ++number) {
        struct stat st {};
        UniqueDescriptor fd = OpenRegularFileAt(m_folder.Valid() ? m_folder.Get() : AT_FDCWD, *path, st);
        const int error = errno;
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!NoteOpened(number, std::move(fd), st, error)) {
            NoMemoryFor(number);
            return mine;
        }
        // The file is next in order (no other task is claimed while one opens): its first piece is
        // this worker's where the budget allows.
        bool goOn = !m_stop && !m_halted;
        if (goOn && m_files[number]->openFault == Fault::None) {
            goOn = PieceFits();
            if (goOn) {
                Task piece;
                TakePiece(piece);
                runBytes += m_files[number]->pieces[0].length;
                goOn = m_files[number]->pieces.size() == 1;
                // Within the room reserved: a piece taken is never dropped.
                mine.push_back(std::move(piece));
            }
        }
        goOn = goOn && mine.size() < kRunFiles && runBytes < kRunBytes && number + 1 < m_files.size() &&
               m_inFlight < kBudget && OpenFits();
        if (!goOn) {
            EndOpening();
            return mine;
        }
        path = &PathOf(number + 1);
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

// Hands the last 32 KiB of a piece's read to the piece after it, or on every other way out the
// reason they cannot come, so that the worker waiting for them never waits for ever.
class ParallelDeflate::DictionaryHandOver {
public:
    DictionaryHandOver(ParallelDeflate& owner, const Task& task) : m_owner(owner), m_task(task) {}
    ~DictionaryHandOver() { Give({}, m_fault == Fault::None ? Fault::Memory : m_fault, m_error); }
    DictionaryHandOver(const DictionaryHandOver&) = delete;
    DictionaryHandOver& operator=(const DictionaryHandOver&) = delete;

    // What the piece's read gave: its bytes, or why there are none.
    void Read(const uint8_t* data, std::size_t count, Fault fault, int error) {
        m_fault = fault;
        m_error = error;
        if (fault == Fault::None) {
            const std::size_t kept = std::min<std::size_t>(count, kWindow);
            Give(std::vector<uint8_t>(data + count - kept, data + count), Fault::None, 0);
        }
    }

private:
    void Give(std::vector<uint8_t> bytes, Fault fault, int error) {
        if (m_given || !m_task.split || m_task.last) {
            return;
        }
        m_given = true;
        {
            const std::lock_guard<std::mutex> lock(m_owner.m_mutex);
            Dictionary& next = m_owner.m_files[m_task.file]->pieces[m_task.piece + 1].dictionary;
            next.bytes = std::move(bytes);
            next.fault = fault;
            next.error = error;
            next.ready = true;
        }
        m_owner.m_dictionaries.notify_all();
    }

    ParallelDeflate& m_owner;
    const Task& m_task;
    Fault m_fault = Fault::None;
    int m_error = 0;
    bool m_given = false;
};

ParallelDeflate::Fault ParallelDeflate::TakeDictionary(const Task& task, std::vector<uint8_t>& bytes, int& error) {
    std::unique_lock<std::mutex> lock(m_mutex);
    Dictionary& dictionary = m_files[task.file]->pieces[task.piece].dictionary;
    // The piece before was claimed first, by a worker that waits for nothing but its read.
    m_dictionaries.wait(lock, [&] { return dictionary.ready || m_stop; });
    if (!dictionary.ready) {
        return Fault::Cancelled;
    }
    error = dictionary.error;
    bytes.swap(dictionary.bytes);
    std::vector<uint8_t>().swap(dictionary.bytes);
    return dictionary.fault;
}

ParallelDeflate::Made ParallelDeflate::Compress(const Task& task, Worker& worker) {
    Made made;
    DictionaryHandOver handOver(*this, task);
    try {
        InputBuffer& in = worker.Input();
        in.resize(task.length);
        made.fault = ReadPiece(task.fd->Get(), in, task.offset, task.last, made.error);
        // Whatever was done to the file until now shows in its identity: taken after every read, the
        // last of them tells whether the file changed while it was read.
        struct stat st {};
        if (::fstat(task.fd->Get(), &st) == 0) {
            made.after = IdentityOfStat(st);
        }
        handOver.Read(in.data(), in.size(), made.fault, made.error);
        std::vector<uint8_t>& dictionary = worker.DictionaryBuffer();
        dictionary.clear();
        if (made.fault == Fault::None && task.split && task.piece > 0) {
            made.fault = TakeDictionary(task, dictionary, made.error);
        }
        if (made.fault == Fault::None) {
            made.read = in.size();
            made.crc = static_cast<uint32_t>(libdeflate_crc32(0, in.data(), in.size()));
            const bool done = task.split ? worker.Piece(dictionary.data(), dictionary.size(), in.data(), in.size(),
                                                        task.last, made.out)
                                         : worker.Whole(in.data(), in.size(), made.out);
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
        if (m_results.wait_for(lock, kHookInterval, ready)) {
            break;
        }
        // Wake-ups for the workers come a run of files at a time; while the reader waits, any work
        // there is gets a worker at least this often.
        if (Claimable()) {
            m_work.notify_one();
        }
        if (hook) {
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

ParallelDeflate::Chunk ParallelDeflate::Read(std::size_t number, uint8_t* data, uint64_t length, const WaitHook& hook) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (number > m_readerAt) {
        // Workers held back by the reader go on once there is room for a run of files: waking one
        // for every file would cost more than a small file.
        const bool roomBefore = m_nextFile + kRunFiles <= m_readerAt + kAheadFiles;
        m_readerAt = number;
        if (!roomBefore && m_nextFile + kRunFiles <= m_readerAt + kAheadFiles && Claimable()) {
            m_work.notify_one();
        }
    }
    Chunk chunk;
    if (!WaitFor(
            lock, [&] { return (m_files[number] && m_files[number]->opened) || m_noMemoryAt == number; }, hook)) {
        chunk.fault = Fault::Cancelled;
        return chunk;
    }
    if (m_noMemoryAt == number) {
        chunk.fault = Fault::Memory;
        return chunk;
    }
    File& file = *m_files[number];
    if (file.openFault != Fault::None) {
        chunk.fault = file.openFault;
        chunk.error = file.openError;
        return chunk;
    }
    chunk.identity = file.identity;
    chunk.permissions = file.permissions;
    while (chunk.count < length && file.readPiece < file.pieces.size()) {
        Piece& piece = file.pieces[file.readPiece];
        if (!WaitFor(
                lock, [&] { return piece.done; }, hook)) {
            chunk.fault = Fault::Cancelled;
            return chunk;
        }
        Made& made = piece.made;
        if (made.fault != Fault::None) {
            // What was copied before the failing piece goes first; the failure comes with the next call.
            if (chunk.count == 0) {
                chunk.fault = made.fault;
                chunk.error = made.error;
            }
            return chunk;
        }
        const std::size_t count = std::min<uint64_t>(length - chunk.count, made.out.size() - file.readAt);
        std::memcpy(data + chunk.count, made.out.data() + file.readAt, count);
        chunk.count += count;
        file.readAt += count;
        if (file.readAt == made.out.size()) {
            file.crc = file.readPiece == 0
                           ? made.crc
                           : static_cast<uint32_t>(crc32_combine(file.crc, made.crc, static_cast<z_off_t>(made.read)));
            file.size += made.read;
            file.changed = file.changed || !made.after.SameFileUnchanged(file.identity);
            m_inFlight -= piece.length;
            std::vector<uint8_t>().swap(made.out);
            ++file.readPiece;
            file.readAt = 0;
            // Workers that stopped at the budget go on once half of it is free again, and then take
            // many files at a time: waking one for every small file read cost more than the file.
            if (m_inFlight <= kBudget / 2 && Claimable()) {
                m_work.notify_one();
            }
        }
    }
    chunk.size = file.size;
    if (file.readPiece == file.pieces.size()) {
        // Read to its end: every worker is done with the file.
        chunk.end = true;
        chunk.crc = file.crc;
        chunk.changed = file.changed;
        file.Clear();
        try {
            m_spare.push_back(std::move(m_files[number]));
        } catch (const std::bad_alloc&) {
            m_files[number].reset();
        }
    }
    return chunk;
}

std::size_t ParallelDeflate::ReadyFrom(std::size_t first, std::size_t limit) const {
    const std::lock_guard<std::mutex> lock(m_mutex);
    std::size_t count = 0;
    for (; count < limit && first + count < m_files.size(); ++count) {
        const File* file = m_files[first + count].get();
        if (file == nullptr || !file->opened ||
            !std::all_of(file->pieces.begin() + static_cast<std::ptrdiff_t>(file->readPiece), file->pieces.end(),
                         [](const Piece& piece) { return piece.done; })) {
            break;
        }
    }
    return count;
}

} // namespace tarnwick
