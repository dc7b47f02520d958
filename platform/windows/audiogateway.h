#pragma once

#include <QString>

#include <windows.h>

namespace platform::windows {

// Windows' own hands-free audio gateway, the service BTAGService: while it
// runs (or is on its way up or down) it holds every headset's hands-free
// channel, and a connection of ours would only be refused.
class AudioGateway
{
public:
    static const QString kService; // "BTAGService"

    // Whether a service in this state (SERVICE_*; 0 for none) holds the channel.
    static bool holdsChannel(DWORD state) { return state != 0 && state != SERVICE_STOPPED; }

    // The row's words while it does: what holds the channel, how to free it.
    static QString adviceText();
};

} // namespace platform::windows
