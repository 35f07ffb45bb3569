#pragma once

// Writes a ZIP archive of deflated entries into a libzip source open for writing (a buffer in
// memory or the pack file): each entry's local header and data one after the other, its CRC and
// sizes filled into the header once the data are written, then the central directory. ZIP64 records
// where a size, an offset or the number of entries needs them. What it writes is what libzip writes
// for the same entries: a set of many files costs a few dozen bytes per entry here, where libzip
// keeps several allocations per entry until the archive is closed.

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class ZipWriter {
public:
    // target stays the caller's; nothing is written before Open.
    explicit ZipWriter(zip_source_t* target) : m_target(target) {}
    // An archive not committed by Finish is rolled back: the target holds nothing of it.
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Makes room for the records of count entries at once.
    void Reserve(std::size_t count) { m_entries.reserve(count); }
    // Starts writing the target, empty. Every call is false once one has failed; Error says why.
    bool Open();
    // Begins the entry name (stored as given; flagged UTF-8 when it is UTF-8 beyond ASCII) for a file
    // modified at modified that had size bytes when opened. level: the Deflate level, told in the
    // flags as libzip does. permissions: the file's permission bits, stored as Unix attributes (as
    // zip -r stores them); bits beyond 0777 are dropped.
    bool BeginEntry(std::string_view name, time_t modified, uint64_t size, int level, uint32_t permissions = 0666);
    // Appends Deflate data to the entry begun.
    bool WriteData(const uint8_t* data, std::size_t count);
    // Ends the entry begun: the CRC and size of the data it holds.
    bool EndEntry(uint32_t crc, uint64_t size);
    // Writes the central directory and commits the archive.
    bool Finish();

    [[nodiscard]] zip_error_t* Error() { return zip_source_error(m_target); }

private:
    struct Entry {
        uint64_t offset = 0;
        uint64_t compressedSize = 0;
        uint64_t size = 0;
        uint32_t crc = 0;
        // Where the name lies in m_names.
        uint32_t nameLength = 0;
        uint64_t nameAt = 0;
        uint16_t flags = 0;
        uint16_t permissions = 0;
        uint16_t dosTime = 0;
        uint16_t dosDate = 0;
        // The local header has a ZIP64 field for the sizes.
        bool zip64Local = false;
    };

    bool Append(const std::vector<uint8_t>& bytes);
    bool Append(const uint8_t* data, std::size_t count);
    bool WriteAt(uint64_t at, const std::vector<uint8_t>& bytes);
    bool Fail(int zipError, int systemError);
    [[nodiscard]] std::string_view NameOf(const Entry& entry) const;
    void AppendCentralRecord(std::vector<uint8_t>& out, const Entry& entry) const;

    zip_source_t* m_target;
    bool m_open = false;
    bool m_committed = false;
    bool m_failed = false;
    bool m_inEntry = false;
    uint64_t m_written = 0;
    std::vector<Entry> m_entries;
    // Every entry's name, one after the other.
    std::string m_names;
    // A header on its way out.
    std::vector<uint8_t> m_scratch;
};

} // namespace tarnwick
