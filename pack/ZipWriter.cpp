#include "pack/ZipWriter.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace tarnwick {
namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEnd = 0x06054b50;
constexpr uint32_t kEnd64 = 0x06064b50;
constexpr uint32_t kEnd64Locator = 0x07064b50;
constexpr uint16_t kZip64Field = 0x0001;
constexpr uint16_t kMethodDeflate = 8;
// Made on Unix by a writer of version 6.3; 2.0 needed to extract, 4.5 with ZIP64.
constexpr uint16_t kVersionMadeBy = (3 << 8) | 63;
constexpr uint16_t kVersionNeeded = 20;
constexpr uint16_t kVersionNeeded64 = 45;
constexpr uint16_t kFlagUtf8 = 0x0800;
// A regular file, in the upper half of the external attributes with its permission bits.
constexpr uint32_t kRegularFile = 0100000u;
constexpr uint32_t kMax32 = std::numeric_limits<uint32_t>::max();
constexpr uint16_t kMax16 = std::numeric_limits<uint16_t>::max();
// Offsets of the CRC in a local header; the sizes follow it.
constexpr std::size_t kLocalCrcAt = 14;
constexpr std::size_t kLocalHeaderSize = 30;
// The local header of a file at least this large gets ZIP64 sizes: Deflate adds at most a few bytes
// per 64 KiB, and a file that grows past this while read fails the archive rather than lie.
constexpr uint64_t kZip64LocalFrom = uint64_t{kMax32} - (uint64_t{64} << 20);

void Put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, static_cast<uint16_t>(value));
    Put16(out, static_cast<uint16_t>(value >> 16));
}

void Put64(std::vector<uint8_t>& out, uint64_t value) {
    Put32(out, static_cast<uint32_t>(value));
    Put32(out, static_cast<uint32_t>(value >> 32));
}

uint32_t Clamp32(uint64_t value) {
    return value >= kMax32 ? kMax32 : static_cast<uint32_t>(value);
}

// Names that are UTF-8 and not plain ASCII are flagged as UTF-8; anything else is stored as it is.
bool IsUtf8BeyondAscii(std::string_view name) {
    bool beyond = false;
    for (std::size_t i = 0; i < name.size();) {
        const auto lead = static_cast<uint8_t>(name[i]);
        std::size_t length = 1;
        if (lead < 0x80) {
            ++i;
            continue;
        }
        if ((lead & 0xE0) == 0xC0) {
            length = 2;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
        } else {
            return false;
        }
        if (i + length > name.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<uint8_t>(name[i + k]) & 0xC0) != 0x80) {
                return false;
            }
        }
        beyond = true;
        i += length;
    }
    return beyond;
}

// The MS-DOS date and time of modified in local time. A year before 1980 becomes 1980 (the rest of
// the date and time kept, as libzip does); one after 2107 the last moment MS-DOS time can hold.
void DosTime(time_t modified, uint16_t& time, uint16_t& date) {
    tm local{};
    if (::localtime_r(&modified, &local) == nullptr) {
        time = 0;
        date = (1 << 5) | 1;
        return;
    }
    local.tm_year = std::max(local.tm_year, 80);
    if (local.tm_year > 207) {
        time = (23 << 11) | (59 << 5) | 29;
        date = (127 << 9) | (12 << 5) | 31;
        return;
    }
    time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    date = static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

// The general purpose flags libzip gives a deflated entry at level: fast below 3, maximum above 7.
uint16_t LevelFlags(int level) {
    return level < 3 ? 4 : level > 7 ? 2 : 0;
}

} // namespace

ZipWriter::~ZipWriter() {
    if (m_open && !m_committed) {
        zip_source_rollback_write(m_target);
    }
}

bool ZipWriter::Open() {
    if (zip_source_begin_write(m_target) != 0) {
        m_failed = true;
        return false;
    }
    m_open = true;
    return true;
}

bool ZipWriter::BeginEntry(std::string_view name, time_t modified, uint64_t size, int level, uint32_t permissions) {
    if (m_failed || !m_open || m_inEntry) {
        return false;
    }
    if (name.size() > kMax16) {
        return Fail(ZIP_ER_INVAL, 0);
    }
    Entry entry;
    entry.offset = m_written;
    entry.nameAt = m_names.size();
    entry.nameLength = static_cast<uint32_t>(name.size());
    entry.flags = static_cast<uint16_t>(LevelFlags(level) | (IsUtf8BeyondAscii(name) ? kFlagUtf8 : 0));
    // Set-id and sticky bits are never stored: an extracted file must not gain them.
    entry.permissions = static_cast<uint16_t>(permissions & 0777);
    DosTime(modified, entry.dosTime, entry.dosDate);
    entry.zip64Local = size >= kZip64LocalFrom;
    std::vector<uint8_t>& header = m_scratch;
    header.clear();
    Put32(header, kLocalHeader);
    Put16(header, entry.zip64Local ? kVersionNeeded64 : kVersionNeeded);
    Put16(header, entry.flags);
    Put16(header, kMethodDeflate);
    Put16(header, entry.dosTime);
    Put16(header, entry.dosDate);
    // CRC and sizes: filled in by EndEntry.
    Put32(header, 0);
    Put32(header, entry.zip64Local ? kMax32 : 0);
    Put32(header, entry.zip64Local ? kMax32 : 0);
    Put16(header, static_cast<uint16_t>(name.size()));
    Put16(header, entry.zip64Local ? 20 : 0);
    header.insert(header.end(), name.begin(), name.end());
    if (entry.zip64Local) {
        Put16(header, kZip64Field);
        Put16(header, 16);
        Put64(header, 0);
        Put64(header, 0);
    }
    m_names.append(name);
    m_entries.push_back(entry);
    m_inEntry = true;
    return Append(header);
}

bool ZipWriter::WriteData(const uint8_t* data, std::size_t count) {
    if (m_failed || !m_inEntry) {
        return false;
    }
    return Append(data, count);
}

bool ZipWriter::EndEntry(uint32_t crc, uint64_t size) {
    if (m_failed || !m_inEntry) {
        return false;
    }
    m_inEntry = false;
    Entry& entry = m_entries.back();
    const uint64_t dataAt = entry.offset + kLocalHeaderSize + entry.nameLength + (entry.zip64Local ? 20 : 0);
    entry.crc = crc;
    entry.size = size;
    entry.compressedSize = m_written - dataAt;
    if (!entry.zip64Local && (entry.size >= kMax32 || entry.compressedSize >= kMax32)) {
        // The local header has no room for the sizes: the file grew that much while it was read.
        return Fail(ZIP_ER_WRITE, EFBIG);
    }
    std::vector<uint8_t>& sizes = m_scratch;
    sizes.clear();
    Put32(sizes, crc);
    if (entry.zip64Local) {
        if (!WriteAt(entry.offset + kLocalCrcAt, sizes)) {
            return false;
        }
        sizes.clear();
        Put64(sizes, entry.size);
        Put64(sizes, entry.compressedSize);
        return WriteAt(dataAt - 16, sizes);
    }
    Put32(sizes, static_cast<uint32_t>(entry.compressedSize));
    Put32(sizes, static_cast<uint32_t>(entry.size));
    return WriteAt(entry.offset + kLocalCrcAt, sizes);
}

bool ZipWriter::Finish() {
    if (m_failed || !m_open || m_inEntry) {
        return false;
    }
    const uint64_t directoryAt = m_written;
    std::vector<uint8_t> out;
    constexpr std::size_t kFlushAt = 1 << 20;
    for (const Entry& entry : m_entries) {
        AppendCentralRecord(out, entry);
        if (out.size() >= kFlushAt) {
            if (!Append(out)) {
                return false;
            }
            out.clear();
        }
    }
    const uint64_t directorySize = m_written + out.size() - directoryAt;
    const uint64_t count = m_entries.size();
    if (count >= kMax16 || directorySize >= kMax32 || directoryAt >= kMax32) {
        const uint64_t end64At = m_written + out.size();
        Put32(out, kEnd64);
        Put64(out, 44);
        Put16(out, kVersionNeeded64);
        Put16(out, kVersionNeeded64);
        Put32(out, 0);
        Put32(out, 0);
        Put64(out, count);
        Put64(out, count);
        Put64(out, directorySize);
        Put64(out, directoryAt);
        Put32(out, kEnd64Locator);
        Put32(out, 0);
        Put64(out, end64At);
        Put32(out, 1);
    }
    Put32(out, kEnd);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, count >= kMax16 ? kMax16 : static_cast<uint16_t>(count));
    Put16(out, count >= kMax16 ? kMax16 : static_cast<uint16_t>(count));
    Put32(out, Clamp32(directorySize));
    Put32(out, Clamp32(directoryAt));
    Put16(out, 0);
    if (!Append(out)) {
        return false;
    }
    if (zip_source_commit_write(m_target) != 0) {
        m_failed = true;
        return false;
    }
    m_committed = true;
    return true;
}

void ZipWriter::AppendCentralRecord(std::vector<uint8_t>& out, const Entry& entry) const {
    // The ZIP64 field holds, in this order, the values that do not fit their 32-bit places.
    std::array<uint64_t, 3> wide{};
    std::size_t wideCount = 0;
    for (const uint64_t value : {entry.size, entry.compressedSize, entry.offset}) {
        if (value >= kMax32) {
            wide[wideCount++] = value;
        }
    }
    const std::string_view name = NameOf(entry);
    Put32(out, kCentralHeader);
    Put16(out, kVersionMadeBy);
    Put16(out, wideCount == 0 && !entry.zip64Local ? kVersionNeeded : kVersionNeeded64);
    Put16(out, entry.flags);
    Put16(out, kMethodDeflate);
    Put16(out, entry.dosTime);
    Put16(out, entry.dosDate);
    Put32(out, entry.crc);
    Put32(out, Clamp32(entry.compressedSize));
    Put32(out, Clamp32(entry.size));
    Put16(out, static_cast<uint16_t>(name.size()));
    Put16(out, static_cast<uint16_t>(wideCount == 0 ? 0 : 4 + 8 * wideCount));
    // Comment length, disk, internal attributes.
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, (kRegularFile | entry.permissions) << 16);
    Put32(out, Clamp32(entry.offset));
    out.insert(out.end(), name.begin(), name.end());
    if (wideCount > 0) {
        Put16(out, kZip64Field);
        Put16(out, static_cast<uint16_t>(8 * wideCount));
        for (std::size_t i = 0; i < wideCount; ++i) {
            Put64(out, wide[i]);
        }
    }
}

std::string_view ZipWriter::NameOf(const Entry& entry) const {
    return std::string_view(m_names).substr(entry.nameAt, entry.nameLength);
}

bool ZipWriter::Append(const std::vector<uint8_t>& bytes) {
    return Append(bytes.data(), bytes.size());
}

bool ZipWriter::Append(const uint8_t* data, std::size_t count) {
    if (count == 0) {
        return true;
    }
    const zip_int64_t put = zip_source_write(m_target, data, count);
    if (put < 0 || static_cast<uint64_t>(put) != count) {
        if (put >= 0) {
            Fail(ZIP_ER_WRITE, ENOSPC);
        }
        m_failed = true;
        return false;
    }
    m_written += count;
    return true;
}

bool ZipWriter::WriteAt(uint64_t at, const std::vector<uint8_t>& bytes) {
    if (zip_source_seek_write(m_target, static_cast<zip_int64_t>(at), SEEK_SET) != 0) {
        m_failed = true;
        return false;
    }
    const zip_int64_t put = zip_source_write(m_target, bytes.data(), bytes.size());
    if (put < 0 || static_cast<std::size_t>(put) != bytes.size() ||
        zip_source_seek_write(m_target, static_cast<zip_int64_t>(m_written), SEEK_SET) != 0) {
        if (put >= 0 && static_cast<std::size_t>(put) != bytes.size()) {
            Fail(ZIP_ER_WRITE, ENOSPC);
        }
        m_failed = true;
        return false;
    }
    return true;
}

bool ZipWriter::Fail(int zipError, int systemError) {
    zip_error_set(zip_source_error(m_target), zipError, systemError);
    m_failed = true;
    return false;
}

} // namespace tarnwick
