#include "shell/add_device_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <limits>

namespace movra {

namespace {

const Qt::Alignment field_alignment = Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter;

// A stored number as an int, clamped so a huge value still lands at the spin box's end.
int stored_int(const Json &entry, const char *key, int fallback)
{
    const auto it = entry.find(key);
    if (it == entry.end())
        return fallback;
    if (it->is_number_integer()) {
        const long long value = it->get<long long>();
        if (value > std::numeric_limits<int>::max())
            return std::numeric_limits<int>::max();
        if (value < std::numeric_limits<int>::min())
            return std::numeric_limits<int>::min();
        return int(value);
    }
    if (it->is_number_float())
        return int(std::max<double>(std::min<double>(it->get<double>(), std::numeric_limits<int>::max()),
                                    std::numeric_limits<int>::min()));
    if (it->is_string()) {
        bool ok = false;
        const long long value = to_q(it->get<std::string>()).trimmed().toLongLong(&ok);
        if (ok)
            return int(std::max<long long>(std::min<long long>(value, std::numeric_limits<int>::max()),
                                           std::numeric_limits<int>::min()));
    }
    return fallback;
}

bool stored_bool(const Json &entry, const char *key, bool fallback)
{
    const auto it = entry.find(key);
    return it != entry.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

} // namespace

AddDeviceDialog::AddDeviceDialog(QWidget *parent, std::optional<Json> entry) : QDialog(parent), device(std::move(entry))
{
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
    name_input->setPlaceholderText(QStringLiteral("مثال: ورودی اصلی"));
    name_input->setAlignment(field_alignment);
    add_row(QStringLiteral("نام دستگاه:"), name_input);

    ip_input = new QLineEdit(this);
    ip_input->setPlaceholderText(QStringLiteral("192.168.1.100"));
    ip_input->setAlignment(field_alignment);
    add_row(QStringLiteral("آدرس IP:"), ip_input);

    port_input = new QSpinBox(this);
    port_input->setRange(1, 65535);
    port_input->setValue(4370);
    port_input->setAlignment(field_alignment);
    add_row(QStringLiteral("پورت:"), port_input);

    password_input = new QSpinBox(this);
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

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    if (device) {
        const Json &entry = *device;
        name_input->setText(json_text(entry, "name"));
        ip_input->setText(json_text(entry, "ip"));
        port_input->setValue(stored_int(entry, "port", 4370));
        password_input->setValue(stored_int(entry, "password", 0));
        enabled_check->setChecked(stored_bool(entry, "enabled", true));
        udp_check->setChecked(stored_bool(entry, "force_udp", false));
        const int index = encoding_combo->findText(json_text(entry, "encoding", QStringLiteral("UTF-8")));
        encoding_combo->setCurrentIndex(index >= 0 ? index : 0);
    }
}

Json AddDeviceDialog::get_device_data() const
{
    Json entry = Json::object();
    entry["name"] = to_std(name_input->text().trimmed());
    entry["ip"] = to_std(ip_input->text().trimmed());
    entry["port"] = port_input->value();
    entry["password"] = password_input->value();
    entry["enabled"] = enabled_check->isChecked();
    entry["force_udp"] = udp_check->isChecked();
    entry["encoding"] = to_std(encoding_combo->currentText());
    entry["serial"] = device ? device->value("serial", Json("")) : Json("");
    return entry;
}

} // namespace movra
