// Cuts the game's icon out of the login banner: the square under the crossed swords, with the
// middle of the name, scaled to each size asked for.
//
//   rivalon_icon BANNER.png OUTDIR SIZE...
//
// writes OUTDIR/<SIZE>x<SIZE>/apps/rivalon.png for each SIZE, the layout of an icon theme.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#ifndef RIVALON_VERSION
#define RIVALON_VERSION "0"
#endif

int main(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("rivalon_icon %s\n", RIVALON_VERSION);
        return 0;
    }
    if (argc < 4) {
        std::fprintf(stderr, "usage: rivalon_icon BANNER.png OUTDIR SIZE...\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QGuiApplication app(qtArgc, qtArgv);

    const QImage banner(QString::fromLocal8Bit(argv[1]));
    if (banner.isNull()) {
        std::fprintf(stderr, "rivalon_icon: cannot read %s\n", argv[1]);
        return 1;
    }
    // The swords cross above the middle of the part the window shows (641 pixels wide): the
    // square below the crossing holds the blades, the "VAL" of the name and the ribbon.
    const int side = std::min(banner.height(), 160);
    const int left = std::max(0, std::min(banner.width() - side, 320 - side / 2));
    const QImage square = banner.copy(left, 4, side, side);
    for (int i = 3; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        if (size < 8 || size > 1024) {
            std::fprintf(stderr, "rivalon_icon: bad size %s\n", argv[i]);
            return 2;
        }
        const QString dir =
            QDir(QString::fromLocal8Bit(argv[2])).filePath(QStringLiteral("%1x%1/apps").arg(size));
        if (!QDir().mkpath(dir)) {
            std::fprintf(stderr, "rivalon_icon: cannot create %s\n", dir.toLocal8Bit().constData());
            return 1;
        }
        const QImage icon =
            square.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .convertToFormat(QImage::Format_ARGB32);
        const QString file = QDir(dir).filePath(QStringLiteral("rivalon.png"));
        if (!icon.save(file, "PNG")) {
            std::fprintf(stderr, "rivalon_icon: cannot write %s\n", file.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
