// The provider's error and the names of its column types.
#include "dac/mysql/MyClasses.h"

#include "dac/mysql/MyClassesInternal.h"
#include "dac/mysql/MySqlErrors.h"

#include <climits>

namespace rivalon {

using detail::IsDigit;

// Maps a provider type code to its display name by indexing the table with dbType - myBit; myInt
// (208) gives index 7, "Integer". The table's order must therefore follow the codes myBit (201)
// through myJSON (234), 34 entries in all.
std::u16string_view MyTypeName(uint16_t dbType) {
    static const char16_t* const names[] = {u"Bit",
                                            u"Tinyint",
                                            u"Tinyint Unsigned",
                                            u"Smallint",
                                            u"Smallint Unsigned",
                                            u"Mediumint",
                                            u"Mediumint Unsigned",
                                            u"Integer",
                                            u"Integer Unsigned",
                                            u"Bigint",
                                            u"Bigint Unsigned",
                                            u"Float",
                                            u"Double",
                                            u"Decimal",
                                            u"Date",
                                            u"Time",
                                            u"Datetime",
                                            u"Timestamp",
                                            u"Year",
                                            u"Char",
                                            u"Varchar",
                                            u"Binary",
                                            u"Varbinary",
                                            u"TinyBlob",
                                            u"Blob",
                                            u"TinyText",
                                            u"Text",
                                            u"Enum",
                                            u"Set",
                                            u"LongBlob",
                                            u"MediumBlob",
                                            u"LongText",
                                            u"MediumText",
                                            u"JSON"};
    // Returns an empty view for myBase, myNull and any other code outside the range instead of
    // reading past the table; the names returned otherwise are static literals that live for the
    // whole program.
    if (dbType < myBit || dbType > myJSON) return {};
    return names[dbType - myBit];
}

// =============================================================================================
// EMyError

EMyError::EMyError(int32_t errorCode, std::u16string message)
    : EDAError(errorCode, std::move(message)), FErrorLevel(u"Error") {
    if (errorCode == 1064) {
        // The server ends a syntax error with the line it names.
        const std::u16string& m = Message();
        std::size_t end = m.size();
        while (end > 0 && !IsDigit(m[end - 1]))
            --end;
        std::size_t begin = end;
        while (begin > 0 && IsDigit(m[begin - 1]))
            --begin;
        int64_t line = 0;
        // Stopping once the value passes INT32_MAX keeps the int64 from overflowing on a long run
        // of digits; such a value is then not stored and FLineNumber stays 0, as it does when the
        // message holds no digit.
        for (std::size_t i = begin; i < end && line <= INT32_MAX; ++i)
            line = line * 10 + (m[i] - u'0');
        if (begin < end && line <= INT32_MAX) FLineNumber = static_cast<int32_t>(line);
    }
}

// The level is stored as given and no line number is read, even for code 1064.
EMyError::EMyError(int32_t errorCode, std::u16string errorLevel, std::u16string message)
    : EDAError(errorCode, std::move(message)), FErrorLevel(std::move(errorLevel)) {}

bool EMyError::IsFatalError() const {
    // Codes 1053 and the three client codes are fatal on their own; any other code is fatal only
    // after SetChannelClosed(true).
    switch (FErrorCode) {
    case 1053:
    case CR_CONN_HOST_ERROR:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
        return true;
    default:
        return FChannelClosed;
    }
}

bool EMyError::IsKeyViolation() const {
    // Only code 1062 counts; FChannelClosed plays no part here.
    return FErrorCode == 1062;
}

} // namespace rivalon
