/*
 * Implements the blob table. Add takes a blob slot, reusing a released one first, asks Place for
 * room in a chunk and copies the bytes there. Release returns the slot and, once its chunk holds
 * no more values, that chunk's memory. Small values share the current chunk until it lacks room,
 * while larger ones get a chunk sized to fit. Get accepts a reference only when its slot is live.
 */
#include "dac/common/Blob.h"

#include "dac/common/MemTypes.h"

#include <cstring>
#include <limits>

namespace rivalon {

std::u16string TBlob::AsWideString() const {
    // An odd byte count drops the last byte: 5 bytes give 2 code units, copying 4.
    std::u16string text(FSize / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), FData, text.size() * 2);
    return text;
}

uint32_t TBlobTable::Place(std::size_t size, const uint8_t*& at) {
    if (size > std::numeric_limits<uint32_t>::max()) throw EStoreError("Blob value too large");
    auto newChunk = [&](std::size_t bytes) {
        uint32_t slot;
        if (!FFreeChunks.empty()) {
            slot = FFreeChunks.back();
            FFreeChunks.pop_back();
        } else {
            if (FChunks.size() >= MaxChunks) throw EStoreError("Too many blob chunks");
            FChunks.emplace_back();
            slot = uint32_t(FChunks.size() - 1);
        }
        Chunk& c = FChunks[slot];
        c.Bytes = std::make_unique_for_overwrite<uint8_t[]>(bytes);
        c.Used = 0;
        c.Size = bytes;
        c.Live = 0;
        return slot;
    };
    uint32_t slot;
    // The threshold is ChunkSize / 4, 16384 bytes: a 16384-byte value shares a chunk, while a
    // 16385-byte one gets its own.
    if (size > ChunkSize / 4) {
        // A long value alone in its chunk: its memory goes with it.
        slot = newChunk(size);
    } else {
        // A value that does not fit in the current chunk's remaining room starts a fresh 64 KiB
        // chunk. The old chunk is no longer current, so it is freed when its last value is
        // released.
        if (FCurrent == UINT32_MAX || FChunks[FCurrent].Size - FChunks[FCurrent].Used < size)
            FCurrent = newChunk(ChunkSize);
        slot = FCurrent;
    }
    Chunk& c = FChunks[slot];
    at = c.Bytes.get() + c.Used;
    c.Used += size;
    ++c.Live;
    return slot;
}

TBlobRef TBlobTable::Add(bool isUnicode, std::string_view bytes) {
    const bool reused = !FFree.empty();
    TBlobRef ref;
    if (reused) {
        ref = FFree.back();
    } else {
        if (FBlobs.size() >= UINT32_MAX - 1) throw EStoreError("Too many blob objects");
        FBlobs.emplace_back();
        ref = TBlobRef(FBlobs.size());
    }
    TBlob& blob = FBlobs[ref - 1];
    const uint8_t* at = nullptr;
    try {
        blob.FChunk = Place(bytes.size(), at);
    } catch (...) {
        // Only a newly appended slot is popped; a reused slot stays on FFree until Place succeeds,
        // so a failed Add leaves the table as it was.
        if (!reused) FBlobs.pop_back();
        throw;
    }
    if (reused) FFree.pop_back();
    // An empty value still counts as a live value of its chunk, though it takes no bytes.
    if (!bytes.empty()) std::memcpy(const_cast<uint8_t*>(at), bytes.data(), bytes.size());
    blob.FData = at;
    blob.FSize = uint32_t(bytes.size());
    blob.FIsUnicode = isUnicode ? 1 : 0;
    blob.FLive = 1;
    return ref;
}

void TBlobTable::Release(TBlobRef ref) {
    if (ref == 0) return;
    if (ref > FBlobs.size() || !FBlobs[ref - 1].FLive) throw EStoreError("Corrupt blob reference");
    TBlob& blob = FBlobs[ref - 1];
    if (blob.FChunk >= FChunks.size() || FChunks[blob.FChunk].Live == 0)
        throw EStoreError("Corrupt blob reference");
    Chunk& c = FChunks[blob.FChunk];
    if (--c.Live == 0) {
        // The value's memory goes with the last value of its chunk; the current chunk is
        // simply filled again from its start.
        if (blob.FChunk == FCurrent) {
            c.Used = 0;
        } else {
            c.Bytes.reset();
            c.Used = c.Size = 0;
            // newChunk takes these recycled indices before growing FChunks, which is why
            // ChunkCount subtracts FFreeChunks.
            FFreeChunks.push_back(blob.FChunk);
        }
    }
    blob.FData = nullptr;
    blob.FSize = 0;
    blob.FLive = 0;
    FFree.push_back(ref);
}

const TBlob* TBlobTable::Get(TBlobRef ref) const {
    if (ref == 0) return nullptr;
    if (ref > FBlobs.size() || !FBlobs[ref - 1].FLive) throw EStoreError("Corrupt blob reference");
    return &FBlobs[ref - 1];
}

void TBlobTable::Clear() {
    FBlobs.clear();
    FFree.clear();
    FChunks.clear();
    FFreeChunks.clear();
    FCurrent = UINT32_MAX;
}

std::size_t TBlobTable::ChunkCount() const {
    return FChunks.size() - FFreeChunks.size();
}

} // namespace rivalon
