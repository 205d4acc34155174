/*
 * Defines the out-of-line parts of the provider object contract: the unknown-property error, the
 * failover exception's fixed message and cause, and the interface destructor.
 */
#include "dac/common/CRObject.h"

#include <string>

namespace rivalon {

void RaiseUnknownProp(int prop) {
    throw Exception("Assertion failure: unknown property code " + std::to_string(prop));
}

EFailOver::EFailOver(TConLostCause cause)
    : Exception(std::string_view("Connection lost; the operation is to be repeated")),
      FCause(cause) {}

TCRObject::~TCRObject() = default;

} // namespace rivalon
