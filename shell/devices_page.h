#pragma once
// The devices page: the terminal list with its search and per-row actions, and the status board
// below it. The page shows what the window gives it and asks for the actions by signal; the
// window does the dialogs, the saving and the terminal calls.
#include "core/json_io.h"
#include "shell/device_rows.h"

#include <QWidget>

#include <memory>
#include <vector>

class QLabel;
class QLineEdit;
class QTableWidget;

namespace movra {

class DeviceSerials;
class SyncHistory;
class SyncStatusBoard;

class DevicesPage : public QWidget {
    Q_OBJECT
public:
    explicit DevicesPage(std::shared_ptr<SyncHistory> history, QWidget *parent = nullptr);

    // One row per entry of `devices`, in list order, with the last serial read for it; the search
    // then keeps the rows it matches, and the status board follows the list.
    void show_devices(const Json &devices, const DeviceSerials &serials);
    // The selected row, -1 when none is.
    int current_row() const;
    // The clock button of `row` while its terminal's clock is being set, and after.
    void set_clock_busy(int row, bool busy);

    QTableWidget *table() const { return devices_table; }
    QLineEdit *search() const { return device_search; }
    QLabel *empty_label() const { return devices_empty_label; }
    SyncStatusBoard *status_board() const { return board; }

signals:
    void add_requested();
    void serials_requested();
    // The row's buttons; a double click asks to edit the selected row (-1).
    void edit_requested(int row);
    void test_requested(int row);
    void set_time_requested(int row);
    void delete_requested(int row);

private:
    void filter_devices();

    QTableWidget *devices_table = nullptr;
    QLineEdit *device_search = nullptr;
    QLabel *devices_empty_label = nullptr;
    SyncStatusBoard *board = nullptr;
    // What the table shows, row by row, for the search.
    std::vector<DeviceRow> device_list;
};

} // namespace movra
