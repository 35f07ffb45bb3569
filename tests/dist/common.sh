# Shared by the install checks: fail with a message.
fail() {
    echo "FAIL: $*" >&2
    exit 1
}
