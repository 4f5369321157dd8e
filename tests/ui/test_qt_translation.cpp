// Qt's Persian translation shipped beside the program: standard buttons and Qt's own file dialog.
#include "core/config_store.h"
#include "tests/support/test_main.h"
#include "ui/qt_translation.h"
#include "ui/ui_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

using namespace movra;

namespace {

// Drops the '&' that marks a keyboard mnemonic, so "&Yes" compares equal to "Yes". The text is
// taken by value because remove() edits it in place.
QString stripped(QString text)
{
    return text.remove(QLatin1Char('&'));
}

} // namespace

// Qt Test runs these slots in declaration order inside one QApplication, and nothing here removes
// a translator again. The English case therefore has to come before the first successful install.
class TestQtTranslation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void missing_file_leaves_english();
    void standard_buttons_read_persian_data();
    void standard_buttons_read_persian();
    void own_ok_and_cancel_stay_on_top();
    void qt_file_dialog_reads_persian();
    void second_install_adds_nothing();

private:
    QTemporaryDir data_dir;
};

void TestQtTranslation::initTestCase()
{
    QVERIFY(data_dir.isValid());
    // Set before any test runs, so code that reads APPDATA finds the scratch folder instead of the
    // user's own.
    qputenv("APPDATA", QFile::encodeName(data_dir.path()));
    QVERIFY2(QFile::exists(qt_translation_file()), "qtbase_fa.qm not copied beside the test");
}

void TestQtTranslation::missing_file_leaves_english()
{
    // The folder "absent" is never created, so the load has to fail and be reported as false.
    QVERIFY(!install_qt_translation(*qApp, data_dir.filePath("absent/qtbase_fa.qm")));
    QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(stripped(box.button(QMessageBox::Yes)->text()), QString("Yes"));
}

void TestQtTranslation::standard_buttons_read_persian_data()
{
    // One int serves both widgets, as QMessageBox and QDialogButtonBox give their standard buttons
    // the same numeric values.
    QTest::addColumn<int>("button");
    QTest::addColumn<QString>("text");
    // As Qt's own translation (qtbase_fa.qm of Debian 12) holds them.
    QTest::newRow("yes") << int(QMessageBox::Yes) << QString("بله");
    // Qt's file says "نه"; the program's own word wins, as in its own questions.
    QTest::newRow("no") << int(QMessageBox::No) << QString("خیر");
    QTest::newRow("save") << int(QMessageBox::Save) << QString("ذخیره");
    QTest::newRow("open") << int(QMessageBox::Open) << QString("بازکردن");
    QTest::newRow("close") << int(QMessageBox::Close) << QString("بستن");
}

void TestQtTranslation::standard_buttons_read_persian()
{
    QFETCH(int, button);
    QFETCH(QString, text);
    // The program's order: Qt's translation, then the program's own texts above it.
    QVERIFY(install_qt_translation(*qApp, qt_translation_file()));
    // Qt asks the translator installed last first, so the program's texts win where both have an
    // entry.
    configure_persian_ui(*qApp, resource_path("Fonts"));
    QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::StandardButton(button));
    QCOMPARE(stripped(box.button(QMessageBox::StandardButton(button))->text()), text);
    // Braces matter here: with parentheses the line would declare a function taking a parameter
    // named button.
    QDialogButtonBox buttons{QDialogButtonBox::StandardButtons(button)};
    QCOMPARE(stripped(buttons.button(QDialogButtonBox::StandardButton(button))->text()), text);
}

// Relies on configure_persian_ui having run in the test before; a repeated install of Qt's file
// must not climb above the program's own texts.
void TestQtTranslation::own_ok_and_cancel_stay_on_top()
{
    QVERIFY(install_qt_translation(*qApp, qt_translation_file()));
    QMessageBox box(QMessageBox::Question, "t", "x", QMessageBox::Ok | QMessageBox::Cancel);
    // Qt's file says "تأیید"; the program's own word wins.
    QCOMPARE(box.button(QMessageBox::Ok)->text(), QString("تائید"));
    QCOMPARE(box.button(QMessageBox::Cancel)->text(), QString("انصراف"));
}

void TestQtTranslation::qt_file_dialog_reads_persian()
{
    QVERIFY(install_qt_translation(*qApp, qt_translation_file()));
    prefer_persian_dialogs();
    // Compared with the probe and not with a fixed value, so the check holds on systems with and
    // without Persian dialogs.
    QCOMPARE(QCoreApplication::testAttribute(Qt::AA_DontUseNativeDialogs), !system_dialogs_are_persian());
    QFileDialog dialog(nullptr, "x", data_dir.path());
    // Forces the widget dialog whatever the attribute says, since a native dialog would have no
    // button box to inspect.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    auto *buttons = dialog.findChild<QDialogButtonBox *>();
    QVERIFY(buttons);
    QCOMPARE(stripped(buttons->button(QDialogButtonBox::Save)->text()), QString("ذخیره"));
    QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QString("انصراف"));
    // The same button box now offers Open in place of Save, so the pointer found above is still
    // good.
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    QCOMPARE(stripped(buttons->button(QDialogButtonBox::Open)->text()), QString("بازکردن"));
}

void TestQtTranslation::second_install_adds_nothing()
{
    QVERIFY(install_qt_translation(*qApp, qt_translation_file()));
    // Earlier tests may have left other translators on the application, so the count is compared
    // with itself and not with a number.
    const int before = qApp->findChildren<QTranslator *>(QString(), Qt::FindDirectChildrenOnly).size();
    QVERIFY(install_qt_translation(*qApp, qt_translation_file()));
    QCOMPARE(qApp->findChildren<QTranslator *>(QString(), Qt::FindDirectChildrenOnly).size(), before);
}

MOVRA_TEST_MAIN(TestQtTranslation)
#include "test_qt_translation.moc"
