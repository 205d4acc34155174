/*
 * Checks that the application's style machinery applies an embedded dark style with readable
 * palette contrasts, rejects styles it cannot load while keeping the current look, and parses the
 * comment header of a style resource. It also checks how the recording dialogs adapter answers and
 * logs boxes. Each test installs a TRecordedDialogs through SetDialogs in SetUp and restores the
 * previous adapter in TearDown, so every message box is recorded instead of shown.
 * InitGameResources is called first in every test.
 */
#include "game/uPrincipal.h"
#include "platform/qt/Dialogs.h"
#include "platform/qt/StyleManager.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QLineEdit>
#include <QStyle>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace rivalon {
namespace {

// WCAG relative luminance contrast between two colours (1 .. 21).
double Contrast(const QColor& a, const QColor& b) {
    // Linearises each sRGB channel (redF and the others are in 0..1) and weights the channels, so
    // black gives 0 and white gives 1.
    const auto lum = [](const QColor& c) {
        const auto ch = [](double v) {
            // Below the 0.03928 threshold the curve is linear; above it, 0.5 becomes
            // ((0.5+0.055)/1.055)^2.4, about 0.214.
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * ch(c.redF()) + 0.7152 * ch(c.greenF()) + 0.0722 * ch(c.blueF());
    };
    const double la = lum(a);
    const double lb = lum(b);
    // The 0.05 offset keeps the ratio finite for black: white on black gives 1.05/0.05 = 21, and
    // equal colours give 1. Taking max over min makes the order of the arguments irrelevant.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class StyleTest : public ::testing::Test {
protected:
    void SetUp() override {
        InitGameResources();
        // The raw pointer is taken before the move so the tests can read the recorded boxes. It
        // stays valid only while the adapter is installed, between SetUp and TearDown.
        auto recorder = std::make_unique<TRecordedDialogs>();
        FDialogs = recorder.get();
        FPrevious = SetDialogs(std::move(recorder));
    }
    // Puts back the adapter that was active before SetUp, so later tests do not inherit this
    // recorder.
    void TearDown() override { SetDialogs(std::move(FPrevious)); }

    TRecordedDialogs* FDialogs = nullptr;
    std::unique_ptr<TDialogs> FPrevious;
};

TEST_F(StyleTest, EmbeddedDarkStyleIsAppliedWithReadableTexts) {
    ASSERT_TRUE(QFile::exists(QStringLiteral(":/WINDOWSDARK")));
    ASSERT_TRUE(TStyleManager::LoadAndApply(QStringLiteral("WINDOWSDARK"),
                                            QStringLiteral("Windows10 Dark")));
    EXPECT_TRUE(FDialogs->Shown().empty());
    EXPECT_EQ(TStyleManager::ActiveStyleName(), QStringLiteral("Windows10 Dark"));
    EXPECT_FALSE(qApp->styleSheet().isEmpty());

    const QPalette p = QApplication::palette();
    // Lightness runs from 0 to 255, so under 60 means a dark window background.
    EXPECT_LT(p.color(QPalette::Window).lightness(), 60); // dark
    // 7.0 is the WCAG AAA ratio for body text; the secondary texts below only need 4.0.
    EXPECT_GE(Contrast(p.color(QPalette::WindowText), p.color(QPalette::Window)), 7.0);
    EXPECT_GE(Contrast(p.color(QPalette::Text), p.color(QPalette::Base)), 7.0);
    for (QPalette::ColorRole bg : {QPalette::Base, QPalette::Window, QPalette::Button}) {
        // Tags each failure with the background role's number, since the same checks repeat for
        // three roles.
        SCOPED_TRACE(static_cast<int>(bg));
        EXPECT_GE(Contrast(p.color(QPalette::PlaceholderText), p.color(bg)), 4.0);
        EXPECT_GE(
            Contrast(p.color(QPalette::Disabled, QPalette::Text), p.color(QPalette::Disabled, bg)),
            4.0);
        EXPECT_GE(Contrast(p.color(QPalette::Disabled, QPalette::WindowText),
                           p.color(QPalette::Disabled, bg)),
                  4.0);
        EXPECT_GE(Contrast(p.color(QPalette::Disabled, QPalette::ButtonText),
                           p.color(QPalette::Disabled, bg)),
                  4.0);
    }

    // Password edits mask with a round bullet under the style.
    QLineEdit edit;
    edit.setEchoMode(QLineEdit::Password);
    edit.setText(QStringLiteral("abc"));
    edit.ensurePolished();
    // U+25CF is a filled circle; three typed characters must show as three bullets.
    EXPECT_EQ(edit.displayText(), QString(3, QChar(0x25CF)));
}

TEST_F(StyleTest, StyleThatCannotBeAppliedShowsAnErrorAndKeepsTheLook) {
    ASSERT_TRUE(TStyleManager::LoadAndApply(QStringLiteral("WINDOWSDARK"),
                                            QStringLiteral("Windows10 Dark")));
    const QString sheet = qApp->styleSheet();

    EXPECT_FALSE(TStyleManager::LoadAndApply(QStringLiteral("NO_SUCH_STYLE"),
                                             QStringLiteral("Windows10 Dark")));
    EXPECT_FALSE(TStyleManager::TrySetStyle(QStringLiteral("Carbon Light")));
    EXPECT_FALSE(TStyleManager::TrySetStyle(QStringLiteral("Carbon Light"), false));
    // Only two boxes are expected: one for the missing resource and one for the first TrySetStyle.
    // The call passing false must stay silent.
    ASSERT_EQ(FDialogs->Shown().size(), 2u); // the silent attempt shows nothing
    for (const auto& shown : FDialogs->Shown())
        EXPECT_EQ(shown.Kind, TMsgDlgType::mtError);
    EXPECT_NE(FDialogs->Shown()[0].Text.find(u"NO_SUCH_STYLE"), std::u16string::npos);
    EXPECT_NE(FDialogs->Shown()[1].Text.find(u"Carbon Light"), std::u16string::npos);
    // The failed attempts must leave the sheet and the active name exactly as the successful load
    // set them.
    EXPECT_EQ(qApp->styleSheet(), sheet);
    EXPECT_EQ(TStyleManager::ActiveStyleName(), QStringLiteral("Windows10 Dark"));
}

TEST_F(StyleTest, StyleResourceHeaderIsChecked) {
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"/* @name Plain */ QWidget { color: red; }", true},
        {"/*\n @name Two Words\n @palette Window #101010\n @palette Disabled:Text #808080\n*/",
         true},
        {"QWidget { color: red; }", false},                         // no header
        {"/* @name Open", false},                                   // unterminated header
        {"/* @palette Window #101010 */", false},                   // no name
        {"/* @name X\n @palette Windoe #101010 */", false},         // unknown role
        {"/* @name X\n @palette Window #1g1010 */", false},         // bad colour
        {"/* @name X\n @palette Sometimes:Text #101010 */", false}, // unknown group
        {"/* @name X\n @palette Window */", false},                 // colour missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TStyleManager::TStyle style;
        QString error;
        EXPECT_EQ(TStyleManager::Parse(QString::fromUtf8(c.text), style, &error), c.ok);
        // An error text is filled in exactly when parsing fails.
        EXPECT_EQ(error.isEmpty(), c.ok);
    }
    TStyleManager::TStyle style;
    // A null error pointer is accepted when the caller does not want the message.
    ASSERT_TRUE(TStyleManager::Parse(QString::fromUtf8(cases[1].text), style, nullptr));
    EXPECT_EQ(style.Name, QStringLiteral("Two Words"));
    // A role given without a group is read back from the Active group, while the "Disabled:"
    // prefix sets only the Disabled group.
    EXPECT_EQ(style.Palette.color(QPalette::Active, QPalette::Window), QColor(0x10, 0x10, 0x10));
    EXPECT_EQ(style.Palette.color(QPalette::Disabled, QPalette::Text), QColor(0x80, 0x80, 0x80));
}

TEST_F(StyleTest, RecordedDialogsAnswerFromTheirScript) {
    FDialogs->AnswerNext(TModalResult::mrYes);
    EXPECT_TRUE(Confirm(u"Primeira?"));
    // The script holds one answer. The second Confirm finds it empty and gets mrNo, as if the box
    // had been closed.
    EXPECT_FALSE(Confirm(u"Segunda?")); // the script is used up: as a closed box
    ShowError(u"e");
    ShowInformation(u"i");
    ShowMessage(u"m");
    // The message holds the UTF-8 bytes of "é", which must arrive as the single UTF-16 character
    // in the recorded text.
    ShowException(std::runtime_error("falha \xc3\xa9"));
    ASSERT_EQ(FDialogs->Shown().size(), 6u);
    EXPECT_EQ(FDialogs->Shown()[0].Answer, TModalResult::mrYes);
    EXPECT_EQ(FDialogs->Shown()[1].Answer, TModalResult::mrNo);
    EXPECT_EQ(FDialogs->Shown()[2].Kind, TMsgDlgType::mtError);
    EXPECT_EQ(FDialogs->Shown()[3].Kind, TMsgDlgType::mtInformation);
    EXPECT_EQ(FDialogs->Shown()[4].Kind, TMsgDlgType::mtPlain);
    EXPECT_EQ(FDialogs->Shown()[5].Kind, TMsgDlgType::mtError);
    EXPECT_EQ(FDialogs->Shown()[5].Text, u"falha é");

    int after = 0;
    // RunGuarded must catch even a non-standard exception (an int) and record one error box. The
    // next guarded call still runs.
    RunGuarded([] { throw 42; });
    RunGuarded([&after] { after = 1; });
    EXPECT_EQ(after, 1);
    EXPECT_EQ(FDialogs->Shown().back().Kind, TMsgDlgType::mtError);
    EXPECT_EQ(FDialogs->Shown().size(), 7u);
}

} // namespace
} // namespace rivalon
