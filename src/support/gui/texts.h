// Texts of the Qt windows of the support library.
#pragma once

namespace belvora::texts {

// The please-wait window has no title bar; its title only names it to the window system.
inline constexpr const char* kFormWaitCaption = "FormWait";

} // namespace belvora::texts
