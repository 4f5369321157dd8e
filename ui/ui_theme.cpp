/*
 * Gives the application its right-to-left Persian look: fonts, style sheet, drawn icons, size
 * rules and widget defaults. configure_persian_ui prepares the application object once, and from
 * then on PersianUiDefaults adjusts widgets as they are polished. style_sheet fills a template
 * whose rules pick widgets by object names and properties, some of them set by label, metric and
 * mark_field. Stacks and tab widgets take their size from the current page, and tables can reserve
 * height for a number of rows. QObject parents own the delegates, filters and translator created
 * here.
 */
#include "ui/ui_theme.h"

#include "core/config_store.h"
#include "core/errors.h"
#include "core/persian_digits.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QHeaderView>
#include <QIconEngine>
#include <QLineEdit>
#include <QMap>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTabBar>
#include <QTableView>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QVBoxLayout>

#include <algorithm>

namespace movra {

namespace {

// The images the sheet draws with; the template names each as "@file name@".
const char *const sheet_images[] = {"combo-chevron.svg", "spin-up.svg", "spin-down.svg", "spin-up-off.svg",
                                    "spin-down-off.svg"};

// The sheet's url() takes the path quoted, so spaces (e.g. "Program Files") survive.
QString css_string(const QString &text)
{
    // Backslashes must be doubled before quotes are escaped: in the other order the backslash put
    // before a quote would itself be doubled and the quote would end the string early. The text
    // a"b becomes "a\"b".
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Rules with # match object names and rules in brackets match dynamic properties, so renaming
// either in the code drops the styling without any error. A new image needs its @name@ here and
// its file name in sheet_images, or the placeholder stays in the sheet as it is.
const char *const style_template = R"css(
QMainWindow, QDialog { background: #f6f4f8; }
QWidget { color: #302a38; font-size: 12px; }
QWidget#profileDetails { background: white; }
QScrollArea#contentScroll, QWidget#contentBody { background: transparent; }
QLabel { background: transparent; }
QLabel#pageTitle { font-size: 25px; font-weight: bold; color: #291d30; }
QLabel#muted { color: #776d80; font-weight: 300; }
QLabel#caption { color: #8c8194; font-size: 11px; }
QLabel#eyebrow { color: #7e1975; font-size: 10px; font-weight: bold; }
QLabel#metricValue { color: #7e1975; font-size: 27px; font-weight: 900; }
QLabel#status { background: #ede6f1; color: #705b7b; border-radius: 8px; padding: 10px 14px; }
QLabel#status[error="true"] { background: #ffedf0; color: #b43c58; }
QFrame#metricCard { background: white; border: 1px solid #eae4ee; border-radius: 14px; }
QFrame#sidebar {
    background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 1, stop: 0 #faf4fa, stop: 1 #ede3f0);
    border: none;
    border-left: 1px solid #e5d8e9;
}
QFrame#sidebar QLabel { color: #786080; }
QFrame#sidebar QLabel#brand { color: white; font-size: 25px; font-weight: bold; }
QFrame#sidebar QLabel#brandLogo { background: transparent; color: #7e1975; font-size: 25px; font-weight: bold; }
QFrame#sidebar QLabel#sidebarCaption { color: #97819f; font-size: 11px; }
QFrame#sidebar QFrame#sidebarDivider { background: #e2d3e6; border: none; }
QFrame#sidebar QLabel#sidebarSection { color: #a18aa9; font-size: 10px; padding: 0px 12px; }
QPushButton#nav {
    background: transparent;
    color: #796482;
    text-align: right;
    border: 1px solid transparent;
    border-right: 3px solid transparent;
    border-radius: 11px;
    padding: 13px 12px;
    font-weight: normal;
}
QPushButton#nav:hover { background: #eadced; color: #7e1975; }
QPushButton#nav:checked {
    background: #e7d3e6;
    border-color: #e1c9df;
    border-right: 3px solid #7e1975;
    color: #7e1975;
    font-weight: normal;
}
QPushButton#nav:focus { border-color: #ba8cb7; }
QPushButton {
    background: #e6d6e9;
    color: #582660;
    border: 1px solid #c9afcf;
    border-bottom: 2px solid #b894bf;
    padding: 9px 14px;
    border-radius: 10px;
    min-height: 18px;
    font-weight: bold;
}
QPushButton:hover { background: #dcc4e1; border-color: #b68bbf; color: #4c1a54; }
QPushButton:pressed { background: #cdb0d4; border-bottom-color: #b68bbf; }
QPushButton:focus { border-color: #7e1975; }
QPushButton[role="tableAction"] { padding: 4px 10px; min-height: 18px; }
QPushButton[role="primary"] { background: #7e1975; border-color: #7e1975; color: white; font-weight: bold; }
QPushButton[role="primary"]:hover { background: #98288e; }
QPushButton[role="primary"]:pressed { background: #64115d; }
QPushButton[role="danger"], QPushButton[role="tableAction"][destructive="true"] {
    color: #b43c58;
    background: #fff4f6;
    border-color: #f1d9df;
}
QPushButton[role="danger"]:hover, QPushButton[role="tableAction"][destructive="true"]:hover {
    background: #ffe3e9;
    border-color: #dc9aaa;
}
QPushButton[role="danger"]:pressed, QPushButton[role="tableAction"][destructive="true"]:pressed { background: #f8cdd8; }
QPushButton:disabled, QPushButton[role="primary"]:disabled, QPushButton[role="danger"]:disabled,
QPushButton[role="tableAction"]:disabled, QPushButton[role="tableAction"][destructive="true"]:disabled {
    background: #eeeaf0;
    border-color: #ded6e3;
    color: #a89caf;
}
QLineEdit, QSpinBox, QDateEdit {
    background: white;
    color: #302a38;
    border: 1px solid #cbbfd3;
    border-radius: 5px;
    padding: 9px 12px;
    min-height: 20px;
    selection-background-color: #7e1975;
    selection-color: white;
}
QLineEdit:hover, QSpinBox:hover, QDateEdit:hover { border-color: #aa94b5; }
QLineEdit:focus, QSpinBox:focus, QDateEdit:focus { border-color: #7e1975; background: #fffaff; }
QLineEdit:disabled, QSpinBox:disabled, QDateEdit:disabled { background: #f1eef3; border-color: #e0d8e5; color: #a89caf; }
QLineEdit[invalid="true"], QSpinBox[invalid="true"] { border: 2px solid #b43c58; background: #fff4f6; }
QLabel#refusal { color: #b43c58; font-weight: bold; }
QProgressBar { background: #ede6f1; border: 1px solid #d9cde0; border-radius: 6px; min-height: 10px; max-height: 12px; }
QProgressBar::chunk { background: #7e1975; border-radius: 5px; }
QLineEdit:read-only { background: #efebf2; color: #7b6c85; }
/* Every widget is right-to-left: Qt mirrors the step buttons to the left edge but not their
   border sides or corners, so the separator beside the text is the right border. */
QAbstractSpinBox::up-button, QAbstractSpinBox::down-button {
    subcontrol-origin: padding;
    width: 26px;
    background: transparent;
    border: none;
    border-right: 1px solid #cbbfd3;
}
QAbstractSpinBox::up-button {
    subcontrol-position: top right;
    border-bottom: 1px solid #cbbfd3;
    border-top-left-radius: 4px;
}
QAbstractSpinBox::down-button { subcontrol-position: bottom right; border-bottom-left-radius: 4px; }
QAbstractSpinBox::up-button:hover, QAbstractSpinBox::down-button:hover { background: #f0e1ee; }
QAbstractSpinBox::up-button:pressed, QAbstractSpinBox::down-button:pressed { background: #e6d6e9; }
QAbstractSpinBox::up-button:off, QAbstractSpinBox::down-button:off { background: transparent; }
QAbstractSpinBox::up-button:disabled, QAbstractSpinBox::down-button:disabled {
    background: transparent;
    border-color: #e0d8e5;
}
QAbstractSpinBox::up-arrow { image: url(@spin-up.svg@); width: 12px; height: 12px; }
QAbstractSpinBox::down-arrow { image: url(@spin-down.svg@); width: 12px; height: 12px; }
QAbstractSpinBox::up-arrow:off, QAbstractSpinBox::up-arrow:disabled { image: url(@spin-up-off.svg@); }
QAbstractSpinBox::down-arrow:off, QAbstractSpinBox::down-arrow:disabled { image: url(@spin-down-off.svg@); }
QComboBox {
    background: #f4edf7;
    color: #513b5c;
    border: 1px solid #d8c7e0;
    border-radius: 10px;
    padding: 10px 14px 10px 48px;
    min-height: 20px;
    selection-background-color: #ead7e9;
    combobox-popup: 0;
}
QComboBox:hover { background: #eee2f3; border-color: #b992c4; }
QComboBox:focus, QComboBox:on { background: #f8f0fa; border-color: #7e1975; }
QComboBox:disabled { background: #f0edf2; color: #a99eb0; border-color: #e3dce7; }
QComboBox::drop-down {
    subcontrol-origin: padding;
    subcontrol-position: top left;
    width: 36px;
    margin: 3px;
    background: #e9dbee;
    border: none;
    border-radius: 7px;
}
QComboBox::drop-down:hover, QComboBox::drop-down:on { background: #ddc5e3; }
QComboBox::drop-down:disabled { background: #e8e2ec; border-color: #e0d8e5; }
QComboBox::down-arrow { image: url(@combo-chevron.svg@); width: 16px; height: 16px; }
QComboBox QLineEdit { background: transparent; border: none; padding: 0px; }
QComboBox QAbstractItemView {
    background: white;
    color: #513b5c;
    border: 1px solid #d8c7e0;
    border-radius: 10px;
    padding: 6px;
    outline: none;
    selection-background-color: #ead7e9;
    selection-color: #701968;
}
QComboBox QAbstractItemView::item { min-height: 34px; padding: 4px 12px; border-radius: 6px; }
QComboBox QAbstractItemView::item:hover { background: #f5edf7; }
QComboBox QAbstractItemView::item:selected { background: #ead7e9; color: #701968; }
QGroupBox {
    background: white;
    border: 1px solid #e6dfeb;
    border-radius: 12px;
    margin-top: 22px;
    padding: 24px 18px 18px 18px;
    font-weight: bold;
}
QGroupBox::title {
    subcontrol-origin: margin;
    subcontrol-position: top left;
    left: 18px;
    padding: 0px 8px;
    color: #7e1975;
}
QCheckBox { spacing: 10px; padding: 7px; }
QCheckBox::indicator {
    width: 19px;
    height: 19px;
    border: 1px solid #cdbed4;
    border-radius: 5px;
    background: white;
}
/* The checked box keeps the unchecked box's outer size (19 + 2 x 1 = 13 + 2 x 4), so ticked and
   unticked rows line up. Item views (the import list's tick column) draw the same box. */
QCheckBox::indicator:checked { width: 13px; height: 13px; background: #7e1975; border: 4px solid #e6cde3; }
QAbstractItemView::indicator {
    width: 19px;
    height: 19px;
    border: 1px solid #cdbed4;
    border-radius: 5px;
    background: white;
}
QAbstractItemView::indicator:checked { width: 13px; height: 13px; background: #7e1975; border: 4px solid #e6cde3; }
QCheckBox::indicator:disabled, QAbstractItemView::indicator:disabled { background: #f1eef3; border-color: #e0d8e5; }
QTabWidget::pane { background: white; border: 1px solid #e9e2ed; border-radius: 14px; }
QTabBar::tab { background: #eee8f2; padding: 9px 18px; margin: 3px; border-radius: 7px; }
QTabBar::tab:selected { background: #7e1975; color: white; }
QTableWidget {
    background: white;
    alternate-background-color: #fcfafd;
    border: 1px solid #eee8f1;
    border-radius: 10px;
    selection-background-color: #f1dfef;
    selection-color: #65165f;
}
QTableWidget::item { padding: 10px; border-bottom: 1px solid #f1edf4; }
QTableWidget::item:selected { background: #f1dfef; color: #65165f; }
QHeaderView::section {
    background: #f7f3f9;
    color: #84738e;
    border: none;
    border-bottom: 1px solid #e9e1ee;
    padding: 13px 10px;
    font-weight: bold;
}
QTextEdit, QPlainTextEdit {
    background: #fcfafd;
    border: 1px solid #e6deeb;
    border-radius: 10px;
    padding: 12px;
    selection-background-color: #7e1975;
}
QScrollBar:vertical { background: transparent; width: 8px; margin: 3px; }
QScrollBar::handle:vertical { background: #d1c4d8; border-radius: 3px; min-height: 28px; }
QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0px; }
QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }
QMenu { background: white; border: 1px solid #e6deeb; padding: 6px; }
QMenu::item { padding: 9px 24px; border-radius: 5px; }
QMenu::item:selected { background: #f1dfef; color: #7e1975; }
QToolTip { background: #25172d; color: white; border: none; padding: 8px; }
)css";

// An icon drawn on a 24 x 24 grid, scaled to the rectangle it is given.
void draw_icon(QPainter &p, const QRectF &target, const QString &name, const QColor &colour)
{
    // The transform maps the 24-unit grid onto the target, and the pen scales with it: in an
    // 18-pixel square the factor is 0.75 and the 1.6 stroke becomes 1.2 pixels wide. Saving and
    // restoring keeps the transform, pen and brush from leaking into what the caller paints next.
    p.save();
    p.translate(target.topLeft());
    p.scale(target.width() / 24.0, target.height() / 24.0);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);

    if (name == QLatin1String("0")) {
        p.drawRoundedRect(QRectF(5, 3, 14, 18), 3, 3);
        p.drawRoundedRect(QRectF(8, 6, 8, 6), 1, 1);
        p.drawPoint(QPointF(9, 16));
        p.drawPoint(QPointF(12, 16));
        p.drawPoint(QPointF(15, 16));
        p.drawLine(QPointF(10, 19), QPointF(14, 19));
    } else if (name == QLatin1String("1")) {
        p.drawEllipse(QRectF(8, 3, 8, 8));
        // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock, so
        // 2880 is the upper half circle. Its centre lies at y = 21, where the line below closes it
        // from x = 4 to x = 20.
        p.drawArc(QRectF(4, 13, 16, 16), 0, 2880);
        p.drawLine(QPointF(4, 21), QPointF(20, 21));
    } else if (name == QLatin1String("2")) {
        for (int y : {4, 14}) {
            p.drawRoundedRect(QRectF(3, y, 18, 6), 2, 2);
            p.drawPoint(QPointF(7, y + 3));
            p.drawLine(QPointF(12, y + 3), QPointF(17, y + 3));
        }
    } else if (name == QLatin1String("3")) {
        // The first arc starts at 30 degrees and spans 140 (480 / 16 and 2240 / 16), the second
        // starts at 210. They face each other with a gap of 40 degrees on both sides, and the
        // short lines that follow draw an arrow corner near each gap.
        p.drawArc(QRectF(4, 4, 16, 16), 480, 2240);
        p.drawArc(QRectF(4, 4, 16, 16), 3360, 2240);
        p.drawLine(QPointF(4, 5), QPointF(4, 10));
        p.drawLine(QPointF(4, 10), QPointF(9, 10));
        p.drawLine(QPointF(20, 14), QPointF(20, 19));
        p.drawLine(QPointF(15, 14), QPointF(20, 14));
    } else if (name == QLatin1String("5")) {
        // Each pair is a row's y and its knob's x. The line stops 2 units before the knob's centre
        // and resumes 2 units after it, so it does not cross the circle: for {6, 9} it runs from 3
        // to 7 and from 11 to 21, around a circle from 7 to 11.
        const int sliders[3][2] = {{6, 9}, {12, 16}, {18, 7}};
        for (const auto &slider : sliders) {
            const int y = slider[0], knob = slider[1];
            p.drawLine(QPointF(3, y), QPointF(knob - 2, y));
            p.drawLine(QPointF(knob + 2, y), QPointF(21, y));
            p.drawEllipse(QRectF(knob - 2, y - 2, 4, 4));
        }
    } else if (name == QLatin1String("view")) {
        // Two curves between the corners (2, 12) and (22, 12), one bulging up and one down, form
        // the outline, and the circle is centred in it at (12, 12).
        QPainterPath eye(QPointF(2, 12));
        eye.cubicTo(QPointF(7, 4), QPointF(17, 4), QPointF(22, 12));
        eye.cubicTo(QPointF(17, 20), QPointF(7, 20), QPointF(2, 12));
        eye.closeSubpath();
        p.drawPath(eye);
        p.drawEllipse(QRectF(9, 9, 6, 6));
    } else if (name == QLatin1String("delete")) {
        p.drawLine(QPointF(4, 6), QPointF(20, 6));
        p.drawRoundedRect(QRectF(6, 6, 12, 15), 2, 2);
        p.drawRoundedRect(QRectF(9, 3, 6, 3), 1, 1);
        p.drawLine(QPointF(10, 10), QPointF(10, 17));
        p.drawLine(QPointF(14, 10), QPointF(14, 17));
    } else {
        // Any other name ends here and gets a page with three lines of text, so an unknown name
        // still shows an icon. navigation_icon(4) takes this path, since "4" has no branch of its
        // own.
        p.drawRoundedRect(QRectF(5, 3, 14, 18), 2, 2);
        for (int y : {8, 12, 16})
            p.drawLine(QPointF(9, y), QPointF(15, y));
    }
    p.restore();
}

// Drawn at the size asked for, so the icons stay sharp at every scale (125 %, 150 %, ...)
// instead of being resampled from one fixed pixmap.
class DrawnIconEngine : public QIconEngine {
public:
    DrawnIconEngine(const QString &name, const QColor &off, const QColor &on) : name_(name), off_(off), on_(on) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode, QIcon::State state) override
    {
        // The icon stays square and centred in whatever rectangle it gets: in 30 x 20 the side is
        // 20 and the drawing starts 5 pixels in from the left. Stretching it to the full rectangle
        // would distort the shapes.
        const int side = std::min(rect.width(), rect.height());
        const QRectF square(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side,
                            side);
        // Colour depends on the on/off state alone. The mode is ignored, so a disabled button's
        // icon is drawn like an enabled one's.
        draw_icon(*painter, square, name_, state == QIcon::On ? on_ : off_);
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new QPixmap has undefined contents, so it is cleared before drawing; the clear also
        // leaves the button's background visible around the strokes.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return pixmap;
    }

    // QIcon calls this when a shared icon has to be detached, and the caller owns the returned
    // engine. A field added to the class must be passed on here too, or copies would lose it.
    QIconEngine *clone() const override { return new DrawnIconEngine(name_, off_, on_); }

private:
    QString name_;
    QColor off_, on_;
};

} // namespace

const QStringList &required_font_files()
{
    // The order matters for the first entry: configure_persian_ui takes the application's font
    // family from it. The other entries just have to be present and loadable.
    static const QStringList files = {
        QStringLiteral("IRANSansWeb.ttf"),       QStringLiteral("IRANSansWeb_UltraLight.ttf"),
        QStringLiteral("IRANSansWeb_Light.ttf"), QStringLiteral("IRANSansWeb_Medium.ttf"),
        QStringLiteral("IRANSansWeb_Bold.ttf"),  QStringLiteral("IRANSansWeb_Black.ttf"),
    };
    return files;
}

void configure_persian_ui(QApplication &app, const QString &fonts_dir)
{
    // The PersianUiDefaults filter is created as the last step below, so finding it means that the
    // whole set-up succeeded. A call that threw earlier leaves no filter behind, and the next call
    // runs the steps again.
    if (app.findChild<PersianUiDefaults *>(QString(), Qt::FindDirectChildrenOnly))
        return;

    // A set-up that failed half-way already installed the translator; do not add another.
    if (!app.findChild<PersianButtonTranslator *>(QString(), Qt::FindDirectChildrenOnly))
        app.installTranslator(new PersianButtonTranslator(&app));

    QMap<QString, QString> families; // file name -> first family it yields
    const QDir dir(fonts_dir);
    // Every .ttf in the folder is loaded, not just the required ones, so a damaged extra font
    // stops the set-up as well. A folder that does not exist gives an empty list and ends in the
    // missing-files error below.
    const QStringList files = dir.entryList({QStringLiteral("*.ttf")}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        const int id = QFontDatabase::addApplicationFont(dir.filePath(file));
        // addApplicationFont returns -1 when it cannot load the file. That case and a font without
        // any family are both turned into an empty list, so one check covers them.
        const QStringList found = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        if (found.isEmpty())
            throw OperationalError(QStringLiteral("فونت %1 قابل بارگذاری نیست").arg(file));
        families.insert(file, found.first());
    }

    // All missing names are collected before throwing, so the operator sees the complete list at
    // once. The throw comes before the font, direction and style sheet are touched, which leaves
    // the application's look unchanged.
    QStringList missing;
    for (const QString &file : required_font_files())
        if (!families.contains(file))
            missing << file;
    if (!missing.isEmpty())
        throw OperationalError(QStringLiteral("فایلهای فونت در پوشه Fonts موجود نیستند: ")
                               + missing.join(QStringLiteral(", ")));

    const QString family = families.value(required_font_files().first());
    app.setFont(QFont(family, 10));
    app.setLayoutDirection(Qt::RightToLeft);
    // The template used by style_sheet sets font sizes and weights but no family, so the family is
    // given here for all widgets. It is quoted because a family name may contain spaces.
    app.setStyleSheet(QStringLiteral("QWidget { font-family: %1; }").arg(css_string(family)));
    // Installed on the application, the filter sees the events of objects in the GUI thread before
    // they do, which is how widgets created later get their defaults without any call of their
    // own. The application owns it.
    app.installEventFilter(new PersianUiDefaults(&app));
}

QString style_sheet(const QString &images_folder)
{
    // A relative folder is resolved against the working directory at this moment, so the finished
    // sheet holds absolute paths and does not depend on a later change of directory.
    const QDir folder(QDir::cleanPath(QDir::current().absoluteFilePath(images_folder)));
    QString sheet = QString::fromUtf8(style_template);
    for (const char *name : sheet_images) {
        const QString file = QString::fromLatin1(name);
        // url() paths are written with forward slashes, as a backslash starts an escape in a style
        // sheet.
        const QString path = QDir::fromNativeSeparators(folder.absoluteFilePath(file));
        // replace() substitutes every occurrence, so one image may serve several rules. The
        // surrounding @ signs are part of the search text: they go away with the name, and they
        // keep "spin-up.svg" from matching anywhere outside a placeholder.
        sheet.replace(QLatin1Char('@') + file + QLatin1Char('@'), css_string(path));
    }
    return sheet;
}

QString STYLE()
{
    // The sheet is built anew on each call, so a caller that needs it repeatedly does better to
    // keep the result.
    return style_sheet(resource_path(QStringLiteral(".")));
}

QLabel *label(const QString &text, const QString &role, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    // Without this Qt guesses the format, and a text that looks like markup would be rendered as
    // such.
    result->setTextFormat(Qt::PlainText);
    // The role becomes the object name that the sheet's rules select, such as "muted" or
    // "caption". With an empty role the label stays unnamed and gets the general QLabel rules.
    if (!role.isEmpty())
        result->setObjectName(role);
    return result;
}

Metric metric(const QString &title, const QString &caption, QWidget *parent)
{
    // The result holds the card to place on a page and the value label to update later. The title
    // and caption are not returned, so they stay as given here.
    Metric result;
    result.card = new QFrame(parent);
    result.card->setObjectName(QStringLiteral("metricCard"));
    // The title over its caption, the value beside them: two lines of height, so that the page
    // under the cards fits a short screen.
    auto *layout = new QGridLayout(result.card);
    layout->setContentsMargins(20, 10, 20, 10);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(2);
    // These labels are created without a parent; adding them to the card's layout makes the card
    // their parent, so they are deleted with it.
    layout->addWidget(label(title, QStringLiteral("muted")), 0, 0);
    layout->addWidget(label(caption, QStringLiteral("caption")), 1, 0);
    result.value = label(QStringLiteral("—"), QStringLiteral("metricValue"));
    result.value->setAlignment(Qt::AlignLeft | Qt::AlignAbsolute | Qt::AlignVCenter);
    // Row 0, column 1, spanning two rows and one column: the value stands beside both the title
    // and the caption.
    layout->addWidget(result.value, 0, 1, 2, 1);
    // Spare width goes to the text column, so the value takes no more room than it needs.
    layout->setColumnStretch(0, 1);
    return result;
}

// Prepares a table's look and selection, and may be called more than once: the delegate is
// replaced just when it is not yet a PersianItemDelegate. Qt does not take ownership in
// setItemDelegate, hence the table as the delegate's parent.
void polish_table(QTableView *table)
{
    // From the start, so that widgets placed in cells before the table is first shown get the
    // whole cell too.
    if (!qobject_cast<PersianItemDelegate *>(table->itemDelegate()))
        table->setItemDelegate(new PersianItemDelegate(table));
    table->setShowGrid(false);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->hide();
    // Rows of 44 fit a line of text with the item padding, so the pages show enough of them.
    table->verticalHeader()->setDefaultSectionSize(44);
    QHeaderView *header = table->horizontalHeader();
    // Columns share the width equally until that would make them narrower than 100 pixels; then
    // the table scrolls sideways. Eight columns, for example, need 800 pixels. RowsVisible
    // reserves height for that scroll bar.
    header->setMinimumSectionSize(100);
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setStretchLastSection(false);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setFocusPolicy(Qt::StrongFocus);
}

namespace {

// Keeps a table's minimum height large enough for a given number of rows, and recomputes it
// whenever the style or font may have changed the sizes it is made of. It is a child of the table
// it points to, so the plain pointer does not outlive the table.
class RowsVisible : public QObject {
public:
    RowsVisible(QTableView *table, int rows) : QObject(table), table_(table), rows_(rows) {}

    void update()
    {
        // The frame counts twice, for top and bottom. With a frame of 1 and 5 rows of 44 the sum
        // starts at 2 + 220 = 222, before the header and scroll bar. Rows made taller than the
        // default size are not taken into account.
        int height = 2 * table_->frameWidth() + rows_ * table_->verticalHeader()->defaultSectionSize();
        // isHidden() tells whether the header was hidden explicitly. isVisible() would also be
        // false before the window is shown, and the header's height would then be left out of the
        // first calculation.
        if (!table_->horizontalHeader()->isHidden())
            height += table_->horizontalHeader()->sizeHint().height();
        // A narrow window adds a horizontal scroll bar, which must not hide the last row.
        if (table_->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff)
            height += table_->horizontalScrollBar()->sizeHint().height();
        // This sets a minimum, not a fixed height, so a layout may still give the table more room.
        table_->setMinimumHeight(height);
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        // These are the moments when the frame width, the header height or the scroll bar height
        // can change: the style sheet is applied, the font changes, or the widget is shown.
        // Returning false lets the event go on to the widget.
        switch (event->type()) {
        case QEvent::Polish:
        case QEvent::StyleChange:
        case QEvent::FontChange:
        case QEvent::Show:
            update();
            break;
        default:
            break;
        }
        return false;
    }

private:
    QTableView *table_;
    int rows_;
};

} // namespace

void keep_rows_visible(QTableView *table, int rows)
{
    auto *keeper = new RowsVisible(table, rows);
    table->installEventFilter(keeper);
    // The header's height follows its own style (the sheet's section padding).
    table->horizontalHeader()->installEventFilter(keeper);
    // The first calculation runs right away, so a layout made before the table is shown already
    // has a usable height. The filtered events correct it once the style sheet's padding is in
    // effect.
    keeper->update();
}

CurrentPageStack::CurrentPageStack(QWidget *parent) : QStackedWidget(parent)
{
    // QStackedWidget sizes itself for its largest page; the overrides below use the current one.
    // The surrounding layout caches those hints, so it has to be told to ask again whenever the
    // page changes.
    connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
}

QSize CurrentPageStack::sizeHint() const
{
    QWidget *page = currentWidget();
    // The preferred size is raised to the page's minimum hint in each direction: 300 x 200 with a
    // minimum of 350 x 150 gives 350 x 200. An empty stack has no current page and uses the base
    // class.
    return page ? page->sizeHint().expandedTo(page->minimumSizeHint()) : QStackedWidget::sizeHint();
}

QSize CurrentPageStack::minimumSizeHint() const
{
    QWidget *page = currentWidget();
    // minimumSizeHint() does not include a minimum that was set on the page itself with
    // setMinimumSize or setMinimumHeight, so the two are combined; otherwise such a page could be
    // squeezed below its own limit.
    return page ? page->minimumSizeHint().expandedTo(page->minimumSize()) : QStackedWidget::minimumSizeHint();
}

CurrentPageTabWidget::CurrentPageTabWidget(QWidget *parent) : QTabWidget(parent)
{
    // The same refresh as in CurrentPageStack, needed because the hints of this class also follow
    // the current page.
    connect(this, &QTabWidget::currentChanged, this, [this] { updateGeometry(); });
}

namespace {

// What a tab widget adds around its pages (its frame; the tab bar only while shown), taken from
// the laid-out geometry once there is one.
QSize around_pages(const QTabWidget *tabs, const QStackedWidget *stack)
{
    if (stack->width() > 0 && stack->height() > 0 && tabs->width() >= stack->width())
        return QSize(tabs->width() - stack->width(), tabs->height() - stack->height());
    const int frame = 2 * tabs->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, tabs);
    // isVisibleTo() tells whether the bar would show if the tab widget did, so the answer is right
    // before the window is open. A tab bar that is hidden adds no height.
    const int bar = tabs->tabBar()->isVisibleTo(tabs) ? tabs->tabBar()->sizeHint().height() : 0;
    return QSize(frame, frame + bar);
}

} // namespace

QSize CurrentPageTabWidget::sizeHint() const
{
    // QTabWidget keeps its pages in an internal QStackedWidget, which is a direct child. Limiting
    // the search to direct children avoids picking up a stack that sits somewhere inside a page.
    const auto *stack = findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly);
    QWidget *page = currentWidget();
    if (!stack || !page)
        return QTabWidget::sizeHint();
    // The page's own size plus the frame and tab bar. For a page of 400 x 300 and surroundings of
    // 4 x 40 the hint is 404 x 340. Without an internal stack or a current page the base class
    // answers.
    return page->sizeHint().expandedTo(page->minimumSizeHint()) + around_pages(this, stack);
}

QSize CurrentPageTabWidget::minimumSizeHint() const
{
    const auto *stack = findChild<QStackedWidget *>(QString(), Qt::FindDirectChildrenOnly);
    QWidget *page = currentWidget();
    if (!stack || !page)
        return QTabWidget::minimumSizeHint();
    // As in CurrentPageStack, a minimum set explicitly on the page counts too; the surroundings
    // are added afterwards, because that minimum covers the page alone.
    return page->minimumSizeHint().expandedTo(page->minimumSize()) + around_pages(this, stack);
}

QIcon navigation_icon(int index)
{
    // The number is turned into the name that draw_icon compares with, so index 2 draws the icon
    // called "2".
    return navigation_icon(QString::number(index));
}

QIcon navigation_icon(const QString &name)
{
    const bool red = name == QLatin1String("delete");
    // QIcon takes ownership of the engine. The delete icon is red in both states, while the others
    // change from a muted violet to the accent colour when the button is checked.
    return QIcon(new DrawnIconEngine(name, QColor(red ? "#b43c58" : "#8b7495"), QColor(red ? "#b43c58" : "#7e1975")));
}

NavigationButton::NavigationButton(QWidget *parent) : QPushButton(parent)
{
    // Without this isChecked() would stay false, so neither the sheet's :checked rule nor the
    // icon's on colour would appear. Each constructor calls a different base constructor and
    // therefore repeats it.
    setCheckable(true);
}

NavigationButton::NavigationButton(const QString &text, QWidget *parent) : QPushButton(text, parent)
{
    setCheckable(true);
}

NavigationButton::NavigationButton(const QIcon &icon, const QString &text, QWidget *parent)
    : QPushButton(icon, text, parent)
{
    setCheckable(true);
}

QRect NavigationButton::icon_rect() const
{
    const QSize size = iconSize();
    // The icon sits 16 pixels from the right edge and is centred vertically. In a button of 200 x
    // 46 with a 20 x 20 icon, the rectangle starts at (164, 13).
    return QRect(width() - 16 - size.width(), (height() - size.height()) / 2, size.width(), size.height());
}

QRect NavigationButton::text_rect() const
{
    // The text starts 12 pixels from the left and ends 10 pixels before the icon: with the icon at
    // 164 the width is 142 and the text ends at 154. In a very narrow button the width would turn
    // negative, so it is held at 0.
    return QRect(12, 0, std::max(0, icon_rect().left() - 22), height());
}

void NavigationButton::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // Just the bevel comes from the style, which draws the sheet's background and border. Drawing
    // the full control would add the style's own icon and text beneath the ones placed here by
    // icon_rect and text_rect.
    painter.drawControl(QStyle::CE_PushButtonBevel, option);

    icon().paint(&painter, icon_rect(), Qt::AlignCenter, QIcon::Normal, isChecked() ? QIcon::On : QIcon::Off);

    painter.setFont(font());
    // The text is painted by hand, so the sheet's colours for #nav do not reach it. These two
    // values repeat them for the checked or hovered state and the normal one, and have to be
    // changed together with the sheet.
    painter.setPen(QColor(isChecked() || underMouse() ? "#7e1975" : "#796482"));
    painter.drawText(text_rect(), int(right_alignment()), text());
}

void PersianItemDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // The base class goes first because it fills the option from the model. Setting the alignment
    // afterwards overrides the model's own, so an alignment stored on a single item has no effect
    // with this delegate.
    QStyledItemDelegate::initStyleOption(option, index);
    option->displayAlignment = right_alignment();
}

void PersianItemDelegate::updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                                               const QModelIndex &) const
{
    // The editor covers the entire cell instead of just the area the style would give the text, so
    // the old value does not show around it.
    if (editor)
        editor->setGeometry(option.rect);
}

bool PersianUiDefaults::eventFilter(QObject *watched, QEvent *event)
{
    // Qt sends Polish to a widget once, before it is first shown and after its construction. The
    // defaults below therefore replace what the page's code set before that moment, while later
    // changes stay in force. The widget type check is what makes the static_cast valid.
    if (event->type() != QEvent::Polish || !watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    widget->setLayoutDirection(Qt::RightToLeft);

    if (auto *text_label = qobject_cast<QLabel *>(widget)) {
        // Labels show names, addresses and messages that come from terminals and the
        // server: as text, never as markup.
        text_label->setTextFormat(Qt::PlainText);
        // A label that shows an image keeps its own alignment. The test sees the pixmap present at
        // this moment, so an image set after polishing belongs to a label already aligned as text.
        if (text_label->pixmap(Qt::ReturnByValue).isNull())
            text_label->setAlignment(right_alignment());
    } else if (auto *line = qobject_cast<QLineEdit *>(widget)) {
        line->setAlignment(right_alignment());
    } else if (auto *spin = qobject_cast<QAbstractSpinBox *>(widget)) {
        spin->setAlignment(right_alignment());
    } else if (qobject_cast<QTextEdit *>(widget) || qobject_cast<QPlainTextEdit *>(widget)) {
        // The two editors have no common base class that offers document(), so the document is
        // fetched through whichever type matched. If the first cast gives null, the condition
        // above has already proved that the widget is a QPlainTextEdit.
        auto *text_edit = qobject_cast<QTextEdit *>(widget);
        QTextDocument *document = text_edit ? text_edit->document() : static_cast<QPlainTextEdit *>(widget)->document();
        // The document's existing option is copied and changed, not built anew, so its wrap mode
        // and tab settings survive. Set as the document's default, it holds for text that is
        // inserted later too.
        QTextOption option = document->defaultTextOption();
        option.setTextDirection(Qt::RightToLeft);
        option.setAlignment(Qt::AlignRight | Qt::AlignAbsolute);
        document->setDefaultTextOption(option);
    } else if (auto *table = qobject_cast<QTableWidget *>(widget)) {
        // polish_table may have installed the delegate already, and then it is kept. A QTableView
        // that is not a QTableWidget does not reach this branch and gets its delegate from
        // polish_table.
        if (!qobject_cast<PersianItemDelegate *>(table->itemDelegate()))
            table->setItemDelegate(new PersianItemDelegate(table));
        table->horizontalHeader()->setDefaultAlignment(right_alignment());
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        // A styled delegate also makes the sheet's ::item rules for the popup, such as the
        // 34-pixel row height, take effect.
        combo->setItemDelegate(new PersianItemDelegate(combo));
        // Longer lists scroll after nine rows. For combo boxes that are not editable, Qt respects
        // this limit when the popup is a plain list, which the sheet's "combobox-popup: 0" asks
        // for.
        combo->setMaxVisibleItems(9);
        if (!combo->isEditable())
            combo->setCursor(Qt::PointingHandCursor);
    } else if (auto *button = qobject_cast<QPushButton *>(widget)) {
        button->setCursor(Qt::PointingHandCursor);
    }

    // This is separate from the chain above because a form layout can belong to any kind of
    // widget. The layout has to be set before the widget is polished; a widget without a layout
    // gives null and is skipped.
    if (auto *form = qobject_cast<QFormLayout *>(widget->layout())) {
        form->setLabelAlignment(right_alignment());
        form->setFormAlignment(Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignTop);
    }
    // The event is watched, not consumed: the widget still has to receive its own Polish event.
    return false;
}

QString PersianButtonTranslator::translate(const char *, const char *source_text, const char *, int) const
{
    if (!source_text)
        return QString();
    // The mnemonic marker, outer spaces and case are removed first, so "&OK", "OK" and "ok" all
    // match one key. The context is ignored, which means that the same word is translated wherever
    // it is looked up.
    const QString key = QString::fromUtf8(source_text).remove(QLatin1Char('&')).trimmed().toLower();
    if (key == QLatin1String("ok"))
        return QStringLiteral("تائید");
    if (key == QLatin1String("cancel"))
        return QStringLiteral("انصراف");
    // Qt's own questions (a file dialog's "replace it?") answer with the program's words, not
    // the "نه" of Qt's translation.
    if (key == QLatin1String("yes"))
        return QStringLiteral("بله");
    if (key == QLatin1String("no"))
        return QStringLiteral("خیر");
    // A null string tells Qt that this translator has no answer, and it goes on to the next one,
    // for example the translator that install_qt_translation places below this one. With none
    // left, the source text is shown.
    return QString();
}

QString PersianSpinBox::textFromValue(int value) const
{
    // Together with valueFromText this forms a round trip: the number is written with Persian
    // digits here and turned back into ASCII digits there before it is parsed.
    return persian_digits(QString::number(value));
}

int PersianSpinBox::valueFromText(const QString &text) const
{
    // toInt gives 0 for text that is not a number, such as an empty field.
    return ascii_digits(text).trimmed().toInt();
}

QValidator::State PersianSpinBox::validate(QString &input, int &pos) const
{
    Q_UNUSED(pos)
    const QString digits = ascii_digits(input).trimmed();
    // An empty field and, where negative values are allowed, a lone minus sign count as
    // unfinished. If they were refused, the operator could not clear the field to type a new
    // number.
    if (digits.isEmpty() || (digits == QLatin1String("-") && minimum() < 0))
        return QValidator::Intermediate;
    bool ok = false;
    const int value = digits.toInt(&ok);
    // Letters end here, and so do numbers too large for an int, such as 3000000000. The input is
    // then left as it was typed, because the digits are rewritten after this check.
    if (!ok)
        return QValidator::Invalid;
    // Shown as the operator will see it once the field is left.
    input = persian_digits(input);
    // For a range of 10 to 60, 15 is accepted, 5 is unfinished and 61 is refused. The test below
    // goes by size alone, so 7 counts as unfinished too, although no number in that range starts
    // with it.
    if (value >= minimum() && value <= maximum())
        return QValidator::Acceptable;
    // A prefix of an allowed number (typing "1" on the way to "15" of 10..60) is still going.
    return value >= 0 && value < minimum() ? QValidator::Intermediate : QValidator::Invalid;
}

void mark_field(QWidget *field, bool invalid)
{
    // An unset property reads as false, so clearing a field that was never marked does nothing.
    // Returning when nothing changes also spares the restyling, which makes it cheap to call on
    // every edit.
    if (!field || field->property("invalid").toBool() == invalid)
        return;
    field->setProperty("invalid", invalid);
    // Qt does not look at property selectors again when a property changes. Taking the style off
    // and putting it back makes the sheet's [invalid="true"] rules apply or stop applying; the
    // sheet has such rules for QLineEdit and QSpinBox.
    field->style()->unpolish(field);
    field->style()->polish(field);
}

int IdentifierSpinBox::valueFromText(const QString &text) const
{
    // The same parsing as in PersianSpinBox, so Persian and ASCII digits give the same number.
    return ascii_digits(text).trimmed().toInt();
}

QValidator::State IdentifierSpinBox::validate(QString &input, int &pos) const
{
    // Unlike PersianSpinBox, the field's text is converted to ASCII digits, and this happens
    // before any check, so unfinished input is rewritten as well.
    Q_UNUSED(pos)
    input = ascii_digits(input);
    const QString digits = input.trimmed();
    if (digits.isEmpty() || (digits == QLatin1String("-") && minimum() < 0))
        return QValidator::Intermediate;
    // The flag tells a real 0 from a failed conversion, since toInt returns 0 in both cases.
    bool ok = false;
    const int value = digits.toInt(&ok);
    if (!ok)
        return QValidator::Invalid;
    // The range is judged as in PersianSpinBox: with a minimum of 1000, typing 25 counts as
    // unfinished, while a number above the maximum is refused at once.
    if (value >= minimum() && value <= maximum())
        return QValidator::Acceptable;
    return value >= 0 && value < minimum() ? QValidator::Intermediate : QValidator::Invalid;
}

} // namespace movra
