// The components' errors.
#include "dac/common/DBAccess.h"

namespace rivalon {

// =============================================================================================
// Errors

EDAError::EDAError(int32_t errorCode, std::u16string message)
    : EDatabaseError(std::move(message)), FErrorCode(errorCode) {}

EDAError::EDAError(int32_t errorCode, std::string_view utf8Message)
    : EDatabaseError(utf8Message), FErrorCode(errorCode) {}

// The base class never reports a lost session; a derived error class may override this to name the
// codes that mean one.
bool EDAError::IsFatalError() const {
    return false;
}
// The base class never reports a key violation; a derived error class may override this.
bool EDAError::IsKeyViolation() const {
    return false;
}

// The text is fixed, whatever operation was stopped.
EAbort::EAbort() : Exception(std::string_view("Operation aborted")) {}

} // namespace rivalon
