#pragma once

#include <QString>

#include <optional>

/// Talks to the running Dovrel over its control interface on the session bus.
namespace ControlClient {

struct Reply
{
    bool ok = false;
    QString value; ///< the method's answer, or the error to show
};

/// Whether a Dovrel instance is running in this session.
bool isRunning();
/// Calls a method of the control interface with no or one text argument.
Reply call(const QString& method, const std::optional<QString>& argument = std::nullopt);

} // namespace ControlClient
