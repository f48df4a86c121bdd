"""Diagnostics: that finding, wording and quoting the faults of a text takes a few times its parse."""

import sys

from timing import sorvel_times

# A misspelt name costs the elaboration of its document too, and the search for its neighbour
# among the 10,000 bindings, which differ from each other by a digit or two.
SAMPLES = {"0/100000": ("100,000 broken lines", 3), "1/10000": ("10,000 misspelt names", 10)}


def main():
    ours = sorvel_times("diagnostics")
    met = True
    for arguments, (sample, most) in SAMPLES.items():
        parse, check = ours[f"parse/{arguments}"], ours[f"check/{arguments}"]
        print(f"{sample}: parsed in {parse:.1f} ms, checked in {check:.1f} ms, {check / parse:.1f} "
              f"times as long (at most {most})")
        met &= check / parse <= most
    return 0 if met else 1


if __name__ == "__main__":
    sys.exit(main())
