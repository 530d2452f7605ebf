#!/usr/bin/env python3
"""Size report of the Cortex-M4F images, from their map files.

Prints arm-none-eabi-size of the firmware image, a table of what each component
puts into flash (code, read-only data, initial values) and RAM (data, bss), the
stack total of the system's thread table against the heap region, and fails
when an image's heap region is not 156,792 bytes.
    cm4f_size_report.py FIRMWARE.elf [OTHER.elf ...]
"""
import json
import os
import re
import subprocess
import sys

HEAP_BYTES = 156792

# Component of an input file, by the first pattern its path matches.
COMPONENTS = [
    ("kernel", r"platform/kernel/src/"),
    ("port and start-up", r"chip/"),
    ("kite core", r"core_libs/|lib/toolbox_q7/|lib/containers/"),
    ("HAL", r"targets/q7/kite_hal/"),
    ("third-party (mbedTLS, lwIP)", r"tovi-third-party|mbedtls|lwip"),
    ("C libraries", r"lib(c|g|m)_nano\.a|libm\.a|libgcc\.a|libstdc\+\+|libsupc\+\+|arm-none-eabi/"),
    ("services and stacks", r"."),
]

# The system's threads once it runs (name, stack bytes); commands' own threads come on top.
THREADS = [
    ("(-_-) kernel idle", 2048), ("TimersSrv", 2048), ("Init", 2048), ("SerialControlDriver", 512),
    ("CliIntercomSrv", 2048), ("IntercomSrv", 2048), ("InputSrv", 1024), ("WifiSrv", 4096),
    ("StatusLightsSrv", 1024), ("BleSrv", 4096), ("MatterSrv", 8192), ("IntercomRxSrv", 2048),
    ("LwipWorker", 2048), ("BleWorker", 2048), ("StartupDfuHook", 1024), ("KvsKeyMapCleanupTask", 2048),
    ("CliShell", 4096), ("CryptoBackup", 2048), ("sli_wifi_command_engine", 1636), ("si91x_async_rx_event", 1536),
]

SECTION = re.compile(r"^ (\.(text|rodata|data|bss|ramcode|ARM\.exidx)[^\s]*)\s*(0x[0-9a-f]+)?\s*(0x[0-9a-f]+)?\s*(\S+)?$")
LINE = re.compile(r"^\s+(0x[0-9a-f]+)\s+(0x[0-9a-f]+)\s+(\S+)$")


SOURCES = {}  # object file name in an archive -> its source path


def load_sources(build_dir):
    try:
        with open(os.path.join(build_dir, "compile_commands.json")) as f:
            for entry in json.load(f):
                SOURCES[os.path.basename(entry["file"]) + ".obj"] = entry["file"]
    except OSError:
        pass


def component_of(path):
    member = re.search(r"\(([^()]+)\)$", path)
    if member and member.group(1) in SOURCES and ".a(" in path and "_nano.a" not in path:
        path = SOURCES[member.group(1)]
    for name, pattern in COMPONENTS:
        if re.search(pattern, path):
            return name
    return "services and stacks"


def parse_map(path):
    """(component, kind) -> bytes, for each input section placed in the image."""
    sizes = {}
    pending = None
    in_memory_map = False
    with open(path) as f:
        for line in f:
            if line.startswith("Linker script and memory map"):
                in_memory_map = True
                continue
            if not in_memory_map or line.startswith("/DISCARD/"):
                continue
            m = SECTION.match(line.rstrip("\n"))
            if m:
                name, address, size, source = m.group(1), m.group(3), m.group(4), m.group(5)
                if size is None:
                    pending = name
                    continue
                pending = None
                record(sizes, name, int(address, 16), int(size, 16), source)
                continue
            m = LINE.match(line.rstrip("\n"))
            if pending and m:
                record(sizes, pending, int(m.group(1), 16), int(m.group(2), 16), m.group(3))
            pending = None
    return sizes


def record(sizes, section, address, size, source):
    if size == 0 or address == 0:
        return
    kind = "ram" if section.startswith((".bss", ".data")) else "flash"
    key = (component_of(source), kind)
    sizes[key] = sizes.get(key, 0) + size
    if section.startswith((".data", ".ramcode")):  # initial values or code copied from flash
        key = (component_of(source), "ram" if kind == "flash" else "flash")
        sizes[key] = sizes.get(key, 0) + size


def heap_region(elf):
    symbols = {}
    out = subprocess.run(["arm-none-eabi-nm", elf], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[2] in ("__heap_start", "__heap_end"):
            symbols[parts[2]] = int(parts[0], 16)
    return symbols["__heap_end"] - symbols["__heap_start"]


def main():
    images = sys.argv[1:]
    firmware = images[0]
    load_sources(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(firmware)))))
    print(subprocess.run(["arm-none-eabi-size", firmware], capture_output=True, text=True, check=True).stdout, end="")
    sizes = parse_map(firmware[: -len(".elf")] + ".map")
    print(f"\n{'component':<30} {'flash':>9} {'RAM':>9}")
    total_flash = total_ram = 0
    for name, _ in COMPONENTS:
        flash, ram = sizes.get((name, "flash"), 0), sizes.get((name, "ram"), 0)
        total_flash += flash
        total_ram += ram
        print(f"{name:<30} {flash:>9} {ram:>9}")
    print(f"{'total (heap and main stack aside)':<30} {total_flash:>9} {total_ram:>9}")
    stacks = sum(size for _, size in THREADS)
    print(f"\nthread stacks of the system's {len(THREADS)} threads: {stacks} bytes, "
          f"{100.0 * stacks / HEAP_BYTES:.1f}% of the {HEAP_BYTES}-byte heap region")
    for image in images:
        heap = heap_region(image)
        if heap != HEAP_BYTES:
            print(f"cm4f: {image}: heap region is {heap} bytes, not {HEAP_BYTES}")
            return 1
    print(f"heap region: {HEAP_BYTES} bytes in every image")
    return 0


if __name__ == "__main__":
    sys.exit(main())
