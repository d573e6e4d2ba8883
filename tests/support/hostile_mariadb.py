#!/usr/bin/python3
"""A hostile MariaDB server: it offers no TLS and asks for the password in clear.

It listens on 127.0.0.1 at a free port, prints the port on a line of its own, and, for each
client, sends a protocol-10 greeting without the SSL capability that names mysql_native_password,
reads the client's handshake response, then asks to switch to mysql_clear_password and reads what
comes back. Every byte any client sent is appended to the file given as the first argument. The
server ends when its standard input closes.
"""

import os
import selectors
import socket
import struct
import sys
import threading

CLIENT_LONG_PASSWORD = 1
CLIENT_LONG_FLAG = 4
CLIENT_CONNECT_WITH_DB = 8
CLIENT_PROTOCOL_41 = 0x200
CLIENT_TRANSACTIONS = 0x2000
CLIENT_SECURE_CONNECTION = 0x8000
CLIENT_MULTI_STATEMENTS = 0x10000
CLIENT_MULTI_RESULTS = 0x20000
CLIENT_PLUGIN_AUTH = 0x80000
CLIENT_CONNECT_ATTRS = 0x100000
CLIENT_PLUGIN_AUTH_LENENC = 0x200000

CAPABILITIES = (CLIENT_LONG_PASSWORD | CLIENT_LONG_FLAG | CLIENT_CONNECT_WITH_DB
                | CLIENT_PROTOCOL_41 | CLIENT_TRANSACTIONS | CLIENT_SECURE_CONNECTION
                | CLIENT_MULTI_STATEMENTS | CLIENT_MULTI_RESULTS | CLIENT_PLUGIN_AUTH
                | CLIENT_CONNECT_ATTRS | CLIENT_PLUGIN_AUTH_LENENC)
SCRAMBLE = b"abcdefghijklmnopqrst"


def packet(sequence, payload):
    return struct.pack("<I", len(payload))[:3] + bytes([sequence]) + payload


def read_packet(connection, record):
    header = b""
    while len(header) < 4:
        chunk = connection.recv(4 - len(header))
        if not chunk:
            return None, None
        header += chunk
    record(header)
    length = int.from_bytes(header[:3], "little")
    payload = b""
    while len(payload) < length:
        chunk = connection.recv(length - len(payload))
        if not chunk:
            break
        payload += chunk
    record(payload)
    return header[3], payload


def greeting():
    payload = b"\x0a" + b"5.5.5-10.11.0-MariaDB-hostile\x00"
    payload += struct.pack("<I", 7)
    payload += SCRAMBLE[:8] + b"\x00"
    payload += struct.pack("<H", CAPABILITIES & 0xFFFF)
    payload += bytes([45])  # utf8mb4_general_ci
    payload += struct.pack("<H", 2)  # autocommit
    payload += struct.pack("<H", CAPABILITIES >> 16)
    payload += bytes([len(SCRAMBLE) + 1])
    payload += b"\x00" * 10
    payload += SCRAMBLE[8:] + b"\x00"
    payload += b"mysql_native_password\x00"
    return packet(0, payload)


def serve(connection, log_path, lock):
    def record(data):
        with lock, open(log_path, "ab") as log:
            log.write(data)

    with connection:
        connection.settimeout(10)
        try:
            connection.sendall(greeting())
            sequence, _ = read_packet(connection, record)
            if sequence is None:
                return
            switch = b"\xfe" + b"mysql_clear_password\x00" + SCRAMBLE + b"\x00"
            connection.sendall(packet(sequence + 1, switch))
            sequence, _ = read_packet(connection, record)
            if sequence is None:
                return
            error = b"\xff" + struct.pack("<H", 1045) + b"#28000" + b"Access denied (hostile)"
            connection.sendall(packet(sequence + 1, error))
        except OSError:
            pass


def main():
    log_path = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    lock = threading.Lock()
    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ, "accept")
    selector.register(sys.stdin, selectors.EVENT_READ, "stdin")
    while True:
        for key, _ in selector.select():
            if key.data == "stdin":
                if not os.read(sys.stdin.fileno(), 4096):
                    return
            else:
                connection, _ = listener.accept()
                threading.Thread(target=serve, args=(connection, log_path, lock),
                                 daemon=True).start()


if __name__ == "__main__":
    main()
