/*
 * Gives tests a folder of their own and whole-file byte input and output: TempDir makes a uniquely
 * named folder under the system temporary folder and deletes it with its contents when destroyed.
 * WriteFile and ReadFile move raw bytes with no text translation. Copying is disabled so that only
 * one object deletes a folder.
 */
#pragma once

#include "tests/support/Bytes.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace tarnwick::testing {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        // Keeps drawing random numbers until create_directory reports it made the folder, so a
        // name that already exists is never reused.
        for (;;) {
            m_path = base / ("tarnwick-test-" + std::to_string(rd()));
            if (std::filesystem::create_directory(m_path)) {
                break;
            }
        }
    }
    ~TempDir() {
        std::error_code ec;
        // Owner permissions go back on the folder first so that remove_all can enter it if a test
        // locked it. Errors are ignored so the destructor cannot throw.
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The folder with a trailing '/'.
    std::string Folder() const { return m_path.string() + "/"; }
    std::string operator/(const std::string& name) const { return Folder() + name; }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_path)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path m_path;
};

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> out;
    constexpr std::size_t kPiece = 1 << 20;
    // Each pass grows the buffer by 1 MiB and then shrinks it to what gcount says arrived. For
    // example, a 1.5 MiB file takes two passes. A missing file gives an empty vector.
    while (in) {
        const std::size_t used = out.size();
        out.resize(used + kPiece);
        in.read(reinterpret_cast<char*>(out.data() + used), kPiece);
        out.resize(used + static_cast<std::size_t>(in.gcount()));
    }
    return out;
}

} // namespace tarnwick::testing
