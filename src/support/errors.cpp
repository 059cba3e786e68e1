// Exception classes of the system.
#include "support/errors.h"

#include "support/texts.h"

namespace belvora {

NumberRangeError::NumberRangeError() : Error(texts::kRangeCheckError) {}

} // namespace belvora
