#pragma once
// Where the main window opens: inside the available area of its screen (without the taskbar),
// whatever the resolution and the scaling.
#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace movra {

// The window's own size and its least size when the screen is large enough.
inline QSize preferred_window_size()
{
    return {1320, 860};
}
inline QSize least_window_size()
{
    return {1080, 720};
}

struct WindowPlacement {
    QRect geometry; // the client area (what QWidget::setGeometry takes)
    QSize minimum;
};

// The preferred size in each direction where it fits inside `available` less the frame,
// otherwise all there is; centred; the minimum never larger than that room.
WindowPlacement window_placement(const QRect &available, const QMargins &frame = {},
                                 QSize preferred = preferred_window_size(), QSize least = least_window_size());

// Applies window_placement to a top-level window on the screen it opens on (the one under the
// mouse pointer, or the primary one). Creates the native window to learn the frame.
void place_window(QWidget &window);

} // namespace movra
