/*
 * Gives Qt's accessibility layer an interface of its own for combo boxes that carry an accessible
 * name. InstallFieldAccessibility registers Factory, which Qt then asks for an interface when an
 * object needs one.
 */
#include "form/qt/FieldAccessible.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>

namespace {

class FieldAccessible : public QAccessibleWidget {
  public:
    explicit FieldAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        QComboBox* combo = static_cast<QComboBox*>(widget());
        switch (t) {
            case QAccessible::Name:
                return combo->accessibleName();
            case QAccessible::Value:
                return combo->currentText();
            default:
                return QAccessibleWidget::text(t);
        }
    }

    QStringList actionNames() const override {
        // A name added here needs its branch in doAction, which passes other names to the base
        // class.
        return QStringList{showMenuAction()} + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& name) override {
        if (name == showMenuAction()) {
            static_cast<QComboBox*>(widget())->showPopup();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface* Factory(const QString& className, QObject* object) {
    if (className != QLatin1String("QComboBox")) return nullptr;
    auto* combo = qobject_cast<QComboBox*>(object);
    // Null declines the object, so Qt goes on to its other factories and an unnamed combo keeps
    // the standard interface.
    if (combo == nullptr || combo->accessibleName().isEmpty()) return nullptr;
    // Qt takes ownership of the returned interface.
    return new FieldAccessible(combo);
}

}  // namespace

void InstallFieldAccessibility() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(Factory);
}
