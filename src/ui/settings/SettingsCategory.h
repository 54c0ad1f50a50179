#pragma once

#include <QList>
#include <QString>

#include <optional>

/// The categories of the settings window; the raw value is the title.
enum class SettingsCategory { status, connection, browse, shares, sync, behavior, setup, logs, about };

struct SettingsGroup
{
    QString title; ///< empty: the group has no title
    QList<SettingsCategory> items;
};

namespace SettingsCategories {

QList<SettingsCategory> allCases();
QString title(SettingsCategory category);
QString symbolName(SettingsCategory category);
/// The category whose title is exactly `title`.
std::optional<SettingsCategory> fromTitle(const QString& title);
/// The sidebar groups in order; "Shares" comes before "Browse".
QList<SettingsGroup> groups();

} // namespace SettingsCategories
