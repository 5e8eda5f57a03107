#!/usr/bin/env python3
# An update server for the start-up benchmarks that takes connections and never answers, so that
# the launcher's window stays in its checking state. Prints its port, then waits until killed.
import socket
import time

server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(64)
print(server.getsockname()[1], flush=True)
time.sleep(100000)
