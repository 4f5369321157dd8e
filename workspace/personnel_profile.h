#pragma once
// One person of one terminal: the details form, the fingerprints and the person's
// attendance. The panel only shows and collects values; every operation belongs to its
// page, which hears the panel's requests and runs them as tasks.
#include "bridge/device_connection.h"
#include "bridge/person.h"
#include "bridge/punch.h"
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

// What the attendance buttons ask of the person's punches.
enum class AttendanceMode { view, send, export_file };

class PersonnelProfile : public QWidget {
    Q_OBJECT
public:
    explicit PersonnelProfile(QWidget *parent = nullptr);

    // Opens `person` (copied) of the terminal `device` (a configuration entry).
    void set_user(const Person &person, const Json &device);
    // Forgets the person; unsaved edits are dropped.
    void clear_user();
    bool has_user() const { return person_.has_value(); }
    // The person as opened; none when none is.
    const std::optional<Person> &person() const { return person_; }

    // The five field texts, the opened uid and the chosen access level.
    Json data() const;
    bool dirty() const;
    // True when the panel shows a person of the terminal `key`.
    bool shows(const std::optional<TerminalKey> &key) const;
    // True when the panel still shows the person `uid` of the terminal `key`.
    bool shows(const TerminalKey &key, qint64 uid) const;

    // The fingerprint summaries {fid, size, valid} of the terminal.
    void show_fingers(const std::vector<Json> &fingers);
    void show_attendance(const std::vector<Punch> &records);

    // The details field of a record member ("name", "user_id", "card", "group_id", "password").
    QLineEdit *field(const QString &key) const { return fields.value(key); }
    QList<QLineEdit *> detail_fields() const { return fields.values(); }
    QLabel *finger_status_label() const { return finger_status; }
    JalaliDateEdit *from_date() const { return date_from; }
    JalaliDateEdit *to_date() const { return date_to; }

    static QTableWidget *table(const QStringList &headers, QWidget *parent = nullptr);

signals:
    void close_requested();
    void save_requested();
    void fingerprints_requested();
    void enroll_requested();
    void finger_delete_requested(int fid);
    void attendance_requested(movra::AttendanceMode mode);
    void import_requested();
    void transfer_requested();
    void delete_requested();

private:
    std::optional<Person> person_;
    std::optional<TerminalKey> device_key;
    std::vector<Punch> records;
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
