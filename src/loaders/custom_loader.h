// The loader base class: one download task, with its settings and its game's operations.
#pragma once

#include "loaders/records.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace belvora {

class TCustomLoader;

// What a game class answers without a task object: its constants, and a way to create a task.
class GameDefinition {
public:
    using Factory = std::unique_ptr<TCustomLoader> (*)();

    GameDefinition(std::string lotoName, std::string lotoId, std::string lotoCode,
                   const TLotoParams& params, Factory factory);
    GameDefinition(const GameDefinition&) = delete;
    GameDefinition& operator=(const GameDefinition&) = delete;

    const std::string& LotoName() const { return lotoName_; } // the title the user sees
    const std::string& LotoId() const { return lotoId_; }     // also the settings section
    const std::string& LotoCode() const { return lotoCode_; } // also the default sheet name
    const TLotoParams& LotoParams() const { return params_; }

    // A new task of this game with the initial settings.
    std::unique_ptr<TCustomLoader> Create() const;

private:
    std::string lotoName_;
    std::string lotoId_;
    std::string lotoCode_;
    TLotoParams params_;
    Factory factory_;
};

class TCustomLoader {
public:
    virtual ~TCustomLoader() = default;
    TCustomLoader(const TCustomLoader&) = delete;
    TCustomLoader& operator=(const TCustomLoader&) = delete;

    // The task's settings, stored under the keys of its settings section.
    bool Active = false;                    // "active"
    std::string FileName;                   // "file"
    std::string Sheet;                      // "sheet"
    std::int32_t FirstColumn = 0;           // "first_column", 1-based
    TDrawType DrawType = TDrawType::dtList; // "type"
    bool Sorted = false;                    // "sorted"
    bool Summa = false;                     // "summa"

    virtual std::string NumberToStr(std::int32_t value) const;
    virtual std::string ExtraToStr(std::int32_t value) const;
    virtual std::string DrawToStr(std::int32_t value) const;
    // The decimal integer in text (optional sign, digits only); 0 for anything else,
    // a value beyond 32 bits included.
    virtual std::int32_t StrToNumber(std::string_view text) const;
    virtual std::int32_t StrToExtra(std::string_view text) const;
    virtual std::int32_t StrToDraw(std::string_view text) const;
    // Fetches one page; with utf8 the body is checked as UTF-8 and every invalid sequence
    // becomes U+FFFD, without it the bytes come as received. Fetch errors pass unchanged.
    virtual std::string GetPage(const std::string& url, bool utf8);
    // Appends the game's draws numbered fromDraw..toDraw that the archive lists; never
    // removes or reorders what the buffer already holds.
    virtual void LoadDraws(std::int32_t fromDraw, std::int32_t toDraw, TDrawBuffer& buffer) = 0;

    const GameDefinition& LoaderClass() const { return class_; }
    const std::string& LotoName() const { return class_.LotoName(); }
    const std::string& LotoId() const { return class_.LotoId(); }
    const std::string& LotoCode() const { return class_.LotoCode(); }
    const TLotoParams& LotoParams() const { return class_.LotoParams(); }

    // The task's section of the settings file (SettingsFileName()), found by LotoId()
    // ignoring letter case. Loading leaves a field whose key is missing or unreadable as it
    // was; saving and erasing rewrite the whole file, keeping every other section as it stood.
    void LoadSettings();
    void SaveSettings() const;
    void EraseSettings() const;

protected:
    explicit TCustomLoader(const GameDefinition& loaderClass);

private:
    const GameDefinition& class_;
};

// The decimal integer in text as the conversions of TCustomLoader read it.
std::int32_t StrToIntOrZero(std::string_view text);

} // namespace belvora
