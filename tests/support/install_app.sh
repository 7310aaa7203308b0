#!/bin/sh
# `cmake --install ARGS...` as the tests run it. As root, an install also
# writes the polkit action of its update prompt into the system's actions
# folder, which would outlive the test and name a prefix since deleted:
# there the install runs in a private mount namespace whose actions folder
# is an empty one of its own.
# The system's tools by their full paths: a test may hand cmake a PATH of
# its own.
actions=/usr/share/polkit-1/actions
if [ "$(/usr/bin/id -u)" = 0 ] && [ -d "$actions" ]; then
    exec /usr/bin/unshare -m /bin/sh -c \
        '/usr/bin/mount -t tmpfs -o mode=755 tmpfs "$0" && exec cmake --install "$@"' "$actions" "$@"
fi
exec cmake --install "$@"
