#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

/// `dovrelctl list`: every saved server and configured mount, as aligned text or as JSON.
namespace ListCommand {

using Row = QStringList;
/// Left-aligned columns, two spaces apart, header first.
QString table(const Row& header, const QList<Row>& rows);

QString text();
QByteArray json();

} // namespace ListCommand
