// Attendance exports: the Excel workbook read back cell by cell, and the CSV file byte for byte.
#include "bridge/attendance_export.h"
#include "core/errors.h"
#include "tests/bridge/xlsx_reader.h"
#include "tests/support/test_main.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace movra;

// Checks the attendance export by running a small set of punches through it and comparing the
// label rows, the CSV bytes and the workbook cells with values written out by hand. Four sample
// punches and a name map feed the CSV, workbook, failure and cancel tests, while the label test
// brings its own records as data rows. The write tests also look at what is left on disk: the
// folder listing and the old file's content. Expected texts depend on the sample order, so
// changing a sample means updating the CSV text, the cell addresses and the row counts together.
// The metatype declaration lets a punch travel as a test data column.
Q_DECLARE_METATYPE(movra::Punch)

namespace {

// A null serial leaves the field at its default, whereas an empty string sets it to an empty text;
// the label rows use both and expect an empty last column each time. The device address is fixed
// and appears in no expected row.
Punch punch(const char *code, const char *timestamp, int status, int punch_state, const char *serial = "CKJ1234567",
            const char *device = "درب اصلی")
{
    Punch p;
    p.user_id = QString::fromUtf8(code);
    p.timestamp = QString::fromUtf8(timestamp);
    p.status = status;
    p.punch = punch_state;
    if (serial)
        p.serial_number = QString::fromUtf8(serial);
    p.device_ip = QStringLiteral("10.0.0.5");
    p.device_name = QString::fromUtf8(device);
    return p;
}

// Each record covers a separate case: a code with a leading zero, a code listed twice among the
// names, a code that looks like a formula and has no name, and a time that cannot be parsed
// together with a method that has no label.
std::vector<Punch> sample_records()
{
    return {punch("042", "2026-12-21 08:01:02", 1, 0), punch("7", "2026-03-20 17:30:00", 15, 1),
            punch("=HYPERLINK(1)", "2026-03-21 00:00:00", 25, 255), punch("99", "not a time", 7, 2)};
}

PersonnelNames sample_names()
{
    const auto person = [](qint64 uid, const char *code, const char *name) {
        Person p;
        p.uid = uid;
        p.user_id = QString::fromUtf8(code);
        p.name = QString::fromUtf8(name);
        return p;
    };
    // The first name holds both quotes and a comma to force CSV quoting, and the second begins
    // with a minus sign to trigger the apostrophe prefix. Code 7 occurs twice; the CSV expects the
    // name from uid 2, so the earlier entry must win.
    return personnel_names({person(1, "042", "مریم \"مهندس\" احمدی, ارشد"), person(2, "7", "-علی"),
                            person(3, "7", "duplicate code, first kept")});
}

} // namespace

class AttendanceExportTest : public QObject {
    Q_OBJECT
private slots:
    void labels_data();
    void labels();
    void csv_is_byte_exact();
    void xlsx_cells_read_back();
    void failed_write_leaves_the_old_file_data();
    void failed_write_leaves_the_old_file();
    void cancel_between_rows_writes_nothing_data();
    void cancel_between_rows_writes_nothing();
};

void AttendanceExportTest::labels_data()
{
    QTest::addColumn<Punch>("record");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("fingerprint check-in, Jalali date in Persian digits")
        << punch("042", "2026-12-21 08:01:02", 1, 0, "S", "D")
        << QStringList{"042", "مریم", "۱۴۰۵/۰۹/۳۰", "08:01:02", "2026-12-21", "اثر انگشت", "ورود", "D", "S"};
    // 2026-03-20 and 2026-03-21 straddle the Jalali new year: the first must give 1404/12/29 and
    // the second, in the next row, 1405/01/01. An off-by-one in the conversion shows up in the
    // year as well as the day.
    QTest::newRow("the last day of a Jalali year, face check-out, no serial")
        << punch("7", "2026-03-20 17:30:00", 15, 1, nullptr, "")
        << QStringList{"7", "", "۱۴۰۴/۱۲/۲۹", "17:30:00", "2026-03-20", "چهره", "خروج", "", ""};
    QTest::newRow("unknown method and state as numbers")
        << punch("5", "2026-03-21 00:00:00", 7, 255, "", "")
        << QStringList{"5", "", "۱۴۰۵/۰۱/۰۱", "00:00:00", "2026-03-21", "7", "255", "", ""};
    // The unparsed text lands in the Gregorian date column, and the Jalali date and time columns
    // stay empty.
    QTest::newRow("a timestamp that is not a date is kept as received")
        << punch("5", "garbled", 4, 3, "", "")
        << QStringList{"5", "", "", "", "garbled", "کارت", "پایان استراحت", "", ""};
}

void AttendanceExportTest::labels()
{
    QFETCH(Punch, record);
    QFETCH(QStringList, expected);
    // Only code 042 has a name here, so the other data rows also prove that an unknown code gives
    // an empty name.
    const PersonnelNames names{{"042", "مریم"}};
    QCOMPARE(attendance_export_row(record, names), expected);
}

void AttendanceExportTest::csv_is_byte_exact()
{
    // The byte order mark is added as raw bytes, ahead of the text converted to UTF-8. Quotes
    // inside a quoted field are doubled, rows end in CRLF, and fields starting with = or - gain a
    // leading apostrophe so that a spreadsheet reads them as text.
    const QByteArray expected =
        QByteArray("\xEF\xBB\xBF")
        + QStringLiteral(
              "کد پرسنلی,نام,تاریخ شمسی,ساعت,تاریخ میلادی,روش تأیید,وضعیت تردد,نام دستگاه,شماره سریال دستگاه\r\n"
              "042,\"مریم \"\"مهندس\"\" احمدی, ارشد\",۱۴۰۵/۰۹/۳۰,08:01:02,2026-12-21,اثر انگشت,ورود,درب "
              "اصلی,CKJ1234567\r\n"
              "7,'-علی,۱۴۰۴/۱۲/۲۹,17:30:00,2026-03-20,چهره,خروج,درب اصلی,CKJ1234567\r\n"
              "'=HYPERLINK(1),,۱۴۰۵/۰۱/۰۱,00:00:00,2026-03-21,کف دست,255,درب اصلی,CKJ1234567\r\n"
              "99,,,,not a time,7,شروع استراحت,درب اصلی,CKJ1234567\r\n")
              .toUtf8();
    QCOMPARE(attendance_csv(sample_records(), sample_names()), expected);

    QTemporaryDir dir;
    const QString path = dir.filePath("attendance.csv");
    // The file must equal the in-memory text byte for byte, which also rules out any newline
    // translation on the way to disk.
    write_attendance_csv(path, sample_records(), sample_names());
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), expected);
}

void AttendanceExportTest::xlsx_cells_read_back()
{
    // A Persian folder and file name: on Windows neither fits the ANSI code page.
    QTemporaryDir base;
    QVERIFY(QDir(base.path()).mkdir("گزارش‌ها"));
    const QDir dir(base.filePath("گزارش‌ها"));
    const QString path = dir.filePath("ترددها.xlsx");
    write_attendance_xlsx(path, sample_records(), sample_names());
    // Only the workbook is left in the folder: the temporary file is gone.
    QCOMPARE(dir.entryList(QDir::Files | QDir::Hidden), QStringList{"ترددها.xlsx"});

    XlsxReader book(path);
    QVERIFY(book.ok());
    const QStringList headers = attendance_export_headers();
    // One letter per header, nine in all; a new export column needs another letter here, or the
    // loop indexes past the end of the string.
    const QString columns = "ABCDEFGHI";
    for (int c = 0; c < headers.size(); ++c)
        QCOMPARE(book.cell(QString(columns[c]) + "1").value, headers[c]);

    const QByteArray sheet = book.part("xl/worksheets/sheet1.xml");
    QVERIFY2(sheet.contains("rightToLeft=\"1\""), sheet.left(600).constData());

    // The code keeps its leading zero as a text cell; the name is text too.
    QCOMPARE(book.cell("A2").type, QStringLiteral("s"));
    // Row 1 holds the headers, so record n of the samples sits in row n + 1: the first is row 2
    // and the fourth row 5.
    QCOMPARE(book.cell("A2").value, QStringLiteral("042"));
    QCOMPARE(book.cell("B2").value, QStringLiteral("مریم \"مهندس\" احمدی, ارشد"));
    QCOMPARE(book.cell("C2").value, QStringLiteral("۱۴۰۵/۰۹/۳۰"));
    // A formula-like text is a plain string cell in the workbook, never a formula.
    QCOMPARE(book.cell("A4").value, QStringLiteral("=HYPERLINK(1)"));
    QVERIFY(!sheet.contains("<f>"));

    // The Gregorian date is a number cell (days since 1899-12-30) with a date format.
    const XlsxCell date = book.cell("E2");
    // A cell without a type attribute is numeric by default in the workbook format. 2026-12-21 is
    // stored as 46377, and only the cell's number format makes it appear as a date.
    QCOMPARE(date.type, QString());
    QCOMPARE(date.value.toDouble(), double(QDate(1899, 12, 30).daysTo(QDate(2026, 12, 21))));
    QCOMPARE(book.format_of(date), QStringLiteral("yyyy-mm-dd"));
    QCOMPARE(book.cell("E3").value.toDouble(), double(QDate(1899, 12, 30).daysTo(QDate(2026, 3, 20))));
    // A timestamp that is not a date stays visible as text.
    QCOMPARE(book.cell("E5").type, QStringLiteral("s"));
    QCOMPARE(book.cell("E5").value, QStringLiteral("not a time"));
    QCOMPARE(book.cell("F5").value, QStringLiteral("7"));
    // Four records end at row 5, so a cell in row 6 would mean an extra row was written.
    QVERIFY(!book.has("A6"));
}

void AttendanceExportTest::failed_write_leaves_the_old_file_data()
{
    QTest::addColumn<bool>("excel");
    QTest::newRow("xlsx") << true;
    QTest::newRow("csv") << false;
}

void AttendanceExportTest::failed_write_leaves_the_old_file()
{
    QFETCH(bool, excel);
    QTemporaryDir dir;
    // The target's folder does not exist: a Persian operational failure, no file anywhere.
    const QString missing = dir.filePath("no-such-folder/attendance.out");
    try {
        excel ? write_attendance_xlsx(missing, sample_records(), sample_names())
              : write_attendance_csv(missing, sample_records(), sample_names());
        QFAIL("writing into a missing folder succeeded");
    } catch (const OperationalError &e) {
        // U+0627 is the letter alef, a cheap sign that the message is in Persian and not a bare
        // system error text.
        QVERIFY2(e.message().contains(QChar(0x0627)), qPrintable(e.message()));
    }
    // Hidden entries are listed too, so a leftover temporary file would be noticed; the dot
    // entries are excluded because they would make any folder look non-empty.
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());

    // An existing export is replaced whole by a successful one.
    const QString path = dir.filePath("attendance.out");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("previous export");
    old.close();
    excel ? write_attendance_xlsx(path, sample_records(), sample_names())
          : write_attendance_csv(path, sample_records(), sample_names());
    QFile now(path);
    QVERIFY(now.open(QIODevice::ReadOnly));
    // Two bytes are enough to tell the new content from the old: a workbook is a ZIP archive
    // starting with PK, and the CSV starts with the first two bytes of its byte order mark.
    QCOMPARE(now.read(2), excel ? QByteArray("PK") : QByteArray("\xEF\xBB"));
}

void AttendanceExportTest::cancel_between_rows_writes_nothing_data()
{
    // Same column and rows as the other write test, so both formats go through the cancel test as
    // well.
    failed_write_leaves_the_old_file_data();
}

void AttendanceExportTest::cancel_between_rows_writes_nothing()
{
    QFETCH(bool, excel);
    QTemporaryDir dir;
    const QString path = dir.filePath("attendance.out");
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("previous export");
    old.close();

    // Without a cancel every row is reported, ending at the total.
    QList<qint64> done;
    auto write = [&](const ProgressSink &sink, const CancelToken &token) {
        excel ? write_attendance_xlsx(dir.filePath("full.out"), sample_records(), sample_names(), sink, token)
              : write_attendance_csv(dir.filePath("full.out"), sample_records(), sample_names(), sink, token);
    };
    write(
        [&](const Progress &p) {
            // The value is stored before the check, because a failing QCOMPARE returns from this
            // lambda alone; the write goes on and the list compared below is still complete.
            done << p.done;
            QCOMPARE(p.total, qint64(4));
        },
        CancelToken());
    QCOMPARE(done, (QList<qint64>{1, 2, 3, 4}));
    // Removed so that the folder listing at the end can expect the old export alone.
    QVERIFY(QFile::remove(dir.filePath("full.out")));

    // The operator cancels after the second row: no file is written, the old one is untouched.
    CancelToken token;
    bool cancelled = false;
    try {
        excel ? write_attendance_xlsx(
            path, sample_records(), sample_names(),
            [&](const Progress &p) {
                // Cancelling at row 2 of 4 leaves rows still to come, so the writer has to notice
                // the token midway and throw.
                if (p.done == 2)
                    token.cancel();
            },
            token)
              : write_attendance_csv(
                  path, sample_records(), sample_names(),
                  [&](const Progress &p) {
                      if (p.done == 2)
                          token.cancel();
                  },
                  token);
    } catch (const OperationCancelled &) {
        cancelled = true;
    }
    QVERIFY(cancelled);
    // The listing catches a partial or temporary file, and the content check below catches an old
    // export that was truncated or overwritten.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"attendance.out"});
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("previous export"));
}

// The moc include has to follow, since the class with Q_OBJECT is defined in this source file and
// not in a header.
MOVRA_TEST_GUILESS_MAIN(AttendanceExportTest)
#include "test_attendance_export.moc"
