/*
 * Sends every modal box through one replaceable process-wide adapter. Current holds that adapter,
 * Dialogs hands it out, and SetDialogs swaps it. TQtDialogs builds a QMessageBox for each call,
 * while TRecordedDialogs keeps each call in FShown and answers confirmations from a queue.
 * ShowError, ShowInformation, ShowMessage and Confirm are thin calls through the adapter, and the
 * exception helpers catch everything so that a failing box cannot throw further.
 */
#include "platform/qt/Dialogs.h"

#include "platform/CodePage.h"
#include "platform/Exception.h"
#include "platform/qt/QtText.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

namespace rivalon {

namespace {

std::unique_ptr<TDialogs>& Current() {
    // A function-local static is built on the first call and destroyed at exit; SetDialogs also
    // goes through here, so it too creates the Qt adapter before replacing it.
    static std::unique_ptr<TDialogs> current = std::make_unique<TQtDialogs>();
    return current;
}

} // namespace

TDialogs::~TDialogs() = default;

TModalResult TQtDialogs::MessageDlg(TMsgDlgType kind, const std::u16string& text) {
    // The box is parented to the active window so it stays modal over it; the parent may be null
    // when no window is active.
    QMessageBox box(QApplication::activeWindow());
    box.setText(ToQString(text));
    box.setTextFormat(Qt::PlainText); // a player's name must never be read as markup
    // Only plain boxes keep the application's name as their title; the three other kinds replace
    // it below.
    QString title = QApplication::applicationName();
    switch (kind) {
    case TMsgDlgType::mtError:
        box.setIcon(QMessageBox::Critical);
        title = QStringLiteral("Erro");
        break;
    case TMsgDlgType::mtInformation:
        box.setIcon(QMessageBox::Information);
        title = QStringLiteral("Informação");
        break;
    case TMsgDlgType::mtConfirmation:
        box.setIcon(QMessageBox::Question);
        title = QStringLiteral("Confirmação");
        break;
    case TMsgDlgType::mtPlain:
        box.setIcon(QMessageBox::NoIcon);
        break;
    }
    box.setWindowTitle(title);
    if (kind == TMsgDlgType::mtConfirmation) {
        QPushButton* yes = box.addButton(QStringLiteral("&Sim"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("&Não"), QMessageBox::NoRole);
        box.setDefaultButton(yes);
        box.setEscapeButton(no); // closing the box is a No
        box.exec();
        // Escape is bound to No, so any way of closing the box other than Yes is answered as No.
        return box.clickedButton() == yes ? TModalResult::mrYes : TModalResult::mrNo;
    }
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    // Escape is bound to OK too, so closing the box gives the same result as pressing OK.
    box.setEscapeButton(ok);
    box.exec();
    return TModalResult::mrOk;
}

TModalResult TRecordedDialogs::MessageDlg(TMsgDlgType kind, const std::u16string& text) {
    TModalResult answer = TModalResult::mrOk;
    if (kind == TMsgDlgType::mtConfirmation) {
        // Only confirmations take an answer from the script, and they default to No once it is
        // empty; other kinds always give mrOk and use up no answer.
        answer = TModalResult::mrNo;
        if (!FAnswers.empty()) {
            answer = FAnswers.front();
            FAnswers.pop_front();
        }
    }
    FShown.push_back({kind, text, answer});
    return answer;
}

TDialogs& Dialogs() {
    return *Current();
}

std::unique_ptr<TDialogs> SetDialogs(std::unique_ptr<TDialogs> dialogs) {
    // Passing null puts the real Qt boxes back.
    if (!dialogs) dialogs = std::make_unique<TQtDialogs>();
    // After the swap, dialogs holds the previous adapter, which is returned so the caller can put
    // it back.
    Current().swap(dialogs);
    return dialogs;
}

void ShowError(const std::u16string& text) {
    Dialogs().MessageDlg(TMsgDlgType::mtError, text);
}

void ShowInformation(const std::u16string& text) {
    Dialogs().MessageDlg(TMsgDlgType::mtInformation, text);
}

void ShowMessage(const std::u16string& text) {
    Dialogs().MessageDlg(TMsgDlgType::mtPlain, text);
}

bool Confirm(const std::u16string& text) {
    return Dialogs().MessageDlg(TMsgDlgType::mtConfirmation, text) == TModalResult::mrYes;
}

void ShowException(const std::exception& e) noexcept {
    try {
        // The game's own Exception carries a UTF-16 message; any other exception's what() text is
        // decoded as UTF-8.
        if (const auto* own = dynamic_cast<const Exception*>(&e))
            ShowError(own->Message());
        else
            ShowError(Utf8ToUtf16(e.what()));
    } catch (...) {
        // Nothing is left to report a failing error box with; the window must stay usable.
    }
}

void ShowUnknownException() noexcept {
    try {
        ShowError(u"Ocorreu um erro desconhecido.");
    } catch (...) {
    }
}

} // namespace rivalon
