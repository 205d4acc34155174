/*
 * Keeps a registry of named styles, each a palette plus a style sheet, loaded from Qt resources.
 * Parse reads the header comment of a sheet for @name and @palette tags. LoadFromResource
 * registers the result under its @name, and TrySetStyle applies a registered style on top of
 * Fusion and records it as active. Registry and Active are function-local statics shared by every
 * call. LoadAndApply chains loading and applying and shows an error box on either failure.
 */
#include "platform/qt/StyleManager.h"

#include "platform/qt/Dialogs.h"
#include "platform/qt/QtText.h"

#include <QApplication>
#include <QColor>
#include <QFile>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleFactory>

namespace rivalon {

namespace {

void Fail(QString* error, const QString& text) {
    // A null pointer means the caller wants no error text.
    if (error) *error = text;
}

} // namespace

std::map<QString, TStyleManager::TStyle>& TStyleManager::Registry() {
    static std::map<QString, TStyle> registry;
    return registry;
}

QString& TStyleManager::Active() {
    static QString active;
    return active;
}

bool TStyleManager::Parse(const QString& text, TStyle& style, QString* error) {
    const qsizetype open = text.indexOf(QStringLiteral("/*"));
    const qsizetype close = open < 0 ? -1 : text.indexOf(QStringLiteral("*/"), open + 2);
    if (open < 0 || close < 0) {
        Fail(error, QStringLiteral("the style header comment is missing"));
        return false;
    }
    const QString header = text.mid(open + 2, close - open - 2);
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    const QMetaEnum groups = QMetaEnum::fromType<QPalette::ColorGroup>();

    TStyle parsed;
    // QPalette built from a single colour derives every role from it, and @palette lines then
    // override single roles.
    parsed.Palette = QPalette(QColor(0x20, 0x20, 0x20));
    // A tag line must start with @ after blanks only. Example: "@palette Disabled:Text #808080"
    // gives tag palette and value "Disabled:Text #808080", which sets Text for the Disabled group
    // alone. Lines that do not match, and unknown tags, are ignored.
    static const QRegularExpression kTag(QStringLiteral("^\\s*@(\\w+)\\s+(.*?)\\s*$"));
    for (const QString& line : header.split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch m = kTag.match(line);
        if (!m.hasMatch()) continue;
        const QString tag = m.captured(1);
        const QString value = m.captured(2);
        if (tag == QLatin1String("name")) {
            parsed.Name = value;
        } else if (tag == QLatin1String("palette")) {
            const QStringList parts = value.split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // The value must be exactly a role (optionally group-qualified) and a colour,
            // separated by spaces.
            if (parts.size() != 2) {
                Fail(error, QStringLiteral("bad palette line: ") + line.trimmed());
                return false;
            }
            QString roleName = parts[0];
            int group = -1; // every group
            if (const qsizetype colon = roleName.indexOf(QLatin1Char(':')); colon >= 0) {
                bool ok = false;
                group = groups.keyToValue(roleName.left(colon).toLatin1().constData(), &ok);
                // Keys that resolve to NColorGroups or beyond are rejected because they are not
                // real groups.
                if (!ok || group >= QPalette::NColorGroups) {
                    Fail(error, QStringLiteral("unknown colour group: ") + roleName.left(colon));
                    return false;
                }
                roleName = roleName.mid(colon + 1);
            }
            bool ok = false;
            const int role = roles.keyToValue(roleName.toLatin1().constData(), &ok);
            const QColor color = QColor::fromString(parts[1]);
            // The same check applies to roles, so a name that resolves to NColorRoles or beyond is
            // rejected as well.
            if (!ok || role >= QPalette::NColorRoles || !color.isValid()) {
                Fail(error, QStringLiteral("bad palette line: ") + line.trimmed());
                return false;
            }
            // Without a group prefix the colour is set for every group.
            if (group < 0)
                parsed.Palette.setColor(static_cast<QPalette::ColorRole>(role), color);
            else
                parsed.Palette.setColor(static_cast<QPalette::ColorGroup>(group),
                                        static_cast<QPalette::ColorRole>(role), color);
        }
    }
    // The name is required because it becomes the registry key.
    if (parsed.Name.isEmpty()) {
        Fail(error, QStringLiteral("the style has no @name"));
        return false;
    }
    // The whole text, header included, becomes the sheet; the header is a comment, so the sheet
    // parser skips it.
    parsed.Sheet = text;
    // style is written only on success, so a failed parse leaves the caller's value unchanged.
    style = std::move(parsed);
    return true;
}

bool TStyleManager::LoadFromResource(const QString& resourceName, QString* error) {
    QFile file(QStringLiteral(":/") + resourceName);
    if (!file.open(QIODevice::ReadOnly)) {
        Fail(error, QStringLiteral("the style resource %1 was not found").arg(resourceName));
        return false;
    }
    TStyle style;
    QString why;
    if (!Parse(QString::fromUtf8(file.readAll()), style, &why)) {
        Fail(error, QStringLiteral("the style resource %1 is invalid: %2").arg(resourceName, why));
        return false;
    }
    const QString name = style.Name;
    // A later style with the same @name replaces the earlier one.
    Registry()[name] = std::move(style);
    return true;
}

bool TStyleManager::TrySetStyle(const QString& styleName, bool showErrorDialog) {
    const auto it = Registry().find(styleName);
    // Fusion is created only for a registered name, so a null base covers both an unknown name and
    // a failure of the factory.
    QStyle* base =
        it == Registry().end() ? nullptr : QStyleFactory::create(QStringLiteral("Fusion"));
    if (!base) {
        if (showErrorDialog)
            ShowError(ToU16String(QStringLiteral("Style '%1' not found").arg(styleName)));
        return false;
    }
    QApplication::setStyle(base); // the application takes ownership
    QApplication::setPalette(it->second.Palette);
    qApp->setStyleSheet(it->second.Sheet);
    // The active name changes only after the style, palette and sheet have all been applied.
    Active() = styleName;
    return true;
}

bool TStyleManager::LoadAndApply(const QString& resourceName, const QString& styleName) {
    QString error;
    if (!LoadFromResource(resourceName, &error)) {
        ShowError(ToU16String(
            QStringLiteral("Style '%1' could not be loaded: %2").arg(styleName, error)));
        return false;
    }
    // The style is registered under its @name, so if that differs from styleName this step fails
    // and shows the not-found box.
    return TrySetStyle(styleName, true);
}

QString TStyleManager::ActiveStyleName() {
    return Active();
}

} // namespace rivalon
