"""The package a second time, at a higher version, to upgrade to.

It is the built package with its version raised and a changelog entry added, packed again with
dpkg-deb: what a rebuild from a tree with that changelog entry gives, without compiling the same
sources a second time (minutes on two cores for the same objects). An upgrade exercises dpkg's
steps and the maintainer scripts (the old prerm, the new postinst with the old version, the unit's
restart), and those are the built package's own.
"""
import email.utils
import gzip
import hashlib
import os
import shutil
import subprocess

SUFFIX = "+upgrade1"


def _run(*argv):
    done = subprocess.run(argv, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError("%s failed (exit %d): %s" % (" ".join(argv), done.returncode, done.stderr.strip()))
    return done.stdout


def field(deb, name):
    return _run("dpkg-deb", "-f", deb, name).strip()


def make_upgrade(deb, folder):
    """The path of the upgrade package made from deb in folder, and its version."""
    package, version, arch = field(deb, "Package"), field(deb, "Version"), field(deb, "Architecture")
    newer = version + SUFFIX
    _run("dpkg", "--compare-versions", newer, "gt", version)
    unpacked = os.path.join(folder, "unpacked")
    shutil.rmtree(unpacked, ignore_errors=True)
    _run("dpkg-deb", "-R", deb, unpacked)

    control = os.path.join(unpacked, "DEBIAN", "control")
    with open(control) as f:
        lines = f.read().splitlines()
    with open(control, "w") as f:
        f.write("\n".join("Version: " + newer if line.startswith("Version:") else line for line in lines) + "\n")

    docs = os.path.join(unpacked, "usr", "share", "doc", package)
    for name in ("changelog.Debian.gz", "changelog.gz"):
        changelog = os.path.join(docs, name)
        if os.path.exists(changelog):
            _add_changelog_entry(changelog, package, newer)
            _update_md5sum(unpacked, os.path.relpath(changelog, unpacked))
            break

    out = os.path.join(folder, "%s_%s_%s.deb" % (package, newer, arch))
    _run("dpkg-deb", "--root-owner-group", "--build", unpacked, out)
    shutil.rmtree(unpacked)
    return out, newer


def _add_changelog_entry(path, package, version):
    with gzip.open(path, "rb") as f:
        old = f.read()
    entry = ("%s (%s) unstable; urgency=medium\n\n  * The same build at a higher version, to upgrade to.\n\n"
             " -- Package test <root@localhost>  %s\n\n" % (package, version, email.utils.formatdate()))
    with open(path, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", mtime=0, filename="") as f:
        f.write(entry.encode() + old)


def _update_md5sum(unpacked, relative):
    sums = os.path.join(unpacked, "DEBIAN", "md5sums")
    if not os.path.exists(sums):
        return
    with open(os.path.join(unpacked, relative), "rb") as f:
        digest = hashlib.md5(f.read()).hexdigest()
    with open(sums) as f:
        lines = f.read().splitlines()
    with open(sums, "w") as f:
        f.write("\n".join("%s  %s" % (digest, relative) if line.endswith("  " + relative) else line
                          for line in lines) + "\n")
