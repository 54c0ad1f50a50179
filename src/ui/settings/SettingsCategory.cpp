#include "SettingsCategory.h"

namespace SettingsCategories {

QList<SettingsCategory> allCases()
{
    return {SettingsCategory::status, SettingsCategory::connection, SettingsCategory::browse,
            SettingsCategory::shares, SettingsCategory::sync,       SettingsCategory::behavior,
            SettingsCategory::setup,  SettingsCategory::logs,       SettingsCategory::about};
}

QString title(SettingsCategory category)
{
    switch (category) {
    case SettingsCategory::status:
        return QStringLiteral("Status");
    case SettingsCategory::connection:
        return QStringLiteral("Servers");
    case SettingsCategory::browse:
        return QStringLiteral("Browse");
    case SettingsCategory::shares:
        return QStringLiteral("Shares");
    case SettingsCategory::sync:
        return QStringLiteral("Offline Sync");
    case SettingsCategory::behavior:
        return QStringLiteral("Behavior");
    case SettingsCategory::setup:
        return QStringLiteral("Setup Guide");
    case SettingsCategory::logs:
        return QStringLiteral("Logs");
    case SettingsCategory::about:
        return QStringLiteral("About");
    }
    return {};
}

QString symbolName(SettingsCategory category)
{
    switch (category) {
    case SettingsCategory::status:
        return QStringLiteral("dot.radiowaves.left.and.right");
    case SettingsCategory::connection:
        return QStringLiteral("server.rack");
    case SettingsCategory::browse:
        return QStringLiteral("folder.badge.gearshape");
    case SettingsCategory::shares:
        return QStringLiteral("externaldrive.connected.to.line.below");
    case SettingsCategory::sync:
        return QStringLiteral("arrow.triangle.2.circlepath");
    case SettingsCategory::behavior:
        return QStringLiteral("gearshape.fill");
    case SettingsCategory::setup:
        return QStringLiteral("book.closed.fill");
    case SettingsCategory::logs:
        return QStringLiteral("text.alignleft");
    case SettingsCategory::about:
        return QStringLiteral("link");
    }
    return {};
}

std::optional<SettingsCategory> fromTitle(const QString& text)
{
    for (const SettingsCategory category : allCases()) {
        if (title(category) == text) {
            return category;
        }
    }
    return std::nullopt;
}

QList<SettingsGroup> groups()
{
    const QList<SettingsGroup> all{
        {QString(), {SettingsCategory::status}},
        {QStringLiteral("Connections"),
         {SettingsCategory::connection, SettingsCategory::shares, SettingsCategory::browse}},
        {QStringLiteral("Sync"), {SettingsCategory::sync}},
        {QStringLiteral("General"), {SettingsCategory::behavior}},
        {QStringLiteral("Help"), {SettingsCategory::setup, SettingsCategory::logs, SettingsCategory::about}},
    };
    QList<SettingsGroup> kept;
    for (const SettingsGroup& group : all) {
        if (!group.items.isEmpty()) {
            kept.append(group);
        }
    }
    return kept;
}

} // namespace SettingsCategories
