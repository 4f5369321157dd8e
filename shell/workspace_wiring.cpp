#include "shell/workspace_wiring.h"

#include "shell/main.h"

#include <QWidget>

#include "workspace/device_tools_page.h"
#include "workspace/personnel_page.h"

namespace movra {

QWidget *create_workspace_page(MovraApp *window, bool tools_only)
{
    WorkspaceHost host;
    host.config = [window]() -> const Json & { return window->config(); };
    host.add_log = [window](const QString &line) { window->add_log(line); };
    host.management_tab = [window]() { return qobject_cast<PersonnelPage *>(window->personnel_page()); };
    // The personnel page is page 1 of the window, the device tools page 2.
    host.status = [window, tools_only](const QString &line, bool error) {
        window->set_page_status(tools_only ? 2 : 1, line, error);
    };
    if (tools_only)
        return new DeviceToolsPage(std::move(host));
    return new PersonnelPage(std::move(host));
}

void refresh_workspace_devices(QWidget *page)
{
    // qobject_cast gives null for a null or different widget, which is then ignored.
    if (auto *tab = qobject_cast<ManagementTab *>(page))
        tab->refresh_devices();
}

void shutdown_workspace_page(QWidget *page, QDeadlineTimer deadline)
{
    if (auto *tab = qobject_cast<ManagementTab *>(page))
        tab->shutdown(deadline);
}

} // namespace movra
