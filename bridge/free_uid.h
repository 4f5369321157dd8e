#pragma once
// A person new to a terminal takes the lowest uid from 1 to 65535 that nobody holds: neither a
// person already on the terminal nor one placed earlier in the same plan. When none is left, the
// whole plan is refused with the ValidationError "UID آزاد وجود ندارد" before anything is written.
#include <QtGlobal>

#include <vector>

namespace movra {

class FreeUids {
public:
    FreeUids();

    // Marks a uid as held. Values outside 1 to 65535 (a terminal's uid 0) hold nothing.
    void take(qint64 uid);

    // The lowest free uid, now taken by the caller.
    int next();

private:
    std::vector<bool> taken_;
    int cursor_ = 1; // every uid below it is held, so the search never goes back
};

} // namespace movra
