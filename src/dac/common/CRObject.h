/*
 * Declares the contract that provider objects share: class references that create objects and test
 * an object's exact class, the integer property codes passed to SetProp and GetProp, the
 * enumerations the contract exchanges, the TCRObject property interface and the EFailOver
 * exception. ClassOf<T, Base> builds a TCRClass from typeid(T) and a factory lambda. IsClassOf
 * then accepts only that exact type and never a subclass. SetProp and GetProp return a bool that
 * tells whether the object knows the code.
 */
#pragma once
#include "dac/common/CRVariant.h"
#include "platform/Exception.h"

#include <memory>
#include <typeindex>
#include <typeinfo>

namespace rivalon {

// ---------------------------------------------------------------------------------------------
// Class references: the provider names its implementation classes by these, the components
// create objects through them and compare an object's exact class with them.

template <class Base> struct TCRClass {
    // A default-constructed reference holds typeid(void) and a null Create, and both IsClassOf and
    // operator bool treat it as empty.
    std::type_index Type = typeid(void);
    std::unique_ptr<Base> (*Create)() = nullptr;

    bool IsClassOf(const Base& object) const {
        // When Base is polymorphic, typeid yields the object's dynamic type, so an instance of a
        // class derived from T does not match. An empty reference never matches, because Create is
        // tested first.
        return Create && std::type_index(typeid(object)) == Type;
    }
    explicit operator bool() const { return Create != nullptr; }
};

// Create default-constructs a T and returns it as unique_ptr<Base>, so T must be
// default-constructible and must derive from Base.
template <class T, class Base> TCRClass<Base> ClassOf() {
    return TCRClass<Base>{typeid(T),
                          []() -> std::unique_ptr<Base> { return std::make_unique<T>(); }};
}

// ---------------------------------------------------------------------------------------------
// Property codes.

constexpr int prUsername = 1;
constexpr int prPassword = 2;
constexpr int prServer = 3;
constexpr int prConnectionTimeout = 4;
constexpr int prAutoCommit = 5;
constexpr int prSQL = 6;
constexpr int prScanParams = 7;
constexpr int prSQLType = 8;
constexpr int prRowsProcessed = 9;
constexpr int prUniDirectional = 10;
constexpr int prFetchRows = 11;
constexpr int prFetchAll = 12;
// Code 13 is not assigned. Codes are plain ints handed to SetProp and GetProp, so each value must
// stay distinct.
constexpr int prLongStrings = 14;
constexpr int prFlatBuffers = 15;
constexpr int prConvertEOL = 16;
constexpr int prIndexFieldNames = 17;
constexpr int prCompressBlobMode = 18;
constexpr int prDisconnectedMode = 19;
constexpr int prDisableParamScan = 20;
constexpr int prQuoteNames = 21;
constexpr int prIsolationLevel = 22;
constexpr int prTransactionReadOnly = 23;
constexpr int prDatabase = 24;
constexpr int prPort = 25;
constexpr int prMaxStringSize = 26;
constexpr int prEnableBCD = 27;
constexpr int prEnableFmtBCD = 28;
constexpr int prCanReadParams = 29;
constexpr int prReadOnly = 30;
constexpr int prIsStoredProc = 31;
constexpr int prIsSelectParams = 32;
constexpr int prLockFetchAll = 33;
constexpr int prDefaultSortType = 34;
constexpr int prLastInsertId = 35;
constexpr int prFieldsAsString = 36;
constexpr int prExtendedFieldsInfo = 37;
constexpr int prDefaultValues = 38;
constexpr int prFieldOrigins = 39;
constexpr int prUseDescribeParams = 40;
constexpr int prRoAfterUpdate = 41;
constexpr int prEncryptedFields = 42;
constexpr int prOpenNext = 43;
constexpr int prSensibleBCDMapping = 44;
constexpr int prCursorUpdate = 45;
constexpr int prMultipleConnections = 46;
constexpr int prUuidWithBraces = 47;
constexpr int prPrefetchRows = 48;
// Codes 49 and 70 are likewise unassigned.
constexpr int prUseHttp = 50;
constexpr int prHttpUrl = 51;
constexpr int prHttpUsername = 52;
constexpr int prHttpPassword = 53;
constexpr int prHttpTrustServerCertificate = 54;
constexpr int prProxyHostname = 55;
constexpr int prProxyPort = 56;
constexpr int prProxyUsername = 57;
constexpr int prProxyPassword = 58;
constexpr int prProxySocksVersion = 59;
constexpr int prProxyResolveDNS = 60;
constexpr int prUseSSL = 61;
constexpr int prSSLCA = 62;
constexpr int prSSLCert = 63;
constexpr int prSSLKey = 64;
constexpr int prSSLCipher = 65;
constexpr int prSSLIgnoreServerCertificateValidity = 66;
constexpr int prSSLIgnoreServerCertificateConstraints = 67;
constexpr int prSSLTrustServerCertificate = 68;
constexpr int prSSLIgnoreServerCertificateInsecurity = 69;
constexpr int prUseSSH = 71;
constexpr int prSSHHostname = 72;
constexpr int prSSHPort = 73;
constexpr int prSSHUsername = 74;
constexpr int prSSHPassword = 75;
constexpr int prSSHClientKey = 76;
constexpr int prSSHServerKey = 77;
constexpr int prSSHStoragePath = 78;
constexpr int prSSHClientKeyPassword = 79;
constexpr int prIPVersion = 80;
constexpr int prFullRefresh = 81;
constexpr int prSetFieldsReadOnly = 82;
constexpr int prKeyFields = 83;
constexpr int prUpdatingTable = 84;
constexpr int prKeySequence = 85;
constexpr int prPrefetchedFields = 86;
constexpr int prLiveBlockOnSmartFetch = 87;
constexpr int prParamsProcessed = 88;
constexpr int prCommandTimeout = 89;
constexpr int prUseUnicode = 90;
constexpr int prInsertAllSetFields = 91;
constexpr int prNonBlocking = 92;
constexpr int prBatchIters = 93;
constexpr int prBatchOffset = 94;
constexpr int prUseBlankValues = 95;
constexpr int prUTCDates = 96;

// Raised for a property code an object does not know: a programming error of the caller.
[[noreturn]] void RaiseUnknownProp(int prop);

// ---------------------------------------------------------------------------------------------
// Enumerations of the contract.

enum TCommandType : int { ctUnknown = 0, ctStatement = 1, ctCursor = 2 };

enum TCursorState : int {
    csInactive = 0,
    csOpen = 1,
    csParsed = 2,
    csPrepared = 3,
    csBound = 4,
    csExecuteFetchAll = 5,
    csExecuting = 6,
    csExecuted = 7,
    csFetching = 8,
    csFetchingAll = 9,
    csFetched = 10
};

enum TParamDirection : int {
    pdUnknown = 0,
    pdInput = 1,
    pdOutput = 2,
    // pdInputOutput has the value pdInput | pdOutput.
    pdInputOutput = 3,
    pdResult = 4
};

enum TCRIsolationLevel : int {
    ilReadCommitted = 0,
    ilReadUnCommitted = 1,
    ilRepeatableRead = 2,
    ilIsolated = 3,
    ilSnapshot = 4,
    ilCustom = 5
};

// The operation during which a connection was lost (the components' operation codes).
enum TConLostCause : int {
    clUnknown = 0,
    clExecute = 1,
    clOpen = 2,
    clRefresh = 3,
    clApply = 4,
    clServiceQuery = 5,
    clTransStart = 6,
    clConnectionApply = 7,
    clConnect = 8
};

enum TSortType : int { stCaseSensitive = 0, stCaseInsensitive = 1, stBinary = 2 };

class TCRCommand;
class TCRConnection;
class TCRRecordSet;
class TCRTransaction;

// What a provider configures through property codes: its connection, command, record set and
// transaction objects (and the helpers a provider adds). Both operations say whether the code is
// known to the object.
class TCRObject {
public:
    // Virtual, so an object destroyed through a TCRObject pointer runs its own class's destructor.
    virtual ~TCRObject();
    // Returns true when the object knows prop and accepted value, and false for a code it does not
    // know; deciding whether that is an error is left to the caller.
    virtual bool SetProp(int prop, const TVariant& value) = 0;
    // Fills value and returns true for a known code. It is const, so reading a property cannot
    // change the object.
    virtual bool GetProp(int prop, TVariant& value) const = 0;
};

// Raised when a lost session was reopened and the failed operation is to be repeated.
class EFailOver : public Exception {
public:
    // The message is always the same. The cause records which operation was running when the
    // connection dropped, so a handler knows what to repeat.
    explicit EFailOver(TConLostCause cause);
    TConLostCause Cause() const { return FCause; }

private:
    TConLostCause FCause;
};

} // namespace rivalon
