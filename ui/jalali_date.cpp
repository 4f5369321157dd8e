/*
 * Converts between Gregorian dates and Jalali text, and supplies the month grid, picker dialog and
 * line edit through which a user enters a Jalali date. Typed text goes through parse_jalali to a
 * QDate and leaves the field as a Gregorian ISO string; values set from outside go the other way
 * through jalali_text. The field opens the dialog modally and writes the accepted date back into
 * itself. Inside the dialog the calendar widget holds the selection and the shown page, while the
 * month and year boxes mirror that page and can also drive it. Unreadable or missing required
 * input is reported by throwing ValidationError.
 */
#include "ui/jalali_date.h"

#include "core/errors.h"
#include "core/persian_digits.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTextCharFormat>
#include <QVBoxLayout>

#include <algorithm>

namespace movra {

namespace {

// The order matters: the dialog's month box is filled from this list and treats index 0 as month 1
// and index 11 as month 12.
const QStringList &month_names()
{
    static const QStringList names = {
        QStringLiteral("فروردین"), QStringLiteral("اردیبهشت"), QStringLiteral("خرداد"), QStringLiteral("تیر"),
        QStringLiteral("مرداد"),   QStringLiteral("شهریور"),   QStringLiteral("مهر"),   QStringLiteral("آبان"),
        QStringLiteral("آذر"),     QStringLiteral("دی"),       QStringLiteral("بهمن"),  QStringLiteral("اسفند"),
    };
    return names;
}

// Pads with zeros on the left, so padded(5, 2) gives "05". A value wider than the width is written
// in full, not cut. The digits are Latin here and are mapped to Persian later by the caller.
QString padded(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

} // namespace

// Built on the first call and shared from then on, so every conversion here uses the same calendar
// system.
const QCalendar &jalali_calendar()
{
    static const QCalendar calendar(QCalendar::System::Jalali);
    return calendar;
}

const QLocale &persian_locale()
{
    static const QLocale locale(QLocale::Persian, QLocale::Iran);
    return locale;
}

// Only the first ten characters are read as a date; whatever follows is carried over untouched
// apart from a leading T. For example "2026-03-21T08:30:00" splits into the date 2026-03-21, which
// is 1405/01/01, and the rest "T08:30:00", which becomes " 08:30:00". A null value yields an empty
// string.
QString jalali_timestamp(const QVariant &value)
{
    QString text;
    if (value.userType() == QMetaType::QDateTime)
        text = value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    else if (!value.isNull())
        text = value.toString();
    // Text that is too short or has no valid date in front is returned as it came, without
    // isolates or digit mapping, so free text can be passed in as well.
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    if (text.size() < 10 || !date.isValid())
        return text;
    const QCalendar::YearMonthDay parts = jalali_calendar().partsFromDate(date);
    QString rest = text.mid(10);
    if (rest.startsWith(QLatin1Char('T')))
        rest[0] = QLatin1Char(' ');
    const QString shown = padded(parts.year, 4) + QLatin1Char('/') + padded(parts.month, 2) + QLatin1Char('/')
                          + padded(parts.day, 2) + rest;
    // U+2066 and U+2069 open and close a left-to-right isolate. Without them a right-to-left
    // paragraph could show the date and the time in swapped order.
    return QChar(0x2066) + persian_digits(shown) + QChar(0x2069);
}

QDate parse_jalali(const QString &text)
{
    // Matches Latin digits only, which is why the text goes through ascii_digits first. The year
    // needs exactly four digits, month and day take one or two, and the anchors reject anything
    // before or after the date.
    static const QRegularExpression pattern(QStringLiteral("^([0-9]{4})[/-]([0-9]{1,2})[/-]([0-9]{1,2})$"));
    const QRegularExpressionMatch match = pattern.match(ascii_digits(text.trimmed()));
    if (match.hasMatch()) {
        // The pattern checks the shape, the calendar checks the date: 1405/13/1 matches but gives
        // an invalid QDate, as does 1405/7/31 because month 7 has 30 days. Both then reach the
        // throw below, like text that does not match.
        const QDate date = jalali_calendar().dateFromParts(match.captured(1).toInt(), match.captured(2).toInt(),
                                                           match.captured(3).toInt());
        if (date.isValid())
            return date;
    }
    throw ValidationError(QStringLiteral("تاریخ شمسی معتبر وارد کنید؛ مانند ۱۴۰۵/۰۱/۰۱"));
}

QString jalali_text(const QDate &date)
{
    // The Persian locale already writes Persian digits; the mapping keeps that true on any
    // Qt whose locale data says otherwise.
    return persian_digits(persian_locale().toString(date, QStringLiteral("yyyy/MM/dd"), jalali_calendar()));
}

QIcon calendar_icon()
{
    // 48 device pixels at ratio 2 make a 24 by 24 drawing area, so the coordinates below are in
    // that smaller space and the icon stays sharp on dense screens.
    QPixmap pixmap(48, 48);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("#7e1975"), 1.6));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(3, 5, 18, 16), 3, 3);
    p.drawLine(QPointF(3, 10), QPointF(21, 10));
    p.drawLine(QPointF(8, 3), QPointF(8, 7));
    p.drawLine(QPointF(16, 3), QPointF(16, 7));
    for (int y : {14, 17})
        for (int x : {8, 12, 16})
            p.drawPoint(QPointF(x, y));
    // The painter must let go of the pixmap before the pixmap is turned into an icon.
    p.end();
    return QIcon(pixmap);
}

namespace {

// A chevron for the month arrows, drawn so that no font or bidirectional mirroring can turn
// it round: pointing right or left.
QIcon chevron_icon(bool right)
{
    QPixmap pixmap(40, 40);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor("#7e1975"), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // The drawing area is 20 units wide. For a right arrow the line runs from (7, 4) to the tip
    // (13, 10) and back to (7, 16); for a left arrow 7 and 13 change places.
    const qreal tip = right ? 13 : 7, base = right ? 7 : 13;
    p.drawPolyline(QPolygonF({QPointF(base, 4), QPointF(tip, 10), QPointF(base, 16)}));
    p.end();
    return QIcon(pixmap);
}

} // namespace

PersianCalendar::PersianCalendar(QWidget *parent) : QCalendarWidget(parent)
{
    setLocale(persian_locale());
    setCalendar(jalali_calendar());
    // The lower bound is the first day of Jalali year 1, so the dialog's year box, which takes its
    // range from this date, starts at 1.
    setMinimumDate(jalali_calendar().dateFromParts(1, 1, 1));
    setLayoutDirection(Qt::RightToLeft);
    setFirstDayOfWeek(Qt::Saturday);
    // The built-in bar is hidden because the dialog places its own arrows, month box and year box
    // above the grid.
    setNavigationBarVisible(false);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setHorizontalHeaderFormat(QCalendarWidget::ShortDayNames);
    setDateEditEnabled(false);
    setGridVisible(false);
    setMinimumSize(448, 300);

    QTextCharFormat header;
    header.setForeground(QColor("#88798e"));
    header.setBackground(QColor("#ffffff"));
    setHeaderTextFormat(header);
    // Qt numbers the days from Monday = 1 to Sunday = 7, so the loop covers the whole week.
    // Friday's heading gets the same red that paintCell uses for Friday's number.
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day) {
        QTextCharFormat weekday = header;
        weekday.setForeground(QColor(day == Qt::Friday ? "#c34f68" : "#88798e"));
        setWeekdayTextFormat(Qt::DayOfWeek(day), weekday);
    }
    // The view's own selection colour is made transparent because paintCell draws the selected day
    // as a rounded square.
    setStyleSheet(QStringLiteral("QCalendarWidget QAbstractItemView { background: #ffffff; border: none; outline: 0;"
                                 " selection-background-color: transparent; font-size: 13px; }"));
}

// Draws the whole cell without calling the base class, so any state that should be visible must be
// handled here. Background and text colour are chosen by two separate chains with different
// priorities.
void PersianCalendar::paintCell(QPainter *painter, const QRect &rect, const QDate &date) const
{
    const QCalendar::YearMonthDay parts = jalali_calendar().partsFromDate(date);
    const bool selected = date == selectedDate();
    const bool today = date == QDate::currentDate();
    const bool friday = date.dayOfWeek() == Qt::Friday;
    // The grid also shows days of the neighbouring months; comparing Jalali year and month with
    // the shown page tells them apart.
    const bool in_month = parts.year == yearShown() && parts.month == monthShown();
    const bool in_range = date >= minimumDate() && date <= maximumDate();

    // Leaves 3 units free on each side and caps the square at 40. A 64 by 40 cell gives min(58,
    // 34, 40) = 34, placed 15 from the left and 3 from the top. The lower limit of 0 keeps tiny
    // cells from producing a negative size.
    const int side = std::max(0, std::min({rect.width() - 6, rect.height() - 6, 40}));
    const QRectF square(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side, side);

    // Font, pen, brush and render hint are changed below; the matching restore keeps them from
    // leaking into the next cell.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    // The first match wins: a selected today gets the solid fill and loses the outline, and a
    // Friday that is today gets the today tint.
    if (selected) {
        painter->setBrush(QColor("#7e1975"));
        painter->drawRoundedRect(square, 12, 12);
    } else if (today) {
        painter->setBrush(QColor("#f5e9f3"));
        painter->setPen(QPen(QColor("#c591bf"), 1));
        // The outline is one unit wide and centred on its path, so moving the path in by half a
        // unit keeps it within the square.
        painter->drawRoundedRect(square.adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    } else if (friday && in_month) {
        painter->setBrush(QColor("#fff2f4"));
        painter->drawRoundedRect(square, 12, 12);
    }

    // Here being outside the month or range comes before Friday and today. So today seen from a
    // neighbouring month's page keeps its tinted box but has a grey number, and today on a Friday
    // has a red one.
    QColor colour("#493b50");
    if (selected)
        colour = QColor("#ffffff");
    else if (!in_month || !in_range)
        colour = QColor("#c7becb");
    else if (friday)
        colour = QColor("#c34f68");
    else if (today)
        colour = QColor("#7e1975");
    QFont font = painter->font();
    font.setBold(selected || today);
    painter->setFont(font);
    painter->setPen(colour);
    painter->drawText(square, Qt::AlignCenter, persian_digits(QString::number(parts.day)));
    painter->restore();
}

PersianCalendarDialog::PersianCalendarDialog(const QDate &selected, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("انتخاب تاریخ"));
    setObjectName(QStringLiteral("persianCalendarDialog"));
    setLayoutDirection(Qt::RightToLeft);
    setLocale(persian_locale());
    setModal(true);
    setStyleSheet(
        QStringLiteral("QLabel#calendarCaption { color: #99849f; font-size: 11px; }"
                       "QLabel#calendarSelected { color: #4b2850; font-size: 18px; font-weight: bold; }"
                       "QPushButton#calendarArrow { min-width: 36px; min-height: 36px; border: 1px solid #ede5ef;"
                       " border-radius: 10px; color: #7e1975; background: #faf6fb; padding: 0px; }"
                       "QPushButton#calendarArrow:hover { background: #f0e1ee; }"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 20);
    layout->setSpacing(14);

    auto *caption = new QLabel(QStringLiteral("تقویم شمسی"), this);
    caption->setObjectName(QStringLiteral("calendarCaption"));
    layout->addWidget(caption);
    selected_label_ = new QLabel(this);
    selected_label_->setObjectName(QStringLiteral("calendarSelected"));
    layout->addWidget(selected_label_);

    calendar_ = new PersianCalendar(this);
    // An invalid date is skipped, which leaves the calendar on its own initial selection.
    if (selected.isValid())
        calendar_->setSelectedDate(selected);

    // Each arrow points away from the month between them, towards the side it stands on.
    auto arrow = [this](bool leading, const QString &name) {
        // In a right-to-left layout the leading button stands on the right, so true == true makes
        // it point right; the trailing one gives false and points left. In a left-to-right layout
        // both results flip.
        const bool right = leading == (layoutDirection() == Qt::RightToLeft);
        auto *button = new QPushButton(this);
        button->setIcon(chevron_icon(right));
        button->setIconSize(QSize(20, 20));
        button->setObjectName(QStringLiteral("calendarArrow"));
        button->setToolTip(name);
        button->setAccessibleName(name);
        button->setMinimumSize(36, 36);
        // QDialog would otherwise let a focused push button take over Enter, which is reserved for
        // the button that accepts the date.
        button->setAutoDefault(false);
        button->setDefault(false);
        return button;
    };
    auto *previous = arrow(true, QStringLiteral("ماه قبل"));
    auto *next = arrow(false, QStringLiteral("ماه بعد"));

    month_box_ = new QComboBox(this);
    month_box_->addItems(month_names());
    month_box_->setAccessibleName(QStringLiteral("ماه شمسی"));

    year_box_ = new QSpinBox(this);
    year_box_->setLocale(persian_locale());
    year_box_->setGroupSeparatorShown(false);
    year_box_->setAccessibleName(QStringLiteral("سال شمسی"));
    // With tracking off, valueChanged waits until typing is finished, so entering 1405 does not
    // send the calendar through the years 1, 14 and 140.
    year_box_->setKeyboardTracking(false);
    const int first_year = std::max(1, jalali_calendar().partsFromDate(calendar_->minimumDate()).year);
    year_box_->setRange(first_year, jalali_calendar().partsFromDate(calendar_->maximumDate()).year);

    auto *navigation = new QHBoxLayout;
    navigation->addWidget(previous);
    navigation->addWidget(month_box_, 1);
    navigation->addWidget(year_box_, 1);
    navigation->addWidget(next);
    layout->addLayout(navigation);
    layout->addWidget(calendar_, 1);

    auto *footer = new QHBoxLayout;
    auto *today = new QPushButton(QStringLiteral("امروز"), this);
    today->setAutoDefault(false);
    today->setDefault(false);
    auto *choose = new QPushButton(QStringLiteral("انتخاب تاریخ"), this);
    choose->setProperty("role", QStringLiteral("primary"));
    choose->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("انصراف"), this);
    cancel->setAutoDefault(false);
    footer->addWidget(today);
    footer->addStretch(1);
    footer->addWidget(choose);
    footer->addWidget(cancel);
    layout->addLayout(footer);

    // The boxes are filled and given their range before any connection is made. Adding items and
    // setting a range can change the current value, and with the slots already connected that
    // would move the calendar off the selected date's page.
    connect(previous, &QPushButton::clicked, calendar_, &QCalendarWidget::showPreviousMonth);
    connect(next, &QPushButton::clicked, calendar_, &QCalendarWidget::showNextMonth);
    // Selecting a date also brings its month into view, so the boxes follow through
    // currentPageChanged.
    connect(today, &QPushButton::clicked, this, [this] { calendar_->setSelectedDate(QDate::currentDate()); });
    connect(choose, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(month_box_, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { show_page_of_controls(); });
    connect(year_box_, QOverload<int>::of(&QSpinBox::valueChanged), this, [this] { show_page_of_controls(); });
    connect(calendar_, &QCalendarWidget::currentPageChanged, this, &PersianCalendarDialog::sync_controls_to_page);
    connect(calendar_, &QCalendarWidget::selectionChanged, this, &PersianCalendarDialog::update_selected_label);
    connect(calendar_, &QCalendarWidget::activated, this, &QDialog::accept);

    // The selection was set before the signals were connected, so the boxes and the label have to
    // be brought up to date by hand once.
    sync_controls_to_page(calendar_->yearShown(), calendar_->monthShown());
    update_selected_label();
}

QDate PersianCalendarDialog::selected_date() const
{
    return calendar_->selectedDate();
}

// Control to calendar: reads both boxes together, whichever of them changed. The box index counts
// from 0 and the months from 1, hence the + 1.
void PersianCalendarDialog::show_page_of_controls()
{
    if (!syncing_)
        calendar_->setCurrentPage(year_box_->value(), month_box_->currentIndex() + 1);
}

// Calendar to controls. The flag silences show_page_of_controls while the two boxes are set one
// after the other. Going from 1405/12 to 1406/1, setting the year first would otherwise report
// 1406 with the month box still on 12 and send the calendar to 1406/12.
void PersianCalendarDialog::sync_controls_to_page(int year, int month)
{
    syncing_ = true;
    year_box_->setValue(year);
    month_box_->setCurrentIndex(month - 1);
    syncing_ = false;
}

void PersianCalendarDialog::update_selected_label()
{
    selected_label_->setText(persian_digits(
        persian_locale().toString(calendar_->selectedDate(), QStringLiteral("dddd، d MMMM yyyy"), jalali_calendar())));
}

JalaliDateEdit::JalaliDateEdit(QWidget *parent, bool required) : QLineEdit(parent), required_(required)
{
    setLocale(persian_locale());
    setPlaceholderText(QStringLiteral("شمسی: ۱۴۰۵/۰۱/۰۱") + (required ? QString() : QStringLiteral("؛ خالی = همه")));
    setClearButtonEnabled(true);
    setAccessibleName(QStringLiteral("تاریخ شمسی"));
    QAction *pick = addAction(calendar_icon(), QLineEdit::LeadingPosition);
    pick->setText(QStringLiteral("انتخاب تاریخ شمسی")); // the name of the icon-only button
    pick->setToolTip(QStringLiteral("انتخاب تاریخ شمسی"));
    connect(pick, &QAction::triggered, this, &JalaliDateEdit::open_calendar);
    // Digits typed in Latin or Arabic-Indic form are shown as Persian digits at once, one for
    // one, so the cursor stays where it was.
    connect(this, &QLineEdit::textEdited, this, [this](const QString &typed) {
        // Going through Latin digits first lets one mapping to Persian cover every form the user
        // may type.
        const QString shown = persian_digits(ascii_digits(typed));
        if (shown == typed)
            return;
        // setText puts the cursor at the end, so its position is saved and restored. It does not
        // emit textEdited, so this handler is not entered again.
        const int cursor = cursorPosition();
        setText(shown);
        setCursorPosition(cursor);
    });
}

// The base class goes first because its key handling is what may flip the direction; correcting it
// beforehand would have no lasting effect.
void JalaliDateEdit::keyPressEvent(QKeyEvent *event)
{
    QLineEdit::keyPressEvent(event);
    if (layoutDirection() != Qt::RightToLeft)
        setLayoutDirection(Qt::RightToLeft);
}

// Reads the text afresh on each call and stores nothing. With 1405/01/01 in the field the result
// is "2026-03-21".
QString JalaliDateEdit::gregorian_iso() const
{
    const QString value = text().trimmed();
    if (value.isEmpty()) {
        if (required_)
            throw ValidationError(QStringLiteral("انتخاب تاریخ شمسی الزامی است"));
        return QString();
    }
    return parse_jalali(value).toString(QStringLiteral("yyyy-MM-dd"));
}

// A value holding a QDate is used directly, and an invalid one is an error rather than a request
// to clear. Other values are read as ISO text, where null or blank empties the field. When this
// throws, the text in the field is left as it was.
void JalaliDateEdit::set_gregorian(const QVariant &value)
{
    QDate date;
    if (value.userType() == QMetaType::QDate) {
        date = value.toDate();
    } else {
        const QString iso = value.isNull() ? QString() : value.toString().trimmed();
        if (iso.isEmpty()) {
            clear();
            return;
        }
        date = QDate::fromString(iso, Qt::ISODate);
    }
    if (!date.isValid())
        throw ValidationError(QStringLiteral("Invalid Gregorian date"));
    setText(jalali_text(date));
}

void JalaliDateEdit::open_calendar()
{
    QDate start = QDate::currentDate();
    try {
        if (!text().trimmed().isEmpty())
            start = parse_jalali(text());
    } catch (const ValidationError &) {
        // Unreadable text: start on today, as for an empty field.
    }
    // exec blocks until the dialog closes, so it can live on the stack and still be asked for its
    // date afterwards. Cancelling leaves the typed text alone, even if it was unreadable.
    PersianCalendarDialog dialog(start, this);
    if (dialog.exec() == QDialog::Accepted)
        set_gregorian(dialog.selected_date());
}

// Errors from either field pass straight through to the caller. The order is checked only when
// both bounds are present, and equal dates are accepted as a one-day range.
QPair<QString, QString> gregorian_range(const JalaliDateEdit *start, const JalaliDateEdit *end)
{
    const QString from = start->gregorian_iso();
    const QString to = end->gregorian_iso();
    if (!from.isEmpty() && !to.isEmpty() && QDate::fromString(from, Qt::ISODate) > QDate::fromString(to, Qt::ISODate))
        throw ValidationError(QStringLiteral("تاریخ پایان قبل از شروع است"));
    return qMakePair(from, to);
}

} // namespace movra
