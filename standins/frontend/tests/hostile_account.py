#!/usr/bin/env python3
# What an ordinary account tries against a machine root made by root, for
# hostile_account_test.sh (platform_test_helper plays the rest); each
# subcommand prints what it got, and flood then "ready" and keeps its
# connections until killed.
#
#   hostile_account.py plant_links DIR TARGET FIRST LAST NAME...
#                                               links DIR/NAME.PID.tmp -> TARGET for each pid
#   hostile_account.py plant_dirs FIRST LAST DIR/FORMAT...
#                                               a folder (one with an entry in it
#                                               for every other pid) at DIR/FORMAT % pid
#   hostile_account.py flood SOCKET COUNT       COUNT connections to a seqpacket socket
import os
import signal
import socket
import sys


def ready_and_keep():
    print("ready", flush=True)
    while True:
        signal.pause()


def plant_links(folder, target, first, last, names):
    planted = 0
    for name in names:
        for pid in range(int(first), int(last) + 1):
            try:
                os.symlink(target, os.path.join(folder, "%s.%d.tmp" % (name, pid)))
                planted += 1
            except OSError:
                pass
    print("planted", planted, flush=True)


def plant_dirs(first, last, patterns):
    planted = 0
    for pid in range(int(first), int(last) + 1):
        for pattern in patterns:
            path = pattern % pid
            try:
                os.mkdir(path)
                if pid % 2:
                    os.mkdir(os.path.join(path, "kept"))
                planted += 1
            except OSError:
                pass
    print("planted", planted, flush=True)


def flood(path, count):
    kept = []
    for _ in range(int(count)):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        try:
            s.connect(path)
            kept.append(s)
        except OSError:
            s.close()
    print("connected", len(kept), flush=True)
    ready_and_keep()


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    if command == "plant_links":
        plant_links(args[0], args[1], args[2], args[3], args[4:])
    elif command == "plant_dirs":
        plant_dirs(args[0], args[1], args[2:])
    elif command == "flood":
        flood(args[0], args[1])
    else:
        sys.exit(3)
