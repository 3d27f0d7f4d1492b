# Build settings of the desktop program's updater, read by the Makefile (given to the page build
# and to CMake) and by CMake itself. Override them on the command line of `make` or `cmake`.
#
# The defaults name a host under the reserved ".example" domain and a public key whose secret key
# was thrown away when it was made: a build with them offers and installs nothing until the
# maker's release server and key are set.
KORVANE_RELEASE_SERVER ?= https://releases.korvane.example
KORVANE_DOWNLOADS_SITE ?= https://www.korvane.example
KORVANE_UPDATE_PUBKEY ?= dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNEUxMkVFMjdGNzNENjQ2OApSV1JvWkQzM0orNFNUdXFxeGhyVURrNk9WbjhBUURuckZJekZBQUR5NnBJK1hkTEI3aCt4M25JdAo=
