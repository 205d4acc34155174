// Start of the game window with its connect, to the first page shown: the stored components are
// loaded (the connection opens its session), the creation handler runs (machine identity, the
// login page), the window is shown and its first frame is drawn. Offscreen platform; the median
// of several starts, each with a new window and a new session.
//
//   window_start_bench --port N [--host H] [--starts N]
#include "game/uPrincipal.h"
#include "platform/CodePage.h"
#include "platform/qt/StyleManager.h"

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace rivalon;

int main(int argc, char** argv) {
    std::string host = "127.0.0.1";
    int port = 3306;
    int starts = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--host")
            host = argv[i + 1];
        else if (a == "--port")
            port = std::atoi(argv[i + 1]);
        else if (a == "--starts")
            starts = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    InitGameResources();
    TStyleManager::LoadAndApply(QStringLiteral("WINDOWSDARK"), QStringLiteral("Windows10 Dark"));

    TAjusteConexao ajuste;
    ajuste.Server = Utf8ToUtf16(host);
    ajuste.Port = port;
    std::vector<double> ms;
    for (int i = 0; i < starts; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        {
            TfrmPrincipal w(ajuste);
            w.show();
            // The first page is shown once the window has drawn a frame of it.
            QImage frame = w.grab().toImage();
            QCoreApplication::processEvents();
            if (frame.isNull()) {
                std::fprintf(stderr, "no frame drawn\n");
                return 1;
            }
            ms.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
        QCoreApplication::processEvents();
    }
    std::sort(ms.begin(), ms.end());
    std::printf("window start with its connect to the first page shown: median %.1f ms, min %.1f "
                "ms, max %.1f ms (%d starts)\n",
                ms[ms.size() / 2], ms.front(), ms.back(), starts);
    return 0;
}
