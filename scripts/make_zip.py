#!/usr/bin/env python3
"""Writes a zip whose bytes depend only on its files: entries in the order
given, each with the time of SOURCE_DATE_EPOCH and fixed attributes.

Usage: make_zip.py OUT.zip SOURCE=NAME[:crlf] ...
":crlf" writes a text file with CR LF line ends."""

import os
import sys
import time
import zipfile


def main():
    stamp = time.gmtime(int(os.environ.get("SOURCE_DATE_EPOCH", "315532800")))
    # Zip times start in 1980.
    date_time = max(stamp[:6], (1980, 1, 1, 0, 0, 0))
    with zipfile.ZipFile(sys.argv[1], "w") as archive:
        for entry in sys.argv[2:]:
            source, _, name = entry.partition("=")
            name, _, mode = name.partition(":")
            data = open(source, "rb").read()
            if mode == "crlf":
                data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
            info = zipfile.ZipInfo(name, date_time=date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0
            info.external_attr = 0x20  # FILE_ATTRIBUTE_ARCHIVE
            archive.writestr(info, data, compresslevel=9)


if __name__ == "__main__":
    main()
