#pragma once
// The workspace's terminal selector, as data: the configured terminals it offers and the
// entry behind a chosen terminal key.
#include "bridge/device_connection.h"
#include "core/json_io.h"

#include <QString>

#include <optional>
#include <vector>

namespace movra {

struct TerminalChoice {
    QString caption; // "{name} — {ip}:{port}"
    TerminalKey key;
};

// One choice per configured entry, in configuration order; what is no object is skipped.
std::vector<TerminalChoice> terminal_choices(const Json &config);

// The first configured entry with this terminal key.
std::optional<Json> configured_entry(const Json &config, const TerminalKey &key);

} // namespace movra
