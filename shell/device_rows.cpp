/*
 * Turns the terminal list into table rows, tests a row against the search text and looks for an
 * entry with a given address and port. No state is kept: the list and serials come in with each
 * call. Rows follow list order, so a row number is also an entry's index.
 */
#include "shell/device_rows.h"

#include "core/app_config.h"
#include "shell/device_serials.h"

namespace movra {

std::vector<DeviceRow> device_rows(const Json &devices, const DeviceSerials &serials)
{
    std::vector<DeviceRow> rows;
    if (!devices.is_array())
        return rows;
    rows.reserve(devices.size());
    for (const Json &entry : devices) {
        const DeviceEntry device(entry);
        rows.push_back({device.name(), device.address(),
                        device.syncs() ? QStringLiteral("فعال") : QStringLiteral("غیرفعال"),
                        serials.value(device.terminal_key(), QStringLiteral("---"))});
    }
    return rows;
}

bool device_row_matches(const DeviceRow &row, const QString &search)
{
    const QString query = search.trimmed().toCaseFolded();
    const QString text = row.name + QLatin1Char(' ') + row.address + QLatin1Char(' ') + row.serial;
    return text.toCaseFolded().contains(query);
}

std::optional<QString> duplicate_device(const Json &devices, const TerminalKey &key, int exclude_index)
{
    // Unusable ports all give the same key value, so without this test two such entries at one
    // address would pass for duplicates.
    if (!devices.is_array() || key.port < 1)
        return std::nullopt;
    for (int index = 0; index < int(devices.size()); ++index) {
        if (index == exclude_index)
            continue;
        const DeviceEntry device(devices[size_t(index)]);
        if (device.terminal_key() == key)
            return device.name();
    }
    return std::nullopt;
}

} // namespace movra
