// Standard output as systemd gives it to a unit whose output goes to the
// journal: a stream socket to journald, which systemd names in
// $JOURNAL_STREAM ("DEVICE:INODE" of that socket).
//
// journald keeps these streams in the service manager's descriptor store, so
// they outlive its restarts; a stop of journald ends them. The service's
// writes then fail with EPIPE (systemd ignores SIGPIPE for services) while it
// serves on, and without a new stream every later record would be lost.
// ReopenJournalStream makes a new stream as systemd made the first one and
// puts it in the old one's place: journald starts again on the connection
// (its socket is the service manager's), and the records reach it. With
// journald's socket gone too it fails, and the descriptor stays as it was.
//
// IsJournalStream reads the environment: call it before threads start. Both
// are otherwise stateless; the caller serialises writers to the descriptor
// (the logger does, under its lock).
#ifndef ZARNU_OS_JOURNAL_STREAM_H_
#define ZARNU_OS_JOURNAL_STREAM_H_

#include <string>
#include <string_view>

#include "internal/base/error.h"

namespace os {

// journald's socket for standard output streams.
inline constexpr char kJournalStdoutSocket[] = "/run/systemd/journal/stdout";

// Whether fd is the socket that $JOURNAL_STREAM names.
bool IsJournalStream(int fd);

// Connects a new stream to socket_path, sends the header systemd sends for a
// unit's output (identifier, facility daemon, level info, no forwarding) and
// moves the stream onto fd. A full listen queue is not waited for: the
// connect gives up within a clock tick.
base::Error ReopenJournalStream(int fd, const std::string& socket_path,
                                std::string_view identifier);

}  // namespace os

#endif  // ZARNU_OS_JOURNAL_STREAM_H_
