// Tells the service manager about the program's state (READY=1, STATUS=...), through the
// datagram socket that systemd names in NOTIFY_SOCKET.
#pragma once

#include <string_view>

namespace platform {

/// Sends state ("READY=1", "STATUS=text", lines joined by '\n') to $NOTIFY_SOCKET, a path or
/// an abstract name after '@'; false when there is none or the send failed. Nothing else
/// happens without a service manager.
bool notifyServiceManager(std::string_view state);

}  // namespace platform
