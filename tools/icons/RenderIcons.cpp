// lyrasafe-icons OUTDIR NAME SIZE...: renders the application icon (our SVG artwork, as the window
// program renders it) into OUTDIR/SIZExSIZE/apps/NAME.png for each size, the layout of the
// freedesktop.org icon theme folders. The build runs it for the icons it installs.
#include <cstdio>
#include <cstdlib>

#include <QDir>
#include <QGuiApplication>
#include <QPixmap>

#include "ui/Look.h"

int main(int argc, char** argv) {
    // Rendering needs no display.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QGuiApplication application(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: lyrasafe-icons OUTDIR NAME SIZE...\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size <= 0) {
            std::fprintf(stderr, "lyrasafe-icons: not a size: %s\n", argv[i]);
            return 2;
        }
        const QString folder = QStringLiteral("%1x%1/apps").arg(size);
        const QPixmap picture =
            lyra::ui::Picture(QStringLiteral("appicon"), QSize(size, size), 1.0);
        if (picture.isNull() || !out.mkpath(folder) ||
            !picture.save(
                out.filePath(folder + QLatin1Char('/') + name + QStringLiteral(".png")))) {
            std::fprintf(stderr, "lyrasafe-icons: cannot write the %d pixel icon\n", size);
            return 1;
        }
    }
    return 0;
}
