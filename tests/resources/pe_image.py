"""The headers of a PE image (PE32 or PE32+) as named fields, and its checksum, read with
Python alone: the reproducibility test names the fields two builds differ in, and the
executable check recomputes the checksum the linker wrote."""
import struct

# The COFF file header, after the "PE\0\0" signature.
FILE_HEADER = [("Machine", "H"), ("NumberOfSections", "H"), ("TimeDateStamp", "I"),
               ("PointerToSymbolTable", "I"), ("NumberOfSymbols", "I"),
               ("SizeOfOptionalHeader", "H"), ("Characteristics", "H")]

IMAGE_FILE_LARGE_ADDRESS_AWARE = 0x20


def _optional_header(magic):
    """The optional header's fields up to the data directories, for PE32 (0x10b) or PE32+."""
    wide = "Q" if magic == 0x20B else "I"
    fields = [("Magic", "H"), ("MajorLinkerVersion", "B"), ("MinorLinkerVersion", "B"),
              ("SizeOfCode", "I"), ("SizeOfInitializedData", "I"),
              ("SizeOfUninitializedData", "I"), ("AddressOfEntryPoint", "I"),
              ("BaseOfCode", "I")]
    if magic != 0x20B:
        fields.append(("BaseOfData", "I"))
    fields += [("ImageBase", wide), ("SectionAlignment", "I"), ("FileAlignment", "I"),
               ("MajorOperatingSystemVersion", "H"), ("MinorOperatingSystemVersion", "H"),
               ("MajorImageVersion", "H"), ("MinorImageVersion", "H"),
               ("MajorSubsystemVersion", "H"), ("MinorSubsystemVersion", "H"),
               ("Win32VersionValue", "I"), ("SizeOfImage", "I"), ("SizeOfHeaders", "I"),
               ("CheckSum", "I"), ("Subsystem", "H"), ("DllCharacteristics", "H"),
               ("SizeOfStackReserve", wide), ("SizeOfStackCommit", wide),
               ("SizeOfHeapReserve", wide), ("SizeOfHeapCommit", wide),
               ("LoaderFlags", "I"), ("NumberOfRvaAndSizes", "I")]
    return fields


DIRECTORIES = ["Export", "Import", "Resource", "Exception", "Certificate", "BaseRelocation",
               "Debug", "Architecture", "GlobalPtr", "TLS", "LoadConfig", "BoundImport",
               "IAT", "DelayImport", "CLRRuntime", "Reserved"]

SECTION = [("VirtualSize", "I"), ("VirtualAddress", "I"), ("SizeOfRawData", "I"),
           ("PointerToRawData", "I"), ("PointerToRelocations", "I"),
           ("PointerToLinenumbers", "I"), ("NumberOfRelocations", "H"),
           ("NumberOfLinenumbers", "H"), ("Characteristics", "I")]


class Image:
    """fields: every header field by name, in file order, with its (offset, size, value);
    sections: (name, file offset, size in the file) of each section's raw data."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not an MZ executable")
        self.pe_offset = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe_offset:self.pe_offset + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.fields = {}
        offset = self._read("file header", FILE_HEADER, self.pe_offset + 4)
        magic = struct.unpack_from("<H", data, offset)[0]
        if magic not in (0x10B, 0x20B):
            raise ValueError(f"unknown optional header magic {magic:#x}")
        self.pe32_plus = magic == 0x20B
        optional_start = offset
        offset = self._read("optional header", _optional_header(magic), offset)
        count = self.fields["optional header.NumberOfRvaAndSizes"][2]
        for index in range(count):
            name = DIRECTORIES[index] if index < len(DIRECTORIES) else str(index)
            offset = self._read("data directory", [(name + ".VirtualAddress", "I"),
                                                   (name + ".Size", "I")], offset)
        offset = optional_start + self.value("file header.SizeOfOptionalHeader")
        self.sections = []
        for _ in range(self.value("file header.NumberOfSections")):
            name = data[offset:offset + 8].rstrip(b"\0").decode("ascii", errors="replace")
            fields_end = self._read(f"section {name}", SECTION, offset + 8)
            self.sections.append((name, self.value(f"section {name}.PointerToRawData"),
                                  self.value(f"section {name}.SizeOfRawData")))
            offset = fields_end
        self.headers_end = offset

    def _read(self, group, layout, offset):
        for name, fmt in layout:
            size = struct.calcsize("<" + fmt)
            value = struct.unpack_from("<" + fmt, self.data, offset)[0]
            self.fields[f"{group}.{name}"] = (offset, size, value)
            offset += size
        return offset

    def value(self, name):
        return self.fields[name][2]

    @property
    def checksum_offset(self):
        return self.fields["optional header.CheckSum"][0]

    def where(self, offset):
        """The header field or section holding a file offset, as words."""
        for name, (start, size, _) in self.fields.items():
            if start <= offset < start + size:
                return name
        for name, start, size in self.sections:
            if start <= offset < start + size:
                return f"section {name} (+{offset - start:#x})"
        return "headers" if offset < self.headers_end else "no section"


def checksum(data, checksum_offset):
    """The PE image checksum as Windows computes it (CheckSumMappedFile): the file summed as
    little-endian 16-bit words with carries folded back in, the CheckSum field counted as
    zero, plus the file's length."""
    length = len(data)
    padded = data + b"\0" * (length % 2)
    words = struct.unpack_from(f"<{len(padded) // 2}H", padded)
    total = sum(words) - sum(struct.unpack_from("<2H", data, checksum_offset))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return (total + length) & 0xFFFFFFFF
