// The window's side of the sync alerts: the periodic staleness check, the tray notification,
// the tray icon while something fails and the marks on the status board.
#include "shell/main.h"

#include "core/app_config.h"
#include "history/sync_history.h"
#include "shell/devices_page.h"
#include "shell/sync_alerts.h"
#include "shell/sync_status_board.h"

#include <QFileInfo>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

namespace movra {

namespace {

// The program's icon with a red disc in its corner: something needs the operator.
QIcon failing_icon(const QIcon &base)
{
    QPixmap pixmap = base.isNull() ? QPixmap(64, 64) : base.pixmap(64, 64);
    if (base.isNull())
        pixmap.fill(QColor(0x7e, 0x19, 0x75));
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(QColor(0xd0, 0x21, 0x3d));
    painter.drawEllipse(QRectF(30, 30, 32, 32));
    painter.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(46, 37), QPointF(46, 49));
    painter.drawPoint(QPointF(46, 56));
    painter.end();
    return QIcon(pixmap);
}

} // namespace

void MovraApp::setup_alerts()
{
    alerts = new SyncAlerts(this);
    connect(alerts, &SyncAlerts::notice, this, [this](const QString &title, const QString &text, bool recovered) {
        add_log((recovered ? QStringLiteral("✅ ") : QStringLiteral("⚠️ ")) + text);
        show_alert_message(title, text, !recovered);
        if (devices_page)
            devices_page->status_board()->reload();
    });
    connect(alerts, &SyncAlerts::failing_changed, this, &MovraApp::set_tray_failing);
    if (devices_page)
        devices_page->status_board()->alerts = [this](const TerminalKey &key) {
            return alerts->marks(key.ip, key.port);
        };
    alert_timer = new QTimer(this);
    alert_timer->setInterval(60 * 1000);
    connect(alert_timer, &QTimer::timeout, this, &MovraApp::check_alerts);
    alert_timer->start();
}

void MovraApp::check_alerts()
{
    // Only while the automatic sync is meant to run: a stopped sync is the operator's choice.
    if (!alerts || !store.settings().sync_enabled())
        return;
    alerts->check_stale(store.settings(), sync_history.get(), QDateTime::currentDateTimeUtc());
}

void MovraApp::show_alert_message(const QString &title, const QString &text, bool warning)
{
    if (tray_icon && tray_icon->isVisible())
        tray_icon->showMessage(title, text, warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information, 10000);
}

void MovraApp::set_tray_failing(bool failing)
{
    if (!tray_icon)
        return;
    if (failing) {
        normal_tray_icon = tray_icon->icon();
        tray_icon->setIcon(failing_icon(normal_tray_icon));
    } else {
        tray_icon->setIcon(normal_tray_icon);
    }
    tray_icon->setProperty("failing", failing);
}

} // namespace movra
