#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the local stand-in service need.
# Idempotent: prints nothing but a short line when everything is already present.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config git
  # tests and benchmarks; Electric Fence, the guard-page allocator the codec's tests also run under
  libgtest-dev libgmock-dev libbenchmark-dev electric-fence
  # media codecs: FFmpeg's libraries (x264, x265, Opus, Speex come with them) and its command line
  libavcodec-dev libavformat-dev libavutil-dev libavfilter-dev libswresample-dev libswscale-dev ffmpeg
  # SDK libraries
  libjsoncpp-dev libsqlite3-dev libssl-dev openssl zlib1g-dev
  libcurl4-openssl-dev libuv1-dev libwebsockets-dev libwebsockets-evlib-uv
  libflatbuffers-dev flatbuffers-compiler
  # video renderers: SDL2, X11, OpenGL (Mesa's llvmpipe where there is no GPU), Xvfb for the tests
  libsdl2-dev libx11-dev libgl-dev libgl1-mesa-dri mesa-utils xvfb x11-utils
  # audio output (SDL2, above) and camera/microphone capture
  libasound2-dev libavcodec-dev libavutil-dev
  # UI kit: GTK 3 on X11, cairo and pango with the pinned CJK face, layouts and the zipped theme;
  # its window tests drive Xvfb with xdotool and take screenshots with ImageMagick
  libgtk-3-dev libpango1.0-dev libcairo2-dev libgdk-pixbuf-2.0-dev fonts-noto-cjk
  libtinyxml2-dev libminizip-dev xdotool imagemagick
  # desktop client core: QR-code pictures, the Android package-dump tool, the script engine and
  # the desktop's opener of documents and web pages
  libqrencode-dev aapt libluajit-5.1-dev xdg-utils
  # the self-update's signature check (its curve operations)
  libsodium-dev
  # the customer-service card's QR code is read back in its tests
  zbar-tools
  # UI kit's clipboard tests share the clipboard with xclip
  xclip
  # the sign-in benchmark clicks through XTest
  libxtst-dev
  # UI kit's tray icon (its test publishes it on a session bus of its own); cursors read back in tests
  libayatana-appindicator3-dev dbus-daemon libxfixes-dev
  # UI kit's browser control: WebKitGTK (its web processes run in bubblewrap's sandbox)
  libwebkit2gtk-4.1-dev bubblewrap
  # phone session: window checks and key state over XCB
  libxcb1-dev
  # phone window: picture turns in the video views
  libyuv-dev
  # WebRTC receiving side
  libtgowt-dev
  # local stand-in service: HTTP(S), WebSocket and the WebRTC sending peer
  libcpp-httplib-dev libboost-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-nice
  # network namespaces for tests that need non-loopback addresses
  iproute2
  # batch proxies: list templates written as workbooks; the tests also read workbooks written by
  # another program
  libxlsxwriter-dev python3-openpyxl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${#missing[@]} packages: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install-deps: done"
