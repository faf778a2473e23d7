#pragma once

namespace kavro::qt {

// Qt's accessibility bridge connects to the session bus while the application starts, and libdbus
// may try to launch a bus or wait for ever on an address that accepts but never answers. Where no
// bus answers (the address is unset and the runtime folder has no bus socket, or it names only
// unix sockets where no bus answers within a second) the process is given the "disabled:" address
// before Qt starts: no session bus at all, and no wait. A bus that answers is left alone. Nothing
// to do on Windows.
void avoid_unreachable_session_bus();

}  // namespace kavro::qt
