"""A loopback FTP server for the tests.

Serves one user whose home folder is given, with every permission, on a free
port of 127.0.0.1. Prints the port on the first line of stdout once the server
listens, then serves until stdin is closed (so the server never outlives the
test that started it) or the process is terminated.

Faults a real server shows now and then, on request:
  --drop-after-login   closes the control connection right after answering the
                       client's first command after the login (PWD), so the
                       session is gone before anything is uploaded
  --truncate-stored N  cuts the last N bytes off every file once it is stored,
                       as a full disk or a broken transfer on the server would
  --no-size            does not know the SIZE command
  --disk-full          answers every STOR with "452 Insufficient storage space",
                       as a server whose disk is full does
  --drop-during-upload N
                       hangs up both connections once N bytes of an upload
                       came in, as a line that breaks mid-transfer does
  --busy N             answers the first N connections with "421 Too many
                       connections" and closes them, as a busy server does
  --port N             listens on port N instead of a free one
And, to show what a client sent:
  --log-commands       writes every command received to the log ("<- USER x")
"""

import argparse
import logging
import os
import socket
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def exit_when_stdin_closes():
    sys.stdin.read()
    os._exit(0)


def dropping_filesystem(limit):
    """A filesystem whose files, once `limit` bytes of an upload are written,
    hang up the session's control and data connections at once."""

    class DroppingFile:
        def __init__(self, file, session):
            self.file, self.session, self.written = file, session, 0

        def write(self, chunk):
            self.written += len(chunk)
            if self.written >= limit:
                self.session.log("dropping both connections during the upload")
                for channel in (self.session.data_channel, self.session):
                    try:
                        channel.socket.shutdown(socket.SHUT_RDWR)
                    except (AttributeError, OSError):
                        pass
            return self.file.write(chunk)

        def __getattr__(self, name):
            return getattr(self.file, name)

    class DroppingFS(AbstractedFS):
        def open(self, filename, mode):
            opened = super().open(filename, mode)
            return DroppingFile(opened, self.cmd_channel) if "w" in mode else opened

    return DroppingFS


def faulty_handler(args):
    busy_left = [args.busy]

    class Handler(FTPHandler):
        def handle(self):
            if busy_left[0] <= 0:
                return super().handle()
            busy_left[0] -= 1
            self.log("busy: connection refused with 421")
            self.handle_max_cons()

        def ftp_PWD(self, line):
            if not args.drop_after_login:
                return super().ftp_PWD(line)
            # The hang-up follows the answer at once. Whether the client
            # still reads it as part of the answer, sees it as soon as the
            # answer is in, or only on its next command is a matter of
            # microseconds, as with a real server that drops the session.
            self.log("dropping the connection after login")
            self.socket.sendall(b'257 "/" is the current directory.\r\n')
            self.socket.shutdown(socket.SHUT_RDWR)
            self.close()

        def ftp_STOR(self, file, mode="w"):
            if not args.disk_full:
                return super().ftp_STOR(file, mode)
            self.log("disk full: STOR refused with 452")
            if self.data_channel is not None:
                self.data_channel.close()
                self.data_channel = None
            self.respond("452 Insufficient storage space on the server.")

        def on_file_received(self, file):
            if args.truncate_stored > 0:
                size = os.path.getsize(file)
                os.truncate(file, max(0, size - args.truncate_stored))
                self.log("truncated %s" % file)

    if args.drop_during_upload > 0:
        Handler.abstracted_fs = dropping_filesystem(args.drop_during_upload)

    if args.no_size:
        Handler.proto_cmds = {
            name: value for name, value in FTPHandler.proto_cmds.items() if name != "SIZE"}
    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--home", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--drop-after-login", action="store_true")
    parser.add_argument("--truncate-stored", type=int, default=0)
    parser.add_argument("--no-size", action="store_true")
    parser.add_argument("--busy", type=int, default=0)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--log-commands", action="store_true")
    parser.add_argument("--disk-full", action="store_true")
    parser.add_argument("--drop-during-upload", type=int, default=0)
    args = parser.parse_args()

    logging.basicConfig(level=logging.DEBUG if args.log_commands else logging.INFO,
                        stream=sys.stderr)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, args.home, perm="elradfmw")
    handler = faulty_handler(args)
    handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", args.port), handler)

    print(server.address[1], flush=True)
    threading.Thread(target=exit_when_stdin_closes, daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
