#include "workspace/device_views.h"
#include "core/plain_text.h"

#include "bridge/personnel.h"

#include "bridge/attendance_records.h"
#include "core/errors.h"
#include "core/persian_digits.h"
#include "ui/jalali_date.h"
#include "ui/ui_theme.h"
#include "workspace/workspace_values.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>

namespace movra {

DeviceView::DeviceView(const QString &title, const Json &device_entry, QWidget *parent)
    : QDialog(parent), device(device_entry)
{
    setWindowTitle(title);
    setModal(false);
    setWindowFlags(windowFlags() | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setLayoutDirection(Qt::RightToLeft);
    resize(980, 680);
    setMinimumSize(720, 480);
    body = new QVBoxLayout(this);
    body->setContentsMargins(24, 24, 24, 24);
    body->setSpacing(14);
    title_label = label(title, QStringLiteral("pageTitle"));
    body->addWidget(title_label);
    device_label = label(
        QStringLiteral("%1  ·  %2")
            .arg(DeviceEntry(device).name(), ltr_isolate(DeviceEntry(device).address() + QLatin1Char(':')
                                                         + QString::number(DeviceEntry(device).port()))),
        QStringLiteral("muted"));
    body->addWidget(device_label);
    status = new QLabel(this);
    status->setTextFormat(Qt::PlainText); // failure texts from the terminal
    status->setWordWrap(true);
    body->addWidget(status);
}

QTableWidget *DeviceView::make_table(const QStringList &headers)
{
    auto *table = new QTableWidget(0, headers.size(), this);
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    polish_table(table);
    // Appended below whatever body already holds, so the order of calls in a constructor is the
    // order on screen. The stretch of 1 gives the table the spare height while labels and button
    // rows keep their own.
    body->addWidget(table, 1);
    return table;
}

// ---- information window ------------------------------------------------------------------

const std::vector<std::pair<const char *, QString>> &DeviceInfoView::TITLES()
{
    static const std::vector<std::pair<const char *, QString>> titles = {
        {"serial", QStringLiteral("شماره سریال")},
        {"name", QStringLiteral("نام دستگاه")},
        {"firmware", QStringLiteral("نسخه میانافزار")},
        {"platform", QStringLiteral("پلتفرم")},
        {"mac", QStringLiteral("آدرس مک")},
        {"network", QStringLiteral("تنظیمات شبکه")},
        {"time", QStringLiteral("ساعت دستگاه")},
        {"users", QStringLiteral("تعداد پرسنل")},
        {"fingers", QStringLiteral("تعداد اثر انگشت")},
        {"records", QStringLiteral("تعداد تردد")},
        {"cards", QStringLiteral("تعداد کارت")},
        {"faces", QStringLiteral("تعداد چهره")},
        {"users_cap", QStringLiteral("ظرفیت پرسنل")},
        {"fingers_cap", QStringLiteral("ظرفیت اثر انگشت")},
        {"rec_cap", QStringLiteral("ظرفیت تردد")},
        {"faces_cap", QStringLiteral("ظرفیت چهره")},
        {"fingerprint_version", QStringLiteral("نسخه الگوریتم اثر انگشت")},
        {"face_version", QStringLiteral("نسخه الگوریتم چهره")},
        {"pin_width", QStringLiteral("طول کد پرسنلی")},
        {"lock_state", QStringLiteral("وضعیت قفل")},
        {"face_enabled", QStringLiteral("پشتیبانی چهره")},
        {"extend_format", QStringLiteral("فرمت توسعهیافته")},
        {"user_format", QStringLiteral("فرمت پرسنل")},
        {"legacy_compatibility", QStringLiteral("سازگاری قدیمی")},
        {"capacity_note", QStringLiteral("توضیحات ظرفیت")},
    };
    return titles;
}

// A linear search through the short table. A key without an entry is returned as it is, so a new
// key from the terminal still gets a row with a readable first column.
QString DeviceInfoView::title_of(const QString &key)
{
    for (const auto &entry : TITLES())
        if (key == QLatin1String(entry.first))
            return entry.second;
    return key;
}

// Shared by value_text() and show_data(), so a missing key and a null value read the same.
static const QString unknown_text = QStringLiteral("نامشخص");

// The checks run from the JSON type to the meaning of the key, and the first match wins. The texts
// "0" and "1" must meet the flag and lock checks before the plain number check, which would
// otherwise turn them into digits.
QString DeviceInfoView::value_text(const QString &key, const Json &value)
{
    if (value.is_null())
        return unknown_text;
    if (value.is_boolean())
        return value.get<bool>() ? QStringLiteral("بله") : QStringLiteral("خیر");
    // The movra:: prefix is needed here: inside the class the plain name finds this two-argument
    // member and hides the free function.
    if (value.is_number())
        return persian_digits(movra::value_text(value));
    const QString text = movra::value_text(value).trimmed();
    static const QStringList flags = {QStringLiteral("face_enabled"), QStringLiteral("extend_format"),
                                      QStringLiteral("user_format"), QStringLiteral("legacy_compatibility")};
    if (flags.contains(key) && (text == QLatin1String("0") || text == QLatin1String("1")))
        return text == QLatin1String("1") ? QStringLiteral("بله") : QStringLiteral("خیر");
    if (key == QLatin1String("lock_state") && (text == QLatin1String("0") || text == QLatin1String("1")))
        return text == QLatin1String("1") ? QStringLiteral("باز") : QStringLiteral("بسته");
    if (key == QLatin1String("time"))
        return jalali_timestamp(text);
    // Plain numbers (widths, algorithm versions); identifiers such as serials and addresses
    // stay as the terminal writes them.
    static const QRegularExpression number(QStringLiteral("^\\d+$"));
    // The whole trimmed text must be digits: "10" for pin_width is shown in Persian digits, while
    // "Ver 6.60" fails the pattern and is returned untrimmed and unchanged.
    if (number.match(text).hasMatch())
        return persian_digits(text);
    return movra::value_text(value);
}

DeviceInfoView::DeviceInfoView(const Json &device_entry, QWidget *parent)
    : DeviceView(QStringLiteral("اطلاعات دستگاه"), device_entry, parent)
{
    status->setText(QStringLiteral("در حال دریافت اطلاعات دستگاه…"));
    auto *cards = new QHBoxLayout;
    const std::pair<const char *, QString> shown[] = {
        {"users", QStringLiteral("پرسنل")},
        {"fingers", QStringLiteral("اثر انگشت")},
        {"records", QStringLiteral("تردد")},
    };
    for (const auto &card : shown) {
        Metric m = movra::metric(card.second, QStringLiteral("ثبتشده روی دستگاه"), this);
        // Keeps each card's value label under its information key, so show_data() can fill the
        // cards without knowing which ones were built.
        values.insert(QLatin1String(card.first), m.value);
        cards->addWidget(m.card);
    }
    body->addLayout(cards);
    table = make_table({QStringLiteral("مشخصه"), QStringLiteral("مقدار")});
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Fixed);
    table->setColumnWidth(0, 220);
    table->setWordWrap(true);
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    copy_button = new QPushButton(QStringLiteral("کپی اطلاعات"), this);
    // Stays off until show_data() has stored a map, since there is nothing to copy before that.
    copy_button->setEnabled(false);
    close_button = new QPushButton(QStringLiteral("بستن"), this);
    row->addWidget(copy_button);
    row->addWidget(close_button);
    body->addLayout(row);
    connect(copy_button, &QPushButton::clicked, this, &DeviceInfoView::copy_data);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
}

// Can be called again with a newer map: the card texts are overwritten and the table is rebuilt
// from zero rows.
void DeviceInfoView::show_data(const Json &map)
{
    // Anything but an object becomes an empty object, which leaves the cards unknown and the table
    // without rows. It also makes data non-null, so copying works from here on.
    data = map.is_object() ? map : Json::object();
    status->setText(QStringLiteral("اطلاعات دریافت شد. مقادیر نامشخص ممکن است توسط این مدل پشتیبانی نشوند."));
    for (auto it = values.begin(); it != values.end(); ++it) {
        const std::string key = to_std(it.key());
        // The contains() test comes first because [] on a non-const map would insert a null entry
        // for an absent key, and that entry would then show up as an extra row in the table below.
        const bool known = data.contains(key) && !data[key].is_null();
        it.value()->setText(known ? value_text(it.key(), data[key]) : unknown_text);
    }
    table->setRowCount(0);
    for (auto it = data.begin(); it != data.end(); ++it) {
        const int row = table->rowCount();
        table->insertRow(row);
        table->setItem(row, 0, new QTableWidgetItem(title_of(to_q(it.key()))));
        table->setItem(row, 1, new QTableWidgetItem(value_text(to_q(it.key()), it.value())));
    }
    table->resizeRowsToContents();
    copy_button->setEnabled(true);
}

void DeviceInfoView::copy_data()
{
    if (data.is_null())
        return;
    // Copies the received map itself, not the table's translated titles and Persian digits.
    QApplication::clipboard()->setText(display_json(data));
}

// ---- live window ---------------------------------------------------------------------------

LiveAttendanceView::LiveAttendanceView(const Json &device_entry, QWidget *parent)
    : DeviceView(QStringLiteral("نمایش زنده تردد"), device_entry, parent)
{
    status->setText(QStringLiteral("در حال اتصال؛ منتظر دریافت تردد از دستگاه…"));
    table = make_table(
        {QStringLiteral("زمان تردد"), QStringLiteral("کد پرسنلی"), QStringLiteral("نام"), QStringLiteral("روش تأیید")});
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    count_label = new QLabel(QStringLiteral("هنوز ترددی دریافت نشده است."), this);
    body->addWidget(count_label);
    auto *row = new QHBoxLayout;
    follow = new QCheckBox(QStringLiteral("دنبال کردن آخرین تردد"), this);
    follow->setChecked(true);
    row->addWidget(follow);
    row->addStretch(1);
    stop_button = new QPushButton(QStringLiteral("توقف نمایش زنده"), this);
    stop_button->setProperty("role", "danger");
    close_button = new QPushButton(QStringLiteral("بستن"), this);
    row->addWidget(stop_button);
    row->addWidget(close_button);
    body->addLayout(row);
    connect(stop_button, &QPushButton::clicked, this, &LiveAttendanceView::request_stop);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
}

void LiveAttendanceView::append_record(const Json &record)
{
    ++total;
    if (table->rowCount() >= MAX_ROWS)
        table->removeRow(0);
    const int row = table->rowCount();
    table->insertRow(row);
    const QString timestamp = member_text(record, "timestamp");
    table->setItem(row, 0, new QTableWidgetItem(jalali_timestamp(timestamp)));
    const QString code = member_text(record, "user_id");
    table->setItem(row, 1, new QTableWidgetItem(code));
    table->setItem(row, 2, new QTableWidgetItem(names.value(code)));
    const bool has_status = record.is_object() && record.contains("status");
    table->setItem(row, 3, new QTableWidgetItem(has_status ? verification_label(record["status"]) : QString()));
    count_label->setText(
        QStringLiteral("%1 تردد دریافت شد  ·  نمایش آخرین %2 رکورد").arg(total).arg(table->rowCount()));
    if (active && stop_button->isEnabled())
        status->setText(QStringLiteral("دریافت زنده فعال است؛ ترددهای جدید به جدول اضافه میشوند."));
    if (follow->isChecked())
        table->scrollToBottom();
}

void LiveAttendanceView::set_names(const QHash<QString, QString> &list)
{
    // Stored for later punches, then applied to the rows already shown. Column 1 serves as the
    // lookup key, so it has to keep the code exactly as received, without converting its digits.
    names = list;
    for (int row = 0; row < table->rowCount(); ++row)
        if (QTableWidgetItem *code = table->item(row, 1))
            table->setItem(row, 2, new QTableWidgetItem(names.value(code->text())));
}

void LiveAttendanceView::request_stop()
{
    // The enabled button doubles as the "not yet asked" mark. It lets stop_requested go out at
    // most once, and not at all after finish(), however many of the button, Escape and closing
    // lead here.
    if (!active || !stop_button->isEnabled())
        return;
    stop_button->setEnabled(false);
    status->setText(QStringLiteral("در انتظار پایان دریافت و قطع اتصال…"));
    emit stop_requested();
}

void LiveAttendanceView::finish(const QString &error)
{
    // Also reached when the capture ends by itself, so the button is disabled here too. From now
    // on closing the window asks for nothing.
    active = false;
    stop_button->setEnabled(false);
    if (!error.isEmpty())
        status->setText(QStringLiteral("دریافت متوقف شد: %1").arg(error));
    else
        status->setText(QStringLiteral("نمایش زنده متوقف شد. رکوردهای دریافتشده در این پنجره باقی میمانند."));
}

void LiveAttendanceView::closeEvent(QCloseEvent *event)
{
    // The base handler can itself call reject() for a visible dialog, so one close may ask twice;
    // the guard in request_stop() absorbs the second.
    request_stop();
    DeviceView::closeEvent(event);
}

void LiveAttendanceView::reject()
{
    // Escape comes here directly, and without this call the window would go away while the capture
    // kept running.
    request_stop();
    DeviceView::reject();
}

// ---- live capture thread -------------------------------------------------------------------

LiveWorker::LiveWorker(Json device_entry, int timeout, int idle_seconds, QObject *parent)
    : QThread(parent), device(std::move(device_entry)), timeout_(timeout), idle_seconds_(idle_seconds)
{
}

void LiveWorker::run()
{
    try {
        // Live view holds the terminal until it is closed: the sync leaves it out rather than wait.
        const LongHold long_hold(device);
        device_connection(
            device, false,
            [this](ZKConnection &conn) {
                const QString serial = conn.get_serialnumber();
                // The names beside the codes; punches still come when the list cannot be read.
                try {
                    Json list = Json::object();
                    for (const User &u : conn.get_users()) {
                        list[to_std(u.user_id)] = to_std(u.name);
                    }
                    emit names(list);
                } catch (const Failure &) {
                }
                conn.live_capture(
                    [&](const std::optional<Attendance> &value) {
                        if (isInterruptionRequested())
                            conn.end_live_capture = true;
                        // A punch that arrives with the stop request is still shown.
                        if (value)
                            emit record(attendance_dict(*value, device, serial).to_json());
                    },
                    idle_seconds_);
            },
            timeout_);
    } catch (const Failure &f) {
        emit error(f.message());
    } catch (const std::exception &e) {
        emit error(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        emit error(QStringLiteral("خطای پیشبینینشده در دریافت زنده"));
    }
}

} // namespace movra
