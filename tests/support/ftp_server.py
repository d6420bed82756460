#!/usr/bin/python3
"""A local FTP server for the tests, on 127.0.0.1 and a free port (printed on the first line).

Every account has the password "secret" and the root folder given with --root:
  velbrook  full rights
  reader    may list and read, not write (uploads are refused)
  breaker   the connection is closed after --break-after bytes of an upload
  sleeper   STOR is never answered
  full      every upload fails as on a full disk
The server ends when its standard input closes, so it never outlives the test that started it.
"""
import argparse
import errno
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--break-after", type=int, default=4096)
    args = parser.parse_args()

    authorizer = DummyAuthorizer()
    authorizer.add_user("velbrook", "secret", args.root, perm="elradfmwMT")
    authorizer.add_user("reader", "secret", args.root, perm="elr")
    authorizer.add_user("breaker", "secret", args.root, perm="elradfmwMT")
    authorizer.add_user("sleeper", "secret", args.root, perm="elradfmwMT")
    authorizer.add_user("full", "secret", args.root, perm="elradfmwMT")

    class FullDisk:
        """A file whose writes fail as they do when the disk is full."""

        def __init__(self, file):
            self._file = file

        def write(self, chunk):
            raise OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))

        def __getattr__(self, name):
            return getattr(self._file, name)

    class BreakingDTPHandler(DTPHandler):
        def handle_read(self):
            if self.cmd_channel.username == "full" and not isinstance(self.file_obj, FullDisk):
                self.file_obj = FullDisk(self.file_obj)
            super().handle_read()
            if self.cmd_channel.username == "breaker" and self.tot_bytes_received >= args.break_after:
                # Both channels go, as when the server dies in the middle of an image.
                self.cmd_channel.close()

        handle_read_event = handle_read  # the I/O loop calls this name

    class Handler(FTPHandler):
        dtp_handler = BreakingDTPHandler
        passive_ports = None
        auth_failed_timeout = 0  # a refused login is answered at once

        def ftp_STOR(self, file, mode="w"):
            if self.username == "sleeper":
                return None
            return super().ftp_STOR(file, mode)

    Handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), Handler)
    print(server.socket.getsockname()[1], flush=True)

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    server.serve_forever(handle_exit=False)


if __name__ == "__main__":
    import logging
    logging.basicConfig(level=logging.WARNING)
    main()
