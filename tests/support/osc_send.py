#!/usr/bin/env python3
"""Sends OSC packets to the chat listener over TCP with SLIP framing (OSC 1.1).

    osc_send.py PORT message ADDRESS [ARG...]   one message, END before and after
    osc_send.py PORT KIND ADDRESS1 TEXT1 ADDRESS2 TEXT2
        a bundle of two messages whose time tag lies an hour ahead; KIND:
        bundle      over TCP, framed with END after the packet only
        udpbundle   one UDP datagram
        afterhello  over TCP, END before and after, after a first message
                    "/hello" on the same connection
Arguments that look like integers are sent as int32, others as strings.

liblo 0.31 takes the first packet of a TCP connection for a size-prefixed
one when it begins with END followed by "#bundle", so a bundle that opens a
connection is framed with END after it only (both are OSC 1.1 SLIP).
"""
import socket
import struct
import sys
import time

END, ESC, ESC_END, ESC_ESC = 0xC0, 0xDB, 0xDC, 0xDD


def pad(b):
    return b + b"\0" * (4 - len(b) % 4)


def osc_string(s):
    return pad(s.encode("utf-8"))


def message(address, args):
    tags = ","
    data = b""
    for a in args:
        try:
            data += struct.pack(">i", int(a))
            tags += "i"
        except ValueError:
            data += osc_string(a)
            tags += "s"
    return osc_string(address) + osc_string(tags) + data


def bundle(messages):
    seconds = int(time.time()) + 2208988800 + 3600  # NTP time, an hour ahead
    out = osc_string("#bundle") + struct.pack(">II", seconds, 0)
    for m in messages:
        out += struct.pack(">i", len(m)) + m
    return out


def slip(packet, leading_end=True):
    out = bytearray([END] if leading_end else [])
    for b in packet:
        if b == END:
            out += bytes([ESC, ESC_END])
        elif b == ESC:
            out += bytes([ESC, ESC_ESC])
        else:
            out.append(b)
    out.append(END)
    return bytes(out)


def main():
    port = int(sys.argv[1])
    kind = sys.argv[2]
    if kind == "message":
        data = slip(message(sys.argv[3], sys.argv[4:]))
    else:
        a = sys.argv[3:]
        packet = bundle([message(a[0], [a[1]]), message(a[2], [a[3]])])
        if kind == "udpbundle":
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.sendto(packet, ("127.0.0.1", port))
            return
        if kind == "bundle":
            data = slip(packet, leading_end=False)
        else:
            data = slip(message("/hello", [])) + slip(packet)
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(data)
        time.sleep(0.2)  # let the listener read before the connection ends


if __name__ == "__main__":
    main()
