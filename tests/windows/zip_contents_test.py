#!/usr/bin/python3
"""The technician's zip beside the cross-built program: its text files have
CR LF line ends (Notepad before Windows 10 1809 shows LF-only text as one
line), its README and example settings speak of Windows only, and every
document the command line's help points to ("see docs/outbox.md") is in it,
at that place beside the program.

  zip_contents_test.py WINDOWS_BUILD_DIR SOURCE_DIR
"""
import re
import sys
import zipfile
from pathlib import Path

build, source = Path(sys.argv[1]), Path(sys.argv[2])
zips = sorted(build.glob("ferrowick-*-windows.zip"))
if len(zips) != 1:
    print(f"FAIL: expected one zip in {build}, found {[z.name for z in zips]}")
    sys.exit(1)

failures = []
with zipfile.ZipFile(zips[0]) as archive:
    names = {info.filename.rstrip("/") for info in archive.infolist()}
    contents = {name: archive.read(name) for name in names if not name.endswith("docs") and "." in name}

for needed in ("ferrowick.exe", "ferrowick.com", "README-windows.txt", "ferrowick.conf.example"):
    if needed not in names:
        failures.append(f"{needed} is not in the zip")

named = set()
for file in sorted((source / "cli").glob("*.cpp")):
    named.update(re.findall(r"docs/[a-z0-9-]+\.md", file.read_text(encoding="utf-8")))
if not named:
    failures.append("the help names no document: the scan of cli/ finds nothing")
for doc in sorted(named):
    if doc not in names:
        failures.append(f"the help points to {doc}, which is not in the zip")
    elif contents[doc].replace(b"\r\n", b"\n") != (source / doc).read_bytes():
        failures.append(f"{doc} in the zip is not the repository's {doc}")

for name, data in sorted(contents.items()):
    if not name.endswith((".txt", ".example", ".md")):
        continue
    bare = data.replace(b"\r\n", b"").count(b"\n")
    if bare:
        failures.append(f"{name}: {bare} lines end in LF alone")

linux_words = ("Debian", "apt ", "chmod", "~/.config", "/etc/", "XDG_")
for name in ("README-windows.txt", "ferrowick.conf.example"):
    text = contents.get(name, b"").decode("utf-8")
    for word in linux_words:
        if word in text:
            failures.append(f"{name} speaks of {word.strip()}, which Windows does not have")

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
