#pragma once
// The Persian, right-to-left look of the program: fonts, the application style sheet,
// right-to-left defaults for every widget, Persian OK/Cancel texts and drawn icons.
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QString>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTranslator>

class QApplication;
class QTableView;

namespace movra {

// Right, even inside a right-to-left layout, and vertically centred.
inline Qt::Alignment right_alignment()
{
    return Qt::AlignRight | Qt::AlignAbsolute | Qt::AlignVCenter;
}

// The six font files the program cannot start without, in the order the failure lists them.
const QStringList &required_font_files();

// Translator, fonts, application font, right-to-left direction and the polish-time event
// filter. A second call does nothing. Throws OperationalError when a font file does not
// register or a required one is missing.
void configure_persian_ui(QApplication &app, const QString &fonts_dir);

// The application style sheet. It names its images ("combo-chevron.svg" and the spin box
// arrows "spin-up.svg", "spin-down.svg", "spin-up-off.svg", "spin-down-off.svg") by absolute
// path: STYLE() takes them from the program's folder (resource_path), style_sheet() from any
// folder, a relative one taken from the current directory.
QString style_sheet(const QString &images_folder);
QString STYLE();

// A QLabel whose object name is the role, so the sheet's QLabel#role rule applies.
QLabel *label(const QString &text, const QString &role = QString(), QWidget *parent = nullptr);

// A summary card (QFrame#metricCard) and its value label (showing "—" until set).
struct Metric {
    QFrame *card = nullptr;
    QLabel *value = nullptr;
};
Metric metric(const QString &title, const QString &caption, QWidget *parent = nullptr);

// The common table look: no grid, alternating rows, hidden row header, rows of 44,
// stretched columns of at least 100, single selection, strong focus.
void polish_table(QTableView *table);

// Keeps a table at least as tall as its header and `rows` rows of its default height (kept
// up to date when the style sheet or font changes), so that a page too small for it scrolls
// instead of squeezing the table to a row or two.
void keep_rows_visible(QTableView *table, int rows = 8);

// Page stacks sized by the page they show, not by the tallest of their pages: a page whose
// tables need height makes the window scroll only while it is shown.
class CurrentPageStack : public QStackedWidget {
    Q_OBJECT
public:
    explicit CurrentPageStack(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

class CurrentPageTabWidget : public QTabWidget {
    Q_OBJECT
public:
    explicit CurrentPageTabWidget(QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

// A whole-number field for the Persian screen: shows its value in Persian digits, and takes
// what the operator types in Persian, Arabic-Indic or Latin digits alike.
class PersianSpinBox : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;

protected:
    QString textFromValue(int value) const override;
    int valueFromText(const QString &text) const override;
    QValidator::State validate(QString &input, int &pos) const override;
};

// A whole-number identifier field (port, communication key, uid): shown as it is written on the
// terminal and the network, in ASCII digits, and typed in Persian, Arabic-Indic or Latin digits.
class IdentifierSpinBox : public QSpinBox {
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;

protected:
    int valueFromText(const QString &text) const override;
    QValidator::State validate(QString &input, int &pos) const override;
};

// Drawn icons: 0 terminal, 1 person, 2 servers, 3 circular arrows, 5 sliders, any other
// number a document; by name "view" (an eye) and "delete" (a waste bin, always red).
QIcon navigation_icon(int index);
QIcon navigation_icon(const QString &name);

// Checkable sidebar button: the icon at the right edge, the text right-aligned before it.
class NavigationButton : public QPushButton {
    Q_OBJECT
public:
    explicit NavigationButton(QWidget *parent = nullptr);
    explicit NavigationButton(const QString &text, QWidget *parent = nullptr);
    NavigationButton(const QIcon &icon, const QString &text, QWidget *parent = nullptr);

    // Where paintEvent puts the icon and the text, for the current size and icon size.
    QRect icon_rect() const;
    QRect text_rect() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Right-aligns every item's text, whatever its language.
class PersianItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Widgets placed in cells (action buttons) get the whole cell, not the text rectangle that
    // the sheet's item padding shrinks.
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option,
                              const QModelIndex &index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

// Event filter installed on the application: on each widget's first Polish event it makes
// the widget right-to-left and right-aligned. Never consumes the event.
class PersianUiDefaults : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    bool eventFilter(QObject *watched, QEvent *event) override;
};

// Persian texts for the standard OK, Cancel, Yes and No buttons (the program's own words);
// everything else keeps Qt's text.
class PersianButtonTranslator : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source_text, const char *disambiguation = nullptr,
                      int n = -1) const override;
};

// Marks a field the last save refused (a red frame), or clears the mark.
void mark_field(QWidget *field, bool invalid);

} // namespace movra
