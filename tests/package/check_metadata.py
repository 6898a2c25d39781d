#!/usr/bin/env python3
"""What ties the installed package's metadata together, beyond what the validators check file by file.

Usage: check_metadata.py ROOT VERSION SOURCE_DIR APP_ID

ROOT is where the package is installed ("/" after apt-get install). The AppStream component, the desktop
entry and the hicolor icons must all go by the one id, the newest release must be the package's version,
the screenshot must be the picture kept in the source tree, and the Debian copyright file must carry
LICENSE's notice and wording. Prints one line per problem and exits 1 if there is any.
"""

import os
import struct
import sys
import xml.etree.ElementTree as ET
from urllib.parse import urlsplit

SCREENSHOT_SITE = "https://stovrin.org/"
COPYRIGHT_FORMAT = "https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"

problems = []


def problem(text):
    problems.append(text)


def desktop_entry(path):
    """The keys of the [Desktop Entry] group, untranslated."""
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                entry[key.strip()] = value.strip()
    return entry


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def check_appstream(root, version, source_dir, app_id):
    metainfo = os.path.join(root, "usr/share/metainfo", app_id + ".metainfo.xml")
    desktop = os.path.join(root, "usr/share/applications", app_id + ".desktop")
    component = ET.parse(metainfo).getroot()
    entry = desktop_entry(desktop)

    if component.findtext("id") != app_id:
        problem(f"the component id is {component.findtext('id')!r}, not {app_id!r} as its file name says")
    launchables = [l.text for l in component.findall("launchable") if l.get("type") == "desktop-id"]
    if launchables != [app_id + ".desktop"]:
        problem(f"the desktop-id launchables are {launchables}, not the installed {app_id}.desktop")
    if entry.get("Icon") != app_id:
        problem(f"the desktop entry's Icon is {entry.get('Icon')!r}, not the component id {app_id!r}")
    if component.findtext("name") != entry.get("Name"):
        problem(f"the component is named {component.findtext('name')!r}, the desktop entry {entry.get('Name')!r}")

    categories = sorted(c.text for c in component.findall("categories/category"))
    desktop_categories = sorted(c for c in entry.get("Categories", "").split(";") if c)
    if categories != desktop_categories:
        problem(f"the component's categories {categories} differ from the desktop entry's {desktop_categories}")

    # Software centres show the first release as the current one.
    releases = component.findall("releases/release")
    if not releases or releases[0].get("version") != version:
        shown = releases[0].get("version") if releases else None
        problem(f"the newest release in the metainfo is {shown!r}, not the package's version {version!r}")

    screenshots = [s for s in component.findall("screenshots/screenshot") if s.get("type") == "default"]
    if len(screenshots) != 1:
        problem(f"{len(screenshots)} default screenshots, not one")
        return
    for image in screenshots[0].findall("image"):
        url = image.text.strip()
        if not url.startswith(SCREENSHOT_SITE):
            problem(f"the screenshot {url} is not published from the project's site {SCREENSHOT_SITE}")
            continue
        # The site publishes the source tree's files under their paths in it.
        picture = os.path.join(source_dir, urlsplit(url).path.lstrip("/"))
        if not os.path.isfile(picture):
            problem(f"the screenshot {url} has no picture at {picture} in the source tree")
            continue
        stated = (int(image.get("width", "0")), int(image.get("height", "0")))
        if png_size(picture) != stated:
            problem(f"the screenshot is stated as {stated[0]}x{stated[1]} but {picture} is {png_size(picture)}")


def deb822_paragraphs(path):
    """The paragraphs of a Debian control-style file, as lists of (field, value) with continuations kept."""
    paragraphs, fields = [], []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line.strip():
                if fields:
                    paragraphs.append(fields)
                fields = []
            elif line[0] in " \t":
                if not fields:
                    problem(f"{path}: a continuation line with no field: {line!r}")
                    continue
                field, value = fields[-1]
                fields[-1] = (field, value + "\n" + line)
            else:
                field, _, value = line.partition(":")
                fields.append((field, value.strip()))
    if fields:
        paragraphs.append(fields)
    return [dict(p) for p in paragraphs]


def licence_text(value):
    """A License field's full text: the lines after the first, one space taken off, " ." for an empty line."""
    lines = value.split("\n")[1:]
    return "\n".join("" if l.strip() == "." else l[1:] for l in lines)


def check_copyright(root, source_dir):
    path = os.path.join(root, "usr/share/doc/stovrin/copyright")
    paragraphs = deb822_paragraphs(path)
    if not paragraphs or paragraphs[0].get("Format") != COPYRIGHT_FORMAT:
        problem(f"{path} does not start with 'Format: {COPYRIGHT_FORMAT}'")
        return
    with open(os.path.join(source_dir, "LICENSE"), encoding="utf-8") as f:
        licence = f.read()
    # LICENSE is a title, the copyright notice, then the wording that the copyright file must repeat.
    _, notice, wording = licence.partition("\nCopyright (c) ")
    holder, _, wording = wording.partition("\n")
    wording = wording.strip("\n")

    files = [p for p in paragraphs if p.get("Files", "").split() == ["*"]]
    if len(files) != 1:
        problem(f"{path} has {len(files)} paragraphs for 'Files: *', not one")
        return
    if not notice:
        problem("LICENSE has no line 'Copyright (c) ...'")
    if files[0].get("Copyright") != holder:
        problem(f"'Files: *' is copyright {files[0].get('Copyright')!r}, LICENSE says {holder!r}")
    name = files[0].get("License", "").split("\n")[0]
    texts = [licence_text(p["License"]) for p in paragraphs if p.get("License", "").split("\n")[0] == name]
    texts = [t for t in texts if t]
    if len(texts) != 1:
        problem(f"{path} has {len(texts)} full texts of the licence {name!r}, not one")
    elif texts[0] != wording:
        problem(f"the text of licence {name!r} in {path} is not LICENSE's wording")


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    root, version, source_dir, app_id = sys.argv[1:]
    check_appstream(root, version, source_dir, app_id)
    check_copyright(root, source_dir)
    for text in problems:
        print(text)
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
