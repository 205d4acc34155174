#pragma once
// Large objects of the record store: the value of a BLOB, TEXT or JSON column, owned by one blob
// object, and the table of them that the store keeps (a row holds a 4-byte reference into it).
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rivalon {

// The value of one large object: bytes as the server sent them, or for a wide memo UTF-16
// code units (IsUnicode). The bytes belong to the table that made the object.
class TBlob {
public:
    TBlob() = default;
    TBlob(const TBlob&) = delete;
    TBlob& operator=(const TBlob&) = delete;

    bool IsUnicode() const { return FIsUnicode != 0; }
    std::string_view Data() const { return {reinterpret_cast<const char*>(FData), FSize}; }
    std::size_t Size() const { return FSize; }
    std::u16string AsWideString() const;

private:
    friend class TBlobTable;
    // 16 bytes an object: one per large value of every row.
    const uint8_t* FData = nullptr;
    uint32_t FSize = 0;
    uint32_t FChunk : 30 = 0; // index of the chunk holding the bytes
    uint32_t FIsUnicode : 1 = 0;
    uint32_t FLive : 1 = 0;
};
static_assert(sizeof(TBlob) == 16);

// The store's blob objects, kept in place (addresses stable while they live). References are
// 1-based (0: none); a released object's slot is reused, and Clear drops them all at once.
// The values' bytes are packed one after the other into chunks of 64 KiB (a longer value gets
// a chunk of its own), so a value costs its bytes and nothing per allocation; a chunk goes when
// the last value in it is released, so a store that keeps releasing rows (a forward-only one)
// does not grow.
using TBlobRef = uint32_t;

class TBlobTable {
public:
    static constexpr std::size_t ChunkSize = 65536;
    static constexpr std::size_t MaxChunks = std::size_t(1) << 30;

    TBlobTable() = default;
    TBlobTable(const TBlobTable&) = delete;
    TBlobTable& operator=(const TBlobTable&) = delete;

    // A new blob object holding a copy of `bytes`.
    TBlobRef Add(bool isUnicode, std::string_view bytes);
    void Release(TBlobRef ref);
    // Null for 0; a reference that names no live object is a store error.
    const TBlob* Get(TBlobRef ref) const;
    void Clear();
    std::size_t Count() const { return FBlobs.size() - FFree.size(); }
    // Chunks holding values (for checks and tests).
    std::size_t ChunkCount() const;

private:
    struct Chunk {
        std::unique_ptr<uint8_t[]> Bytes;
        std::size_t Used = 0;
        std::size_t Size = 0;
        std::size_t Live = 0; // values held
    };
    uint32_t Place(std::size_t size, const uint8_t*& at);

    std::deque<TBlob> FBlobs;
    std::vector<TBlobRef> FFree;
    std::vector<Chunk> FChunks;
    std::vector<uint32_t> FFreeChunks; // slots of FChunks whose bytes are gone
    uint32_t FCurrent = UINT32_MAX;    // the chunk new small values go to
};

} // namespace rivalon
