#!/usr/bin/env python3
# Corpora for the pack rows of bench/run, the same bytes on every run (usage: pack-corpora.py MiB, in
# the current folder): tree/, a tree of mixed text and source files; small/, 20,000 files of 1-16 KiB;
# log.txt, one log-like file.
import os, random, sys

mb = int(sys.argv[1])
random.seed(20261213)
letters = "etaoinshrdlcumwfgypbvkjxqz"
words = ["".join(random.choices(letters, k=random.randint(2, 10))) for _ in range(800)]
weights = [1.0 / (i + 1) for i in range(len(words))]
keywords = ["if", "for", "return", "const", "auto", "int", "std::string", "while", "else", "struct"]

def prose_line():
    return " ".join(random.choices(words, weights, k=random.randint(6, 16))).capitalize() + ".\n"

def code_line():
    indent = "    " * random.randint(0, 3)
    w = random.choices(words, weights, k=3)
    kind = random.randint(0, 3)
    if kind == 0:
        return f"{indent}{random.choice(keywords)} ({w[0]}_{w[1]} < {random.randint(0, 999)}) {{\n"
    if kind == 1:
        return f"{indent}{w[0]}.{w[1]}({w[2]}, {random.randint(0, 99)});\n"
    if kind == 2:
        return f"{indent}// {prose_line()}"
    return f"{indent}}}\n"

# A pool of text to cut files from: Deflate looks back 32 KiB only, so a slice compresses as the pool.
pool_parts, size = [], 0
while size < 8 * 1024 * 1024:
    block = "".join(prose_line() if random.random() < 0.15 else code_line() for _ in range(200))
    pool_parts.append(block)
    size += len(block)
pool = "".join(pool_parts).encode()

def cut(n):
    at = random.randrange(0, len(pool) - n)
    return pool[at:at + n]

total = 0
i = 0
while total < mb * 1024 * 1024:
    n = min(int(2 ** random.uniform(10, 22)), mb * 1024 * 1024 - total)
    d = f"tree/m{i % 37:02}/s{i % 11}"
    os.makedirs(d, exist_ok=True)
    with open(f"{d}/f{i:05}.{random.choice(['c', 'h', 'txt', 'md', 'cpp'])}", "wb") as f:
        f.write(cut(n))
    total += n
    i += 1
for i in range(20000):
    d = f"small/d{i // 200:03}"
    os.makedirs(d, exist_ok=True)
    with open(f"{d}/f{i:05}.txt", "wb") as f:
        f.write(cut(random.randint(1024, 16384)))
levels = ["INFO", "INFO", "INFO", "DEBUG", "WARN", "ERROR"]
paths = [f"/api/{random.choice(words)}/{random.choice(words)}" for _ in range(400)]
with open("log.txt", "w") as f:
    t, written, lines = 1700000000.0, 0, []
    while written < mb * 1024 * 1024:
        t += random.expovariate(50)
        line = (f"2026-{int(t) % 12 + 1:02}-{int(t / 86400) % 28 + 1:02}T{int(t / 3600) % 24:02}:{int(t / 60) % 60:02}:"
                f"{int(t) % 60:02}.{int((t % 1) * 1000):03} {random.choice(levels)} [worker-{random.randint(1, 32)}] "
                f"{random.choice(paths)} id={random.getrandbits(32):08x} took {random.randint(1, 2000)}ms "
                f"user={random.choice(words)}\n")
        lines.append(line)
        written += len(line)
        if len(lines) == 10000:
            f.write("".join(lines)); lines = []
    f.write("".join(lines))
    f.truncate(mb * 1024 * 1024)
