#!/usr/bin/env python3
"""Writes seeds for fuzz_netlink_parse: real rtnetlink dumps of a namespace
with a veth pair, each prefixed with the dump's sequence number as the fuzz
target expects. Run as root: unshare -n python3 fuzz/make_netlink_seeds.py"""
import os
import socket
import struct
import subprocess
import sys

RTM_GETLINK, RTM_GETADDR = 18, 22
NLM_F_REQUEST, NLM_F_DUMP = 0x1, 0x300
NLMSG_ERROR, NLMSG_DONE = 2, 3
SEQ = 7


def messages(d):
    """(offset, type) of each message in a datagram or dump."""
    off = 0
    while off + 16 <= len(d):
        length, kind = struct.unpack_from("IH", d, off)
        yield off, kind
        off += max((length + 3) & ~3, 16)


def without_done(data):
    return data[:next(off for off, kind in messages(data) if kind == NLMSG_DONE)]


def dump(kind, seq):
    with socket.socket(socket.AF_NETLINK, socket.SOCK_RAW, socket.NETLINK_ROUTE) as s:
        body = struct.pack("BxxxiII", socket.AF_UNSPEC, 0, 0, 0) if kind == RTM_GETLINK \
            else struct.pack("BBBBI", socket.AF_UNSPEC, 0, 0, 0, 0)
        s.send(struct.pack("IHHII", 16 + len(body), kind, NLM_F_REQUEST | NLM_F_DUMP, seq, 0) + body)
        data = b""
        while True:
            d = s.recv(65536)
            data += d
            if any(kind in (NLMSG_ERROR, NLMSG_DONE) for _, kind in messages(d)):
                return data


def main(out):
    for cmd in ("ip link set lo up",
                "ip link add relseed0 type veth peer name relseed1",
                "ip link set relseed0 address 02:00:5e:10:00:01 up",
                "ip addr add 192.0.2.10/24 dev relseed0",
                "ip addr add 198.51.100.7/20 dev relseed0",
                "ip addr add 2001:db8::10/64 dev relseed0"):
        subprocess.run(cmd.split(), check=True)
    links, addrs = dump(RTM_GETLINK, SEQ), dump(RTM_GETADDR, SEQ)
    # "both": the links then the addresses, as the two dumps fold into one list.
    seeds = {"links": links, "addrs": addrs, "both": without_done(links) + addrs}
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(struct.pack("I", SEQ) + data)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "seeds", "netlink_parse"))
