#pragma once
// Small pieces the window's page files share.
#include "core/json_io.h"

class QLabel;

namespace movra {

// A terminal entry counts as enabled unless `enabled` is stored as false.
bool entry_enabled(const Json &entry);
// Centres a label for good: polishes it first so the right-to-left defaults do not
// replace the alignment later.
void centre(QLabel *text);

} // namespace movra
