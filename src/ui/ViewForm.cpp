/*
 * Builds the backup viewer: a playlist tree and a track table side by side in a QSplitter, both
 * read from one snapshot through a TDal. The constructor lays out the widgets, then FormCreate
 * opens the snapshot and fills the tree recursively from parent 0. Selecting a node runs tvChange,
 * which gets the node's playlist from the pointer stored in it and reads only that playlist's
 * tracks. Tree nodes point into the TDal's playlists and model rows into FShownTracks, so both
 * must outlive what shows them.
 */
#include "ui/ViewForm.h"

#include <QHBoxLayout>
#include <QHeaderView>

#include "storage/Dal.h"
#include "text/OleDate.h"
#include "ui/Application.h"
#include "ui/Look.h"
#include "ui/Texts.h"

namespace lyra::ui {
namespace {

// The tree's indent per level, in pixels.
constexpr int kTreeIndent = 19;
// Where a tree node keeps the address of its playlist.
constexpr int kPlaylistRole = Qt::UserRole;

// Zero means "none" for these counts, so it shows as an empty cell rather than "0".
QString NumberOrEmpty(std::int32_t value) {
    return value == 0 ? QString() : QString::number(value);
}

}  // namespace

// --- TTrackListModel ---------------------------------------------------------------------------

TTrackListModel::TTrackListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The reset makes attached views drop every index they held and ask for all rows again.
void TTrackListModel::SetTracks(std::vector<const TTrack*> tracks) {
    beginResetModel();
    FRows = std::move(tracks);
    endResetModel();
}

void TTrackListModel::LoadTitles() {
    // Same order as CellText's columns and kColumnWidths.
    static constexpr const char* kTitleKeys[kColumnCount] = {
        "FormViewColumnName",      "FormViewColumnTime",      "FormViewColumnArtist",
        "FormViewColumnAlbum",     "FormViewColumnGenre",     "FormViewColumnRating",
        "FormViewColumnPlayCount", "FormViewColumnLastPlayed"};
    for (int column = 0; column < kColumnCount; ++column) {
        FTitles[static_cast<std::size_t>(column)] = Text(kTitleKeys[column]);
    }
    // Without this signal the header would keep the titles it read before.
    emit headerDataChanged(Qt::Horizontal, 0, kColumnCount - 1);
}

// Columns 0 to 7 follow the header order; any other number gives an empty cell.
QString TTrackListModel::CellText(const TTrack& track, int column) {
    switch (column) {
        case 0:
            return ToQString(track.Name_);
        case 1:
            return ToQString(track.Time_);
        case 2:
            return ToQString(track.Artist);
        case 3:
            return ToQString(track.Album);
        case 4:
            return ToQString(track.Genre);
        case 5:
            return NumberOrEmpty(track.Rating);
        case 6:
            return NumberOrEmpty(track.PlayedCount);
        case 7:
            // A date of 0 means never played and shows empty.
            return track.PlayedDate == 0 ? QString() : ToQString(FormatOleDate(track.PlayedDate));
        default:
            return {};
    }
}

int TTrackListModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(FRows.size());
}

int TTrackListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant TTrackListModel::data(const QModelIndex& index, int role) const {
    // Only display text is served; a row past the end gets an empty QVariant instead of a read
    // outside FRows.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount({})) return {};
    return CellText(*FRows[static_cast<std::size_t>(index.row())], index.column());
}

QVariant TTrackListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= kColumnCount) {
        return {};
    }
    return FTitles[static_cast<std::size_t>(section)];
}

// --- TFormView ---------------------------------------------------------------------------------

TFormView::TFormView(QWidget* owner, std::filesystem::path filePath)
    : QDialog(owner, Qt::Window | Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      tv(new QTreeWidget(this)),
      lv(new QTreeView(this)),
      sp(new QSplitter(Qt::Horizontal, this)),
      FFilePath(std::move(filePath)),
      FTracks(new TTrackListModel(this)) {
    setObjectName(QStringLiteral("FormView"));
    setFont(UiFont(11));
    resize(kClientSize);
    setSizeGripEnabled(true);

    tv->setObjectName(QStringLiteral("tv"));
    tv->setHeaderHidden(true);
    tv->setColumnCount(1);
    tv->setIndentation(kTreeIndent);
    tv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv->setObjectName(QStringLiteral("lv"));
    lv->setModel(FTracks);
    lv->setRootIsDecorated(false);
    lv->setItemsExpandable(false);
    lv->setUniformRowHeights(true);
    lv->setAllColumnsShowFocus(true);
    lv->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv->setSelectionMode(QAbstractItemView::SingleSelection);
    lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv->header()->setStretchLastSection(false);
    // The last section is not stretched, so extra width stays empty rather than widening "last
    // played".
    for (int column = 0; column < TTrackListModel::kColumnCount; ++column) {
        lv->header()->resizeSection(column, TTrackListModel::kColumnWidths[column]);
    }
    sp->setObjectName(QStringLiteral("sp"));
    sp->addWidget(tv);
    sp->addWidget(lv);
    sp->setChildrenCollapsible(false);
    // The tree keeps its width as the window grows and the list takes the rest; at the normal size
    // the list starts 792 - 250 = 542 pixels wide. Neither pane can be dragged shut.
    sp->setStretchFactor(0, 0);
    sp->setStretchFactor(1, 1);
    sp->setSizes({kTreeWidth, kClientSize.width() - kTreeWidth});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sp);

    // Connected before FormCreate, so any change of the current item made there already goes
    // through tvChange.
    connect(tv, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem* current) { tvChange(current); });
    setWindowState(Qt::WindowMaximized);

    // Without an application instance the exception goes on to the caller. Otherwise the dialog
    // stays with whatever the tree holds. dal stays null if the TDal itself could not be made.
    try {
        FormCreate();
    } catch (...) {
        // As an error in any event handler: the crash report, then the viewer with what it has.
        TLyraApplication* application = TLyraApplication::Instance();
        if (application == nullptr) throw;
        application->HandleCurrentError();
    }
}

TFormView::~TFormView() = default;

// Reverses the setData in FillPlaylists. The address is only good while dal lives. A null node
// gives null, which tvChange treats as nothing selected.
const TPlaylist* TFormView::PlaylistOf(const QTreeWidgetItem* node) {
    if (node == nullptr) return nullptr;
    return reinterpret_cast<const TPlaylist*>(node->data(0, kPlaylistRole).value<quintptr>());
}

void TFormView::FormCreate() {
    setWindowTitle(Text("FormViewCaption"));
    FTracks->LoadTitles();
    // Made inside FormCreate, so a failure to open the snapshot lands in the constructor's catch.
    dal = std::make_unique<TDal>(FFilePath);
    dal->LoadPlaylists();
    // Playlists whose parent id is 0 form the top level.
    FillPlaylists(nullptr, 0);
    tv->expandAll();
    // No playlist is chosen until the user picks one, so the list starts empty.
    tv->setCurrentItem(nullptr);
}

void TFormView::FillPlaylists(QTreeWidgetItem* node, std::int32_t playlistId) {
    for (const TPlaylist* playlist : dal->GetPlaylistsByParent(playlistId)) {
        // An id already placed is skipped with its whole subtree. Example: if
        // GetPlaylistsByParent(7) returns playlist 5, which is already in the tree above 7, the
        // call returns instead of looping. A playlist listed under two parents appears only under
        // the first one reached.
        if (!FShown.insert(playlist->ID).second) continue;
        auto* child = node != nullptr ? new QTreeWidgetItem(node) : new QTreeWidgetItem(tv);
        child->setText(0, ToQString(playlist->Name_));
        // Stored as quintptr so QVariant can carry the address.
        child->setData(0, kPlaylistRole, QVariant::fromValue(reinterpret_cast<quintptr>(playlist)));
        FillPlaylists(child, playlist->ID);
    }
}

void TFormView::FillTracks(std::int32_t playlistId) {
    // Read afresh from the snapshot at each selection; nothing is cached between selections.
    std::vector<TTrack> tracks = dal->ReadTracksOfPlaylist(playlistId);
    std::vector<const TTrack*> rows;
    rows.reserve(tracks.size());
    for (const TTrack& track : tracks) rows.push_back(&track);
    // The rows go before the records they refer to; the new records keep their places.
    FTracks->SetTracks({});
    FShownTracks = std::move(tracks);
    FTracks->SetTracks(std::move(rows));
}

void TFormView::tvChange(QTreeWidgetItem* node) {
    const TPlaylist* playlist = PlaylistOf(node);
    // No node, or no TDal after a failed open: the list is emptied, rows first, then the records
    // they pointed at.
    if (playlist == nullptr || !dal) {
        FTracks->SetTracks({});
        FShownTracks.clear();
        return;
    }
    FillTracks(playlist->ID);
}

}  // namespace lyra::ui
