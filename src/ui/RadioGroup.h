// TRadioGroup: a titled frame with a column of radio buttons of which at most one is selected, read
// and set by its item index (-1: none), as the dialogs use it for the backup type and the language.
// The items share the frame's height evenly, and each item takes a click anywhere on its band (the
// button, its text and the space around them).
// Thread affinity: main thread only. Ownership: its buttons are its Qt children.
#pragma once

#include <vector>

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>

namespace lyra::ui {

class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit TRadioGroup(QWidget* parent);

    // Replaces the items by one button per text; afterwards no item is selected.
    void SetItems(const QStringList& texts);
    [[nodiscard]] int ItemCount() const noexcept { return static_cast<int>(FButtons.size()); }
    // The button of item `index` (0-based); null for an index out of range.
    [[nodiscard]] QRadioButton* Item(int index) const;
    // The selected item, or -1 when none is.
    [[nodiscard]] int ItemIndex() const;
    // Selects item `index`; -1 or an index out of range selects none.
    void SetItemIndex(int index);
    // Puts the items in the Tab order right after `before` and returns the last of them (or
    // `before` when there is none). The frame itself never takes the focus, so a dialog orders its
    // items, once they exist, through this.
    QWidget* PlaceInTabOrder(QWidget* before);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void LayOutItems();

    QButtonGroup FGroup;
    std::vector<QRadioButton*> FButtons;
};

}  // namespace lyra::ui
