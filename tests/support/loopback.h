#pragma once

// A port on 127.0.0.1 that nothing listens on: bound once to learn a free
// number, then closed, so a connection to it is refused at once.
int refusedLoopbackPort();

// A socket listening on a free port of 127.0.0.1 (the caller closes it); the
// port number goes to port.
int listenOnLoopback(int& port);

// The first of count consecutive ports free on both 127.0.0.1 and
// 127.0.0.2 (for a server's passive ports and a relay in front of them).
int freePortRun(int count);
