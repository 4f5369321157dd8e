#pragma once
// The server and sync pages of the main window: their fields, buttons and what the fields hold.
// The window loads them from the configuration and does the saving, starting and stopping they
// ask for.
#include "core/app_config.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace movra {

class ProgressPanel;

// Widgets carry their names as object names (`token_input`, `toggle_token_btn`,
// `server_url_input`); the warning line is styled by its own name and reached by url_warning().
class ServerPage : public QWidget {
    Q_OBJECT
public:
    explicit ServerPage(QWidget *parent = nullptr);

    // The stored token and the run's fixed base URL (with its warning when it is plain http off
    // this machine).
    void load(const QString &token, const QString &fixed_url);
    // The token as typed, trimmed.
    ServerSettings settings() const;
    // Marks the URL field as refused (or not).
    void mark_url(bool refused);
    QLabel *url_warning() const { return server_url_warning; }

signals:
    void save_requested();

private:
    void toggle_token_visibility();

    QLineEdit *token_input = nullptr;
    QPushButton *toggle_token_btn = nullptr;
    QLineEdit *server_url_input = nullptr;
    QLabel *server_url_warning = nullptr; // shown while the base is plain http off this machine
};

// Object names: `sync_enabled_check`, `sync_time_check`, `cloud_commands_check`,
// `autostart_check`, `interval_input`, `parallel_input`, `alert_after_input`, `start_btn`,
// `stop_btn`, `sync_progress`.
class SyncPage : public QWidget {
    Q_OBJECT
public:
    explicit SyncPage(QWidget *parent = nullptr);

    // `autostart`: whether the session's autostart entry exists (not part of the configuration).
    void load(const SyncSettings &settings, bool autostart);
    SyncSettings settings() const;
    bool autostart_checked() const;
    // The enabled box follows the start and stop buttons.
    void set_sync_checked(bool enabled);
    // The periodic sync runs (start off, stop on) or not; `stoppable` false while it winds down.
    void set_running(bool running, bool stoppable);
    void set_stop_enabled(bool enabled);
    // The manual run's progress.
    ProgressPanel *progress() const { return sync_progress; }

signals:
    void start_requested();
    void stop_requested();
    void manual_requested();
    void save_requested();

private:
    QCheckBox *sync_enabled_check = nullptr;
    QCheckBox *sync_time_check = nullptr;
    QCheckBox *cloud_commands_check = nullptr;
    QCheckBox *autostart_check = nullptr; // the session's autostart entry, not the configuration
    QSpinBox *interval_input = nullptr;
    QSpinBox *parallel_input = nullptr;
    QSpinBox *alert_after_input = nullptr;
    QPushButton *start_btn = nullptr;
    QPushButton *stop_btn = nullptr;
    ProgressPanel *sync_progress = nullptr;
};

} // namespace movra
