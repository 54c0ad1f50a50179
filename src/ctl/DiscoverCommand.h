#pragma once

#include <QStringList>

/// `dovrelctl discover [--wait SECONDS]`: the servers announced on the local network now, as
/// Avahi finds them within the wait. Returns the exit status.
int discoverCommand(const QStringList& arguments, bool asJson);

/// The usage lines of the discover command.
extern const char* const kDiscoverUsage;
