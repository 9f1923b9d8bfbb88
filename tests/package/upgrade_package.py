"""The package a second time, at a higher version, to upgrade to: built from a copy of the tree
whose debian/changelog has one more entry, with DEB_BUILD_OPTIONS=nocheck (the plain stage ran the
tests).

The copy is kept in the cache at a fixed path with its build folder (obj-*), and dpkg-buildpackage
runs without its first clean (-nc), so a later run recompiles only what changed since; the copy's
sources are replaced at each run, their times kept, and debhelper's marks of a finished build are
removed so that each step runs again.
"""
import email.utils
import glob
import os
import shutil
import subprocess

SUFFIX = "+upgrade1"
# What is not copied: the checkout's own build folders and results, as scripts/build-deb.sh does.
EXCLUDED = ["./.git", "./build*", "./dist", "./obj-*", "node_modules", "./var"]
# debhelper's record of a build that ran: without them every step runs again.
DEBHELPER_MARKS = ["debian/debhelper-build-stamp", "debian/.debhelper", "debian/files", "debian/*.debhelper.log",
                   "debian/*.substvars", "debian/*.debhelper"]


class BuildError(Exception):
    """The upgrade package could not be built; the message says which step and why."""


def _run(argv, what, **kwargs):
    done = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise BuildError("%s failed (exit %d): %s" % (what, done.returncode, (done.stderr or done.stdout)[-3000:]))
    return done.stdout


def field(deb, name):
    return _run(["dpkg-deb", "-f", deb, name], "dpkg-deb -f " + name).strip()


def make_upgrade(tree, deb, folder, out):
    """Builds the upgrade of deb from tree in folder (kept between runs); the path of the .deb it
    copies into out, and its version."""
    package, version = field(deb, "Package"), field(deb, "Version")
    newer = version + SUFFIX
    _run(["dpkg", "--compare-versions", newer, "gt", version], "dpkg --compare-versions")
    source = os.path.join(folder, package)
    os.makedirs(source, exist_ok=True)
    for entry in os.listdir(source):
        if not entry.startswith("obj-"):
            path = os.path.join(source, entry)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
    for old in glob.glob(os.path.join(folder, "%s*_*" % package)):
        os.remove(old)
    tar = subprocess.Popen(["tar", "-C", tree, *("--exclude=" + pattern for pattern in EXCLUDED), "-cf", "-", "."],
                           stdout=subprocess.PIPE)
    _run(["tar", "-C", source, "-xf", "-"], "copying the tree", stdin=tar.stdout)
    tar.stdout.close()
    if tar.wait() != 0:
        raise BuildError("tar of the tree failed (exit %d)" % tar.returncode)
    for pattern in DEBHELPER_MARKS:
        for path in glob.glob(os.path.join(source, pattern)):
            shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    _add_changelog_entry(os.path.join(source, "debian", "changelog"), package, newer)

    env = dict(os.environ, DEB_BUILD_OPTIONS="nocheck")
    _run(["dpkg-buildpackage", "-us", "-uc", "-b", "-nc", "-Pnocheck", "-j%d" % len(os.sched_getaffinity(0))],
         "dpkg-buildpackage of the upgrade", cwd=source, env=env)
    built = glob.glob(os.path.join(folder, "%s_%s_*.deb" % (package, newer)))
    if len(built) != 1:
        raise BuildError("dpkg-buildpackage of the upgrade left %d %s_%s .deb files" % (len(built), package, newer))
    shutil.copy(built[0], out)
    return os.path.join(out, os.path.basename(built[0])), newer


def _add_changelog_entry(path, package, version):
    with open(path) as f:
        old = f.read()
    entry = ("%s (%s) unstable; urgency=medium\n\n  * The same tree at a higher version, to upgrade to.\n\n"
             " -- Package test <root@localhost>  %s\n\n" % (package, version, email.utils.formatdate()))
    with open(path, "w") as f:
        f.write(entry + old)
