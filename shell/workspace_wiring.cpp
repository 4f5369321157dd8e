#include "shell/workspace_wiring.h"

#include "shell/main.h"

#include <QWidget>

#ifdef MOVRA_HAVE_WORKSPACE
#include "workspace/management.h"
#endif

namespace movra {

#ifdef MOVRA_HAVE_WORKSPACE
QWidget *create_workspace_page(MovraApp *window, bool tools_only)
{
    WorkspaceHost host;
    host.config = [window]() -> const Json & { return window->config(); };
    host.add_log = [window](const QString &line) { window->add_log(line); };
    host.management_tab = [window]() { return qobject_cast<ManagementTab *>(window->management_tab); };
    return new ManagementTab(std::move(host), tools_only);
}

bool is_workspace_page(QWidget *page)
{
    return qobject_cast<ManagementTab *>(page) != nullptr;
}

void refresh_workspace_devices(QWidget *page)
{
    if (auto *tab = qobject_cast<ManagementTab *>(page))
        tab->refresh_devices();
}

void shutdown_workspace_page(QWidget *page)
{
    if (auto *tab = qobject_cast<ManagementTab *>(page))
        tab->shutdown();
}
#else
QWidget *create_workspace_page(MovraApp *, bool)
{
    return new QWidget;
}

bool is_workspace_page(QWidget *)
{
    return false;
}

void refresh_workspace_devices(QWidget *) {}

void shutdown_workspace_page(QWidget *) {}
#endif

} // namespace movra
