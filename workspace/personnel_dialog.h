#pragma once
// The modal form that collects a new person's values. It checks nothing itself: the
// personnel rules run when the service saves the record. With `on_save` set, Save hands the
// values over and the form stays open until the caller accepts it or shows a refusal, so a
// refused entry keeps everything typed.
#include "bridge/person.h"
#include "core/json_io.h"

#include <QDialog>
#include <functional>
#include <vector>

class QComboBox;
class QLabel;
class QDialogButtonBox;
class QLineEdit;
class QSpinBox;

namespace movra {

// The record key of the field a personnel refusal names ("نام: …" → "name"); empty when none.
QString refused_field_key(const QString &message);

class PersonnelDialog : public QDialog {
    Q_OBJECT
public:
    // `users` is the list as read; the proposed uid is the smallest one none of them uses.
    explicit PersonnelDialog(const std::vector<Person> &users, QWidget *parent = nullptr);

    static int first_free_uid(const std::vector<Person> &users);

    // user_id, name, password, group_id, card as typed; uid; privilege 0 or 14.
    Json data() const;

    // Called with data() when Save is pressed; the form waits (buttons disabled) meanwhile.
    std::function<void(const Json &)> on_save;
    // Shows a refusal inside the form, marks the field it names and makes the form usable again.
    void refuse(const QString &message);
    bool saving() const { return waiting; }
    void reject() override;

    // The refusal as the form shows it: a byte limit also says how many characters fit.
    static QString refusal_text(const QString &message);
    // The field whose label starts the refusal ("نام: …"); null when it names none.
    QWidget *refused_field(const QString &message) const;

    QSpinBox *uid = nullptr;
    QLineEdit *user_id = nullptr;
    QLineEdit *name = nullptr;
    QLineEdit *password = nullptr;
    QLineEdit *group_id = nullptr;
    QLineEdit *card = nullptr;
    QComboBox *privilege = nullptr;
    QDialogButtonBox *buttons = nullptr;
    QLabel *refusal = nullptr;

private:
    void save_pressed();
    void set_waiting(bool on);
    bool waiting = false;
};

} // namespace movra
