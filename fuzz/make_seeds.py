#!/usr/bin/env python3
"""Writes the seed corpora under fuzz/corpus/<target>/ from the replies,
messages and files the tests use (and their fakes' formats). Run once after
changing it; the seeds are kept in the repository. Inputs of faults found by
fuzzing are added to the corpora by hand (named crash-*) and kept.
The files the program writes itself (shows, preferences, performer lists,
receiver lists, the settings file) are its own seeds, seed-program-*:
tests/app/test_fuzz_seeds.cpp writes them. fuzz/make_dicts.py then makes the
dictionaries of the key-driven formats."""
import hashlib
import os
import plistlib
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import keyed_archive  # noqa: E402
import osc_send  # noqa: E402


def put(target, data):
    if isinstance(data, str):
        data = data.encode("utf-8")
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "seed-" + hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


# Property lists, show files, kip files.
strip = {"Name": "Lead Vox", "Channel": 3, "Color": "1 0.5 0 1", "Gain": 0.75, "Muted": False,
         "Receiver": {"IP": "10.0.0.5", "Channel": "1"}, "Notes": b"\x00\x01"}
show = {"Strips": [strip, {"Name": "Bass", "Channel": 4}],
        "Snapshots": [{"Name": "Scene 1", "Number": 1, "Groups": [[1, 2], [3]], "Channels": {"1": True}}],
        "Players": [{"Name": "Ana", "Picture": b"\xff\xd8\xff", "Channel": 2}], "Version": 2}
for fmt in (plistlib.FMT_XML, plistlib.FMT_BINARY):
    put("plist", plistlib.dumps(show, fmt=fmt))
    put("plist", plistlib.dumps(["a", 1, 2.5, True, b"x", {"k": []}], fmt=fmt))
    put("kip", plistlib.dumps([["192.168.0.10", 1], ["10.0.0.7", 16], ["bad", 99]], fmt=fmt))
put("plist", b'<?xml version="1.0"?><plist version="1.0"><dict><key>a</key><array><integer>1</integer>'
             b'<real>2.5</real><date>2020-01-01T00:00:00Z</date><data>AAE=</data><true/></array></dict></plist>')

# CSV inventories.
put("csv", "Model,IP Address,Name\nEW-DX EM 2,192.168.1.20,Rack A\nAD4D,192.168.1.21,\"Rack, B\"\n")
put("csv", "\ufeff\"Channel\";\"Model\";\"IP Address\"\r\n1;\"ULXD4Q\";\"10.0.0.3\"\r\n")

# Keyed archives and client frames (8-byte header: marker 123, length, little endian).
good, _ = keyed_archive.good_message()
archives = [good] + list(keyed_archive.bad_archives().values())[:6]
for a in archives:
    put("archive", a)
b = keyed_archive.Builder()
root = b.reserve()
b.set(root, {"NS.keys": [b.add("Command")], "NS.objects": [b.add("GetSlots")], "$class": b.cls("NSDictionary")})
small = b.archive()
put("archive", small)
frame = lambda body: struct.pack("<iI", 123, len(body)) + body
put("client_frames", frame(good))
put("client_frames", frame(small) + frame(small))
put("client_frames", frame(small)[:20])
put("client_frames", struct.pack("<iI", 123, 0) + frame(small))

# OSC packets.
put("osc", osc_send.message("/kschat/Desk/All", ["hello", "7"]))
put("osc", osc_send.message("/kschatflash/FOH/Monitors", ["cue"]))
put("osc", osc_send.bundle([osc_send.message("/kschat/a/b", ["x"]), osc_send.message("/other", ["1"])]))
put("osc", osc_send.osc_string("/kschat/a/b") + osc_send.osc_string(",ifdhcTFNIbm") +
    struct.pack(">ifdqi", 1, 2.5, 3.25, 4, 65) + struct.pack(">i", 3) + b"abc\0" + b"\x90\x3c\x7f\x00")

# MIDI events.
for ev in (b"\x90\x3c\x7f", b"\xb0\x07\x64\x08\x00", b"\xf0\x7e\x00\xf7\xc0\x05", b"\xf8\x90\x3c\xfe\x40", b"\xf2\x10\x20\xf6"):
    put("midi", ev)

# Receiver text replies (from the receiver tests).
for t in ["< REP 1 CHAN_NAME {Lead Vox} >", "< REP 1 TX_BATT_BARS 3 >", "< SAMPLE 1 ALL AB 050 060 >",
          "< SAMPLE 1 ALL 4 x x x ABCD x 10 x 12 >", "* REPORT 1 CHAN_NAME LeadVocalist *",
          "* SAMPLE 1 ALL AB 070 080 U 000 000 *", "Name Lead Vox\r", "RF1 0 87 0\rRF2 0 40 0\rRF 87 1 0\rBat 3\r",
          "OK rxname(1)=\"Lead Vox\"\n\r", "OK rxstat(2)=(1,0,1,0,30,0,1,0,0)\n\r",
          "OK txbatt(*)=(0,2,5,1,1,1)\n\r", "OK chstat(3)=(0,0,1,0,30,0,0,0,0,0,0,0,0,0,0,80)\n\r",
          "OK&info=Lead,0,0,606.25,0,0,0,0,0,0,0,0,0,0,13,0,0,0\n", "OK&status=0,0,-70,-75,0,0,0,-90,-60,1,0\n"]:
    put("receiver_text", t)
for t in ['{"rx1":{"name":"A"},"rx2":{"name":"B"}}', '{"mm":[[100,0,80,0,1,0,160,0,0],[30,0,200,0,0,1,250,0,0]]}',
          '{"rx2":{"skx":{"battery":["70%","3:05"]}}}', '{"device":{"name":"Rack"}}\n',
          '{"m":{"af_level":[0,0,0,0,0,0,0,0],"rssi_a":[-60,0,0,0,0,0,0,0],"rssi_b":[-80,0,0,0,0,0,0,0],'
          '"divi_a":[1,0,0,0,0,0,0,0],"divi_b":[0,0,0,0,0,0,0,0],"rsqi_a":[45,0,0,0,0,0,0,0],"rsqi_b":[70,0,0,0,0,0,0,0]}}',
          '{"mates":{"tx1":{"bat_lifetime":5430,"carrier_frequency":606250,"bat_gauge":50,"bat_bars":2}}}']:
    put("receiver_json", t)


# Wisycom MRK frames (as the fake units send them).
def mrk_escape(f):
    out = bytearray()
    for i, c in enumerate(f):
        if 0 < i < len(f) - 1 and c in (0xC0, 0xC1, 0x7D):
            out += bytes([0x7D, c ^ 0x20])
        else:
            out.append(c)
    return bytes(out)


def mrk960(src, cmd, payload, seq=1):
    f = bytes([0xC0, src, 0, seq, len(payload), 0x40, cmd]) + payload
    x = 0
    for c in f[1:]:
        x ^= c
    return mrk_escape(f + bytes([x, 0xC1]))


status = bytearray(30)
for r in range(2):
    o = 2 + 14 * r
    status[o], status[o + 2], status[o + 3], status[o + 4], status[o + 6], status[o + 7], status[o + 13] = 4, 60, 70, 5, 1, 1, 80
put("receiver_wisycom", mrk960(0xFF, 0x11, b"\x00\x01\x02\x00") + mrk960(1, 0x20, b"Lead Vox\0\0\0\0") +
    mrk960(1, 0x0D, b"\x01\x02\x03\x04\x05\x06") + mrk960(1, 0x00, b""))
put("receiver_wisycom", mrk_escape(bytes.fromhex("C0000000000040000B") + bytes([30, 0]) + bytes(status) + b"\xC1"))
put("receiver_wisycom", mrk_escape(bytes.fromhex("C00000000000404001") + bytes([12, 0]) + b"\x01\x00\x00\x04Lead\xC0Vox\x7d" + b"\xC1"))

# Sennheiser 1046 stream: a packet of rack blocks, side-channel bytes in slots.
block = bytearray(101)
block[1] = 1
side = bytearray(64)
side[35], side[48:56], side[61:64] = 90, b"LEADVOX ", b"\xD6\xD7\xD8"
for p in range(8):
    s = 5 + 12 * p
    block[s:s + 5] = bytes([80, 60, 120, 110, 1])
    block[s + 10], block[s + 11] = side[p * 2], side[p * 2 + 1]
packet = b"\xC2" + bytes(block[1:]) + bytes(block) + b"\0\0"
put("receiver_1046", packet * 3)
put("receiver_1046", packet[:150])

# EM replies.
name = bytearray(340)
name[0], name[1], name[328:334] = 0x02, 0x06, b"LEADVX"
data = bytearray(64)
data[0], data[1], data[55:60] = 0x05, 0x06, bytes([3, 0x10, 0x02, 0x20, 0x01])
put("receiver_em", bytes(name))
put("receiver_em", bytes(data))
data[0] = 0x10
put("receiver_em", bytes(data))

# Sony DWX replies: header bytes 2-3 count the whole reply; type at byte 4.
for length, kind in ((409, 16), (287, 16), (40, 11)):
    r = bytearray(length)
    r[0], r[1], r[2], r[3], r[4] = 0x01, 0x00, length >> 8, length & 0xFF, kind
    for i in range(8, length):
        r[i] = (i * 7) & 0xFF
    put("receiver_sony", bytes(r))

# Serial replies: the 3532's five-byte frequency and others, Sound Devices text.
for r in (b"\x09\x3F\x3A\x00\x00", b"\x05\x01", b"\x80\x10\x20", "*superslot=1\r\n", "*channels=(1,2,3)\r\n",
          "*rf(1)=-60\r\n", "*afmeter(2)=(-20,-30)\r\n", "*txbat(1)=(1,2,3,4)\r\n"):
    put("receiver_serial", r)

# Preferences files (.kpf) as Export Preferences writes them, and a part of each kind.
general = {"soloOn": True, "hardSoloMutesAutoSolo": True, "showImages": 15, "s3532Launch": False,
           "soundDevicesLaunch": False, "bypassMIDI": False, "persistSelectedChannels": False, "actAsClient": False,
           "debugTextOn": False, "warningSensitivity": 1, "midiChannel": 15, "midiCommand": 176, "lowSensitivity": 2,
           "disableAllWarnings": False, "rfRecover": True, "logWarnings": False, "chatFlash": True, "rfThreshold": 50,
           "batThreshold": 30, "batTimeThreshold": 90, "noSignalThreshold": -60, "chatUsername": "FOH",
           "ksIdentifier": "kestrune", "chatIdentifier": "kestrune_chat", "chatMode": 0, "gainMode": 1,
           "titleShows": 2, "bufferLen": 256, "chatFontSize": 1, "listenToOSC": True, "chatButtonSize": 0,
           "channelStripBorder": 2, "chatMacroCount": 8, "flipChannelStrip": False}
chat = {"CB 1": "Check mic", "CB 2": "Battery!", "CB MIDI 1": [15, 176, 20, 127], "CB MIDI 3": [0, 144, 60, 100],
        "chatSettings": {"userMes": 1, "snaps": 0, "alerts": 1, "onTop": 0}}
color = {"groupColors": [{"red": 1.0, "green": 0.5, "blue": 0.0, "alpha": 1.0} for _ in range(9)],
         "colorForAudio": [0.2, 0.9, 0.3], "colorForRF": [0.9, 0.2, 0.2], "colorForRFA": [1, 1, 0],
         "colorForRFB": [0, 1, 1], "colorForChannelStripBorder": [0.5, 0.5, 0.5], "lineThickness": 2.0}
put("kpf", plistlib.dumps({"general": general, "chat": chat, "color": color}, fmt=plistlib.FMT_XML))
put("kpf", plistlib.dumps({"general": general, "chat": chat, "color": color}, fmt=plistlib.FMT_BINARY))
put("kpf", plistlib.dumps({"general": {"rfThreshold": 500, "bufferLen": 100, "chatUsername": "x" * 40, "soloOn": 3},
                           "chat": {"CB 9": "no", "CB MIDI 2": [1, 2, 3], "chatSettings": []},
                           "color": {"groupColors": [{"red": "1"}], "lineThickness": 1e300, "colorForRF": [1, 2]}},
                          fmt=plistlib.FMT_XML))
put("kpf", plistlib.dumps({"chat": [], "general": "x", "color": 1}, fmt=plistlib.FMT_XML))

# Performer lists (.pla) as Save As writes them.
players = [{"Name": "Ana", "RoleName": "Juliet", "Image": b"\x89PNG\r\n\x1a\n" + b"\0" * 16, "Comments": "Lead, DPA",
            "Version": 3, "Compressed": True, "Scaled": False},
           {"Name": "Ben", "RoleName": "", "Image": b"", "Comments": "", "Version": 1, "Compressed": False, "Scaled": False}]
put("pla", plistlib.dumps(players, fmt=plistlib.FMT_XML))
put("pla", plistlib.dumps(players, fmt=plistlib.FMT_BINARY))
put("pla", plistlib.dumps([{"Name": "C" * 300, "Version": 2 ** 40}, "not a performer", {"RoleName": 5, "Image": "x"}],
                          fmt=plistlib.FMT_XML))

# Old show files (.ksf) as the conversion reads them.
ksf = {"chanList": [{"channelName": "Vox", "channelPan": 20, "rfDisabled": True, "detectionDisabled": False,
                     "deviceName": "RX 1", "groupIndex": 2},
                    {"channelPan": -5, "groupIndex": 0}, {"channelName": "Gtr", "groupIndex": 9}, "odd"],
       "groupList": [{"groupName": "Band"}, {"groupName": "Choir"}]}
put("ksf", plistlib.dumps(ksf, fmt=plistlib.FMT_XML))
put("ksf", plistlib.dumps(ksf, fmt=plistlib.FMT_BINARY))
put("ksf", plistlib.dumps({"chanList": [{"channelName": "S%d" % i, "channelPan": 300 - 40 * i, "groupIndex": i % 10}
                                        for i in range(12)],
                           "groupList": [{"groupName": "G%d" % g} for g in range(10)]}, fmt=plistlib.FMT_XML))
put("ksf", plistlib.dumps({"chanList": {}, "groupList": "none"}, fmt=plistlib.FMT_XML))


# Client messages for the command dispatcher: keyed archives as the tablets
# send them, and the same messages as plain property lists.
def archived(value):
    b = Builder()

    def ref(v):
        if isinstance(v, dict):
            u = b.reserve()
            keys = [ref(k) for k in v]
            objs = [ref(x) for x in v.values()]
            b.set(u, {"NS.keys": keys, "NS.objects": objs, "$class": b.cls("NSDictionary")})
            return u
        if isinstance(v, list):
            u = b.reserve()
            objs = [ref(x) for x in v]
            b.set(u, {"NS.objects": objs, "$class": b.cls("NSArray")})
            return u
        return b.add(v)

    root = ref(value)
    return b.archive(root)


Builder = keyed_archive.Builder
messages = [
    {"Command": "ClientID", "Value": 1, "WantsToStream": True},
    {"Command": "ClientID", "Value": 4},
    {"Command": "RegisterToChat", "Value": "iPad FOH"},
    {"Command": "ChatMessageFromClient", "Value": {"message": "hi", "sender": "iPad", "recipient": "All", "type": 0}},
    {"Command": "ChannelClicked", "Value": 1001},
    {"Command": "ChannelLongClicked", "Value": 1002},
    {"Command": "GroupClicked", "Value": 3},
    {"Command": "GroupLongClicked", "Value": 8},
    {"Command": "PlaybackStarted", "CSID": 1001, "DelayInSamples": 48000},
    {"Command": "PlaybackStopped", "CSID": 1001},
    {"Command": "SoloOn", "Value": False},
    {"Command": "StreamingMode", "Value": 1},
    {"Command": "StreamingChannels", "Value": 2},
    {"Command": "ExistingPlayers", "Value": [{"DisplayName": "Ana as Juliet", "Version": 3}, "x"]},
    {"Command": "ResetChannel", "Value": 1001},
    {"Command": "StartStream"}, {"Command": "StopStream"}, {"Command": "ResetWarnings"},
    {"Command": "Clear"}, {"Command": "HardClear"}, {"Command": "iOSClientVersion", "Value": "3.1"},
]
for m in messages:
    put("dispatcher", archived(m))
for m in messages[:6]:
    put("dispatcher", plistlib.dumps(m, fmt=plistlib.FMT_XML))


# Framing across reads: two bytes choosing where the reads are cut, then a
# receiver's byte stream: Beyer and Lectrosonics lines, Shure messages and
# MRK frames as the fakes send them.
streams = [
    b"OK&info=Lead,0,0,606.25,0,0,0,0,0,0,0,0,0,0,13,0,0,0\nOK&status=0,0,-70,-75,0,0,0,-90,-60,1,0\n",
    b"\rOK rxname(1)=\"Lead Vox\"\n\rOK rxstat(2)=(1,0,1,0,30,0,1,0,0)\n\rOK txbatt(*)=(0,2,5,1,1,1)\n",
    b"< REP 1 CHAN_NAME {Lead Vox} >< REP 1 TX_BATT_BARS 3 >< SAMPLE 1 ALL AB 050 060 >",
    mrk960(0xFF, 0x11, b"\x00\x01\x02\x00") + mrk960(1, 0x20, b"Lead Vox\0\0\0\0") + mrk960(1, 0x00, b""),
]
for i, s in enumerate(streams):
    for seed in (b"\x01\x00", b"\x9b\x3c"):
        put("framing", seed + s)

# The serial port's reply matching: a byte choosing the request (0 superslot,
# 1 channels, 2 a parameter), a byte choosing the reads, then what the
# Sound Devices receiver sends back (with noise before it, or cut short).
for kind, reply in ((0, b"*superslot=1\r\n"), (1, b"*channels=(1,2,3)\r\n"), (2, b"*rf(1)=-60\r\n"),
                    (2, b"noise*rf(1)=-60\r\n"), (1, b"*channels=(1,2")):
    put("serial_tails", bytes([kind, 7]) + reply)
