#pragma once
// The add/edit dialog of one configured terminal.
#include "core/app_config.h"
#include "core/json_io.h"

#include <QDialog>
#include <functional>
#include <optional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;

namespace movra {

class AddDeviceDialog : public QDialog {
    Q_OBJECT
public:
    // `entry` is the terminal being edited; none for a new terminal.
    explicit AddDeviceDialog(QWidget *parent = nullptr, std::optional<Json> entry = std::nullopt);

    void init_ui();
    // What the fields hold (name and address trimmed); the serial is the edited entry's.
    DeviceSettings device_settings() const;

    // Run on OK with the fields: a refusal (non-empty text) keeps the dialog open with what was
    // typed; the check marks the field it refuses with `refuse`.
    std::function<QString(AddDeviceDialog &, const DeviceSettings &)> check;
    void refuse(const QString &message, QWidget *field);
    void accept() override;

    QLineEdit *name_input = nullptr;
    QLineEdit *ip_input = nullptr;
    QSpinBox *port_input = nullptr;
    QSpinBox *password_input = nullptr;
    QCheckBox *enabled_check = nullptr;
    QCheckBox *udp_check = nullptr;
    QComboBox *encoding_combo = nullptr;
    QLabel *refusal = nullptr;

private:
    std::optional<Json> device;
};

} // namespace movra
