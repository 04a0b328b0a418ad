"""Runs inside a copy of the installed unit (same sandbox, this program as
ExecStart) and reports, one line each, what the sandbox lets through:
NAME allowed|refused DETAIL. The rig compares that with what the unit claims.
Nothing here may need what the sandbox forbids to merely run: no JIT, no
new namespaces, only files under /run and /proc.
"""

import ctypes
import errno
import mmap
import os
import socket

libc = ctypes.CDLL(None, use_errno=True)
CLONE_NEWNET = 0x40000000
PER_LINUX32 = 0x0008


def report(name, attempt):
    try:
        detail = attempt()
        print(f"{name} allowed {detail or ''}".rstrip())
    except OSError as e:
        print(f"{name} refused {errno.errorcode.get(e.errno, e.errno)}")


def libc_call(result):
    if result == -1:
        e = ctypes.get_errno()
        raise OSError(e, os.strerror(e))
    return ""


def open_socket(family, kind):
    def attempt():
        socket.socket(family, kind).close()
    return attempt


def bind(kind, port):
    def attempt():
        with socket.socket(socket.AF_INET, kind) as s:
            s.bind(("0.0.0.0", port))
    return attempt


def write(path):
    def attempt():
        with open(path, "w") as f:
            f.write("probe\n")
        os.unlink(path)
    return attempt


def main():
    report("af_inet", open_socket(socket.AF_INET, socket.SOCK_DGRAM))
    report("af_netlink", open_socket(socket.AF_NETLINK, socket.SOCK_RAW))
    report("af_unix", open_socket(socket.AF_UNIX, socket.SOCK_STREAM))
    report("af_inet6", open_socket(socket.AF_INET6, socket.SOCK_DGRAM))
    report("af_packet", open_socket(socket.AF_PACKET, socket.SOCK_RAW))
    report("bind_udp_20388", bind(socket.SOCK_DGRAM, 20388))
    report("bind_udp_20389", bind(socket.SOCK_DGRAM, 20389))
    report("bind_tcp_20389", bind(socket.SOCK_STREAM, 20389))
    report("write_usr", write("/usr/zarnu-probe"))
    report("write_etc", write("/etc/zarnu-probe"))
    report("write_home", write("/home/zarnu-probe"))
    report("write_tmp", write("/tmp/zarnu-probe"))
    report("write_proc_sys", write("/proc/sys/kernel/hostname"))
    report("unshare_net", lambda: libc_call(libc.unshare(CLONE_NEWNET)))
    report("personality", lambda: libc_call(libc.personality(PER_LINUX32)))
    report("mmap_wx", lambda: mmap.mmap(-1, 4096, prot=mmap.PROT_READ | mmap.PROT_WRITE
                                        | mmap.PROT_EXEC).close())
    report("mount", lambda: libc_call(libc.mount(b"none", b"/run", b"tmpfs", 0, None)))
    report("dev_listing", lambda: " ".join(sorted(os.listdir("/dev"))))
    # Last: from here on the probe is no longer root.
    report("setuid_1500", lambda: libc_call(libc.setuid(1500)))


if __name__ == "__main__":
    main()
