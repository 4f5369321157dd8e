// Jalali display and entry: conversions through QCalendar's Jalali system, Persian digits,
// the date field and the picking dialog, driven offscreen.
#include "tests/support/test_main.h"
#include "ui/jalali_date.h"

#include "core/errors.h"
#include "ui/ui_theme.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QtTest>

#include <functional>

using namespace movra;

namespace {

// U+2066 is the Unicode left-to-right isolate and U+2069 the pop that ends it. Between them a date
// with slashes and colons keeps its order inside right-to-left text.
const QChar lri(0x2066);
const QChar pdi(0x2069);

// Builds the expected text for values that jalali_timestamp converts. Rows for empty or
// unconverted values compare with bare text instead, so a stray pair of isolates around those
// fails too.
QString isolated(const QString &text)
{
    return lri + text + pdi;
}

// Runs check on the modal dialog once exec() has shown it, then closes it with accept/reject.
void when_dialog_opens(const std::function<void(PersianCalendarDialog *)> &check, bool accept)
{
    // Call this before the code that opens the dialog: exec() blocks its caller, and the timer
    // then fires from the dialog's own event loop. The timer is on the heap because it must
    // outlive this function.
    auto *timer = new QTimer;
    timer->setInterval(10);
    // check is copied into the lambda since the parameter is gone by the time the timer fires.
    // Whatever check itself captures by reference must still live until the dialog closes.
    QObject::connect(timer, &QTimer::timeout, [timer, check, accept] {
        // The cast gives null both when no modal widget is up and when it is of another type; in
        // either case the timer keeps polling every 10 ms.
        auto *dialog = qobject_cast<PersianCalendarDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Stopped before check runs, so an event loop spun inside check cannot enter this lambda
        // again. Deletion is deferred because the timer is still emitting its signal.
        timer->stop();
        timer->deleteLater();
        // check runs before the dialog closes, so a selection it makes is what accept() hands over
        // or reject() drops.
        check(dialog);
        accept ? dialog->accept() : dialog->reject();
    });
    timer->start();
}

// Returns an empty string when nothing is thrown, so comparing with a non-empty message also
// proves that the call threw. Exceptions of other types pass through and are not turned into a
// message.
template <typename F> QString validation_message(F &&call)
{
    try {
        call();
    } catch (const ValidationError &e) {
        return e.message();
    }
    return QString();
}

} // namespace

// Qt Test runs the private slots in order, starting with initTestCase. A slot ending in _data
// fills the table for the slot of the same name, which then runs once for each row.
class TestJalaliDate : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void timestamp_display_data();
    void timestamp_display();
    void parse_data();
    void parse();
    void date_field_round_trip_data();
    void date_field_round_trip();
    void date_field_setup_and_failures();
    void range_data();
    void range();
    void calendar_opens_on_field_date_or_today();
    void dialog_controls_follow_page();
    void calendar_paints_selected_day();
    void arrows_point_outward();
    void typed_digits_shown_in_persian_data();
    void typed_digits_shown_in_persian();

private:
    // A member rather than a local, because the directory is removed when this object is destroyed
    // and has to last through all the tests.
    QTemporaryDir data_dir;
};

void TestJalaliDate::initTestCase()
{
    QVERIFY(data_dir.isValid());
    // Points APPDATA at the temporary directory for this process, so code that reads the variable
    // during the tests does not reach the user's own data.
    qputenv("APPDATA", QFile::encodeName(data_dir.path()));
}

void TestJalaliDate::timestamp_display_data()
{
    // A QVariant column lets one table carry text, a QDateTime and a null value, as the function
    // under test takes a QVariant.
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Nowruz 1404") << QVariant("2025-03-21 08:05:00") << isolated("۱۴۰۴/۰۱/۰۱ ۰۸:۰۵:۰۰");
    QTest::newRow("ISO T becomes space") << QVariant("2025-03-21T08:05:00") << isolated("۱۴۰۴/۰۱/۰۱ ۰۸:۰۵:۰۰");
    // 1403 is a Jalali leap year, so Esfand has 30 days and 20 March 2025 still belongs to it; the
    // row above begins 1404 one day later.
    QTest::newRow("leap day 1403/12/30") << QVariant("2025-03-20 23:59:59") << isolated("۱۴۰۳/۱۲/۳۰ ۲۳:۵۹:۵۹");
    // The Gregorian leap day moves Nowruz to 20 March in 2024. With the next row this fixes the
    // boundary from both sides: 19 March is still 1402/12/29.
    QTest::newRow("Nowruz 1403 in a Gregorian leap year")
        << QVariant("2024-03-20 00:00:00") << isolated("۱۴۰۳/۰۱/۰۱ ۰۰:۰۰:۰۰");
    QTest::newRow("last day of common 1402") << QVariant("2024-03-19 12:00:00") << isolated("۱۴۰۲/۱۲/۲۹ ۱۲:۰۰:۰۰");
    // 1 January 2026 is 286 days after 1404/01/01. Six months of 31 days and three of 30 take up
    // 276, leaving ten more: day 11 of month 10.
    QTest::newRow("Gregorian new year") << QVariant("2026-01-01 10:00:00") << isolated("۱۴۰۴/۱۰/۱۱ ۱۰:۰۰:۰۰");
    // A value without a time is shown without one; no midnight is added.
    QTest::newRow("29 February") << QVariant("2024-02-29") << isolated("۱۴۰۲/۱۲/۱۰");
    QTest::newRow("QDateTime value") << QVariant(QDateTime(QDate(2026, 3, 21), QTime(7, 30)))
                                     << isolated("۱۴۰۵/۰۱/۰۱ ۰۷:۳۰:۰۰");
    // Empty and null both give a plain empty string, with no isolate characters in it.
    QTest::newRow("empty") << QVariant("") << QString("");
    QTest::newRow("null") << QVariant() << QString("");
    QTest::newRow("not a date") << QVariant("unknown") << QString("unknown");
    // This has the shape of a timestamp but names no real month. It comes back unchanged, as does
    // the unpadded date in the next row, rather than being adjusted or blanked.
    QTest::newRow("invalid month kept") << QVariant("2025-13-01 08:00:00") << QString("2025-13-01 08:00:00");
    QTest::newRow("short date kept") << QVariant("2025-3-21 08:00") << QString("2025-3-21 08:00");
}

void TestJalaliDate::timestamp_display()
{
    QFETCH(QVariant, value);
    QFETCH(QString, shown);
    QCOMPARE(jalali_timestamp(value), shown);
}

void TestJalaliDate::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("date"); // null: refused
    QTest::newRow("Persian digits, short parts") << "۱۴۰۵/۱/۱" << QDate(2026, 3, 21);
    QTest::newRow("dashes") << "1405-01-01" << QDate(2026, 3, 21);
    QTest::newRow("mixed separators") << "1405/01-1" << QDate(2026, 3, 21);
    // Arabic-Indic digits are different code points from the Persian ones (U+0660 onward against
    // U+06F0 onward), so both ranges have to be read. Surrounding spaces are ignored.
    QTest::newRow("Arabic-Indic digits, spaces, leap day") << "  ١٤٠٣/١٢/٣٠ " << QDate(2025, 3, 20);
    // The first six Jalali months have 31 days, so this is day 186 of the year: 185 days after 21
    // March 2025 is 22 September.
    QTest::newRow("31 Shahrivar") << "1404/6/31" << QDate(2025, 9, 22);
    QTest::newRow("three-digit year") << "405/01/01" << QDate();
    QTest::newRow("month 13") << "1405/13/01" << QDate();
    QTest::newRow("month 0") << "1405/00/10" << QDate();
    // The day limit depends on the year: 1404 is a common year whose Esfand ends on the 29th,
    // while 1403/12/30 above is accepted.
    QTest::newRow("30 Esfand of common 1404") << "1404/12/30" << QDate();
    // Mehr is month 7, and from there on months have at most 30 days.
    QTest::newRow("31 Mehr") << "1404/07/31" << QDate();
    QTest::newRow("text after the day") << "1405/01/01 10:00" << QDate();
    QTest::newRow("letter after the day") << "1405/01/01x" << QDate();
    QTest::newRow("other separator") << "1405.01.01" << QDate();
    QTest::newRow("empty") << "" << QDate();
    // These are Devanagari digits. Unicode counts them as decimal digits too, so a parser that
    // took any digit character would wrongly accept this row.
    QTest::newRow("other script digits") << "१४०५/०१/०१" << QDate();
}

void TestJalaliDate::parse()
{
    QFETCH(QString, text);
    QFETCH(QDate, date);
    // An invalid date in the row selects the refusal branch, where every kind of bad input must
    // give the same message.
    if (date.isValid()) {
        QCOMPARE(parse_jalali(text), date);
    } else {
        QCOMPARE(validation_message([&] { parse_jalali(text); }),
                 QStringLiteral("تاریخ شمسی معتبر وارد کنید؛ مانند ۱۴۰۵/۰۱/۰۱"));
    }
}

void TestJalaliDate::date_field_round_trip_data()
{
    QTest::addColumn<QVariant>("gregorian");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("iso");
    QTest::newRow("ISO text") << QVariant("2026-03-21") << "۱۴۰۵/۰۱/۰۱"
                              << "2026-03-21";
    QTest::newRow("QDate") << QVariant(QDate(2025, 3, 20)) << "۱۴۰۳/۱۲/۳۰"
                           << "2025-03-20";
    QTest::newRow("year end") << QVariant("2025-12-31") << "۱۴۰۴/۱۰/۱۰"
                              << "2025-12-31";
    QTest::newRow("empty clears") << QVariant("") << ""
                                  << "";
    QTest::newRow("null clears") << QVariant() << ""
                                 << "";
}

void TestJalaliDate::date_field_round_trip()
{
    QFETCH(QVariant, gregorian);
    QFETCH(QString, shown);
    QFETCH(QString, iso);
    JalaliDateEdit field;
    // The field starts with another date, so the rows that expect empty text prove that
    // set_gregorian clears it and not merely that it was empty from the start.
    field.setText("۱۳۹۹/۰۱/۰۱");
    field.set_gregorian(gregorian);
    QCOMPARE(field.text(), shown);
    QCOMPARE(field.gregorian_iso(), iso);
}

void TestJalaliDate::date_field_setup_and_failures()
{
    JalaliDateEdit optional;
    // The second argument makes the date compulsory. It changes the placeholder, which loses the
    // hint that empty means all, and it changes how blank text is treated below.
    JalaliDateEdit required(nullptr, true);
    QCOMPARE(optional.placeholderText(), QStringLiteral("شمسی: ۱۴۰۵/۰۱/۰۱؛ خالی = همه"));
    QCOMPARE(required.placeholderText(), QStringLiteral("شمسی: ۱۴۰۵/۰۱/۰۱"));
    QCOMPARE(optional.accessibleName(), QStringLiteral("تاریخ شمسی"));
    QVERIFY(optional.isClearButtonEnabled());
    QCOMPARE(optional.locale(), QLocale(QLocale::Persian, QLocale::Iran));
    bool has_picker = false;
    for (QAction *action : optional.actions())
        has_picker = has_picker || action->toolTip() == QStringLiteral("انتخاب تاریخ شمسی");
    QVERIFY(has_picker);

    // Text made only of spaces counts as empty. An optional field then gives an empty string,
    // while a required one throws a message of its own, distinct from the one for an unreadable
    // date.
    optional.setText("   ");
    QCOMPARE(optional.gregorian_iso(), QString());
    required.setText("  ");
    QCOMPARE(validation_message([&] { required.gregorian_iso(); }), QStringLiteral("انتخاب تاریخ شمسی الزامی است"));
    required.setText("1404/12/30");
    QCOMPARE(validation_message([&] { required.gregorian_iso(); }),
             QStringLiteral("تاریخ شمسی معتبر وارد کنید؛ مانند ۱۴۰۵/۰۱/۰۱"));

    optional.setText("۱۴۰۰/۰۱/۰۱");
    // A day that does not exist, a wrong format and an invalid QDate are all refused. An empty
    // string or a null QVariant is different: those clear the field, as the round trip rows show.
    for (const QVariant &bad : {QVariant("2025-02-30"), QVariant("21/03/2025"), QVariant(QDate())}) {
        QCOMPARE(validation_message([&] { optional.set_gregorian(bad); }), QStringLiteral("Invalid Gregorian date"));
        QCOMPARE(optional.text(), QStringLiteral("۱۴۰۰/۰۱/۰۱")); // a refused value changes nothing
    }
}

void TestJalaliDate::range_data()
{
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("error");
    // Both bounds come back as ISO text. 1404 has 365 days, so its last day, 12/29, is 20 March
    // 2026.
    QTest::newRow("both") << "1404/01/01"
                          << "1404/12/29"
                          << "2025-03-21"
                          << "2026-03-20"
                          << "";
    // An open end stays an empty string in the result; the order of the bounds matters only when
    // both are given.
    QTest::newRow("only start") << "1404/01/01"
                                << ""
                                << "2025-03-21"
                                << ""
                                << "";
    QTest::newRow("only end") << ""
                              << "1404/01/01"
                              << ""
                              << "2025-03-21"
                              << "";
    QTest::newRow("neither") << ""
                             << ""
                             << ""
                             << ""
                             << "";
    // Equal bounds form a valid one-day range, even when typed in different digits and padding. 5
    // Mordad is day 129 of the year, 128 days after 21 March: 27 July.
    QTest::newRow("equal") << "1404/05/05"
                           << "۱۴۰۴/۵/۵"
                           << "2025-07-27"
                           << "2025-07-27"
                           << "";
    QTest::newRow("start after end") << "1404/02/01"
                                     << "1404/01/31"
                                     << ""
                                     << "" << QStringLiteral("تاریخ پایان قبل از شروع است");
    // The two dates are neighbours, 2025-03-21 and 2025-03-20, so a single day in the wrong order
    // is enough to be refused.
    QTest::newRow("start after end across years") << "1404/01/01"
                                                  << "1403/12/30"
                                                  << ""
                                                  << "" << QStringLiteral("تاریخ پایان قبل از شروع است");
    QTest::newRow("bad start reported first") << "1404/13/01"
                                              << "bad"
                                              << ""
                                              << "" << QStringLiteral("تاریخ شمسی معتبر وارد کنید؛ مانند ۱۴۰۵/۰۱/۰۱");
}

void TestJalaliDate::range()
{
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, error);
    JalaliDateEdit start_field, end_field;
    start_field.setText(start);
    end_field.setText(end);
    // The error column chooses the branch: empty means the range must succeed, and any text is the
    // exact message to be thrown.
    if (error.isEmpty()) {
        const auto bounds = gregorian_range(&start_field, &end_field);
        QCOMPARE(bounds.first, from);
        QCOMPARE(bounds.second, to);
    } else {
        QCOMPARE(validation_message([&] { gregorian_range(&start_field, &end_field); }), error);
    }
}

void TestJalaliDate::calendar_opens_on_field_date_or_today()
{
    JalaliDateEdit field;
    field.show();

    // Unreadable text: starts on today, does not fail; accepting shows today.
    field.setText("not a date");
    QDate seen;
    // Armed before open_calendar(), which does not return until the dialog closes; seen is
    // therefore filled in by the time the next check reads it.
    when_dialog_opens([&](PersianCalendarDialog *dialog) { seen = dialog->selected_date(); }, true);
    field.open_calendar();
    QCOMPARE(seen, QDate::currentDate());
    QCOMPARE(field.gregorian_iso(), QDate::currentDate().toString("yyyy-MM-dd"));

    // A readable field date is where the dialog starts; a picked date replaces it.
    field.setText("1403/12/30");
    when_dialog_opens(
        [&](PersianCalendarDialog *dialog) {
            // Read before the selection is changed, so seen holds the date the dialog opened on
            // and the field text afterwards shows the picked one.
            seen = dialog->selected_date();
            dialog->calendar()->setSelectedDate(QDate(2025, 3, 21));
        },
        true);
    field.open_calendar();
    QCOMPARE(seen, QDate(2025, 3, 20));
    QCOMPARE(field.text(), QStringLiteral("۱۴۰۴/۰۱/۰۱"));

    // Cancelling keeps the field.
    when_dialog_opens([&](PersianCalendarDialog *dialog) { dialog->calendar()->setSelectedDate(QDate(2020, 1, 1)); },
                      false);
    field.open_calendar();
    QCOMPARE(field.text(), QStringLiteral("۱۴۰۴/۰۱/۰۱"));
}

void TestJalaliDate::dialog_controls_follow_page()
{
    PersianCalendarDialog dialog(QDate(2026, 3, 21));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(dialog.windowTitle(), QStringLiteral("انتخاب تاریخ"));
    // The month and year boxes are found by type alone, so another combo box or spin box added to
    // the dialog could be picked up here instead. The label is found by its object name.
    auto *month = dialog.findChild<QComboBox *>();
    auto *year = dialog.findChild<QSpinBox *>();
    auto *selected = dialog.findChild<QLabel *>("calendarSelected");
    QVERIFY(month && year && selected);
    QCOMPARE(month->count(), 12);
    QCOMPARE(month->itemText(0), QStringLiteral("فروردین"));
    QCOMPARE(month->itemText(11), QStringLiteral("اسفند"));
    // The combo box counts months from 0 and the calendar from 1: Farvardin is index 0 here and
    // monthShown() 1.
    QCOMPARE(month->currentIndex(), 0);
    QCOMPARE(year->value(), 1405);
    QCOMPARE(year->minimum(), 1);
    QCOMPARE(selected->text(), QStringLiteral("شنبه، ۱ فروردین ۱۴۰۵"));

    QPushButton *previous = nullptr, *next = nullptr, *today = nullptr;
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        // The arrows carry no text, so they are recognised by accessible name, and the today
        // button by its caption. Changing any of these strings leaves a null pointer for the check
        // after the loop.
        if (button->accessibleName() == QStringLiteral("ماه قبل"))
            previous = button;
        if (button->accessibleName() == QStringLiteral("ماه بعد"))
            next = button;
        if (button->text() == QStringLiteral("امروز"))
            today = button;
    }
    QVERIFY(previous && next && today);
    // Push buttons in a QDialog are auto-default unless told otherwise, and pressing Enter
    // elsewhere in the dialog could then click one of them.
    QVERIFY(!previous->autoDefault() && !next->autoDefault() && !today->autoDefault());

    // Arrows move the Jalali page across the year boundary and the controls follow.
    previous->click();
    QCOMPARE(dialog.calendar()->yearShown(), 1404);
    QCOMPARE(dialog.calendar()->monthShown(), 12);
    QCOMPARE(month->currentIndex(), 11);
    QCOMPARE(year->value(), 1404);
    // Two steps from 1404/12: the first returns to 1405/01, the second reaches 1405/02, which is
    // index 1.
    next->click();
    next->click();
    QCOMPARE(month->currentIndex(), 1);
    QCOMPARE(year->value(), 1405);

    // The controls move the page.
    month->setCurrentIndex(6);
    year->setValue(1399);
    QCOMPARE(dialog.calendar()->monthShown(), 7);
    QCOMPARE(dialog.calendar()->yearShown(), 1399);

    // Today selects today; the label follows the selection.
    today->click();
    QCOMPARE(dialog.selected_date(), QDate::currentDate());
    // The label's wording depends on the day of the run, so only the month name is checked, taken
    // from the same calendar and locale.
    QVERIFY(selected->text().contains(jalali_calendar().monthName(
        QLocale(QLocale::Persian, QLocale::Iran), jalali_calendar().partsFromDate(QDate::currentDate()).month)));

    // Activating a day accepts.
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // Emits the signal QCalendarWidget sends when the user activates a day, which avoids having to
    // work out a cell's position for a double click.
    emit dialog.calendar()->activated(QDate::currentDate());
    QCOMPARE(accepted.count(), 1);
}

void TestJalaliDate::calendar_paints_selected_day()
{
    PersianCalendar calendar;
    calendar.setSelectedDate(QDate(2026, 3, 21)); // 1405/01/01, a Saturday: first column
    calendar.resize(448, 300);
    calendar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&calendar));
    QCOMPARE(calendar.firstDayOfWeek(), Qt::Saturday);
    QCOMPARE(calendar.yearShown(), 1405);
    QCOMPARE(calendar.monthShown(), 1);
    // Converted to a fixed format so that reading single pixels does not depend on what the
    // platform's pixmap uses.
    const QImage image = calendar.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Counts pixels of exactly the selection colour. Blended pixels on the rounded edge and those
    // covered by the day number are left out, so the limits below are a range and not an exact
    // area.
    int selected = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (QColor(image.pixel(x, y)).name() == QStringLiteral("#7e1975"))
                ++selected;
    // One rounded square of at most 40 x 40, at least most of a 30 x 30 one.
    QVERIFY2(selected > 600 && selected <= 1600, qPrintable(QString::number(selected)));
}

namespace {

// Which way a drawn chevron points: +1 right, -1 left, 0 neither. The apex is the ink furthest
// along the pointing direction in the middle row, compared with the ink of the top rows.
int chevron_direction(const QImage &image)
{
    // Averages the x of pixels more than half opaque in rows y0 up to but not including y1. With
    // no ink it gives -1, which no real average can be, as x starts at 0.
    auto mean_x = [&](int y0, int y1) {
        double sum = 0;
        int count = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (qAlpha(image.pixel(x, y)) > 128) {
                    sum += x;
                    ++count;
                }
        return count ? sum / count : -1.0;
    };
    const int h = image.height();
    // For an image 20 pixels high these are rows 9 to 11 for the apex and rows 0 to 5 for the end
    // of the upper arm.
    const double middle = mean_x(h / 2 - 1, h / 2 + 2);
    const double top = mean_x(0, h / 3);
    if (middle < 0 || top < 0)
        return 0;
    // The averages must differ by more than one pixel. A middle of 12 against a top of 8 gives +1,
    // while 10.5 against 10 gives 0, so an upright stroke has no direction.
    return middle > top + 1 ? 1 : middle < top - 1 ? -1 : 0;
}

} // namespace

// Right to left, "ماه قبل" stands at the right edge and points right, "ماه بعد" at the left
// edge and points left: both away from the month in between.
void TestJalaliDate::arrows_point_outward()
{
    PersianCalendarDialog dialog(QDate(2026, 3, 21));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QPushButton *previous = nullptr, *next = nullptr;
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->accessibleName() == QStringLiteral("ماه قبل"))
            previous = button;
        if (button->accessibleName() == QStringLiteral("ماه بعد"))
            next = button;
    }
    QVERIFY(previous && next);
    // Checks the position apart from the drawing: mirroring only the layout or only the icons
    // would leave the arrows pointing inward.
    QVERIFY(previous->x() > next->x());
    QVERIFY(previous->width() >= 36 && previous->height() >= 36);
    QVERIFY(previous->text().isEmpty() && next->text().isEmpty()); // drawn, not a mirrored glyph
    QCOMPARE(chevron_direction(previous->icon().pixmap(QSize(20, 20)).toImage()), 1);
    QCOMPARE(chevron_direction(next->icon().pixmap(QSize(20, 20)).toImage()), -1);
    const int shown = dialog.findChild<QComboBox *>()->currentIndex();
    QTest::mouseClick(previous, Qt::LeftButton);
    // Adding 11 modulo 12 steps back one month without going negative: from index 0 (Farvardin) it
    // gives 11 (Esfand).
    QCOMPARE(dialog.findChild<QComboBox *>()->currentIndex(), (shown + 11) % 12);
}

void TestJalaliDate::typed_digits_shown_in_persian_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::newRow("Latin digits") << "1405/01/02" << QStringLiteral("۱۴۰۵/۰۱/۰۲");
    // Only the digits are replaced. Dashes and missing zeros stay as typed, and all three rows
    // still read as the same day.
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("١٤٠٥-١-٢") << QStringLiteral("۱۴۰۵-۱-۲");
    QTest::newRow("Persian digits") << QStringLiteral("۱۴۰۵/۱/۲") << QStringLiteral("۱۴۰۵/۱/۲");
}

// Digits typed in any form show as Persian digits, the value reads the same, and the calendar
// button stays at the leading (right) end of the field.
void TestJalaliDate::typed_digits_shown_in_persian()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QWidget window;
    // Set on the parent, so the field inherits the right-to-left direction and its leading end is
    // the right one.
    window.setLayoutDirection(Qt::RightToLeft);
    window.setStyleSheet(style_sheet(QStringLiteral(".")));
    auto *field = new JalaliDateEdit(&window);
    field->setGeometry(10, 10, 300, 44);
    // On the application object the filter sees events for every widget, so it is installed before
    // the window is shown and removed at the end, leaving the next row to start with its own.
    PersianUiDefaults defaults;
    qApp->installEventFilter(&defaults);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Finds the calendar button through its action's tooltip. If there is none the result is -1,
    // which fails the check for the right half of the field.
    auto icon_x = [&] {
        for (QToolButton *b : field->findChildren<QToolButton *>())
            if (b->defaultAction() && b->defaultAction()->toolTip() == QStringLiteral("انتخاب تاریخ شمسی"))
                return b->x();
        return -1;
    };
    // Measured while the field is empty. Typing brings in the clear button, which must not push
    // the calendar button aside, hence the second measurement after the keys.
    const int before = icon_x();
    QVERIFY(before > field->width() / 2);
    field->setFocus();
    for (const QChar ch : typed) { // as a keyboard of any layout delivers them
        // The key code is 0 and only the text is set, so the character must be taken from the
        // event's text and not from a key number.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
        QApplication::sendEvent(field, &press);
    }
    QCOMPARE(field->text(), shown);
    // Replacing the text while the user types could move the cursor; it has to stay at the end, or
    // the next digit would land in the wrong place.
    QCOMPARE(field->cursorPosition(), shown.size());
    QCOMPARE(icon_x(), before);
    QCOMPARE(field->gregorian_iso(), QStringLiteral("2026-03-22"));
    // The clear button fades in with an animation that Qt deletes once it has run out; let it run
    // out and be deleted before the field goes, as an event loop would.
    for (QObject *child : field->children()) {
        if (child->property("opacity").isValid())
            QTRY_COMPARE_WITH_TIMEOUT(child->property("opacity").toReal(), 1.0, 30000);
    }
    // Carries out the pending deletions for all objects at once, while the field still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    qApp->removeEventFilter(&defaults);
}

// The class with Q_OBJECT is defined in this .cpp, so its generated .moc has to be included here,
// after the definition.
MOVRA_TEST_MAIN(TestJalaliDate)
#include "test_jalali_date.moc"
