#include "ui/RadioGroup.h"

#include <QFontMetrics>

namespace lyra::ui {

TRadioGroup::TRadioGroup(QWidget* parent) : QGroupBox(parent) { FGroup.setExclusive(true); }

void TRadioGroup::SetItems(const QStringList& texts) {
    for (auto* button : FButtons) {
        FGroup.removeButton(button);
        delete button;
    }
    FButtons.clear();
    for (int i = 0; i < texts.size(); ++i) {
        auto* button = new QRadioButton(texts[i], this);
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
        QRadioButton* button = FButtons[static_cast<std::size_t>(i)];
        const int buttonHeight = button->sizeHint().height();
        const int y = top + i * band + (band - buttonHeight) / 2;
        button->setGeometry(left, y, width() - left - 4, buttonHeight);
    }
}

}  // namespace lyra::ui
