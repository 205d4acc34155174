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

TBlobRef TBlobTable::Add(std::unique_ptr<TBlob> blob) {
    if (!blob) throw EStoreError("No blob object");
    if (!FFree.empty()) {
        const TBlobRef ref = FFree.back();
        FFree.pop_back();
        FBlobs[ref - 1] = std::move(blob);
        return ref;
    }
    if (FBlobs.size() >= UINT32_MAX - 1) throw EStoreError("Too many blob objects");
    FBlobs.push_back(std::move(blob));
    return TBlobRef(FBlobs.size());
}

void TBlobTable::Release(TBlobRef ref) {
    if (ref == 0) return;
    if (ref > FBlobs.size() || !FBlobs[ref - 1]) throw EStoreError("Corrupt blob reference");
    FBlobs[ref - 1].reset();
    FFree.push_back(ref);
}

const TBlob* TBlobTable::Get(TBlobRef ref) const {
    if (ref == 0) return nullptr;
    if (ref > FBlobs.size() || !FBlobs[ref - 1]) throw EStoreError("Corrupt blob reference");
    return FBlobs[ref - 1].get();
}

void TBlobTable::Clear() {
    FBlobs.clear();
    FFree.clear();
}

} // namespace rivalon
