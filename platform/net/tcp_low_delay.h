#pragma once

#include <QtGlobal>

// Turns Nagle's algorithm off on this process's TCP connections to port.
// QNetworkAccessManager keeps its sockets to itself and writes a request in
// several pieces (the headers with the first 16 KB, then the rest); with Nagle
// on, a later piece waits for the server's delayed acknowledgement of the
// first, about 40 ms. Every request is complete when written, so nothing is
// gained by holding data back. A no-op where the process's descriptors cannot
// be listed.
void setLowDelayOnConnectionsTo(quint16 port);
