#!/bin/sh
# A browser for the end-to-end tests, set as the desktop's browser (BROWSER):
# it loads the page it is given and, when the page sends it on to an address
# that is not a web page (an application's URL scheme), hands that address to
# the desktop as browsers do, through GIO (xdg-open without a desktop
# environment takes any scheme with a digit in it, as every Google redirect
# scheme has, for a file name). Each page it loads is logged to
# $VELMORA_TEST_BROWSER_LOG.
url=$1
[ -n "${VELMORA_TEST_BROWSER_LOG:-}" ] && printf 'opened %s\n' "$url" >>"$VELMORA_TEST_BROWSER_LOG"
location=$(curl --silent --output /dev/null --max-time 10 --write-out '%header{location}' "$url")
case "$location" in
  "" | http://* | https://*) exit 0 ;;
esac
[ -n "${VELMORA_TEST_BROWSER_LOG:-}" ] && printf 'handed over %s\n' "$location" >>"$VELMORA_TEST_BROWSER_LOG"
exec gio open "$location"
