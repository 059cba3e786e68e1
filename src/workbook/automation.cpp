// Typed automation interfaces of the spreadsheet application.
#include "workbook/automation.h"

#include "workbook/texts.h"

namespace belvora {

void ThrowEmptyAutomationReference() {
    throw Error(texts::kAutomationEmptyReference);
}

} // namespace belvora
