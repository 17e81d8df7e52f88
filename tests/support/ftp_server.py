#!/usr/bin/python3
"""A real FTP server on loopback for the Ferrowick tests (pyftpdlib).

Started by tests/support/ftp_server.cpp as

    /usr/bin/python3 ftp_server.py CONFIG.json

The configuration (JSON):

    {
      "host": "127.0.0.1",
      "port": 0,                      # 0: any free port
      "port_file": "/tmp/.../port",   # receives the port once the server listens
      "log_file": "/tmp/.../server.log",
      "accounts": [
        {"user": "upload", "password": "...", "home": "/tmp/.../upload",
         "writable": true,
         "drop_box": false,             # true: may store, but neither rename nor delete
         "read_only": ["DEVICE/logit"]}   # folders (relative to home) without write rights
      ],
      "tls": {"cert": "cert.pem", "key": "key.pem", "required": false},  # or null
      "disable": ["MLSD", "MLST"],    # commands answered with 500 and left out of FEAT
      "idle_limit": 0,                # seconds an idle control connection is kept; 0: 300
      "sessions_per_address": 0,      # control connections one address may hold; 0: no limit
      "rename_replaces": true,        # false: RNTO onto an existing file is refused (550)
      "listing": "msdos",             # LIST as some Windows servers give it (see below); default "unix"
      "fault": {
        "mode": "truncate",           # none | truncate | abort | stall | slow
        "direction": "download",      # download | upload | both
        "after_bytes": 1000,          # truncate, abort, stall: where the transfer breaks
        "rate": 2000,                 # slow: bytes per second
        "names": ["*.bin"]            # file name patterns the fault applies to; empty: all
      }
    }

Fault modes:
  truncate  the transfer ends cleanly after `after_bytes` bytes and the server
            replies 226 as if it were whole (a lying or broken server: only a
            client that compares with SIZE notices).
  abort     after `after_bytes` bytes the data connection is closed and the
            server replies 426.
  stall     after `after_bytes` bytes the data connection stays open but no
            byte moves any more (for the stalled-transfer time-out;
            downloads only).
  slow      the data connection is throttled to about `rate` bytes per second
            (pyftpdlib's throttle works in bursts of one second's worth, and
            socket buffers absorb some; meant for "takes a while", not for
            exact rates).

The "msdos" listing: LIST lines "12-15-26  08:42AM       <DIR>          logit"
for folders and the same without any size for files, as a Windows server
with a size-less listing gives them; an empty folder answers LIST with
"550 No files found"; MLSD and MLST are left out. Only the listing says
less: SIZE still tells a file's size.

Logins are refused at once (auth_failed_timeout = 0), so a test of a wrong
password costs no time. The server ends on SIGTERM.
"""

import fnmatch
import json
import logging
import os
import signal
import stat
import sys
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

READ_PERMISSIONS = "elr"
WRITE_PERMISSIONS = "adfmwMT"
# Store and make folders, but neither rename ("f") nor delete ("d").
DROP_BOX_PERMISSIONS = "amwMT"


class FaultPlan:
    """What the configured fault does to one file transfer."""

    def __init__(self, config):
        config = config or {}
        self.mode = config.get("mode", "none")
        self.direction = config.get("direction", "download")
        self.after_bytes = int(config.get("after_bytes", 0))
        self.rate = int(config.get("rate", 0))
        self.names = list(config.get("names", []))

    def applies(self, path, direction):
        if self.mode == "none":
            return False
        if self.direction not in (direction, "both"):
            return False
        if not self.names:
            return True
        name = os.path.basename(path)
        return any(fnmatch.fnmatchcase(name, pattern) for pattern in self.names)


class LimitedFile:
    """A file object whose transfer breaks after a number of bytes.

    Reading (download): `truncate` reports end of file at the limit, `abort`
    raises an I/O error there (pyftpdlib closes the data connection with 426),
    `stall` hands out the bytes up to the limit, after which the data channel
    sends nothing more. Writing (upload): `truncate` drops everything past the
    limit and lets the transfer succeed, `abort` raises ENOSPC at the limit.
    """

    def __init__(self, file, plan):
        self._file = file
        self._plan = plan
        self._done = 0
        self.name = file.name
        self.closed = False

    def stall_reached(self):
        return self._plan.mode == "stall" and self._done >= self._plan.after_bytes

    def read(self, size=-1):
        remaining = self._plan.after_bytes - self._done
        if remaining <= 0:
            if self._plan.mode == "abort":
                raise OSError(5, "transfer aborted by the test fault")
            if self._plan.mode == "stall":
                return b"\0"  # keeps the producer alive; the channel never sends it
            return b""
        if size < 0 or size > remaining:
            size = remaining
        data = self._file.read(size)
        self._done += len(data)
        return data

    def write(self, data):
        remaining = self._plan.after_bytes - self._done
        if len(data) > remaining and self._plan.mode in ("truncate", "abort"):
            if self._plan.mode == "abort":
                self._file.write(data[:max(remaining, 0)])
                self._done += max(remaining, 0)
                raise OSError(28, "No space left on device")
            data = data[:max(remaining, 0)]
        self._file.write(data)
        self._done += len(data)
        return len(data)

    def seek(self, *args):
        return self._file.seek(*args)

    def fileno(self):
        return self._file.fileno()

    def close(self):
        self.closed = True
        self._file.close()


def msdos_lines(fs, basedir, listing):
    for name in listing:
        path = os.path.join(basedir, name)
        try:
            info = os.lstat(path)
        except OSError:
            continue
        stamp = time.strftime("%m-%d-%y  %I:%M%p", time.gmtime(info.st_mtime))
        column = "<DIR>" if stat.S_ISDIR(info.st_mode) else ""
        yield ("%s       %-14s %s\r\n" % (stamp, column, name)).encode("utf-8", "surrogateescape")


def make_filesystem(plan, listing_form):
    class FaultFS(AbstractedFS):
        def format_list(self, basedir, listing, ignore_err=True):
            if listing_form == "msdos":
                return msdos_lines(self, basedir, listing)
            return super().format_list(basedir, listing, ignore_err)

        def open(self, filename, mode):
            file = super().open(filename, mode)
            direction = "download" if "r" in mode and "+" not in mode else "upload"
            if plan.mode in ("truncate", "abort", "stall") and plan.applies(filename, direction):
                return LimitedFile(file, plan)
            return file

    return FaultFS


def make_dtp_handler(base, plan):
    class FaultDTPHandler(base):
        def _stalled(self):
            return isinstance(self.file_obj, LimitedFile) and self.file_obj.stall_reached()

        def initiate_send(self):
            if self._stalled():
                # Wait for the client to give up; polling for "writable"
                # would spin.
                if self._wanted_io_events != self.ioloop.READ:
                    self.ioloop.modify(self._fileno, self.ioloop.READ)
                    self._wanted_io_events = self.ioloop.READ
                return
            super().initiate_send()

        def writable(self):
            return not self._stalled() and super().writable()

        def readable(self):
            # libcurl starts the TLS handshake on a data connection before it
            # sends the transfer command; pyftpdlib would take the early
            # bytes for a hang-up and close the connection.
            if getattr(self, "_ssl_requested", False) and not getattr(self, "_ssl_established", False):
                return True
            return super().readable()

    if plan.mode == "slow" and plan.rate > 0:
        class SlowDTPHandler(FaultDTPHandler, ThrottledDTPHandler):
            read_limit = plan.rate if plan.direction in ("upload", "both") else 0
            write_limit = plan.rate if plan.direction in ("download", "both") else 0

        return SlowDTPHandler
    return FaultDTPHandler


def build_handler(config):
    plan = FaultPlan(config.get("fault"))
    tls = config.get("tls")
    if tls:
        from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler  # needs python3-openssl

        class Handler(TLS_FTPHandler):
            pass

        Handler.certfile = tls["cert"]
        Handler.keyfile = tls["key"]
        Handler.tls_control_required = bool(tls.get("required", False))
        Handler.tls_data_required = bool(tls.get("required", False))
        dtp_base = TLS_DTPHandler
    else:
        class Handler(FTPHandler):
            pass

        dtp_base = DTPHandler

    Handler.auth_failed_timeout = 0
    Handler.banner = "Ferrowick test server ready."
    Handler.permit_foreign_addresses = False
    Handler.passive_ports = None
    # sendfile() would bypass the fault wrappers around the file objects.
    Handler.use_sendfile = False
    listing_form = config.get("listing", "unix")
    Handler.abstracted_fs = make_filesystem(plan, listing_form)
    Handler.dtp_handler = make_dtp_handler(dtp_base, plan)
    if plan.mode == "slow":
        Handler.dtp_handler.timeout = 600

    if int(config.get("idle_limit", 0)) > 0:
        # pyftpdlib says "421 Control connection timed out." and closes.
        Handler.timeout = int(config["idle_limit"])
    if not config.get("rename_replaces", True):
        original_rnto = Handler.ftp_RNTO

        def refusing_rnto(self, path):
            # A Windows server's words for a rename onto an existing file.
            if os.path.lexists(path):
                self._rnfr = None
                self.respond("550 Cannot create a file when that file already exists.")
                return
            return original_rnto(self, path)

        Handler.ftp_RNTO = refusing_rnto

    disabled = {name.upper() for name in config.get("disable", [])}
    if listing_form == "msdos":
        disabled |= {"MLSD", "MLST"}

        def ftp_LIST(self, path):
            if self.fs.isdir(path) and not self.run_as_current_user(self.fs.listdir, path):
                self.respond("550 No files found")
                return None
            return FTPHandler.ftp_LIST(self, path)

        Handler.ftp_LIST = ftp_LIST
    Handler.proto_cmds = {name: value for name, value in Handler.proto_cmds.items()
                          if name not in disabled}

    authorizer = DummyAuthorizer()
    for account in config["accounts"]:
        home = os.path.realpath(account["home"])
        os.makedirs(home, exist_ok=True)
        permissions = READ_PERMISSIONS
        if account.get("writable"):
            permissions += DROP_BOX_PERMISSIONS if account.get("drop_box") else WRITE_PERMISSIONS
        authorizer.add_user(account["user"], account["password"], home, perm=permissions)
        for folder in account.get("read_only", []):
            path = os.path.join(home, folder)
            os.makedirs(path, exist_ok=True)
            authorizer.override_perm(account["user"], path, READ_PERMISSIONS, recursive=True)
    Handler.authorizer = authorizer
    return Handler


def main():
    with open(sys.argv[1], encoding="utf-8") as stream:
        config = json.load(stream)

    logging.basicConfig(filename=config["log_file"], level=logging.DEBUG,
                        format="%(asctime)s %(message)s")
    handler = build_handler(config)
    server = FTPServer((config.get("host", "127.0.0.1"), int(config.get("port", 0))), handler)
    server.max_cons = 64
    server.max_cons_per_ip = int(config.get("sessions_per_address", 0))

    # Write the port under a temporary name and rename it, so the fixture
    # never reads half a number.
    port = server.socket.getsockname()[1]
    temporary = config["port_file"] + ".tmp"
    with open(temporary, "w", encoding="ascii") as stream:
        stream.write("%d\n" % port)
    os.rename(temporary, config["port_file"])

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        # pyftpdlib 1.5's epoll loop turns the zero wait of a timer that a
        # command has pushed back into "wait for ever", so the idle limit
        # would never strike; a bounded wait lets its scheduler run.
        wait = 0.2 if int(config.get("idle_limit", 0)) > 0 else None
        server.serve_forever(timeout=wait, handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    main()
