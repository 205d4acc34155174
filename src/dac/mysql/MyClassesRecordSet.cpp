// The provider's record set: column types mapped to internal types, block fetch and the rows
// read into the record store.
#include "dac/common/FieldConversions.h"
#include "dac/mysql/MyClasses.h"
#include "dac/mysql/MyParser.h"
#include "dac/mysql/MySqlApiDirect.h"
#include "dac/mysql/MySqlTextValues.h"
#include "platform/CodePage.h"

#include <cstring>
#include <limits>
#include <optional>
#include <string>

namespace rivalon {

namespace {

// Wire types treated as character text are NULL, VARCHAR, JSON and every code from ENUM through
// GEOMETRY, which in the client library's numbering also covers the blob and string codes.
// CreateFieldDescs also needs a non-binary character set before it counts a column as text.
bool IsTextWireType(uint8_t t) {
    return t == MYSQL_TYPE_NULL || t == MYSQL_TYPE_VARCHAR || t == MYSQL_TYPE_JSON ||
           (t >= MYSQL_TYPE_ENUM && t <= MYSQL_TYPE_GEOMETRY);
}

// Texts compared as bytes: the character-wise compare of the library costs a loop per unit.
bool SameText(const std::u16string& a, const std::u16string& b) {
    // Sizes are compared first, so two empty texts match without their data being touched.
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

// Covers every column attribute that CreateFieldDescs reads from the server. KeepFieldDescs keeps
// the described fields only while all of them match, so one changed flag, length or name forces a
// fresh description.
bool SameColumn(const TMYSQL_FIELD& a, const TMYSQL_FIELD& b) {
    return a.MyType == b.MyType && a.Flags == b.Flags && a.LengthInBytes == b.LengthInBytes &&
           a.CharsetNr == b.CharsetNr && a.Decimals == b.Decimals && a.Name == b.Name &&
           a.OrgName == b.OrgName && a.Table == b.Table && a.OrgTable == b.OrgTable;
}

} // namespace

// =============================================================================================
// TMySQLRecordSet

TMySQLRecordSet::TMySQLRecordSet() {
    // FetchBlock reads at most FFetchRows rows per block, 25 here.
    FFetchRows = 25;
    FFetchAll = true;
    FFlatBuffers = false;
}

TMySQLRecordSet::~TMySQLRecordSet() = default;

std::unique_ptr<TFieldDesc> TMySQLRecordSet::CreateFieldDesc() const {
    return std::make_unique<TMySQLFieldDesc>();
}

TMySQLCommand& TMySQLRecordSet::MyCommand() {
    return static_cast<TMySQLCommand&>(*GetCommand());
}

// The command takes the record set's switches. FUseCreateConnection is the inverse of FFetchAll,
// the same pairing SetProp keeps when prFetchAll changes.
std::unique_ptr<TCRCommand> TMySQLRecordSet::CreateCommand() {
    auto command = std::make_unique<TMySQLCommand>();
    command->FRequestResultset = true;
    command->FEnableBoolean = FEnableBoolean;
    command->FCreateConnection = FCreateConnection;
    command->FUseCreateConnection = !FFetchAll;
    return command;
}

// Only MySQL commands are accepted, which lets MyCommand cast without a check; a null command
// passes through to the base class.
void TMySQLRecordSet::SetCommand(std::unique_ptr<TCRCommand> command) {
    if (command && !dynamic_cast<TMySQLCommand*>(command.get()))
        throw Exception(std::string_view("The record set needs a MySQL command"));
    TCRRecordSet::SetCommand(std::move(command));
}

// Copies the connection's settings and server version into fields the record set reads later.
// Without a command or connection it returns and leaves the earlier values in place, so it runs
// before each execute, describe, reuse check and disconnect.
void TMySQLRecordSet::RefreshConnectionValues() {
    TMySQLConnection* c = FCommand ? MyCommand().GetMyConnection() : nullptr;
    if (!c) return;
    FIsClient41 = c->IsClient41();
    FUseUnicode = c->GetUseUnicode();
    FIsUtf8 = c->GetIsUtf8();
    FOptimizedBigInt = c->GetOptimizedBigInt();
    FNullForZeroZorvelDate = c->GetNullForZeroZorvelDate();
    FServerPrimaryVer = c->GetServerPrimaryVer();
    FServerMinorVer = c->GetServerMinorVer();
    FServerReleaseVer = c->GetServerReleaseVer();
    FMySQLAPI = c->GetAPI();
}

bool TMySQLRecordSet::SetProp(int prop, const TVariant& value) {
    switch (prop) {
    case prFetchAll:
        // While locked, the request is reported as handled but ignored. A uni-directional set
        // never fetches all, and the command's own-connection switch follows the result.
        if (FLockFetchAll) return true;
        FFetchAll = VarToBool(value) && !FUniDirectional;
        MyCommand().FUseCreateConnection = !FFetchAll;
        return true;
    case prFieldsAsString:
        FFieldsAsString = VarToBool(value);
        return true;
    case prOpenNext:
        return MyCommand().SetProp(prop, value);
    case prCommandTimeout:
        return MyCommand().SetProp(prop, value);
    case prNullForZeroDate:
        FNullForZeroDate = VarToBool(value);
        return true;
    case prNumberFieldsAsString:
        FNumberFieldsAsString = VarToBool(value);
        return true;
    case prEnableBoolean:
        FEnableBoolean = VarToBool(value);
        MyCommand().FEnableBoolean = FEnableBoolean;
        return true;
    case prCreateConnection:
        FCreateConnection = VarToBool(value);
        MyCommand().FCreateConnection = FCreateConnection;
        return true;
    case prUseHandler:
        FUseHandler = VarToBool(value);
        return true;
    case prBinaryAsString:
        FBinaryAsString = VarToBool(value);
        return true;
    default:
        return TCRRecordSet::SetProp(prop, value);
    }
}

bool TMySQLRecordSet::GetProp(int prop, TVariant& value) const {
    switch (prop) {
    case prOpenNext:
    case prCommandTimeout:
        // These properties belong to the command; with no command the value is reported as not
        // found.
        return FCommand ? FCommand->GetProp(prop, value) : false;
    case prEnableBoolean:
        value = FEnableBoolean;
        return true;
    case prCreateConnection:
        value = FCreateConnection;
        return true;
    case prBinaryAsString:
        value = FBinaryAsString;
        return true;
    case prFieldsAsString:
        value = FFieldsAsString;
        return true;
    case prNullForZeroDate:
        value = FNullForZeroDate;
        return true;
    case prNumberFieldsAsString:
        value = FNumberFieldsAsString;
        return true;
    default:
        return TCRRecordSet::GetProp(prop, value);
    }
}

bool TMySQLRecordSet::RowsReturn() {
    TMySQLCommand& command = MyCommand();
    // Before the command knows its type, rows are expected when a result is pending or when
    // open-next mode knows that further results follow.
    if (command.GetCommandType() == ctUnknown)
        return command.GetSQLResult() != nullptr ||
               (command.FOpenNext && FOpenNextState == osMoreResults);
    return TCRRecordSet::RowsReturn();
}

void TMySQLRecordSet::CheckError() {
    TMySQLConnection* c = MyCommand().GetMyConnection();
    if (c) c->Check(MyCommand().GetComponent());
}

void TMySQLRecordSet::ExecCommand(int iters, int offset) {
    // The open-next state is reset so FreeResult learns afresh whether this request has further
    // results.
    FOpenNextState = osNotChecked;
    TMySQLCommand& command = MyCommand();
    RefreshConnectionValues();
    try {
        TCRRecordSet::ExecCommand(iters, offset);
        // A result on hand makes a cursor. Without one, and outside open-next mode,
        // FreeResult(true, …) steps to the request's next result; if that one has rows, the
        // command becomes a cursor after all.
        if (command.GetSQLResult()) {
            command.SetCommandType(ctCursor);
            command.SetCursorState(csExecuted);
        } else if (!command.FOpenNext) {
            command.SetCommandType(ctStatement);
            FreeResult(true, false);
            if (command.GetSQLResult()) command.SetCommandType(ctCursor);
        }
        // Anything that did not end up a cursor has no cursor state to keep.
        if (command.GetCommandType() != ctCursor) command.SetCursorState(csInactive);
    } catch (...) {
        // On failure the result is released, any error from that is dropped, and the first
        // exception goes on.
        try {
            FreeResult(false, false);
        } catch (...) {
        }
        throw;
    }
}

// Releases the command's current result under the connection's command lock. When tryGetNextResult
// is set on a 4.1 client, it also moves to the first following result that has rows and leaves it
// on the command. FOpenNextState records what is known: more results, none, or an error. Any
// fetching state ends as fetched.
void TMySQLRecordSet::FreeResult(bool tryGetNextResult, bool drain) {
    (void)drain; // freeing a streamed result reads its remaining rows
    TMySQLCommand& command = MyCommand();
    TMySQLConnection* c = command.GetMyConnection();
    if (!c) return;
    std::lock_guard<std::recursive_mutex> lock(c->CommandLock());
    TMySQLAPI& api = *c->GetAPI();
    PMYSQL_CON h = c->GetHandle();
    if (PMYSQL_RES result = command.GetSQLResult()) {
        command.SetSQLResult(nullptr);
        // The more-results question is asked before the result is freed. Only 4.1 clients ask;
        // others keep the state they had.
        if (h && FIsClient41)
            FOpenNextState = api.mysql_more_results(h) ? osMoreResults : osNoMoreResults;
        api.mysql_free_result(result);
    } else if (FOpenNextState != osNoMoreResults) {
        // With no result held and no answer yet, further results are assumed, so the loop below
        // asks the server.
        FOpenNextState = osMoreResults;
    }
    if (h && FOpenNextState != osNoMoreResults && tryGetNextResult && FIsClient41) {
        for (;;) {
            const int next = api.mysql_next_result(h);
            // mysql_next_result gives -1 when no results remain, a positive value on error and 0
            // when another result is ready.
            if (next < 0) {
                FOpenNextState = osNoMoreResults;
                break;
            }
            if (next > 0) {
                FOpenNextState = osError;
                command.SetCursorState(csInactive);
                command.SetCommandType(ctUnknown);
                c->MySQLError(command.GetComponent());
            }
            FOpenNextState = osMoreResults;
            // A null result after the check is a statement that returned no rows, so the loop
            // moves on to the one after it.
            PMYSQL_RES result = api.mysql_use_result(h);
            c->Check(command.GetComponent());
            if (result) {
                command.SetSQLResult(result);
                break;
            }
        }
    }
    // Ending a fetch here lets IsFetchFinished report true.
    const TCursorState state = command.GetCursorState();
    if (state == csFetching || state == csFetchingAll) command.SetCursorState(csFetched);
}

void TMySQLRecordSet::InternalClose() {
    TMySQLCommand& command = MyCommand();
    // In open-next mode the request's next result is fetched and kept on the command for the
    // following open.
    if (command.FOpenNext) {
        FreeResult(true, true);
    } else {
        // Every further result of the request goes too, so the session is ready.
        FreeResult(false, true);
        command.Close();
    }
    // Either way the command leaves cursor mode before the base class closes.
    command.SetCursorState(csInactive);
    command.SetCommandType(ctUnknown);
    TCRRecordSet::InternalClose();
}

void TMySQLRecordSet::Disconnect() {
    RefreshConnectionValues();
    // Settings are refreshed first so FreeResult sees the current client level.
    FreeResult(false, false);
    TCRRecordSet::Disconnect();
}

void TMySQLRecordSet::StartFetching() {
    TMySQLCommand& command = MyCommand();
    // Only a freshly executed cursor starts fetching; later states are kept as they are.
    if (command.GetCursorState() == csExecuted) command.SetCursorState(csFetching);
}

bool TMySQLRecordSet::FetchingAccessible(bool) {
    const TCursorState state = MyCommand().GetCursorState();
    // Rows can be fetched only while a result is held and the cursor has neither finished nor gone
    // inactive.
    return state != csFetched && state != csInactive && MyCommand().GetSQLResult() != nullptr;
}

bool TMySQLRecordSet::IsFetchFinished() const {
    // Without a command there is nothing to fetch, so fetching counts as finished.
    if (!FCommand) return true;
    const TCursorState state = FCommand->GetCursorState();
    return state == csFetched || state == csInactive;
}

void TMySQLRecordSet::ProcessNoResult(bool) {}

// Maps a wire type, its length, character set and flags to the provider's column code.
uint16_t TMySQLRecordSet::GetDBType(uint8_t wireType, int64_t length, int32_t charsetNr,
                                    uint32_t flags) {
    // A column counts as binary only with both the binary flag and character set 63; a column with
    // the flag but another character set keeps its text type.
    const bool binary = (flags & BINARY_FLAG) != 0 && charsetNr == 63;
    const bool isUnsigned = (flags & UNSIGNED_FLAG) != 0;
    switch (wireType) {
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        return myDecimal;
    case MYSQL_TYPE_TINY:
        return isUnsigned ? myTinyUnsigned : myTiny;
    case MYSQL_TYPE_SHORT:
        return isUnsigned ? mySmallUnsigned : mySmall;
    case MYSQL_TYPE_LONG:
        return isUnsigned ? myIntUnsigned : myInt;
    case MYSQL_TYPE_FLOAT:
        return myFloat;
    case MYSQL_TYPE_DOUBLE:
        return myDouble;
    case MYSQL_TYPE_NULL:
        return myVarchar;
    case MYSQL_TYPE_TIMESTAMP:
        return myTimestamp;
    case MYSQL_TYPE_LONGLONG:
        return isUnsigned ? myBigintUnsigned : myBigint;
    case MYSQL_TYPE_INT24:
        return isUnsigned ? myMediumUnsigned : myMedium;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
        return myDate;
    case MYSQL_TYPE_TIME:
        return myTime;
    case MYSQL_TYPE_DATETIME:
        return myDatetime;
    case MYSQL_TYPE_YEAR:
        return myYear;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
        return binary ? myVarbinary : myVarchar;
    case MYSQL_TYPE_BIT:
        return myBit;
    case MYSQL_TYPE_JSON:
        return myJSON;
    case MYSQL_TYPE_ENUM:
        return myEnum;
    case MYSQL_TYPE_SET:
        return mySet;
    case MYSQL_TYPE_TINY_BLOB:
        return binary ? myTinyBlob : myTinyText;
    case MYSQL_TYPE_MEDIUM_BLOB:
        return binary ? myMediumBlob : myMediumText;
    case MYSQL_TYPE_LONG_BLOB:
        return binary ? myLongBlob : myLongText;
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_GEOMETRY:
        // BLOB and GEOMETRY take their size class from the length: 255 gives the tiny kind, 65535
        // the plain kind, 65536 the medium kind, and anything past 16777215 the long kind.
        if (length <= 255) return binary ? myTinyBlob : myTinyText;
        if (length <= 65535) return binary ? myBlob : myText;
        if (length <= 16777215) return binary ? myMediumBlob : myMediumText;
        return binary ? myLongBlob : myLongText;
    // For fixed strings, binary is tested first, then the ENUM flag, then the SET flag; anything
    // else is CHAR.
    case MYSQL_TYPE_STRING:
        if (binary) return myBinary;
        if (flags & ENUM_FLAG) return myEnum;
        if (!(flags & SET_FLAG)) return myChar;
        return mySet;
    default:
        // Zero marks an unknown type, and CreateFieldDescs turns it into an exception.
        return 0;
    }
}

// Maps a column code to the record store's internal type from the given switches; an unknown code
// throws.
uint16_t TMySQLRecordSet::ConvertMySQLTypeToInternalFormat(uint16_t dbType, int length,
                                                           int decimals, bool checkPrecision,
                                                           bool enableBCD, bool enableFMTBCD,
                                                           bool useUnicode, bool binaryAsString,
                                                           bool optimizedBigInt,
                                                           bool enableBoolean) {
    uint16_t dt;
    switch (dbType) {
    case myBit:
        // With optimized big integers, BIT under 32 and BIGINT with a length under 12 are stored
        // in 32 bits; otherwise they take 64 bits.
        dt = optimizedBigInt && length < 32 ? dtInt32 : dtInt64;
        break;
    case myTiny:
        // TINYINT with length 1 becomes Boolean only when enableBoolean is set.
        dt = enableBoolean && length == 1 ? dtBoolean : dtInt8;
        break;
    case myTinyUnsigned:
        dt = enableBoolean && length == 1 ? dtBoolean : dtUInt8;
        break;
    case mySmall:
        dt = dtInt16;
        break;
    case mySmallUnsigned:
    case myYear:
        dt = dtUInt16;
        break;
    case myMedium:
    case myMediumUnsigned:
    case myInt:
        dt = dtInt32;
        break;
    case myIntUnsigned:
        dt = dtUInt32;
        break;
    case myBigint:
    case myBigintUnsigned:
        dt = optimizedBigInt && length < 12 ? dtInt32 : dtInt64;
        break;
    case myFloat:
    case myDouble:
        dt = dtFloat;
        break;
    case myDecimal: {
        // The BCD slot holds ten-thousandths in 64 bits: a DECIMAL it cannot hold exactly goes to
        // FMTBCD when either switch is on, never through a double.
        const int digits = length - 1 - (decimals > 0 ? 1 : 0);
        // Digits exclude the sign and, when there are decimals, the point. Length 12 with 2
        // decimals gives 10 digits and fits BCD. Length 17 with 2 decimals gives 15 digits and
        // goes to FMTBCD if either switch is on, else to float. With precision checking off and
        // FMTBCD on, every DECIMAL is FMTBCD.
        const bool fitsBCD = digits <= 14 && decimals <= 4;
        if (!checkPrecision && enableFMTBCD)
            dt = dtFMTBCD;
        else if (enableBCD && fitsBCD)
            dt = dtBCD;
        else
            dt = enableFMTBCD || enableBCD ? dtFMTBCD : dtFloat;
        break;
    }
    case myDate:
        dt = dtDate;
        break;
    case myTime:
        dt = dtTime;
        break;
    case myDatetime:
    case myTimestamp:
        dt = dtDateTime;
        break;
    case myChar:
    case myEnum:
    case mySet:
        dt = dtString;
        break;
    case myBinary:
        dt = binaryAsString ? dtString : dtBytes;
        break;
    case myVarbinary:
        dt = binaryAsString ? dtString : dtVarBytes;
        break;
    case myVarchar:
    case myNull:
        dt = dtString;
        break;
    case myTinyBlob:
    case myBlob:
    case myMediumBlob:
    case myLongBlob:
        dt = dtBlob;
        break;
    case myTinyText:
    case myText:
    case myMediumText:
    case myLongText:
    case myJSON:
        dt = dtMemo;
        break;
    default:
        throw Exception(u"Unknown MySQL datatype (" + AsciiToUtf16(std::to_string(dbType)) + u")");
    }
    // Unicode widens only the plain string and memo kinds; bytes and blobs stay as they are.
    if (useUnicode) {
        if (dt == dtString)
            dt = dtWideString;
        else if (dt == dtMemo)
            dt = dtWideMemo;
    }
    return dt;
}

// Sets the field's internal type, subtype, length, scale and fixed flag in this order. First comes
// the base type. Then 65535-long VARCHAR or VARBINARY with no table becomes memo or blob. Then
// strings of 256 or more become memos when long strings are off. Last, lengths of 32 or more, or
// 0, take the external forms when flat buffers are off. Example: VARCHAR length 300, long strings
// off, no Unicode goes string, then memo, then length 0.
void TMySQLRecordSet::DetectFieldType(TMySQLFieldDesc& field, uint16_t dbType, int length,
                                      int decimals) {
    TMySQLConnection* c = MyCommand().GetMyConnection();
    const bool fixed =
        dbType == myChar || dbType == myBinary || dbType == myEnum || dbType == mySet;
    const bool blobOrText =
        (dbType >= myTinyBlob && dbType <= myText) || (dbType >= myLongBlob && dbType <= myJSON);
    const bool numberAsString = FNumberFieldsAsString && dbType >= myBit && dbType <= myYear;
    uint16_t dt;
    uint16_t sub = dtUnknown;
    // Either switch makes the column a string of the session's kind; FieldsAsString alone leaves
    // blobs and texts alone.
    if ((FFieldsAsString && !blobOrText) || numberAsString) {
        dt = FUseUnicode ? dtWideString : dtString;
    } else {
        // The switches of the command (the data set's options) and of the connection.
        const bool enableBCD = MyCommand().GetEnableBCD() || (c && c->GetEnableBCD());
        const bool enableFMTBCD = MyCommand().GetEnableFMTBCD() || (c && c->GetEnableFMTBCD());
        dt = ConvertMySQLTypeToInternalFormat(dbType, length, decimals, c && c->GetCheckPrecision(),
                                              enableBCD, enableFMTBCD, FUseUnicode, FBinaryAsString,
                                              FOptimizedBigInt, FEnableBoolean);
        // FLOAT keeps a single-precision subtype under its float type.
        if (dbType == myFloat) sub = dtSingle;
    }
    const bool noTable = field.FTableInfo == nullptr;
    if ((dbType == myVarchar || dbType == myVarbinary) && length == 65535 && noTable) {
        dt = dbType == myVarbinary ? dtBlob : (FUseUnicode ? dtWideMemo : dtMemo);
    }
    if (!FLongStrings && length >= 256) {
        if (dt == dtString)
            dt = dtMemo;
        else if (dt == dtWideString)
            dt = dtWideMemo;
    }
    if (fixed) sub = dtFixedChar;
    if (!FFlatBuffers && (length >= 32 || length == 0)) {
        if (dt == dtString)
            dt = dtExtString;
        else if (dt == dtWideString)
            dt = dtExtWideString;
        else if (dt == dtBytes || dt == dtVarBytes)
            dt = dtExtVarBytes;
    }
    int fieldLength = (dt == dtBlob || dt == dtMemo || dt == dtWideMemo) ? 0 : length;
    // Numbers and dates shown as text get widths that hold their longest text: 4 for "-128", 11
    // for "-2147483648", 20 for "-9223372036854775808", 10 for YYYY-MM-DD and 19 for YYYY-MM-DD
    // HH:MM:SS.
    if (numberAsString || (FFieldsAsString && dbType >= myBit && dbType <= myYear)) {
        switch (dbType) {
        case myTiny:
        case myTinyUnsigned:
            fieldLength = 4;
            break;
        case mySmall:
        case mySmallUnsigned:
            fieldLength = 6;
            break;
        case myMedium:
        case myMediumUnsigned:
            fieldLength = 9;
            break;
        case myInt:
        case myIntUnsigned:
            fieldLength = 11;
            break;
        case myBigint:
        case myBigintUnsigned:
            fieldLength = 20;
            break;
        case myFloat:
            fieldLength = 24;
            break;
        case myDouble:
            fieldLength = 34;
            break;
        case myDate:
        case myTime:
            fieldLength = 10;
            break;
        case myDatetime:
        case myTimestamp:
            fieldLength = 19;
            break;
        default:
            break;
        }
    }
    int scale = 0;
    // An external string with no length gets SizeForFieldsWithZeroLength, while NULL-typed columns
    // stay at 0.
    if ((dt == dtExtString || dt == dtExtWideString) && fieldLength == 0 && dbType != myNull)
        fieldLength = SizeForFieldsWithZeroLength;
    if (dt == dtSingle || dt == dtFloat || dt == dtBCD) scale = decimals;
    if (dt == dtFMTBCD) {
        scale = decimals;
        // FMTBCD lengths are capped at 64.
        if (fieldLength > 64) fieldLength = 64;
    }
    // Date and time scales carry the fractional-second digits only when the connection supports
    // fractions.
    if ((dt == dtDate || dt == dtTime || dt == dtDateTime) && c && c->IsFractionSupported())
        scale = decimals;
    field.SetDataType(dt);
    field.FSubDataType = sub;
    // Lengths outside 0 to 65535 are stored as 65535.
    field.SetLength(
        static_cast<uint16_t>(fieldLength < 65536 && fieldLength >= 0 ? fieldLength : 65535));
    field.FScale = static_cast<uint16_t>(scale);
    field.FFixed = fixed;
}

// Collects every setting that affects how columns are described; KeepFieldDescs compares it with
// the one CreateFieldDescs saved. It dereferences the connection, so the command must have one.
TMySQLRecordSet::TMyDescribeKey TMySQLRecordSet::DescribeKey() {
    TMySQLCommand& command = MyCommand();
    TMySQLConnection* c = command.GetMyConnection();
    TMyDescribeKey key;
    key.Connection = c;
    key.Codeset = c->TextCodeset();
    key.DBCharLength = c->GetDBCharLength();
    key.ServerPrimaryVer = FServerPrimaryVer;
    key.ServerMinorVer = FServerMinorVer;
    key.ServerReleaseVer = FServerReleaseVer;
    key.UseUnicode = FUseUnicode;
    key.IsShow = FIsShow;
    key.FieldsAsString = FFieldsAsString;
    key.NumberFieldsAsString = FNumberFieldsAsString;
    key.EnableBoolean = FEnableBoolean;
    key.BinaryAsString = FBinaryAsString;
    key.OptimizedBigInt = FOptimizedBigInt;
    key.LongStrings = FLongStrings;
    key.FlatBuffers = FFlatBuffers;
    key.EnableBCD = command.GetEnableBCD() || c->GetEnableBCD();
    key.EnableFMTBCD = command.GetEnableFMTBCD() || c->GetEnableFMTBCD();
    key.CheckPrecision = c->GetCheckPrecision();
    key.FractionSupported = c->IsFractionSupported();
    return key;
}

// Decides whether the fields described for the previous result still fit the current one and can
// be kept. That needs the same SQL text and parser, the same column count, an equal settings key
// and every column attribute unchanged. On success only the codeset and per-row buffers are reset;
// false sends the caller to a fresh description.
bool TMySQLRecordSet::KeepFieldDescs() {
    if (!FDescribed) return false;
    TMySQLCommand& command = MyCommand();
    PMYSQL_RES result = command.GetSQLResult();
    if (command.GetCommandType() != ctCursor || !result) return false;
    // Only the same text: a changed one is described afresh.
    if (!FShowChecked || FShowCheckedParser != command.GetParserClass() ||
        !SameText(FShowCheckedSQL, command.GetSQL()))
        return false;
    TMySQLConnection* c = command.GetMyConnection();
    if (!c) return false;
    // Refreshed before the key is built, so a change on the connection shows up as a key mismatch.
    RefreshConnectionValues();
    TMySQLAPI& api = *c->GetAPI();
    const uint32_t count = api.mysql_num_fields(result);
    if (count == 0 || count != FDescribedColumns.size() || count != FFields.size()) return false;
    if (!(DescribeKey() == FDescribedKey)) return false;
    for (uint32_t i = 0; i < count; ++i) {
        api._mysql_fetch_field_direct(result, i, FColumnScratch, FUseUnicode);
        if (!SameColumn(FColumnScratch, FDescribedColumns[i])) return false;
    }
    FTextCodeset = c->TextCodeset();
    FNulls.assign(count, 0);
    FValueLens.assign(count, 0);
    return true;
}

// Builds one field description per result column. A missing result or zero columns frees the
// result and raises a database error. Whether the SQL is a SHOW statement is cached by text and
// parser class, and fields naming the same table alias share one table entry.
void TMySQLRecordSet::CreateFieldDescs() {
    FDescribed = false;
    TMySQLCommand& command = MyCommand();
    if (command.GetCommandType() != ctCursor || !command.GetSQLResult()) {
        FreeResult(false, false);
        DatabaseError(u"SQL statement doesn't return rows");
    }
    RefreshConnectionValues();
    TMySQLConnection* c = command.GetMyConnection();
    TMySQLAPI& api = *c->GetAPI();
    PMYSQL_RES result = command.GetSQLResult();

    const TParserClass parserClass = command.GetParserClass();
    if (!FShowChecked || FShowCheckedParser != parserClass ||
        !SameText(FShowCheckedSQL, command.GetSQL())) {
        // Cleared first so that an exception from the parser leaves no stale cache marked valid.
        FShowChecked = false;
        const auto parser = parserClass(command.GetSQL());
        parser->SetOmitBlank(true);
        parser->SetOmitComment(true);
        FIsShow = parser->GetNext() == lxSHOW;
        FShowCheckedSQL = command.GetSQL();
        FShowCheckedParser = parserClass;
        FShowChecked = true;
    }
    const bool isShow = FIsShow;
    const uint32_t count = api.mysql_num_fields(result);
    if (count == 0) {
        FreeResult(false, false);
        DatabaseError(u"SQL statement doesn't return rows");
    }
    // At least 1, so the byte-to-character divisions below never divide by zero.
    const int dbCharLength = std::max<int>(1, c->GetDBCharLength());
    // Texts read back in the character set the session sends them in.
    FTextCodeset = c->TextCodeset();
    FTablesInfo.clear();
    FDescribedColumns.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        TMYSQL_FIELD& f = FDescribedColumns[i];
        api._mysql_fetch_field_direct(result, i, f, FUseUnicode);
        auto field = std::make_unique<TMySQLFieldDesc>();
        field->FFieldNo = static_cast<uint16_t>(i + 1);
        field->FActualFieldNo = static_cast<int32_t>(i);
        field->FName = c->DecodeText(f.Name);
        field->FActualName = c->DecodeText(f.OrgName);
        if (!f.Table.empty()) {
            const std::u16string alias = c->DecodeText(f.Table);
            TMyTableInfo* table = nullptr;
            // A linear search by alias; a new alias appends an entry that later columns find.
            for (const auto& t : FTablesInfo)
                if (t->Alias == alias) table = t.get();
            if (!table) {
                FTablesInfo.push_back(
                    std::make_unique<TMyTableInfo>(TMyTableInfo{alias, c->DecodeText(f.OrgTable)}));
                table = FTablesInfo.back().get();
            }
            field->FTableInfo = table;
        }

        // A column is text when it has a text wire type and a non-binary character set, is not in
        // a SHOW result, and is not a column with no original table and a byte length of 1023.
        const bool text = IsTextWireType(f.MyType) && f.CharsetNr != 63 && !isShow &&
                          (!f.OrgTable.empty() || f.LengthInBytes != 1023);
        const bool dateTime = (f.MyType == MYSQL_TYPE_TIMESTAMP || f.MyType == MYSQL_TYPE_DATE ||
                               f.MyType == MYSQL_TYPE_TIME || f.MyType == MYSQL_TYPE_DATETIME) &&
                              f.CharsetNr != 63;
        int64_t decisionLength, storedLength;
        const int64_t bytes = f.LengthInBytes;
        // Server lengths are in bytes. With 3 bytes per character, a Unicode text VARCHAR(100)
        // reports 300 and both lengths become 100. Without Unicode the type is chosen on 300 while
        // 100 is stored. Date and time lengths are always divided.
        if ((FUseUnicode && text) || dateTime) {
            decisionLength = storedLength = bytes / dbCharLength;
        } else {
            decisionLength = bytes;
            storedLength = text ? bytes / dbCharLength : bytes;
        }
        // DECIMAL lengths count the point and sign: DECIMAL(10,2) arriving as 12 becomes 10, and
        // DECIMAL(10,0) arriving as 11 becomes 10.
        if (!FNumberFieldsAsString &&
            (f.MyType == MYSQL_TYPE_DECIMAL || f.MyType == MYSQL_TYPE_NEWDECIMAL)) {
            const int64_t cut = f.Decimals == 0 ? 1 : 2;
            decisionLength -= cut;
            storedLength -= cut;
        }
        field->FMySQLType = f.MyType;
        // The type is chosen on the decision length; FDBLength is then overwritten with the stored
        // length once DetectFieldType has used it. Both are capped at the largest int32.
        field->FDBType = GetDBType(f.MyType, decisionLength, f.CharsetNr, f.Flags);
        const int32_t maxInt = std::numeric_limits<int32_t>::max();
        field->FDBLength = decisionLength < 0 || decisionLength > maxInt
                               ? maxInt
                               : static_cast<int32_t>(decisionLength);
        field->FDBScale = static_cast<int32_t>(f.Decimals);
        if (field->FDBType == 0)
            throw Exception(u"Unknown MySQL datatype (" + AsciiToUtf16(std::to_string(f.MyType)) +
                            u")");
        DetectFieldType(*field, field->FDBType, field->FDBLength, static_cast<int>(f.Decimals));
        field->FDBLength =
            storedLength < 0 || storedLength > maxInt ? maxInt : static_cast<int32_t>(storedLength);

        field->FIsUnsigned = (f.Flags & UNSIGNED_FLAG) != 0;
        // NULL-typed columns cannot be written back.
        field->FReadOnly = f.MyType == MYSQL_TYPE_NULL;
        field->FIsAutoIncrement = (f.Flags & AUTO_INCREMENT_FLAG) != 0;
        // Auto-increment and TIMESTAMP columns never count as required, even when NOT NULL.
        field->FRequired = (f.Flags & NOT_NULL_FLAG) != 0 && !field->FIsAutoIncrement &&
                           f.MyType != MYSQL_TYPE_TIMESTAMP;
        field->FIsBinary = (f.Flags & BINARY_FLAG) != 0;
        field->FIsKey =
            (f.Flags & (PRI_KEY_FLAG | UNIQUE_KEY_FLAG | MULTIPLE_KEY_FLAG | 0x4000)) != 0;
        field->FIsPrimaryKey = (f.Flags & PRI_KEY_FLAG) != 0;
        // From server 5.1.23 on, both flag bits must be set; before that, the first bit alone
        // decides, so server 5.1.22 takes the single-bit rule.
        const bool newTimestampRule =
            FServerPrimaryVer > 5 || (FServerPrimaryVer == 5 && FServerMinorVer > 1) ||
            (FServerPrimaryVer == 5 && FServerMinorVer == 1 && FServerReleaseVer >= 23);
        field->FIsCurrentTimestamp = newTimestampRule
                                         ? (f.Flags & 1024) != 0 && (f.Flags & 8192) != 0
                                         : (f.Flags & 1024) != 0;
        AddField(std::move(field));
    }
    // Per-row null and length buffers are sized to the column count, and the key is saved so
    // KeepFieldDescs can reuse this description.
    FNulls.assign(count, 0);
    FValueLens.assign(count, 0);
    FDescribedKey = DescribeKey();
    FDescribed = true;
}

// Reads up to FFetchRows rows into the block and returns how many were read, or 0 when no result
// is held.
int TMySQLRecordSet::FetchBlock(TBlockHeader* block, bool) {
    TMySQLCommand& command = MyCommand();
    PMYSQL_RES result = command.GetSQLResult();
    if (!result) return 0;
    TMySQLAPI& api = *command.GetMyConnection()->GetAPI();
    // Saved for ReadRow, which reads through it.
    FMySQLAPI = &api;
    int rows = 0;
    try {
        while (rows < FFetchRows) {
            PMYSQL_ROW row = api.mysql_fetch_row(result);
            // At the end of the rows, errors are checked first. The request then moves to its next
            // result, and warnings are reported only when no further result was found.
            if (!row) {
                CheckError();
                FreeResult(true, false);
                command.SetCursorState(csFetched);
                if (!command.GetSQLResult()) command.GetMyConnection()->ReportWarnings();
                break;
            }
            ReadRow(row, BlockRecord(block, rows));
            ++rows;
        }
    } catch (...) {
        // On failure the result is released and the cursor counts as fetched, so no later block
        // reads a released result.
        try {
            FreeResult(false, false);
        } catch (...) {
        }
        if (command.GetCursorState() == csFetching || command.GetCursorState() == csExecuted)
            command.SetCursorState(csFetched);
        throw;
    }
    return rows;
}

// Copies one row into the record according to each field's internal type. Calculated fields and
// fields without a server column are skipped, and value lengths are read once per row.
void TMySQLRecordSet::ReadRow(PMYSQL_ROW row, TRecord record) {
    TMySQLAPI& api = *FMySQLAPI;
    PMYSQL_RES result = MyCommand().GetSQLResult();
    TMySQLConnection* c = MyCommand().GetMyConnection();
    // The length buffer must reach every field before the library fills it.
    if (FValueLens.size() < Fields().size()) FValueLens.resize(Fields().size());
    api._mysql_fetch_lengths(result, FValueLens);
    for (const auto& fd : Fields()) {
        if (fd->FFieldDescKind == fdkCalculated || fd->FActualFieldNo < 0) continue;
        auto& field = static_cast<TMySQLFieldDesc&>(*fd);
        const uint32_t index = static_cast<uint32_t>(field.FActualFieldNo);
        // A NULL value stores null and nothing else.
        if (api._mysql_fetch_value_is_null(row, index)) {
            SetNull(field, record, true);
            continue;
        }
        uint32_t offset = 0;
        const uint32_t length = FValueLens[index];
        const char* buffer = api._mysql_fetch_value_arr(row, index, length, offset);
        const std::string_view value(buffer + offset, length);
        const uint16_t dt = field.DataType();
        switch (dt) {
        case dtInt8:
        case dtInt16:
        case dtInt32:
        case dtInt64:
        case dtUInt8:
        case dtUInt16:
        case dtUInt32:
        case dtUInt64:
        case dtBoolean: {
            // BIT values are parsed as bits and the rest as decimal text; Boolean is stored as 0
            // or 1.
            const int64_t v =
                field.FMySQLType == MYSQL_TYPE_BIT ? ParseBitValue(value) : ParseTextInteger(value);
            PutInteger(field, record, dt == dtBoolean ? (v != 0) : v);
            break;
        }
        case dtSingle:
        case dtFloat:
        case dtExtended:
            PutFloat(field, record, ParseTextFloat(value));
            break;
        case dtString:
        case dtFixedChar: {
            // CHAR values arrive without their trailing blanks.
            const std::size_t blanks =
                field.FFixed && !FTrimFixedChar
                    ? FixedCharBlanks(value, FIsUtf8, static_cast<std::size_t>(field.FDBLength),
                                      field.Length())
                    : 0;
            // Blanks are added only for fixed columns with trimming off, counted from the server
            // and field lengths; otherwise the value goes in as sent.
            if (blanks == 0) {
                PutString(field, record, value);
                break;
            }
            std::string padded;
            padded.reserve(value.size() + blanks);
            padded.append(value).append(blanks, ' ');
            PutString(field, record, padded);
            break;
        }
        case dtExtString:
        case dtBytes:
        case dtVarBytes:
        case dtExtVarBytes:
            PutString(field, record, value);
            break;
        case dtWideString:
        case dtExtWideString:
        case dtFixedWideChar:
            PutWideString(field, record, c->DecodeText(value));
            break;
        case dtDate:
        case dtTime:
        case dtDateTime: {
            // Each parser returns a day count, or nothing for a date the calendar lacks.
            const std::optional<double> days = dt == dtDate   ? ParseTextDate(value)
                                               : dt == dtTime ? ParseTextTime(value)
                                                              : ParseTextDateTime(value);
            if (!days) {
                // The zero date and other dates the calendar does not have.
                if (FNullForZeroDate)
                    SetNull(field, record, true);
                else
                    PutFloat(field, record, ZeroDate);
            } else if (*days == 0.0 && FNullForZeroZorvelDate) {
                // A parsed day count of exactly 0 becomes null only under FNullForZeroZorvelDate.
                SetNull(field, record, true);
            } else {
                PutFloat(field, record, *days);
            }
            break;
        }
        case dtBlob:
        case dtMemo:
            // The one copy of the value: from the packet into the blob object.
            PutBlob(field, record, value);
            break;
        case dtWideMemo:
            PutWideBlob(field, record, c->DecodeText(value));
            break;
        case dtBCD:
        case dtFMTBCD:
            // The server's digits as they are: no exact value passes through a double.
            if (!PutDecimal(field, record, value))
                throw Exception("'" + std::string(value) + "' is not a valid BCD value");
            break;
        default:
            // Any other internal type stops the read with a database error naming the column.
            DatabaseError(u"Column '" + field.FName + u"': values of data type " +
                          AsciiToUtf16(std::to_string(dt)) + u" are not supported");
        }
    }
}

} // namespace rivalon
