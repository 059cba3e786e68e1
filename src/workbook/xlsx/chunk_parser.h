// The parse of one chunk of rows back into rows and cells.
#pragma once

#include "support/format_text.h"
#include "workbook/xlsx/sheet_common.h"
#include "workbook/xlsx/text_util.h"
#include "workbook/xlsx/texts.h"
#include "workbook/xlsx/xml_parser.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace belvora::xlsx {

// Decodes the rows of one chunk.
class SheetStore::ChunkParser : public XmlHandler {
public:
    ChunkParser(const std::string& text, const std::string& prefix, int rowBefore,
                std::vector<Row>& rows)
        : text_(text), prefix_(prefix), lastRow_(rowBefore), rows_(rows) {}
    void Attach(XmlParser* parser) { parser_ = parser; }

    void OnStart(std::string_view name, const char** attributes) override;
    void OnEnd(std::string_view name) override;

    void OnText(std::string_view text) override {
        if (inValue_)
            value_.append(text);
        else if (inText_)
            inlineText_.append(text);
    }

private:
    size_t Offset() const { return static_cast<size_t>(parser_->EventOffset()) - 3; }
    [[noreturn]] void Fail() {
        throw PackageError(FormatText(texts::kDamagedDataReason, {parser_->PartName()}));
    }

    // The steps of OnStart, by where the element stands.
    void StartRow(const char** attributes, size_t offset, size_t length);
    void StartCell(Row& row, const char** attributes, size_t offset, size_t length);
    void StartInCell(Row& row, std::string_view local);
    void Finish(Cell& cell);

    const std::string& text_;
    const std::string& prefix_;
    XmlParser* parser_ = nullptr;
    int lastRow_;
    std::vector<Row>& rows_;
    int depth_ = 0;
    int lastColumn_ = 0;
    size_t rowStart_ = 0, rowStartLength_ = 0;
    size_t cellStart_ = 0, cellStartLength_ = 0;
    size_t childStart_ = 0, childStartLength_ = 0;
    std::string cellAttributes_, cellType_, value_, inlineText_;
    bool inCell_ = false, inValue_ = false, inInline_ = false, inText_ = false, inPhonetic_ = false;
};

} // namespace belvora::xlsx
