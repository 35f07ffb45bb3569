#pragma once

// A container as two small stream objects. The writer owns the output from its header placeholder
// to its commit; the reader owns the opened container from its header to the check value. Both end
// the method's codec (and the keys it holds) as soon as the last chunk went through, and whatever
// way a run leaves, an output that was not committed is removed.

#include "base/Files.h"
#include "base/Format.h"
#include "base/OutputDevice.h"
#include "engine/ChunkLoop.h"
#include "engine/Codecs.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tarnwick {

using ReadStep = std::function<std::size_t(uint8_t* data, std::size_t count)>;
using WriteStep = std::function<bool(const uint8_t* data, std::size_t count)>;
// After each chunk, with its plaintext length; true stops the run (cancelled).
using ChunkStep = std::function<bool(std::size_t plainCount)>;
// Reads several chunks in one call (see ChunkLoopSteps).
using PiecesStep = std::function<std::size_t(std::span<const iovec> pieces)>;

class ContainerWriter {
public:
    // Writes header with a zero check value at once; the check value is written by Commit.
    ContainerWriter(PendingOutput output, std::unique_ptr<ChunkCodec> codec, const ContainerHeader& header,
                    uint32_t checkMask);
    ContainerWriter(const ContainerWriter&) = delete;
    ContainerWriter& operator=(const ContainerWriter&) = delete;

    // Encrypts every byte read gives, in chunks of the method's size, then ends the codec. False
    // when afterChunk cancelled the run. readPieces, when given, reads in place of read.
    [[nodiscard]] bool Encrypt(const ReadStep& read, const ChunkStep& afterChunk, const PiecesStep& readPieces = {});
    // Writes the check value into the header and gives the container its name, once its bytes are
    // on the disk when durable. A run whose writes failed keeps nothing: anything but Committed has
    // removed the output.
    [[nodiscard]] CommitResult Commit(bool durable);
    // Writes that failed, and the system's error of the first (0 when not known).
    [[nodiscard]] int WriteErrors() const { return m_writeErrors; }
    [[nodiscard]] int WriteError() const { return m_writeError; }

private:
    PendingOutput m_output;
    std::unique_ptr<ChunkCodec> m_codec;
    ContainerHeader m_header;
    uint32_t m_checkMask;
    uint32_t m_plainSum = 0;
    int m_writeErrors = 0;
    int m_writeError = 0;
};

class ContainerReader {
public:
    enum class Opening {
        Opened,
        CannotOpen, // not a regular file that can be read
        NoHeader,   // shorter than a header
    };
    // Opens path and reads its header and what it means.
    [[nodiscard]] Opening Open(const std::string& path);

    [[nodiscard]] const ContainerHeader& Header() const { return m_header; }
    [[nodiscard]] const DecodePlan& Plan() const { return m_plan; }

    struct Result {
        bool cancelled = false;
        // The container could not be read to its end.
        bool readFailed = false;
        // The check value matches the plaintext that went through.
        bool checkMatches = false;
        int writeErrors = 0;
        // Why a piece is no chunk of the method; the chunks before it were written.
        std::string chunkError;
    };
    // Decrypts the rest of the container into write, in the pieces its method and version take,
    // ends the codec and closes the container; the check value is taken under checkMask where the
    // version masks it.
    [[nodiscard]] Result Decrypt(std::unique_ptr<ChunkCodec> codec, uint32_t checkMask, const WriteStep& write,
                                 const ChunkStep& afterChunk);

private:
    BufferedReader m_file;
    ContainerHeader m_header;
    DecodePlan m_plan;
};

} // namespace tarnwick
