// Tells the service manager about the program's state (READY=1, STATUS=...), through the
// datagram socket that systemd names in NOTIFY_SOCKET, and whether one runs the program.
#pragma once

#include <string_view>

namespace platform {

/// Sends state ("READY=1", "STATUS=text", lines joined by '\n') to $NOTIFY_SOCKET, a path or
/// an abstract name after '@'; false when there is none or the send failed. Nothing else
/// happens without a service manager.
bool notifyServiceManager(std::string_view state);
/// True when systemd runs this process as part of a unit: it gives every process of a unit
/// INVOCATION_ID, and ends what is left of them when the unit's main process has ended.
bool runByServiceManager();

}  // namespace platform
