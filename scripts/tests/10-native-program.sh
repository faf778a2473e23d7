#!/usr/bin/env bash
# The format check, then the part of the sanitizer build (AddressSanitizer and
# UndefinedBehaviorSanitizer) that the end-to-end suites run: the desktop program with the modules
# it opens, the media room's native publisher, the windows that the screen-share tests capture and
# the recording notification service of the chat tests. Those suites start once it is made, while
# 12-native-build compiles the rest of the tree (a tool of theirs left to that build would be linked
# while they run: under load the chat tests once found it missing).
# lane: native
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
# A format fault fails the suite, but after the build: the suites waiting for the program still run.
format=0
"$root/scripts/check-format.sh" || format=$?
KAVRO_BUILD_TARGETS="kavronet-desktop media_room_publish colourwin counterwin recording_notification_service" "$root/scripts/build.sh" asan
exit "$format"
