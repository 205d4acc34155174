#include "dac/common/Blob.h"

#include "dac/common/MemTypes.h"

#include <cstring>

namespace rivalon {

void TBlob::SetWideData(std::u16string_view text) {
    FData.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

std::u16string TBlob::AsWideString() const {
    std::u16string text(FData.size() / 2, u'\0');
    if (!text.empty()) std::memcpy(text.data(), FData.data(), text.size() * 2);
    return text;
}

TBlobRef TBlobTable::Add(bool isUnicode, std::string bytes) {
    if (!FFree.empty()) {
        const TBlobRef ref = FFree.back();
        FFree.pop_back();
        TBlob& blob = FBlobs[ref - 1];
        blob.FData = std::move(bytes);
        blob.FIsUnicode = isUnicode;
        blob.FLive = true;
        return ref;
    }
    if (FBlobs.size() >= UINT32_MAX - 1) throw EStoreError("Too many blob objects");
    FBlobs.emplace_back(isUnicode, std::move(bytes));
    return TBlobRef(FBlobs.size());
}

void TBlobTable::Release(TBlobRef ref) {
    if (ref == 0) return;
    if (ref > FBlobs.size() || !FBlobs[ref - 1].FLive) throw EStoreError("Corrupt blob reference");
    TBlob& blob = FBlobs[ref - 1];
    std::string().swap(blob.FData); // the value's memory goes now
    blob.FLive = false;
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
}

} // namespace rivalon
