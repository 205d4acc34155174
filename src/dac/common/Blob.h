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
// code units (IsUnicode).
class TBlob {
public:
    explicit TBlob(bool isUnicode = false, std::string bytes = {})
        : FData(std::move(bytes)), FIsUnicode(isUnicode) {}
    TBlob(const TBlob&) = delete;
    TBlob& operator=(const TBlob&) = delete;

    bool IsUnicode() const { return FIsUnicode; }
    const std::string& Data() const { return FData; }
    std::size_t Size() const { return FData.size(); }
    // Takes the bytes over (no copy of a moved-in value).
    void SetData(std::string bytes) { FData = std::move(bytes); }
    void SetWideData(std::u16string_view text);
    std::u16string AsWideString() const;
    void Clear() { FData.clear(); }

private:
    friend class TBlobTable;
    std::string FData;
    bool FIsUnicode;
    bool FLive = true;
};

// The store's blob objects, kept in place (no allocation of their own, addresses stable while
// they live). References are 1-based (0: none); a released object's slot is reused, and Clear
// drops them all at once.
using TBlobRef = uint32_t;

class TBlobTable {
public:
    // A new blob object owning `bytes` (moved in).
    TBlobRef Add(bool isUnicode, std::string bytes);
    void Release(TBlobRef ref);
    // Null for 0; a reference that names no live object is a store error.
    const TBlob* Get(TBlobRef ref) const;
    void Clear();
    std::size_t Count() const { return FBlobs.size() - FFree.size(); }

private:
    std::deque<TBlob> FBlobs;
    std::vector<TBlobRef> FFree;
};

} // namespace rivalon
