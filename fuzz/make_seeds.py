#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/: a few ordinary
inputs and the reproducers of the hostile inputs found so far. Run it again after a change;
it only rewrites its own files."""
import io
import os
import struct
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def xml_plist(body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" '
            '"http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n<plist version="1.0">\n' + body + "\n</plist>\n")


def binary_arrays(refs):
    """A binary property list of arrays; refs[i] lists what array i holds, object 0 on top."""
    data = bytearray(b"bplist00")
    offsets = []
    for items in refs:
        offsets.append(len(data))
        data.append(0xA0 | len(items))
        for item in items:
            data += struct.pack(">I", item)
    table = len(data)
    for offset in offsets:
        data += struct.pack(">I", offset)
    data += bytes(6) + bytes([4, 4]) + struct.pack(">QQQ", len(refs), 0, table)
    return bytes(data)


def zip_of(entries):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data in entries:
            archive.writestr(name, data)
    return buffer.getvalue()


INFO = xml_plist("<dict><key>CFBundleIdentifier</key><string>com.example.app</string>"
                 "<key>CFBundleDisplayName</key><string>Пример</string>"
                 "<key>CFBundleShortVersionString</key><string>1.2.3</string>"
                 "<key>MinimumOSVersion</key><string>15.0</string></dict>")
# 200,000 nested arrays: 3 MB unzipped, under the Info.plist cap; libplist overflowed the stack.
DEEP_XML = xml_plist("<array>" * 200000 + "</array>" * 200000)
# The same depth, left open: the reader recurses before it sees the end.
DEEP_XML_OPEN = "<plist>" + "<array>" * 200000
DEEP_BINARY = binary_arrays([[i + 1] for i in range(99999)] + [[]])
DOUBLING_BINARY = binary_arrays([[i + 1, i + 1] for i in range(59)] + [[]])
DEEP_JSON = "[" * 100000 + "1" + "]" * 100000

write("json_document", "object", '{"a":[1,-2,3.5,"x\\u00e9",true,null],"b":{"c":{}}}')
write("json_document", "numbers", "[0,-0,1e2,1E-2,18446744073709551615,18446744073709551616,-9223372036854775808]")
# Read as 1 and 2 under a comma-decimal locale before numbers were read without it.
write("json_document", "out-of-range-number", "1.5e400")
write("json_document", "underflowing-number", "[2.5e-400,-2.5e-400]")
write("json_document", "repeated-keys", '{"a":1,"a":2}')
write("json_document", "deep", DEEP_JSON)

write("command_inputs", "login", '{"email":"a@b.c","password":"p","code":null}')
write("command_inputs", "catalog-install", '{"title":"T","bundle_id":"com.a.b","app_store_id":"12","in_store":true,'
      '"min_ios":"15.0","version":null}')
write("command_inputs", "catalog-install-version", '{"title":"T","bundle_id":"com.a.b","app_store_id":"12","in_store":false,'
      '"min_ios":null,"version":"3.9","external_version_id":" 880713996 "}')
write("command_inputs", "cached-ipa", '{"filename":"app.ipa"}')
write("command_inputs", "deep", DEEP_JSON)

write("settings_file", "settings", '{\n  "downloads_dir": "/home/u/Dravin/downloads",\n  "exports_dir": "/home/u/Dravin/exports",\n'
      '  "theme": "dark",\n  "auto_update": true,\n  "ipatool_keychain_mode": "random",\n'
      '  "selected_device_udid": null\n}')
write("settings_file", "deep", '{"theme":' + DEEP_JSON + "}")

write("cache_file", "cache", '{\n  "known_app_ids": ["a", "b"],\n  "auth_email": null,\n'
      '  "apple_accounts": [{"email": "a@b.c", "added_at": 1700000000}],\n  "active_account_email": "a@b.c",\n'
      '  "pending_jobs": [],\n  "action_history": []\n}')
write("cache_file", "deep", '{"known_app_ids":' + DEEP_JSON + "}")

write("window_file", "window", '{\n  "width": 1280,\n  "height": 800,\n  "maximized": false\n}')
write("window_file", "deep", DEEP_JSON)

write("device_tools", "ideviceinfo", "DeviceName: iPhone\nUniqueDeviceID: 00008030-001A2B3C4D5E6F70\n"
      "ProductVersion: 17.1\nBatteryCurrentCapacity: 87\n")
write("device_tools", "udid-list", "00008030-001A2B3C4D5E6F70\n0123456789abcdef0123456789abcdef01234567\n")
write("device_tools", "app-list-plain", "CFBundleIdentifier, CFBundleVersion, CFBundleDisplayName\n"
      'com.facebook.Facebook, "1043180474", "Facebook"\ncom.example.noversion, "No Version"\n'
      "com.todoist.ios - Todoist 23.4.1\n")
# The version field began with `",`: it was cut at a wrapped index.
write("device_tools", "quoted-comma-row", 'com.a.b, ","Name"\ncom.a.c, ",", "Name"\n')
write("device_tools", "app-list-plist", "NOTE: browsing\n" + xml_plist(
    "<array><dict><key>CFBundleIdentifier</key><string>com.a.b</string>"
    "<key>CFBundleName</key><string>B</string></dict></array>"))
write("device_tools", "deep-plist", DEEP_XML_OPEN)

write("ipatool_output", "auth-info", '{"level":"info","success":true,"email":"a@b.c"}\n')
write("ipatool_output", "version-list", 'log line\n{"success":true,"externalVersionIdentifiers":["1","2",3]}\n')
write("ipatool_output", "error", '{"level":"error","error":"\\u001b[31mfailed\\u001b[0m"}\n')
write("ipatool_output", "deep-line", '{"success":true,"externalVersionIdentifiers":[' + DEEP_JSON + "]}\n")

write("output_lines", "progress", b"\x05\x00\x03\x07\x01downloading 10%\rdownloading 20%\r\nline two\n\xff\xfe tail")
write("output_lines", "long-line", "\x02\x00\x01\x02" + "x" * 300 + "\né" * 20)

write("download_progress", "bar", "\rdownloading  45% |#####     | (12/26 MB, 3.2 MB/s)")
write("download_progress", "sizes", "12.5 MB / 100 MB")
# A total that rounds to no bytes gave a total of 0.
write("download_progress", "zero-total", "9/0,0000002")

write("plist", "info-xml", INFO)
write("plist", "info-binary", binary_arrays([[1], []]))
write("plist", "deep-xml", DEEP_XML_OPEN)
write("plist", "deep-binary", DEEP_BINARY)
write("plist", "doubling-binary", DOUBLING_BINARY)
write("plist", "cycle-binary", binary_arrays([[0]]))

write("ipa_metadata", "app", zip_of([("Payload/App.app/Info.plist", INFO), ("Payload/App.app/App", b"\x7f" * 64)]))
# About 5 KB of archive that crashed every reader of the downloads folder.
write("ipa_metadata", "deep-info-plist", zip_of([("Payload/Deep.app/Info.plist", DEEP_XML)]))
write("ipa_metadata", "deep-binary-info-plist", zip_of([("Payload/Deep.app/Info.plist", DEEP_BINARY)]))

write("version_rules", "orders", "1.2.3\x001.10\x0018446744073709551616.1")
write("version_rules", "entries", '[{"version":"1.0","in_store":true,"is_latest":"yes","external_version_id":"5"},'
      '{"version":"0.9","in_store":false}]')
# 100,000 levels deep: copying the entry overflowed the stack.
write("version_rules", "deep-entry", '[{"version":"1.0","in_store":true,"extra":' + DEEP_JSON + "}]")

write("unicode_text", "mixed", "\u00a0 Привет, World \u2003".encode() + b"\x80\xff\xc3")
write("unicode_text", "combining", "e\u0301\U0001F600İ")

# Input: main.php body, NUL, info.php body, NUL, the device's iOS version.
CATALOG_LIST = ('{"apps":[{"id":"101","title":"Пример","version":"","min_ios":null,"active":"yes"},'
                '{"id":7,"name":"Seven","is_active":0},{"id":"102","title":"Без версии"},"x",{"title":"no id"}]}')
CATALOG_RECORD = ('{"data":{"title":"Пример","icon":"https://example.com/i.png","version":" ",'
                  '"versions":[{"version":"2.0","in_store":true,"is_latest":1,"min_ios":"17.0",'
                  '"bundle_id":" com.example.app ","app_store_id":"123456789","external_version_id":"88"},'
                  '{"version":"1.5","in_store":false,"min_ios":"15.0","bundle_id":"com.example.app",'
                  '"description":"Архивная","external_version_id":87},{"version":"1.0","in_store":"no"}]}}')
write("vendor_catalog", "catalog", CATALOG_LIST + "\0" + CATALOG_RECORD + "\0" + "16.4")
write("vendor_catalog", "bare-list", '[{"id":"a","version":"1","min_ios":"1"},{"id":"b"}]\0'
      '{"version":"3","versions":[{"min_ios":"12","bundle_id":"b.c"}]}\0')
write("vendor_catalog", "deep-record", CATALOG_LIST + "\0" + '{"versions":[' + DEEP_JSON + "]}\0" + "17.0")

write("update_manifest", "update", '{"has_update":true,"version":"1.4.0","build":"140",'
      '"download_url":"https://example.com/dravin_1.4.0_amd64.deb","notes":"Исправления","mandatory":"no"}')
write("update_manifest", "no-update", '{"has_update":0,"version":null,"build":7}')
write("update_manifest", "deep", '{"has_update":true,"notes":' + DEEP_JSON + "}")

PENDING = ('{\n  "known_app_ids": [],\n  "auth_email": null,\n  "apple_accounts": [],\n'
           '  "active_account_email": "a@b.c",\n  "pending_jobs": [\n'
           '    {"id": "j1", "kind": "install", "title": "Пример", "subtitle": "2.0", "catalog_input": '
           '{"title": "Пример", "bundle_id": "com.example.app", "app_store_id": "123", "in_store": true, '
           '"min_ios": "15.0", "version": "2.0"}, "local_path": null, "created_at": 1700000000},\n'
           '    {"id": "j2", "kind": "install", "title": "app.ipa", "subtitle": "", "catalog_input": null, '
           '"local_path": "/home/u/Dravin/downloads/app.ipa", "created_at": 1700000001},\n'
           '    {"id": "j3", "kind": "export", "title": "E", "subtitle": "", "catalog_input": '
           '{"title": "E", "bundle_id": "e.f", "app_store_id": null, "in_store": false, "min_ios": null, '
           '"version": null}, "local_path": null, "created_at": 1700000002},\n'
           '    {"id": "j4", "kind": "open_exports", "title": "O", "subtitle": "", "catalog_input": null, '
           '"local_path": null, "created_at": 1700000003},\n'
           '    {"id": "j5", "kind": "export", "title": "No input", "subtitle": "", "catalog_input": null, '
           '"local_path": "/x.ipa", "created_at": 1700000004},\n'
           '    {"id": "j6", "kind": "Install", "title": "Unknown kind", "subtitle": "", "catalog_input": null, '
           '"local_path": null, "created_at": 1700000005}\n'
           '  ],\n  "action_history": []\n}')
write("job_records", "pending", PENDING)
write("job_records", "deep", '{"pending_jobs":[{"id":"j","kind":"install","title":"t","subtitle":"",'
      '"catalog_input":' + DEEP_JSON + ',"created_at":1}]}')
