/*
 * Turns punches into rows of nine texts and writes them as CSV bytes or as a workbook. Both
 * writers take their titles from attendance_export_headers and their cells from
 * attendance_export_row, so the order of the columns is settled by those two lists together. The
 * timestamp is read by position, and a part that fails to parse stays invalid and decides which
 * cells are left empty. Each writer builds its whole output first, asks for a cancel once more,
 * and only then hands the bytes to write_file_whole.
 */
#include "bridge/attendance_export.h"

#include "core/errors.h"
#include "core/persian_digits.h"

#include <QCalendar>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <xlsxwriter.h>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <string>
#endif

namespace movra {

namespace {

// The date and time as written, without a zone; Qt's local-time rules must not move a time that
// a daylight-saving change skips, so the parts are taken from the text.
struct PunchParts {
    // Both start invalid. An invalid date means the text was not understood at all; a valid date
    // with an invalid time means only the day could be read.
    QDate date;
    QTime time;
};

// The number in text[from, from + digits), or -1 when any of them is not an ASCII digit.
int digits_at(const QString &text, int from, int digits)
{
    // Without this test a short text would be indexed past its end; -1 cannot be mistaken for a
    // parsed number, which is never negative.
    if (from + digits > text.size())
        return -1;
    int value = 0;
    for (int i = from; i < from + digits; ++i) {
        // Compared by code unit, so Persian and Arabic digits are refused too, although
        // QChar::isDigit would accept them.
        const ushort c = text.at(i).unicode();
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Parsed by hand: Qt's text-to-date parser consults the local time zone on every call, which
// costs a file-system look-up per punch.
PunchParts punch_parts(const QString &text)
{
    PunchParts parts;
    if (text.size() < 10 || text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return parts;
    // An eleventh character must separate date from time, so 2024-03-200 is refused instead of
    // being read as 20 March.
    if (text.size() > 10 && text.at(10) != QLatin1Char(' ') && text.at(10) != QLatin1Char('T'))
        return parts;
    const int year = digits_at(text, 0, 4), month = digits_at(text, 5, 2), day = digits_at(text, 8, 2);
    // The calendar check comes after the digit checks and refuses well-formed but impossible days
    // such as 2023-02-29.
    if (year < 0 || month < 0 || day < 0 || !QDate::isValid(year, month, day))
        return parts;
    parts.date = QDate(year, month, day);
    // The time needs all 19 characters: 2024-03-20 08:15 keeps its date and gets no time. Text
    // after the seconds is ignored.
    if (text.size() >= 19 && text.at(13) == QLatin1Char(':') && text.at(16) == QLatin1Char(':')) {
        const int h = digits_at(text, 11, 2), m = digits_at(text, 14, 2), sec = digits_at(text, 17, 2);
        if (h >= 0 && m >= 0 && sec >= 0 && QTime::isValid(h, m, sec))
            parts.time = QTime(h, m, sec);
    }
    return parts;
}

// The parts are padded before the digits are converted: 2024-03-20 gives 1403, 1 and 1, hence
// 1403/01/01, then in Persian digits. The calendar object is static, so it is built once and not
// for each row.
QString jalali_date_text(const QDate &date)
{
    static const QCalendar jalali(QCalendar::System::Jalali);
    const QCalendar::YearMonthDay ymd = jalali.partsFromDate(date);
    return persian_digits(QStringLiteral("%1/%2/%3")
                              .arg(ymd.year, 4, 10, QLatin1Char('0'))
                              .arg(ymd.month, 2, 10, QLatin1Char('0'))
                              .arg(ymd.day, 2, 10, QLatin1Char('0')));
}

// The apostrophe guard runs before the quoting, so the apostrophe ends up inside the quotes. The
// cell =A,"B" first becomes '=A,"B" and then "'=A,""B""", with inner quotes doubled and the whole
// wrapped.
QString csv_field(const QString &cell)
{
    const QString safe = csv_safe_cell(cell);
    if (safe.contains(QLatin1Char('"')) || safe.contains(QLatin1Char(',')) || safe.contains(QLatin1Char('\n'))
        || safe.contains(QLatin1Char('\r'))) {
        QString quoted = safe;
        quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
        return QLatin1Char('"') + quoted + QLatin1Char('"');
    }
    return safe;
}

// Empty cells still get their comma, which keeps later columns in place.
void append_csv_line(QByteArray &out, const QStringList &cells)
{
    QStringList fields;
    fields.reserve(cells.size());
    for (const QString &c : cells)
        fields << csv_field(c);
    out += fields.join(QLatin1Char(',')).toUtf8();
    out += "\r\n";
}

// Returns the error for the caller to throw. Both texts go into one arg call, so a path that
// itself contains %2 is not filled in with the reason.
OperationalError excel_error(const QString &path, const QString &reason)
{
    return OperationalError(
        QStringLiteral("ذخیرهٔ فایل اکسل «%1» ناموفق بود: %2").arg(QDir::toNativeSeparators(path), reason));
}

// The row limit of an .xlsx sheet, with the header row counted in it.
constexpr lxw_row_t max_rows = 1048576;

// A spelling of the folder that libxlsxwriter can open, or "": it opens its files with the narrow
// C API, which on Windows takes the ANSI code page, and that cannot spell every folder (a Persian
// one on a Latin system). The 8.3 short name, where the volume keeps one, is plain ASCII.
QString narrow_folder(const QString &dir)
{
    const QString native = QDir::toNativeSeparators(dir);
    // A character the narrow encoding lacks does not survive the round trip, so equality shows
    // that the spelling can be used.
    if (QFile::decodeName(QFile::encodeName(native)) == native)
        return native;
#ifdef Q_OS_WIN
    const std::wstring wide = native.toStdWString();
    // With no buffer the call returns the size needed, terminating null included, or 0 on failure.
    const DWORD size = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (size > 0) {
        std::wstring short_name(size, L'\0');
        const DWORD got = GetShortPathNameW(wide.c_str(), &short_name[0], size);
        // On success the second call returns the length without the null, so it is below size; a
        // result of size or more means the buffer was too small and holds no name.
        if (got > 0 && got < size) {
            short_name.resize(got);
            const QString spelled = QString::fromStdWString(short_name);
            // Checked again because the call may return the long name where the volume keeps no
            // short one.
            if (QFile::decodeName(QFile::encodeName(spelled)) == spelled)
                return spelled;
        }
    }
#endif
    return QString();
}

} // namespace

PersonnelNames personnel_names(const std::vector<Person> &persons)
{
    PersonnelNames names;
    // QHash::insert replaces an existing value, so the contains test is what lets the first person
    // of a code win. Persons without a code are left out.
    for (const Person &p : persons)
        if (!p.user_id.isEmpty() && !names.contains(p.user_id))
            names.insert(p.user_id, p.name);
    return names;
}

// Keep in step with attendance_export_row: write_attendance_xlsx treats index 4 as the Gregorian
// date and sizes its filter from this list.
QStringList attendance_export_headers()
{
    return {QStringLiteral("کد پرسنلی"),  QStringLiteral("نام"),          QStringLiteral("تاریخ شمسی"),
            QStringLiteral("ساعت"),       QStringLiteral("تاریخ میلادی"), QStringLiteral("روش تأیید"),
            QStringLiteral("وضعیت تردد"), QStringLiteral("نام دستگاه"),   QStringLiteral("شماره سریال دستگاه")};
}

namespace {

// Takes text so that a JSON value and the integer in a Punch share one table. Separate from
// state_label because the same number differs: 1 is a fingerprint here and an exit there.
QString method_label(const QString &text)
{
    if (text == QLatin1String("25"))
        return QStringLiteral("کف دست");
    if (text == QLatin1String("1"))
        return QStringLiteral("اثر انگشت");
    if (text == QLatin1String("15"))
        return QStringLiteral("چهره");
    if (text == QLatin1String("4"))
        return QStringLiteral("کارت");
    if (text == QLatin1String("3"))
        return QStringLiteral("کلمه عبور");
    return text;
}

QString state_label(const QString &text)
{
    if (text == QLatin1String("0"))
        return QStringLiteral("ورود");
    if (text == QLatin1String("1"))
        return QStringLiteral("خروج");
    if (text == QLatin1String("2"))
        return QStringLiteral("شروع استراحت");
    if (text == QLatin1String("3"))
        return QStringLiteral("پایان استراحت");
    if (text == QLatin1String("4"))
        return QStringLiteral("ورود اضافهکار");
    if (text == QLatin1String("5"))
        return QStringLiteral("خروج اضافهکار");
    return text;
}

} // namespace

QString verification_method_text(const Json &status)
{
    return method_label(value_text(status));
}

QString attendance_state_text(const Json &punch)
{
    return state_label(value_text(punch));
}

QStringList attendance_export_row(const Punch &record, const PersonnelNames &names)
{
    const PunchParts parts = punch_parts(record.timestamp);
    const bool dated = parts.date.isValid();
    // A code missing from names gives an empty name. The time is cut from the text only once it
    // has parsed: 2024-03-20T08:15:30 yields 08:15:30, while 2024-03-20 yields an empty cell.
    return {record.user_id,
            names.value(record.user_id),
            dated ? jalali_date_text(parts.date) : QString(),
            dated && parts.time.isValid() ? record.timestamp.mid(11, 8) : QString(),
            dated ? parts.date.toString(QStringLiteral("yyyy-MM-dd")) : record.timestamp,
            method_label(QString::number(record.status)),
            state_label(QString::number(record.punch)),
            record.device_name,
            record.serial_number.value_or(QString())};
}

// Only the first character counts: -5 becomes '-5, while 5-3 is unchanged. The workbook does not
// need this, since its cells are written explicitly as strings.
QString csv_safe_cell(const QString &cell)
{
    if (!cell.isEmpty()) {
        const QChar first = cell.at(0);
        if (first == QLatin1Char('=') || first == QLatin1Char('+') || first == QLatin1Char('-')
            || first == QLatin1Char('@') || first == QLatin1Char('\t') || first == QLatin1Char('\r'))
            return QLatin1Char('\'') + cell;
    }
    return cell;
}

namespace {

QByteArray csv_bytes(const std::vector<Punch> &records, const PersonnelNames &names, const ProgressSink &progress,
                     const CancelToken &cancel)
{
    const qint64 total = qint64(records.size());
    QByteArray out("\xEF\xBB\xBF");
    append_csv_line(out, attendance_export_headers());
    qint64 done = 0;
    for (const Punch &r : records) {
        // A cancel throws here while the output exists only in memory, so the target is untouched.
        cancel.check();
        append_csv_line(out, attendance_export_row(r, names));
        if (progress)
            progress(Progress{++done, total, QStringLiteral("نوشتن فایل CSV"), QStringLiteral("تردد")});
    }
    return out;
}

} // namespace

QByteArray attendance_csv(const std::vector<Punch> &records, const PersonnelNames &names)
{
    return csv_bytes(records, names, {}, CancelToken());
}

void write_attendance_csv(const QString &path, const std::vector<Punch> &records, const PersonnelNames &names,
                          const ProgressSink &progress, const CancelToken &cancel)
{
    const QByteArray bytes = csv_bytes(records, names, progress, cancel);
    // Catches a cancel that arrives after the last row, before the target is written.
    cancel.check();
    write_file_whole(path, bytes);
}

void write_attendance_xlsx(const QString &path, const std::vector<Punch> &records, const PersonnelNames &names,
                           const ProgressSink &progress, const CancelToken &cancel)
{
    // The header takes one row, so 1048575 records just fit and 1048576 do not. Tested before any
    // file is created.
    if (records.size() >= max_rows)
        throw ValidationError(QStringLiteral("تعداد ترددها بیش از ظرفیت یک برگهٔ اکسل است؛ خروجی CSV را انتخاب کنید"));

    // libxlsxwriter writes to a path of its own; the workbook goes to a temporary file and reaches
    // the target whole through write_file_whole, so a failure leaves no half file. The temporary
    // file lies beside the target (the system temporary folder is not always writable on
    // Windows), or in the temporary folder where libxlsxwriter cannot spell the target's folder.
    const QFileInfo target(path);
    // Only the folder has to be spellable: the target's own file name is never passed to
    // libxlsxwriter.
    QString work_dir = narrow_folder(target.absolutePath());
    if (work_dir.isEmpty())
        work_dir = narrow_folder(QDir::tempPath());
    if (work_dir.isEmpty())
        throw excel_error(path,
                          QStringLiteral("پوشهای با نامی که کتابخانهٔ اکسل بتواند باز کند برای فایل موقت یافت نشد"));
    // The object deletes its file when it goes out of scope, so every throw below cleans up as
    // well. The ASCII template keeps the full path spellable.
    QTemporaryFile temp(QDir(work_dir).filePath(QStringLiteral(".movra-export-XXXXXX.xlsx")));
    // Opening creates the file and settles its unique name; fileName() has nothing to give before
    // that.
    if (!temp.open())
        throw excel_error(path, temp.errorString());
    temp.close();
    const QByteArray temp_path = QFile::encodeName(QDir::toNativeSeparators(temp.fileName()));
    // A named variable because options.tmpdir points into its buffer, which must still exist when
    // the workbook is created.
    QByteArray temp_dir = QFile::encodeName(work_dir); // its part files

    lxw_workbook_options options = {};
    // Cells stay in memory, and the file is put together in workbook_close.
    options.constant_memory = LXW_FALSE;
    options.tmpdir = temp_dir.data();
    options.use_zip64 = LXW_FALSE;
    lxw_workbook *book = workbook_new_opt(temp_path.constData(), &options);
    if (!book)
        throw excel_error(path, QStringLiteral("ایجاد کتاب کار ممکن نشد"));
    lxw_worksheet *sheet = workbook_add_worksheet(book, QStringLiteral("ترددها").toUtf8().constData());
    lxw_format *header = workbook_add_format(book);
    format_set_bold(header);
    lxw_format *date = workbook_add_format(book);
    // A date cell holds a day number, so without this format 2024-03-20 would show as 45371.
    format_set_num_format(date, "yyyy-mm-dd");
    if (!sheet || !header || !date) {
        // Closing is also what frees the workbook, so it has to come before the throw.
        workbook_close(book);
        throw excel_error(path, QStringLiteral("ایجاد برگه ممکن نشد"));
    }
    worksheet_right_to_left(sheet);
    worksheet_freeze_panes(sheet, 1, 0);
    worksheet_set_column(sheet, 0, 0, 14, nullptr);
    worksheet_set_column(sheet, 1, 1, 26, nullptr);
    worksheet_set_column(sheet, 2, 4, 13, nullptr);
    worksheet_set_column(sheet, 5, 6, 14, nullptr);
    worksheet_set_column(sheet, 7, 8, 20, nullptr);

    // The first error is kept and writing goes on, so there is one place below that closes the
    // book and reports; later errors do not hide the first.
    lxw_error failure = LXW_NO_ERROR;
    auto keep = [&](lxw_error rc) {
        if (failure == LXW_NO_ERROR)
            failure = rc;
    };
    const QStringList headers = attendance_export_headers();
    for (int c = 0; c < headers.size(); ++c)
        keep(worksheet_write_string(sheet, 0, lxw_col_t(c), headers[c].toUtf8().constData(), header));
    lxw_row_t row = 1;
    const qint64 total = qint64(records.size());
    for (const Punch &record : records) {
        // Asked without throwing first, because check() throws and would skip the close that frees
        // the workbook.
        if (cancel.cancelled()) {
            workbook_close(book);
            cancel.check();
        }
        const QStringList cells = attendance_export_row(record, names);
        // Parsed again because the row holds only texts, while the date cell needs year, month and
        // day as numbers.
        const PunchParts parts = punch_parts(record.timestamp);
        for (int c = 0; c < cells.size(); ++c) {
            // A timestamp that is not a date falls through to the string branch, which writes it
            // as received. Empty cells are not written at all.
            if (c == 4 && parts.date.isValid()) {
                lxw_datetime when = {parts.date.year(), parts.date.month(), parts.date.day(), 0, 0, 0.0};
                keep(worksheet_write_datetime(sheet, row, lxw_col_t(c), &when, date));
            } else if (!cells[c].isEmpty()) {
                keep(worksheet_write_string(sheet, row, lxw_col_t(c), cells[c].toUtf8().constData(), nullptr));
            }
        }
        ++row;
        // row has already moved on, so row - 1 is the number of records written: 1 after the
        // first.
        if (progress)
            progress(Progress{qint64(row - 1), total, QStringLiteral("نوشتن فایل اکسل"), QStringLiteral("تردد")});
    }
    // row is one past the last record: three records leave it at 4, and the filter spans rows 0 to
    // 3.
    if (!records.empty())
        keep(worksheet_autofilter(sheet, 0, 0, row - 1, lxw_col_t(headers.size() - 1)));
    // Writes the file and frees the book, also when it fails, so book and sheet must not be used
    // afterwards.
    const lxw_error closed = workbook_close(book);
    keep(closed);
    if (failure != LXW_NO_ERROR)
        throw excel_error(path, QString::fromUtf8(lxw_strerror(failure)));

    // The book is already freed here, so throwing directly leaks nothing.
    cancel.check();
    QFile written(temp.fileName());
    if (!written.open(QIODevice::ReadOnly))
        throw excel_error(path, written.errorString());
    const QByteArray bytes = written.readAll();
    written.close();
    write_file_whole(path, bytes);
}

} // namespace movra
