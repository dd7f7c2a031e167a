// TFormView: the backup viewer. It shows what one snapshot (the iTunes.mdb of a backup folder)
// holds, without touching the music library: the playlists as a tree on the left, fully expanded,
// with folders holding their playlists to any depth, and on the right the tracks of the playlist
// selected in the tree, in eight columns. It only reads the snapshot: the playlists when it opens,
// and a playlist's tracks when the playlist is selected (never every track of a large library).
// Also here: TTrackListModel, the table model of the track list, whose rows refer to tracks that
// the viewer holds.
// Thread affinity: main thread only. Ownership: the viewer owns its TDal (and through it the
// playlists its tree nodes refer to) and the tracks of the playlist shown (which its rows refer
// to); widgets belong to their Qt parent. Created for one use and shown modally.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <unordered_set>
#include <vector>

#include <QAbstractTableModel>
#include <QDialog>
#include <QSplitter>
#include <QTreeView>
#include <QTreeWidget>

#include "storage/Playlist.h"
#include "storage/Track.h"

namespace lyra {
class TDal;
}

namespace lyra::ui {

class TTrackListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int kColumnCount = 8;
    // Column widths in pixels: name, time, artist, album, genre, rating, play count, last played.
    static constexpr std::array<int, kColumnCount> kColumnWidths{150, 60, 100, 100,
                                                                 80,  60, 80,  120};

    explicit TTrackListModel(QObject* parent);

    // Shows `tracks` in place of the rows shown before; the records must outlive the rows.
    void SetTracks(std::vector<const TTrack*> tracks);
    // Sets the eight column titles from the text table (current language).
    void LoadTitles();

    // The text of one track's cell: rating, play count and last played are empty when zero.
    [[nodiscard]] static QString CellText(const TTrack& track, int column);

    int rowCount(const QModelIndex& parent) const override;
    int columnCount(const QModelIndex& parent) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<const TTrack*> FRows;
    std::array<QString, kColumnCount> FTitles;
};

class TFormView : public QDialog {
    Q_OBJECT
public:
    // The client size of the window when it is not maximized.
    static constexpr QSize kClientSize{792, 573};
    // The width of the playlist tree when the viewer opens.
    static constexpr int kTreeWidth = 250;

    // Creates the viewer on the snapshot at `filePath` and fills its tree (FormCreate). An error
    // while the snapshot is opened or read goes to the application's crash report; the viewer
    // then shows what it filled before the error. Show it with ShowMaximized semantics (its
    // window state is set to maximized here).
    TFormView(QWidget* owner, std::filesystem::path filePath);
    ~TFormView() override;

    // The playlist a tree node shows.
    [[nodiscard]] static const TPlaylist* PlaylistOf(const QTreeWidgetItem* node);

    QTreeWidget* const tv;
    QTreeView* const lv;
    QSplitter* const sp;

private:
    void FormCreate();
    // Adds the playlists whose parent is `playlistId` under `node` (the top level when null), and
    // recursively their children.
    void FillPlaylists(QTreeWidgetItem* node, std::int32_t playlistId);
    // Shows the tracks of playlist `playlistId` in the list.
    void FillTracks(std::int32_t playlistId);
    void tvChange(QTreeWidgetItem* node);

    const std::filesystem::path FFilePath;
    std::unique_ptr<TDal> dal;
    TTrackListModel* const FTracks;
    std::vector<TTrack> FShownTracks;  // the tracks of the selected playlist
    // Playlists already in the tree: a damaged snapshot whose playlists name each other as
    // parents cannot make the tree endless.
    std::unordered_set<std::int32_t> FShown;
};

}  // namespace lyra::ui
