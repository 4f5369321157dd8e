#pragma once
// Small value helpers shared by the workspace's pages and windows: the terminal key of a
// configured entry, text forms of record values, and the labels of verification methods.
#include "bridge/device_connection.h"
#include "bridge/punch.h"
#include "core/json_io.h"

#include <QMetaType>
#include <QString>

#include <optional>
#include <vector>

Q_DECLARE_METATYPE(movra::Json)

namespace movra {

inline bool operator!=(const TerminalKey &a, const TerminalKey &b)
{
    return !(a == b);
}

// "{name} — {ip}:{port}", the way the workspace names a terminal in selectors and choices.
QString terminal_caption(const Json &entry);

// The label of a verification method (`status` of a punch), compared as text; any other
// value comes back as its text form, an absent one as empty text.
QString verification_label(const Json &status);

// JSON text for the operator: 2-space indentation, non-ASCII characters as they are.
QString display_json(const Json &value);

// The JSON list of a whole log as its files hold it: attendance records in log order.
Json record_list(const std::vector<Punch> &punches);

// "فایل ذخیره شد: {path}" with the path in the platform's form, kept left to right inside the
// Persian sentence so its separators stay where they belong.
QString saved_file_text(const QString &path);

} // namespace movra
