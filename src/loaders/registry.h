// The registry of game classes through which tasks are created from names and identifiers.
#pragma once

#include "loaders/custom_loader.h"

#include <string_view>
#include <vector>

namespace belvora {

using TLoadersArray = std::vector<const GameDefinition*>;

// The one registry, in registration order (the order of the game list). It holds classes
// only and owns nothing.
const TLoadersArray& Loaders();

// Appends the class and returns its 0-based position; duplicates are not checked.
int RegisterLoader(const GameDefinition& loaderClass);

// The first registered class whose identifier (or title) equals text, ignoring the case of
// Latin letters; other letters, Cyrillic included, must match exactly. Null when none does.
const GameDefinition* FindLoaderById(std::string_view text);
const GameDefinition* FindLoaderByName(std::string_view text);

// Makes the registry hold exactly the operator's ten games in catalogue order, 5x36 first and
// 20x80 last. The registry is emptied first, so calling it again never registers twice.
void RegisterBelvoraLoaders();

void ClearLoaders();

} // namespace belvora
