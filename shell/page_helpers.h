#pragma once
// Small pieces the window's page files share.
#include "core/json_io.h"

class QLabel;

namespace movra {

// Centres a label for good: polishes it first so the right-to-left defaults do not
// replace the alignment later.
void centre(QLabel *text);

} // namespace movra
