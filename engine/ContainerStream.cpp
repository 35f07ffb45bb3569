/*
 * Writes and reads containers around RunChunkLoop. The writer writes a placeholder header, encodes
 * the chunks, then rewrites the header with the masked byte sum and commits. The reader parses the
 * header and its plan on Open, then Decrypt decodes the rest and compares sums.
 */
#include "engine/ContainerStream.h"

namespace tarnwick {

ContainerWriter::ContainerWriter(PendingOutput output, std::unique_ptr<ChunkCodec> codec, const ContainerHeader& header,
                                 uint32_t checkMask)
    : m_output(std::move(output)), m_codec(std::move(codec)), m_header(header), m_checkMask(checkMask) {
    // Zero keeps the header's place in the output. Commit later writes the real check value at
    // offset 0.
    m_header.checkSum = 0;
    const auto bytes = m_header.Serialize();
    if (!m_output->Write(bytes.data(), bytes.size())) {
        ++m_writeErrors;
    }
}

bool ContainerWriter::Encrypt(const ReadStep& read, const ChunkStep& afterChunk, const PiecesStep& readPieces) {
    // The header's method carries the write-back flag; the chunk size is the method's own.
    const int method = m_header.method & ~kWriteBackFlag;
    const ChunkLoopSteps steps{read,
                               [this](const uint8_t* data, std::size_t count) { return m_output->Write(data, count); },
                               afterChunk, readPieces};
    const ChunkLoopResult loop = RunChunkLoop(*m_codec, ChunkDirection::Encode, WriterChunkSize(method), steps);
    // RunChunkLoop has returned, so no other thread still uses the codec. Dropping it here ends it
    // and the keys it holds before Commit.
    m_codec.reset();
    m_plainSum = loop.plainSum;
    m_writeErrors += loop.writeErrors;
    return !loop.cancelled;
}

CommitResult ContainerWriter::Commit(bool durable) {
    // The stored value is the plaintext sum XORed with the mask. For example, a sum of 0x0105
    // under mask 0x0003 stores 0x0106.
    m_header.checkSum = m_plainSum ^ m_checkMask;
    const auto bytes = m_header.Serialize();
    if (!m_output->WriteAt(0, bytes.data(), bytes.size())) {
        ++m_writeErrors;
    }
    if (durable) {
        m_output->MakeDurable();
    }
    // Any earlier failed write, from the header or any chunk, skips the commit entirely. Every
    // result but Committed records the error and removes the output.
    const CommitResult result = m_writeErrors == 0 ? m_output->Commit() : CommitResult::WriteFailed;
    if (result != CommitResult::Committed) {
        m_writeError = m_output->WriteError();
        m_output->Discard();
    }
    return result;
}

ContainerReader::Opening ContainerReader::Open(const std::string& path) {
    if (!m_file.Open(path)) {
        return Opening::CannotOpen;
    }
    std::array<uint8_t, kHeaderSize> bytes{};
    if (m_file.Read(bytes.data(), bytes.size()) < kHeaderSize) {
        m_file.Close();
        return Opening::NoHeader;
    }
    m_header = ContainerHeader::Parse(bytes);
    m_plan = PlanDecode(m_header);
    return Opening::Opened;
}

ContainerReader::Result ContainerReader::Decrypt(std::unique_ptr<ChunkCodec> codec, uint32_t checkMask,
                                                 const WriteStep& write, const ChunkStep& afterChunk) {
    const ChunkLoopSteps steps{[this](uint8_t* data, std::size_t count) { return m_file.Read(data, count); }, write,
                               afterChunk, [this](std::span<const iovec> pieces) { return m_file.ReadPieces(pieces); }};
    const ChunkLoopResult loop =
        RunChunkLoop(*codec, ChunkDirection::Decode, ReaderChunkSize(m_plan.method, m_plan.features), steps);
    codec.reset();
    uint32_t check = m_header.checkSum;
    // The check value is unmasked only where the version masks it, and never for the plugin
    // method.
    if (m_plan.features.maskedCheck && m_plan.method != kMethodPlugin) {
        check ^= checkMask;
    }
    Result result;
    result.cancelled = loop.cancelled;
    result.readFailed = m_file.Failed();
    result.checkMatches = check == loop.plainSum;
    result.writeErrors = loop.writeErrors;
    result.chunkError = loop.chunkError;
    m_file.Close();
    return result;
}

} // namespace tarnwick
