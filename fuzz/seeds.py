#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into corpus/<target>/.

The format_text and settings targets read their input with libFuzzer's
FuzzedDataProvider: integers from the end of the input, strings from its
front (a backslash and another character end a string; two backslashes are
one). Input encodes a seed that way from the operations it names.
"""
import base64
import os

HERE = os.path.dirname(os.path.abspath(__file__))


class Input:
    """Builds what FuzzedDataProvider reads back as the given values."""

    def __init__(self):
        self.front = bytearray()
        self.back = []  # in the order they are consumed, from the end

    def string(self, text, max_length=None):
        data = text.encode("latin-1") if isinstance(text, str) else text
        for byte in data:
            self.front += b"\\\\" if byte == 0x5C else bytes([byte])
        if max_length is None or len(data) < max_length:
            self.front += b"\\ "

    def integer(self, value, low, high):
        span = high - low
        value -= low
        consumed = []
        offset = 0
        while offset < 64 and (span >> offset) > 0:
            consumed.append(0)
            offset += 8
        # The first byte consumed is the most significant.
        for i in range(len(consumed)):
            consumed[i] = (value >> (8 * (len(consumed) - 1 - i))) & 0xFF
        self.back += consumed

    def boolean(self, value):
        self.integer(1 if value else 0, 0, 255)

    def rest(self, text):
        self.front += text.encode("latin-1")

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def format_text():
    seeds = {
        "middle": (False, "Pavlix: %s ready", "Accounting %s", "on line"),
        "first-flag": (True, "Pavlix: %s", "Accounting: %s pages", "12"),
        "two": (False, "%s and %s", "", "one"),
        "percent-twice": (False, "100%%s", "", "x"),
        "argument-holds-placeholder": (True, "", "[%s]", "%s%s"),
        "none": (False, "no placeholder %d %n", "", "arg"),
        "short": (False, "%", "%s", ""),
        "at-end": (True, "", "end %s", "\\"),
    }
    for name, (flag, clear, set_, argument) in seeds.items():
        seed = Input()
        seed.boolean(flag)
        seed.string(clear)
        seed.string(set_)
        seed.rest(argument)
        write("format_text", name, seed.bytes())


# Base keys of the settings target, by index (settings_fuzz.cpp, kBaseKeys).
BASE_KEYS = [
    "ATTR_SNMP_CUSTOMER_PASSWORD", "ATTR_SNMP_ADMIN_PASSWORD",
    "ATTR_SNMP_SYS_NAME", "ATTR_DEVICE_SERIAL", "FUZZ_PLAIN",
    "X_ATTR_SNMP_ADMIN_PASSWORD", "ATTR_SNMP_CUSTOMER_PASSWORD_2",
    "ATTR_SNMP_ADMIN_PASSWORD_ATTR_SNMP_CUSTOMER_PASSWORD", "FUZZ_SYS",
    "FUZZ_REMX", "FUZZ_UPPER", "FUZZ_EMPTY", "FUZZ_UNKNOWN", ""]
CUSTOMER, ADMIN, SYS_NAME, SERIAL, PLAIN = 0, 1, 2, 3, 4
UNKNOWN = 12
BASE_COUNT = len(BASE_KEYS)


def key_text(base, case=0, prefix="", suffix="", raw=""):
    """The key that the settings target makes of these choices."""
    name = BASE_KEYS[base]
    if case == 1:
        return prefix + name + suffix
    if case == 2:
        return name + "\0" + suffix
    if case == 3:
        unit = prefix or "K"
        return unit * -(-len(suffix) // len(unit)) + name
    if case == 4:
        return raw
    return name


def b64(text):
    return base64.b64encode(text.encode("latin-1")).decode("ascii")


class Settings(Input):
    def op(self, code):
        self.integer(code, 0, 2)

    def key(self, base, case=0, prefix="", suffix="", raw=""):
        self.integer(base, 0, BASE_COUNT - 1)
        self.integer(case, 0, 4)
        if case == 1:
            self.string(prefix, 16)
            self.string(suffix, 16)
        elif case == 2:
            self.string(suffix, 16)
        elif case == 3:
            self.string(prefix, 8)
            self.integer(len(suffix), 1, 20000)
            self.boolean(True)
        elif case == 4:
            self.string(raw, 64)

    def get(self, keys):
        self.op(1)
        self.integer(len(keys), 0, 6)
        for key in keys:
            self.key(**key)

    def set(self, items, secret_flags):
        self.op(2)
        self.integer(len(items), 0, 6)
        for key, value in items:
            self.key(**key)
            text = key_text(**key)
            if "ATTR_SNMP_CUSTOMER_PASSWORD" in text or "ATTR_SNMP_ADMIN_PASSWORD" in text:
                encode = secret_flags.pop(0)
                self.string(value, 64)
                self.boolean(encode)
            else:
                self.string(value, 64)

    def add_type(self, key, type_index):
        self.op(0)
        self.key(**key)
        self.integer(type_index, 0, 4)


def settings():
    seed = Settings()
    seed.set([({"base": ADMIN}, "maplesyrup"), ({"base": SYS_NAME}, "printer-1")],
             [True])
    seed.get([{"base": ADMIN}, {"base": SYS_NAME}])
    write("settings", "secret-and-plain", seed.bytes())

    seed = Settings()
    seed.set([({"base": ADMIN, "case": 1, "prefix": "X_"}, "prefixed-password"),
              ({"base": CUSTOMER, "case": 1, "suffix": "_2"}, "suffixed-password")],
             [True, True])
    seed.get([{"base": ADMIN, "case": 1, "prefix": "X_"},
              {"base": CUSTOMER, "case": 1, "suffix": "_2"},
              {"base": ADMIN, "case": 1, "prefix": "unlisted-"}])
    write("settings", "prefix-suffix", seed.bytes())

    seed = Settings()
    seed.set([({"base": ADMIN}, "short"), ({"base": SYS_NAME}, "after")], [True])
    write("settings", "short-password", seed.bytes())

    seed = Settings()
    seed.set([({"base": SYS_NAME}, "before"), ({"base": CUSTOMER}, "not base64!"),
              ({"base": PLAIN}, "never")], [False])
    write("settings", "not-base64", seed.bytes())

    seed = Settings()
    seed.get([{"base": ADMIN, "case": 2, "suffix": "tail"}, {"base": SERIAL},
              {"base": UNKNOWN}, {"base": 0, "case": 4, "raw": "raw\x01key"}])
    seed.set([({"base": ADMIN, "case": 2, "suffix": ""}, "nul-key-password"),
              ({"base": SERIAL}, "sys value")], [True])
    write("settings", "nul-and-other-types", seed.bytes())

    seed = Settings()
    seed.add_type({"base": 0, "case": 4, "raw": "NEW_REM_KEY"}, 0)
    seed.set([({"base": 0, "case": 4, "raw": "NEW_REM_KEY"}, "new")], [])
    seed.get([{"base": 0, "case": 4, "raw": "NEW_REM_KEY"},
              {"base": SYS_NAME, "case": 3, "prefix": "long", "suffix": "x" * 5000}])
    write("settings", "new-key-long-key", seed.bytes())

    long_key = {"base": PLAIN, "case": 3, "prefix": "L", "suffix": "x" * 3500}
    seed = Settings()
    seed.add_type(long_key, 0)
    seed.set([(long_key, "long key value")], [])
    seed.get([long_key, {"base": PLAIN}])
    write("settings", "long-rem-key", seed.bytes())


def base64_texts():
    seeds = {
        "password": b"bWFwbGVzeXJ1cA==",
        "empty": b"",
        "one": b"YQ==",
        "two": b"YWI=",
        "three": b"YWJj",
        "no-padding": b"YQ",
        "bits-after-end": b"YR==",
        "padding-inside": b"YQ==YQ==",
        "three-pads": b"Y===",
        "whitespace": b"YWJj\n",
        "binary": bytes([0, 0xFF, 0x3D, 0x2B, 0x2F, 0x80]),
    }
    for name, data in seeds.items():
        write("base64", name, data)


def command_scripts():
    seeds = {
        "session": "register alice\nget ATTR_SNMP_SYS_NAME\n"
                   "set ATTR_SNMP_SYS_NAME=printer-1\nunregister\n",
        "comments": "# a comment\n  snmp alerts   # trailing\n\n"
                    "snmp notify -3\n",
        "quotes": "set ATTR_SNMP_SYS_LOCATION=\"Room 4, \\\"east\\\"\"\n"
                  "set 'KEY WITH BLANKS'=x\"y z\"'#'\n",
        "crlf": "register bob\r\nwsd-off\r\n\tpavlix text\r",
        "unterminated": "set KEY=\"open\nget KEY\n",
        "empty-words": "set \"\" ''\n#\n#only\n",
        "byte-order-mark": "\xef\xbb\xbfregister carol\n\xef\xbb\xbfget X\n",
    }
    for name, text in seeds.items():
        write("command_parser", name, text.encode("latin-1"))


def ipp_message(op, groups, version=(2, 0), request_id=1, data=b""):
    """An IPP message: groups is a list of (group tag, attributes), each
    attribute (value tag, name, [values]); a value is bytes, a str or an
    int (four octets). A name of "" adds a value to the attribute before."""
    out = bytes(version) + op.to_bytes(2, "big") + request_id.to_bytes(4, "big")
    for group, attributes in groups:
        out += bytes([group])
        for tag, name, values in attributes:
            for i, value in enumerate(values):
                if isinstance(value, int):
                    value = value.to_bytes(4, "big", signed=True)
                elif isinstance(value, str):
                    value = value.encode("utf-8")
                label = name.encode() if i == 0 else b""
                out += bytes([tag]) + len(label).to_bytes(2, "big") + label
                out += len(value).to_bytes(2, "big") + value
    return out + b"\x03" + data


def ipp_requests():
    header = [(0x47, "attributes-charset", ["utf-8"]),
              (0x48, "attributes-natural-language", ["en"]),
              (0x45, "printer-uri", ["ipp://127.0.0.1:8631/ipp/print"])]
    operation = 0x01
    printer = 0x04
    get = ipp_message(0x000B, [(operation, header + [
        (0x44, "requested-attributes", ["all", "media-col-database"])])])
    seeds = {
        "get-printer-attributes": get,
        "get-some": ipp_message(0x000B, [(operation, header + [
            (0x44, "requested-attributes",
             ["printer-name", "printer-alert", "copies-default"])])]),
        "set-location-info-integer": ipp_message(0x0013, [
            (operation, header),
            (printer, [(0x41, "printer-location", ["Hall B"]),
                       (0x35, "printer-info", [b"\x00\x02de\x00\x04Mono"]),
                       (0x21, "copies-default", [3])])]),
        "set-not-settable": ipp_message(0x0013, [
            (operation, header),
            (printer, [(0x42, "printer-name", ["x"]),
                       (0x41, "printer-location", ["a", "b"])])]),
        "print-job-with-data": ipp_message(0x0002, [(operation, header)],
                                           data=b"%!PS\nshowpage\n"),
        "collection": ipp_message(0x000B, [(operation, header + [
            (0x34, "media-col", [b""]),
            (0x4A, "", [b"media-size"]),
            (0x34, "", [b""]),
            (0x4A, "", [b"x-dimension"]),
            (0x21, "", [21000]),
            (0x37, "", [b""]),
            (0x37, "", [b""])])]),
        "version-3": ipp_message(0x000B, [(operation, header)],
                                 version=(3, 0)),
        "no-charset": ipp_message(0x000B, [(operation, header[1:])]),
        "truncated": get[:len(get) // 2],
    }
    for name, data in seeds.items():
        write("ipp_request", name, data)


def http_requests():
    """The first octet picks the read size (1: one octet a read)."""
    body = ipp_message(0x000B, [(0x01, [(0x47, "attributes-charset", ["utf-8"])])])
    post = (b"POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\n"
            b"Content-Length: %d\r\n\r\n" % len(body)) + body
    chunked = (b"POST /ipp/print HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n"
               b"%x;ext=1\r\n" % len(body) + body + b"\r\n0\r\nX-T: 1\r\n\r\n")
    seeds = {
        "pipelined": b"\x00" + post + post,
        "chunked-one-octet-reads": b"\x00" + chunked + post,
        "both-lengths": b"\x05" + chunked.replace(
            b"chunked\r\n", b"chunked\r\nContent-Length: 3\r\n", 1),
        "http-1.0-keep-alive": b"\x80" + post.replace(
            b"HTTP/1.1\r\n", b"HTTP/1.0\r\nConnection: keep-alive\r\n", 1),
        "repeated-fields": b"\x10GET / HTTP/1.1\r\n" + b"Accept: */*\r\n" * 60,
    }
    for name, data in seeds.items():
        write("http_reader", name, data)


if __name__ == "__main__":
    format_text()
    settings()
    base64_texts()
    command_scripts()
    ipp_requests()
    http_requests()
