// The main window's list of backups: TBackupListModel, a table model whose rows refer to backup
// records that the main window owns (five columns: name, backup time, creator, type, tracks with
// their total size); TBackupHeader, the column header that the program paints itself (frame,
// gradient, dark and light separators at the column borders, bold captions cut with an ellipsis);
// and TBackupListView, the list that paints its own background (white, a light stripe under the
// first column, a watermark picture) and its rows (the selected one filled across the whole width,
// cells cut with an ellipsis).
// Thread affinity: main thread only. Ownership: the model does not own the records its rows refer
// to: whoever adds a record keeps it alive as long as the row exists. Widgets belong to their Qt
// parent.
#pragma once

#include <array>
#include <vector>

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QPixmap>
#include <QTreeView>

#include "storage/Backup.h"

namespace lyra::ui {

class TBackupListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumnCount = 5;
    // Column widths in pixels, left to right.
    static constexpr std::array<int, kColumnCount> kColumnWidths{180, 120, 100, 80, 120};

    explicit TBackupListModel(QObject* parent);

    // Removes every row.
    void Clear();
    // Appends a row that shows `backup`; the record must outlive the row.
    void Append(TBackup* backup);
    // Removes row `row`; nothing for a row out of range.
    void RemoveRow(int row);
    // The record of row `row`, or null for a row out of range.
    [[nodiscard]] TBackup* Backup(int row) const;
    [[nodiscard]] int Count() const noexcept { return static_cast<int>(FRows.size()); }
    // The row that shows `backup`, or -1.
    [[nodiscard]] int RowOf(const TBackup* backup) const;
    // Sets the five column titles.
    void SetTitles(const std::array<QString, kColumnCount>& titles);
    // Shows the Type column again in the current language.
    void RefreshTypes();
    // Shows row `row` again from its record.
    void RefreshRow(int row);

    // The texts of one record's cells, left to right (for the view and for tests).
    [[nodiscard]] static QString CellText(const TBackup& backup, int column);

    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<TBackup*> FRows;
    std::array<QString, kColumnCount> FTitles;
};

class TBackupHeader : public QHeaderView {
    Q_OBJECT
public:
    explicit TBackupHeader(QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class TBackupListView : public QTreeView {
    Q_OBJECT
public:
    // Where the watermark's top-left corner sits, counted from the list's top-left corner (the
    // header included).
    static constexpr QPoint kWatermarkAt{450, 250};
    static constexpr int kHeaderHeight = 19;
    static constexpr int kRowHeight = 17;

    explicit TBackupListView(QWidget* parent);

    // The picture drawn, with its transparency, under the rows.
    void SetWatermark(QPixmap watermark);
    // The selected row, or -1 when none is.
    [[nodiscard]] int SelectedRow() const;
    // Selects no row.
    void ClearSelection();

signals:
    // The Delete key was pressed in the list, with whatever modifiers.
    void DeletePressed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                 const QModelIndex& index) const override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QPixmap FWatermark;
};

}  // namespace lyra::ui
