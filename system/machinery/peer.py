"""The controller's side, run in the rig's outside network namespace.

  peer.py send HOST PORT JSON   one datagram; prints the time it left (s since the epoch)
  peer.py query HOST PORT       one identity query; prints the answer's bytes as hex
  peer.py repeat HOST PORT JSON COUNT INTERVAL
                                COUNT copies of one datagram, INTERVAL s apart; prints
                                the time each left
"""

import socket
import sys
import time


def main(argv):
    verb, host, port = argv[1], argv[2], int(argv[3])
    if verb == "send":
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            sent = time.time()
            s.sendto(argv[4].encode(), (host, port))
        print(f"{sent:.6f}")
    elif verb == "repeat":
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            for _ in range(int(argv[5])):
                print(f"{time.time():.6f}", flush=True)
                s.sendto(argv[4].encode(), (host, port))
                time.sleep(float(argv[6]))
    elif verb == "query":
        with socket.create_connection((host, port), timeout=5) as s:
            s.sendall(b'{"Request":0}')
            answer = b""
            while chunk := s.recv(4096):
                answer += chunk
        print(answer.hex())
    else:
        sys.exit(f"unknown verb {verb}")


if __name__ == "__main__":
    main(sys.argv)
