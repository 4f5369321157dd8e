#include "shell/add_device_dialog.h"

#include "core/app_config.h"
#include "ui/ui_theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace movra {

namespace {

// AlignAbsolute stops Qt from mirroring AlignRight to the left in this right-to-left dialog.
const Qt::Alignment field_alignment = Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter;

// A stored number clamped into a spin box's range, or `fallback` when none is stored.
int clamped(const std::optional<qint64> &value, int fallback, const QSpinBox *box)
{
    // Clamping happens in 64 bits, before the cast to int: a stored 70000 becomes 65535 in the
    // port box, while a value beyond int would wrap if cast first. The box needs its range set by
    // then.
    return value ? int(std::clamp<qint64>(*value, box->minimum(), box->maximum())) : fallback;
}

} // namespace

AddDeviceDialog::AddDeviceDialog(QWidget *parent, std::optional<Json> entry) : QDialog(parent), device(std::move(entry))
{
    // An entry that is not an object becomes an empty one, so the dialog stays in edit mode and
    // value("serial") in get_device_data has an object to look in.
    if (device && !device->is_object())
        device = Json::object();
    setWindowTitle(device ? QStringLiteral("ویرایش دستگاه") : QStringLiteral("افزودن دستگاه"));
    setLayoutDirection(Qt::RightToLeft);
    setMinimumWidth(400);
    init_ui();
}

void AddDeviceDialog::init_ui()
{
    auto *layout = new QVBoxLayout(this);
    auto add_row = [&](const QString &text, QWidget *field) {
        auto *row = new QHBoxLayout;
        row->addWidget(new QLabel(text, this));
        row->addWidget(field, 1);
        layout->addLayout(row);
    };

    name_input = new QLineEdit(this);
    name_input->setObjectName(QStringLiteral("name_input"));
    name_input->setPlaceholderText(QStringLiteral("مثال: ورودی اصلی"));
    name_input->setAlignment(field_alignment);
    add_row(QStringLiteral("نام دستگاه:"), name_input);

    ip_input = new QLineEdit(this);
    ip_input->setObjectName(QStringLiteral("ip_input"));
    ip_input->setPlaceholderText(QStringLiteral("192.168.1.100"));
    ip_input->setAlignment(field_alignment);
    add_row(QStringLiteral("آدرس IP:"), ip_input);

    port_input = new IdentifierSpinBox(this);
    port_input->setObjectName(QStringLiteral("port_input"));
    port_input->setRange(1, 65535);
    port_input->setValue(4370);
    port_input->setAlignment(field_alignment);
    add_row(QStringLiteral("پورت:"), port_input);

    password_input = new IdentifierSpinBox(this);
    password_input->setRange(0, 999999);
    password_input->setValue(0);
    password_input->setAlignment(field_alignment);
    add_row(QStringLiteral("رمز عبور (کلید ارتباط):"), password_input);

    enabled_check = new QCheckBox(QStringLiteral("دستگاه فعال باشد"), this);
    enabled_check->setChecked(true);
    layout->addWidget(enabled_check);
    udp_check = new QCheckBox(QStringLiteral("اتصال UDP (برای دستگاههای قدیمی)"), this);
    layout->addWidget(udp_check);

    layout->addWidget(new QLabel(QStringLiteral("کدگذاری نام پرسنل:"), this));
    encoding_combo = new QComboBox(this);
    encoding_combo->addItems({QStringLiteral("UTF-8"), QStringLiteral("cp1256"), QStringLiteral("ASCII")});
    layout->addWidget(encoding_combo);

    refusal = new QLabel(this);
    refusal->setObjectName(QStringLiteral("refusal"));
    refusal->setWordWrap(true);
    refusal->setTextFormat(Qt::PlainText);
    refusal->hide();
    layout->addWidget(refusal);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    if (device) {
        const DeviceEntry entry(*device);
        name_input->setText(entry.name());
        ip_input->setText(entry.address());
        port_input->setValue(clamped(entry.stored_port(), default_terminal_port, port_input));
        password_input->setValue(clamped(entry.stored_key(), 0, password_input));
        enabled_check->setChecked(entry.syncs());
        udp_check->setChecked(entry.force_udp());
        const int index = encoding_combo->findText(entry.encoding());
        encoding_combo->setCurrentIndex(index >= 0 ? index : 0);
    }
}

void AddDeviceDialog::refuse(const QString &message, QWidget *field)
{
    for (QWidget *w :
         {static_cast<QWidget *>(name_input), static_cast<QWidget *>(ip_input), static_cast<QWidget *>(port_input)})
        mark_field(w, false);
    refusal->setText(message);
    refusal->show();
    if (field) {
        mark_field(field, true);
        field->setFocus();
    }
}

void AddDeviceDialog::accept()
{
    if (check) {
        const QString refused = check(*this, device_settings());
        if (!refused.isEmpty()) {
            if (refusal->isHidden() || refusal->text() != refused)
                refuse(refused, nullptr);
            return;
        }
    }
    QDialog::accept();
}

DeviceSettings AddDeviceDialog::device_settings() const
{
    DeviceSettings settings;
    settings.name = name_input->text().trimmed();
    settings.ip = ip_input->text().trimmed();
    settings.port = port_input->value();
    settings.password = password_input->value();
    settings.enabled = enabled_check->isChecked();
    settings.force_udp = udp_check->isChecked();
    settings.encoding = encoding_combo->currentText();
    settings.serial = device ? DeviceEntry(*device).serial() : QString();
    return settings;
}

} // namespace movra
