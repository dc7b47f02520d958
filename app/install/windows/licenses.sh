#!/bin/sh
# Writes the licences of what the installer ships into DIR (the stage's
# licenses\ folder): the texts as Debian's packages on this machine carry
# them, and README.txt, the notice that names them.
#   licenses.sh DIR
# Qt for Windows was cross-built, unmodified, from the Debian source packages
# of Qt's modules (scripts/build-qt-windows); Debian's binary packages of the
# same sources carry their copyright files. The MinGW run-time DLLs come
# from Debian's mingw-w64 packages themselves.
set -eu
[ $# -eq 1 ] || { echo "usage: licenses.sh DIR" >&2; exit 2; }
dir=$1
rm -rf "$dir"
mkdir -p "$dir"

# source_of PACKAGE -> "source version" of an installed Debian package
source_of() {
  dpkg-query -W -f '${source:Package} ${source:Version}\n' "$1" 2>/dev/null ||
    { echo "licenses.sh: the Debian package $1 is not installed" >&2; exit 1; }
}
take() { # FILE NAME: a licence text, as Debian ships it
  [ -s "$1" ] || { echo "licenses.sh: no $1" >&2; exit 1; }
  grep -q "$3" "$1" || { echo "licenses.sh: $1 does not hold \"$3\"" >&2; exit 1; }
  cp "$1" "$dir/$2"
}

take /usr/share/common-licenses/LGPL-3 LGPL-3.0.txt "GNU LESSER GENERAL PUBLIC LICENSE"
take /usr/share/common-licenses/GPL-3 GPL-3.0.txt "GNU GENERAL PUBLIC LICENSE"
take /usr/share/doc/libqt5core5a/copyright qtbase-copyright.txt "LGPL-3"
take /usr/share/doc/libqt5qml5/copyright qtdeclarative-copyright.txt "LGPL-3"
take /usr/share/doc/libqt5quickcontrols2-5/copyright qtquickcontrols2-copyright.txt "LGPL-3"
take /usr/share/doc/gcc-mingw-w64-x86-64-posix-runtime/copyright gcc-runtime-copyright.txt \
  "GCC RUNTIME LIBRARY EXCEPTION"
take /usr/share/doc/mingw-w64-x86-64-dev/copyright mingw-w64-copyright.txt "winpthreads"

qtbase=$(source_of libqt5core5a)
qtdeclarative=$(source_of libqt5qml5)
qtquickcontrols2=$(source_of libqt5quickcontrols2-5)
gcc=$(source_of gcc-mingw-w64-x86-64-posix-runtime)
gcc_package=$(dpkg-query -W -f '${Package} ${Version}' gcc-mingw-w64-x86-64-posix-runtime)
mingw=$(source_of mingw-w64-x86-64-dev)
case "$qtbase $qtdeclarative $qtquickcontrols2" in
  *" 5.15.8+"*" 5.15.8+"*" 5.15.8+"*) ;;
  *) echo "licenses.sh: Debian's Qt here is not 5.15.8: $qtbase, $qtdeclarative, $qtquickcontrols2" >&2; exit 1 ;;
esac

# The notice, with Windows' line ends.
sed 's/$/\r/' > "$dir/README.txt" <<EOF
Kestrolune ships, beside its own programs, these libraries and their licences.

Qt 5.15.8 (the Qt5*.dll beside the programs, the plugins under plugins\ and
the QML modules under qml\), under the GNU Lesser General Public License
version 3: LGPL-3.0.txt, which adds to GPL-3.0.txt.
It was cross-built for 64-bit Windows, unmodified, from Debian 12's source
packages, with Debian's own patches:
  ${qtbase% *} ${qtbase#* }
  ${qtdeclarative% *} ${qtdeclarative#* }
  ${qtquickcontrols2% *} ${qtquickcontrols2#* }
The recipe is scripts/build-qt-windows in Kestrolune's sources: it fetches
these source packages and configures and builds them with mingw-w64. The
copyright and licence of each file of these sources, among them the
libraries Qt carries (zlib, PCRE2, libpng, FreeType, HarfBuzz), are in
qtbase-copyright.txt, qtdeclarative-copyright.txt and
qtquickcontrols2-copyright.txt. You may replace these Qt DLLs with your own
build of the same Qt version.

The MinGW-w64 run time: libstdc++-6.dll and libgcc_s_seh-1.dll from GCC,
under the GNU General Public License version 3 with the GCC Runtime Library
Exception (gcc-runtime-copyright.txt, from Debian's ${gcc% *} ${gcc#* }:
${gcc_package}),
and libwinpthread-1.dll, winpthreads, under its own licence (the section of
mingw-w64-libraries/winpthreads in mingw-w64-copyright.txt, from Debian's
${mingw% *} ${mingw#* }).

The font Source Han Sans, under the SIL Open Font License 1.1:
..\qml\resource\SourceHanSans-LICENSE.txt.
EOF
