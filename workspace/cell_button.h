#pragma once
// A 36-pixel icon button centred in a table cell, named by its tool tip for screen readers.
#include <QAbstractButton>
#include <QHBoxLayout>
#include <QIcon>
#include <QTableWidget>

namespace movra {

template <typename Button>
Button *cell_button(QTableWidget *table, int row, int column, const QIcon &icon, int icon_size, const QString &tip)
{
    auto *cell = new QWidget(table);
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setAlignment(Qt::AlignCenter);
    auto *button = new Button(cell);
    button->setIcon(icon);
    button->setIconSize(QSize(icon_size, icon_size));
    button->setFixedSize(36, 36);
    button->setCursor(Qt::PointingHandCursor);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    layout->addWidget(button);
    table->setCellWidget(row, column, cell);
    return button;
}

} // namespace movra
