# Shared by the install checks: fail with a message.
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The programs in BIN (an unpacked package) report VERSION and round-trip a file through three
# methods, working in the empty folder WORK.
check_unpacked_programs() {
    bin=$1
    work=$2
    version=$3
    "$bin/tarnwick" --version | grep -qx "tarnwick $version" || fail "tarnwick --version"
    "$bin/tarnwick-cli" --version | grep -qx "tarnwick-cli $version" || fail "tarnwick-cli --version"
    mkdir -p "$work/decoded"
    head -c 50000 /dev/urandom >"$work/report.bin"
    for method in vtr plugin aes; do
        rm -f "$work/report.mox" "$work/decoded/report.bin"
        TARNWICK_PASSWORD=correct-horse "$bin/tarnwick-cli" encode --method "$method" --dest "$work" "$work/report.bin" \
            >/dev/null || fail "encode $method"
        TARNWICK_PASSWORD=correct-horse "$bin/tarnwick-cli" decode --dest "$work/decoded" "$work/report.mox" \
            >/dev/null || fail "decode $method"
        cmp -s "$work/report.bin" "$work/decoded/report.bin" || fail "$method round trip differs"
    done
}
