#pragma once
// One person of one terminal: the details form, the fingerprints and the person's
// attendance. The panel only shows and collects values; every operation belongs to its
// page (`manager`), which runs it as a task.
#include "bridge/device_connection.h"
#include "core/json_io.h"

#include <QMap>
#include <QWidget>

#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableWidget;

namespace movra {

class HandsDrawing;
class JalaliDateEdit;
class ManagementTab;

class PersonnelProfile : public QWidget {
    Q_OBJECT
public:
    explicit PersonnelProfile(ManagementTab *manager, QWidget *parent = nullptr);

    // Opens `user` (copied) of the terminal `device` (a configuration entry).
    void set_user(const Json &user, const Json &device);
    // Forgets the person; unsaved edits are dropped.
    void clear_user();
    bool has_user() const { return !user.is_null(); }

    // The five field texts, the opened uid and the chosen access level.
    Json data() const;
    bool dirty() const;
    // True when the panel still shows the person `uid` of the terminal `key`.
    bool shows(const TerminalKey &key, qint64 uid) const;

    void show_fingers(const std::vector<Json> &fingers);
    void show_attendance(const std::vector<Json> &records);

    static QTableWidget *table(const QStringList &headers, QWidget *parent = nullptr);

    ManagementTab *manager;
    Json user;                           // the record as opened; null when none
    std::optional<TerminalKey> device_key;
    std::vector<Json> records;
    QMap<QString, QLineEdit *> fields;
    QComboBox *privilege = nullptr;
    QLabel *title = nullptr;
    QLabel *identity = nullptr;
    QTabWidget *tabs = nullptr;
    QLabel *finger_status = nullptr;
    QTableWidget *finger_table = nullptr;
    HandsDrawing *hands = nullptr;
    JalaliDateEdit *date_from = nullptr;
    JalaliDateEdit *date_to = nullptr;
    QTableWidget *attendance_table = nullptr;
    QLabel *attendance_status = nullptr;

    QPushButton *back_button = nullptr;
    QPushButton *save_button = nullptr;
    QPushButton *refresh_fingers_button = nullptr;
    QPushButton *enroll_button = nullptr;
    QPushButton *view_button = nullptr;
    QPushButton *send_button = nullptr;
    QPushButton *export_button = nullptr;
    QPushButton *import_button = nullptr;
    QPushButton *transfer_button = nullptr;
    QPushButton *delete_button = nullptr;
};

} // namespace movra
