#pragma once

// A port on 127.0.0.1 that nothing listens on: bound once to learn a free
// number, then closed, so a connection to it is refused at once.
int refusedLoopbackPort();

// A socket listening on a free port of 127.0.0.1 (the caller closes it); the
// port number goes to port.
int listenOnLoopback(int& port);
