#pragma once
// Ports on 127.0.0.1 for servers that the tests start as child processes.
#include <sys/types.h>

#include <cstdint>

namespace oak::test {

// A port that nothing listens on at the moment; 0 when none could be found. Another process may
// take it before the child binds it, so a child's start checks ListensOn, not just a connect.
uint16_t FreeLoopbackPort();

// True when process `pid` itself holds a socket listening on 127.0.0.1:`port`. A connect alone
// would also succeed when another test's server took the port first and the child failed to bind.
bool ListensOn(pid_t pid, uint16_t port);

}  // namespace oak::test
