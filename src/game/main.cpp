// Start sequence of the game: the application, the dark style, the one window, the message loop.
#include "components/MySQLUniProvider.h"
#include "game/Identity.h"
#include "game/uPrincipal.h"
#include "platform/CodePage.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/Fonts.h"
#include "platform/qt/StyleManager.h"

#include <QApplication>
#include <cstdio>
#include <memory>
#include <string_view>

int main(int argc, char** argv) {
    // The one argument the program takes is --version (the version its audit rows record). Qt
    // sees only the program name, so nothing typed after it can change the game's behaviour.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        std::printf("rivalon %s\n", rivalon::Utf16ToUtf8(rivalon::FuncVersaoExe()).c_str());
        return 0;
    }
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    QApplication::setApplicationName(QStringLiteral("Rivalon"));
    QApplication::setQuitOnLastWindowClosed(true);
    QApplication::setFont(rivalon::TahomaFontPx96(11));

    rivalon::RegisterMySQLUniProvider();
    rivalon::InitGameResources();
    // A style that cannot be applied has shown its error; the standard look stays.
    rivalon::TStyleManager::LoadAndApply(QStringLiteral("WINDOWSDARK"),
                                         QStringLiteral("Windows10 Dark"));

    std::unique_ptr<rivalon::TfrmPrincipal> window;
    try {
        window = std::make_unique<rivalon::TfrmPrincipal>();
    } catch (const std::exception& e) {
        rivalon::ShowException(e); // the window could not be created: nothing to run
        return 1;
    }
    window->show();
    return app.exec();
}
