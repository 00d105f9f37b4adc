#include "window/FieldAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QRadioButton>

#include "window/ResultsAccessible.h"
#include "window/ResultsView.h"

namespace {

class FieldAccessible : public QAccessibleWidget {
  public:
    explicit FieldAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QComboBox* Combo() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text t) const override {
        QComboBox* combo = Combo();
        switch (t) {
            case QAccessible::Name: {
                if (!combo->accessibleName().isEmpty()) return combo->accessibleName();
                // Its label, as for any other field; its text only without one.
                const QString label = QAccessibleWidget::text(t);
                return label.isEmpty() ? combo->currentText() : label;
            }
            case QAccessible::Value:
                return combo->currentText();
            default:
                return QAccessibleWidget::text(t);
        }
    }

    // The edit field, then the history list (which lives in a window of its
    // own, so the widget tree does not hold it).
    int childCount() const override { return QAccessibleWidget::childCount() + 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == QAccessibleWidget::childCount()) {
            return QAccessible::queryAccessibleInterface(Combo()->view());
        }
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child != nullptr && child->object() == Combo()->view()) {
            return QAccessibleWidget::childCount();
        }
        return QAccessibleWidget::indexOfChild(child);
    }

    QStringList actionNames() const override {
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name == showMenuAction()) {
            Combo()->showPopup();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

// A radio button that is not auto-exclusive (the layout buttons keep
// exclusion themselves) is still a radio button, not a check box. Every radio
// button is served: its interface may be asked for while it is being made,
// before it is told not to be exclusive.
class RadioAccessible : public QAccessibleWidget {
  public:
    explicit RadioAccessible(QRadioButton* button)
        : QAccessibleWidget(button, QAccessible::RadioButton) {}

    QRadioButton* button() const { return static_cast<QRadioButton*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name && button()->accessibleName().isEmpty()) {
            QString name = button()->text();
            name.remove(QLatin1Char('&'));
            return name;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }

    QStringList actionNames() const override {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name == pressAction()) {
            button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (className == QLatin1String("QComboBox")) {
        // Every combo: its interface may be asked for before it is named.
        auto* combo = qobject_cast<QComboBox*>(object);
        return combo != nullptr ? new FieldAccessible(combo) : nullptr;
    }
    if (className == QLatin1String("QRadioButton")) {
        auto* radio = qobject_cast<QRadioButton*>(object);
        return radio != nullptr ? new RadioAccessible(radio) : nullptr;
    }
    if (className == QLatin1String("ResultsView")) {
        auto* view = qobject_cast<ResultsView*>(object);
        return view != nullptr ? new ResultsAccessible(view) : nullptr;
    }
    return nullptr;
}

}  // namespace

void InstallFieldAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(Factory);
}
