"""The wire at a guest's NIC, watched for Wake-on-LAN magic packets: run in
the rig's outside namespace, it prints the time (s since the epoch) of every
frame on the tap that holds the magic sequence for MAC (six 0xff bytes, then
the MAC sixteen times), in any protocol, as a NIC's wake logic would see it.
Runs until it is ended.

  magic.py INTERFACE MAC
"""

import socket
import sys
import time

ETH_P_ALL = 0x0003


def main(argv):
    interface, mac = argv[1], bytes.fromhex(argv[2].replace(":", "").replace("-", ""))
    magic = b"\xff" * 6 + mac * 16
    with socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_ALL)) as s:
        s.bind((interface, 0))
        print("listening", flush=True)
        while True:
            frame = s.recv(65536)
            if magic in frame:
                print(f"{time.time():.6f}", flush=True)


if __name__ == "__main__":
    main(sys.argv)
