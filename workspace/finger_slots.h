#pragma once
// Which of a person's ten fingerprint slots can take a new enrolment.
#include "core/json_io.h"

#include <vector>

namespace movra {

// The slots 0 to 9 that no entry's `fid` (read as a whole number) uses, in ascending order.
// An entry whose `fid` is no whole number blocks no slot.
std::vector<int> free_finger_slots(const std::vector<Json> &fingers);

} // namespace movra
