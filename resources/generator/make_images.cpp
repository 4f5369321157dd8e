// Draws the program's images into the resources folder: the combo box chevron, the spin box
// step arrows, the window and tray icon (favicon.ico) and the sidebar logo (Sarvik_FA.webp).
// Usage: movra-resource-images <resources folder>   (run on the offscreen platform)
#include <QBuffer>
#include <QByteArray>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QVector>

#include <cstdio>

namespace {

const QColor brand("#7e1975");
const QColor brand_light("#98288e");
const QColor brand_dark("#64115d");

// A bent cypress (sarv), the emblem of the brand, in a 100 x 100 box.
QPainterPath cypress()
{
    QPainterPath path;
    path.moveTo(56, 8);
    path.cubicTo(50, 14, 47, 20, 50, 26);
    path.cubicTo(62, 40, 70, 54, 67, 68);
    path.cubicTo(65, 78, 58, 84, 50, 84);
    path.cubicTo(42, 84, 35, 78, 33, 68);
    path.cubicTo(30, 52, 40, 38, 46, 24);
    path.cubicTo(48, 16, 52, 11, 56, 8);
    path.closeSubpath();
    return path;
}

void draw_emblem(QPainter &p, const QRectF &box)
{
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 100.0, box.height() / 100.0);
    QLinearGradient fill(0, 0, 100, 100);
    fill.setColorAt(0, brand_light);
    fill.setColorAt(1, brand_dark);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(QRectF(2, 2, 96, 96), 24, 24);
    p.setBrush(Qt::white);
    p.drawPath(cypress());
    p.drawRoundedRect(QRectF(47, 82, 6, 11), 2, 2);
    // The vein of the tree, in the badge colour.
    QPen vein(brand, 3.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(vein);
    p.setBrush(Qt::NoBrush);
    QPainterPath line;
    line.moveTo(50, 78);
    line.cubicTo(50, 62, 52, 48, 50, 34);
    p.drawPath(line);
    p.drawLine(QPointF(50, 66), QPointF(58, 58));
    p.drawLine(QPointF(50, 54), QPointF(43, 47));
    p.restore();
}

QImage icon_image(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    draw_emblem(p, QRectF(0, 0, size, size));
    return image;
}

// ICO with one 32-bit DIB per size; every Windows version and Qt's own reader take it.
QByteArray ico_file(const QVector<QImage> &images)
{
    QVector<QByteArray> bodies;
    for (const QImage &source : images) {
        const QImage image = source.convertToFormat(QImage::Format_ARGB32);
        const int w = image.width(), h = image.height();
        QByteArray body;
        QDataStream out(&body, QIODevice::WriteOnly);
        out.setByteOrder(QDataStream::LittleEndian);
        const int mask_row = ((w + 31) / 32) * 4;
        out << quint32(40) << qint32(w) << qint32(2 * h) << quint16(1) << quint16(32) << quint32(0)
            << quint32(w * h * 4 + mask_row * h) << qint32(0) << qint32(0) << quint32(0) << quint32(0);
        for (int y = h - 1; y >= 0; --y) {
            const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = 0; x < w; ++x)
                out << quint8(qBlue(row[x])) << quint8(qGreen(row[x])) << quint8(qRed(row[x]))
                    << quint8(qAlpha(row[x]));
        }
        for (int y = 0; y < h; ++y)
            for (int i = 0; i < mask_row; ++i)
                out << quint8(0); // the alpha channel decides transparency
        bodies << body;
    }
    QByteArray file;
    QDataStream out(&file, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::LittleEndian);
    out << quint16(0) << quint16(1) << quint16(images.size());
    quint32 offset = 6 + 16 * images.size();
    for (int i = 0; i < images.size(); ++i) {
        const int w = images[i].width(), h = images[i].height();
        out << quint8(w >= 256 ? 0 : w) << quint8(h >= 256 ? 0 : h) << quint8(0) << quint8(0) << quint16(1)
            << quint16(32) << quint32(bodies[i].size()) << offset;
        offset += bodies[i].size();
    }
    for (const QByteArray &body : bodies)
        file.append(body);
    return file;
}

QImage logo_image(const QString &family)
{
    // 5:3, the shape of the sidebar's 150 x 90 logo box, at four times that size.
    QImage image(600, 360, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    draw_emblem(p, QRectF(392, 82, 196, 196));

    QFont font(family);
    font.setWeight(QFont::Black);
    const QString name = QStringLiteral("سارویک");
    int pixels = 120;
    for (; pixels > 40; pixels -= 2) { // largest size that leaves a margin beside the emblem
        font.setPixelSize(pixels);
        if (QFontMetricsF(font).horizontalAdvance(name) <= 330)
            break;
    }
    p.setFont(font);
    p.setPen(brand);
    const QRectF text_box(20, 40, 350, 250);
    p.drawText(text_box, Qt::AlignCenter, name);
    const qreal half = QFontMetricsF(font).horizontalAdvance(name) / 2 - 20;
    p.setPen(QPen(QColor("#c9a3c5"), 6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(text_box.center().x() - half, 292), QPointF(text_box.center().x() + half, 292));
    return image;
}

const char *const chevron_svg =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\">\n"
    "  <path d=\"M4 6 L8 10.5 L12 6\" fill=\"none\" stroke=\"#7e1975\" stroke-width=\"1.8\"\n"
    "        stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n"
    "</svg>\n";

// A spin box step arrow, 12 x 12: the chevron's stroke and proportions, shown at its own size
// in a button half the height of a line edit.
QByteArray spin_arrow_svg(bool up, const char *colour)
{
    const char *path = up ? "M2 8.25 L6 3.75 L10 8.25" : "M2 3.75 L6 8.25 L10 3.75";
    return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"12\" height=\"12\""
                          " viewBox=\"0 0 12 12\">\n"
                          "  <path d=\"%1\" fill=\"none\" stroke=\"%2\" stroke-width=\"1.8\"\n"
                          "        stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n"
                          "</svg>\n")
        .arg(QLatin1String(path), QLatin1String(colour))
        .toUtf8();
}

bool write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: movra-resource-images <resources folder>\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const int id = QFontDatabase::addApplicationFont(dir.filePath(QStringLiteral("Fonts/IRANSansWeb_Black.ttf")));
    if (id < 0) {
        std::fprintf(stderr, "cannot load Fonts/IRANSansWeb_Black.ttf\n");
        return 1;
    }
    const QString family = QFontDatabase::applicationFontFamilies(id).value(0);

    bool ok = write_bytes(dir.filePath(QStringLiteral("combo-chevron.svg")), chevron_svg);
    // The "-off" pair, in the theme's disabled text colour, marks a step that cannot be taken.
    for (bool up : {true, false}) {
        const QString name = up ? QStringLiteral("spin-up") : QStringLiteral("spin-down");
        ok = write_bytes(dir.filePath(name + QStringLiteral(".svg")), spin_arrow_svg(up, "#7e1975")) && ok;
        ok = write_bytes(dir.filePath(name + QStringLiteral("-off.svg")), spin_arrow_svg(up, "#a89caf")) && ok;
    }

    QVector<QImage> icons;
    for (int size : {16, 24, 32, 48, 64, 128})
        icons << icon_image(size);
    ok = write_bytes(dir.filePath(QStringLiteral("favicon.ico")), ico_file(icons)) && ok;

    QImageWriter logo(dir.filePath(QStringLiteral("Sarvik_FA.webp")), "webp");
    logo.setQuality(100); // lossless
    ok = logo.write(logo_image(family)) && ok;
    if (!ok)
        std::fprintf(stderr, "writing the images failed\n");
    return ok ? 0 : 1;
}
