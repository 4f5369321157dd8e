// Reads under way at a busy site, and firmware made for one request at a time: punches stored
// while a client reads, read-buffer answers out of order or never sent.
#include "tools/terminal-simulator/sim_net.h"

#include <QMutexLocker>
#include <QTimer>

namespace movra::sim {

void TerminalState::punch_now()
{
    SimPunch p;
    if (!users.empty()) {
        const SimUser &u = users[punches.size() % users.size()];
        p.uid = u.uid;
        p.user_id = u.user_id;
    } else {
        p.uid = 1;
    }
    p.time = clock();
    normalize(p);
    punches.push_back(p);
    invalidate_attendance();
}

void SimNet::arm_punching()
{
    QMutexLocker lock(mu_);
    const int every = st_->read_faults.punch_every_ms;
    if (every <= 0) {
        if (punch_timer_)
            punch_timer_->stop();
        return;
    }
    if (!punch_timer_) {
        punch_timer_ = new QTimer(this);
        connect(punch_timer_, &QTimer::timeout, this, [this] {
            QMutexLocker l(mu_);
            st_->punch_now();
        });
    }
    if (!punch_timer_->isActive() || punch_timer_->interval() != every)
        punch_timer_->start(every);
}

bool SimNet::read_faults(Session &s, quint16 command, Result &r)
{
    ReadFaults &f = st_->read_faults;
    if ((f.punch_every_ms > 0) != (punch_timer_ && punch_timer_->isActive()))
        arm_punching();
    if (command == cmd::GET_FREE_SIZES) {
        for (int i = 0; i < f.punches_after_count; ++i)
            st_->punch_now();
        return false;
    }
    if (command != cmd::READ_BUFFER)
        return false;
    if (f.dropped_in > 0 && --f.dropped_in == 0)
        return true;
    if (f.out_of_order_in > 0 && --f.out_of_order_in == 0) {
        held_answers_[s.key] = r;
        return true;
    }
    const auto held = held_answers_.find(s.key);
    if (held != held_answers_.end()) {
        r.out += held->second.out; // after this answer, in the same write
        held_answers_.erase(held);
    }
    return false;
}

} // namespace movra::sim
