#!/usr/bin/python3
"""A small scripted FTP server for the Ferrowick tests: standard library only.

The real servers (pyftpdlib, pure-ftpd) both sort LIST by name, so only a
server whose orders can be set tells LIST's order from name order; and the
odd behaviour of real sites (no rename, a lying SIZE, a transfer that ends
early but says 226) is easier to script here than to provoke there.

Started by tests/support/ftp_server.cpp as

    /usr/bin/python3 scripted_ftp_server.py CONFIG.json

The configuration (JSON; every key but the first four may be left out):

    {
      "host": "127.0.0.1",
      "port_file": "/tmp/.../port",   # receives the port once the server listens
      "log_file": "/tmp/.../server.log",
      "accounts": [
        {"user": "upload", "password": "...", "home": "/tmp/.../upload",
         "writable": true,             # may make folders and store files
         "may_rename": true,           # false: RNFR answers 550 (a drop box)
         "may_delete": true}           # false: DELE answers 550
      ],
      "list_order": ["b.bin", "a.bin"],  # LIST's order: these first, the rest by name
      "mlsd_order": ["a.bin", "b.bin"],  # MLSD's order, likewise (NLST follows LIST)
      "refuse": ["MLSD", "SIZE"],        # answered with 502 and left out of FEAT
      "rename_onto_existing": true,      # false: RNTO onto an existing name gets 553
      "size_lies": {"a.bin": -10},       # SIZE reports the real size plus this
      "truncate": {"a.bin": 100},        # RETR sends only this many bytes, then 226
      "grow": {"a.bin": 50}              # RETR sends this many bytes more than SIZE said
    }

Every command and its reply go to the log file (the password masked), one
line each: "<user> COMMAND args -> CODE text".
"""

import json
import os
import signal
import socket
import socketserver
import stat
import sys
import threading
import time

FEATURES = ["MDTM", "SIZE", "MLST type*;size*;modify*;", "EPSV", "PASV", "UTF8"]


def encode_name(name):
    return name.encode("utf-8", "surrogateescape")


def decode_name(raw):
    return raw.decode("utf-8", "surrogateescape")


class Config:
    def __init__(self, data):
        self.accounts = {account["user"]: account for account in data.get("accounts", [])}
        self.list_order = data.get("list_order", [])
        self.mlsd_order = data.get("mlsd_order", [])
        self.refuse = {name.upper() for name in data.get("refuse", [])}
        self.rename_onto_existing = data.get("rename_onto_existing", True)
        self.size_lies = data.get("size_lies", {})
        self.truncate = data.get("truncate", {})
        self.grow = data.get("grow", {})
        self.log_file = data["log_file"]
        self.log_lock = threading.Lock()

    def log(self, text):
        with self.log_lock:
            with open(self.log_file, "a", encoding="utf-8", errors="backslashreplace") as stream:
                stream.write(text + "\n")


def ordered(names, wanted):
    first = [name for name in wanted if name in names]
    return first + sorted(name for name in names if name not in first)


def list_time(seconds):
    stamp = time.gmtime(seconds)
    if abs(time.time() - seconds) < 180 * 24 * 3600:
        return time.strftime("%b %d %H:%M", stamp)
    return time.strftime("%b %d  %Y", stamp)


class Session(socketserver.StreamRequestHandler):
    config = None  # set by main()

    def setup(self):
        super().setup()
        self.user = None
        self.account = None
        self.logged_in = False
        self.cwd = []  # folder names below the home
        self.passive = None
        self.rename_from = None

    # -- plumbing -------------------------------------------------------

    def reply(self, code, text, command="-"):
        self.config.log("%s %s -> %d %s" % (self.user or "-", command, code, text))
        self.wfile.write(("%d %s\r\n" % (code, text)).encode("utf-8", "surrogateescape"))
        self.wfile.flush()

    def folder(self):
        return os.path.join(self.account["home"], *self.cwd)

    def path(self, name):
        return os.path.join(self.folder(), name)

    def open_passive(self):
        if self.passive is not None:
            self.passive.close()
        self.passive = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.passive.bind(("127.0.0.1", 0))
        self.passive.listen(1)
        self.passive.settimeout(10)
        return self.passive.getsockname()[1]

    def accept_data(self):
        if self.passive is None:
            return None
        try:
            connection, _ = self.passive.accept()
        except OSError:
            connection = None
        self.passive.close()
        self.passive = None
        return connection

    def send_data(self, command, payload):
        self.reply(150, "Opening data connection.", command)
        connection = self.accept_data()
        if connection is None:
            self.reply(425, "No data connection.", command)
            return
        with connection:
            connection.sendall(payload)
        self.reply(226, "Transfer complete.", command)

    def entries(self):
        folder = self.folder()
        return {decode_name(raw): os.lstat(os.path.join(os.fsencode(folder), raw))
                for raw in os.listdir(os.fsencode(folder))}

    # -- the loop -------------------------------------------------------

    def handle(self):
        self.reply(220, "Ferrowick scripted test server ready.")
        while True:
            raw = self.rfile.readline()
            if not raw:
                break
            line = decode_name(raw.rstrip(b"\r\n"))
            verb, _, argument = line.partition(" ")
            verb = verb.upper()
            shown = "PASS ****" if verb == "PASS" else line
            if verb in self.config.refuse:
                self.reply(502, "Command not implemented.", shown)
                continue
            if verb not in ("USER", "PASS", "QUIT", "FEAT", "SYST") and not self.logged_in:
                self.reply(530, "Please log in.", shown)
                continue
            handler = getattr(self, "do_" + verb, None)
            if handler is None:
                self.reply(502, "Command not implemented.", shown)
                continue
            if verb != "RNTO" and verb != "RNFR":
                self.rename_from = None
            if handler(argument, shown) is False:
                break
        if self.passive is not None:
            self.passive.close()

    # -- commands -------------------------------------------------------

    def do_USER(self, argument, shown):
        self.user = argument
        self.logged_in = False
        self.reply(331, "Password required.", shown)

    def do_PASS(self, argument, shown):
        account = self.config.accounts.get(self.user)
        if account is None or account["password"] != argument:
            self.reply(530, "Login incorrect.", shown)
            return
        self.account = account
        self.logged_in = True
        self.cwd = []
        self.reply(230, "Logged in.", shown)

    def do_QUIT(self, argument, shown):
        self.reply(221, "Goodbye.", shown)
        return False

    def do_SYST(self, argument, shown):
        self.reply(215, "UNIX Type: L8", shown)

    def do_FEAT(self, argument, shown):
        lines = ["211-Features:"]
        for feature in FEATURES:
            name = feature.split(" ")[0]
            if name == "MLST" and "MLSD" in self.config.refuse:
                continue
            if name in self.config.refuse:
                continue
            lines.append(" " + feature)
        self.config.log("%s %s -> 211 (%d features)" % (self.user or "-", shown, len(lines) - 1))
        self.wfile.write(("\r\n".join(lines) + "\r\n211 End\r\n").encode("ascii"))
        self.wfile.flush()

    def do_OPTS(self, argument, shown):
        self.reply(200, "OK.", shown)

    def do_NOOP(self, argument, shown):
        self.reply(200, "OK.", shown)

    def do_TYPE(self, argument, shown):
        self.reply(200, "Type set.", shown)

    def do_PWD(self, argument, shown):
        self.reply(257, '"/%s" is the current folder.' % "/".join(self.cwd), shown)

    def do_CWD(self, argument, shown):
        if argument in ("", "/"):
            self.cwd = []
        elif "/" in argument or argument in (".", "..") or not os.path.isdir(self.path(argument)):
            self.reply(550, "No such folder.", shown)
            return
        else:
            self.cwd.append(argument)
        self.reply(250, "Folder changed.", shown)

    def do_CDUP(self, argument, shown):
        if self.cwd:
            self.cwd.pop()
        self.reply(250, "Folder changed.", shown)

    def do_MKD(self, argument, shown):
        if not self.account.get("writable"):
            self.reply(550, "Permission denied.", shown)
            return
        try:
            os.mkdir(self.path(argument))
        except OSError:
            self.reply(550, "Cannot create folder.", shown)
            return
        self.reply(257, '"%s" created.' % argument, shown)

    def do_EPSV(self, argument, shown):
        self.reply(229, "Entering Extended Passive Mode (|||%d|)" % self.open_passive(), shown)

    def do_PASV(self, argument, shown):
        port = self.open_passive()
        self.reply(227, "Entering Passive Mode (127,0,0,1,%d,%d)." % (port // 256, port % 256), shown)

    def do_LIST(self, argument, shown):
        entries = self.entries()
        lines = []
        for name in ordered(entries, self.config.list_order):
            status = entries[name]
            kind = "d" if stat.S_ISDIR(status.st_mode) else "-"
            size = 0 if kind == "d" else status.st_size
            lines.append("%srw-r--r-- 1 owner group %d %s %s" % (kind, size, list_time(status.st_mtime), name))
        self.send_data(shown, "".join(line + "\r\n" for line in lines).encode("utf-8", "surrogateescape"))

    def do_NLST(self, argument, shown):
        names = ordered(self.entries(), self.config.list_order)
        self.send_data(shown, "".join(name + "\r\n" for name in names).encode("utf-8", "surrogateescape"))

    def do_MLSD(self, argument, shown):
        entries = self.entries()
        lines = ["type=cdir;modify=20240101000000; ."]
        for name in ordered(entries, self.config.mlsd_order):
            status = entries[name]
            modify = time.strftime("%Y%m%d%H%M%S", time.gmtime(status.st_mtime))
            if stat.S_ISDIR(status.st_mode):
                lines.append("type=dir;modify=%s; %s" % (modify, name))
            else:
                lines.append("type=file;size=%d;modify=%s; %s" % (status.st_size, modify, name))
        self.send_data(shown, "".join(line + "\r\n" for line in lines).encode("utf-8", "surrogateescape"))

    def do_SIZE(self, argument, shown):
        path = self.path(argument)
        if not os.path.isfile(path):
            self.reply(550, "No such file.", shown)
            return
        size = os.path.getsize(path) + int(self.config.size_lies.get(argument, 0))
        self.reply(213, "%d" % max(size, 0), shown)

    def do_MDTM(self, argument, shown):
        path = self.path(argument)
        if not os.path.isfile(path):
            self.reply(550, "No such file.", shown)
            return
        self.reply(213, time.strftime("%Y%m%d%H%M%S", time.gmtime(os.path.getmtime(path))), shown)

    def do_RETR(self, argument, shown):
        path = self.path(argument)
        if not os.path.isfile(path):
            self.reply(550, "No such file.", shown)
            return
        with open(path, "rb") as stream:
            payload = stream.read()
        if argument in self.config.truncate:
            payload = payload[:int(self.config.truncate[argument])]
        if argument in self.config.grow:
            payload += b"\x5a" * int(self.config.grow[argument])
        self.send_data(shown, payload)

    def do_STOR(self, argument, shown):
        if not self.account.get("writable") or "/" in argument:
            self.reply(550, "Permission denied.", shown)
            return
        self.reply(150, "Ready to receive.", shown)
        connection = self.accept_data()
        if connection is None:
            self.reply(425, "No data connection.", shown)
            return
        with connection, open(self.path(argument), "wb") as stream:
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    break
                stream.write(chunk)
        self.reply(226, "Transfer complete.", shown)

    def do_RNFR(self, argument, shown):
        if not self.account.get("may_rename", True):
            self.reply(550, "Permission denied.", shown)
            return
        if not os.path.lexists(self.path(argument)):
            self.reply(550, "No such file.", shown)
            return
        self.rename_from = argument
        self.reply(350, "Ready for RNTO.", shown)

    def do_RNTO(self, argument, shown):
        source, self.rename_from = self.rename_from, None
        if source is None:
            self.reply(503, "RNFR first.", shown)
            return
        target = self.path(argument)
        if os.path.lexists(target) and not self.config.rename_onto_existing:
            self.reply(553, "File exists.", shown)
            return
        os.replace(self.path(source), target)
        self.reply(250, "Renamed.", shown)

    def do_DELE(self, argument, shown):
        if not self.account.get("may_delete", True):
            self.reply(550, "Permission denied.", shown)
            return
        try:
            os.remove(self.path(argument))
        except OSError:
            self.reply(550, "No such file.", shown)
            return
        self.reply(250, "Deleted.", shown)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    with open(sys.argv[1], encoding="utf-8") as stream:
        data = json.load(stream)
    Session.config = Config(data)
    server = Server((data.get("host", "127.0.0.1"), 0), Session)
    port = server.server_address[1]
    temporary = data["port_file"] + ".tmp"
    with open(temporary, "w", encoding="ascii") as stream:
        stream.write("%d\n" % port)
    os.rename(temporary, data["port_file"])
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        server.serve_forever()
    finally:
        server.server_close()


if __name__ == "__main__":
    main()
