// Process-wide settings of the desktop program's application object.
#pragma once

namespace belvora {

// Names the application and gives it the program's icon. No display name is set: the platform
// would append it to every window title, and the captions of the boxes and dialogs must read
// exactly as the program writes them.
void ConfigureApplication();

// Installs Qt's Russian translations (Debian's qt6-translations-l10n); false when they are not
// installed, and Qt's texts stay English.
bool LoadQtTranslations();

} // namespace belvora
