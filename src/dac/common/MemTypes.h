#pragma once
// What the record store's units share: the data type codes, the item states and flags, the
// store's own error and the record views.
#include "platform/Exception.h"

#include <cstdint>
#include <span>

namespace rivalon {

// Data types: the 16-bit codes of the store and of parameter descriptions.
inline constexpr uint16_t dtUnknown = 0;
inline constexpr uint16_t dtString = 1;
inline constexpr uint16_t dtExtString = 2;
inline constexpr uint16_t dtWideString = 3;
inline constexpr uint16_t dtExtWideString = 4;
inline constexpr uint16_t dtFixedChar = 5;
inline constexpr uint16_t dtFixedWideChar = 6;
inline constexpr uint16_t dtInt8 = 7;
inline constexpr uint16_t dtInt16 = 8;
inline constexpr uint16_t dtSmallint = dtInt16;
inline constexpr uint16_t dtInt32 = 9;
inline constexpr uint16_t dtInteger = dtInt32;
inline constexpr uint16_t dtInt64 = 10;
inline constexpr uint16_t dtLargeint = dtInt64;
inline constexpr uint16_t dtUInt8 = 11;
inline constexpr uint16_t dtByte = dtUInt8;
inline constexpr uint16_t dtUInt16 = 12;
inline constexpr uint16_t dtWord = dtUInt16;
inline constexpr uint16_t dtUInt32 = 13;
inline constexpr uint16_t dtLongWord = dtUInt32;
inline constexpr uint16_t dtUInt64 = 14;
inline constexpr uint16_t dtSingle = 15;
inline constexpr uint16_t dtFloat = 16;
inline constexpr uint16_t dtExtended = 17;
inline constexpr uint16_t dtCurrency = 18;
inline constexpr uint16_t dtBCD = 19;
inline constexpr uint16_t dtFMTBCD = 20;
inline constexpr uint16_t dtDate = 21;
inline constexpr uint16_t dtTime = 22;
inline constexpr uint16_t dtDateTime = 23;
inline constexpr uint16_t dtSQLTimeStamp = 24;
inline constexpr uint16_t dtSQLTimeStampOffset = 25;
inline constexpr uint16_t dtBoolean = 26;
inline constexpr uint16_t dtBytes = 27;
inline constexpr uint16_t dtVarBytes = 28;
inline constexpr uint16_t dtExtBytes = 29;
inline constexpr uint16_t dtExtVarBytes = 30;
inline constexpr uint16_t dtBlob = 31;
inline constexpr uint16_t dtMemo = 32;
inline constexpr uint16_t dtWideMemo = 33;
inline constexpr uint16_t dtVariant = 34;
inline constexpr uint16_t dtObject = 35;
inline constexpr uint16_t dtReference = 36;
inline constexpr uint16_t dtArray = 37;
inline constexpr uint16_t dtTable = 38;
inline constexpr uint16_t dtGuid = 39;
inline constexpr uint16_t dtCursor = 40;
inline constexpr uint16_t dtXML = 41;

enum TFieldDescKind : uint8_t { fdkData = 0, fdkCached = 1, fdkCalculated = 2 };
enum TItemStatus : uint8_t { isUnmodified = 0, isUpdated = 1, isAppended = 2, isDeleted = 3 };
enum TUpdateRecAction : uint8_t {
    urFail = 0,
    urAbort = 1,
    urSkip = 2,
    urRetry = 3,
    urApplied = 4,
    urNone = 5,
    urSuspended = 6
};
enum TItemFilterState : uint8_t { fsNotChecked = 0, fsNotOmitted = 1, fsOmitted = 2 };

// Item flags: an item is either linked into the row list (in use) or on the free list.
inline constexpr uint8_t flUsed = 238;
inline constexpr uint8_t flFree = 221;

// Internal inconsistency of the store (a corrupt reference, a record of the wrong size). Reached
// only through a programming error or corrupted memory, never through server data.
class EStoreError : public Exception {
public:
    using Exception::Exception;
};

using TRecord = std::span<uint8_t>;
using TConstRecord = std::span<const uint8_t>;

} // namespace rivalon
