# The checks of a test script, sourced by it. The failures are counted in
# $failures, and end_checks reports them at the script's end.
#   check WHAT COMMAND...  runs the command: prints "ok   WHAT" or "FAIL WHAT"
#   fail WHAT...           counts a failure found otherwise, told on
#                          standard error
#   end_checks NAME        ends the script: the number of failed checks and
#                          status 1, or "NAME: all checks passed"
failures=0
check() {
    local what=$1
    shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
end_checks() {
    if ((failures)); then
        echo "$failures check(s) failed" >&2
        exit 1
    fi
    echo "$1: all checks passed"
}
