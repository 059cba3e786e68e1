// A new workbook: the literal parts of an empty package with one sheet.
#include "workbook/xlsx/workbook_impl.h"

namespace belvora::xlsx {

std::unique_ptr<Workbook> Workbook::CreateNew() {
    std::unique_ptr<Workbook> book(new Workbook);
    Impl& impl = *book->impl_;
    const std::string declaration =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
    const std::string contentTypes =
        declaration +
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" "
        "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" ContentType=\"" +
        std::string(kWorkbookContentType) +
        "\"/>"
        "<Override PartName=\"/xl/styles.xml\" ContentType=\"" +
        std::string(kStylesContentType) + "\"/></Types>";
    const std::string rootRels =
        declaration +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" "
        "Target=\"xl/workbook.xml\"/></Relationships>";
    const std::string workbook =
        declaration +
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
        "xmlns:r=\"" +
        kRelationshipsNs +
        "\"><bookViews><workbookView/></bookViews>"
        "<sheets></sheets></workbook>";
    const std::string workbookRels =
        declaration +
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" Type=\"" +
        kStylesRelType +
        "\" Target=\"styles.xml\"/>"
        "</Relationships>";
    impl.workbookPartName = "xl/workbook.xml";
    impl.stylesPartName = "xl/styles.xml";
    impl.SetPart(kContentTypesPart, contentTypes);
    impl.SetPart(kRootRelsPart, rootRels);
    impl.SetPart(impl.workbookPartName, workbook);
    impl.SetPart("xl/_rels/workbook.xml.rels", workbookRels);
    impl.SetPart(impl.stylesPartName, StyleSheet::DefaultXml());
    impl.contentTypes.emplace(contentTypes, kContentTypesPart, "Types");
    impl.workbookRels.emplace(workbookRels, "xl/_rels/workbook.xml.rels", "Relationships");
    impl.workbook.emplace(workbook, impl.workbookPartName);
    impl.styles = std::make_unique<StyleSheet>(StyleSheet::DefaultXml(), impl.stylesPartName);
    impl.AddSheet(0);
    return book;
}

} // namespace belvora::xlsx
