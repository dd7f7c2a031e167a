// Renders each window of the window program in its typical states into PNG files, for the visual
// review and the documentation (the lists and the viewer show real backups of the demo library):
//   lyrasafe-screenshots render <folder>      offscreen renders of every window and state
//   lyrasafe-screenshots grab <file.png>      the whole screen of the current X display
// The renders run in a temporary home (data, documents and settings folders of their own), so the
// user's own settings and catalog are never touched.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <tuple>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProgressBar>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeView>

#include "jobs/BackupThread.h"
#include "storage/Catalog.h"
#include "storage/Dal.h"
#include "text/OleDate.h"
#include "text/Settings.h"
#include "text/Utility.h"
#include "text/Version.h"
#include "ui/AboutForm.h"
#include "ui/Application.h"
#include "ui/BackupForm.h"
#include "ui/ExceptionForm.h"
#include "ui/MainForm.h"
#include "ui/OptionsForm.h"
#include "ui/Texts.h"
#include "ui/ViewForm.h"

namespace {

using namespace lyra;
using namespace lyra::ui;

// A desktop that answers every question with No and every dialog with Cancel, so that rendering
// never waits for a person.
class TSilentDesktop final : public IDesktop {
public:
    void Message(QWidget*, const QString&) override {}
    void ListMessage(QWidget*, const QString&, const QString&, const QStringList&) override {}
    bool WarningQuestion(QWidget*, const QString&) override { return false; }
    bool InformationQuestion(QWidget*, const QString&) override { return false; }
    std::optional<QString> ChooseFolder(QWidget*, const QString&, const QString&) override {
        return std::nullopt;
    }
    int ExecDialog(QDialog&) override { return QDialog::Rejected; }
    bool CanOpen(const QString&) override { return false; }
    bool OpenUrl(const QUrl&) override { return false; }
    bool StartSystemMove(QWidget*) override { return false; }
};

bool Save(QWidget& widget, const QDir& folder, const QString& name) {
    widget.ensurePolished();
    QApplication::processEvents();
    const QString path = folder.filePath(name + QStringLiteral(".png"));
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// A reporter that only waits for the job's end and keeps the finished record.
class TEndReporter final : public IJobReporter {
public:
    void ShowBegin(const std::string&) override {}
    void ShowStep(const std::string&, int) override {}
    bool CheckStop(const std::string&) override { return false; }
    bool ConfirmRestore(const TRestoreForecast&, const std::string&) override { return true; }
    void Alert(const std::string&) override {}
    void Cancel(const std::string&) override {}
    void ShowNoEnoughSpace(const std::string&, const std::string& message) override {
        FProblem = message;
    }
    void ShowEnd(TJobKind, const TBackup& backup, const std::string&, const TJobSummary&) override {
        FBackup = backup;
        FDone = true;
    }
    void ShowError(const std::string&, const std::string& message) override { FProblem = message; }
    void Finished() noexcept override {}

    [[nodiscard]] bool Done() const noexcept { return FDone; }
    [[nodiscard]] const TBackup& Backup() const noexcept { return FBackup; }
    [[nodiscard]] const std::string& Problem() const noexcept { return FProblem; }

private:
    bool FDone = false;
    TBackup FBackup;
    std::string FProblem;
};

// Backs the demo library up under `name` into the default backup folder and lists the backup in
// the catalog, as the window's Backup command does. Returns the backup's folder, or the empty
// path after saying why it failed.
std::filesystem::path MakeDemoBackup(const char* name, const char* creator, TBackupType type,
                                     int day) {
    TBackup backup;
    backup.Name_ = name;
    backup.Creator = creator;
    backup.BackupType = type;
    backup.BackupTime = EncodeOleDate({2024, 5, day, 9 + day % 10, 5 * day % 60, 0, 0});
    backup.Location =
        (std::filesystem::path(TSettings(TSettings::DefaultFileName()).LoadConfig().BackupFolder) /
         name)
            .string();
    TEndReporter reporter;
    TJobOptions options;
    options.SettleDelay = std::chrono::milliseconds(0);
    {
        TBackupThread job(reporter, backup, options);
        job.Start();
        job.Join();
    }
    if (!reporter.Done()) {
        std::fprintf(stderr, "the demo backup %s failed: %s\n", name, reporter.Problem().c_str());
        return {};
    }
    const TCatalogFile catalog = EnsureCatalog(TUtility::GetDataFolder());
    TBackup made = reporter.Backup();
    TDal(catalog.Path).InsertBackup(made);
    return made.Location;
}

void WriteLanguage(int languageId) {
    const QString path = PathToQString(TSettings::DefaultFileName());
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
    file.write("<?xml version=\"1.0\" encoding=\"iso-8859-1\"?>\n<Configuration>\n  <LanguageId>");
    file.write(QByteArray::number(languageId));
    file.write("</LanguageId>\n</Configuration>\n");
}

int Render(const QDir& folder) {
    QTemporaryDir home;
    if (!home.isValid()) return 1;
    const QString dataHome = home.filePath(QStringLiteral("data"));
    ::setenv("HOME", qPrintable(home.path()), 1);
    ::setenv("XDG_DATA_HOME", qPrintable(dataHome), 1);
    ::setenv("XDG_CONFIG_HOME", qPrintable(home.filePath(QStringLiteral("config"))), 1);
    TSilentDesktop desktop;
    bool ok = true;

    {
        TFormMain form(desktop, {});
        ok &= Save(form, folder, QStringLiteral("main-empty"));
    }
    // A real catalog: backups of the demo library, made as the window makes them.
    QDir().mkpath(dataHome);
    std::filesystem::path withMedia;
    for (const auto& [name, creator, type, day] :
         {std::tuple{"First backup", "Ann", TBackupType::btDbOnly, 2},
          std::tuple{"With the media files", "Ann", TBackupType::btDbAndFile, 9},
          std::tuple{"Party playlists", "Tom", TBackupType::btDbOnly, 14},
          std::tuple{"Classical collection, complete with every movement and encore", "Ann",
                     TBackupType::btDbAndFile, 21},
          std::tuple{"Weekly", "Ann", TBackupType::btDbOnly, 28}}) {
        const std::filesystem::path made = MakeDemoBackup(name, creator, type, day);
        if (made.empty()) return 1;
        if (withMedia.empty() && type == TBackupType::btDbAndFile) withMedia = made;
    }
    {
        TFormMain form(desktop, {});
        ok &= Save(form, folder, QStringLiteral("main-backups"));
        auto* list = form.findChild<QTreeView*>(QStringLiteral("lv"));
        list->selectionModel()->select(list->model()->index(1, 0),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
        ok &= Save(form, folder, QStringLiteral("main-selected"));
        form.ShowBegin(ToQString(TUtility::GetString("InitializeBackup")));
        form.ShowStep(
            ToQString(TUtility::Format(TUtility::GetString("BackupTracks"), {"Gymnopédie No. 1"})),
            37);
        ok &= Save(form, folder, QStringLiteral("main-backup-running"));
    }
    {
        // The viewer at its own size (not maximized, which would take the whole virtual screen),
        // with one playlist chosen.
        TFormView view(nullptr, withMedia / kSnapshotFileName);
        view.setWindowState(Qt::WindowNoState);
        view.resize(TFormView::kClientSize);
        const auto music = view.tv->findItems(QStringLiteral("Music"), Qt::MatchExactly);
        if (!music.isEmpty()) view.tv->setCurrentItem(music.first());
        ok &= Save(view, folder, QStringLiteral("viewer"));
    }
    for (const auto& [language, name] : {std::pair{1036, "main-french"}, {2052, "main-chinese"}}) {
        WriteLanguage(language);
        TFormMain form(desktop, {});
        ok &= Save(form, folder, QString::fromLatin1(name));
    }
    WriteLanguage(1033);
    TUtility::SetLanguageId(1033);
    {
        TFormBackup dialog(nullptr, desktop);
        dialog.rgBackupType->SetItemIndex(0);
        dialog.edName->setText(QStringLiteral("Weekly"));
        dialog.edCreator->setText(QStringLiteral("Ann"));
        ok &= Save(dialog, folder, QStringLiteral("dialog-backup"));
    }
    {
        TFormOptions dialog(nullptr, desktop);
        dialog.rgLanguage->SetItemIndex(0);
        dialog.rgDefBackupType->SetItemIndex(1);
        dialog.edBackupFolder->setText(QStringLiteral("/home/ann/Documents/Quorvel Lyrasafe"));
        ok &= Save(dialog, folder, QStringLiteral("dialog-options"));
    }
    {
        TFormAbout dialog(nullptr, desktop, QStringLiteral(LYRA_SUPPORT_EMAIL));
        ok &= Save(dialog, folder, QStringLiteral("dialog-about"));
    }
    {
        TCaughtError error{"lyra::EIoError",
                           "Cannot open the catalog: /home/ann/.local/share/lyrasafe/"
                           "Lyrasafe.mdb (Permission denied)",
                           {"0x55d0c1a2b3c4 lyrasafe+0x4b3c4 lyra::TDal::TDal(std::filesystem::"
                            "path const&) at src/storage/Dal.cpp:58",
                            "0x55d0c1a2a010 lyrasafe+0x4a010 lyra::ui::TFormMain::FormCreate("
                            "QStringList const&) at src/ui/MainForm.cpp:151"}};
        // Facts of an example machine, so the picture does not depend on the one it is made on.
        TSystemInfo system;
        system.OsName = "Debian GNU/Linux 12 (bookworm)";
        system.ProductType = "Linux 6.1.0-18-amd64";
        system.CpuName = "Intel(R) Core(TM) i5-8250U CPU @ 1.60GHz";
        system.TotalPhysical = 8241090560;
        system.FreePhysical = 5127618560;
        system.TotalPageFile = 1023406080;
        system.FreePageFile = 1023406080;
        system.TotalVirtual = 140737488355328;
        system.FreeVirtual = 140733210050560;
        TFormException dialog(nullptr, desktop, QStringLiteral(LYRA_SUPPORT_EMAIL), error, system);
        ok &= Save(dialog, folder, QStringLiteral("dialog-crash-report"));
    }
    return ok ? 0 : 1;
}

int GrabScreen(const QString& file) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr || !screen->grabWindow(0).save(file)) {
        std::fprintf(stderr, "cannot grab the screen into %s\n", qPrintable(file));
        return 1;
    }
    std::printf("%s\n", qPrintable(file));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::string(argv[1]) != "render" && std::string(argv[1]) != "grab")) {
        std::fprintf(stderr,
                     "usage: lyrasafe-screenshots render <folder>\n"
                     "       lyrasafe-screenshots grab <file.png>\n");
        return 2;
    }
    const bool render = std::string(argv[1]) == "render";
    if (render) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TLyraApplication application(argc, argv);
    const QString target = QString::fromLocal8Bit(argv[2]);
    if (!render) return GrabScreen(target);
    QDir().mkpath(target);
    return Render(QDir(target));
}
