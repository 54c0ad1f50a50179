#pragma once

#include <QByteArray>
#include <QString>

/// `dovrelctl list`: every saved server and configured mount, as aligned text or as JSON.
namespace ListCommand {

QString text();
QByteArray json();

} // namespace ListCommand
