// Fingerprint enrolment and deletion for the opened person, and the live attendance view.
#include "workspace/management.h"

#include "bridge/finger_names.h"

#include "bridge/personnel.h"
#include "core/errors.h"
#include "core/persian_digits.h"
#include "workspace/device_views.h"
#include "workspace/finger_slots.h"
#include "workspace/live_feed.h"
#include "workspace/personnel_profile.h"
#include "workspace/workspace_values.h"

#include <QComboBox>
#include <QPushButton>
#include <QStackedWidget>


namespace movra {

// Reads the stored fingers first so that only free slots are offered, then hands the chosen slot
// to fingerprint(false, slot), which asks for confirmation and does the enrolment.
void ManagementTab::enroll()
{
    try {
        DeviceService svc = service();
        const Json person = selected_user();
        // The key, uid and code are kept by value for the callback to compare with what is
        // displayed by then. If any of them differs, the list is dropped without a message.
        const auto key = selected_key();
        const qint64 uid = whole_number(person.value("uid", Json()), QStringLiteral("uid"));
        const QString code = member_text(person, "user_id");
        task([svc, uid, code]() mutable { return json_variant(svc.fingerprints(uid, code)); },
             [this, key, uid, code](const QVariant &v) {
                 // The operator may have moved on while the list was read.
                 if (selected_key() != key || pages->currentWidget() != profile || !profile->has_user() ||
                     member_text(profile->user, "uid") != QString::number(uid) ||
                     member_text(profile->user, "user_id") != code)
                     return;
                 const std::vector<Json> fingers = variant_list(v);
                 profile->show_fingers(fingers);
                 const std::vector<int> free_slots = free_finger_slots(fingers);
                 QStringList items;
                 // The slot number is part of the label, which keeps the entries distinct when the
                 // choice is looked up by its text.
                 for (int fid : free_slots)
                     items << QStringLiteral("%1 (شماره %2)").arg(finger_name(fid), persian_digits(fid));
                 if (free_slots.empty()) {
                     information_box(QStringLiteral("ثبت اثر انگشت"),
                                     QStringLiteral("همه انگشتها قبلاً ثبت شدهاند. برای ثبت مجدد، ابتدا اثر انگشت "
                                                    "موردنظر را حذف کنید."));
                     return;
                 }
                 const auto choice = ask_item(QStringLiteral("ثبت اثر انگشت"),
                                              QStringLiteral("کدام انگشت را میخواهید ثبت کنید؟ (فقط انگشتهای ثبتنشده)"),
                                              items);
                 if (!choice)
                     return;
                 // The labels were built in the order of free_slots, so a position in one is a
                 // position in the other. With slots 2, 5 and 7 free, choosing the second label
                 // gives index 1 and therefore slot 5.
                 const int index = items.indexOf(*choice);
                 if (index >= 0)
                     fingerprint(false, free_slots[index]);
             });
    } catch (const Failure &f) {
        error(f.message());
    }
}

void ManagementTab::delete_finger(int fid) { fingerprint(true, fid); }

void ManagementTab::fingerprint(bool remove, std::optional<int> fid)
{
    try {
        DeviceService svc = service();
        const Json person = selected_user();
        // Without a slot, an enrolment goes to enroll(), which comes back here with one chosen, so
        // the two calls cannot loop. A deletion without a slot does nothing.
        if (!fid) {
            if (!remove)
                enroll();
            return;
        }
        const QString question = remove ? QStringLiteral("اثر انگشت شماره %1 حذف شود؟").arg(*fid)
                                        : QStringLiteral("آماده ثبت هستید؟ پس از شروع انگشت را طبق پیام دستگاه قرار دهید.");
        // The person was read before this question, so the answer applies to whoever was selected
        // when it was asked.
        if (!confirm(question))
            return;
        const qint64 uid = whole_number(person.value("uid", Json()), QStringLiteral("uid"));
        const QString code = member_text(person, "user_id");
        const int slot = *fid;
        task(
            [svc, remove, uid, slot, code]() mutable {
                return QVariant(remove ? svc.delete_fingerprint(uid, slot, code) : svc.enroll(uid, slot, code));
            },
            [this](const QVariant &v) {
                show_result(v);
                // Reads the fingers again so the panel shows what the terminal now holds, not what
                // the operation was expected to change.
                fingerprints();
            });
    } catch (const Failure &f) {
        error(f.message());
    }
}

// Starts the live view, or brings its window forward when it is already running. It does not stop
// the feed: that request comes from the view through stop_requested.
void ManagementTab::toggle_live()
{
    if (live_running()) {
        if (live_view) {
            live_view->show();
            live_view->raise();
            live_view->activateWindow();
        }
        return;
    }
    // Live reading and ordinary tasks exclude each other; while a worker exists the request is
    // ignored.
    if (!workers.isEmpty())
        return;
    // The service is needed after the try block but can only be built inside it, so it is held in
    // an optional. Nothing has been changed on the page if building it fails.
    std::optional<DeviceService> svc;
    try {
        svc.emplace(service());
    } catch (const Failure &f) {
        error(f.message());
        return;
    }
    auto *view = new LiveAttendanceView(svc->device(), this);
    live_view = view;
    // Connected before the feed starts, so a stop request has a receiver from the first moment.
    connect(view, &LiveAttendanceView::stop_requested, live_feed, &LiveFeed::stop);
    live_feed->start(svc->device(), host.terminal_timeout, host.live_idle_seconds);
    if (live_button)
        live_button->setText(QStringLiteral("باز کردن نمایش زنده"));
    // The device selector and the controls stay locked for the whole session; live_ended() is the
    // counterpart that unlocks them. qAsConst keeps the loop from detaching the shared list.
    devices->setEnabled(false);
    for (QAbstractButton *b : qAsConst(controls))
        b->setEnabled(false);
    view->show();
}

// Undoes what toggle_live() locked and relabelled, whether or not the window still exists.
void ManagementTab::live_ended(const QString &error)
{
    if (live_view) {
        live_view->finish(error);
        // The ended window keeps its rows until the operator closes it.
        live_view->setAttribute(Qt::WA_DeleteOnClose);
        // WA_DeleteOnClose acts only when a window is closed. One that was already hidden would
        // not get that event, so it is deleted here.
        if (!live_view->isVisible())
            live_view->deleteLater();
    }
    if (live_button) {
        live_button->setEnabled(true);
        live_button->setText(QStringLiteral("نمایش زنده تردد"));
    }
    devices->setEnabled(true);
    for (QAbstractButton *b : qAsConst(controls))
        b->setEnabled(true);
}

void ManagementTab::shutdown(QDeadlineTimer deadline)
{
    live_feed->shutdown(deadline);
    const QSet<TaskWorker *> running = workers;
    for (TaskWorker *w : running) {
        if (!w->wait(deadline)) {
            disconnect(w, nullptr, this, nullptr);
            workers.remove(w);
            abandon_running_thread(w);
        }
    }
}

} // namespace movra
