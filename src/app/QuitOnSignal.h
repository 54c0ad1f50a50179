#pragma once

class QObject;

/// Turns SIGTERM and SIGINT (`systemctl --user stop`, a logout, Ctrl+C) into an orderly quit of
/// the event loop, so the activity log is finished before the process ends. The handler only
/// writes a byte to a socket the main thread watches. Call once, on the main thread, after the
/// application object exists.
namespace QuitOnSignal {

void install(QObject* parent);

} // namespace QuitOnSignal
