#include "Accessibility.h"

#include "CardImages.h"
#include "CardNames.h"
#include "Widgets.h"

#include <QAccessible>
#include <QApplication>
#include <QAccessibleWidget>

namespace {

// Nothing under a modal window acts, not even for a screen reader: the main
// window takes no input while the score dialog (or a message box) is open.
bool underModalWindow(const QWidget *widget)
{
    const QWidget *modal = QApplication::activeModalWidget();
    return modal && widget->window() != modal;
}

// A card cell: a button; pressing it is a click on the card.
class CellAccessible : public QAccessibleWidget {
public:
    explicit CellAccessible(CellImage *cell)
        : QAccessibleWidget(cell, QAccessible::Button)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Name)
            return QAccessibleWidget::text(t);
        return static_cast<const CellImage *>(widget())->cellName();
    }

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }

    void doAction(const QString &action) override
    {
        if (action == pressAction()) {
            if (!underModalWindow(widget()))
                static_cast<CellImage *>(widget())->click();
        }
        else
            QAccessibleWidget::doAction(action);
    }
};

// A one-line label: its text; a link when it reacts to a click.
class LabelAccessible : public QAccessibleWidget {
public:
    explicit LabelAccessible(TextLabel *label)
        : QAccessibleWidget(label, label->isClickable() ? QAccessible::Link : QAccessible::StaticText)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name ? label()->text() : QAccessibleWidget::text(t);
    }

    QStringList actionNames() const override
    {
        return label()->isClickable() ? QStringList{pressAction()} + QAccessibleWidget::actionNames()
                                      : QAccessibleWidget::actionNames();
    }

    void doAction(const QString &action) override
    {
        if (action == pressAction() && label()->isClickable()) {
            if (!underModalWindow(widget()))
                label()->click();
        }
        else
            QAccessibleWidget::doAction(action);
    }

    QList<QPair<QAccessibleInterface *, QAccessible::Relation>> relations(QAccessible::Relation match) const override
    {
        auto found = QAccessibleWidget::relations(match);
        if ((match & QAccessible::Labelled) && label()->buddy())
            found.append({QAccessible::queryAccessibleInterface(label()->buddy()), QAccessible::Labelled});
        return found;
    }

private:
    TextLabel *label() const { return static_cast<TextLabel *>(widget()); }
};

QAccessibleInterface *duploraInterface(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    // A plain frame, as the header bar: a panel, not a window's frame.
    if (className == QLatin1String("QFrame") && !static_cast<QWidget *>(object)->isWindow())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Pane);
    // The game's widgets have no meta-object of their own: they are asked for as "QWidget".
    if (className != QLatin1String("QWidget"))
        return nullptr;
    if (auto *cell = dynamic_cast<CellImage *>(object))
        return new CellAccessible(cell);
    if (auto *label = dynamic_cast<TextLabel *>(object))
        return new LabelAccessible(label);
    auto *widget = static_cast<QWidget *>(object);
    if (widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window); // named by its title
    return nullptr;
}

} // namespace

void Accessibility::install()
{
    static const bool installed = [] {
        QAccessible::installFactory(duploraInterface);
        return true;
    }();
    (void)installed;
}

QString Accessibility::cellName(int position, int picture, bool removed)
{
    return QString::fromStdString(cardCellName(position, picture, removed));
}

void Accessibility::nameChanged(QObject *object)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleEvent event(object, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}
