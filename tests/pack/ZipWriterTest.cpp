#include "pack/ZipWriter.h"
#include "tests/pack/PackTestSupport.h"
#include "tests/support/Process.h"

#include <zip.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace tarnwick {
namespace {

using testing::ScratchDir;
using testing::WriteFile;

// A raw Deflate stream of data, made by zlib.
std::vector<uint8_t> Deflated(const std::string& data, int level) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&stream, data.size()));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

struct Written {
    std::string name;
    std::string data;
    time_t modified;
    int level;
};

// The archive the writer makes of files in a memory buffer, as bytes.
std::string WriteArchive(const std::vector<Written>& files) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
    EXPECT_NE(buffer, nullptr);
    {
        ZipWriter writer(buffer);
        EXPECT_TRUE(writer.Open());
        for (const Written& file : files) {
            const std::vector<uint8_t> deflated = Deflated(file.data, file.level);
            EXPECT_TRUE(writer.BeginEntry(file.name, file.modified, file.data.size(), file.level));
            // In two parts, as the workers hand large files over.
            const std::size_t half = deflated.size() / 2;
            EXPECT_TRUE(writer.WriteData(deflated.data(), half));
            EXPECT_TRUE(writer.WriteData(deflated.data() + half, deflated.size() - half));
            EXPECT_TRUE(writer.EndEntry(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(file.data.data()),
                                                                    static_cast<uInt>(file.data.size()))),
                                        file.data.size()));
        }
        EXPECT_TRUE(writer.Finish());
    }
    std::string bytes;
    EXPECT_EQ(zip_source_open(buffer), 0);
    char block[65536];
    zip_int64_t got = 0;
    while ((got = zip_source_read(buffer, block, sizeof block)) > 0) {
        bytes.append(block, static_cast<std::size_t>(got));
    }
    zip_source_close(buffer);
    zip_source_free(buffer);
    zip_error_fini(&error);
    return bytes;
}

// Python's zipfile reads the archive: per entry its name (bytes as stored, in hex where not ASCII),
// flags, date and time, versions, system, external attributes, and whether its data read back with
// the right CRC; then what unzip -t says.
std::string Described(const std::string& archive, const ScratchDir& dir) {
    const std::string script = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    data = z.read(i)
    print(i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437').hex(), i.flag_bits,
          '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time, i.create_system, i.create_version, i.extract_version,
          oct(i.external_attr >> 16), len(data), i.compress_type)
)";
    const auto read = testing::RunProcess("/usr/bin/python3", {"-c", script, archive}, dir.Path());
    EXPECT_EQ(read.status, 0) << read.err;
    const auto [status, output] = testing::RunCommand("/usr/bin/unzip -tq " + testing::Quoted(archive));
    EXPECT_EQ(status, 0) << output;
    return read.out;
}

// The process's time zone set to name for the scope of a test.
class TimeZone {
public:
    explicit TimeZone(const char* name) {
        if (const char* was = std::getenv("TZ")) {
            m_was = was;
        }
        ::setenv("TZ", name, 1);
        ::tzset();
    }
    ~TimeZone() {
        if (m_was) {
            ::setenv("TZ", m_was->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> m_was;
};

std::string Hex(const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (const char c : text) {
        hex += digits[static_cast<uint8_t>(c) >> 4];
        hex += digits[static_cast<uint8_t>(c) & 15];
    }
    return hex;
}

// Each entry as libzip writes it: made on Unix (6.3), 2.0 needed, the level in the flags, UTF-8
// flagged only for a UTF-8 name beyond ASCII, local time within what MS-DOS time can hold, a
// regular rw-rw-rw- file.
TEST(ZipWriter, EntriesCarryWhatLibzipWritesForThem) {
    ScratchDir dir;
    const TimeZone utc("UTC");
    const time_t noon2024 = 1'718'452'861; // 2024-06-15 12:01:01
    const std::vector<Written> files = {
        {"plain.txt", "hello", noon2024, 1},
        {"dir/\xc3\xbc.txt", std::string(70'000, 'u'), noon2024, 5},
        {"latin1-\xfc.txt", "not UTF-8", noon2024, 9},
        {"old.txt", "from 1975", 170'000'000, 9},   // 1975-05-22 14:13:20
        {"far.txt", "from 2150", 5'682'805'567, 1}, // 2150-01-30 05:06:07
        {"empty", "", noon2024, 2},
    };
    WriteFile(dir / "a.zip", WriteArchive(files));
    const std::string expected = Hex("plain.txt") + " 4 2024-06-15 12:01:00 3 63 20 0o100666 5 8\n" +
                                 Hex("dir/\xc3\xbc.txt") + " 2048 2024-06-15 12:01:00 3 63 20 0o100666 70000 8\n" +
                                 Hex("latin1-\xfc.txt") + " 2 2024-06-15 12:01:00 3 63 20 0o100666 9 8\n" +
                                 Hex("old.txt") + " 2 1980-05-22 14:13:20 3 63 20 0o100666 9 8\n" + Hex("far.txt") +
                                 " 4 2107-12-31 23:59:58 3 63 20 0o100666 9 8\n" + Hex("empty") +
                                 " 4 2024-06-15 12:01:00 3 63 20 0o100666 0 8\n";
    EXPECT_EQ(Described(dir / "a.zip", dir), expected);
}

// More entries than the end record can count: the ZIP64 end records carry the count, and readers
// find every entry.
TEST(ZipWriter, SeventyThousandEntriesGoThroughTheZip64EndRecords) {
    ScratchDir dir;
    std::vector<Written> files;
    for (int i = 0; i < 70'000; ++i) {
        files.push_back({"f" + std::to_string(i), std::to_string(i), 1'700'000'000, 1});
    }
    const std::string archive = WriteArchive(files);
    WriteFile(dir / "many.zip", archive);
    const std::string script = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
print(len(names), names[0], names[-1], z.read('f69999').decode(), z.testzip())
)";
    const auto read = testing::RunProcess("/usr/bin/python3", {"-c", script, dir / "many.zip"}, dir.Path());
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, "70000 f0 f69999 69999 None\n");
    // The end records: ZIP64 end, its locator, then the classic end record with the counts full.
    ASSERT_GT(archive.size(), 98u);
    EXPECT_EQ(archive.substr(archive.size() - 98, 4), std::string("PK\x06\x06", 4));
    EXPECT_EQ(archive.substr(archive.size() - 42, 4), std::string("PK\x06\x07", 4));
    EXPECT_EQ(archive.substr(archive.size() - 22, 12), std::string("PK\x05\x06\0\0\0\0\xff\xff\xff\xff", 12));
    const auto [status, output] = testing::RunCommand("/usr/bin/unzip -tq " + testing::Quoted(dir / "many.zip"));
    EXPECT_EQ(status, 0) << output;
}

// A file written through libzip's source interface in which blocks of zeros are left as holes: an
// archive of more than 4 GiB costs no disk and little time.
class SparseFileTarget {
public:
    explicit SparseFileTarget(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600)) {
        zip_error_init(&m_error);
    }
    ~SparseFileTarget() {
        ::close(m_fd);
        zip_error_fini(&m_error);
    }
    SparseFileTarget(const SparseFileTarget&) = delete;
    SparseFileTarget& operator=(const SparseFileTarget&) = delete;

    static zip_int64_t Callback(void* self, void* data, zip_uint64_t length, zip_source_cmd_t command) {
        auto* target = static_cast<SparseFileTarget*>(self);
        switch (command) {
        case ZIP_SOURCE_BEGIN_WRITE:
            target->m_at = target->m_end = 0;
            return ::ftruncate(target->m_fd, 0);
        case ZIP_SOURCE_WRITE: {
            const auto* bytes = static_cast<const uint8_t*>(data);
            if (std::any_of(bytes, bytes + length, [](uint8_t b) { return b != 0; }) &&
                ::pwrite(target->m_fd, bytes, length, static_cast<off_t>(target->m_at)) !=
                    static_cast<ssize_t>(length)) {
                return -1;
            }
            target->m_at += length;
            target->m_end = std::max(target->m_end, target->m_at);
            return static_cast<zip_int64_t>(length);
        }
        case ZIP_SOURCE_SEEK_WRITE: {
            const zip_int64_t to =
                zip_source_seek_compute_offset(target->m_at, target->m_end, data, length, &target->m_error);
            if (to < 0) {
                return -1;
            }
            target->m_at = static_cast<uint64_t>(to);
            return 0;
        }
        case ZIP_SOURCE_TELL_WRITE:
            return static_cast<zip_int64_t>(target->m_at);
        case ZIP_SOURCE_COMMIT_WRITE:
            return ::ftruncate(target->m_fd, static_cast<off_t>(target->m_end));
        case ZIP_SOURCE_ROLLBACK_WRITE:
        case ZIP_SOURCE_FREE:
            return 0;
        case ZIP_SOURCE_ERROR:
            return zip_error_to_data(&target->m_error, data, length);
        case ZIP_SOURCE_SUPPORTS:
            return zip_source_make_command_bitmap(ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                                  ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                                  ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_FREE, ZIP_SOURCE_ERROR,
                                                  ZIP_SOURCE_SUPPORTS, static_cast<zip_source_cmd_t>(-1));
        default:
            zip_error_set(&target->m_error, ZIP_ER_OPNOTSUPP, 0);
            return -1;
        }
    }

private:
    int m_fd;
    zip_error_t m_error;
    uint64_t m_at = 0;
    uint64_t m_end = 0;
};

// An entry whose sizes pass 4 GiB, and one after it that starts beyond 4 GiB: the sizes and the
// offset go into ZIP64 fields where readers find them. (The large entry's data are zeros, not a
// Deflate stream: only the entry after it is read.)
TEST(ZipWriter, SizesAndOffsetsBeyondFourGiBGoThroughZip64Fields) {
    ScratchDir dir;
    constexpr uint64_t kBlock = 1 << 20;
    constexpr uint64_t kLarge = (uint64_t{4} << 30) + 3 * kBlock;
    {
        SparseFileTarget file(dir / "large.zip");
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* target = zip_source_function_create(&SparseFileTarget::Callback, &file, &error);
        ASSERT_NE(target, nullptr);
        {
            ZipWriter writer(target);
            ASSERT_TRUE(writer.Open());
            ASSERT_TRUE(writer.BeginEntry("large", 1'700'000'000, kLarge, 1));
            const std::vector<uint8_t> zeros(kBlock, 0);
            for (uint64_t written = 0; written < kLarge; written += kBlock) {
                ASSERT_TRUE(writer.WriteData(zeros.data(), zeros.size()));
            }
            ASSERT_TRUE(writer.EndEntry(0, kLarge));
            const std::string text = "after the large one";
            const std::vector<uint8_t> deflated = Deflated(text, 1);
            ASSERT_TRUE(writer.BeginEntry("small", 1'700'000'000, text.size(), 1));
            ASSERT_TRUE(writer.WriteData(deflated.data(), deflated.size()));
            ASSERT_TRUE(writer.EndEntry(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                                                    static_cast<uInt>(text.size()))),
                                        text.size()));
            ASSERT_TRUE(writer.Finish());
        }
        zip_source_free(target);
        zip_error_fini(&error);
    }
    const std::string script = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print(i.filename, i.file_size, i.compress_size, i.header_offset, i.extract_version)
print(z.read('small').decode())
)";
    const auto read = testing::RunProcess("/usr/bin/python3", {"-c", script, dir / "large.zip"}, dir.Path());
    ASSERT_EQ(read.status, 0) << read.err;
    // The large entry's local header: 30 bytes, its name, a ZIP64 field of 20 bytes.
    const uint64_t smallAt = 30 + 5 + 20 + kLarge;
    EXPECT_EQ(read.out, "large " + std::to_string(kLarge) + " " + std::to_string(kLarge) + " 0 45\nsmall 19 " +
                            std::to_string(Deflated("after the large one", 1).size()) + " " + std::to_string(smallAt) +
                            " 45\nafter the large one\n");
}

} // namespace
} // namespace tarnwick
