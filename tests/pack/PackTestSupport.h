#pragma once

// Shared pieces of the packing tests: a scripted window, a scratch folder, and small libzip
// helpers to craft and inspect archives independently of the code under test.

#include "base/WindowOps.h"
#include "tests/support/Bytes.h"
#include "tests/support/ScriptedWindow.h"

#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace tarnwick::testing {

// Records every call; answers AskYesNo from a queue (an unexpected question answers No and is
// recorded as such); raises the cancel flag once PumpEvents has been called cancelAfterPumps times.
using ScriptedOps = ScriptedWindow;

// A fresh folder under the temporary directory, removed with everything in it; the working
// directory is put back as it was.
class ScratchDir {
public:
    ScratchDir() {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tarnwick-pack-test-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
        }
        m_path = std::filesystem::canonical(pattern).string();
        m_previousDir = std::filesystem::current_path();
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::current_path(m_previousDir, ignored);
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    [[nodiscard]] const std::string& Path() const { return m_path; }
    // The folder path, ending in "/".
    [[nodiscard]] std::string Folder() const { return m_path + "/"; }
    [[nodiscard]] std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
    std::filesystem::path m_previousDir;
};

inline void WriteFile(const std::string& path, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline bool Exists(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() != std::filesystem::file_type::not_found;
}

// Names in a folder, sorted.
inline std::vector<std::string> FolderListing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Writes an archive with libzip alone: entry names are taken as given, however hostile. Every entry
// compressed with method.
inline void MakeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                    int32_t method = ZIP_CM_DEFAULT) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, content] : entries) {
        // The contents outlive zip_close, which is when libzip reads them.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_RAW);
        ASSERT_GE(index, 0) << name;
        ASSERT_EQ(zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), method, 0), 0) << name;
    }
    ASSERT_EQ(zip_close(archive), 0);
}

struct EntryFacts {
    std::string name;
    int64_t size = 0;
    int compression = -1;
    std::string content;
};

// Reads every entry of an archive held in memory (or read from a file) with libzip alone.
inline std::vector<EntryFacts> ReadZipBytes(const std::string& bytes) {
    std::vector<EntryFacts> facts;
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* archive = source != nullptr ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (archive == nullptr) {
        ADD_FAILURE() << "not an archive: " << zip_error_strerror(&error);
        if (source != nullptr) {
            zip_source_free(source);
        }
        zip_error_fini(&error);
        return facts;
    }
    zip_error_fini(&error);
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st);
        EntryFacts fact{st.name, static_cast<int64_t>(st.size), st.comp_method, {}};
        zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
        char buffer[65536];
        zip_int64_t read = 0;
        while (file != nullptr && (read = zip_fread(file, buffer, sizeof buffer)) > 0) {
            fact.content.append(buffer, static_cast<std::size_t>(read));
        }
        EXPECT_EQ(read, 0) << "entry " << fact.name << " does not read back";
        if (file != nullptr) {
            zip_fclose(file);
        }
        facts.push_back(std::move(fact));
    }
    zip_discard(archive);
    return facts;
}

inline std::vector<std::string> EntryNames(const std::vector<EntryFacts>& facts) {
    std::vector<std::string> names;
    for (const EntryFacts& fact : facts) {
        names.push_back(fact.name);
    }
    return names;
}

// Runs a shell command and returns its exit status and standard output.
inline std::pair<int, std::string> RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return {-1, {}};
    }
    char buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, read);
    }
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

inline std::string Quoted(const std::string& path) {
    std::string quoted = "'";
    for (const char c : path) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// Text that Deflate compresses noticeably better at higher levels, reproducible from a seed.
inline std::string SampleText(std::size_t size, unsigned seed) {
    static const char* const words[] = {"alpha ", "beta ", "gamma ", "delta ",  "epsilon ", "zeta ", "eta ",
                                        "theta ", "iota ", "kappa ", "lambda ", "mu ",      "\n",    "tarnwick "};
    std::string text;
    unsigned state = seed;
    while (text.size() < size) {
        state = state * 1103515245u + 12345u;
        text += words[(state >> 16) % std::size(words)];
        if ((state >> 8) % 7 == 0) {
            text += std::to_string(state % 1000);
        }
    }
    text.resize(size);
    return text;
}

// Runs body in a child process that cannot write more than limit bytes into any file (writes past
// it fail with EFBIG, "File too large") and returns what body reported; empty when the child did not
// finish.
inline std::string ReportFromLimitedChild(rlim_t limit, const std::function<std::string()>& body) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return {};
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lowered{limit, limit};
        const std::string report = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0 ? body() : std::string();
        const bool written = ::write(pipeEnds[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(pipeEnds[1]);
    std::string report;
    char buffer[4096];
    ssize_t read = 0;
    while ((read = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        report.append(buffer, static_cast<std::size_t>(read));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? report : std::string();
}

} // namespace tarnwick::testing
