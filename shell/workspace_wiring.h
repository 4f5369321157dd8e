#pragma once
// The seam between the main window and the device management workspace (the personnel
// and device tools pages), so the window does not depend on how the pages are built.
#include <QDeadlineTimer>

class QWidget;

namespace movra {

class MovraApp;

// The personnel page (tools_only false) or the device tools page (true).
QWidget *create_workspace_page(MovraApp *window, bool tools_only);
// Tells a workspace page that the terminal list changed.
void refresh_workspace_devices(QWidget *page);
// Stops the page's live capture and waits for its tasks until `deadline`; a thread still running
// then is left to end on its own.
void shutdown_workspace_page(QWidget *page, QDeadlineTimer deadline);

} // namespace movra
