// The registry of game classes.
#include "loaders/registry.h"

#include "loaders/catalogue.h"
#include "support/ascii_case.h"

namespace belvora {

namespace {

TLoadersArray& Registry() {
    static TLoadersArray loaders;
    return loaders;
}

} // namespace

const TLoadersArray& Loaders() {
    return Registry();
}

int RegisterLoader(const GameDefinition& loaderClass) {
    Registry().push_back(&loaderClass);
    return static_cast<int>(Registry().size() - 1);
}

const GameDefinition* FindLoaderById(std::string_view text) {
    for (const GameDefinition* loaderClass : Registry())
        if (EqualsIgnoringAsciiCase(loaderClass->LotoId(), text))
            return loaderClass;
    return nullptr;
}

const GameDefinition* FindLoaderByName(std::string_view text) {
    for (const GameDefinition* loaderClass : Registry())
        if (EqualsIgnoringAsciiCase(loaderClass->LotoName(), text))
            return loaderClass;
    return nullptr;
}

void RegisterBelvoraLoaders() {
    ClearLoaders();
    for (const GameDefinition* game : GameDefinitions())
        RegisterLoader(*game);
}

void ClearLoaders() {
    Registry().clear();
}

} // namespace belvora
