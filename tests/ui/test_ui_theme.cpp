// The Persian theme against real widgets on the offscreen platform, with the font files
// and images copied beside this test binary as they ship beside the program.
#include "tests/support/test_main.h"
#include "ui/ui_theme.h"

#include "core/config_store.h"
#include "core/errors.h"
#include "core/persian_digits.h"
#include "core/plain_text.h"
#include "ui/message_boxes.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QStyleOptionButton>
#include <QStyleOptionSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QtTest>

using namespace movra;

namespace {

// Makes the protected initStyleOption() public, so a test can call it directly and read the
// resulting option without painting a view.
struct ExposedDelegate : PersianItemDelegate {
    using PersianItemDelegate::initStyleOption;
    using PersianItemDelegate::PersianItemDelegate;
};

// Sums the differences of the three channels, from 0 for equal colours to 765 for black against
// white; alpha is not counted. For #7e1975 and #8b7495 that is 13 + 91 + 32 = 136, far above the
// tolerances of 6 to 40 used below.
int colour_distance(QRgb a, QColor b)
{
    return qAbs(qRed(a) - b.red()) + qAbs(qGreen(a) - b.green()) + qAbs(qBlue(a) - b.blue());
}

// Pixels inside rect whose colour is (nearly) the given one, ignoring faint antialiasing.
int pixels_of(const QImage &image, const QRect &rect, const QColor &colour, int tolerance = 12)
{
    int count = 0;
    // Clipping lets callers pass a rectangle that reaches past the image. If nothing overlaps, the
    // area is empty, the loops do not run and the count is 0.
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) > 230 && colour_distance(pixel, colour) <= tolerance)
                ++count;
        }
    return count;
}

// The darkest opaque pixel of rect: the ink of a stroke or glyph on a light background.
QColor ink_of(const QImage &image, const QRect &rect)
{
    // White is the starting point, so an area where nothing is darker gives white back. A test for
    // blank space can therefore check that the result is light.
    QColor best(Qt::white);
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel(image.pixel(x, y));
            if (pixel.alpha() > 230 && pixel.lightness() < best.lightness())
                best = pixel;
        }
    return best;
}

// Decides which of two candidate colours a stroke belongs to. Thin antialiased text may never
// reach its full colour, so the comparison is relative and needs no tolerance; a tie counts as not
// nearer.
bool nearer(const QColor &ink, const QColor &expected, const QColor &other)
{
    return colour_distance(ink.rgb(), expected) < colour_distance(ink.rgb(), other);
}

// Renders the widget as its style paints it, in one fixed pixel format for the helpers above.
// Callers index the image with widget coordinates, which match image pixels at a device pixel
// ratio of 1.
QImage grab(QWidget &widget)
{
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Qt's message handler is a plain function pointer and cannot capture a local, so the list lives
// at file level. Each test that installs the handler clears the list first, or it would report
// warnings of an earlier test.
QStringList sheet_warnings;
// Keeps messages that look like style sheet complaints and passes nothing on. Other output is
// silent while it is installed, which is one more reason to put the previous handler back soon.
void collect_sheet_warnings(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.contains("parse") || message.contains("stylesheet", Qt::CaseInsensitive))
        sheet_warnings << message;
}

QString fonts_folder()
{
    return resource_path(QStringLiteral("Fonts"));
}

} // namespace

// The order of the slots is part of the test. font_failures needs an application that has not been
// themed yet, configure_sets_up_application then themes it, and slots after that, such as
// standard_buttons_in_persian, use the translator and defaults it left on qApp without configuring
// anything themselves.
class TestUiTheme : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    // Before configure_persian_ui has succeeded: the two failures.
    void font_failures_data();
    void font_failures();
    void configure_sets_up_application();
    // Qt Test pairs a slot with the one of the same name ending in _data: the latter fills a
    // table, and the former runs once per row, reading its columns with QFETCH.
    void translator_table_data();
    void translator_table();
    void standard_buttons_in_persian();
    void later_dialog_is_right_aligned();
    void item_delegate_right_aligns();
    void style_sheet_names_images_absolutely();
    void style_sheet_rules_take_effect();
    void spin_box_step_buttons_data();
    void spin_box_step_buttons();
    void navigation_icon_pixels_data();
    void navigation_icon_pixels();
    void navigation_button_layout_and_colours();
    void metric_card_and_table_look();
    void message_boxes_show_plain_right_to_left_text_data();
    void message_boxes_show_plain_right_to_left_text();
    void labels_show_markup_as_text();
    void rtl_lines_marks_lines_that_start_left_to_right_data();
    void rtl_lines_marks_lines_that_start_left_to_right();
    void theme_finishes_plain_text_and_tick_boxes();
    void isolate_paths_data();
    void isolate_paths();
    void one_line_excerpt_data();
    void one_line_excerpt();
    void one_line_excerpt_of_a_huge_text();
    void shown_text_data();
    void shown_text();
    void isolate_ltr_runs_data();
    void isolate_ltr_runs();
    void persian_spin_box_data();
    void persian_spin_box();
    void identifier_spin_box_data();
    void identifier_spin_box();

private:
    // Lives as long as the test object and is deleted with it, so the APPDATA folder set in
    // initTestCase exists during all tests.
    QTemporaryDir data_dir;
};

void TestUiTheme::initTestCase()
{
    QVERIFY(data_dir.isValid());
    qputenv("APPDATA", QFile::encodeName(data_dir.path()));
    // A failure in initTestCase keeps the other slots from running, so a missing font copy shows
    // up as this one message and not as a row of odd failures.
    QVERIFY2(QFile::exists(QDir(fonts_folder()).filePath("IRANSansWeb.ttf")), "fonts not copied beside the test");
}

void TestUiTheme::font_failures_data()
{
    QTest::addColumn<QStringList>("present"); // required files copied into the folder
    QTest::addColumn<QStringList>("extra");   // other files: name -> garbage content
    // Separates a folder that does not exist from one that exists but is empty; both have to give
    // the same message.
    QTest::addColumn<bool>("make_folder");
    QTest::addColumn<QString>("message");

    // Built from the program's own list, so the expected messages follow when a required file is
    // added or reordered. The "two missing" row spells its names out, because there the order
    // itself is under test.
    const QStringList all = required_font_files();
    const QString missing = QStringLiteral("فایلهای فونت در پوشه Fonts موجود نیستند: ");
    QTest::newRow("no folder") << QStringList() << QStringList() << false << missing + all.join(QStringLiteral(", "));
    QTest::newRow("empty folder") << QStringList() << QStringList() << true << missing + all.join(QStringLiteral(", "));
    // Listed in the required order, not the folder's (Black sorts before UltraLight).
    QTest::newRow("two missing") << QStringList{"IRANSansWeb.ttf", "IRANSansWeb_Light.ttf", "IRANSansWeb_Medium.ttf",
                                                "IRANSansWeb_Bold.ttf"}
                                 << QStringList() << true
                                 << missing + "IRANSansWeb_UltraLight.ttf, IRANSansWeb_Black.ttf";
    // A digit variant of the regular font is a loadable file but not one of the required names, so
    // the full list is still reported as missing.
    QTest::newRow("only _FaNum variants is still missing")
        << QStringList{"IRANSansWeb_FaNum.ttf"} << QStringList() << true << missing + all.join(QStringLiteral(", "));
    // Having all required files is not enough: an additional font in the folder that cannot be
    // loaded also stops the setup, and the message names that file.
    QTest::newRow("corrupt extra file") << all << QStringList{"Broken.ttf"} << true
                                        << QStringLiteral("فونت Broken.ttf قابل بارگذاری نیست");
    // The other required files are absent here too, yet the message is about the broken one. A
    // file that fails to load is thus reported ahead of missing ones.
    QTest::newRow("corrupt required file") << QStringList() << QStringList{"IRANSansWeb_Bold.ttf"} << true
                                           << QStringLiteral("فونت IRANSansWeb_Bold.ttf قابل بارگذاری نیست");
}

void TestUiTheme::font_failures()
{
    QFETCH(QStringList, present);
    QFETCH(QStringList, extra);
    QFETCH(bool, make_folder);
    QFETCH(QString, message);

    // A fresh folder for each row, so fonts copied for one case cannot satisfy the next.
    QTemporaryDir scratch;
    const QString folder = scratch.filePath("Fonts");
    if (make_folder)
        QVERIFY(QDir().mkpath(folder));
    for (const QString &file : present)
        QVERIFY(QFile::copy(QDir(fonts_folder()).filePath(file), QDir(folder).filePath(file)));
    for (const QString &file : extra) {
        // The file object goes out of scope at the end of each pass, which closes it and writes
        // its bytes out before configure_persian_ui reads the folder.
        QFile broken(QDir(folder).filePath(file));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a font at all");
    }

    try {
        configure_persian_ui(*qApp, folder);
        // QFAIL returns from the slot, so the checks after the catch run only when the expected
        // exception was thrown.
        QFAIL("configure_persian_ui accepted an unusable font folder");
    } catch (const OperationalError &e) {
        QCOMPARE(e.message(), message);
    }
    // A failed call must leave the application as it was: no defaults object and the direction
    // still left to right. The next row, and the first successful call later on, start from that
    // state.
    QVERIFY(!qApp->findChild<PersianUiDefaults *>());
    QCOMPARE(qApp->layoutDirection(), Qt::LeftToRight);
}

void TestUiTheme::configure_sets_up_application()
{
    configure_persian_ui(*qApp, fonts_folder());
    // Qt takes the family name from the font data, so it does not have to resemble the IRANSansWeb
    // file names.
    QCOMPARE(qApp->font().family(), QStringLiteral("Vazirmatn"));
    QCOMPARE(qApp->font().pointSize(), 10);
    QCOMPARE(qApp->layoutDirection(), Qt::RightToLeft);
    QVERIFY(qApp->styleSheet().contains("font-family: \"Vazirmatn\""));
    QVERIFY(qApp->styleSheet().startsWith("QWidget"));

    // Failed attempts above and a second call leave exactly one translator and one filter.
    configure_persian_ui(*qApp, fonts_folder());
    // On an application already set up, even an unusable folder must not throw. The same kind of
    // argument failed in font_failures, so what changes the outcome is the earlier success.
    configure_persian_ui(*qApp, QStringLiteral("/nonexistent"));
    // Both objects are found as children of qApp, which also shows that the application owns them.
    QCOMPARE(qApp->findChildren<PersianButtonTranslator *>().size(), 1);
    QCOMPARE(qApp->findChildren<PersianUiDefaults *>().size(), 1);
}

// An empty translation in a row means the translator has no answer for that source, which leaves
// the text to other translators or to the source itself.
void TestUiTheme::translator_table_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("translation");
    QTest::newRow("OK") << "OK" << QStringLiteral("تائید");
    QTest::newRow("mnemonic") << "&OK" << QStringLiteral("تائید");
    QTest::newRow("spaces, lower case") << "  ok " << QStringLiteral("تائید");
    QTest::newRow("Cancel") << "Cancel" << QStringLiteral("انصراف");
    QTest::newRow("mnemonic inside") << "Can&cel" << QStringLiteral("انصراف");
    QTest::newRow("Yes") << "&Yes" << QStringLiteral("بله");
    QTest::newRow("No") << "&No" << QStringLiteral("خیر");
    // Without its '&' and in lower case this reads "no to all". It contains "no" but is not equal
    // to it, so it must stay untranslated: the whole text is matched, not a part.
    QTest::newRow("No to all untouched") << "N&o to All" << QString();
    QTest::newRow("Save untouched") << "Save" << QString();
    QTest::newRow("OK inside longer text") << "OK then" << QString();
}

void TestUiTheme::translator_table()
{
    QFETCH(QString, source);
    QFETCH(QString, translation);
    PersianButtonTranslator translator;
    // A plain QTranslator with no file loaded calls itself empty, and installTranslator() returns
    // false for an empty one. A translator that answers from code must therefore say that it is
    // not empty.
    QVERIFY(!translator.isEmpty());
    QCOMPARE(translator.translate("AnyContext", source.toUtf8().constData()), translation);
    // Installed on the application, any context reaches it.
    const QString expected = translation.isEmpty() ? source : translation;
    // Asked directly, the translator returns an empty string for an unknown text; asked through
    // the application, the caller gets the source back. Hence the two different expectations for
    // the same row.
    QCOMPARE(QCoreApplication::translate("SomeDialog", source.toUtf8().constData()), expected);
}

void TestUiTheme::standard_buttons_in_persian()
{
    QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Ok | QMessageBox::Cancel);
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QStringLiteral("تائید"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QStringLiteral("انصراف"));

    // Yes and No are compared without '&', so a mnemonic would not fail them, while OK and Cancel
    // above have to match to the letter.
    QMessageBox question(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(question.button(QMessageBox::Yes)->text().remove('&'), QStringLiteral("بله"));
    QCOMPARE(question.button(QMessageBox::No)->text().remove('&'), QStringLiteral("خیر"));

    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QCOMPARE(buttons.button(QDialogButtonBox::Ok)->text(), QStringLiteral("تائید"));
}

// Builds one dialog with many kinds of widget and calls no theme function on it. What is checked
// after show() has to come from the defaults that configure_persian_ui left on the application.
void TestUiTheme::later_dialog_is_right_aligned()
{
    QDialog dialog;
    auto *form = new QFormLayout(&dialog);
    auto *text = new QLabel("متن", &dialog);
    text->setAlignment(Qt::AlignLeft); // set before the first polish: replaced
    QPixmap picture(8, 8);
    picture.fill(Qt::red);
    // A label that shows a picture must keep its centring, in contrast to the text label above,
    // whose alignment is replaced.
    auto *image = new QLabel(&dialog);
    image->setPixmap(picture);
    image->setAlignment(Qt::AlignCenter);
    auto *line = new QLineEdit(&dialog);
    auto *spin = new QSpinBox(&dialog);
    auto *text_edit = new QTextEdit(&dialog);
    auto *table = new QTableWidget(1, 1, &dialog);
    auto *combo = new QComboBox(&dialog);
    // An editable combo box is a place to type in, so it is expected to keep the arrow cursor,
    // while the plain one and the button get the pointing hand.
    auto *editable = new QComboBox(&dialog);
    editable->setEditable(true);
    auto *button = new QPushButton("دکمه", &dialog);
    form->addRow("برچسب", line);
    form->addRow(text, spin);
    form->addRow(image);
    form->addRow(text_edit);
    form->addRow(table);
    form->addRow(combo, editable);
    form->addRow(button);

    dialog.show();
    // Polishing happens on the way to the screen, so the properties are read only after the window
    // is exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));

    QCOMPARE(dialog.layoutDirection(), Qt::RightToLeft);
    QCOMPARE(text->alignment(), right_alignment());
    QCOMPARE(image->alignment(), Qt::Alignment(Qt::AlignCenter));
    QCOMPARE(line->alignment(), right_alignment());
    QCOMPARE(spin->alignment(), right_alignment());
    const QTextOption option = text_edit->document()->defaultTextOption();
    QCOMPARE(option.textDirection(), Qt::RightToLeft);
    // AlignAbsolute is needed because Qt mirrors a bare AlignRight to the left edge in
    // right-to-left text.
    QCOMPARE(option.alignment(), Qt::AlignRight | Qt::AlignAbsolute);
    QVERIFY(qobject_cast<PersianItemDelegate *>(table->itemDelegate()));
    QCOMPARE(table->horizontalHeader()->defaultAlignment(), right_alignment());
    QVERIFY(qobject_cast<PersianItemDelegate *>(combo->itemDelegate()));
    QCOMPARE(combo->maxVisibleItems(), 9);
    QCOMPARE(combo->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(editable->cursor().shape(), Qt::ArrowCursor);
    QCOMPARE(button->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(form->labelAlignment(), right_alignment());
    // AlignTop is part of the form's value, so rows stay at the top when the dialog is taller than
    // they need.
    QCOMPARE(form->formAlignment(), Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignTop);
    // The label that the form made for "برچسب" is a later widget too.
    auto *made = qobject_cast<QLabel *>(form->labelForField(line));
    QVERIFY(made);
    QCOMPARE(made->alignment(), right_alignment());

    // An alignment set once the widget is shown stays.
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Hiding and showing sends the widgets through another show. Defaults applied each time, and
    // not just once, would undo the alignment set above.
    dialog.hide();
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(text->alignment(), Qt::AlignLeft | Qt::AlignVCenter);
}

void TestUiTheme::item_delegate_right_aligns()
{
    QTableWidget table(1, 1);
    auto *item = new QTableWidgetItem("English text");
    // The item asks for left and top on purpose: the delegate has to override what the model says
    // about alignment and leave the text alone.
    item->setTextAlignment(Qt::AlignLeft | Qt::AlignTop);
    table.setItem(0, 0, item);
    ExposedDelegate delegate;
    QStyleOptionViewItem option;
    // Fills the option as a view would before painting a cell, so the alignment can be read
    // without showing the table.
    delegate.initStyleOption(&option, table.model()->index(0, 0));
    QCOMPARE(option.displayAlignment, right_alignment());
    QCOMPARE(option.text, QStringLiteral("English text"));
}

void TestUiTheme::style_sheet_names_images_absolutely()
{
    const QStringList images = {"combo-chevron.svg", "spin-up.svg", "spin-down.svg", "spin-up-off.svg",
                                "spin-down-off.svg"};
    // An install folder like "Program Files (x86)" must not break the urls or the sheet.
    QTemporaryDir scratch;
#ifdef Q_OS_WIN
    // Windows allows no quote in a folder name; an apostrophe and a semicolon it does.
    const QString odd_folder = scratch.filePath("Program Files (x86)/Mo'vra; 1");
#else
    // The double quote is also the character that closes url("...") in the sheet, so this folder
    // works only if the quote is escaped there. The parentheses would end a url written without
    // quotes.
    const QString odd_folder = scratch.filePath("Program Files (x86)/Mo\"vra");
#endif
    QVERIFY(QDir().mkpath(odd_folder));
    for (const QString &image : images) {
        QVERIFY2(QFile::exists(resource_path(image)), qPrintable(image + " not copied beside the test"));
        // Real images are copied, not empty files, because the check further down looks for their
        // colour in the painted widgets.
        QVERIFY(QFile::copy(resource_path(image), odd_folder + "/" + image));
    }
    sheet_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect_sheet_warnings);
    QWidget window;
    window.setLayoutDirection(Qt::RightToLeft);
    // A sheet set on the window takes precedence over the application's, so the arrows below are
    // drawn from the odd folder and not from the normal one.
    window.setStyleSheet(style_sheet(odd_folder));
    auto *layout = new QVBoxLayout(&window);
    auto *combo = new QComboBox;
    combo->addItem("یک");
    auto *spin = new QSpinBox;
    layout->addWidget(combo);
    layout->addWidget(spin);
    window.resize(240, 110);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Put back before the verdict on the next line, since a failing QVERIFY2 leaves the slot at
    // once.
    qInstallMessageHandler(previous);
    QVERIFY2(sheet_warnings.isEmpty(), qPrintable(sheet_warnings.join('\n')));
    QImage image = grab(*combo);
    // Looks for the chevron's colour in the strip of 42 pixels at the right edge. The wide
    // tolerance of 40 accepts antialiased pixels, as the arrow is small and has few at full
    // colour.
    QVERIFY(pixels_of(image, QRect(image.width() - 42, 0, 42, image.height()), QColor("#7e1975"), 40) > 0);
    image = grab(*spin);
    // The upper half of the left 30 pixels is where the step-up arrow lies in a right-to-left spin
    // box.
    QVERIFY(pixels_of(image, QRect(0, 0, 30, image.height() / 2), QColor("#7e1975"), 40) > 0);

    const QString sheet = STYLE();
    for (const QString &file : images) {
        // The sheet needs forward slashes on every platform, because a backslash starts an escape
        // in style sheet syntax.
        const QString absolute = QDir::fromNativeSeparators(QFileInfo(resource_path(file)).absoluteFilePath());
        QVERIFY2(sheet.contains("image: url(\"" + absolute + "\")"), qPrintable(file));
    }
    // This holds for the whole sheet, including the absolute paths checked above, so the test also
    // presumes a resource folder without '@' in its path.
    QVERIFY(!sheet.contains('@'));

    // A relative folder is made absolute.
    QVERIFY(style_sheet(".").contains("url(\"" + QDir::currentPath() + "/spin-up.svg\")"));
    // For "." the expected url has no "/./" in it, so the path is cleaned as well as made
    // absolute. These two checks compare text and load no image.
    QVERIFY(style_sheet("res").contains("url(\"" + QDir::currentPath() + "/res/combo-chevron.svg\")"));
}

void TestUiTheme::style_sheet_rules_take_effect()
{
    sheet_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect_sheet_warnings);
    QWidget window;
    window.setStyleSheet(STYLE());
    auto *layout = new QVBoxLayout(&window);
    auto *status = label("وضعیت", "status");
    auto *danger = new QPushButton("حذف");
    // The role properties are set before the window is shown, so the selectors that test them
    // apply at the first polish.
    danger->setProperty("role", "tableAction");
    danger->setProperty("destructive", true);
    auto *plain_action = new QPushButton("ویرایش");
    plain_action->setProperty("role", "tableAction");
    auto *combo = new QComboBox;
    combo->addItems({"یک", "دو"});
    auto *primary = new QPushButton("ذخیره");
    primary->setProperty("role", "primary");
    auto *disabled = new QPushButton("غیرفعال");
    disabled->setProperty("role", "danger");
    disabled->setEnabled(false);
    layout->addWidget(primary);
    layout->addWidget(disabled);
    layout->addWidget(status);
    layout->addWidget(danger);
    layout->addWidget(plain_action);
    layout->addWidget(combo);
    window.resize(320, 260);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    qInstallMessageHandler(previous);
    QVERIFY2(sheet_warnings.isEmpty(), qPrintable(sheet_warnings.join('\n')));

    // Samples the top centre, three pixels down: far enough in to miss a thin border and high
    // enough to miss the text, which leaves the background colour.
    const auto background_of = [](QWidget *widget) {
        const QImage image = grab(*widget);
        return QColor(image.pixel(image.width() / 2, 3)).name();
    };
    QCOMPARE(background_of(primary), QStringLiteral("#7e1975"));
    // A disabled button is grey whatever its role, so the danger colours must not show through.
    QCOMPARE(background_of(disabled), QStringLiteral("#eeeaf0"));
    QCOMPARE(background_of(status), QStringLiteral("#ede6f1"));
    status->setProperty("error", true);
    // Changing a dynamic property does not make Qt evaluate the sheet's selectors again. Without
    // this unpolish and polish the label would keep its normal colours, and code that toggles
    // "error" has to do the same.
    status->style()->unpolish(status);
    status->style()->polish(status);
    QCOMPARE(background_of(status), QStringLiteral("#ffedf0"));
    QVERIFY(pixels_of(grab(*status), status->rect(), QColor("#b43c58"), 30) > 0);

    // A destructive table action looks like a danger button with the table-action padding.
    QCOMPARE(background_of(danger), QStringLiteral("#fff4f6"));
    QCOMPARE(background_of(plain_action), QStringLiteral("#e6d6e9"));
    QCOMPARE(danger->sizeHint().height(), plain_action->sizeHint().height());

    // The chevron file is found through the quoted url and drawn in the drop-down button
    // (Qt mirrors "top left" to the right edge in a right-to-left widget).
    const QImage image = grab(*combo);
    // Twenty pixels from the right edge and six down lies inside the drop-down button but above
    // the chevron, so this reads the button's own background.
    QCOMPARE(QColor(image.pixel(image.width() - 20, 6)).name(), QStringLiteral("#e9dbee"));
    QVERIFY(pixels_of(image, QRect(image.width() - 42, 0, 42, image.height()), QColor("#7e1975"), 40) > 0);
}

void TestUiTheme::spin_box_step_buttons_data()
{
    QTest::addColumn<bool>("date"); // a QDateEdit, else a QSpinBox from 10 to 1440
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("up_ink"); // the arrow colours
    QTest::addColumn<QString>("down_ink");
    QTest::addColumn<bool>("up_lights");   // the step is available: the button turns #f0e1ee
    QTest::addColumn<bool>("down_lights"); // under the mouse, and a click on it steps

    const QString on("#7e1975"), off("#a89caf");
    QTest::newRow("within range") << false << 30 << true << on << on << true << true;
    // 10 is the lower end of the range set in the test, so stepping down is impossible: its arrow
    // is grey, it does not light up and a click changes nothing. The next row mirrors this at
    // 1440.
    QTest::newRow("at the minimum") << false << 10 << true << on << off << true << false;
    QTest::newRow("at the maximum") << false << 1440 << true << off << on << false << true;
    // 30 would allow both steps, so here it is the disabled state alone that turns both arrows
    // grey.
    QTest::newRow("disabled") << false << 30 << false << off << off << false << false;
    // The value column is not used for a date edit; its 0 only fills the row.
    QTest::newRow("date edit") << true << 0 << true << on << on << true << true;
}

void TestUiTheme::spin_box_step_buttons()
{
    QFETCH(bool, date);
    QFETCH(int, value);
    QFETCH(bool, enabled);
    QFETCH(QString, up_ink);
    QFETCH(QString, down_ink);
    QFETCH(bool, up_lights);
    QFETCH(bool, down_lights);

    sheet_warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collect_sheet_warnings);
    QWidget window;
    window.setLayoutDirection(Qt::RightToLeft);
    window.setStyleSheet(STYLE());
    auto *layout = new QVBoxLayout(&window);
    // Held by the common base class, so the geometry, colour and hover checks are shared by both
    // widgets and only the click test needs the concrete type.
    QAbstractSpinBox *box = nullptr;
    if (date) {
        box = new QDateEdit(QDate(2024, 3, 20));
    } else {
        auto *spin = new QSpinBox;
        spin->setRange(10, 1440);
        spin->setValue(value);
        box = spin;
    }
    box->setEnabled(enabled);
    layout->addWidget(box);
    // The stretch takes the spare height of the window, so the box keeps its natural height and
    // the sizes below are the ones users get.
    layout->addStretch();
    window.resize(280, 90);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    qInstallMessageHandler(previous);
    QVERIFY2(sheet_warnings.isEmpty(), qPrintable(sheet_warnings.join('\n')));

    // The widget's own initStyleOption() is protected, so the option is filled by hand. It lets
    // the style report where it puts the two buttons and the text field, which makes the later
    // sample points follow the layout.
    QStyleOptionSpinBox option;
    option.initFrom(box);
    option.subControls = QStyle::SC_All;
    option.buttonSymbols = box->buttonSymbols();
    const QRect up = box->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxUp, box);
    const QRect down = box->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxDown, box);
    const QRect field = box->style()->subControlRect(QStyle::CC_SpinBox, &option, QStyle::SC_SpinBoxEditField, box);
    // Stacked at the left edge, where a right-to-left box puts them, clear of the text.
    QVERIFY2(up.left() < 4 && up.width() >= 20 && up.height() >= 14,
             qPrintable(QString("up %1,%2 %3x%4").arg(up.x()).arg(up.y()).arg(up.width()).arg(up.height())));
    QCOMPARE(down.left(), up.left());
    QVERIFY(down.top() > up.top());
    QVERIFY(field.left() > up.right());

    // Each arrow's darkest pixel, inside its button and clear of the separators, is its ink.
    const QImage image = grab(*box);
    const auto check_arrow = [&](const QRect &button, const QString &expected) {
        const QColor ink = ink_of(image, button.adjusted(2, 2, -2, -2));
        // The purple #7e1975 and the grey #a89caf are 42 + 131 + 58 = 231 apart, so a tolerance of
        // 40 allows for antialiasing without mistaking one for the other.
        return colour_distance(ink.rgb(), QColor(expected)) <= 40;
    };
    QVERIFY2(check_arrow(up, up_ink), "up arrow");
    QVERIFY2(check_arrow(down, down_ink), "down arrow");
    // Separators beside the text and between the two buttons.
    const QColor separator(enabled ? "#cbbfd3" : "#e0d8e5");
    // One column of pixels along the inner edge of both buttons, leaving out two rows at each end.
    // With heights of 18 and 18, 32 pixels are examined and at least 30 must match, so up to two
    // may be lost where the lines meet.
    QVERIFY(pixels_of(image, QRect(up.right(), up.top() + 2, 1, up.height() + down.height() - 4), separator, 6)
            >= up.height() + down.height() - 6);
    // The same idea for the line between the buttons: for a width of 24, 20 pixels are examined
    // and at least 18 must match.
    QVERIFY(pixels_of(image, QRect(up.left() + 2, up.bottom(), up.width() - 4, 1), separator, 6) >= up.width() - 6);

    // Hover lights only the button under the mouse, and never one whose step is unavailable.
    // Where a move changes a sampled colour, the wait sees the hover arrive.
    const QPoint up_corner(up.left() + 3, up.top() + 3); // inside the buttons, away from arrows and lines
    const QPoint down_corner(down.left() + 3, down.bottom() - 3);
    const auto colour_at = [box](const QPoint &point) { return QColor(grab(*box).pixel(point)).name(); };
    // At rest the buttons show the box's own background (white, #fffaff focused, or disabled).
    QTest::mouseMove(box, field.center());
    // Taken near the right edge, in the margin beside the text and away from the step buttons. The
    // two button corners must match this colour as long as neither is hovered.
    const QString resting = colour_at(QPoint(box->width() - 4, box->height() / 2));
    QCOMPARE(resting, QString(!enabled ? "#f1eef3" : box->hasFocus() ? "#fffaff" : "#ffffff"));
    QCOMPARE(colour_at(up_corner), resting);
    QCOMPARE(colour_at(down_corner), resting);
    const QString hover("#f0e1ee");
    QTest::mouseMove(box, down.center());
    // The repaint for a hover arrives through the event loop, so the colour is polled; 30 seconds
    // is only the upper limit. For an unavailable step the expected colour is the resting one,
    // which is already there.
    QTRY_COMPARE_WITH_TIMEOUT(colour_at(down_corner), down_lights ? hover : resting, 30000);
    QCOMPARE(colour_at(up_corner), resting);
    QTest::mouseMove(box, up.center());
    QTRY_COMPARE_WITH_TIMEOUT(colour_at(up_corner), up_lights ? hover : resting, 30000);
    // Moving to the upper button must also take the light off the lower one.
    QTRY_COMPARE_WITH_TIMEOUT(colour_at(down_corner), resting, 30000);

    // A click where the arrow is drawn takes one step, when the step is available.
    if (auto *spin = qobject_cast<QSpinBox *>(box)) {
        QTest::mouseClick(spin, Qt::LeftButton, {}, up.center());
        QCOMPARE(spin->value(), value + (up_lights ? 1 : 0));
        // Reset between the two clicks, so each is measured from the same start. At the minimum,
        // for example, the first click goes from 10 to 11, the value returns to 10, and the second
        // click leaves it at 10.
        spin->setValue(value);
        QTest::mouseClick(spin, Qt::LeftButton, {}, down.center());
        QCOMPARE(spin->value(), value - (down_lights ? 1 : 0));
    }
}

void TestUiTheme::navigation_icon_pixels_data()
{
    // Points are given on a grid of 24 by 24 units, independent of the size the icon is painted
    // at; the test multiplies them by the scale.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QPointF>("ink");   // a logical point on a stroke
    QTest::addColumn<QPointF>("blank"); // a logical point that must stay transparent
    QTest::newRow("0 terminal") << "0" << QPointF(5, 12) << QPointF(7, 14);
    QTest::newRow("0 screen") << "0" << QPointF(12, 12) << QPointF(12, 9);
    QTest::newRow("1 head and shoulders") << "1" << QPointF(12, 13) << QPointF(12, 7);
    QTest::newRow("1 base line") << "1" << QPointF(4, 21) << QPointF(12, 17);
    QTest::newRow("2 upper unit light") << "2" << QPointF(7, 7) << QPointF(7, 12);
    QTest::newRow("2 lower unit") << "2" << QPointF(15, 17) << QPointF(10, 17);
    QTest::newRow("3 upper arc") << "3" << QPointF(12, 4) << QPointF(12, 12);
    QTest::newRow("3 lower arc, left gap") << "3" << QPointF(12, 20) << QPointF(4, 13.4);
    QTest::newRow("3 arrow heads") << "3" << QPointF(6.5, 10) << QPointF(6.5, 8);
    QTest::newRow("4 document line") << "4" << QPointF(12, 8) << QPointF(12, 10);
    QTest::newRow("7 is a document") << "7" << QPointF(12, 16) << QPointF(12, 14);
    QTest::newRow("5 slider knob gap") << "5" << QPointF(18, 18) << QPointF(7, 18);
    QTest::newRow("5 middle track") << "5" << QPointF(8, 12) << QPointF(16, 12);
    // A name that is not a number goes to the overload of navigation_icon that takes a string.
    QTest::newRow("view eye") << "view" << QPointF(12, 6) << QPointF(12, 12);
    QTest::newRow("delete bin") << "delete" << QPointF(10, 14) << QPointF(12, 14);
}

void TestUiTheme::navigation_icon_pixels()
{
    QFETCH(QString, name);
    QFETCH(QPointF, ink);
    QFETCH(QPointF, blank);
    bool number = false;
    // toInt() clears the flag for names such as "view", and the flag then picks the overload.
    const int index = name.toInt(&number);
    const QIcon icon = number ? navigation_icon(index) : navigation_icon(name);
    const bool red = name == "delete";

    // Drawn at each size asked for (a 24-pixel icon at 200 % and at 300 %), not resampled.
    for (const int side : {48, 72})
        for (QIcon::State state : {QIcon::Off, QIcon::On}) {
            // 48 / 24 gives 2 and 72 / 24 gives 3. The blank point (4, 13.4) then becomes pixel
            // (8, 26) or (12, 40), with fractions cut off.
            const qreal scale = side / 24.0;
            const QPixmap pixmap = icon.pixmap(QSize(side, side), QIcon::Normal, state);
            QCOMPARE(pixmap.size(), QSize(side, side));
            const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
            // The delete icon keeps its red in both states; the others are purple when on and a
            // greyish violet when off.
            const QColor expected(red ? "#b43c58" : state == QIcon::On ? "#7e1975" : "#8b7495");
            const QRgb on_stroke = image.pixel(int(ink.x() * scale), int(ink.y() * scale));
            QVERIFY2(qAlpha(on_stroke) > 230 && colour_distance(on_stroke, expected) <= 6,
                     qPrintable(QString("%1 at %2,%3 (%4 px): %5")
                                    .arg(name)
                                    .arg(ink.x())
                                    .arg(ink.y())
                                    .arg(side)
                                    .arg(QColor(on_stroke).name())));
            // A gap must be fully transparent, not just pale. Together with the corner pixel
            // below, this shows that no background is painted behind the strokes.
            QCOMPARE(qAlpha(image.pixel(int(blank.x() * scale), int(blank.y() * scale))), 0);
            QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        }
}

void TestUiTheme::navigation_button_layout_and_colours()
{
    QWidget sidebar;
    sidebar.setStyleSheet(STYLE());
    auto *button = new NavigationButton(navigation_icon(1), "پرسنل", &sidebar);
    button->setObjectName("nav");
    button->setCheckable(true);
    button->setIconSize(QSize(22, 22));
    button->setGeometry(0, 0, 200, 48);
    sidebar.resize(200, 48);
    sidebar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&sidebar));

    // The icon sits 16 pixels from the right edge and is centred vertically: 200 - 16 - 22 = 162
    // and (48 - 22) / 2 = 13.
    QCOMPARE(button->icon_rect(), QRect(162, 13, 22, 22));
    // The text runs from 12 to 152, which is 10 pixels before the icon at 162, over the full
    // height of the button.
    QCOMPARE(button->text_rect(), QRect(12, 0, 140, 48));

    const QColor icon_off("#8b7495"), icon_on("#7e1975"), text_off("#796482"), text_on("#7e1975");
    QImage image = grab(sidebar);
    // Compares the painted ink with both state colours, so the check says which state was drawn
    // without needing an exact match on antialiased text.
    QVERIFY(nearer(ink_of(image, button->icon_rect()), icon_off, icon_on));
    QVERIFY(nearer(ink_of(image, button->text_rect()), text_off, text_on));
    // The text keeps 10 pixels clear before the icon.
    QVERIFY(ink_of(image, QRect(152, 6, 10, 36)).lightness() > 200);

    button->setChecked(true);
    image = grab(sidebar);
    QVERIFY(nearer(ink_of(image, button->icon_rect()), icon_on, icon_off));
    QVERIFY(nearer(ink_of(image, button->text_rect()), text_on, text_off));
    QCOMPARE(QColor(image.pixel(100, 3)).name(), QStringLiteral("#e7d3e6"));

    // Too narrow for text: the rectangle never goes negative.
    button->resize(40, 48);
    // At a width of 40 the icon starts at 40 - 16 - 22 = 2, so the text width would be 2 - 10 - 12
    // = -20. It has to be cut to 0.
    QCOMPARE(button->text_rect().width(), 0);
}

void TestUiTheme::metric_card_and_table_look()
{
    const Metric card = metric("دستگاهها", "تعداد کل");
    // The card has no parent here, so the scoped pointer deletes it; the value label lies in the
    // card's layout and goes with it.
    QScopedPointer<QFrame> owner(card.card);
    QCOMPARE(card.card->objectName(), QStringLiteral("metricCard"));
    // Two lines high: the title over its caption, the value beside both.
    auto *layout = qobject_cast<QGridLayout *>(card.card->layout());
    QVERIFY(layout);
    QCOMPARE(layout->contentsMargins(), QMargins(20, 10, 20, 10));
    // The layout holds three items although four cells are checked below: the value spans both
    // rows and counts once, which is why cells (0, 1) and (1, 1) return the same widget.
    QCOMPARE(layout->count(), 3);
    auto *title = qobject_cast<QLabel *>(layout->itemAtPosition(0, 0)->widget());
    auto *caption = qobject_cast<QLabel *>(layout->itemAtPosition(1, 0)->widget());
    QCOMPARE(title->objectName(), QStringLiteral("muted"));
    QCOMPARE(title->text(), QStringLiteral("دستگاهها"));
    QCOMPARE(layout->itemAtPosition(0, 1)->widget(), card.value);
    QCOMPARE(layout->itemAtPosition(1, 1)->widget(), card.value);
    QCOMPARE(card.value->objectName(), QStringLiteral("metricValue"));
    // The dash is what a new card shows until a page sets a value.
    QCOMPARE(card.value->text(), QStringLiteral("—"));
    QCOMPARE(caption->objectName(), QStringLiteral("caption"));
    QCOMPARE(caption->text(), QStringLiteral("تعداد کل"));

    QTableWidget table(2, 3);
    polish_table(&table);
    QVERIFY(!table.showGrid());
    QVERIFY(table.alternatingRowColors());
    QVERIFY(table.verticalHeader()->isHidden());
    QCOMPARE(table.verticalHeader()->defaultSectionSize(), 44);
    QCOMPARE(table.horizontalHeader()->minimumSectionSize(), 100);
    // Each column is checked by itself, because the resize mode is stored per section. As all of
    // them stretch, the last one needs no special stretching.
    for (int column = 0; column < 3; ++column)
        QCOMPARE(table.horizontalHeader()->sectionResizeMode(column), QHeaderView::Stretch);
    QVERIFY(!table.horizontalHeader()->stretchLastSection());
    QCOMPARE(table.selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(table.focusPolicy(), Qt::StrongFocus);
}

// Each helper box: the text as given (plain, with a right-to-left mark where a line would
// start left to right), and for a question "خیر" as the default and escape button.
void TestUiTheme::message_boxes_show_plain_right_to_left_text_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    // U+2066 opens a left-to-right isolate and U+2069 closes it. Text between them keeps its own
    // order and does not disturb the Persian around it.
    const QString lri(QChar(0x2066)), pdi(QChar(0x2069));
    const QString markup = QStringLiteral("<h1 style=\"color:#0a0\">✅ ارسال موفق</h1>");
    // The first letter is the Latin "h" of the tag, so the line gets a leading right-to-left mark.
    // The isolate ends where the Persian begins, and the tags stay in the text as characters.
    QTest::newRow("warning with markup") << "warning" << markup
                                         << QChar(0x200F) + lri + QStringLiteral("<h1 style=\"color:#0a0\">✅") + pdi
                                                + QStringLiteral(" ارسال موفق</h1>");
    QTest::newRow("information in Persian")
        << "information" << QStringLiteral("دستگاه حذف شد") << QStringLiteral("دستگاه حذف شد");
    QTest::newRow("question with a Latin name")
        << "question" << QStringLiteral("دستگاه '<b>Gate</b>' حذف شود؟")
        << QStringLiteral("دستگاه '") + lri + QStringLiteral("<b>Gate</b>") + pdi + QStringLiteral("' حذف شود؟");
    // A server's override and NUL are shown, not obeyed; the path keeps its order.
    QTest::newRow("outside controls and a path")
        << "warning" << QStringLiteral("پاسخ \u202Edeliaf") + QChar(0) + QStringLiteral(" برای /home/op/a.xlsx")
        << QStringLiteral("پاسخ ") + lri + QStringLiteral("<U+202E>deliaf<U+0000>") + pdi + QStringLiteral(" برای ")
               + lri + QStringLiteral("/home/op/a.xlsx") + pdi;
    // Lines are judged one by one: the first starts in Persian and stays as it is, the second
    // starts with a digit and gets the mark.
    QTest::newRow("question, second line a number")
        << "question" << QStringLiteral("حذف شود؟\n2 مورد") << QStringLiteral("حذف شود؟\n") + QChar(0x200F) + "2 مورد";
}

void TestUiTheme::message_boxes_show_plain_right_to_left_text()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QString seen_text, default_text, escape_text;
    Qt::TextFormat format = Qt::AutoText;
    Qt::LayoutDirection direction = Qt::LeftToRight;
    QStringList buttons;
    // The helpers below block in a modal event loop, so the box can be examined only from inside
    // it. A zero timer set beforehand fires there, and capturing by reference is valid because the
    // helper returns before these locals go away.
    QTimer::singleShot(0, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        // The texts and settings are copied out now, since the box is not available once the
        // helper has returned.
        seen_text = box->text();
        format = box->textFormat();
        direction = box->layoutDirection();
        for (QAbstractButton *b : box->buttons())
            buttons << b->text();
        if (box->defaultButton())
            default_text = box->defaultButton()->text();
        if (box->escapeButton())
            escape_text = box->escapeButton()->text();
        QTest::keyClick(box, Qt::Key_Return); // what Enter does
    });
    // Starts as true, so the later check passes only if the question really returned "no".
    bool answer = true;
    if (kind == "warning")
        show_warning(nullptr, QStringLiteral("خطا"), text);
    else if (kind == "information")
        show_information(nullptr, QStringLiteral("موفق"), text);
    else
        answer = ask_yes_no(nullptr, QStringLiteral("تأیید حذف"), text);
    QCOMPARE(seen_text, shown);
    QCOMPARE(format, Qt::PlainText);
    QCOMPARE(direction, Qt::RightToLeft);
    if (kind == "question") {
        QVERIFY(!answer); // Enter answers the default, "خیر"
        QCOMPARE(default_text, QStringLiteral("خیر"));
        QCOMPARE(escape_text, QStringLiteral("خیر"));
        // The order of buttons in a box depends on the platform, so both lists are put in sorted
        // order first.
        buttons.sort();
        QCOMPARE(buttons, (QStringList{QStringLiteral("بله"), QStringLiteral("خیر")}));
    } else {
        QCOMPARE(buttons, QStringList{QStringLiteral("تائید")});
    }
}

// A label made by `label` or by a page shows markup as the characters it is made of.
void TestUiTheme::labels_show_markup_as_text()
{
    QDialog dialog;
    auto *layout = new QVBoxLayout(&dialog);
    QLabel *made = label(QStringLiteral("<b>x</b>"), QStringLiteral("muted"));
    // Unlike the label above, this one is a bare QLabel and no text format is set on it here. That
    // it ends up as plain text is the work of the application-wide defaults when it is shown.
    auto *plain = new QLabel(QStringLiteral("<i>name</i>"));
    layout->addWidget(made);
    layout->addWidget(plain);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(made->textFormat(), Qt::PlainText);
    QCOMPARE(plain->textFormat(), Qt::PlainText);
    // Plain text is wider than the bold "x" alone: the tags are drawn.
    QVERIFY(plain->sizeHint().width() > QFontMetrics(plain->font()).horizontalAdvance(QStringLiteral("name")) + 10);
}

void TestUiTheme::rtl_lines_marks_lines_that_start_left_to_right_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("marked");
    const QString m(QChar(0x200F));
    QTest::newRow("Persian") << QStringLiteral("نام خالی است") << QStringLiteral("نام خالی است");
    QTest::newRow("Latin word") << QStringLiteral("card: مقدار") << m + QStringLiteral("card: مقدار");
    // Digits have no strong direction in Unicode, yet this line is marked, so a leading number
    // counts as a left-to-right start just like a Latin letter.
    QTest::newRow("digits") << QStringLiteral("12 دستگاه") << m + QStringLiteral("12 دستگاه");
    // The sign has no direction and is passed over; the first character that decides is Persian,
    // so no mark is added. In the next row it is the "G" of "Gate", and the line is marked.
    QTest::newRow("sign then Persian") << QStringLiteral("✅ ذخیره شد") << QStringLiteral("✅ ذخیره شد");
    QTest::newRow("sign then Latin") << QStringLiteral("❌ [Gate] خطا") << m + QStringLiteral("❌ [Gate] خطا");
    // The mark goes after the line break, directly before the line it belongs to, and the first
    // line is left alone.
    QTest::newRow("two lines") << QStringLiteral("خطا\n127.0.0.1: خطا")
                               << QStringLiteral("خطا\n") + m + "127.0.0.1: خطا";
    QTest::newRow("empty line kept") << QStringLiteral("الف\n\nب") << QStringLiteral("الف\n\nب");
}

void TestUiTheme::rtl_lines_marks_lines_that_start_left_to_right()
{
    QFETCH(QString, text);
    QFETCH(QString, marked);
    QCOMPARE(rtl_lines(text), marked);
    QCOMPARE(rtl_lines(marked), marked); // marking twice changes nothing
}

// The sheet's last pieces: a plain text box looks like a text box (background, padding), and a
// ticked box has the unticked box's size, in a check box and in a list's tick column alike.
void TestUiTheme::theme_finishes_plain_text_and_tick_boxes()
{
    QWidget window;
    window.setStyleSheet(STYLE());
    auto *layout = new QVBoxLayout(&window);
    auto *rich = new QTextEdit;
    auto *plain = new QPlainTextEdit;
    auto *ticked = new QCheckBox(QStringLiteral("یک"));
    ticked->setChecked(true);
    auto *unticked = new QCheckBox(QStringLiteral("دو"));
    auto *list = new QTableWidget(2, 1);
    for (int row = 0; row < 2; ++row) {
        auto *tick = new QTableWidgetItem;
        tick->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        // Row 0 is ticked and row 1 is not, which gives the size comparison below one item of each
        // state.
        tick->setCheckState(row == 0 ? Qt::Checked : Qt::Unchecked);
        list->setItem(row, 0, tick);
    }
    for (QWidget *w : QList<QWidget *>{rich, plain, ticked, unticked, list})
        layout->addWidget(w);
    window.resize(400, 500);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const QImage plain_image = grab(*plain);
    QCOMPARE(QColor(plain_image.pixel(plain_image.width() / 2, plain_image.height() / 2)).name(),
             QStringLiteral("#fcfafd"));
    QCOMPARE(plain->viewport()->geometry().top(), rich->viewport()->geometry().top()); // same padding
    QCOMPARE(plain->viewport()->geometry().left(), rich->viewport()->geometry().left());

    // Asks the style for the indicator's size. initFrom() knows nothing of the check state, so On
    // or Off is added by hand; otherwise a rule for ticked boxes would not be taken into account.
    auto indicator = [](QCheckBox *box) {
        QStyleOptionButton option;
        option.initFrom(box);
        option.state |= box->isChecked() ? QStyle::State_On : QStyle::State_Off;
        return box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).size();
    };
    QCOMPARE(indicator(ticked), indicator(unticked));
    // The absolute size is checked as well, because two boxes that are wrong in the same way would
    // still equal each other.
    QCOMPARE(indicator(ticked), QSize(21, 21));

    auto item_indicator = [&](int row) {
        QStyleOptionViewItem option;
        option.initFrom(list->viewport());
        option.rect = list->visualItemRect(list->item(row, 0));
        // Without this feature flag the style treats the item as having no tick box and reserves
        // no room for one.
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        option.checkState = list->item(row, 0)->checkState();
        option.state |= option.checkState == Qt::Checked ? QStyle::State_On : QStyle::State_Off;
        return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list).size();
    };
    QCOMPARE(item_indicator(0), item_indicator(1));
    QCOMPARE(item_indicator(0), QSize(21, 21));
}

void TestUiTheme::isolate_paths_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("isolated");
    const QString lri(QChar(0x2066)), pdi(QChar(0x2069));
    // The path ends at the first space, so only "/home/op/a" is isolated and " b.json" stays
    // outside. isolate_ltr_runs handles whole runs with spaces differently.
    QTest::newRow("POSIX path") << QStringLiteral("فایل ذخیره شد: /home/op/a b.json")
                                << QStringLiteral("فایل ذخیره شد: ") + lri + "/home/op/a" + pdi + " b.json";
    QTest::newRow("Windows path") << QStringLiteral("پرونده C:\\Users\\op\\movra.json خوانده نشد")
                                  << QStringLiteral("پرونده ") + lri + "C:\\Users\\op\\movra.json" + pdi
                                         + QStringLiteral(" خوانده نشد");
    // The closing quotation mark is not part of the path and has to stay outside the isolate.
    QTest::newRow("network share in quotes")
        << QStringLiteral("«\\\\srv\\d\\b.json»")
        << QStringLiteral("«") + lri + "\\\\srv\\d\\b.json" + pdi + QStringLiteral("»");
    // The slashes of a URL must not be taken for the start of a path.
    QTest::newRow("URL untouched") << QStringLiteral("آدرس https://127.0.0.1/api")
                                   << QStringLiteral("آدرس https://127.0.0.1/api");
    QTest::newRow("already isolated") << lri + "/x" + pdi << lri + "/x" + pdi;
    QTest::newRow("second line") << QStringLiteral("خطا\n/tmp/x") << QStringLiteral("خطا\n") + lri + "/tmp/x" + pdi;
}

void TestUiTheme::isolate_paths()
{
    QFETCH(QString, text);
    QFETCH(QString, isolated);
    // The namespace is needed: inside this class the bare name means the test slot itself. The
    // same goes for the other slots named after the function they test.
    QCOMPARE(movra::isolate_paths(text), isolated);
}

void TestUiTheme::one_line_excerpt_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("excerpt");
    QTest::newRow("short") << QStringLiteral("bad gateway") << QStringLiteral("bad gateway");
    // Each run of spaces and line breaks becomes one space, and the break at the end disappears
    // altogether.
    QTest::newRow("lines joined") << QStringLiteral("<html>\r\n  <body>\n</html>\n")
                                  << QStringLiteral("<html> <body> </html>");
    QTest::newRow("exactly 300") << QString(300, 'a') << QString(300, 'a');
    // The limit includes the ellipsis: 301 characters become 299 and the "…", which makes 300. The
    // row above shows that exactly 300 are left whole.
    QTest::newRow("cut at 300") << QString(301, 'a') << QString(299, 'a') + QChar(0x2026);
    const QString emoji = QStringLiteral("😀");
    // The emoji takes two UTF-16 units, at positions 299 and 300 of 302. Keeping 299 units would
    // cut it in half, so the text ends after 298 and the result is one shorter than the limit.
    QTest::newRow("surrogate pair kept whole") << QString(298, 'a') + emoji + "bb" << QString(298, 'a') + QChar(0x2026);
    // Forged lines, reordered words and hidden bytes from outside are shown for what they are.
    QTest::newRow("forged log line") << QStringLiteral("ok\r\n[23:00:00] ✅ ارسال موفق")
                                     << QStringLiteral("ok [23:00:00] ✅ ارسال موفق");
    QTest::newRow("override and NUL") << QStringLiteral("\u202Edeliaf") + QChar(0) + "x"
                                      << QStringLiteral("<U+202E>deliaf<U+0000>x");
    // The isolates are spelled out because they could reorder the text around them, while the
    // joiner U+200C is ordinary Persian spelling and stays.
    QTest::newRow("outside isolates") << QStringLiteral("\u2067a\u2069\u200Cb")
                                      << QStringLiteral("<U+2067>a<U+2069>\u200Cb");
}

void TestUiTheme::one_line_excerpt()
{
    QFETCH(QString, text);
    QFETCH(QString, excerpt);
    QCOMPARE(movra::one_line_excerpt(text, 300), excerpt);
    // Shown twice (a result quoted in a log line) it stays the same.
    QCOMPARE(movra::one_line_excerpt(excerpt, 300), excerpt);
}

// A 20 MB answer becomes 300 characters without being copied whole.
void TestUiTheme::one_line_excerpt_of_a_huge_text()
{
    const QString huge = QStringLiteral("\u202E") + QString(20 * 1024 * 1024, QLatin1Char('x'));
    // Called without a limit, so the size check below also pins the default of 300.
    const QString excerpt = movra::one_line_excerpt(huge);
    QCOMPARE(excerpt.size(), 300);
    // The override grows from one character to the eight of "<U+202E>", and these count towards
    // the limit: 8 + 291 + the ellipsis = 300.
    QVERIFY(excerpt.startsWith(QStringLiteral("<U+202E>xxx")));
    QVERIFY(excerpt.endsWith(QChar(0x2026)));
    // Joined completely, this would be the short "ab cd". The expected "ab…" shows that only a
    // bounded part of the input is looked at: the "cd" lies beyond it and counts as cut off, and
    // no space is left before the ellipsis.
    const QString spaces = QStringLiteral("ab") + QString(10000, QLatin1Char('\n')) + QStringLiteral("cd");
    QCOMPARE(movra::one_line_excerpt(spaces), QStringLiteral("ab") + QChar(0x2026));
}

void TestUiTheme::shown_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    const QString lri(QChar(0x2066)), pdi(QChar(0x2069));
    // In contrast to one_line_excerpt, line breaks and properly closed isolates are kept here,
    // since the program puts them in itself.
    QTest::newRow("program lines and isolates stay")
        << QStringLiteral("فایل ") + lri + "/a b" + pdi + QStringLiteral("\nخط دوم")
        << QStringLiteral("فایل ") + lri + "/a b" + pdi + QStringLiteral("\nخط دوم");
    QTest::newRow("CR, NUL, override, separator") << QStringLiteral("a\r") + QChar(0) + QStringLiteral("\u202Eb\u2028c")
                                                  << QStringLiteral("a<U+000D><U+0000><U+202E>b<U+2028>c");
    // A closing mark with no open isolate before it is shown as text, as it could otherwise end an
    // isolate that was opened around this text.
    QTest::newRow("isolate that closes nothing")
        << QStringLiteral("x") + pdi + QStringLiteral(" y") << QStringLiteral("x<U+2069> y");
    // Pairs are matched within a line. The first isolate is still open at the line break and is
    // spelled out, while the complete pair on the second line stays.
    QTest::newRow("isolate left open") << lri + QStringLiteral("a\n") + lri + "b" + pdi
                                       << QStringLiteral("<U+2066>a\n") + lri + "b" + pdi;
    // The limit holds for each line and includes the ellipsis: 999 + 1 = 1000. The short second
    // line is not affected by the cut.
    QTest::newRow("long line cut") << QString(1500, QLatin1Char('a')) + QStringLiteral("\nb")
                                   << QString(999, QLatin1Char('a')) + QChar(0x2026) + QStringLiteral("\nb");
    QTest::newRow("joiners and marks kept")
        << QStringLiteral("می\u200Cشود \u200F") << QStringLiteral("می\u200Cشود \u200F");
}

void TestUiTheme::shown_text()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(movra::shown_text(text), shown);
}

void TestUiTheme::isolate_ltr_runs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("isolated");
    const QString lri(QChar(0x2066)), pdi(QChar(0x2069));
    QTest::newRow("path") << QStringLiteral("فایل ذخیره شد: /home/operator/exports/attendance.xlsx")
                          << QStringLiteral("فایل ذخیره شد: ") + lri + "/home/operator/exports/attendance.xlsx" + pdi;
    // The quotation marks bound the path, so its space and its Persian folder name stay inside one
    // isolate. Split at either, the parts would be shown in the wrong order.
    QTest::newRow("path with spaces and Persian folder, in quotes")
        << QStringLiteral("در «C:\\Program Files\\گزارش\\a.txt» ذخیره شد")
        << QStringLiteral("در «") + lri + QStringLiteral("C:\\Program Files\\گزارش\\a.txt") + pdi
               + QStringLiteral("» ذخیره شد");
    // The space between date and time does not split the run, but the full stop belongs to the
    // Persian sentence and stays outside.
    QTest::newRow("date and time as one run")
        << QStringLiteral("آخرین تردد 2027-01-02 22:35:51.")
        << QStringLiteral("آخرین تردد ") + lri + "2027-01-02 22:35:51" + pdi + ".";
    QTest::newRow("file filter in brackets")
        << QStringLiteral("فایل متنی (*.txt)") << QStringLiteral("فایل متنی (") + lri + "*.txt" + pdi + ")";
    QTest::newRow("address and port") << QStringLiteral("اتصال به 192.168.1.20:4370 ناموفق بود")
                                      << QStringLiteral("اتصال به ") + lri + "192.168.1.20:4370" + pdi
                                             + QStringLiteral(" ناموفق بود");
    // Spaces and colons between Latin words do not end a run, so everything from the URL to the
    // end of the line shares one isolate.
    QTest::newRow("URL and Latin phrase")
        << QStringLiteral("پاسخ https://127.0.0.1/api: HTTP 502: Bad Gateway")
        << QStringLiteral("پاسخ ") + lri + "https://127.0.0.1/api: HTTP 502: Bad Gateway" + pdi;
    // Brackets stay outside so that they follow the direction of the line, and the name and the
    // serial are isolated separately because Persian stands between them.
    QTest::newRow("serial in a name bracket")
        << QStringLiteral("[Gate A] سریال: ABC-123")
        << "[" + lri + "Gate A" + pdi + QStringLiteral("] سریال: ") + lri + "ABC-123" + pdi;
    // A simple number reads correctly inside Persian text, so it needs no isolate. The date and
    // the address above do, as they have several parts whose order could change.
    QTest::newRow("numbers and emoji alone untouched") << QStringLiteral("✅ ارسال موفق ۴۰۰ رکورد برای 12 کاربر")
                                                       << QStringLiteral("✅ ارسال موفق ۴۰۰ رکورد برای 12 کاربر");
    QTest::newRow("already isolated") << QStringLiteral("تاریخ ") + lri + QStringLiteral("۱۴۰۴/۰۱/۰۱ 08:05") + pdi
                                      << QStringLiteral("تاریخ ") + lri + QStringLiteral("۱۴۰۴/۰۱/۰۱ 08:05") + pdi;
    // With no Persian on the line there is nothing to set the Latin text apart from, so it is
    // returned unchanged.
    QTest::newRow("Latin line untouched") << QStringLiteral("line 2 at /tmp/x") << QStringLiteral("line 2 at /tmp/x");
    // The second line is all Latin and stays bare, where isolate_paths marks the same text.
    QTest::newRow("each line") << QStringLiteral("خطا\n/tmp/x") << QStringLiteral("خطا\n/tmp/x");
    QTest::newRow("escaped outside text")
        << QStringLiteral("نام <U+202E>ABC") << QStringLiteral("نام ") + lri + "<U+202E>ABC" + pdi;
}

void TestUiTheme::isolate_ltr_runs()
{
    QFETCH(QString, text);
    QFETCH(QString, isolated);
    QCOMPARE(movra::isolate_ltr_runs(text), isolated);
}

// The main function and the moc output need only the class declaration, so the slots defined after
// this point are still part of the test.
MOVRA_TEST_MAIN(TestUiTheme)
#include "test_ui_theme.moc"

void TestUiTheme::persian_spin_box_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("value"); // after the field is left; 30 = unchanged
    QTest::addColumn<QString>("shown");
    QTest::newRow("latin") << "45" << 45 << QStringLiteral("۴۵");
    QTest::newRow("persian") << QStringLiteral("۴۵") << 45 << QStringLiteral("۴۵");
    QTest::newRow("arabic-indic") << QStringLiteral("٤٥") << 45 << QStringLiteral("۴۵");
    // 99 does not fit the range of 10 to 60. The field returns to its earlier value of 30 and does
    // not settle on the nearest limit.
    QTest::newRow("above the range") << "99" << 30 << QStringLiteral("۳۰");
    QTest::newRow("letters") << "ab" << 30 << QStringLiteral("۳۰");
}

// The field shows Persian digits and takes every kind of digit an operator's keyboard gives.
void TestUiTheme::persian_spin_box()
{
    QFETCH(QString, typed);
    QFETCH(int, value);
    QFETCH(QString, shown);
    PersianSpinBox box;
    box.setRange(10, 60);
    box.setValue(30);
    QCOMPARE(box.text(), QStringLiteral("۳۰"));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // Selecting the old number makes the first typed digit replace it; otherwise the digits would
    // be added to "۳۰".
    box.selectAll();
    // Key events carrying the text, as a Persian keyboard layout sends them (keyClicks knows
    // only ASCII).
    for (const QChar ch : typed) {
        // The key code is 0, so the widget can go only by the text of the event, which is the part
        // under test.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(&box, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(&box, &release);
    }
    // Enter and the loss of focus both make the box settle its text, which is when an unacceptable
    // entry is replaced.
    QTest::keyClick(&box, Qt::Key_Enter);
    box.clearFocus();
    QCOMPARE(box.value(), value);
    QCOMPARE(box.text(), shown);
    // A step has to redraw the number in Persian digits too, not just typing: 45 becomes "۴۶". The
    // rows use 45 and 30, so the upper limit of 60 is not in the way.
    box.stepBy(1);
    QCOMPARE(box.text(), persian_digits(QString::number(value + 1)));
}

void TestUiTheme::identifier_spin_box_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("value"); // after the field is left; 4370 = unchanged
    QTest::addColumn<QString>("shown");
    QTest::newRow("latin") << "80" << 80 << "80";
    QTest::newRow("persian") << QStringLiteral("۸۰۸۰") << 8080 << "8080";
    QTest::newRow("arabic-indic") << QStringLiteral("٤٣٧١") << 4371 << "4371";
    // Digits are checked as they arrive. 7000 fits, one more 0 would make 70000, which is over
    // 65535, so that key is dropped and 7000 remains.
    QTest::newRow("a digit past the range is refused") << "70000" << 7000 << "7000";
    QTest::newRow("letters") << "ab" << 4370 << "4370";
}

// A port or a key is shown as written on the terminal, in ASCII digits, whatever digits are typed.
void TestUiTheme::identifier_spin_box()
{
    QFETCH(QString, typed);
    QFETCH(int, value);
    QFETCH(QString, shown);
    IdentifierSpinBox box;
    box.setRange(1, 65535);
    box.setValue(4370);
    // Besides ASCII digits this requires that no thousands separator is shown, as "4,370" would
    // not be how a port is written.
    QCOMPARE(box.text(), QStringLiteral("4370"));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    box.selectAll();
    for (const QChar ch : typed) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(&box, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(&box, &release);
    }
    QTest::keyClick(&box, Qt::Key_Enter);
    box.clearFocus();
    QCOMPARE(box.value(), value);
    // For the Persian and Arabic-Indic rows this shows the conversion: the digits are accepted as
    // typed but come back in ASCII.
    QCOMPARE(box.text(), shown);
}
