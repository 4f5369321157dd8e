#include "workspace/finger_slots.h"

#include "bridge/personnel.h"
#include "core/errors.h"

#include <set>

namespace movra {

std::vector<int> free_finger_slots(const std::vector<Json> &fingers)
{
    std::set<qint64> used;
    for (const Json &f : fingers) {
        try {
            used.insert(whole_number(f.value("fid", Json()), QStringLiteral("fid")));
        } catch (const Failure &) {
        }
    }
    std::vector<int> free_slots;
    for (int fid = 0; fid <= 9; ++fid)
        if (!used.count(fid))
            free_slots.push_back(fid);
    return free_slots;
}

} // namespace movra
