// Exception classes of the system.
#include "support/errors.h"

#include "support/texts.h"

namespace belvora {

ERangeError::ERangeError() : Error(texts::kRangeCheckError) {}

} // namespace belvora
