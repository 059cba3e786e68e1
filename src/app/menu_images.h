// The pictures of the main window's commands and the program's icon, drawn at start.
#pragma once

#include <QIcon>
#include <array>

namespace belvora {

// Indexes into the main window's image list.
enum class MenuImage : int { Close = 0, Download = 1, Add = 2, Edit = 3, Delete = 4, About = 5 };

inline constexpr int kMenuImageCount = 6;

using MenuImageSet = std::array<QIcon, kMenuImageCount>;

MenuImageSet MakeMenuImageList();
QIcon MakeProgramIcon();

} // namespace belvora
