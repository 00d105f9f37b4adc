/*
 * Answers the accessibility queries Qt makes about combo boxes, their drop-down lists, radio
 * buttons and the results view. InstallFieldAccessibility registers Factory, which Qt calls with a
 * class name and an object, and Factory picks the wrapper for them. A combo's wrapper hands out
 * its popup list as an extra last child, and the list's wrapper makes an item for a non-empty row
 * when that child is first asked for. Items keep no text or state, only a view and a row, and read
 * the model at each query, so they follow the history as it changes.
 */
#include "window/FieldAccessible.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QPointer>
#include <QRadioButton>

#include <algorithm>
#include <map>
#include <vector>

#include "window/ResultsAccessible.h"
#include "window/ResultsView.h"

namespace {

// One entry of a field's history list.
class HistoryItemAccessible : public QAccessibleInterface {
  public:
    // The row is the model's row, not the position among the non-empty entries, so it keeps its
    // meaning when other entries are filled or emptied.
    HistoryItemAccessible(QAbstractItemView* view, int row) : m_view(view), m_row(row) {}

    // The model can shrink or the view can go while a screen reader still holds this item. Methods
    // that use Index() check this first, because Index() dereferences the view and its model
    // unguarded.
    bool isValid() const override {
        return !m_view.isNull() && m_view->model() != nullptr &&
               m_row < m_view->model()->rowCount();
    }
    // An entry is no QObject, so Qt cannot find its interface through an object. That is why the
    // list registers each item itself and keeps the id.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_view.isNull() ? nullptr : m_view->windowHandle(); }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return QAccessible::queryAccessibleInterface(m_view.data());
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name || !isValid()) return {};
        return Index().data(Qt::DisplayRole).toString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid()) return {};
        // visualRect is in viewport coordinates, so the corner is mapped through the viewport
        // rather than the view, whose frame would shift it. The result is in screen coordinates,
        // as childAt expects.
        const QRect r = m_view->visualRect(Index());
        return QRect(m_view->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        if (!isValid()) return s;
        s.selectable = true;
        s.focusable = true;
        s.selected =
            m_view->selectionModel() != nullptr && m_view->selectionModel()->isSelected(Index());
        s.focused = m_view->currentIndex() == Index();
        return s;
    }
    int Row() const { return m_row; }

  private:
    QModelIndex Index() const { return m_view->model()->index(m_row, 0); }
    // Turns null when the view is destroyed, which isValid() then reports.
    QPointer<QAbstractItemView> m_view;
    int m_row;
};

// A field's history list as a screen reader meets it: the entries that hold
// something. The five places of a history are kept in the field, empty ones
// too; an empty one is nothing to choose.
class HistoryListAccessible : public QAccessibleWidget {
  public:
    explicit HistoryListAccessible(QAbstractItemView* view)
        : QAccessibleWidget(view, QAccessible::List) {}
    // Registering an item handed it to Qt's accessibility cache, so it is removed through its id
    // here and not with delete.
    ~HistoryListAccessible() override {
        for (const auto& [row, id] : m_items) QAccessible::deleteAccessibleInterface(id);
    }

    QAbstractItemView* View() const { return static_cast<QAbstractItemView*>(widget()); }

    int childCount() const override { return static_cast<int>(Rows().size()); }
    // Turns a position among the non-empty entries into a model row. With the entries "a", "" and
    // "b", child 1 is row 2. The item is made on the first request and reused after that, so
    // repeated requests for a row give the same interface.
    QAccessibleInterface* child(int index) const override {
        const std::vector<int> rows = Rows();
        if (index < 0 || index >= static_cast<int>(rows.size())) return nullptr;
        const int row = rows[static_cast<size_t>(index)];
        auto it = m_items.find(row);
        if (it == m_items.end()) {
            auto* item = new HistoryItemAccessible(View(), row);
            it = m_items.emplace(row, QAccessible::registerAccessibleInterface(item)).first;
        }
        return QAccessible::accessibleInterface(it->second);
    }
    // The inverse of child(): with rows 0 and 2 filled, the item for row 2 is at position 1. It
    // gives -1 for an interface of another kind and for an item whose row is now empty.
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* item = dynamic_cast<const HistoryItemAccessible*>(child);
        if (item == nullptr) return -1;
        const std::vector<int> rows = Rows();
        const auto at = std::find(rows.begin(), rows.end(), item->Row());
        return at == rows.end() ? -1 : static_cast<int>(at - rows.begin());
    }
    // Takes screen coordinates. A point on an empty entry or outside the entries gives null.
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i) {
            QAccessibleInterface* c = child(i);
            if (c != nullptr && c->rect().contains(x, y)) return c;
        }
        return nullptr;
    }

  private:
    // Computed afresh for each call, since entries can be filled or emptied between two queries.
    // Positions from an earlier call should not be kept.
    std::vector<int> Rows() const {
        std::vector<int> rows;
        const QAbstractItemModel* model = View()->model();
        if (model == nullptr) return rows;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (!model->index(row, 0).data(Qt::DisplayRole).toString().isEmpty()) {
                rows.push_back(row);
            }
        }
        return rows;
    }
    // Registered ids by model row. It is mutable because child() is const in Qt's interface yet
    // fills it on demand.
    mutable std::map<int, QAccessible::Id> m_items;
};

class FieldAccessible : public QAccessibleWidget {
  public:
    explicit FieldAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

    QComboBox* Combo() const { return static_cast<QComboBox*>(widget()); }

    // Name and value are answered apart, so a reader can say which field it is and then what it
    // holds. Other kinds of text are left to the base class.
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
    // The history list takes the index just past the base class's children: with one such child,
    // index 1 is the list and childCount() is 2. childCount(), child() and indexOfChild() must
    // agree on this place.
    QAccessibleInterface* child(int index) const override {
        if (index == QAccessibleWidget::childCount()) {
            return QAccessible::queryAccessibleInterface(Combo()->view());
        }
        return QAccessibleWidget::child(index);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Compares the objects behind the interfaces. A history item has a null object, so it is
        // never mistaken for the list.
        if (child != nullptr && child->object() == Combo()->view()) {
            return QAccessibleWidget::childCount();
        }
        return QAccessibleWidget::indexOfChild(child);
    }

    // Each name added here needs its branch in doAction(), which passes names it does not know to
    // the base class.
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
            // Drops the mnemonic marker, so "&Top" is read as "Top".
            name.remove(QLatin1Char('&'));
            return name;
        }
        return QAccessibleWidget::text(t);
    }

    // The check state is filled in from the button itself, on top of the general widget state from
    // the base class.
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
            // click() acts as a user's click does, emitting the button's signals, so code that
            // listens for them runs as well. A disabled button ignores it.
            button()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }
};

// Qt asks with the object's own class name first and then with those of its base classes, so exact
// comparison also serves subclasses. Null means no wrapper from here and leaves Qt to look
// further.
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
    // The class Qt uses for a combo's popup list is private to Qt, so it is matched by name and
    // handled through its public base class.
    if (className == QLatin1String("QComboBoxListView")) {
        auto* view = qobject_cast<QAbstractItemView*>(object);
        return view != nullptr ? new HistoryListAccessible(view) : nullptr;
    }
    if (className == QLatin1String("ResultsView")) {
        auto* view = qobject_cast<ResultsView*>(object);
        return view != nullptr ? new ResultsAccessible(view) : nullptr;
    }
    return nullptr;
}

}  // namespace

void InstallFieldAccessibility() {
    // Later calls return early. The flag has no lock, which is enough as long as calls stay on the
    // UI thread.
    static bool installed = false;
    if (installed) return;
    installed = true;
    QAccessible::installFactory(Factory);
}
