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

// Decodes the rows of one chunk, or with onlyRow only that one: the other rows are read for
// their numbers and passed over without building their cells.
class SheetStore::ChunkParser : public XmlHandler {
public:
    ChunkParser(const std::string& text, const std::string& prefix, int rowBefore,
                std::vector<Row>& rows, int onlyRow = 0)
        : text_(text), prefix_(prefix), lastRow_(rowBefore), rows_(rows), onlyRow_(onlyRow) {}
    void Attach(XmlParser* parser) { parser_ = parser; }

    // The numbers of the first and the last row read, 0 when there was none.
    int FirstRow() const { return firstRow_; }
    int LastRow() const { return firstRow_ == 0 ? 0 : lastRow_; }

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
    const int onlyRow_;
    int firstRow_ = 0;
    bool passingOver_ = false; // inside a row that onlyRow leaves out
    int depth_ = 0;
    int lastColumn_ = 0;
    size_t rowStart_ = 0, rowStartLength_ = 0;
    size_t cellStart_ = 0, cellStartLength_ = 0;
    size_t childStart_ = 0, childStartLength_ = 0;
    std::string cellAttributes_, cellType_, value_, inlineText_;
    bool inCell_ = false, inValue_ = false, inInline_ = false, inText_ = false, inPhonetic_ = false;
};

} // namespace belvora::xlsx
