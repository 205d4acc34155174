#include "dac/mysql/MyClassesInternal.h"

namespace rivalon::detail {

bool IsDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

} // namespace rivalon::detail
