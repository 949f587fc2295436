"""The markdown report of the Wine benchmark: the tables per payload size and each target
with its verdict."""

import datetime
import subprocess

import winebox
from bench_figures import APPLIES, fastest, median
from large_payloads import GiB, MiB, describe_size

# The targets: the apply within 1.3 times a durable copy of the same bytes at 512 MiB and
# 2 GiB, and its copy phase alone within that at 64 MiB, where the update's fixed work
# outweighs the copy; a peak of at most 32 MiB with a payload of 1 GiB; the pinned apply
# within the plain apply plus 1.2 times one SHA-256 pass over the same bytes, and, with the
# updater's own SHA-256, within 1.1 times the plain apply by the medians.
APPLY_RATIO = 1.3
APPLY_SIZES = (512 * MiB, 2 * GiB)
COPY_PHASE_SIZES = (64 * MiB,)
PEAK_LIMIT_KIB = 32 * 1024
PEAK_SIZES = (1 * GiB,)
CHECK_RATIO = 1.2
CHECK_SIZES = (512 * MiB, 2 * GiB)
RELEASED_RATIO = 1.1


def seconds(value):
    return "%.3f s" % value if value is not None else "-"


def ratio(a, b):
    return a / b if a is not None and b else None


def ratio_text(value):
    return "%.2f" % value if value is not None else "-"


def rate(size, value):
    return "%.0f MiB/s" % (size / MiB / value) if value else "-"


def mib(kib):
    return "%.1f MiB" % (kib / 1024) if kib is not None else "-"


def spread(values):
    if not values:
        return "-"
    return " / ".join("%.3f" % v for v in (min(values), median(values), max(values)))


def large_address_aware(path):
    with open(path, "rb") as f:
        header = f.read(4096)
    pe = int.from_bytes(header[0x3C:0x40], "little")
    return bool(int.from_bytes(header[pe + 22:pe + 24], "little") & 0x0020)


def wine_version():
    try:
        return subprocess.run(["wine", "--version"], capture_output=True, text=True,
                              timeout=60).stdout.strip()
    except (OSError, subprocess.TimeoutExpired):
        return "unknown"


def check_copy_phase(f):
    r = ratio(fastest(f.copy_phases["apply"]), f.fastest("durable"))
    return ratio_text(r), r is not None and r <= APPLY_RATIO


def check_apply(f):
    r = ratio(f.fastest("apply"), f.fastest("durable"))
    return ratio_text(r), r is not None and r <= APPLY_RATIO


def check_peak(kind):
    def check(f):
        peak = f.peak_kib[kind]
        return mib(peak), peak is not None and peak <= PEAK_LIMIT_KIB
    return check


def check_pinned(f):
    extra = None
    if f.fastest("pinned") is not None and f.fastest("apply") is not None:
        extra = f.fastest("pinned") - f.fastest("apply")
    r = ratio(extra, f.fastest("hash"))
    return ratio_text(r) + " passes", r is not None and r <= CHECK_RATIO


def check_released(f):
    r = ratio(f.median("pinned"), f.median("apply"))
    return ratio_text(r) + " times", r is not None and r <= RELEASED_RATIO


def verdict(figures, sizes, check):
    """'**met**' or '**not met**' with the figure of each size, or 'not measured' when none of
    the sizes was measured."""
    measured = {f.size: f for f in figures}
    parts, met = [], True
    for size in sizes:
        if size not in measured:
            parts.append("%s not measured" % describe_size(size))
            continue
        text, ok = check(measured[size])
        parts.append("%s: %s" % (describe_size(size), text))
        met = met and ok
    if all(size not in measured for size in sizes):
        return "not measured"
    return "%s (%s)" % ("**met**" if met else "**not met**", "; ".join(parts))


def report(out, update, pinned_note, figures, runs, native_note):
    p = lambda *lines: print(*lines, sep="\n", file=out)  # noqa: E731
    bits = "32-bit (PE32, i386)" if winebox.is_32bit_program(update) else "64-bit (PE32+)"
    loads = [load for f in figures for load in f.loads]
    p("## The real Update.exe under Wine", "",
      "- Measured on %s; %s" % (datetime.date.today().isoformat(), wine_version()),
      "- Update.exe: %s, large-address-aware: %s" % (
          bits, "yes" if large_address_aware(update) else "no"),
      "- Load average (1 min) before the timed runs: %s" % (
          "%.2f to %.2f" % (min(loads), max(loads)) if loads else "-"),
      "- " + pinned_note)
    if native_note:
        p("- " + native_note)

    p("", "### Apply against copying", "",
      "Fastest of %d rounds, the kinds taking turns. Apply: from the press of Apply to the "
      "completion message's window being mapped (the whole update). Pinned apply: the same "
      "with an Update.exe that has the payload's SHA-256 digests built in. Copies: the same "
      "three files through one buffer of 4 MiB, the copies' own (the updater copies in "
      "pieces of 1 MiB); the durable one flushes each, renames it over its file and flushes "
      "the folder." % runs, "",
      "| payload | apply | pinned apply | plain copy | durable copy | apply / durable copy | "
      "pinned apply / durable copy |", "|---|---|---|---|---|---|---|")
    for f in figures:
        apply, pinned = (f.failure[k] and "failed" or seconds(f.fastest(k)) for k in APPLIES)
        p("| %s | %s | %s | %s | %s | %s | %s |" % (
            describe_size(f.size), apply, pinned, seconds(f.fastest("copy")),
            seconds(f.fastest("durable")),
            ratio_text(ratio(f.fastest("apply"), f.fastest("durable"))),
            ratio_text(ratio(f.fastest("pinned"), f.fastest("durable")))))

    p("", "### The copy phase", "",
      "From the progress bar's appearance (the dialog makes it as it handles the press) to "
      "the bar at the top of its range: every payload byte in its staging file, and for the "
      "pinned apply, hashed. Read from outside by tools/bench/windows/progress_watch.exe, "
      "within about a millisecond. The rest of the apply is the moves, the save-data reset, "
      "Install.ini, the registry and the message.", "",
      "| payload | copy phase | pinned copy phase | durable copy | copy phase / durable copy "
      "| rest of the apply |", "|---|---|---|---|---|---|")
    for f in figures:
        phase = fastest(f.copy_phases["apply"])
        rest = f.fastest("apply") - phase if phase is not None and f.fastest("apply") else None
        p("| %s | %s | %s | %s | %s | %s |" % (
            describe_size(f.size), seconds(phase), seconds(fastest(f.copy_phases["pinned"])),
            seconds(f.fastest("durable")), ratio_text(ratio(phase, f.fastest("durable"))),
            seconds(rest)))

    p("", "### The check of the pinned apply against one SHA-256 pass", "",
      "One pass: pkadv.exe and UpdateData.dat read in pieces of 1 MiB, the updater's piece, "
      "and hashed by CryptoAPI's SHA-256 (PROV_RSA_AES) in a Windows program of the same "
      "build under Wine (tools/bench/windows/hash_rate.exe, timed inside it), and by "
      "sha256sum for reference. "
      "Pass rate: the payload's bytes per second of the whole pass; CryptHashData rate: per "
      "second spent in that call alone.", "",
      "| payload | apply | pinned apply | pinned - apply | SHA-256 pass | (pinned - apply) "
      "/ pass | pass rate | CryptHashData rate | sha256sum | sha256sum rate |",
      "|---|---|---|---|---|---|---|---|---|---|")
    for f in figures:
        extra = None
        if f.fastest("pinned") is not None and f.fastest("apply") is not None:
            extra = f.fastest("pinned") - f.fastest("apply")
        p("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |" % (
            describe_size(f.size), seconds(f.fastest("apply")), seconds(f.fastest("pinned")),
            seconds(extra), seconds(f.fastest("hash")),
            ratio_text(ratio(extra, f.fastest("hash"))), rate(f.size, f.fastest("hash")),
            rate(f.size, fastest(f.hashing)), seconds(f.fastest("sha256sum")),
            rate(f.size, f.fastest("sha256sum"))))

    p("", "### The updater's own SHA-256 beside CryptoAPI's", "",
      "The same pass in the same program, hashed by the updater's own SHA-256 "
      "(replace/sha256.h): as Update.exe runs it, with the processor's SHA extensions where "
      "it has them, and with its portable code, the way on every other processor. Rates per "
      "second spent hashing alone, the fastest pass; the pinned apply against the plain one "
      "by the fastest runs and by the medians.", "",
      "| payload | CryptHashData rate | updater's SHA-256 rate | portable code rate | "
      "pinned / apply (fastest) | pinned / apply (medians) |", "|---|---|---|---|---|---|")
    for f in figures:
        p("| %s | %s | %s | %s | %s | %s |" % (
            describe_size(f.size), rate(f.size, fastest(f.hashing)),
            rate(f.size, fastest(f.own_hashing["updater"])),
            rate(f.size, fastest(f.own_hashing["portable"])),
            ratio_text(ratio(f.fastest("pinned"), f.fastest("apply"))),
            ratio_text(ratio(f.median("pinned"), f.median("apply")))))

    p("", "### The spread of the rounds", "", "Fastest / median / slowest, seconds.", "",
      "| payload | apply | pinned apply | durable copy | copy phase | pinned copy phase | "
      "SHA-256 pass |", "|---|---|---|---|---|---|---|")
    for f in figures:
        p("| %s | %s | %s | %s | %s | %s | %s |" % (
            describe_size(f.size), spread(f.times["apply"]), spread(f.times["pinned"]),
            spread(f.times["durable"]), spread(f.copy_phases["apply"]),
            spread(f.copy_phases["pinned"]), spread(f.times["hash"])))

    p("", "### Peak memory", "",
      "Of the Linux process that runs Update.exe under Wine, from /proc/PID/status: before "
      "Apply, its VmRSS while the dialog waits; the peak, its VmHWM while the completion "
      "message is up. The run with the highest peak.", "",
      "| payload | apply: before | apply: peak | pinned apply: before | pinned apply: peak |",
      "|---|---|---|---|---|")
    for f in figures:
        p("| %s | %s | %s | %s | %s |" % (
            describe_size(f.size), mib(f.baseline_kib["apply"]), mib(f.peak_kib["apply"]),
            mib(f.baseline_kib["pinned"]), mib(f.peak_kib["pinned"])))

    p("", "### Targets", "",
      "- Apply at most %.1f times a durable copy: %s" % (
          APPLY_RATIO, verdict(figures, APPLY_SIZES, check_apply)),
      "- The copy phase at most %.1f times a durable copy: %s" % (
          APPLY_RATIO, verdict(figures, COPY_PHASE_SIZES, check_copy_phase)),
      "- Peak memory at most %d MiB, plain Update.exe: %s" % (
          PEAK_LIMIT_KIB // 1024, verdict(figures, PEAK_SIZES, check_peak("apply"))),
      "- Peak memory at most %d MiB, pinned Update.exe: %s" % (
          PEAK_LIMIT_KIB // 1024, verdict(figures, PEAK_SIZES, check_peak("pinned"))),
      "- Pinned apply at most the apply plus %.1f SHA-256 passes: %s" % (
          CHECK_RATIO, verdict(figures, CHECK_SIZES, check_pinned)),
      "- Pinned apply at most %.2f times the apply, by the medians: %s" % (
          RELEASED_RATIO, verdict(figures, CHECK_SIZES, check_released)))
    failed = ["%s %s (%s)" % (describe_size(f.size), kind, f.failure[kind].replace("\t", " "))
              for f in figures for kind in APPLIES if f.failure[kind]]
    if failed:
        p("", "Not applied: %s." % "; ".join(failed))
    p("")

