#!/usr/bin/env python3
"""package_root.py ROOT PACKAGE...

Makes ROOT a Debian 12 system holding only what a fresh machine would have
after installing PACKAGE... (without their recommendations) on top of its
required packages and git: the files of exactly those packages and their
dependencies, taken from this machine's installed copies (hard links, so it
takes seconds), with /etc, the alternatives' links and a dpkg status that
lists those packages alone. A command run in it (chroot) finds no tool,
header or library that the list does not bring.

Dependencies are followed as this machine met them (the first alternative
installed here), so the root is what apt would make of the list here.
Exits 1 naming a listed package this machine has not installed."""
import os
import re
import shutil
import subprocess
import sys

DPKG = "/var/lib/dpkg"


def installed_packages():
    """Installed packages of this machine's architecture (or none) as
    {name: fields}, and {virtual name: [names of those providing it]}."""
    packages, providers = {}, {}
    arch = native_arch()
    with open(f"{DPKG}/status", encoding="utf-8", errors="surrogateescape") as status:
        for stanza in status.read().split("\n\n"):
            fields = dict(re.findall(r"^([A-Za-z-]+): ?(.*)$", stanza, re.M))
            if fields.get("Status") != "install ok installed":
                continue
            if fields.get("Architecture") not in ("all", arch):
                continue
            fields["stanza"] = stanza.strip("\n")
            packages[fields["Package"]] = fields
            for provided in relations(fields.get("Provides", "")):
                providers.setdefault(provided[0], []).append(fields["Package"])
    return packages, providers


def native_arch():
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()


def relations(text):
    """A Depends-like field as a list of alternatives, each a list of names."""
    result = []
    for group in text.split(","):
        names = [re.sub(r"[\s(:].*", "", choice.strip()) for choice in group.split("|")]
        names = [name for name in names if name]
        if names:
            result.append(names)
    return result


def closure(wanted, installed, providers):
    """What a machine with only its required packages and git gets by
    installing `wanted`, as this machine resolved it: each dependency met by
    the first of its alternatives installed here, directly or provided."""
    base = [name for name, fields in installed.items()
            if fields.get("Priority") == "required" or fields.get("Essential") == "yes"]
    missing = [name for name in wanted + ["git"] if name not in installed]
    if missing:
        sys.exit("package_root: this machine has not installed " + " ".join(missing) +
                 " (apt-get install -y them first)")
    found, todo = set(), base + ["git"] + wanted
    while todo:
        name = todo.pop()
        if name in found:
            continue
        found.add(name)
        fields = installed[name]
        for group in relations(fields.get("Pre-Depends", "") + "," + fields.get("Depends", "")):
            met = next((choice for choice in group if choice in installed), None)
            if met is None:
                met = next((provider for choice in group for provider in providers.get(choice, [])),
                           None)
            if met is None:
                sys.exit(f"package_root: nothing installed here meets {' | '.join(group)} "
                         f"(a dependency of {name})")
            todo.append(met)
    return sorted(found)


def file_list(name):
    for candidate in (f"{DPKG}/info/{name}.list", f"{DPKG}/info/{name}:{native_arch()}.list"):
        if os.path.exists(candidate):
            with open(candidate, encoding="utf-8", errors="surrogateescape") as listed:
                return [line for line in listed.read().split("\n") if line]
    return []


def place(root, path):
    """Puts this machine's `path` (a file, link or folder) at the same place
    under `root`; folders on the way are placed where they really are, so
    that /lib/x is placed as /usr/lib/x behind the root's own /lib link."""
    parent = os.path.realpath(os.path.dirname(path))
    path = os.path.join(parent, os.path.basename(path))
    target = root + path
    if os.path.lexists(target):
        return
    try:
        info = os.lstat(path)
    except FileNotFoundError:
        return
    if not os.path.isdir(root + parent):
        place(root, parent)
    if os.path.islink(path):
        os.symlink(os.readlink(path), target)
    elif os.path.isdir(path):
        os.mkdir(target, info.st_mode & 0o7777)
    else:
        os.link(path, target)


def alternatives_links():
    """The links update-alternatives made outside /etc (e.g. /usr/bin/c++),
    which no package lists."""
    links = []
    folder = f"{DPKG}/alternatives"
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), encoding="utf-8") as alternative:
            lines = alternative.read().split("\n")
        links.append(lines[1])
        index = 2
        while index + 1 < len(lines) and lines[index]:
            links.append(lines[index + 1])
            index += 2
    return links


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    root = os.path.abspath(sys.argv[1])
    wanted = sys.argv[2:]
    installed, providers = installed_packages()
    packages = closure(wanted, installed, providers)
    os.makedirs(root, exist_ok=True)
    # Merged /usr: /bin, /lib and the like are links into /usr.
    for top in ("bin", "sbin", "lib", "lib32", "lib64", "libx32"):
        if os.path.islink("/" + top):
            os.symlink(os.readlink("/" + top), f"{root}/{top}")
    # A copy, not links: what runs in the root may write its settings.
    shutil.copytree("/etc", f"{root}/etc", symlinks=True)
    for name in packages:
        for path in file_list(name):
            place(root, path)
    for link in alternatives_links():
        if os.path.lexists(link) and os.path.isdir(root + os.path.dirname(link)):
            place(root, link)
    for folder in ("proc", "dev", "sys", "tmp", "root", "var/tmp", "var/lib/dpkg/info",
                   "var/lib/dpkg/updates", "src"):
        os.makedirs(f"{root}/{folder}", exist_ok=True)
    os.chmod(f"{root}/tmp", 0o1777)
    with open(f"{root}{DPKG}/status", "w", encoding="utf-8", errors="surrogateescape") as status:
        status.write("\n\n".join(installed[name]["stanza"] for name in packages) + "\n")
    for name in ("arch", "available"):
        if os.path.exists(f"{DPKG}/{name}"):
            shutil.copy(f"{DPKG}/{name}", f"{root}{DPKG}/{name}")
    print(f"package_root: {len(packages)} packages in {root}")


if __name__ == "__main__":
    main()
