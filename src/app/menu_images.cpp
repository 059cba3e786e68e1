// The pictures of the main window's commands, drawn at start, and the program's icon.
#include "app/menu_images.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>
#include <QString>

namespace belvora {

namespace {

// Every picture is drawn on a 16 by 16 grid and scaled, so each size stays sharp.
constexpr int kGrid = 16;
constexpr int kSizes[] = {16, 24, 32, 48};
// The sizes the program's icon is rendered at from its drawing (src/app/CMakeLists.txt).
constexpr int kProgramIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

using Painter = void (*)(QPainter&);

void DrawClose(QPainter& p) {
    // A door with an arrow leaving through it.
    p.setPen(QPen(QColor(0x5a, 0x3a, 0x1a), 1));
    p.setBrush(QColor(0xb0, 0x78, 0x40));
    p.drawRect(QRectF(2.5, 1.5, 7, 13));
    p.setBrush(QColor(0xf0, 0xd0, 0x60));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(8, 8.5), 0.9, 0.9);
    p.setBrush(QColor(0xd0, 0x20, 0x20));
    p.drawPolygon(
        QPolygonF({{7, 6.5}, {11, 6.5}, {11, 4}, {15.5, 8}, {11, 12}, {11, 9.5}, {7, 9.5}}));
}

void DrawDownload(QPainter& p) {
    // An arrow falling into a tray.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0x70, 0xd0));
    p.drawPolygon(QPolygonF({{6, 1}, {10, 1}, {10, 6}, {13.5, 6}, {8, 11.5}, {2.5, 6}, {6, 6}}));
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPolyline(QPolygonF({{2, 10.5}, {2, 14}, {14, 14}, {14, 10.5}}));
}

void DrawAdd(QPainter& p) {
    p.setPen(QPen(QColor(0x10, 0x70, 0x10), 1));
    p.setBrush(QColor(0x30, 0xb0, 0x30));
    QPainterPath plus;
    plus.addRoundedRect(QRectF(6, 1.5, 4, 13), 1, 1);
    plus.addRoundedRect(QRectF(1.5, 6, 13, 4), 1, 1);
    p.drawPath(plus.simplified());
}

void DrawEdit(QPainter& p) {
    // A pencil lying from the lower left to the upper right.
    p.translate(8, 8);
    p.rotate(-45);
    p.setPen(QPen(QColor(0x50, 0x40, 0x10), 0.8));
    p.setBrush(QColor(0xf0, 0xc0, 0x30));
    p.drawRect(QRectF(-4, -2, 9, 4));
    p.setBrush(QColor(0xe0, 0x80, 0x90));
    p.drawRect(QRectF(5, -2, 2.5, 4));
    p.setBrush(QColor(0xf0, 0xe0, 0xb0));
    p.drawPolygon(QPolygonF({{-4, -2}, {-8, 0}, {-4, 2}}));
    p.setBrush(QColor(0x30, 0x30, 0x30));
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({{-6.5, -0.75}, {-8, 0}, {-6.5, 0.75}}));
}

void DrawDelete(QPainter& p) {
    p.setPen(QPen(QColor(0xd0, 0x20, 0x20), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3.5, 3.5), QPointF(12.5, 12.5));
    p.drawLine(QPointF(12.5, 3.5), QPointF(3.5, 12.5));
}

void DrawAbout(QPainter& p) {
    p.setPen(QPen(QColor(0x10, 0x40, 0x90), 1));
    p.setBrush(QColor(0x30, 0x70, 0xd0));
    p.drawEllipse(QRectF(1, 1, 14, 14));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 4.8), 1.3, 1.3);
    p.drawRoundedRect(QRectF(6.8, 7, 2.4, 6), 0.8, 0.8);
}

QIcon Render(Painter paint) {
    QIcon icon;
    for (int size : kSizes) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(double(size) / kGrid, double(size) / kGrid);
        paint(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

MenuImageSet MakeMenuImageList() {
    return {Render(DrawClose), Render(DrawDownload), Render(DrawAdd),
            Render(DrawEdit),  Render(DrawDelete),   Render(DrawAbout)};
}

QIcon MakeProgramIcon() {
    // Rendered at build time from the same drawing as the menu's icon and the installed PNGs.
    QIcon icon;
    for (int size : kProgramIconSizes)
        icon.addFile(QString(":/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace belvora
