#pragma once
// The workspace's non-modal terminal windows (information, live attendance) and the live
// capture thread. The windows only show what the page hands them; the thread reports
// through queued signals and touches no widget.
#include "bridge/device_connection.h"
#include "core/json_io.h"

#include <QDialog>
#include <QHash>
#include <QThread>

#include <atomic>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QTableWidget;
class QVBoxLayout;

namespace movra {

// Base of the terminal windows: title, the terminal line and a status line.
class DeviceView : public QDialog {
    Q_OBJECT
public:
    DeviceView(const QString &title, const Json &device, QWidget *parent = nullptr);

    // A read-only whole-row table with the common look that takes the remaining height.
    QTableWidget *make_table(const QStringList &headers);

    Json device;
    QLabel *title_label = nullptr;
    QLabel *device_label = nullptr;
    QLabel *status = nullptr;

protected:
    QVBoxLayout *body = nullptr;
};

// The terminal information window.
class DeviceInfoView : public DeviceView {
    Q_OBJECT
public:
    explicit DeviceInfoView(const Json &device, QWidget *parent = nullptr);

    // Labels of the information keys, in the information map's order.
    static const std::vector<std::pair<const char *, QString>> &TITLES();
    static QString title_of(const QString &key);
    // A value as the operator reads it: numbers in Persian digits, flags as "بله" / "خیر",
    // the door state as "باز" / "بسته", the clock as a Jalali time; other texts as given.
    static QString value_text(const QString &key, const Json &value);

    void show_data(const Json &data);
    void copy_data();

    Json data; // the map once received; null before
    QHash<QString, QLabel *> values;
    QTableWidget *table = nullptr;
    QPushButton *copy_button = nullptr;
    QPushButton *close_button = nullptr;
};

// Punches as they arrive, newest last, at most MAX_ROWS rows.
class LiveAttendanceView : public DeviceView {
    Q_OBJECT
public:
    static constexpr int MAX_ROWS = 1000;
    explicit LiveAttendanceView(const Json &device, QWidget *parent = nullptr);

    void append_record(const Json &record);
    // Personnel code -> name of the terminal's list, for the name column (rows already shown too).
    void set_names(const QHash<QString, QString> &names);
    void request_stop();
    void finish(const QString &error);

    bool active = true;
    int total = 0;
    QHash<QString, QString> names;
    QTableWidget *table = nullptr;
    QLabel *count_label = nullptr;
    QCheckBox *follow = nullptr;
    QPushButton *stop_button = nullptr;
    QPushButton *close_button = nullptr;

signals:
    void stop_requested();

protected:
    void closeEvent(QCloseEvent *event) override;
    void reject() override; // Escape
};

// Holds a read connection (and the terminal's lock) for the whole capture and emits every
// punch as an AttendanceRecord. Stopped through requestInterruption(); a stop is noticed
// at the next yielded value, that is within `idle_seconds`.
class LiveWorker : public QThread {
    Q_OBJECT
public:
    LiveWorker(Json device, int timeout = device_connection_timeout, int idle_seconds = 2, QObject *parent = nullptr);

    const Json device;

signals:
    // The terminal's personnel list as {code: name}, read once when the capture starts.
    void names(const movra::Json &names);
    void record(const movra::Json &record);
    void error(const QString &message);

protected:
    void run() override;

private:
    int timeout_;
    int idle_seconds_;
};

} // namespace movra
