#!/usr/bin/python3
"""Locks a byte of a file on an SMB share as a Windows client's LockFileEx
does (an SMB2 LOCK request, exclusive, failing at once), for the test of the
lock that the tools share with Windows runs over Samba.

    smb2_lock.py PORT SHARE NAME probe|hold

Prints "locked", or "refused" and the server's status. With "hold" a lock
that was won is kept until a line arrives on standard input.
"""
import sys

from impacket import smb3structs as smb2
from impacket.smb3 import SMB2Lock
from impacket.smbconnection import SMBConnection

# The byte that qlmemo and qluser lock in "qlupgrade.lck".
LOCKED_BYTE = 0x7FFFFFFF


def main():
    port, share, name, mode = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    conn = SMBConnection("127.0.0.1", "127.0.0.1", sess_port=port,
                         preferredDialect=smb2.SMB2_DIALECT_21)
    conn.login("guest", "")
    tree = conn.connectTree(share)
    share_all = smb2.FILE_SHARE_READ | smb2.FILE_SHARE_WRITE | smb2.FILE_SHARE_DELETE
    file_id = conn.createFile(tree, name,
                              desiredAccess=smb2.FILE_READ_DATA | smb2.FILE_WRITE_DATA,
                              shareMode=share_all,
                              creationDisposition=smb2.FILE_OPEN_IF)
    element = smb2.SMB2_LOCK_ELEMENT()
    element["Offset"] = LOCKED_BYTE
    element["Length"] = 1
    element["Flags"] = smb2.SMB2_LOCKFLAG_EXCLUSIVE_LOCK | smb2.SMB2_LOCKFLAG_FAIL_IMMEDIATELY
    request = SMB2Lock()
    request["FileID"] = file_id
    request["LockCount"] = 1
    request["LockSequence"] = 0
    request["Locks"] = element.getData()
    server = conn.getSMBServer()
    packet = server.SMB_PACKET()
    packet["Command"] = smb2.SMB2_LOCK
    packet["TreeID"] = tree
    packet["Data"] = request
    status = server.recvSMB(server.sendSMB(packet))["Status"]
    print("locked" if status == 0 else "refused 0x%08x" % status, flush=True)
    if mode == "hold" and status == 0:
        sys.stdin.readline()
    conn.close()


if __name__ == "__main__":
    main()
