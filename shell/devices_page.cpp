#include "shell/devices_page.h"

#include "core/plain_text.h"
#include "shell/device_serials.h"
#include "shell/page_helpers.h"
#include "shell/sync_status_board.h"
#include "ui/ui_theme.h"

#include <QAbstractItemView>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <utility>

namespace movra {

namespace {

// These texts are UTF-8 bytes, so they go through QString::fromUtf8 where they are shown.
const char *const empty_list_text = "هنوز دستگاهی اضافه نشده است. برای شروع، «افزودن دستگاه» را انتخاب کنید.";
const char *const no_match_text = "دستگاهی با این مشخصات پیدا نشد.";
// Shared by the row's button and by on_set_time_finished, which puts this caption back after the
// progress text.
const char *const set_time_text = "تنظیم ساعت";

// Serial numbers of one model share their start and differ at the end: cut in the middle, two
// terminals stay told apart in a narrow window.
class MiddleElideDelegate : public PersianItemDelegate {
public:
    using PersianItemDelegate::PersianItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        PersianItemDelegate::initStyleOption(option, index);
        option->textElideMode = Qt::ElideMiddle;
        // Wrapped at its hyphens, a serial would show its first line only, the same for all.
        option->features &= ~QStyleOptionViewItem::WrapText;
    }
};

} // namespace

DevicesPage::DevicesPage(std::shared_ptr<SyncHistory> history, QWidget *parent) : QWidget(parent)
{
    setLayoutDirection(Qt::RightToLeft);
    auto *layout = new QVBoxLayout(this);

    auto *buttons = new QHBoxLayout;
    auto *add = new QPushButton(QStringLiteral("+ افزودن دستگاه"), this);
    add->setProperty("role", QStringLiteral("primary"));
    connect(add, &QPushButton::clicked, this, &DevicesPage::add_requested);
    auto *serials = new QPushButton(QStringLiteral("بروزرسانی سریالها"), this);
    connect(serials, &QPushButton::clicked, this, &DevicesPage::serials_requested);
    buttons->addWidget(add);
    buttons->addWidget(serials);
    // The search shares the button row, leaving the height to the table.
    device_search = new QLineEdit(this);
    device_search->setPlaceholderText(QStringLiteral("جستجوی دستگاه با نام، آدرس شبکه یا شماره سریال…"));
    device_search->setClearButtonEnabled(true);
    connect(device_search, &QLineEdit::textChanged, this, &DevicesPage::filter_devices);
    connect(device_search, &QLineEdit::returnPressed, this, &DevicesPage::filter_devices);
    buttons->addWidget(device_search, 1);
    layout->addLayout(buttons);

    devices_table = new QTableWidget(0, 5, this);
    devices_table->setLayoutDirection(Qt::RightToLeft);
    devices_table->setHorizontalHeaderLabels({QStringLiteral("نام دستگاه"), QStringLiteral("آدرس شبکه"),
                                              QStringLiteral("وضعیت"), QStringLiteral("شماره سریال"),
                                              QStringLiteral("عملیات")});
    devices_table->setItemDelegateForColumn(3, new MiddleElideDelegate(devices_table));
    devices_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    devices_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    devices_table->setAlternatingRowColors(true);
    polish_table(devices_table);
    // One line of action buttons per row keeps the rows low enough for eight of them to show
    // at the window's minimum size.
    devices_table->verticalHeader()->setDefaultSectionSize(46);
    // Address, state and actions have known widths; name and serial share the rest.
    for (const auto &[column, width] : {std::pair{1, 130}, {2, 100}, {4, 290}}) {
        devices_table->horizontalHeader()->setSectionResizeMode(column, QHeaderView::Fixed);
        devices_table->setColumnWidth(column, width);
    }
    // Two rows at least, so that the status board below still fits a 1920 x 1080 screen at
    // 150 %; both grow with the room there is.
    keep_rows_visible(devices_table, 2);
    connect(devices_table, &QTableWidget::cellDoubleClicked, this, [this](int, int) { emit edit_requested(-1); });
    layout->addWidget(devices_table, 1);

    devices_empty_label = label(QString::fromUtf8(empty_list_text), QStringLiteral("muted"));
    centre(devices_empty_label);
    devices_empty_label->setWordWrap(true);
    layout->addWidget(devices_empty_label);
    board = new SyncStatusBoard(std::move(history), this);
    layout->addWidget(board, 1);
}

void DevicesPage::show_devices(const Json &devices, const DeviceSerials &serials)
{
    device_list = device_rows(devices, serials);
    devices_table->setRowCount(0);
    devices_table->setRowCount(int(device_list.size()));
    for (int row = 0; row < int(device_list.size()); ++row) {
        const DeviceRow &shown = device_list[size_t(row)];
        const QString &name = shown.name;
        devices_table->setItem(row, 0, new QTableWidgetItem(name));
        devices_table->setItem(row, 1, new QTableWidgetItem(shown.address));
        devices_table->setItem(row, 2, new QTableWidgetItem(shown.state));
        // A serial as the terminal gave it, or the failure of its read: one visible line, its
        // address and serial in their own direction.
        auto *serial = new QTableWidgetItem(isolate_ltr_runs(one_line_excerpt(shown.serial)));
        serial->setToolTip(serial->text()); // a long failure text is cut in the cell
        devices_table->setItem(row, 3, serial);

        auto *cell = new QWidget;
        auto *grid = new QGridLayout(cell);
        grid->setContentsMargins(6, 8, 6, 8);
        grid->setSpacing(4);
        struct Action {
            const char *text;
            const char *object_name;
            int grid_row, grid_column;
            bool destructive;
            void (DevicesPage::*request)(int);
        };
        const Action actions[] = {
            {"ویرایش", "editDevice", 0, 0, false, &DevicesPage::edit_requested},
            {"تست اتصال", "testDevice", 0, 1, false, &DevicesPage::test_requested},
            {set_time_text, "setDeviceTime", 0, 2, false, &DevicesPage::set_time_requested},
            {"حذف", "deleteDevice", 0, 3, true, &DevicesPage::delete_requested},
        };
        for (const Action &action : actions) {
            const QString text = QString::fromUtf8(action.text);
            auto *button = new QPushButton(text, cell);
            button->setObjectName(QString::fromLatin1(action.object_name));
            button->setProperty("role", QStringLiteral("tableAction"));
            button->setProperty("destructive", action.destructive);
            button->setFixedHeight(30);
            button->setCursor(Qt::PointingHandCursor);
            button->setToolTip(QStringLiteral("%1 — %2").arg(text, name));
            button->setProperty("device_row", row);
            const auto request = action.request;
            connect(button, &QPushButton::clicked, this, [this, request, row] { emit(this->*request)(row); });
            grid->addWidget(button, action.grid_row, action.grid_column);
        }
        devices_table->setCellWidget(row, 4, cell);
    }
    board->refresh(devices);
    filter_devices();
}

void DevicesPage::filter_devices()
{
    int visible = 0;
    for (int row = 0; row < devices_table->rowCount(); ++row) {
        const bool match = row < int(device_list.size())
                           && device_row_matches(device_list[size_t(row)], device_search->text());
        devices_table->setRowHidden(row, !match);
        visible += match ? 1 : 0;
    }
    devices_empty_label->setText(QString::fromUtf8(devices_table->rowCount() > 0 ? no_match_text : empty_list_text));
    devices_empty_label->setVisible(visible == 0);
}

int DevicesPage::current_row() const
{
    return devices_table->currentRow();
}

void DevicesPage::set_clock_busy(int row, bool busy)
{
    if (row < 0 || row >= devices_table->rowCount())
        return;
    QWidget *cell = devices_table->cellWidget(row, 4);
    QPushButton *button = cell ? cell->findChild<QPushButton *>(QStringLiteral("setDeviceTime")) : nullptr;
    if (!button)
        return;
    button->setEnabled(!busy);
    button->setText(busy ? QStringLiteral("⏳ در حال تنظیم...") : QString::fromUtf8(set_time_text));
}

} // namespace movra
