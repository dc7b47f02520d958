/*
 * Holds the name of the Windows service that keeps the hands-free channel, and the fixed advice
 * text shown while that service holds it.
 */
#include "audiogateway.h"

namespace platform::windows {

const QString AudioGateway::kService = QStringLiteral("BTAGService");

QString AudioGateway::adviceText()
{
    return QStringLiteral(
        "Windows' own hands-free audio service (BTAGService) holds the headset's hands-free channel, so Kestrolune "
        "cannot read the level over it. To free the channel, start Kestrolune again and accept Windows' prompt, or "
        "stop the service by hand as the warning box says (Run: services.msc). Kestrolune links the headset as "
        "soon as the service has stopped.");
}

} // namespace platform::windows
