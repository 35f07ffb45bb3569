#pragma once

// The chunk loop of both drivers. Chunks are read in batches; while the method transforms one batch
// on a second thread, the run writes out the batch before it and reads the next. The transform sees
// the chunks one after another in file order, as a loop over single chunks would hand them over, so
// the bytes written do not depend on the thread: a system that cannot start it transforms on the run's
// own thread and writes the same file.

#include "engine/Codecs.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <sys/uio.h>

namespace tarnwick {

enum class ChunkDirection { Encode, Decode };

struct ChunkLoopSteps {
    // Reads up to count bytes into data: fewer only at the end, 0 after it.
    std::function<std::size_t(uint8_t* data, std::size_t count)> read;
    // Writes one transformed chunk; false on a write error.
    std::function<bool(const uint8_t* data, std::size_t count)> write;
    // After each chunk was written, with its plaintext length; true stops the run (cancelled).
    std::function<bool(std::size_t plainCount)> afterChunk;
    // Where the source can fill several chunks in one call (each a piece of its own in the batch's
    // memory), this replaces read: it reads on into the pieces one after another and gives the bytes
    // read, fewer only at the end.
    std::function<std::size_t(std::span<const iovec> pieces)> readPieces;
};

struct ChunkLoopResult {
    // The wrap-around byte sum of every plaintext byte that went through.
    uint32_t plainSum = 0;
    int writeErrors = 0;
    bool cancelled = false;
    // Decoding: why a piece is no chunk of the method; the chunks before it were written.
    std::string chunkError;
};

// Reads pieces of pieceSize bytes to the end, transforms them in place and writes them. When it
// returns, the codec is no longer in use on any other thread.
[[nodiscard]] ChunkLoopResult RunChunkLoop(ChunkCodec& codec, ChunkDirection direction, std::size_t pieceSize,
                                           const ChunkLoopSteps& steps);

} // namespace tarnwick
