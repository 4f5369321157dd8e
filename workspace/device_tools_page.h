#pragma once
// The device tools page: whole-terminal operations on the selected terminal (backup, restore,
// copy of all personnel to another terminal, information, attendance export, the terminal
// commands) and the live attendance window.
#include "workspace/management.h"

#include <QPointer>

class QComboBox;
class QPushButton;

namespace movra {

class DeviceInfoView;
class LiveAttendanceView;
class LiveFeed;

class DeviceToolsPage : public ManagementTab {
    Q_OBJECT
public:
    explicit DeviceToolsPage(WorkspaceHost host, QWidget *parent = nullptr);
    ~DeviceToolsPage() override;

    void shutdown(QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever)) override;

    void backup();
    void restore();
    void transfer_all();
    void info();
    void attendance();
    void command();
    void toggle_live();

    // The live capture, its window and the last information window.
    LiveFeed *live_feed() const { return live; }
    LiveAttendanceView *live_view() const;
    DeviceInfoView *info_view() const;

protected:
    bool live_running() const override;
    void personnel_changed(const std::optional<TerminalKey> &changed) override;

private:
    void build_list_page();
    // The live capture has ended: the window keeps its rows, the page is free again.
    void live_ended(const QString &error);

    LiveFeed *live = nullptr;
    QPointer<LiveAttendanceView> live_view_;
    QPointer<DeviceInfoView> info_view_;

    QComboBox *operation = nullptr;
    QPushButton *backup_button = nullptr;
    QPushButton *restore_button = nullptr;
    QPushButton *info_button = nullptr;
    QPushButton *attendance_button = nullptr;
    QPushButton *transfer_button = nullptr;
    QPushButton *command_button = nullptr;
    QPushButton *live_button = nullptr;
};

} // namespace movra
