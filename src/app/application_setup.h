// Process-wide settings of the desktop program's application object.
#pragma once

namespace belvora {

// Names the application and gives it the program's icon. No display name is set: the platform
// would append it to every window title, and the captions of the boxes and dialogs must read
// exactly as the program writes them.
void ConfigureApplication();

} // namespace belvora
