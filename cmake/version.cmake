# The program's version and build number, kept here alone: the program, the
# fuzz targets, the Debian package and the Windows version block all take
# them from this file. A release bumps the build number here; the
# self-update compares it with the number in the program file's name on
# the server.
set(FERROWICK_VERSION 3.10)
set(FERROWICK_BUILD_NUMBER 1410)
