#!/usr/bin/env python3
"""Writes the libFuzzer dictionaries fuzz/dict/<target>.dict of the key-driven
formats: every dictionary key found in the target's seeds (property lists,
read with plistlib), the keys the program reads that the seeds may lack, and
the property-list syntax. Run after the seeds change (the seeds the program
writes: tests/app/test_fuzz_seeds.cpp); the dictionaries are kept in the
repository. scripts/common.sh passes a target its dictionary with -dict=."""
import os
import plistlib

HERE = os.path.dirname(os.path.abspath(__file__))

PLIST_SYNTAX = [
    '<?xml version="1.0" encoding="UTF-8"?>', '<plist version="1.0">', "</plist>", "<dict>", "</dict>", "<dict/>",
    "<array>", "</array>", "<array/>", "<key>", "</key>", "<string>", "</string>", "<integer>", "</integer>",
    "<real>", "</real>", "<true/>", "<false/>", "<data>", "</data>", "<date>", "</date>", "bplist00",
]

STRIP_KEYS = ["name", "indexInInputStream", "wirelessName", "playerName", "panel", "audioInput", "pan", "gain",
              "scpEnabled", "autoSolo", "rfWarnEnabled", "channelEnabled", "csID", "linkGroup", "audioHistory",
              "playerVisible"]
SHOW_KEYS = ["chanList", "clients", "outputChannel", "selectedSnapshot", "snapshots", "inputDeviceUID",
             "outputDeviceUID", "playerOpen", "chatOpen", "title", "orderIndex", "midiB1", "midiB2", "midiCommand",
             "midiChannel", "groupNames", "channelSettings", "groupIndex", "audioOutput"] + STRIP_KEYS
PERFORMER_KEYS = ["Name", "RoleName", "Image", "Comments", "Version", "Compressed", "Scaled"]
PREFERENCE_PARTS = ["general", "chat", "color", "chatSettings", "groupColors", "red", "green", "blue", "alpha",
                    "lineThickness", "colorForAudio", "colorForRF", "colorForRFA", "colorForRFB",
                    "colorForChannelStripBorder"] + ["CB %d" % n for n in range(1, 13)] + \
                   ["CB MIDI %d" % n for n in range(1, 13)]
SETTINGS_KEYS = ["UserSettings", "players", "UserIPS", "PreviousShowFile", "InputDeviceUID", "OutputDeviceUID",
                 "autoLaunch", "autoLaunchTime", "Settings", "chatSettings", "groupColors", "horizontalZoom",
                 "channelWindowAutoSave7", "userMes", "snaps", "alerts", "onTop"] + PREFERENCE_PARTS + PERFORMER_KEYS
KSF_KEYS = ["chanList", "groupList", "channelName", "channelPan", "rfDisabled", "detectionDisabled", "deviceName",
            "groupIndex", "groupName"]
# Client messages: keyed archives (NSKeyedArchiver) of a dictionary whose
# "Command" names what the desk does.
ARCHIVE_KEYS = ["$archiver", "NSKeyedArchiver", "$objects", "$top", "root", "$class", "$classname", "$classes",
                "$version", "$null", "CF$UID", "NS.keys", "NS.objects", "NS.string", "NS.bytes", "NS.data",
                "NSDictionary", "NSMutableDictionary", "NSArray", "NSMutableArray", "NSString", "NSMutableString",
                "NSNumber", "NSData", "NSObject"]
COMMANDS = ["Command", "Value", "ClientID", "CSID", "index", "sender", "type", "DisplayName", "DelayInSamples",
            "WantsToStream", "AACAvailable", "ActiveChannels", "AutoSoloedChannels", "BatteryThreshold",
            "ChannelClicked", "ChannelCount", "ChannelLongClicked", "Channels", "ChatClients", "ChatColors",
            "ChatMessage", "ChatMessageFromClient", "ChatMessageHistory", "Clear", "ClientNames", "ClientsEnabled",
            "ExistingPlayers", "GroupAssignments", "GroupClicked", "GroupColors", "GroupLongClicked", "GroupNames",
            "GroupStates", "HardClear", "InitialDataReady", "NewPlayer", "PlaybackStarted", "PlaybackStopped",
            "RegisterToChat", "ResetChannel", "ResetWarnings", "SampleRate", "Snapshot", "SnapshotNames", "SoloOn",
            "SoloedChannels", "StartStream", "StopStream", "StreamingChannels", "StreamingMode", "WirelessInfo",
            "groupColors"]

TARGETS = {
    "show": SHOW_KEYS + PERFORMER_KEYS,
    "plist": SHOW_KEYS,
    "kpf": PREFERENCE_PARTS,
    "pla": PERFORMER_KEYS,
    "settings": SETTINGS_KEYS + SHOW_KEYS,
    "ksf": KSF_KEYS,
    "kip": [],
    "dispatcher": COMMANDS + ARCHIVE_KEYS,
    "archive": ARCHIVE_KEYS + COMMANDS,
    "client_frames": ARCHIVE_KEYS + COMMANDS,
}


def keys_of(value, out):
    if isinstance(value, dict):
        for k, v in value.items():
            out.add(str(k))
            keys_of(v, out)
    elif isinstance(value, list):
        for v in value:
            keys_of(v, out)


def quoted(text):
    out = ""
    for b in text.encode("utf-8"):
        out += chr(b) if 32 <= b < 127 and chr(b) not in '"\\' else "\\x%02X" % b
    return '"' + out + '"'


def main():
    os.makedirs(os.path.join(HERE, "dict"), exist_ok=True)
    for target, extra in TARGETS.items():
        keys = set(extra)
        corpus = os.path.join(HERE, "corpus", target)
        for name in sorted(os.listdir(corpus)) if os.path.isdir(corpus) else []:
            try:
                with open(os.path.join(corpus, name), "rb") as f:
                    keys_of(plistlib.load(f), keys)
            except Exception:
                pass
        entries = sorted(k for k in keys if 0 < len(k) <= 64)
        with open(os.path.join(HERE, "dict", target + ".dict"), "w") as f:
            f.write("# Keys of the %s format and property-list syntax (fuzz/make_dicts.py).\n" % target)
            for k in entries:
                f.write(quoted("<key>%s</key>" % k) + "\n")
                f.write(quoted(k) + "\n")
            for s in PLIST_SYNTAX:
                f.write(quoted(s) + "\n")


if __name__ == "__main__":
    main()
