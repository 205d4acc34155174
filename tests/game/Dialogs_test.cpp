/*
 * These tests check TQtDialogs::MessageDlg by showing a real QMessageBox and answering it from
 * inside its own modal loop. ShowAndAnswer queues a polling timer before making the blocking call.
 * Once the box is the active modal widget, the poll copies its title, text, icon and button
 * captions into a TSeen, then runs an action such as Click or close, which ends the loop and lets
 * MessageDlg return its result. The tests compare the icon and button count for each kind, check
 * that the text appears as given, and map clicks and closes to modal results.
 */
#include "platform/qt/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace rivalon {
namespace {

// Records what the box showed. found stays false if the poll never saw a box.
struct TSeen {
    bool found = false;
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList buttons;
};

// Shows one real box and, from inside its modal loop, reads it and lets act answer it.
TModalResult ShowAndAnswer(TMsgDlgType kind, const std::u16string& text, TSeen& seen,
                           const std::function<void(QMessageBox&)>& act) {
    // Polls until the box is up, so a slow start cannot leave the test waiting on a box nobody
    // answers.
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [&seen, act, poll] {
        // The active modal widget is not a message box until MessageDlg shows one, so the poll
        // retries every 10 ms. The copy of *poll passed to the timer keeps the function alive
        // through its captured shared pointer.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box) {
            QTimer::singleShot(10, *poll);
            return;
        }
        // Reset first, because buttons is appended with <<, and a TSeen reused across calls would
        // otherwise mix in captions from the previous box.
        seen = TSeen{};
        seen.found = true;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons())
            seen.buttons << b->text();
        // act must click a button or close the box; otherwise MessageDlg never returns.
        act(*box);
        *poll = nullptr; // breaks the self-reference
    };
    // A zero-delay timer fires only once an event loop runs, which here is the modal loop inside
    // MessageDlg below.
    QTimer::singleShot(0, *poll);
    TQtDialogs dialogs;
    return dialogs.MessageDlg(kind, text);
}

// Captions are compared with their & mnemonic marker included. When no caption matches, the box is
// closed, so the modal loop still ends.
void Click(QMessageBox& box, const QString& caption) {
    for (QAbstractButton* b : box.buttons()) {
        if (b->text() == caption) {
            b->click();
            return;
        }
    }
    box.close();
}

TEST(QtDialogsTest, EachKindShowsItsIconAndButtons) {
    struct Case {
        TMsgDlgType kind;
        QMessageBox::Icon icon;
        int buttons;
    };
    // Confirmation boxes carry two buttons and every other kind carries one.
    const Case cases[] = {
        {TMsgDlgType::mtError, QMessageBox::Critical, 1},
        {TMsgDlgType::mtInformation, QMessageBox::Information, 1},
        {TMsgDlgType::mtPlain, QMessageBox::NoIcon, 1},
        {TMsgDlgType::mtConfirmation, QMessageBox::Question, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        TSeen seen;
        // The newline and the tag-like text check that the box shows plain text unchanged.
        const std::u16string text =
            u"Seu usuário foi criado com sucesso!\nVocê será direcionado. <b>x</b>";
        ShowAndAnswer(c.kind, text, seen, [](QMessageBox& box) { box.close(); });
        ASSERT_TRUE(seen.found);
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons.size(), c.buttons);
        EXPECT_EQ(seen.text.toStdU16String(), text); // shown as typed, never as markup
    }
}

TEST(QtDialogsTest, ConfirmationIsYesOnlyWhenYesIsClicked) {
    TSeen seen;
    EXPECT_EQ(ShowAndAnswer(TMsgDlgType::mtConfirmation, u"Confirma?", seen,
                            [](QMessageBox& box) { Click(box, QStringLiteral("&Sim")); }),
              TModalResult::mrYes);
    EXPECT_TRUE(seen.buttons.contains(QStringLiteral("&Sim")));
    EXPECT_TRUE(seen.buttons.contains(QStringLiteral("&Não")));
    EXPECT_EQ(ShowAndAnswer(TMsgDlgType::mtConfirmation, u"Confirma?", seen,
                            [](QMessageBox& box) { Click(box, QStringLiteral("&Não")); }),
              TModalResult::mrNo);
    // Closing a confirmation without choosing counts as No, while closing an error box counts as
    // Ok.
    EXPECT_EQ(ShowAndAnswer(TMsgDlgType::mtConfirmation, u"Confirma?", seen,
                            [](QMessageBox& box) { box.close(); }),
              TModalResult::mrNo); // closing the box
    EXPECT_EQ(
        ShowAndAnswer(TMsgDlgType::mtError, u"Erro", seen, [](QMessageBox& box) { box.close(); }),
        TModalResult::mrOk);
}

} // namespace
} // namespace rivalon
