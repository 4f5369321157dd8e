#pragma once
// Jalali (Persian solar) dates on screen, Gregorian dates everywhere else. This module is
// the only place where the two meet; all calendar arithmetic is QCalendar's.
#include <QCalendar>
#include <QCalendarWidget>
#include <QDate>
#include <QDialog>
#include <QLineEdit>
#include <QLocale>
#include <QPair>
#include <QString>
#include <QVariant>

class QComboBox;
class QLabel;
class QSpinBox;

class QKeyEvent;

namespace movra {

const QCalendar &jalali_calendar();
const QLocale &persian_locale();

// "yyyy-MM-dd[ T]HH:mm:ss" to "yyyy/MM/dd HH:mm:ss" in Jalali with Persian digits, between
// left-to-right isolate marks. A value that does not start with a date comes back unchanged.
QString jalali_timestamp(const QVariant &value);

// "1405/1/1", "۱۴۰۵-۰۱-۰۱" and the like to a valid date; ValidationError otherwise.
QDate parse_jalali(const QString &text);

// A Gregorian date as Jalali yyyy/MM/dd with Persian digits.
QString jalali_text(const QDate &date);

// The calendar icon of the date fields.
QIcon calendar_icon();

// Month-grid calendar in the Jalali system with its own day-cell painting.
class PersianCalendar : public QCalendarWidget {
    Q_OBJECT
public:
    explicit PersianCalendar(QWidget *parent = nullptr);

protected:
    void paintCell(QPainter *painter, const QRect &rect, const QDate &date) const override;
};

// Modal date picker; after acceptance the chosen date is calendar()->selectedDate().
class PersianCalendarDialog : public QDialog {
    Q_OBJECT
public:
    explicit PersianCalendarDialog(const QDate &selected, QWidget *parent = nullptr);

    PersianCalendar *calendar() const { return calendar_; }
    QDate selected_date() const;

private:
    void show_page_of_controls();
    void sync_controls_to_page(int year, int month);
    void update_selected_label();

    PersianCalendar *calendar_ = nullptr;
    QLabel *selected_label_ = nullptr;
    QComboBox *month_box_ = nullptr;
    QSpinBox *year_box_ = nullptr;
    bool syncing_ = false;
};

// A line edit holding one Jalali date, with a calendar button.
class JalaliDateEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit JalaliDateEdit(QWidget *parent = nullptr, bool required = false);

    bool required() const { return required_; }
    // Gregorian yyyy-MM-dd; empty when the field is blank and optional. ValidationError
    // when blank and required or unreadable.
    QString gregorian_iso() const;
    // A QDate or ISO text; empty clears. ValidationError "Invalid Gregorian date" otherwise.
    void set_gregorian(const QVariant &value);
    void open_calendar();

protected:
    // QLineEdit turns itself left to right after a key that leaves its text without a
    // right-to-left letter (digits are such text), which moves the calendar button to the
    // other end; the field stays right to left.
    void keyPressEvent(QKeyEvent *event) override;

private:
    bool required_ = false;
};

// (start ISO, end ISO), either empty for no bound; the start field is read first.
QPair<QString, QString> gregorian_range(const JalaliDateEdit *start, const JalaliDateEdit *end);

} // namespace movra
