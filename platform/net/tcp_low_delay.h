#pragma once

#include <QUrl>

// Turns Nagle's algorithm off on this process's TCP connections to the server
// of url (its port, and its address when url names one by number).
// QNetworkAccessManager keeps its sockets to itself in its own thread and
// writes a request in several pieces (the headers with the first 16 KB, then
// the rest); with Nagle on, a later piece waits for the server's delayed
// acknowledgement of the first, about 40 ms. Every request is complete when
// written, so nothing is gained by holding data back.
//
// The manager's thread opens and closes those sockets meanwhile, so a
// descriptor number is never used here: each socket is first taken over as a
// descriptor of our own (pidfd_getfd, atomic in the kernel), checked, changed
// and let go. A number closed meanwhile is skipped; one reused meanwhile is
// judged by what it is now. A no-op where the kernel does not allow this.
void setLowDelayOnConnectionsTo(const QUrl &url);
