/*
 * Shows backups as a five-column table. TBackupListModel keeps TBackup pointers in row order,
 * never deletes them, and turns each one into cell text; TBackupHeader paints the column titles
 * over a gradient; TBackupListView paints the rows itself, over a stripe beneath the first column
 * and an optional watermark. Every change to the rows goes through the model's begin/end calls, so
 * attached views stay in step. RefreshRow and RefreshTypes only announce that data the rows point
 * to has changed. The view's constants give both the header's height and the row height that the
 * model reports.
 */
#include "ui/BackupList.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>

#include "text/OleDate.h"
#include "text/Settings.h"
#include "text/Utility.h"
#include "ui/Look.h"
#include "ui/Texts.h"

namespace lyra::ui {

// --- TBackupListModel ------------------------------------------------------------------------

TBackupListModel::TBackupListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TBackupListModel::Clear() {
    // A reset makes the views drop every index and selection at once.
    beginResetModel();
    FRows.clear();
    endResetModel();
}

void TBackupListModel::Append(TBackup* backup) {
    // A new row always goes at the end: its index is the count before the insertion.
    const int row = Count();
    beginInsertRows({}, row, row);
    FRows.push_back(backup);
    endInsertRows();
}

void TBackupListModel::RemoveRow(int row) {
    // Rows outside the range are ignored silently, as they are in Backup and RefreshRow.
    if (row < 0 || row >= Count()) return;
    beginRemoveRows({}, row, row);
    FRows.erase(FRows.begin() + row);
    endRemoveRows();
}

TBackup* TBackupListModel::Backup(int row) const {
    // data() relies on this null to answer nothing for rows that do not exist.
    if (row < 0 || row >= Count()) return nullptr;
    return FRows[static_cast<std::size_t>(row)];
}

// A linear search by pointer identity; it returns the first match, or -1 when the backup is not
// listed.
int TBackupListModel::RowOf(const TBackup* backup) const {
    for (int row = 0; row < Count(); ++row) {
        if (FRows[static_cast<std::size_t>(row)] == backup) return row;
    }
    return -1;
}

void TBackupListModel::SetTitles(const std::array<QString, kColumnCount>& titles) {
    FTitles = titles;
    emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
}

void TBackupListModel::RefreshTypes() {
    if (FRows.empty()) return;
    // Only column 3, the type name, is announced; an empty list returns early, because index(-1,
    // 3) would not be valid.
    emit dataChanged(index(0, 3), index(Count() - 1, 3), {Qt::DisplayRole});
}

void TBackupListModel::RefreshRow(int row) {
    if (row < 0 || row >= Count()) return;
    emit dataChanged(index(row, 0), index(row, kColumnCount - 1), {Qt::DisplayRole});
}

// Columns: 0 name, 1 backup time, 2 creator, 3 type name, 4 track count and size; any other column
// is empty.
QString TBackupListModel::CellText(const TBackup& backup, int column) {
    switch (column) {
        case 0:
            return ToQString(backup.Name_);
        case 1:
            return ToQString(FormatOleDate(backup.BackupTime));
        case 2:
            return ToQString(backup.Creator);
        case 3:
            return Text(BackupTypeName(backup.BackupType));
        case 4:
            // Example: 12 tracks give "12 / " followed by the size string for TrackSize.
            return QString::number(backup.TrackCount) + QStringLiteral(" / ") +
                   ToQString(TUtility::GetSizeString(backup.TrackSize));
        default:
            return {};
    }
}

int TBackupListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: a valid parent has no children, so the tree view never offers to expand a row.
    return parent.isValid() ? 0 : Count();
}

int TBackupListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant TBackupListModel::data(const QModelIndex& index, int role) const {
    const TBackup* backup = Backup(index.row());
    if (backup == nullptr) return {};
    if (role == Qt::DisplayRole) return CellText(*backup, index.column());
    // Each row reports the view's fixed height, which matches setUniformRowHeights.
    if (role == Qt::SizeHintRole) return QSize(-1, TBackupListView::kRowHeight);
    return {};
}

QVariant TBackupListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= kColumnCount) return {};
    return FTitles[static_cast<std::size_t>(section)];
}

// --- TBackupHeader ---------------------------------------------------------------------------

TBackupHeader::TBackupHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsMovable(false);
    setSectionsClickable(false);
    setHighlightSections(false);
    setStretchLastSection(false);
    // A minimum of 0 lets a column be dragged down to no width; both paint loops skip cells that
    // are left with no width.
    setMinimumSectionSize(0);
    setSectionResizeMode(QHeaderView::Interactive);
    setFixedHeight(TBackupListView::kHeaderHeight);
}

// Paints the whole header itself without calling the base, so the style's header look never
// appears.
void TBackupHeader::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    const int w = viewport()->width();
    const int h = viewport()->height();
    // Frame: only its top and bottom lines stay visible under the gradient.
    painter.fillRect(QRect(0, 0, w, 1), colours::kHeaderBorder);
    painter.fillRect(QRect(0, h - 1, w, 1), colours::kHeaderBorder);
    painter.fillRect(QRect(0, 0, 1, h), colours::kHeaderBorder);
    painter.fillRect(QRect(w - 1, 0, 1, h), colours::kHeaderBorder);
    QLinearGradient gradient(0, 1.5, 0, h - 1.5);
    gradient.setColorAt(0, colours::kHeaderTop);
    gradient.setColorAt(1, colours::kHeaderBottom);
    painter.fillRect(QRect(0, 1, w, h - 2), gradient);

    const int columns = count();
    // Separators at the right border of every column: dark, and a light line beside it.
    for (int column = 0; column < columns; ++column) {
        // x is the column's right edge. Example: a column at 0 that is 100 wide gets a dark line
        // at x=100 and a light line at 101, inside the next column.
        const int x = sectionViewportPosition(column) + sectionSize(column);
        painter.fillRect(QRect(x, 1, 1, h - 2), colours::kHeaderDark);
        painter.fillRect(QRect(x + 1, 1, 1, h - 2), colours::kHeaderLight);
    }

    const QFont font = UiFont(11, true);
    painter.setFont(font);
    painter.setPen(colours::kHeaderText);
    const QFontMetrics metrics(font);
    for (int column = 0; column < columns; ++column) {
        const int x = sectionViewportPosition(column);
        // Titles start 4 pixels into the column and are cut with an ellipsis to what remains of
        // its width.
        const QRect cell(x + 4, 2, sectionSize(column) - 4, h - 3);
        if (cell.width() <= 0) continue;
        const QString title =
            model() != nullptr ? model()->headerData(column, Qt::Horizontal).toString() : QString();
        painter.drawText(cell, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                         metrics.elidedText(title, Qt::ElideRight, cell.width()));
    }
}

// --- TBackupListView -------------------------------------------------------------------------

TBackupListView::TBackupListView(QWidget* parent) : QTreeView(parent) {
    setHeader(new TBackupHeader(this));
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setFrameShape(QFrame::NoFrame);
    setTextElideMode(Qt::ElideRight);
    setFont(UiFont(12));
    // A right click emits customContextMenuRequested instead of showing a default menu.
    setContextMenuPolicy(Qt::CustomContextMenu);
}

void TBackupListView::SetWatermark(QPixmap watermark) {
    FWatermark = std::move(watermark);
    viewport()->update();
}

int TBackupListView::SelectedRow() const {
    if (selectionModel() == nullptr) return -1;
    const QModelIndexList rows = selectionModel()->selectedRows();
    // Single selection, so there is at most one row; -1 means none.
    return rows.isEmpty() ? -1 : rows.first().row();
}

void TBackupListView::ClearSelection() {
    if (selectionModel() != nullptr) selectionModel()->clear();
}

void TBackupListView::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(viewport());
        const QRect area = event->rect();
        painter.fillRect(area, colours::kWindow);
        // The stripe follows column 0's position in the viewport, so it moves with horizontal
        // scrolling and resizing.
        const int stripeLeft = header()->sectionViewportPosition(0);
        painter.fillRect(QRect(stripeLeft, area.top(), header()->sectionSize(0), area.height()),
                         colours::kStripe);
        if (!FWatermark.isNull()) {
            // The spot is given for the whole list; the rows' area starts below the header.
            painter.drawPixmap(kWatermarkAt - QPoint(0, header()->height()), FWatermark);
        }
    }
    QTreeView::paintEvent(event);
}

void TBackupListView::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    // The row spans the whole viewport, so the selection colour reaches past the last column.
    const QRect row(0, option.rect.top(), viewport()->width(), option.rect.height());
    const bool selected =
        selectionModel() != nullptr && selectionModel()->isRowSelected(index.row(), index.parent());
    if (selected) painter->fillRect(row, colours::kSelectedRow);
    painter->save();
    painter->setFont(font());
    // The palette's disabled grey is unreadable on the selected row's colour: rows of a disabled
    // list take a darker grey.
    painter->setPen(isEnabled() ? palette().color(QPalette::Active, QPalette::Text)
                                : colours::kDisabledRowText);
    const QFontMetrics metrics(font());
    // Only text is drawn, with no style, icons or focus frame, so the background painted in
    // paintEvent shows through unselected rows.
    for (int column = 0; column < model()->columnCount(index.parent()); ++column) {
        const QRect cell(header()->sectionViewportPosition(column) + 4, row.top(),
                         header()->sectionSize(column) - 4, row.height());
        if (cell.width() <= 0) continue;
        // Each cell's text comes from the model's display role, which gives the same text as
        // CellText.
        const QString text = model()->index(index.row(), column, index.parent()).data().toString();
        painter->drawText(cell, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
                          metrics.elidedText(text, Qt::ElideRight, cell.width()));
    }
    painter->restore();
}

void TBackupListView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete) {
        // Delete is used up here and never reaches the base class; the owner decides what deleting
        // means.
        emit DeletePressed();
        return;
    }
    QTreeView::keyPressEvent(event);
}

}  // namespace lyra::ui
