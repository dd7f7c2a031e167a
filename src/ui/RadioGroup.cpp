#include "ui/RadioGroup.h"

#include <QFontMetrics>

namespace lyra::ui {
namespace {

// A radio button that takes a click anywhere in its rectangle, not only on its circle and text.
class TRadioItem final : public QRadioButton {
public:
    TRadioItem(const QString& text, QWidget* parent) : QRadioButton(text, parent) {}

protected:
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

}  // namespace

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent) { FGroup.setExclusive(true); }

void TRadioGroup::SetItems(const QStringList& texts) {
    for (auto* button : FButtons) {
        FGroup.removeButton(button);
        delete button;
    }
    FButtons.clear();
    for (int i = 0; i < texts.size(); ++i) {
        auto* button = new TRadioItem(texts[i], this);
        FGroup.addButton(button, i);
        FButtons.push_back(button);
        button->show();
    }
    LayOutItems();
}

QRadioButton* TRadioGroup::Item(int index) const {
    if (index < 0 || index >= ItemCount()) return nullptr;
    return FButtons[static_cast<std::size_t>(index)];
}

QWidget* TRadioGroup::PlaceInTabOrder(QWidget* before) {
    for (QRadioButton* button : FButtons) {
        setTabOrder(before, button);
        before = button;
    }
    return before;
}

int TRadioGroup::ItemIndex() const { return FGroup.checkedId(); }

void TRadioGroup::SetItemIndex(int index) {
    if (QRadioButton* button = Item(index)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked; lift that for a moment to clear it.
    FGroup.setExclusive(false);
    for (auto* button : FButtons) button->setChecked(false);
    FGroup.setExclusive(true);
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    LayOutItems();
}

void TRadioGroup::LayOutItems() {
    if (FButtons.empty()) return;
    const int top = QFontMetrics(font()).height() + 2;
    const int left = 8;
    const int band = (height() - top - 4) / ItemCount();
    for (int i = 0; i < ItemCount(); ++i) {
        // Each item spans its whole band, so that all of it takes the click; the style draws the
        // circle and the text centred in it.
        FButtons[static_cast<std::size_t>(i)]->setGeometry(left, top + i * band, width() - left - 4,
                                                           band);
    }
}

}  // namespace lyra::ui
