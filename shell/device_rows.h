#pragma once
// The devices table's model: what each row shows, which rows the search keeps and the
// duplicate rule, worked out from the terminal list alone so the page only fills cells.
#include "core/app_config.h"
#include "core/json_io.h"

#include <QString>

#include <optional>
#include <vector>

namespace movra {

class DeviceSerials;

// One terminal as its table row shows it.
struct DeviceRow {
    QString name;
    QString address;
    QString state;  // "فعال" or "غیرفعال", by the entry's sync rule
    QString serial; // the last read serial or failure text, "---" before any read
};

// One row per entry of `devices`, in list order.
std::vector<DeviceRow> device_rows(const Json &devices, const DeviceSerials &serials);

// The search: the text, trimmed and case-folded, within the name, address or serial; an
// empty text keeps every row.
bool device_row_matches(const DeviceRow &row, const QString &search);

// The duplicate rule: the name of the first other entry (skipping `exclude_index`) that is this
// terminal (DeviceEntry::terminal_key: the port as a number, 4370 when the entry stores none).
// An entry whose stored port cannot be used is no terminal and so no duplicate.
std::optional<QString> duplicate_device(const Json &devices, const TerminalKey &key, int exclude_index = -1);

} // namespace movra
