#pragma once

#include "platform/SystemEvents.h"

/// Network changes from a netlink route socket (links, addresses and routes of IPv4 and IPv6);
/// wake from systemd-logind's PrepareForSleep(false) on the system bus; a metered connection
/// from NetworkManager's `Metered` property on the system bus (yes or guess-yes).
class LinuxSystemEvents : public SystemEvents
{
public:
    bool watchNetwork(QObject* context, std::function<void()> onChange) override;
    bool watchWake(QObject* context, std::function<void()> onWake) override;
    bool watchMetered(QObject* context, std::function<void(bool metered)> onChange) override;
};
