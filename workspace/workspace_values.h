#pragma once
// Small value helpers shared by the workspace's pages and windows: the terminal key of a
// configured entry, text forms of record values, and the labels of verification methods.
#include "bridge/device_connection.h"
#include "core/json_io.h"

#include <QMetaType>
#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

Q_DECLARE_METATYPE(movra::Json)

namespace movra {

inline bool operator!=(const TerminalKey &a, const TerminalKey &b) { return !(a == b); }


// "{name} — {ip}:{port}", the way the workspace names a terminal in selectors and choices.
QString terminal_caption(const Json &entry);

// The label of a verification method (`status` of a punch), compared as text; any other
// value comes back as its text form, an absent one as empty text.
QString verification_label(const Json &status);

// JSON text for the operator: 2-space indentation, non-ASCII characters as they are.
QString display_json(const Json &value);

// Result values travel through TaskWorker as QVariant.
inline QVariant json_variant(const Json &value) { return QVariant::fromValue(value); }
QVariant json_variant(const std::vector<Json> &values);
// A QVariant back as JSON: a carried Json as it is, a text as a JSON string, nothing as null.
Json variant_json(const QVariant &value);
std::vector<Json> variant_list(const QVariant &value);

// "فایل ذخیره شد: {path}" with the path in the platform's form, kept left to right inside the
// Persian sentence so its separators stay where they belong.
QString saved_file_text(const QString &path);

} // namespace movra
