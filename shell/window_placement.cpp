#include "shell/window_placement.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace movra {

WindowPlacement window_placement(const QRect &available, const QMargins &frame, QSize preferred, QSize least)
{
    const QRect room = available.marginsRemoved(frame);
    const QSize size(std::max(1, std::min(preferred.width(), room.width())),
                     std::max(1, std::min(preferred.height(), room.height())));
    WindowPlacement placement;
    placement.geometry = QRect(
        QPoint(room.x() + (room.width() - size.width()) / 2, room.y() + (room.height() - size.height()) / 2), size);
    placement.minimum = least.boundedTo(size);
    return placement;
}

void place_window(QWidget &window)
{
    QScreen *screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    window.winId(); // the native window, so that the frame is known where the platform tells it early
    QMargins frame;
    if (QWindow *handle = window.windowHandle()) {
        handle->setScreen(screen);
        frame = handle->frameMargins();
    }
    const WindowPlacement placement = window_placement(screen->availableGeometry(), frame);
    window.setMinimumSize(placement.minimum);
    window.setGeometry(placement.geometry);
}

} // namespace movra
