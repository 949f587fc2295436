"""The figures of one payload size under Wine, as the rounds gather them, and the table of
them that the plot reads."""

from large_payloads import MiB

# What is timed per round. "apply" and "pinned" are Update.exe's Apply, plain and with the
# payload's digests built in; "copy" and "durable" the plain and the durable copy of the same
# bytes; "hash" one SHA-256 pass over them by CryptoAPI in a Windows program under Wine;
# "sha256sum" the same by Linux's sha256sum.
KINDS = ("apply", "pinned", "copy", "durable", "hash", "sha256sum")
KIND_NAMES = {"apply": "apply", "pinned": "pinned apply", "copy": "plain copy",
              "durable": "durable copy", "hash": "SHA-256 pass (CryptoAPI)",
              "sha256sum": "SHA-256 pass (sha256sum)"}
APPLIES = ("apply", "pinned")


def fastest(values):
    return min(values) if values else None


def median(values):
    values = sorted(values)
    return values[len(values) // 2] if values else None


class Figures:
    """One payload size: the seconds of each timed run per kind; per apply kind its copy
    phases (the press of Apply to the progress bar's end), its memory (VmRSS before Apply and
    VmHWM at the message, in KiB, of the run with the highest peak) and the message of a
    failed run; the seconds spent in CryptHashData alone per hash pass; the load averages seen
    before the timed runs; the seconds the pinned build took (not counted)."""

    def __init__(self, size):
        self.size = size
        self.times = {kind: [] for kind in KINDS}
        self.copy_phases = {kind: [] for kind in APPLIES}
        self.baseline_kib = {kind: None for kind in APPLIES}
        self.peak_kib = {kind: None for kind in APPLIES}
        self.failure = {kind: None for kind in APPLIES}
        self.hashing = []
        # Seconds spent hashing by the updater's own SHA-256 per pass: "updater" as it runs
        # (the processor's SHA extensions where it has them), "portable" its portable code.
        self.own_hashing = {"updater": [], "portable": []}
        self.loads = []
        self.build_seconds = None

    def fastest(self, kind):
        return fastest(self.times[kind])

    def median(self, kind):
        return median(self.times[kind])

    def record_memory(self, kind, baseline_kib, peak_kib):
        if peak_kib is not None and (self.peak_kib[kind] is None or peak_kib > self.peak_kib[kind]):
            self.peak_kib[kind], self.baseline_kib[kind] = peak_kib, baseline_kib


DATA_COLUMNS = ("payload_mib", "apply_s", "pinned_s", "durable_s", "copy_phase_s",
                "pinned_copy_phase_s", "hash_s", "apply_peak_mib", "pinned_peak_mib")


def write_data(path, figures):
    """The fastest runs and the peaks per size, one line each, '?' where there is none: what
    tools/bench/plot.gp draws."""
    def cell(value, scale=1.0):
        return "?" if value is None else "%.4f" % (value / scale)

    with open(path, "w") as out:
        out.write("# " + "\t".join(DATA_COLUMNS) + "\n")
        for f in figures:
            out.write("\t".join([
                "%.3f" % (f.size / MiB), cell(f.fastest("apply")), cell(f.fastest("pinned")),
                cell(f.fastest("durable")), cell(fastest(f.copy_phases["apply"])),
                cell(fastest(f.copy_phases["pinned"])), cell(f.fastest("hash")),
                cell(f.peak_kib["apply"], 1024), cell(f.peak_kib["pinned"], 1024)]) + "\n")
