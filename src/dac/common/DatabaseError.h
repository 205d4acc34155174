#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Exception.h"

namespace rivalon {

// Errors of the data-set layer (binding, field lookup, unsupported types) and the base of the
// data-access errors (EDAError and the provider and component errors above it).
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// An error reported by a database provider: the database's error number, the component on whose
// behalf the failing call ran, and whether the error means a lost session or a duplicate key.
class EDAError : public EDatabaseError {
public:
    EDAError(int32_t errorCode, std::u16string message);

    int32_t ErrorCode() const noexcept { return FErrorCode; }
    // An opaque reference to the component (connection, query); nullptr when none was given.
    void* Component() const noexcept { return FComponent; }
    void SetComponent(void* component) noexcept { FComponent = component; }
    virtual bool IsFatalError() const { return false; }
    virtual bool IsKeyViolation() const { return false; }

protected:
    int32_t FErrorCode;
    void* FComponent = nullptr;
};

// A silent abort: the operation stops without a message (an error hook asked for it).
class EAbort : public Exception {
public:
    EAbort() : Exception(std::u16string(u"Operation aborted")) {}
};

// Raises EDatabaseError with the message, preceded by the component's name and ": " when it
// has one.
[[noreturn]] void DatabaseError(std::u16string_view message, std::u16string_view componentName = {});

} // namespace rivalon
