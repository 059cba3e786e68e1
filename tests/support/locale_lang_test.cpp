// Language abbreviations of Windows language ids, including the default ids resolved from
// the process's locale variables.
#include "support/locale_lang.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace belvora {
namespace {

TEST(LocaleLangAbbrevTest, LanguageIds) {
    struct Case {
        std::uint32_t id;
        const char* expected;
    };
    // A sort order in bits 16..19 does not change the language; reserved bits above make the
    // id invalid.
    const Case cases[] = {
        {1049, "RUS"}, {1033, "ENU"}, {1058, "UKR"},    {1059, "BEL"},    {1031, "DEU"},
        {1036, "FRA"}, {2057, "ENG"}, {3082, "ESN"},    {1034, "ESP"},    {2052, "CHS"},
        {1028, "CHT"}, {1045, "PLK"}, {0x10407, "DEU"}, {0x00100419, ""}, {0, ""},
        {0x0019, ""},  {0xFFFF, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LocaleLangAbbrev(c.id), c.expected) << c.id;
}

// Sets the locale variables for one test and restores them afterwards.
class LocaleEnvironmentTest : public ::testing::Test {
protected:
    static constexpr const char* kVariables[] = {"LC_ALL", "LC_MESSAGES", "LANG"};

    void SetUp() override {
        for (std::size_t i = 0; i < 3; ++i) {
            const char* value = std::getenv(kVariables[i]);
            saved_[i] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
            ::unsetenv(kVariables[i]);
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < 3; ++i) {
            if (saved_[i])
                ::setenv(kVariables[i], saved_[i]->c_str(), 1);
            else
                ::unsetenv(kVariables[i]);
        }
    }

private:
    std::optional<std::string> saved_[3];
};

TEST_F(LocaleEnvironmentTest, DefaultIdsFollowTheLocaleVariables) {
    struct Case {
        const char* variable;
        const char* value;
        std::uint32_t id;
        const char* expected;
    };
    const Case cases[] = {
        {"LANG", "ru_RU.UTF-8", 0x0400, "RUS"},
        {"LANG", "uk_UA.UTF-8", 0x0800, "UKR"},
        {"LC_MESSAGES", "en_GB.UTF-8", 0x0400, "ENG"},
        {"LC_ALL", "de_LU.UTF-8", 0x0400, "DEU"}, // a territory the table lacks
        {"LANG", "sr_RS.UTF-8@latin", 0x0400, "SRL"},
        {"LANG", "C.UTF-8", 0x0400, ""},
        {"LANG", "xx_YY", 0x0400, ""},
        {"LANG", "ru_RU.UTF-8", 1033, "ENU"}, // explicit ids ignore the environment
    };
    for (const auto& c : cases) {
        for (const char* variable : kVariables)
            ::unsetenv(variable);
        ::setenv(c.variable, c.value, 1);
        EXPECT_EQ(LocaleLangAbbrev(c.id), c.expected) << c.variable << "=" << c.value;
    }
    // LC_ALL overrides LANG
    ::setenv("LANG", "fr_FR.UTF-8", 1);
    ::setenv("LC_ALL", "be_BY.UTF-8", 1);
    EXPECT_EQ(LocaleLangAbbrev(0x0400), "BEL");
}

} // namespace
} // namespace belvora
