#pragma once
// The seam between the main window and the device management workspace (the personnel
// and device tools pages), so the frame builds and runs before and after it exists.
class QWidget;

namespace movra {

class MovraApp;

// The personnel page (tools_only false) or the device tools page (true), or an empty page
// when the program is built without the workspace.
QWidget *create_workspace_page(MovraApp *window, bool tools_only);
// True when `page` is a workspace page (not an empty placeholder).
bool is_workspace_page(QWidget *page);
// Tells a workspace page that the terminal list changed.
void refresh_workspace_devices(QWidget *page);
// Stops the page's live capture and waits for its tasks; no time limit.
void shutdown_workspace_page(QWidget *page);

} // namespace movra
